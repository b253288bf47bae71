#include "platform/os/os.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "platform/os/cancel.h"

namespace os {

SharedMapping::SharedMapping(const char *name) : SharedMapping(name, 0) {}

SharedMapping::SharedMapping(const char *name, std::size_t size) {
  const int fd = OpenUserObject(name, size != 0);
  if (fd < 0) return;
  handle_ = fd;
  struct stat st {};
  if (fstat(fd, &st) != 0) return;
  // Every opener makes it large enough (a creator may not have sized it yet), and reserves its
  // pages: a write to a page a full file system cannot hold would end the process.
  const std::size_t want = std::max(size, static_cast<std::size_t>(st.st_size));
  if (want == 0 || !ReserveUserObject(fd, want)) return;
  void *view = mmap(nullptr, want, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  if (view == MAP_FAILED) return;
  view_ = view;
  size_ = want;
}

SharedMapping::~SharedMapping() {
  const NoCancel hold;  // close is a cancellation point
  if (view_) munmap(view_, size_);
  if (handle_ != -1) close(static_cast<int>(handle_));
}

}  // namespace os
