/*
 * Wraps readerio's optional transaction pair; without a binding or the pair, holding is skipped
 * and reported as success.
 */
#include "skf/card/card_hold.h"

#include "skf/card/binding.h"

bool BeginCardHold(DEVHANDLE device) {
  const ReaderApiTable *api = BoundReaderApi();
  if (!api || !api->QX_BeginTransaction) return true;
  return StatusWord(api->QX_BeginTransaction(device)) == kSwOk;
}

void EndCardHold(DEVHANDLE device) {
  const ReaderApiTable *api = BoundReaderApi();
  if (api && api->QX_EndTransaction) api->QX_EndTransaction(device);
}
