#include "skf/card/key_lock.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <unordered_map>

#include "platform/os/os.h"
#include "skf/card/card_hold.h"

#if defined(_WIN32)
#include <windows.h>
#endif

namespace {

using Clock = std::chrono::steady_clock;

// Keys one thread holds at once, over all the exports nested on it.
constexpr int kMaxHeld = 8;
// Longer chains of waiting threads are taken for a deadlock.
constexpr int kMaxChain = 1024;
// How often a waiting thread looks whether the key's owner ended holding it.
constexpr auto kOwnerCheck = std::chrono::milliseconds(100);

struct ThreadKeys;

struct KeyLock {
  ThreadKeys *owner = nullptr;
  std::condition_variable released;
  // The key's lock over every process; none when unrecorded or where the user has no place for
  // it, and then the key is held in this process alone.
  os::NamedLock *machine = nullptr;
  std::uint64_t takings = 0;  // in this process, where it has no machine-wide lock
  DEVHANDLE card = nullptr;   // the device its owner holds the card through; only the owner's
  bool machine_held = false;  // the owner holds `machine` too
};

struct HeldKey {
  KeyLock *key;
  int depth;  // of the export that took it
};

// A thread's exports and keys. `waiting` is read by other threads, under the registry's mutex;
// the rest only by the thread itself.
struct ThreadKeys {
  int depth;
  int held_count;
  HeldKey held[kMaxHeld];
  int given_up_count;
  HeldKey given_up[kMaxHeld];  // keys an export waited for in vain: not waited for again
  KeyLock *waiting;
};

#if defined(_WIN32)
// In the system's thread storage: the thread library's, which thread_local uses, keeps handles of
// its own past the library's unloading.
const DWORD KeysSlot = TlsAlloc();

ThreadKeys &ThisThread() {
  auto *keys = static_cast<ThreadKeys *>(TlsGetValue(KeysSlot));
  if (!keys) {
    keys = new (std::nothrow) ThreadKeys{};
    // With the heap exhausted the thread has no record of its own; nothing may throw here.
    static ThreadKeys exhausted = {};
    if (!keys) return exhausted;
    TlsSetValue(KeysSlot, keys);
  }
  return *keys;
}
#define This (ThisThread())
#else
thread_local ThreadKeys This = {};
#endif

struct Registry {
  std::mutex mutex;  // guards everything here and every KeyLock's owner
  std::map<std::string, KeyLock *, std::less<>> by_place;
  std::unordered_map<std::uintptr_t, KeyLock *> by_device;
  KeyLock unrecorded;
};

// Kept to the end of the process, past any static destruction, or until the library is
// unloaded (CloseKeyLocks).
Registry *&RegistrySlot() {
  static Registry *registry = new Registry;
  return registry;
}
Registry &Keys() { return *RegistrySlot(); }

std::uintptr_t Id(DEVHANDLE device) { return reinterpret_cast<std::uintptr_t>(device); }

KeyLock *LockOf(Registry &r, DEVHANDLE device) {
  const auto found = r.by_device.find(Id(device));
  return found == r.by_device.end() ? &r.unrecorded : found->second;
}

// The machine-wide name of the key at `place`: its FNV-1a hash, the same in every build.
std::string MachineName(const std::string &place) {
  std::uint64_t hash = 0xCBF29CE484222325u;
  for (const char c : place) {
    hash = (hash ^ static_cast<unsigned char>(c)) * 0x100000001B3u;
  }
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string name = "tokenkey.";
  for (int shift = 60; shift >= 0; shift -= 4) name += kDigits[(hash >> shift) & 0xF];
  return name;
}

// Whether this thread waiting for `key` would close a chain of waits back to itself.
bool WouldDeadlock(const KeyLock *key) {
  const ThreadKeys *owner = key->owner;
  for (int step = 0; owner; ++step) {
    if (owner == &This || step == kMaxChain) return true;
    if (!owner->waiting) return false;
    owner = owner->waiting->owner;
  }
  return false;
}

// This thread's mark as a waiter for `key`, taken away however the wait ends.
class Waiting {
 public:
  explicit Waiting(KeyLock *key) { This.waiting = key; }
  ~Waiting() { This.waiting = nullptr; }
  Waiting(const Waiting &) = delete;
  Waiting &operator=(const Waiting &) = delete;
};

// The owner's card hold moved to `device`: one hold per key, on the device last used.
bool HoldCard(KeyLock *key, DEVHANDLE device) {
  if (key->card == device) return true;
  if (key->card) EndCardHold(key->card);
  key->card = BeginCardHold(device) ? device : nullptr;
  return key->card != nullptr;
}

void DropCard(KeyLock *key) {
  if (key->card) EndCardHold(key->card);
  key->card = nullptr;
}

// Windows: where the owner ended holding the key (a thread ended without unwinding), this thread
// takes it over, as the system gives up its machine-wide lock.
bool TakeFromEnded(KeyLock *key) {
#if defined(_WIN32)
  if (!key->machine || !key->machine_held || !os::TakeAbandonedNamedLock(key->machine)) {
    return false;
  }
  key->owner = &This;
  // Its connection may stay busy for good: not used again here. readerio moves a PC/SC card's
  // hold from it to the next connection that holds the card.
  key->card = nullptr;
  return true;
#else
  static_cast<void>(key);
  return false;
#endif
}

void Give(KeyLock *key) {
  if (key->machine_held) os::GiveNamedLock(key->machine);
  key->machine_held = false;
  key->owner = nullptr;
  key->released.notify_all();
}

// Waits until `deadline` for `key`, first in this process, then over the machine, and makes this
// thread its owner; false, owning nothing, where waiting would deadlock or took too long.
bool Take(std::unique_lock<std::mutex> &guard, KeyLock *key, Clock::time_point deadline) {
  while (key->owner) {
    if (TakeFromEnded(key)) return true;
    if (WouldDeadlock(key)) return false;
    const Waiting waiting(key);
    key->released.wait_until(guard, std::min(deadline, Clock::now() + kOwnerCheck));
    if (key->owner && Clock::now() >= deadline) return false;
  }
  key->owner = &This;
  if (!key->machine) {
    ++key->takings;
    return true;
  }
  // Other threads of the process wait for the key in this process meanwhile, not here. It is
  // given back in this process unless taken over the machine, also when a cancellation unwinds.
  struct Outcome {
    std::unique_lock<std::mutex> &guard;
    KeyLock *key;
    bool taken = false;
    ~Outcome() {
      guard.lock();
      key->machine_held = taken;
      if (taken) return;
      key->owner = nullptr;
      key->released.notify_all();
    }
  } outcome{guard, key};
  guard.unlock();
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
  outcome.taken = os::TakeNamedLock(
      key->machine, static_cast<std::uint32_t>(std::max<long long>(0, left.count())));
  return outcome.taken;
}

// Whether an export running on this thread waited for `key` in vain.
bool GivenUp(const KeyLock *key) {
  for (int i = 0; i < This.given_up_count; ++i) {
    if (This.given_up[i].key == key) return true;
  }
  return false;
}

}  // namespace

