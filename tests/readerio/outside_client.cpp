/*
 * Runs a PC/SC client beside the libraries. Connect opens a system-scope context and a shared
 * connection offering T0 or T1, and keeps the protocol the card agreed to. StartSelecting's thread
 * sends SELECT MF until stop_ is set, counting 9000 answers apart from everything else. The
 * destructor stops and joins that thread before disconnecting and releasing the context.
 */
#include "outside_client.h"

#include <PCSC/winscard.h>

#include <chrono>

namespace riotest {

namespace {

constexpr BYTE kSelectMf[] = {0x00, 0xA4, 0x00, 0x00, 0x02, 0x3F, 0x00};
constexpr auto kPause = std::chrono::milliseconds(2);

}  // namespace

bool OutsideClient::Connect(const std::string &reader) {
  SCARDCONTEXT context = 0;
  if (SCardEstablishContext(SCARD_SCOPE_SYSTEM, nullptr, nullptr, &context) != SCARD_S_SUCCESS) {
    return false;
  }
  // Stored before SCardConnect, so the destructor releases the context even when the connection
  // fails.
  context_ = context;
  SCARDHANDLE card = 0;
  DWORD protocol = 0;
  connected_ =
      SCardConnect(context, reader.c_str(), SCARD_SHARE_SHARED,
                   SCARD_PROTOCOL_T0 | SCARD_PROTOCOL_T1, &card, &protocol) == SCARD_S_SUCCESS;
  card_ = card;
  protocol_ = protocol;
  return connected_;
}

OutsideClient::~OutsideClient() {
  Stop();
  if (connected_) SCardDisconnect(card_, SCARD_LEAVE_CARD);
  if (context_) SCardReleaseContext(context_);
}

void OutsideClient::StartSelecting() {
  thread_ = std::thread([this] {
    // protocol_ comes from Connect, so StartSelecting must follow a successful Connect.
    const SCARD_IO_REQUEST *pci = protocol_ == SCARD_PROTOCOL_T1 ? SCARD_PCI_T1 : SCARD_PCI_T0;
    while (!stop_) {
      BYTE answer[258] = {};
      DWORD length = sizeof answer;
      const LONG rc =
          SCardTransmit(card_, pci, kSelectMf, sizeof kSelectMf, nullptr, answer, &length);
      // Only a reply ending in status 9000 counts as answered; an error, a short reply or any
      // other status counts as refused.
      const bool ok = rc == SCARD_S_SUCCESS && length >= 2 && answer[length - 2] == 0x90 &&
                      answer[length - 1] == 0x00;
      ++(ok ? answered_ : refused_);
      std::this_thread::sleep_for(kPause);
    }
  });
}

void OutsideClient::Stop() {
  stop_ = true;
  if (thread_.joinable()) thread_.join();
}

bool OutsideClient::ResetCard() {
  DWORD protocol = 0;
  // The protocol returned here is discarded, so protocol_ keeps the one that Connect got.
  return SCardReconnect(card_, SCARD_SHARE_SHARED, SCARD_PROTOCOL_T0 | SCARD_PROTOCOL_T1,
                        SCARD_RESET_CARD, &protocol) == SCARD_S_SUCCESS;
}

}  // namespace riotest
