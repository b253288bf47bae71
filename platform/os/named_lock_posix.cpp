#include "platform/os/os.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <mutex>
#include <new>
#include <string>
#include <utility>

#include "platform/os/cancel.h"

namespace os {

namespace {

// The lock itself, in the user's object of its name: a process-shared, robust, recursive mutex.
// The kernel marks it abandoned when its owner ends; the next taker finds that out and takes it
// over.
struct Shared {
  std::atomic<std::uint32_t> ready;  // kReady once the mutex is set up
  std::uint32_t depth;               // takings of the owning thread; only the owner touches it
  std::atomic<std::uint64_t> takings;
  pthread_mutex_t mutex;
};

// One object mapped by this process, and which file it is.
struct Object {
  Shared *shared;
  std::string path;
  dev_t device;
  ino_t inode;
  int users;  // the name's current object counts one; each thread taking or holding it one
};

}  // namespace

// The object the name leads to, and the one this process holds (it may be an older one).
struct NamedLock {
  std::string name;
  std::mutex mutex;  // guards `current` and every object's `users`
  Object *current;
  Object *held;     // only the owning thread touches `held` and `held_depth`
  int held_depth;   // takings through this opening
  NamedLock *next;  // every opening, kept to the end of the process
};

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::uint32_t kReady = 0x4B4C4B31;
// Setting up takes microseconds; a process stopped while doing so is not waited for longer.
constexpr int kSetupTries = 200;
constexpr long kSetupPauseNs = 10'000'000;
// A wait for the lock is cut into slices this long, with a cancellation point between them.
constexpr std::uint32_t kSliceMs = 100;

bool SetUp(Shared *lock) {
  pthread_mutexattr_t attributes;
  if (pthread_mutexattr_init(&attributes) != 0) return false;
  const bool ok = pthread_mutexattr_setpshared(&attributes, PTHREAD_PROCESS_SHARED) == 0 &&
                  pthread_mutexattr_setrobust(&attributes, PTHREAD_MUTEX_ROBUST) == 0 &&
                  pthread_mutexattr_settype(&attributes, PTHREAD_MUTEX_RECURSIVE) == 0 &&
                  pthread_mutex_init(&lock->mutex, &attributes) == 0;
  pthread_mutexattr_destroy(&attributes);
  if (!ok) return false;
  lock->depth = 0;
  lock->takings.store(0);
  lock->ready.store(kReady, std::memory_order_release);
  return true;
}

// An exclusive hold on the file for setting the lock up, waited for a bounded time.
bool HoldForSetup(int fd) {
  for (int i = 0; i < kSetupTries; ++i) {
    if (flock(fd, LOCK_EX | LOCK_NB) == 0) return true;
    if (errno != EWOULDBLOCK && errno != EINTR) return false;
    const timespec pause{0, kSetupPauseNs};
    nanosleep(&pause, nullptr);
  }
  return false;
}

Shared *MapShared(int fd) {
  // Reserved first: the first touch of a page a full file system cannot hold would end the
  // process.
  if (!ReserveUserObject(fd, sizeof(Shared))) return nullptr;
  void *view = mmap(nullptr, sizeof(Shared), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  if (view == MAP_FAILED) return nullptr;
  auto *lock = static_cast<Shared *>(view);
  if (lock->ready.load(std::memory_order_acquire) != kReady && !SetUp(lock)) {
    munmap(view, sizeof(Shared));
    return nullptr;
  }
  return lock;
}

// The user's object `name`, made and set up when missing; nullptr when it cannot be had.
Object *OpenObject(const std::string &name) {
  const NoCancel hold;
  std::string path;
  const int fd = OpenUserObject(name.c_str(), true, &path);
  if (fd < 0) return nullptr;
  struct stat st {};
  Shared *shared = nullptr;
  if (fstat(fd, &st) == 0 && HoldForSetup(fd)) {
    shared = MapShared(fd);
    flock(fd, LOCK_UN);  // the mapping keeps the file open: the hold would outlive close
  }
  close(fd);
  if (!shared) return nullptr;
  auto *object = new (std::nothrow) Object{shared, std::move(path), st.st_dev, st.st_ino, 1};
  if (!object) munmap(shared, sizeof(Shared));
  return object;
}

void Drop(NamedLock *lock, Object *object) {
  const std::lock_guard<std::mutex> guard(lock->mutex);
  if (--object->users > 0) return;
  munmap(object->shared, sizeof(Shared));
  delete object;
}

// Whether the name still leads to `object`. No: it was removed (a cleaner, the end of the
// user's session) and perhaps made anew, and a process opening it now takes another lock.
bool StillNamed(const Object *object) {
  struct stat st {};
  return stat(object->path.c_str(), &st) == 0 && st.st_dev == object->device &&
         st.st_ino == object->inode;
}

// Makes what the name leads to now the lock's current object, unless another thread did. False
// when it cannot be had.
bool Reopen(NamedLock *lock, Object *stale) {
  Object *fresh = OpenObject(lock->name);
  const std::lock_guard<std::mutex> guard(lock->mutex);
  if (lock->current != stale) {
    if (fresh) {
      munmap(fresh->shared, sizeof(Shared));
      delete fresh;
    }
    return true;
  }
  if (!fresh) return false;
  lock->current = fresh;
  --stale->users;  // still used by the caller, who drops it
  return true;
}

// Waits until `deadline` for the mutex, in slices with a cancellation point between them.
int Wait(Shared *shared, Clock::time_point deadline) {
  for (;;) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
    const long slice = left <= 0 ? 0 : left < kSliceMs ? static_cast<long>(left) : kSliceMs;
    timespec until{};
    clock_gettime(CLOCK_REALTIME, &until);
    until.tv_nsec += slice * 1'000'000;
    until.tv_sec += until.tv_nsec / 1'000'000'000;
    until.tv_nsec %= 1'000'000'000;
    int result = pthread_mutex_timedlock(&shared->mutex, &until);
    if (result == EOWNERDEAD) {
      // Its owner ended holding it: nothing it guarded is assumed.
      result = pthread_mutex_consistent(&shared->mutex);
      shared->depth = 0;
      if (result != 0) pthread_mutex_unlock(&shared->mutex);
      return result;
    }
    if (result != ETIMEDOUT || Clock::now() >= deadline) return result;
    CancellationPoint();
  }
}

// A thread's use of an object, dropped unless kept (also when a cancellation unwinds).
class Use {
 public:
  Use(NamedLock *lock, Object *object) : lock_(lock), object_(object) {}
  ~Use() {
    if (object_) Drop(lock_, object_);
  }
  Use(const Use &) = delete;
  Use &operator=(const Use &) = delete;
  void Keep() { object_ = nullptr; }

