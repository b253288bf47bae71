// Another program on a key: this test program started again to sign through tokencore with the
// RSA container's key while the test works through cardcmd or drives certdesk. Where a signature
// fails (another program reset the card or verified a wrong PIN) it verifies the PIN and signs
// again; every SAR_OK signature is checked with OpenSSL.
#pragma once

#include <windows.h>

#include <string>

namespace signing {

class SigningProcess {
 public:
  // Starts it on the key in `reader`. Stepped, it signs once each time Step asks; else it signs
  // in a loop until it is finished.
  SigningProcess(const std::string &reader, bool stepped);
  ~SigningProcess();  // kills it if it still runs
  SigningProcess(const SigningProcess &) = delete;
  SigningProcess &operator=(const SigningProcess &) = delete;

  // Waits until it has connected and read the public key; false when it ended or never did.
  bool WaitReady();
  // One signature of a stepped process; true when it came back and verified.
  bool Step();
  // Stops it where it is, as a debugger would (inside an export, if it is in one), and lets it
  // go on again.
  void Suspend();
  void Resume();
  // Ends it at once, without a word.
  void Kill();
  // Tells it to end and waits: "" when it signed at least once and every SAR_OK signature
  // verified, else what went wrong. `signatures` gets the number of verified signatures.
  std::string Finish(int *signatures = nullptr);

 private:
  std::string folder_;
  PROCESS_INFORMATION process_{};
  bool started_ = false;
  int steps_ = 0;
};

// The signing process's work when `argv` starts one: its exit code; -1 otherwise.
int RunSigningProcess(int argc, char **argv);

}  // namespace signing
