// A PC/SC program outside these libraries, as a thread of the test program talking to pcscd
// through pcsc-lite directly: connected to a reader in shared mode, it sends SELECT MF every
// 2 ms (or resets the card once) and takes no transaction.
#pragma once

#include <atomic>
#include <string>
#include <thread>

namespace riotest {

class OutsideClient {
 public:
  // Connects to `reader`; false when pcscd would not.
  bool Connect(const std::string &reader);
  ~OutsideClient();

  // Sends SELECT MF every 2 ms on a thread of its own until Stop.
  void StartSelecting();
  void Stop();
  // Answers 9000 it got, and commands pcscd refused or failed.
  int answered() const { return answered_; }
  int refused() const { return refused_; }

  // Resets the card through its own connection; true when pcscd did.
  bool ResetCard();

 private:
  long context_ = 0;
  long card_ = 0;
  unsigned long protocol_ = 0;
  bool connected_ = false;
  std::thread thread_;
  std::atomic<bool> stop_{false};
  std::atomic<int> answered_{0};
  std::atomic<int> refused_{0};
};

}  // namespace riotest
