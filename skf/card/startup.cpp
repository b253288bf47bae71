/*
 * At library load, records the module handle and works out where readerio lives. On Windows,
 * DllMain forwards every notification to SetReaderLibPath after cleaning up key locks on thread
 * detach and on unloading. Elsewhere, a load-time constructor calls it once as a process attach.
 * SetReaderLibPath turns the module's own file name into ReaderLibPath through FormReaderLibPath,
 * and BindReaderApi later opens that path.
 */
#include <cstring>

#include "platform/os/os.h"
#include "skf/card/binding.h"
#include "skf/card/key_lock.h"

#if defined(_WIN32)
#include <windows.h>
#endif

void *ModuleHandle = nullptr;
char ReaderLibPath[kPathSize] = {};

namespace {
constexpr unsigned long kProcessAttach = 1;
}

bool FormReaderLibPath(std::string_view module_file_name, char separator,
                       std::string_view file_name, std::span<char, kPathSize> out) {
  // Clearing first leaves `out` empty on every false return and supplies the terminating NUL on
  // success.
  std::memset(out.data(), 0, out.size());
  std::size_t folder = 0;
  if (module_file_name.empty()) {
    if (file_name.size() >= out.size()) return false;
    std::memcpy(out.data(), file_name.data(), file_name.size());
    return true;
  }
  const std::size_t last = module_file_name.rfind(separator);
  if (last != std::string_view::npos) folder = last;
  // The >= keeps one byte for the NUL. Example: module "C:\lib\skf.dll" with '\\' and
  // "readerio.dll" gives folder 6, and 6 + 1 + 12 = 19 < 260, so the result is
  // "C:\lib\readerio.dll".
  if (folder + 1 + file_name.size() >= out.size()) return false;
  std::memcpy(out.data(), module_file_name.data(), folder);
  out[folder] = separator;
  std::memcpy(out.data() + folder + 1, file_name.data(), file_name.size());
  return true;
}

int SetReaderLibPath(void *module, unsigned long reason, void * /*reserved*/) {
  // Thread attach and detach come with the same handle while other threads may read it.
  if (ModuleHandle != module) ModuleHandle = module;
  if (reason != kProcessAttach) return 1;
  char name[kPathSize] = {};
  // A negative length means the name did not fit the buffer.
  const int n = os::ModuleFileName(module, name);
  if (n < 0) {
    std::memset(ReaderLibPath, 0, sizeof ReaderLibPath);  // too long: binding is refused
    return 1;
  }
  FormReaderLibPath({name, static_cast<std::size_t>(n)}, kPathSeparator, kReaderLibName,
                    ReaderLibPath);
  return 1;
}

#if defined(_WIN32)
extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID reserved) {
  // Unloaded by FreeLibrary (not the process's end): what the key locks hold goes with it.
  if (reason == DLL_THREAD_DETACH) EndThreadKeys();
  // A null reserved on process detach means FreeLibrary rather than the process's end.
  if (reason == DLL_PROCESS_DETACH && !reserved) {
    CloseKeyLocks();
    os::EndThreadInModule(instance);
  }
  return SetReaderLibPath(instance, reason, reserved);
}
#else
namespace {
// Its address lies inside this library, so ModuleOf finds the library's own module from it.
const char kModuleAnchor = 0;

__attribute__((constructor)) void OnLibraryLoad() {
  SetReaderLibPath(os::ModuleOf(&kModuleAnchor), kProcessAttach, nullptr);
}
}  // namespace
#endif