 private:
  NamedLock *lock_;
  Object *object_;
};

}  // namespace

NamedLock *OpenNamedLock(const char *name) {
  auto *lock = new (std::nothrow) NamedLock;
  if (!lock) return nullptr;
  try {
    lock->name = name;
  } catch (const std::bad_alloc &) {
    delete lock;
    return nullptr;
  }
  lock->current = OpenObject(lock->name);
  if (!lock->current) {
    delete lock;
    return nullptr;
  }
  lock->held = nullptr;
  lock->held_depth = 0;
  static std::atomic<NamedLock *> openings{nullptr};
  lock->next = openings.load();
  while (!openings.compare_exchange_weak(lock->next, lock)) {
  }
  return lock;
}

bool TakeNamedLock(NamedLock *lock, std::uint32_t timeout_ms) {
  const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
  for (;;) {
    Object *object = nullptr;
    {
      const std::lock_guard<std::mutex> guard(lock->mutex);
      object = lock->current;
      ++object->users;
    }
    Use use(lock, object);
    if (Wait(object->shared, deadline) != 0) return false;
    Shared *shared = object->shared;
    if (shared->depth > 0) {
      // This thread owned it already, through this opening or another.
      ++shared->depth;
      if (lock->held != object) {
        lock->held = object;
        use.Keep();
      }
      ++lock->held_depth;
      return true;
    }
    // Taken afresh: it must still be the lock of its name, or this process and those that
    // open the name now would each hold a lock of their own.
    if (StillNamed(object) || !Reopen(lock, object)) {
      // Where the name cannot be had any more, the lock taken still holds off the processes
      // that have it.
      shared->depth = 1;
      shared->takings.fetch_add(1);
      lock->held = object;
      lock->held_depth = 1;
      use.Keep();
      return true;
    }
    pthread_mutex_unlock(&shared->mutex);
    if (Clock::now() >= deadline) return false;
  }
}

void GiveNamedLock(NamedLock *lock) {
  Object *object = lock->held;
  if (!object) return;
  if (object->shared->depth > 0) --object->shared->depth;
  pthread_mutex_unlock(&object->shared->mutex);
  if (--lock->held_depth > 0) return;
  lock->held = nullptr;
  Drop(lock, object);
}

std::uint64_t NamedLockTakings(const NamedLock *lock) {
  const Object *object = lock->held ? lock->held : lock->current;
  return object->shared->takings.load();
}

}  // namespace os
