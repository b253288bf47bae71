/*
 * Creates a read-write shared-memory block of a given size under a name the caller chooses, maps
 * it into this process, and releases it on destruction. On Windows a paging-file mapping with that
 * name is created, or opened if the name already exists. Elsewhere the object is opened in the
 * user's object folder, cut to zero and grown to size so that it starts zeroed, mapped shared, and
 * unlinked by name on destruction.
 */
#include "pin_mapping.h"

#include "skf/card/pin_cache.h"

#if defined(_WIN32)
#include <windows.h>

PinMapping::PinMapping(std::size_t size, const char *name) : size_(size), name_(name) {
  HANDLE h = CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0,
                                static_cast<DWORD>(size), name);
  if (!h) return;
  handle_ = reinterpret_cast<std::intptr_t>(h);
  view_ = MapViewOfFile(h, FILE_MAP_ALL_ACCESS, 0, 0, size);
}

PinMapping::~PinMapping() {
  if (view_) UnmapViewOfFile(view_);
  if (handle_ != -1) CloseHandle(reinterpret_cast<HANDLE>(handle_));
}

void PinMapping::RemoveAny() {}  // gone with its last handle

#else
#include <sys/mman.h>
#include <unistd.h>

#include <string>

#include "platform/os/os.h"

namespace {
// In the user's folder of named objects, where the library looks for it.
std::string PathOf(const char *name) { return os::UserObjectFolder() + "/" + name; }
}  // namespace

PinMapping::PinMapping(std::size_t size, const char *name) : size_(size), name_(name) {
  const int fd = os::OpenUserObject(name, true);
  if (fd < 0) return;
  handle_ = fd;
  if (ftruncate(fd, 0) != 0 || ftruncate(fd, static_cast<off_t>(size)) != 0) return;
  void *view = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  if (view != MAP_FAILED) view_ = view;
}

PinMapping::~PinMapping() {
  if (view_) munmap(view_, size_);
  if (handle_ != -1) close(static_cast<int>(handle_));
  // Unlinks the name even when opening, resizing or mapping failed.
  unlink(PathOf(name_).c_str());
}

// Removes whatever object holds kPinCacheName, whether or not a PinMapping in this process created
// it.
void PinMapping::RemoveAny() { unlink(PathOf(kPinCacheName).c_str()); }
#endif
