/*
 * Tests the platform os layer's shared mappings, user object folder and module helpers.
 * CreatedMapping plays another party that makes a named mapping (a page-file section on Windows,
 * or on POSIX a sized file in the user object folder mapped shared), so that SharedMapping's
 * open-only constructor can be checked finding it and writing through to it. SharedMapping's
 * sizing constructor is checked making one of its own. On POSIX, UserObjectFolder is checked
 * taking XDG_RUNTIME_DIR only when it is a real, absolute, owner-only folder. Names carry the
 * process id, so that runs side by side stay apart.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/os/os.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

// A mapping made by another party, as the library expects to find one.
class CreatedMapping {
 public:
  // On POSIX, a failed open or ftruncate leaves view_ null, which the test's ASSERT_NE catches.
  // The descriptor is closed once mapped, because an mmap mapping stays valid after its descriptor
  // is closed.
  CreatedMapping(const std::string &name, std::size_t size) : size_(size) {
#if defined(_WIN32)
    handle_ = CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0,
                                 static_cast<DWORD>(size), name.c_str());
    view_ = static_cast<std::uint8_t *>(MapViewOfFile(handle_, FILE_MAP_ALL_ACCESS, 0, 0, 0));
#else
    const int fd = os::OpenUserObject(name.c_str(), true, &path_);
    if (fd >= 0 && ftruncate(fd, static_cast<off_t>(size)) == 0) {
      void *v = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
      view_ = v == MAP_FAILED ? nullptr : static_cast<std::uint8_t *>(v);
    }
    if (fd >= 0) close(fd);
#endif
  }
  ~CreatedMapping() {
#if defined(_WIN32)
    if (view_) UnmapViewOfFile(view_);
    if (handle_) CloseHandle(handle_);
#else
    if (view_) munmap(view_, size_);
    // Unlinking removes the name, so a later opening of it finds no mapping.
    unlink(path_.c_str());
#endif
  }
  std::uint8_t *view() const { return view_; }

 private:
  // Kept only for munmap, which needs the mapped length.
  std::size_t size_;
  std::uint8_t *view_ = nullptr;
#if defined(_WIN32)
  HANDLE handle_ = nullptr;
#else
  std::string path_;
#endif
};

std::string UniqueName() {
#if defined(_WIN32)
  return "cardtest" + std::to_string(GetCurrentProcessId());
#else
  return "cardtest" + std::to_string(getpid());
#endif
}

TEST(SharedMappingTest, OpensAnExistingMappingOnly) {
  const std::string name = UniqueName();
  {
    // Opening a name nobody made must fail rather than create it, and it leaves an empty view.
    os::SharedMapping absent(name.c_str());
    EXPECT_FALSE(absent.IsOpen());
    EXPECT_TRUE(absent.View().empty());
  }
  CreatedMapping created(name, 64);
  ASSERT_NE(created.view(), nullptr);
  // Seven bytes copy the terminator too, so the other side can compare the text as a C string.
  std::memcpy(created.view(), "123456", 7);
  {
    os::SharedMapping opened(name.c_str());
    ASSERT_TRUE(opened.IsOpen());
    ASSERT_GE(opened.View().size(), 64u);
    EXPECT_STREQ(reinterpret_cast<const char *>(opened.View().data()), "123456");
    // Read back through created's view after opened is destroyed: both views share one memory, and
    // closing the opening keeps what was written.
    std::memcpy(opened.View().data(), "654321", 7);
  }
  EXPECT_STREQ(reinterpret_cast<const char *>(created.view()), "654321");
}

// A mapping made here is the current user's alone: on POSIX its mode is 0600 (under Windows its
// security is checked with the libraries' other named objects, in user_only_win32_test.cpp).
TEST(SharedMappingTest, MadeForTheCurrentUserOnly) {
  const std::string name = UniqueName() + "-made";
  os::SharedMapping made(name.c_str(), 64);
  ASSERT_TRUE(made.IsOpen());
  ASSERT_GE(made.View().size(), 64u);
#if !defined(_WIN32)
  const std::string path = os::UserObjectFolder() + "/" + name;
  struct stat st {};
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  // Masking with 0777 drops the file-type bits and leaves only the permission bits to compare.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  unlink(path.c_str());
#endif
}

#if !defined(_WIN32)
// The runtime folder holds the user's objects only while no other user may enter it; a link or a
// folder others may enter is passed over for the fallback folder of the user's own.
TEST(UserObjectsTest, RuntimeFolderUsedOnlyWhileItIsTheUsersAlone) {
  char made[] = "/tmp/tokenplace.XXXXXX";
  ASSERT_NE(mkdtemp(made), nullptr);
  const std::string base = made;
  const std::string link = base + "/link", folder = base + "/folder";
  ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
  ASSERT_EQ(symlink(folder.c_str(), link.c_str()), 0);
  // The value is copied before the loop because setenv may invalidate getenv's pointer; it is
  // restored after the loop.
  const char *const before = std::getenv("XDG_RUNTIME_DIR");
  const std::string kept = before ? before : "";
  struct Case {
    const char *what;
    std::string runtime;
    mode_t mode;
    bool used;
  };
  for (const Case &c : {Case{"the user's alone", folder, 0700, true},
                        Case{"others may read it", folder, 0755, false},
                        Case{"the group may write it", folder, 0770, false},
                        Case{"a link to a folder of the user's alone", link, 0700, false},
                        Case{"not a full path", "folder", 0700, false}}) {
    SCOPED_TRACE(c.what);
    // Each case sets the folder's mode, so the link case sees a 0700 target and is refused only
    // for being a link.
    ASSERT_EQ(chmod(folder.c_str(), c.mode), 0);
    setenv("XDG_RUNTIME_DIR", c.runtime.c_str(), 1);
    const std::string used = os::UserObjectFolder();
    EXPECT_EQ(used == c.runtime, c.used) << used;
    // A refused folder must give way to a real directory (lstat does not follow links), owned by
    // the effective user, with no group or other bits.
    if (c.used) continue;
    ASSERT_FALSE(used.empty()) << "the fallback folder";
    struct stat st {};
    ASSERT_EQ(lstat(used.c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_uid, geteuid());
    EXPECT_EQ(st.st_mode & 077, 0u);
  }
  if (before) {
    setenv("XDG_RUNTIME_DIR", kept.c_str(), 1);
  } else {
    unsetenv("XDG_RUNTIME_DIR");
  }
  unlink(link.c_str());
  rmdir(folder.c_str());
  rmdir(base.c_str());
}
#endif

// Its address lies in this program's image, so ModuleOf finds this executable's module.
const char kAnchor = 0;  // an address inside this program

TEST(ModuleTest, FileNameIsBoundedToItsBuffer) {
  char name[260];
  ASSERT_GT(os::ModuleFileName(os::ModuleOf(&kAnchor), name), 0);
  char tiny[4];
  // A 4-byte buffer cannot hold the path: the result is -1 with an empty string rather than a
  // truncated name.
  EXPECT_EQ(os::ModuleFileName(os::ModuleOf(&kAnchor), tiny), -1);
  EXPECT_EQ(tiny[0], '\0');
  EXPECT_EQ(os::OpenLibrary("no-such-library-here"), nullptr);
}

}  // namespace
