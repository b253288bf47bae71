#include <windows.h>

#include "platform/os/os.h"

namespace os {

// The module's TLS callbacks are those the loader calls when a thread ends: the thread library
// linked into the module gives back the thread's record (an event, a copy of its handle) there.
void EndThreadInModule(ModuleHandle module) {
  auto *base = static_cast<BYTE *>(module);
  const auto *dos = reinterpret_cast<const IMAGE_DOS_HEADER *>(base);
  const auto *nt = reinterpret_cast<const IMAGE_NT_HEADERS *>(base + dos->e_lfanew);
  const IMAGE_DATA_DIRECTORY &entry = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_TLS];
  if (!entry.VirtualAddress) return;
  const auto *tls = reinterpret_cast<const IMAGE_TLS_DIRECTORY *>(base + entry.VirtualAddress);
  auto *const *callback = reinterpret_cast<PIMAGE_TLS_CALLBACK const *>(tls->AddressOfCallBacks);
  for (; callback && *callback; ++callback) (*callback)(module, DLL_THREAD_DETACH, nullptr);
}

}  // namespace os
