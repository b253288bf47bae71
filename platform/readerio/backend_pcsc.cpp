// PC/SC backend: pcsc-lite natively, winscard on Windows. Each list call and each open key
// has a context of its own. pcsc-lite's calls are no place for a thread's cancellation: one
// cancelled inside them leaves the context's lock taken and every later call on it waiting, so
// each function here holds cancellation off, and readerio's exports act on it between calls.
#include <algorithm>
#include <cstring>
#include <mutex>
#include <vector>

#include "backends.h"
#include "descriptor.h"
#include "platform/os/cancel.h"
#include "readerio.h"

#ifdef _WIN32
#define RIO_SCardListReaders SCardListReadersA
#define RIO_SCardGetStatusChange SCardGetStatusChangeA
#define RIO_SCardConnect SCardConnectA
#define RIO_SCardStatus SCardStatusA
using ReaderState = SCARD_READERSTATEA;
#else
#include <PCSC/reader.h>
#define RIO_SCardListReaders SCardListReaders
#define RIO_SCardGetStatusChange SCardGetStatusChange
#define RIO_SCardConnect SCardConnect
#define RIO_SCardStatus SCardStatus
using ReaderState = SCARD_READERSTATE;
#endif

namespace readerio {

namespace {

// Largest answer buffer: 65536 data bytes and the status word.
constexpr DWORD kRecvMax = 65536 + 2;
// M when the reader does not tell: a short command's 255 data bytes and its header.
constexpr uint32_t kDefaultMaxData = 261;
constexpr size_t kAtrMax = 33;

// pcsc-lite's client library shares its copy of the reader states between contexts without
// a lock of its own: listing, connecting and status queries take this one.
std::mutex state_lock;

// A context that is released when it goes out of scope unless kept.
struct Context {
  SCARDCONTEXT ctx = 0;
  bool ok = false;
  Context() {
    ok = SCardEstablishContext(SCARD_SCOPE_SYSTEM, nullptr, nullptr, &ctx) == SCARD_S_SUCCESS;
  }
  ~Context() {
    if (ok) SCardReleaseContext(ctx);
  }
  SCARDCONTEXT keep() {
    ok = false;
    return ctx;
  }
};

std::vector<std::string> all_readers(SCARDCONTEXT ctx) {
  DWORD len = 0;
  if (RIO_SCardListReaders(ctx, nullptr, nullptr, &len) != SCARD_S_SUCCESS || len == 0) return {};
  std::string buf(len, '\0');
  if (RIO_SCardListReaders(ctx, nullptr, buf.data(), &len) != SCARD_S_SUCCESS) return {};
  buf.resize(len <= buf.size() ? len : buf.size());
  std::vector<std::string> names;
  for (size_t i = 0; i < buf.size() && buf[i];) {
    size_t end = buf.find('\0', i);
    if (end == std::string::npos) end = buf.size();
    names.emplace_back(buf.substr(i, end - i));
    i = end + 1;
  }
  return names;
}

const SCARD_IO_REQUEST *pci_of(DWORD protocol) {
  return protocol == SCARD_PROTOCOL_T1 ? SCARD_PCI_T1 : SCARD_PCI_T0;
}

uint32_t atr_of(Device &dev, Bytes &atr) {
  char name[512];
  DWORD name_len = sizeof name, state = 0, protocol = 0;
  BYTE buf[kAtrMax];
  DWORD atr_len = sizeof buf;
  std::lock_guard g(state_lock);
  if (RIO_SCardStatus(dev.pcsc.card, name, &name_len, &state, &protocol, buf, &atr_len) !=
      SCARD_S_SUCCESS)
    return READERIO_SW_REMOVED;
  atr.assign(buf, buf + (atr_len <= sizeof buf ? atr_len : sizeof buf));
  return READERIO_SW_OK;
}

}  // namespace

void pcsc_list(std::vector<std::string> &names) {
  const os::NoCancel hold;
  std::lock_guard g(state_lock);
  Context c;
  if (!c.ok) return;
  std::vector<std::string> readers = all_readers(c.ctx);
  if (readers.empty()) return;
  std::vector<ReaderState> states(readers.size());
  for (size_t i = 0; i < readers.size(); ++i) {
    states[i].szReader = readers[i].c_str();
    states[i].dwCurrentState = SCARD_STATE_UNAWARE;
  }
  if (RIO_SCardGetStatusChange(c.ctx, 0, states.data(), DWORD(states.size())) != SCARD_S_SUCCESS)
    return;
  for (size_t i = 0; i < readers.size(); ++i)
    if ((states[i].dwEventState & SCARD_STATE_PRESENT) &&
        !(states[i].dwEventState & SCARD_STATE_MUTE) && readers[i].size() <= READERIO_MAX_NAME)
      names.push_back(readers[i]);
}

uint32_t pcsc_open(std::string_view reader, Device &dev) {
  const os::NoCancel hold;
  std::lock_guard g(state_lock);
  Context c;
  if (!c.ok) return READERIO_SW_NO_READER;
  std::string name(reader);
  SCARDHANDLE card = 0;
  DWORD protocol = 0;
  LONG rc = RIO_SCardConnect(c.ctx, name.c_str(), SCARD_SHARE_SHARED,
                             SCARD_PROTOCOL_T0 | SCARD_PROTOCOL_T1, &card, &protocol);
  if (rc != SCARD_S_SUCCESS) return READERIO_SW_NO_READER;
  dev.backend = Backend::pcsc;
  dev.pcsc.context = c.keep();
  dev.pcsc.card = card;
  dev.pcsc.protocol = protocol;
  dev.pcsc.connected = true;
  return READERIO_SW_OK;
}

namespace {

// The connections of this process that hold their reader's card (at most one per reader), and
// those whose hold another connection of the process took over. PC/SC keeps the commands of
// every other connection out, this process's too: a connection that holds the card while
// another of the process does (an export nested in another, of the other library) takes the
// hold over, and the one it took it from takes it back at its next command.
std::mutex holders_lock;
std::vector<Device *> holders;
std::vector<Device *> displaced;

bool listed(const std::vector<Device *> &list, const Device *dev) {
  return std::find(list.begin(), list.end(), dev) != list.end();
}

uint32_t begin_transaction(Device &dev) {
  const LONG rc = SCardBeginTransaction(dev.pcsc.card);
  if (rc == SCARD_S_SUCCESS) return READERIO_SW_OK;
  if (rc == SCARD_W_RESET_CARD || rc == SCARD_W_REMOVED_CARD || rc == SCARD_E_NO_SMARTCARD ||
      rc == SCARD_E_READER_UNAVAILABLE)
    return READERIO_SW_REMOVED;
  return READERIO_SW_COMM;
}

// Holds the card through dev, taking the hold over from another connection of the process.
uint32_t hold_card(Device &dev) {
  Device *before = nullptr;
  {
    std::lock_guard g(holders_lock);
    if (listed(holders, &dev)) return READERIO_SW_OK;
    std::erase(displaced, &dev);
    for (Device *h : holders)
      if (h->reader == dev.reader) before = h;
    if (before) {
      std::erase(holders, before);
      displaced.push_back(before);
    }
  }
  if (before) SCardEndTransaction(before->pcsc.card, SCARD_LEAVE_CARD);
  const uint32_t st = begin_transaction(dev);
  if (st == READERIO_SW_OK) {
    std::lock_guard g(holders_lock);
    holders.push_back(&dev);
  }
  return st;
}

// Whether dev's hold was taken over: its caller holds the card still.
bool was_displaced(const Device &dev) {
  std::lock_guard g(holders_lock);
  return !displaced.empty() && listed(displaced, &dev);
}

// Takes dev out of both lists; whether it held the card.
bool drop_holder(Device &dev) {
  std::lock_guard g(holders_lock);
  std::erase(displaced, &dev);
  const bool held = listed(holders, &dev);
  std::erase(holders, &dev);
  return held;
}

}  // namespace

uint32_t pcsc_transmit(Device &dev, std::span<const uint8_t> command, Bytes &data, uint16_t &sw) {
  const os::NoCancel hold;
  if (!dev.pcsc.connected) return READERIO_SW_REMOVED;
  if (was_displaced(dev) && hold_card(dev) != READERIO_SW_OK) return READERIO_SW_REMOVED;
  Bytes buf(kRecvMax);
  DWORD len = kRecvMax;
  LONG rc = SCardTransmit(dev.pcsc.card, pci_of(dev.pcsc.protocol), command.data(),
                          DWORD(command.size()), nullptr, buf.data(), &len);
  if (rc == SCARD_W_REMOVED_CARD || rc == SCARD_E_NO_SMARTCARD || rc == SCARD_E_READER_UNAVAILABLE)
    return READERIO_SW_REMOVED;
  if (rc != SCARD_S_SUCCESS || len < 2 || len > kRecvMax) return READERIO_SW_COMM;
  sw = uint16_t(buf[len - 2] << 8 | buf[len - 1]);
  data.assign(buf.begin(), buf.begin() + (len - 2));
  return READERIO_SW_OK;
}

uint32_t pcsc_reset(Device &dev, Bytes &atr) {
  const os::NoCancel hold;
  if (!dev.pcsc.connected) return READERIO_SW_REMOVED;
  DWORD protocol = 0;
  std::unique_lock g(state_lock);
  if (SCardReconnect(dev.pcsc.card, SCARD_SHARE_SHARED, SCARD_PROTOCOL_T0 | SCARD_PROTOCOL_T1,
                     SCARD_RESET_CARD, &protocol) != SCARD_S_SUCCESS)
    return READERIO_SW_REMOVED;
  dev.pcsc.protocol = protocol;
  g.unlock();
  return atr_of(dev, atr);
}

uint32_t pcsc_descriptor(Device &dev, std::string &text) {
  const os::NoCancel hold;
  if (!dev.pcsc.connected) return READERIO_SW_REMOVED;
  Bytes atr;
  uint32_t st = atr_of(dev, atr);
  if (st != READERIO_SW_OK) return st;
  text = pcsc_descriptor(dev.reader, atr);
  return READERIO_SW_OK;
}

uint32_t pcsc_max_data(Device &dev, uint32_t &m) {
  const os::NoCancel hold;
  if (!dev.pcsc.connected) return READERIO_SW_REMOVED;
  m = kDefaultMaxData;
#ifdef SCARD_ATTR_MAXINPUT
  uint8_t value[4] = {};
  DWORD len = sizeof value;
  if (SCardGetAttrib(dev.pcsc.card, SCARD_ATTR_MAXINPUT, value, &len) == SCARD_S_SUCCESS &&
      len == 4) {
    uint32_t v;
    std::memcpy(&v, value, 4);
    if (v >= kDefaultMaxData) m = v;
  }
#endif
  return READERIO_SW_OK;
}

// A reset or removal is reported until the connection is made again.
uint32_t pcsc_begin(Device &dev) {
  const os::NoCancel hold;
  if (!dev.pcsc.connected) return READERIO_SW_REMOVED;
  return hold_card(dev);
}

uint32_t pcsc_end(Device &dev) {
  const os::NoCancel hold;
  if (!dev.pcsc.connected) return READERIO_SW_REMOVED;
  if (!drop_holder(dev)) return READERIO_SW_OK;  // taken over meanwhile: nothing to give back
  return SCardEndTransaction(dev.pcsc.card, SCARD_LEAVE_CARD) == SCARD_S_SUCCESS
             ? READERIO_SW_OK
             : READERIO_SW_REMOVED;
}

void pcsc_close(Device &dev) {
  const os::NoCancel hold;
  drop_holder(dev);  // its hold ends with the connection
  std::lock_guard g(state_lock);
  if (dev.pcsc.connected) SCardDisconnect(dev.pcsc.card, SCARD_LEAVE_CARD);
  if (dev.pcsc.context) SCardReleaseContext(dev.pcsc.context);
  dev.pcsc = PcscLink{};
}

}  // namespace readerio
