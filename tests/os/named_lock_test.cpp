// The named lock behind a key's lock: one owning thread, taken again by its owner through any
// opening of the name (as two libraries in one process do), refused to others after the wait
// they allow, and given up when its owning thread or process ends without giving it back.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#if !defined(_WIN32)
#include <pthread.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>
#endif

#include "platform/os/os.h"
#include "tests/legacy/child_process.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr char kHoldAndEnd[] = "--hold-and-end";

std::string LockName(const char *what) {
  return std::string("tokentest.") + std::to_string(os::CurrentProcessId()) + "." + what;
}

long long MsSince(Clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

// Takes `lock` on a thread of its own; whether it was had, and how long that took.
std::pair<bool, long long> TakeElsewhere(os::NamedLock *lock, std::uint32_t timeout_ms,
                                         bool give = true) {
  bool taken = false;
  long long ms = 0;
  std::thread([&] {
    const Clock::time_point start = Clock::now();
    taken = os::TakeNamedLock(lock, timeout_ms);
    ms = MsSince(start);
    if (taken && give) os::GiveNamedLock(lock);
  }).join();
  return {taken, ms};
}

TEST(NamedLockTest, OwnerTakesItAgainOthersWaitTheirTime) {
  const std::string name = LockName("owner");
  os::NamedLock *first = os::OpenNamedLock(name.c_str());
  os::NamedLock *second = os::OpenNamedLock(name.c_str());  // as another library would
  ASSERT_TRUE(first && second);

  ASSERT_TRUE(os::TakeNamedLock(first, 0));
  const std::uint64_t takings = os::NamedLockTakings(first);
  const Clock::time_point start = Clock::now();
  ASSERT_TRUE(os::TakeNamedLock(second, 5000));
  EXPECT_LT(MsSince(start), 1000) << "the owner waits for nobody";
  EXPECT_EQ(os::NamedLockTakings(second), takings) << "taken again, not afresh";

  const auto [refused, waited] = TakeElsewhere(first, 300);
  EXPECT_FALSE(refused);
  EXPECT_GE(waited, 250);
  EXPECT_LT(waited, 5000);

  os::GiveNamedLock(second);
  EXPECT_FALSE(TakeElsewhere(first, 100).first) << "still held once";
  os::GiveNamedLock(first);
  EXPECT_TRUE(TakeElsewhere(second, 1000).first);
  ASSERT_TRUE(os::TakeNamedLock(first, 1000));
  EXPECT_EQ(os::NamedLockTakings(first), takings + 2);
  os::GiveNamedLock(first);
}

TEST(NamedLockTest, NamesAreLocksOfTheirOwn) {
  os::NamedLock *a = os::OpenNamedLock(LockName("a").c_str());
  os::NamedLock *b = os::OpenNamedLock(LockName("b").c_str());
  ASSERT_TRUE(a && b);
  ASSERT_TRUE(os::TakeNamedLock(a, 0));
  EXPECT_TRUE(TakeElsewhere(b, 1000).first);
  os::GiveNamedLock(a);
}

TEST(NamedLockTest, AThreadThatEndsHoldingItGivesItUp) {
  os::NamedLock *lock = os::OpenNamedLock(LockName("thread").c_str());
  ASSERT_TRUE(lock);
  ASSERT_TRUE(TakeElsewhere(lock, 0, false).first);
  ASSERT_TRUE(os::TakeNamedLock(lock, 5000)) << "taken over from the thread that ended";
  EXPECT_EQ(os::NamedLockTakings(lock), 2u);
  os::GiveNamedLock(lock);
  // Usable as ever after the takeover.
  ASSERT_TRUE(os::TakeNamedLock(lock, 0));
  EXPECT_FALSE(TakeElsewhere(lock, 100).first);
  os::GiveNamedLock(lock);
}

#if defined(_WIN32)
// Taken without waiting from a thread that ended holding it, and from no live holder.
TEST(NamedLockTest, OnlyAnAbandonedLockIsTakenOver) {
  os::NamedLock *lock = os::OpenNamedLock(LockName("abandoned").c_str());
  ASSERT_TRUE(lock);
  EXPECT_FALSE(os::TakeAbandonedNamedLock(lock)) << "free, not abandoned";
  ASSERT_TRUE(os::TakeNamedLock(lock, 0));
  EXPECT_EQ(TakeElsewhere(lock, 0, false).first, false);
  std::thread([&] { EXPECT_FALSE(os::TakeAbandonedNamedLock(lock)) << "held"; }).join();
  os::GiveNamedLock(lock);
  ASSERT_TRUE(TakeElsewhere(lock, 0, false).first);  // that thread ends holding it
  const std::uint64_t takings = os::NamedLockTakings(lock);
  ASSERT_TRUE(os::TakeAbandonedNamedLock(lock));
  EXPECT_EQ(os::NamedLockTakings(lock), takings + 1);
  EXPECT_FALSE(TakeElsewhere(lock, 0).first) << "owned by this thread now";
  os::GiveNamedLock(lock);
  EXPECT_TRUE(TakeElsewhere(lock, 0).first);
}
#endif

TEST(NamedLockTest, AProcessThatEndsHoldingItGivesItUp) {
  const std::string name = LockName("process");
  os::NamedLock *lock = os::OpenNamedLock(name.c_str());
  ASSERT_TRUE(lock);
  ASSERT_EQ(RunSelf({kHoldAndEnd, name}), 0);
  ASSERT_TRUE(os::TakeNamedLock(lock, 5000)) << "taken over from the process that ended";
  EXPECT_EQ(os::NamedLockTakings(lock), 2u);
  os::GiveNamedLock(lock);
}

#if !defined(_WIN32)
// A lock file removed while in use (a cleaner, the end of the user's session): an opening made
// afterwards, as the next process's, makes it anew, and the present opening follows the name to
// it instead of keeping the removed one.
TEST(NamedLockTest, ARemovedLockIsTakenByItsNameAgain) {
  const std::string name = LockName("removed");
  os::NamedLock *present = os::OpenNamedLock(name.c_str());
  ASSERT_TRUE(present);
  ASSERT_TRUE(os::TakeNamedLock(present, 0));
  os::GiveNamedLock(present);
  ASSERT_EQ(unlink((os::UserObjectFolder() + "/" + name).c_str()), 0);
  os::NamedLock *next = os::OpenNamedLock(name.c_str());
  ASSERT_TRUE(next);
  ASSERT_TRUE(os::TakeNamedLock(next, 0));
  EXPECT_FALSE(TakeElsewhere(present, 300).first) << "the present opening kept the removed lock";
  os::GiveNamedLock(next);
  EXPECT_TRUE(TakeElsewhere(present, 1000).first);
}

std::atomic<int> Interruptions{0};

void KeepFromRunning(int) {
  const timespec pause{0, 150'000'000};
  nanosleep(&pause, nullptr);
  ++Interruptions;
}

// The wait ends at its time from its start, however long the waiting thread is kept from
// running meanwhile (here by signal handlers of 150 ms every 200 ms).
TEST(NamedLockTest, AWaitEndsAtItsTimeWhateverKeepsTheThread) {
  os::NamedLock *lock = os::OpenNamedLock(LockName("deadline").c_str());
  ASSERT_TRUE(lock);
  ASSERT_TRUE(os::TakeNamedLock(lock, 0));
  struct sigaction action {};
  action.sa_handler = KeepFromRunning;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  struct sigaction previous {};
  ASSERT_EQ(sigaction(SIGUSR1, &action, &previous), 0);
  std::atomic<bool> done{false};
  bool taken = true;
  long long waited = 0;
  std::thread waiter([&] {
    const Clock::time_point start = Clock::now();
    taken = os::TakeNamedLock(lock, 2000);
    waited = MsSince(start);
    done = true;
  });
  while (!done) {
    pthread_kill(waiter.native_handle(), SIGUSR1);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  waiter.join();
  sigaction(SIGUSR1, &previous, nullptr);
  os::GiveNamedLock(lock);
  EXPECT_FALSE(taken);
  EXPECT_GE(Interruptions.load(), 5);
  EXPECT_GE(waited, 1950);
  EXPECT_LT(waited, 2300) << "counted its slices, not the time";
}
#endif

}  // namespace

// The child of AProcessThatEndsHoldingItGivesItUp takes the lock and ends holding it.
int main(int argc, char **argv) {
  if (argc == 3 && std::string(argv[1]) == kHoldAndEnd) {
    os::NamedLock *lock = os::OpenNamedLock(argv[2]);
    return lock && os::TakeNamedLock(lock, 5000) ? 0 : 1;
  }
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
