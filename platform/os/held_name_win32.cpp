#include <windows.h>

#include <mutex>

#include "platform/os/os.h"
#include "platform/os/user_only_win32.h"

namespace os {

namespace {

constexpr DWORD kPreparedWaitMs = 2000;
constexpr int kMaxMarks = 4;

// The marks this process holds, given back when the library is unloaded.
std::mutex marks_lock;
HANDLE marks[kMaxMarks] = {};

// The mark (a manual-reset event, set once prepared), and whether it existed already.
HANDLE OpenMark(const char *name, bool *existed) {
  UserOnly user(EVENT_ALL_ACCESS);
  if (!user.get()) return nullptr;
  SetLastError(ERROR_SUCCESS);
  HANDLE mark = CreateEventA(user.get(), TRUE, FALSE, name);
  *existed = GetLastError() == ERROR_ALREADY_EXISTS;
  return mark;
}

}  // namespace

// The system keeps the event while a process has a handle to it, and closes the handles of a
// process that ends.
void HoldNamed(const char *name, void (*prepare)()) {
  bool existed = false;
  HANDLE mark = OpenMark(name, &existed);
  if (!mark) return;
  if (!existed || WaitForSingleObject(mark, kPreparedWaitMs) != WAIT_OBJECT_0) {
    prepare();
    SetEvent(mark);
  }
  // The handle stays open, and the mark with it, until the process ends or the library goes.
  const std::lock_guard<std::mutex> guard(marks_lock);
  for (HANDLE &slot : marks) {
    if (!slot) {
      slot = mark;
      return;
    }
  }
}

void LetGoHeldNames() {
  const std::lock_guard<std::mutex> guard(marks_lock);
  for (HANDLE &slot : marks) {
    if (slot) CloseHandle(slot);
    slot = nullptr;
  }
}

}  // namespace os
