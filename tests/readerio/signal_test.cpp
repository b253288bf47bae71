// readerio's calls on a virtual key go on through signals: a thread interrupted again and again
// by a handler installed without SA_RESTART, and a process stopped and continued mid-command,
// lose no call; an interrupted wait keeps its time limit rather than starting a fresh one.
// Native only.
#include <gtest/gtest.h>

#include <pthread.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "daemon_harness.h"
#include "net.h"
#include "readerio.h"

using namespace riotest;
using keysim::proto::Op;

namespace {

using Clock = std::chrono::steady_clock;

const uint8_t kChallenge8[] = {0x00, 0x84, 0x00, 0x00, 0x08};

std::atomic<int> handled{0};
void count_signal(int) { handled.fetch_add(1, std::memory_order_relaxed); }

// SIGUSR1 counted by a handler without SA_RESTART: an interrupted call fails with EINTR.
class CountedSignal {
 public:
  CountedSignal() {
    struct sigaction a {};
    a.sa_handler = count_signal;
    sigemptyset(&a.sa_mask);
    a.sa_flags = 0;
    sigaction(SIGUSR1, &a, &old_);
  }
  ~CountedSignal() { sigaction(SIGUSR1, &old_, nullptr); }
  CountedSignal(const CountedSignal &) = delete;
  CountedSignal &operator=(const CountedSignal &) = delete;

 private:
  struct sigaction old_ {};
};

// Sends `thread` SIGUSR1 every 200 microseconds until `done`, or for at most `longest`.
void pester(pthread_t thread, const std::atomic<bool> &done, Clock::duration longest) {
  const auto end = Clock::now() + longest;
  while (!done && Clock::now() < end) {
    pthread_kill(thread, SIGUSR1);
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
}

// Calls that failed of `calls` GET CHALLENGE commands on `h`.
int failed_challenges(QX_DEVHANDLE h, int calls) {
  int failed = 0;
  for (int i = 0; i < calls; ++i) {
    uint8_t resp[300];
    uint16_t len = 0;
    if (QX_ApduT0(h, kChallenge8, sizeof kChallenge8, resp, &len, 1) != READERIO_SW_OK ||
        len != 8) {
      ++failed;
    }
  }
  return failed;
}

class Signals : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = make_temp_dir();
    ASSERT_TRUE(start_daemon(d_, dir_));
    set_addr_env(d_.addr);
  }
  void TearDown() override {
    if (d_.pid) {
      EXPECT_TRUE(stop_daemon(d_));
    }
    remove_dir(dir_);
  }
  // A new key whose every answer comes `delay_ms` late, so that the caller waits in the receive.
  std::string slow_key(const char *delay_ms) {
    const std::string key = fresh_key_name("sig");
    const uint32_t serial = 1;
    EXPECT_EQ(control(d_.addr, Op::create, {key}, &serial), 0);
    EXPECT_EQ(control(d_.addr, Op::knob, {key, "answer_delay", delay_ms}), 0);
    return key;
  }
  Daemon d_;
  std::string dir_;
};

TEST_F(Signals, InterruptedThreadLosesNoCall) {
  const std::string key = slow_key("3");
  QX_DEVHANDLE h = nullptr;
  ASSERT_EQ(QX_OpenPath(reader_of(key).c_str(), &h), READERIO_SW_OK);
  const CountedSignal counted;
  handled = 0;
  std::atomic<bool> done{false};
  int failed = -1;
  std::thread caller([&] {
    failed = failed_challenges(h, 100);
    done = true;
  });
  pester(caller.native_handle(), done, std::chrono::seconds(30));
  caller.join();
  EXPECT_EQ(failed, 0);
  EXPECT_GT(handled.load(), 100) << "the calls were not interrupted";
  EXPECT_EQ(failed_challenges(h, 1), 0) << "the connection was lost";
  QX_ClosePort(h);
}

// A child transmits in a loop while it is stopped and continued: each continue interrupts its
// receive (even without a handler), and the call goes on.
TEST_F(Signals, StoppedAndContinuedProcessLosesNoCall) {
  const std::string key = slow_key("5");
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    QX_DEVHANDLE h = nullptr;
    if (QX_OpenPath(reader_of(key).c_str(), &h) != READERIO_SW_OK) _exit(2);
    _exit(failed_challenges(h, 100) == 0 ? 0 : 1);
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  for (int i = 0; i < 5; ++i) {
    kill(child, SIGSTOP);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    kill(child, SIGCONT);
    std::this_thread::sleep_for(std::chrono::milliseconds(40));
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "1: a call failed";
}

// A peer that never answers: the call ends at its time limit although signals keep interrupting
// its wait, each resumed with what is left of the limit.
TEST_F(Signals, InterruptedWaitKeepsItsTimeLimit) {
  uint16_t port = 0;
  keysim::net::Socket listener = keysim::net::listen_loopback(0, &port);
  ASSERT_TRUE(listener.valid());
  keysim::net::Socket s = keysim::net::connect_to("127.0.0.1:" + std::to_string(port), 300);
  ASSERT_TRUE(s.valid());
  const CountedSignal counted;
  handled = 0;
  std::atomic<bool> done{false};
  bool answered = true;
  Clock::duration took{};
  std::thread caller([&] {
    const auto start = Clock::now();
    keysim::proto::Bytes reply;
    answered = keysim::net::call(s, {uint8_t(Op::list)}, reply);
    took = Clock::now() - start;
    done = true;
  });
  // Long past the limit, unless the call ends first.
  pester(caller.native_handle(), done, std::chrono::seconds(3));
  caller.join();
  EXPECT_FALSE(answered);
  EXPECT_GE(took, std::chrono::milliseconds(290));
  EXPECT_LT(took, std::chrono::milliseconds(2000));
  EXPECT_GT(handled.load(), 10);
}

}  // namespace
