// The keys opened with QX_Open: card handles (> 0) for readerio devices, with the reader name,
// the application the caller last selected, and the caller's selection with the count of the
// key's takings when the caller's last call ended (see selection.h), so that a call tells
// whether another one used the key since.
#pragma once

#include <cstdint>
#include <string>

#include "platform/cardcmd/selection.h"
#include "skf/card/readerio_api.h"

inline constexpr int kMaxOpenKeys = 16;

struct OpenKey {
  DEVHANDLE device = nullptr;
  std::string reader;
  std::uint32_t app_id = 0;  // 0xAD00 + n once DF AD0n was selected; 0 otherwise
  Selection selection = MasterFile();
  std::uint64_t takings = 0;  // 0: not known, as when another call may have used the key since
};

// A new handle for an open device; 0 when the table is full.
std::int32_t AddOpenKey(DEVHANDLE device, const std::string &reader);
// The device of a handle, and with it the key's record; false for an unknown handle.
bool FindOpenKey(std::int32_t card, OpenKey *key);
// The application the card's current DF belongs to after a selection or a reset.
void SetSelectedApp(std::int32_t card, std::uint32_t app_id);
// After a call on `card`: the selection it leaves and the key's takings then (0: not known).
void RecordCardCall(std::int32_t card, const Selection &selection, std::uint64_t takings);

// One call on an open key: takes the key for the call (and reads `key` again then) and, when it
// goes, records what the call left: the selection given to Leaves; the caller's selection as it
// was when the call did not get the key or was said to keep it; else a selection not followed.
class CardCall {
 public:
  CardCall(std::int32_t card, OpenKey &key);
  ~CardCall();
  CardCall(const CardCall &) = delete;
  CardCall &operator=(const CardCall &) = delete;

  // False when the key could not be had: the call sends nothing.
  bool taken() const { return taken_; }
  // No other call used the key since the caller's last call, which left its selection current.
  bool alone() const { return alone_; }
  void Leaves(const Selection &selection);
  // The call neither needs the caller's selection nor changes the card's.
  void KeepsSelection();

 private:
  std::int32_t card_;
  DEVHANDLE device_;
  Selection selection_;
  bool taken_ = false;
  bool alone_ = false;
  bool known_ = false;
  bool keeps_ = false;
};

// Forgets the handle; its device, or nullptr when it was unknown.
DEVHANDLE RemoveOpenKey(std::int32_t card);
