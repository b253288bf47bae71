#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

#include "platform/os/cancel.h"
#include "platform/os/os.h"

namespace os {

namespace {

constexpr mode_t kOthers = 077;

// Whether `st` is one of this user's that no other user may open.
bool Private(const struct stat &st) {
  return st.st_uid == geteuid() && (st.st_mode & kOthers) == 0;
}

// The folder at `path`, opened, when it is a folder (not a link) of this user's alone.
int OpenPrivateFolder(const std::string &path) {
  const int fd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return -1;
  struct stat st {};
  if (fstat(fd, &st) != 0 || !S_ISDIR(st.st_mode) || !Private(st)) {
    close(fd);
    return -1;
  }
  return fd;
}

// The runtime folder when it is usable, else the fallback folder under the machine's shared
// memory (or /tmp), made when missing. A folder another user made first, or one others may
// enter, is never used.
int OpenFolder(std::string &path) {
  const char *runtime = std::getenv("XDG_RUNTIME_DIR");
  if (runtime && runtime[0] == '/') {
    path = runtime;
    const int fd = OpenPrivateFolder(path);
    if (fd >= 0) return fd;
  }
  struct stat shm {};
  const bool has_shm = stat("/dev/shm", &shm) == 0 && S_ISDIR(shm.st_mode);
  path = std::string(has_shm ? "/dev/shm" : "/tmp") + "/tokensuite." + std::to_string(geteuid());
  if (mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) return -1;
  return OpenPrivateFolder(path);
}

}  // namespace

std::string UserObjectFolder() {
  const NoCancel hold;
  std::string path;
  const int fd = OpenFolder(path);
  if (fd < 0) return {};
  close(fd);
  return path;
}

int OpenUserObject(const char *name, bool create, std::string *path) {
  const NoCancel hold;
  std::string folder;
  const int dir = OpenFolder(folder);
  if (dir < 0) return -1;
  const int flags = O_RDWR | O_NOFOLLOW | O_CLOEXEC | (create ? O_CREAT : 0);
  const int fd = openat(dir, name, flags, 0600);
  close(dir);
  if (fd < 0) return -1;
  struct stat st {};
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || !Private(st)) {
    close(fd);
    return -1;
  }
  if (path) *path = folder + "/" + name;
  return fd;
}

bool ReserveUserObject(int fd, std::size_t size) {
  return posix_fallocate(fd, 0, static_cast<off_t>(size)) == 0;
}

}  // namespace os
