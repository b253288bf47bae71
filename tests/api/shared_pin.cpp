/*
 * Creates a read-write shared-memory block of `size` bytes under one fixed name, maps it into this
 * process, and releases it on destruction. On Windows it is a paging-file mapping. Elsewhere it is
 * an object opened through os::OpenUserObject, cut to zero and then grown to `size` so that it
 * starts zeroed, and mapped shared.
 */
#include "shared_pin.h"

#if defined(_WIN32)
#include <windows.h>

SharedPin::SharedPin(std::size_t size) : size_(size) {
  HANDLE h = CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0,
                                static_cast<DWORD>(size), "ZOLTACSP");
  if (!h) return;
  handle_ = reinterpret_cast<std::intptr_t>(h);
  view_ = MapViewOfFile(h, FILE_MAP_ALL_ACCESS, 0, 0, size);
}

SharedPin::~SharedPin() {
  if (view_) UnmapViewOfFile(view_);
  if (handle_ != -1) CloseHandle(reinterpret_cast<HANDLE>(handle_));
}

#else
#include <sys/mman.h>
#include <unistd.h>

#include <string>

#include "platform/os/os.h"

namespace {
constexpr char kName[] = "ZOLTACSP";
}

// In the user's folder of named objects, where the library looks for it.
SharedPin::SharedPin(std::size_t size) : size_(size) {
  const int fd = os::OpenUserObject(kName, true);
  if (fd < 0) return;
  handle_ = fd;
  if (ftruncate(fd, 0) != 0 || ftruncate(fd, static_cast<off_t>(size)) != 0) return;
  void *view = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  if (view != MAP_FAILED) view_ = view;
}

SharedPin::~SharedPin() {
  if (view_) munmap(view_, size_);
  if (handle_ != -1) close(static_cast<int>(handle_));
  // The name is unlinked even when opening, resizing or mapping failed.
  unlink((os::UserObjectFolder() + "/" + kName).c_str());
}
#endif
