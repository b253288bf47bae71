/*
 * Runs this test program a second time as a signing child and talks to it through empty mark files
 * in a fresh temporary folder. The parent's SigningProcess starts the child with the flag, the
 * reader and the folder on its command line; RunSigningProcess in the child connects a Signer,
 * writes "ready", and then signs either on each "ask-n" mark (answering "done-n" or "failed-n") or
 * in a loop. Either way it stops at "end", writing its counts to "report". Finish reads that
 * report after the child exits; Suspend, Resume and Kill act on the child directly.
 */
#include "signing_process.h"

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

#include "daemon_harness.h"
#include "host_library.h"
#include "openssl_side.h"

namespace signing {

namespace {

using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

constexpr char kFlag[] = "--signing-process";
constexpr char kPin[] = "12345678";  // of a provisioned key
constexpr char kAppName[] = "KEYSIM-APP";
constexpr char kRsaContainer[] = "RSA-CONTAINER";
constexpr std::size_t kRsaData = 117;
constexpr std::size_t kRsaBytes = 128;
constexpr auto kPoll = std::chrono::milliseconds(2);
constexpr auto kLongest = std::chrono::seconds(120);
// After a refused PIN (another program changed it) the host waits before it tries again.
constexpr auto kAfterRefusedPin = std::chrono::milliseconds(400);

std::string Mark(const std::string &folder, const std::string &name) {
  return (fs::path(folder) / name).string();
}

bool Exists(const std::string &path) {
  std::error_code ec;
  return fs::exists(path, ec);
}

// Writes to a ".new" file and renames it, so the mark appears only once its text is complete; on
// failure the mark may not appear.
bool Touch(const std::string &path, const std::string &text = "") {
  const std::string temporary = path + ".new";
  {
    std::ofstream out(temporary);
    if (!(out << text)) return false;
  }
  std::error_code ec;
  fs::rename(temporary, path, ec);
  return !ec;
}

// Waits for one of the marks; its index, or -1 after the longest wait.
int WaitForOne(const std::vector<std::string> &marks) {
  const Clock::time_point give_up = Clock::now() + kLongest;
  while (Clock::now() < give_up) {
    // Marks are checked in order, so when several exist the lowest index wins; the child thus
    // prefers "ask-n" over "end".
    for (std::size_t i = 0; i < marks.size(); ++i) {
      if (Exists(marks[i])) return static_cast<int>(i);
    }
    std::this_thread::sleep_for(kPoll);
  }
  return -1;
}

struct Signer {
  const host::Library &core = host::Core();
  DEVHANDLE device = nullptr;
  HAPPLICATION app = nullptr;
  HCONTAINER rsa = nullptr;
  ossl::Pkey key;
  int verified = 0;  // SAR_OK signatures that verified
  int wrong = 0;     // SAR_OK signatures that did not

