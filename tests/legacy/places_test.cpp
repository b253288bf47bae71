// The user's named objects natively, against other users and against places that cannot hold
// them. Each case runs in a child with a /dev/shm of its own (a tmpfs in a mount namespace of its
// own): another user who made every object first, in every place the libraries might look; a
// full, a read-only and an unwritable /dev/shm. The child connects through both libraries,
// verifies the PIN and signs; every step must succeed, and another user's objects must be left
// as they were made (no PIN in a PIN cache of theirs).
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "both_fixture.h"
#include "child_process.h"
#include "key_file_record.h"

namespace legacytest {

namespace {

constexpr char kPlaceFlag[] = "--place";
constexpr uid_t kOtherUser = 65534;
constexpr char kTheirFolder[] = "/dev/shm/theirs";

struct Place {
  const char *name;
  const char *options;  // of the tmpfs mounted on /dev/shm
  unsigned long flags;
  bool full;        // filled up before the libraries run
  bool theirs;      // another user made every object first
  bool other_user;  // the libraries run as another user than the folder's owner
};

const Place kPlaces[] = {
    {"AnotherUserMadeEveryObjectFirst", "mode=1777", 0, false, true, false},
    {"Full", "mode=1777,size=64k", 0, true, false, false},
    {"ReadOnly", "mode=1777", MS_RDONLY, false, false, false},
    {"Unwritable", "mode=0755", 0, false, false, true},
};

// One object another user makes: its name and its bytes.
struct Planted {
  std::string name;
  std::size_t size;
  std::uint8_t fill;
};

// What another user makes in a folder: the shared mappings, tokenbase's record and the key's
// lock, named with the uid in /dev/shm itself and without it in a folder.
std::vector<Planted> PlantedObjects(const std::string &reader, bool in_shm_root) {
  const char *address = std::getenv("KEYSIM_ADDR");
  const std::string place = std::string(address ? address : "") + '\n' + reader;
  std::uint64_t hash = 0xCBF29CE484222325u;
  for (const char c : place) hash = (hash ^ static_cast<unsigned char>(c)) * 0x100000001B3u;
  char lock[64];
  std::snprintf(lock, sizeof lock, "tokenkey.%016llx", static_cast<unsigned long long>(hash));
  const std::string lock_name = std::string(lock) + (in_shm_root ? ".0" : "");
  return {{"ZOLTACSP", 64, 0},
          {"ZVSM2KEY", 40960, 0xA5},
          {"tokenbase.m_keyfileInfo", kKeyFileRecordSize, 0xA5},
          {lock_name, 0, 0}};
}

// The folders another user makes objects in: /dev/shm itself, the libraries' fallback folder
// for this user, and a folder named as the runtime folder.
std::vector<std::string> TheirFolders() {
  return {"/dev/shm", "/dev/shm/tokensuite." + std::to_string(geteuid()), kTheirFolder};
}

bool Plant(const std::string &reader) {
  const std::vector<std::string> folders = TheirFolders();
  const pid_t child = fork();
  if (child == 0) {
    if (setgid(kOtherUser) != 0 || setuid(kOtherUser) != 0) _exit(1);
    umask(0);
    for (const std::string &folder : folders) {
      if (folder != "/dev/shm" && mkdir(folder.c_str(), 0777) != 0) _exit(1);
      for (const Planted &p : PlantedObjects(reader, folder == "/dev/shm")) {
        const int fd = open((folder + "/" + p.name).c_str(), O_CREAT | O_EXCL | O_RDWR, 0666);
        const std::vector<std::uint8_t> bytes(p.size, p.fill);
        if (fd < 0 || write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(p.size)) {
          _exit(1);
        }
        close(fd);
      }
    }
    _exit(0);
  }
  int status = 0;
  return child > 0 && waitpid(child, &status, 0) == child && WIFEXITED(status) &&
         WEXITSTATUS(status) == 0;
}

// Another user's objects as they made them; a line for each that is not.
int Untouched(const std::string &reader) {
  int changed = 0;
  for (const std::string &folder : TheirFolders()) {
    for (const Planted &p : PlantedObjects(reader, folder == "/dev/shm")) {
      const std::string path = folder + "/" + p.name;
      std::vector<std::uint8_t> bytes(p.size + 1);
      const int fd = open(path.c_str(), O_RDONLY);
      const ssize_t got = fd < 0 ? -1 : read(fd, bytes.data(), bytes.size());
      if (fd >= 0) close(fd);
      bytes.resize(got < 0 ? 0 : static_cast<std::size_t>(got));
      if (bytes != std::vector<std::uint8_t>(p.size, p.fill)) {
        std::fprintf(stderr, "%s: another user's object was used\n", path.c_str());
        ++changed;
      }
    }
  }
  return changed;
}

void Fill() {
  const int fd = open("/dev/shm/filler", O_CREAT | O_WRONLY, 0600);
  const std::vector<char> block(4096, 1);
  while (fd >= 0 && write(fd, block.data(), block.size()) > 0) {
  }
  if (fd >= 0) close(fd);
}

// The place made as `place` says, in a mount namespace of this process's own.
bool MakePlace(const Place &place, const std::string &reader) {
  if (unshare(CLONE_NEWNS) != 0 ||
      mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
      mount("tmpfs", "/dev/shm", "tmpfs", place.flags, place.options) != 0) {
    std::perror("a /dev/shm of its own");
    return false;
  }
  if (place.theirs && !Plant(reader)) return false;
  if (place.full) Fill();
  if (place.theirs) {
    setenv("XDG_RUNTIME_DIR", kTheirFolder, 1);
  } else {
    unsetenv("XDG_RUNTIME_DIR");
  }
  return !place.other_user || (setgid(kOtherUser) == 0 && setuid(kOtherUser) == 0);
}

// Connects through both libraries, verifies the PIN and signs with tokencore. 0 when every step
// succeeded.
int UseKey(const std::string &reader) {
  int failed = 0;
  auto step = [&](const char *what, ULONG result) {
    if (result == SAR_OK) return true;
    std::fprintf(stderr, "%s: 0x%08lX\n", what, static_cast<unsigned long>(result));
    ++failed;
    return false;
  };
  const host::Library &core = host::Core();
  DEVHANDLE device = nullptr;
  HAPPLICATION app = nullptr;
  HCONTAINER container = nullptr;
  char pin[] = "12345678", app_name[] = "KEYSIM-APP", container_name[] = "SM2-CONTAINER";
  ULONG retry = 0;
  BYTE digest[32] = {1, 2, 3};
  ECCSIGNATUREBLOB signature{};
  if (step("tokencore connect", SKF_OF(core, SKF_ConnectDev)(reader.c_str(), &device)) &&
      step("tokencore open", SKF_OF(core, SKF_OpenApplication)(device, app_name, &app)) &&
      step("tokencore verify", SKF_OF(core, SKF_VerifyPIN)(app, USER_TYPE, pin, &retry)) &&
      step("tokencore container",
           SKF_OF(core, SKF_OpenContainer)(app, container_name, &container))) {
    step("tokencore sign",
         SKF_OF(core, SKF_ECCSignData)(container, digest, sizeof digest, &signature));
  }
  if (device) SKF_OF(core, SKF_DisConnectDev)(device);
  const host::Library &base = host::Base();
  device = nullptr;
  app = nullptr;
  char files[1024] = {};
  ULONG files_size = sizeof files;
  if (step("tokenbase connect", SKF_OF(base, SKF_ConnectDev)(reader.c_str(), &device)) &&
      step("tokenbase open", SKF_OF(base, SKF_OpenApplication)(device, app_name, &app))) {
    step("tokenbase files", SKF_OF(base, SKF_EnumFiles)(app, files, &files_size));
  }
  if (device) SKF_OF(base, SKF_DisConnectDev)(device);
  return failed;
}

int RunPlace(int argc, char **argv) {
  if (argc != 4 || std::strcmp(argv[1], kPlaceFlag) != 0) return -1;
  const std::string name = argv[2], reader = argv[3];
  for (const Place &place : kPlaces) {
    if (name != place.name) continue;
    if (!MakePlace(place, reader)) return 2;
    const int failed = UseKey(reader);
    return failed + (place.theirs ? Untouched(reader) : 0) == 0 ? 0 : 1;
  }
  return 2;
}

class PlacesTest : public BothLibraries, public ::testing::WithParamInterface<Place> {};

TEST_P(PlacesTest, TheKeyWorksAndNoOtherUsersObjectIsUsed) {
  if (geteuid() != 0) {
    GTEST_SKIP() << "mounting a /dev/shm of its own and taking another uid need root";
  }
  const std::string key = NewKey(true);
  // tokenbase connects a key that refuses the built-in card key.
  ASSERT_TRUE(vkey::Knob(key, "builtin_key", "off"));
  EXPECT_EQ(RunSelf({kPlaceFlag, GetParam().name, vkey::ReaderOf(key)}), 0)
      << "its lines on stderr";
}

INSTANTIATE_TEST_SUITE_P(Places, PlacesTest, ::testing::ValuesIn(kPlaces),
                         [](const auto &info) { return std::string(info.param.name); });

}  // namespace

}  // namespace legacytest

// The program: a child when its arguments say so, else the test.
int main(int argc, char **argv) {
  const int child = legacytest::RunPlace(argc, argv);
  if (child >= 0) return child;
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
