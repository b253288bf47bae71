// tokencore's side of tokenbase's key-file record: a change of applications or file tables
// empties it, where tokenbase's processes made it, so that they read the card again.
#include <atomic>

#include "platform/os/os.h"
#include "skf/legacy/key_file_store.h"

void EmptyExistingKeyFileRecord() {
  const os::SharedMapping mapping(kKeyFileRecordName);  // opened, never made
  const auto view = mapping.View();
  if (view.size() < sizeof(SharedKeyFileRecord)) return;
  // A copy filled under the old generation is stale for every holder, also one that is being
  // filled now.
  reinterpret_cast<SharedKeyFileRecord *>(view.data())
      ->generation.fetch_add(1, std::memory_order_acq_rel);
}
