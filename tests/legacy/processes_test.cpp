// Several processes on one key at once: children of this program (key_sharing.h) play roles of
// library_roles.h side by side for a few seconds and check every result that comes back; then
// the key is as it was: its device directory and certificates byte for byte, its containers and
// files listed, its PIN record at the limit, and it still signs. Each scenario puts one
// interleaving that breaks a key on it, the last every role of both libraries at once.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#if !defined(_WIN32)
#include <dirent.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#endif

#include "both_fixture.h"
#include "child_group.h"
#include "key_sharing.h"
#include "library_roles.h"
#include "play_on_key.h"

namespace legacytest {

namespace {

constexpr int kWorkMs = 2500;

std::vector<std::string> EveryRole() {
  std::vector<std::string> roles;
  for (const keyshare::Role &role : LibraryRoles()) roles.push_back(role.name);
  return roles;
}

const Scenario kScenarios[] = {
    {"Signers", {"tokencore rsa-sign", "tokencore sm2-sign"}},
    {"Pins", {"tokencore pins", "tokencore pins"}},
    {"CertificatesBesidePinsAndSigning",
     {"tokencore certificates", "tokencore pins", "tokencore rsa-sign"}},
    {"Verifiers", {"tokencore verify", "tokenbase verify"}},
    {"BothLibrariesEveryRole", EveryRole()},
};

class ProcessesTest : public BothLibraries, public ::testing::WithParamInterface<Scenario> {};

TEST_P(ProcessesTest, ProcessesOnOneKeyGetOnlyRightResultsAndLeaveItIntact) {
  PlayOnKey(NewKey(true), GetParam().roles, kWorkMs);
}

INSTANTIATE_TEST_SUITE_P(Scenarios, ProcessesTest, ::testing::ValuesIn(kScenarios),
                         [](const auto &info) { return std::string(info.param.name); });

#if !defined(_WIN32)
// The key's lock as named in /dev/shm itself: removed as well, so that a build keeping its locks
// there is tried the same way.
std::string SharedMemoryLockName(const std::string &key) {
  const char *address = std::getenv("KEYSIM_ADDR");
  const std::string place = std::string(address ? address : "") + '\n' + vkey::ReaderOf(key);
  std::uint64_t hash = 0xCBF29CE484222325u;
  for (const char c : place) hash = (hash ^ static_cast<unsigned char>(c)) * 0x100000001B3u;
  char name[64];
  std::snprintf(name, sizeof name, "/dev/shm/tokenkey.%016llx.%u",
                static_cast<unsigned long long>(hash), static_cast<unsigned>(geteuid()));
  return name;
}

// Removes every key lock in `folder` (and the key's lock in /dev/shm), as a cleaner or the end
// of the user's session would; how many it removed.
int RemoveLocks(const std::string &folder, const std::string &old_name) {
  int removed = unlink(old_name.c_str()) == 0 ? 1 : 0;
  if (DIR *dir = opendir(folder.c_str())) {
    while (const dirent *entry = readdir(dir)) {
      if (std::strncmp(entry->d_name, "tokenkey.", 9) == 0 &&
          unlink((folder + "/" + entry->d_name).c_str()) == 0) {
        ++removed;
      }
    }
    closedir(dir);
  }
  return removed;
}

// Removes them every 300 ms while it lives: each removal once every process has taken the lock
// again since the one before.
class LockRemover {
 public:
  LockRemover(std::string folder, std::string old_name)
      : folder_(std::move(folder)), old_name_(std::move(old_name)), thread_([this] { Run(); }) {}
  ~LockRemover() {
    stop_ = true;
    thread_.join();
  }
  int removed() const { return removed_; }

 private:
  void Run() {
    while (!stop_) {
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
      removed_ += RemoveLocks(folder_, old_name_);
    }
  }

  std::string folder_, old_name_;
  std::atomic<bool> stop_{false};
  std::atomic<int> removed_{0};
  std::thread thread_;
};

// A fresh runtime folder for this process and its children while it lives.
class RuntimeFolder {
 public:
  RuntimeFolder() {
    const char *before = std::getenv("XDG_RUNTIME_DIR");
    if (before) before_ = before;
    had_ = before != nullptr;
    if (mkdtemp(path_)) setenv("XDG_RUNTIME_DIR", path_, 1);
  }
  ~RuntimeFolder() {
    if (had_) {
      setenv("XDG_RUNTIME_DIR", before_.c_str(), 1);
    } else {
      unsetenv("XDG_RUNTIME_DIR");
    }
    std::system((std::string("rm -rf ") + path_).c_str());
  }
  RuntimeFolder(const RuntimeFolder &) = delete;
  RuntimeFolder &operator=(const RuntimeFolder &) = delete;
  const char *path() const { return path_; }

 private:
  char path_[32] = "/tmp/tokenlock.XXXXXX";
  std::string before_;
  bool had_ = false;
};

// The key's lock file removed under a signing process before a second one starts, and again and
// again while both sign: the present process and the next take one lock, and no export of one
// runs into the other's.
TEST_F(BothLibraries, LockFileRemovedUnderSigningProcesses) {
  const RuntimeFolder folder;
  const std::string key = NewKey(true);
  const std::string reader = vkey::ReaderOf(key), old_name = SharedMemoryLockName(key);
  keyshare::ChildGroup present(reader, kWorkMs), next(reader, kWorkMs);
  present.Start({"tokencore rsa-sign"});
  ASSERT_TRUE(present.SetUpInTurn());
  EXPECT_GT(RemoveLocks(folder.path(), old_name), 0);
  next.Start({"tokencore sm2-sign"});
  ASSERT_TRUE(next.SetUpInTurn());
  const LockRemover remover(folder.path(), old_name);
  present.Go();
  next.Go();
  for (const std::string &failed : present.Join()) ADD_FAILURE() << failed;
  for (const std::string &failed : next.Join()) ADD_FAILURE() << failed;
  EXPECT_GT(remover.removed(), 0);
}
#endif

}  // namespace

}  // namespace legacytest

// The program: a child when its arguments say so, else the test.
int main(int argc, char **argv) {
  const int child = keyshare::RunChild(argc, argv, legacytest::LibraryRoles());
  if (child >= 0) return child;
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
