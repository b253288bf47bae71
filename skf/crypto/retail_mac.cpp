/*
 * Computes a DES retail MAC with a 16-byte key split into k1 and k2. A zero-padded copy of the
 * message is chained block by block under k1. When flag is 0, the last chain value is decrypted
 * under k2 and encrypted again under k1, and the first kRetailMacSize bytes become the MAC.
 */
#include "skf/crypto/retail_mac.h"
#include "platform/os/secure_zero.h"

#include <cstring>

#include "skf/crypto/des.h"

int DES_RetailMac(const uint8_t *msg, int len, uint8_t mac[4], const uint8_t key[16],
                  uint8_t flag) {
  if (mac == nullptr) return -1;
  // Zeroed before the checks, so every rejected call leaves zeros in mac.
  std::memset(mac, 0, kRetailMacSize);
  if (key == nullptr || len < 0 || len > kRetailMacMaxMessage || (len > 0 && msg == nullptr)) {
    return -1;
  }
  uint8_t work[kRetailMacMaxMessage] = {};
  if (len > 0) std::memcpy(work, msg, static_cast<size_t>(len));
  const uint8_t *k1 = key;
  const uint8_t *k2 = key + kDesKeySize;

  uint8_t chain[kDesBlockSize];
  std::memcpy(chain, work, kDesBlockSize);
  // Only whole blocks enter the chain: len 20 gives blocks 2, so bytes 16 to 19 are not used.
  const int blocks = len / kDesBlockSize;
  for (int i = 1; i < blocks; ++i) {
    uint8_t x[kDesBlockSize];
    for (int j = 0; j < kDesBlockSize; ++j) x[j] = work[i * kDesBlockSize + j] ^ chain[j];
    DES_EncryptBlock(x, chain, k1);
    os::SecureZero(x, sizeof x);
  }
  if (flag == 0) {
    uint8_t t[kDesBlockSize];
    DES_DecryptBlock(chain, t, k2);
    DES_EncryptBlock(t, chain, k1);
    os::SecureZero(t, sizeof t);
  }
  std::memcpy(mac, chain, kRetailMacSize);
  // The message carries keys (a new administrator key).
  os::SecureZero(work, sizeof work);
  os::SecureZero(chain, sizeof chain);
  return 0;
}