  bool Connect(const std::string &reader) {
    if (SKF_OF(core, SKF_ConnectDev)(reader.c_str(), &device) != SAR_OK) return false;
    if (SKF_OF(core, SKF_OpenApplication)(device, const_cast<char *>(kAppName), &app) != SAR_OK ||
        SKF_OF(core, SKF_OpenContainer)(app, const_cast<char *>(kRsaContainer), &rsa) != SAR_OK) {
      return false;
    }
    RSAPUBLICKEYBLOB blob{};
    ULONG length = sizeof blob;
    if (SKF_OF(core, SKF_ExportPublicKey)(rsa, TRUE, reinterpret_cast<BYTE *>(&blob), &length) !=
        SAR_OK) {
      return false;
    }
    key = ossl::RsaFromPublicBlob(blob);
    return key != nullptr && VerifyPin() == SAR_OK;
  }
  ULONG VerifyPin() {
    // SKF_VerifyPIN takes a writable char*, so the PIN is copied, with its terminating zero, into
    // a local buffer.
    char pin[sizeof kPin] = {};
    std::memcpy(pin, kPin, sizeof pin);
    ULONG retries = 0;
    return SKF_OF(core, SKF_VerifyPIN)(app, USER_TYPE, pin, &retries);
  }
  // One signature, checked; false when none came back.
  bool SignOnce() {
    const ossl::Bytes data = ossl::Random(kRsaData);
    BYTE signature[256] = {};
    ULONG length = sizeof signature;
    if (SKF_OF(core, SKF_RSASignData)(rsa, const_cast<BYTE *>(data.data()), kRsaData, signature,
                                      &length) != SAR_OK) {
      return false;
    }
    // A SAR_OK signature counts as verified only if it is exactly kRsaBytes long and OpenSSL
    // accepts it against the exported public key; anything else is counted in wrong.
    const bool right =
        length == kRsaBytes &&
        ossl::RsaVerifyRaw(key.get(), data, ossl::Bytes(signature, signature + length));
    ++(right ? verified : wrong);
    return right;
  }
  // A signature, with the PIN verified again where the first attempt failed.
  bool Sign() {
    // SignOnce also returns false for a signature that came back but did not verify, so that case
    // too leads to a PIN retry.
    if (SignOnce()) return true;
    if (VerifyPin() != SAR_OK) {
      std::this_thread::sleep_for(kAfterRefusedPin);
      return false;
    }
    return SignOnce();
  }
  std::string Report() const { return std::to_string(verified) + " " + std::to_string(wrong); }
};

}  // namespace

SigningProcess::SigningProcess(const std::string &reader, bool stepped) {
  const fs::path folder = fs::temp_directory_path() / riotest::fresh_key_name("signing");
  std::error_code ec;
  fs::create_directory(folder, ec);
  folder_ = folder.string();
  char self[MAX_PATH] = {};
  // The child is this same executable, so main's RunSigningProcess check sees the five arguments
  // built below.
  GetModuleFileNameA(nullptr, self, sizeof self);
  std::string command = std::string("\"") + self + "\" " + kFlag + " \"" + reader + "\" \"" +
                        folder_ + "\" " + (stepped ? "stepped" : "loop");
  STARTUPINFOA startup{};
  startup.cb = sizeof startup;
  // CreateProcessA may write into the command buffer, hence command.data() rather than a literal;
  // when it fails, started_ stays false and every other method does nothing or reports failure.
  started_ = CreateProcessA(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                            &startup, &process_);
}

SigningProcess::~SigningProcess() {
  Kill();
  std::error_code ec;
  fs::remove_all(folder_, ec);
}

bool SigningProcess::WaitReady() {
  const Clock::time_point give_up = Clock::now() + kLongest;
  while (started_ && Clock::now() < give_up) {
    if (Exists(Mark(folder_, "ready"))) return true;
    // A child that exits before "ready" (Connect failed, exit code 2) ends the wait at once
    // instead of after kLongest.
    if (WaitForSingleObject(process_.hProcess, 0) == WAIT_OBJECT_0) return false;
    std::this_thread::sleep_for(kPoll);
  }
  return false;
}

bool SigningProcess::Step() {
  // Both sides count steps from 1 and each step advances both counts whatever its outcome, so
  // ask-n is always the one the child is waiting for.
  const std::string n = std::to_string(++steps_);
  if (!started_ || !Touch(Mark(folder_, "ask-" + n))) return false;
  // A timeout (-1) and "failed-n" (1) both give false.
  return WaitForOne({Mark(folder_, "done-" + n), Mark(folder_, "failed-" + n)}) == 0;
}

void SigningProcess::Suspend() {
  // Only the primary thread from CreateProcess is suspended; that is the one running
  // RunSigningProcess and the Signer.
  if (started_) SuspendThread(process_.hThread);
}

void SigningProcess::Resume() {
  if (started_) ResumeThread(process_.hThread);
}

void SigningProcess::Kill() {
  if (!started_) return;
  // Cleared first, so a later Kill, Finish or the destructor does nothing more to the closed
  // handles.
  started_ = false;
  TerminateProcess(process_.hProcess, 9);
  WaitForSingleObject(process_.hProcess, INFINITE);
  CloseHandle(process_.hThread);
  CloseHandle(process_.hProcess);
}

std::string SigningProcess::Finish(int *signatures) {
  if (!started_) return "the signing process did not run to its end";
  Touch(Mark(folder_, "end"));
  const bool ended =
      WaitForSingleObject(process_.hProcess, std::chrono::milliseconds(kLongest).count()) ==
      WAIT_OBJECT_0;
  // Starts nonzero so that a child that never ended cannot pass as a clean exit.
  DWORD code = 1;
  if (ended) GetExitCodeProcess(process_.hProcess, &code);
  Kill();
  // A missing report leaves both counts at 0, which gives "no signature came back" if the earlier
  // checks pass.
  std::ifstream in(Mark(folder_, "report"));
  int verified = 0, wrong = 0;
  in >> verified >> wrong;
  if (signatures) *signatures = verified;
  if (!ended) return "the signing process did not end";
  if (code != 0) return "the signing process could not connect or sign";
  if (wrong > 0) return std::to_string(wrong) + " SAR_OK signatures did not verify";
  if (verified == 0) return "no signature came back";
  return "";
}

int RunSigningProcess(int argc, char **argv) {
  // -1 tells main that these are not a signing child's arguments, so it runs the tests instead.
  if (argc != 5 || std::string(argv[1]) != kFlag) return -1;
  const std::string reader = argv[2], folder = argv[3];
  const bool stepped = std::string(argv[4]) == "stepped";
  Signer signer;
  if (!signer.Connect(reader)) return 2;
  Touch(Mark(folder, "ready"));
  const std::string end = Mark(folder, "end");
  for (int step = 1;; ++step) {
    if (stepped) {
      const std::string n = std::to_string(step);
      // Either "end" or a timeout after kLongest ends the loop; in loop mode only "end" does.
      const int asked = WaitForOne({Mark(folder, "ask-" + n), end});
      if (asked != 0) break;
      Touch(Mark(folder, (signer.Sign() ? "done-" : "failed-") + n));
    } else {
      if (Exists(end)) break;
      signer.Sign();
    }
  }
  SKF_OF(signer.core, SKF_DisConnectDev)(signer.device);
  // Written as "verified wrong", the two numbers Finish reads back with >>.
  Touch(Mark(folder, "report"), signer.Report());
  return 0;
}

}  // namespace signing
