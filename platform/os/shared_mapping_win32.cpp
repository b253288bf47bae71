/*
 * Creates or opens a named shared memory section and maps all of it. A nonzero size creates the
 * section under the user-only descriptor, and zero opens an existing one. The destructor unmaps
 * the view before closing the handle.
 */
#include "platform/os/os.h"

#include <windows.h>

#include "platform/os/user_only_win32.h"

namespace os {

SharedMapping::SharedMapping(const char *name) : SharedMapping(name, 0) {}

SharedMapping::SharedMapping(const char *name, std::size_t size) {
  HANDLE mapping = nullptr;
  if (size) {
    UserOnly user(SECTION_ALL_ACCESS);
    // Made with its size in one step: a second process making it at once opens this one.
    if (user.get()) {
      mapping = CreateFileMappingA(INVALID_HANDLE_VALUE, user.get(), PAGE_READWRITE, 0,
                                   static_cast<DWORD>(size), name);
    }
  } else {
    mapping = OpenFileMappingA(FILE_MAP_ALL_ACCESS, FALSE, name);
  }
  if (!mapping) return;
  handle_ = reinterpret_cast<std::intptr_t>(mapping);
  // A size of zero maps the whole section, so an opener maps it without knowing the creator's
  // size.
  void *view = MapViewOfFile(mapping, FILE_MAP_ALL_ACCESS, 0, 0, 0);
  MEMORY_BASIC_INFORMATION region{};
  if (view && VirtualQuery(view, &region, sizeof region) == sizeof region && region.RegionSize) {
    view_ = view;
    // RegionSize is counted in whole pages, so it can be larger than the size asked for.
    size_ = region.RegionSize;
  } else if (view) {
    // If the view's size can't be learned, the view is dropped, leaving view_ null while the
    // handle stays open.
    UnmapViewOfFile(view);
  }
}

SharedMapping::~SharedMapping() {
  if (view_) UnmapViewOfFile(view_);
  if (handle_ != -1) CloseHandle(reinterpret_cast<HANDLE>(handle_));
}

}  // namespace os
