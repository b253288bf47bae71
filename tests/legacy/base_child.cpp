/*
 * Serves as the process-test program's main, which acts as a child instead of running the tests
 * when its arguments begin with the child flag. RunChild picks the work by mode: "die-holding"
 * writes into tokenbase's key-file record directly, modes starting "core-" go through tokencore
 * alone, and the rest connect through tokenbase and may open the application and compare its file
 * names. ChildArgs builds the four arguments that RunChild checks for. Exit codes 0, 1 and 2
 * report the outcome to the parent, while -1 sends main on to the tests.
 */
#include "base_child.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>

#include "both_fixture.h"
#include "key_file_record.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <unistd.h>
#endif

namespace legacytest {

namespace {

// RunChild requires this at argv[1].
constexpr char kChildFlag[] = "--child";

std::uint32_t OwnId() {
#if defined(_WIN32)
  return GetCurrentProcessId();
#else
  return static_cast<std::uint32_t>(getpid());
#endif
}

// Takes the record by swapping its owner field from 0 to this process's id. It returns 2 when the
// record cannot be mapped or another process already holds it.
int DieHolding(const std::string &serial) {
  std::uint8_t *record = MapKeyFileRecord();
  if (!record) return 2;
  std::atomic_ref<std::uint32_t> owner(
      *reinterpret_cast<std::uint32_t *>(record + kKeyFileOwnerAt));
  std::uint32_t idle = 0;
  if (!owner.compare_exchange_strong(idle, OwnId())) return 2;
  // A copy that looks whole: the key's serial, filled under the current generation.
  std::memcpy(record + kKeyFileFilledAt, record + kKeyFileGenerationAt, 4);
  std::memset(record + kKeyFileSerialAt, 0, 32);
  // At most 31 bytes, so the 32-byte field keeps a terminating zero.
  std::memcpy(record + kKeyFileSerialAt, serial.data(), std::min<std::size_t>(serial.size(), 31));
  std::uint8_t *table = record + kKeyFileTablesAt;
  std::memset(table, 0, 1040);
  table[0] = 1;  // FileExist
  table[1] = 1;  // FileAllocated
  // Five bytes, so the name's NUL is copied too.
  std::memcpy(table + 2, "half", 5);
  // std::_Exit runs no destructors or atexit handlers, so the owner field keeps this process's id.
  std::_Exit(0);  // without letting the record go
}

// A change of the application's files through tokencore, in a process that never loads
// tokenbase.
int CoreChange(const std::string &reader, const std::string &mode, const std::string &file) {
  const host::Library &core = host::Core();
  DEVHANDLE device = nullptr;
  if (SKF_OF(core, SKF_ConnectDev)(reader.c_str(), &device) != SAR_OK) return 2;
  HAPPLICATION app = nullptr;
  // Each branch runs only if opening succeeded. Otherwise the result stays failed, and the child
  // disconnects and returns 2.
  ULONG result = SKF_OF(core, SKF_OpenApplication)(device, const_cast<char *>(kAppName), &app);
  char *name = const_cast<char *>(file.c_str());
  if (result == SAR_OK && mode == "core-create") {
    result = SKF_OF(core, SKF_CreateFile)(app, name, 100, 0xFF, 0xFF);
  } else if (result == SAR_OK && mode == "core-write") {
    // Drops the string's NUL, so 20 bytes are written.
    BYTE data[sizeof kCoreWritten - 1];
    std::memcpy(data, kCoreWritten, sizeof data);
    result = SKF_OF(core, SKF_WriteFile)(app, name, 0, data, sizeof data);
  } else if (result == SAR_OK) {
    result = SKF_OF(core, SKF_DeleteFile)(app, name);
  }
  SKF_OF(core, SKF_DisConnectDev)(device);
  return result == SAR_OK ? 0 : 2;
}

}  // namespace

std::string FileNames(const host::Library &lib, HAPPLICATION app) {
  char list[1024] = {};
  ULONG size = sizeof list;
  if (SKF_OF(lib, SKF_EnumFiles)(app, list, &size) != SAR_OK) return "(failed)";
  std::string names;
  // The list holds NUL-terminated names ended by an empty one, e.g. "alpha\0beta\0\0" gives
  // "alpha,beta". An empty list gives "".
  for (const char *p = list; *p; p += std::strlen(p) + 1) {
    names += (names.empty() ? "" : ",") + std::string(p);
  }
  return names;
}

std::vector<std::string> ChildArgs(const std::string &reader, const char *mode,
                                   const std::string &argument) {
  return {kChildFlag, reader, mode, argument};
}

int RunChild(int argc, char **argv) {
  // Five: the program name plus the four items from ChildArgs.
  if (argc != 5 || std::strcmp(argv[1], kChildFlag) != 0) return -1;
  const std::string reader = argv[2], mode = argv[3], argument = argv[4];
  if (mode == "die-holding") return DieHolding(argument);
  if (mode.starts_with("core-")) return CoreChange(reader, mode, argument);
  const host::Library &base = host::Base();
  DEVHANDLE device = nullptr;
  if (SKF_OF(base, SKF_ConnectDev)(reader.c_str(), &device) != SAR_OK) return 2;
  if (mode == "connect") return SKF_OF(base, SKF_DisConnectDev)(device) == SAR_OK ? 0 : 2;
  HAPPLICATION app = nullptr;
  int result = 2;
  if (SKF_OF(base, SKF_OpenApplication)(device, const_cast<char *>(kAppName), &app) == SAR_OK) {
    // Outside "enum", opening the application is enough for 0. "enum" gives 1 when the names
    // differ from the argument.
    result = mode != "enum" || FileNames(base, app) == argument ? 0 : 1;
  }
  SKF_OF(base, SKF_DisConnectDev)(device);
  return result;
}

}  // namespace legacytest

// The program of the process tests: a child when its arguments say so, else the tests.
int main(int argc, char **argv) {
  // A non-negative value means a child ran, and its code becomes the process's exit code.
  if (const int child = legacytest::RunChild(argc, argv); child >= 0) return child;
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