ExportScope::ExportScope() { ++This.depth; }

ExportScope::~ExportScope() {
  auto top = [] {
    return This.held_count > 0 && This.held[This.held_count - 1].depth == This.depth;
  };
  if (top()) {
    for (int i = This.held_count; i > 0 && This.held[i - 1].depth == This.depth; --i) {
      DropCard(This.held[i - 1].key);
    }
    const std::lock_guard<std::mutex> guard(Keys().mutex);
    while (top()) Give(This.held[--This.held_count].key);
  }
  while (This.given_up_count > 0 && This.given_up[This.given_up_count - 1].depth == This.depth) {
    --This.given_up_count;
  }
  --This.depth;
}

KeyAccess::KeyAccess(DEVHANDLE device) {
  Registry &r = Keys();
  std::unique_lock<std::mutex> guard(r.mutex);
  KeyLock *key = LockOf(r, device);
  if (key->owner == &This) {
    guard.unlock();
    taken_ = HoldCard(key, device);
    return;
  }
  const bool in_export = This.depth > 0;
  if (in_export && This.held_count == kMaxHeld) return;
  if (in_export && GivenUp(key)) return;
  if (!Take(guard, key, Clock::now() + std::chrono::milliseconds(kKeyWaitMs))) {
    // The export's later card commands on the key fail at once.
    if (in_export && This.given_up_count < kMaxHeld) {
      This.given_up[This.given_up_count++] = {key, This.depth};
    }
    return;
  }
  if (in_export) {
    This.held[This.held_count++] = {key, This.depth};
  } else {
    release_ = key;
  }
  guard.unlock();
  taken_ = HoldCard(key, device);
}

KeyAccess::~KeyAccess() {
  if (!release_) return;
  DropCard(static_cast<KeyLock *>(release_));
  const std::lock_guard<std::mutex> guard(Keys().mutex);
  Give(static_cast<KeyLock *>(release_));
}

bool RecordDeviceKey(DEVHANDLE device, const char *reader_name, const char *location) {
  if (!device || !reader_name || !location) return false;
  Registry &r = Keys();
  try {
    const std::string place = std::string(location) + '\n' + reader_name;
    const std::lock_guard<std::mutex> guard(r.mutex);
    auto found = r.by_place.find(place);
    if (found == r.by_place.end()) {
      auto key = std::make_unique<KeyLock>();
      key->machine = os::OpenNamedLock(MachineName(place).c_str());
      found = r.by_place.emplace(place, key.get()).first;
      key.release();
    }
    r.by_device.insert_or_assign(Id(device), found->second);
    return true;
  } catch (const std::bad_alloc &) {
    return false;
  }
}

void ForgetDeviceKey(DEVHANDLE device) {
  Registry &r = Keys();
  const std::lock_guard<std::mutex> guard(r.mutex);
  KeyLock *key = LockOf(r, device);
  if (key->owner == &This && key->card == device) key->card = nullptr;  // held through it no more
  r.by_device.erase(Id(device));
}

std::uint64_t KeyTakings(DEVHANDLE device) {
  Registry &r = Keys();
  const std::lock_guard<std::mutex> guard(r.mutex);
  const KeyLock *key = LockOf(r, device);
  if (key->owner != &This) return 0;
  return key->machine ? os::NamedLockTakings(key->machine) : key->takings;
}

#if defined(_WIN32)
void EndThreadKeys() {
  auto *keys = static_cast<ThreadKeys *>(TlsGetValue(KeysSlot));
  // One that ended inside an export may own a key still: kept for the thread that takes it over.
  if (!keys || keys->depth > 0 || keys->held_count > 0) return;
  TlsSetValue(KeysSlot, nullptr);
  delete keys;
}

void CloseKeyLocks() {
  EndThreadKeys();
  TlsFree(KeysSlot);
  Registry *&slot = RegistrySlot();
  for (const auto &[place, key] : slot->by_place) {
    if (key->machine) os::CloseNamedLock(key->machine);
    delete key;
  }
  delete slot;
  slot = nullptr;
}
#endif
