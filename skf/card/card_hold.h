// The card of a key held for the export that holds the key: readerio's transaction on the
// device the export uses, so that programs outside these libraries (other PC/SC clients) put no
// command between the export's. Taken after the key's lock and given back before it.
#pragma once

#include "skf/card/readerio_api.h"

// Holds the card through `device`; true when held, or when readerio has nothing to hold it
// with. False when the card was reset or removed: the export's card work fails then.
bool BeginCardHold(DEVHANDLE device);
void EndCardHold(DEVHANDLE device);
