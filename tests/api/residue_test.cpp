// What a library (tokencore, or tokenbase where HOST_LIBRARY names it) leaves behind: after a
// host has authenticated the device, changed its key, verified, changed and unblocked PINs,
// imported RSA and SM2 key pairs and a session key and disconnected, none of those secrets nor
// the forms the library derives from them (derived PINs, administrator keys, CRT parts, the
// keys that wrapped the imports) is left in the process's writable memory: freed heap blocks
// and the dead stacks of the calls included. The secrets are made by a child process into a
// shared page that the search skips, so the only copies in this process are the ones the calls
// made. The session key's own record stays, as handle records do, and is skipped too.
#include <openssl/des.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <pthread.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "key_fixture.h"
#include "memory_scan.h"
#include "openssl_side.h"
#include "session_record.h"

namespace {

using apitest::Bytes;

constexpr std::size_t kPinText = 17;
constexpr std::size_t kRsaBytes = 128;
constexpr std::size_t kHalf = kRsaBytes / 2;

// Everything secret the calls are given, and what the library derives from it; filled by a
// child process, in memory shared with it.
struct Secrets {
  // In: the containers' signing keys, which wrap the imports.
  RSAPUBLICKEYBLOB rsa_sign;
  ECCPUBLICKEYBLOB sm2_sign;

  char user_pin[2][kPinText];
  char admin_pin[kPinText];
  std::uint8_t derived_user_pin[2][6];
  std::uint8_t admin_key[16];   // MD5 of the PIN padded with 1E bytes
  std::uint8_t unblock_key[8];  // its two halves folded
  std::uint8_t device_key[16];
  std::uint8_t rsa_d[kRsaBytes];
  std::uint8_t rsa_crt[5][kHalf];  // p, q, d mod p-1, d mod q-1, q^-1 mod p
  std::uint8_t rsa_wrap_key[16];
  std::uint8_t sm2_d[32];
  std::uint8_t sm2_wrap_key[16];
  std::uint8_t session_key[16];

  // What the calls take: wrapped and encrypted forms.
  std::uint8_t rsa_wrapped[kRsaBytes];
  std::uint8_t rsa_encrypted[1024];
  std::uint32_t rsa_encrypted_size;
  std::uint8_t envelope[sizeof(ENVELOPEDKEYBLOB) + 16];
  std::uint8_t session_wrapped[kRsaBytes];
};

// A page shared with the child that fills it, wiped and unmapped at the end.
class SecretPage {
 public:
  SecretPage() {
    void *p = mmap(nullptr, kSize, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    s_ = p == MAP_FAILED ? nullptr : new (p) Secrets{};
  }
  ~SecretPage() {
    if (!s_) return;
    explicit_bzero(s_, kSize);
    munmap(s_, kSize);
  }
  SecretPage(const SecretPage &) = delete;
  SecretPage &operator=(const SecretPage &) = delete;
  Secrets *get() const { return s_; }
  memscan::Range Range() const { return {s_, kSize}; }

 private:
  static constexpr std::size_t kSize = (sizeof(Secrets) + 4095) / 4096 * 4096;
  Secrets *s_ = nullptr;
};

void RandomPin(char pin[kPinText]) {
  static const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  std::uint8_t r[kPinText - 1];
  RAND_bytes(r, sizeof r);
  for (std::size_t i = 0; i < sizeof r; ++i) pin[i] = kAlphabet[r[i] % (sizeof kAlphabet - 1)];
  pin[kPinText - 1] = 0;
}

void Des(const std::uint8_t key[8], const std::uint8_t in[8], std::uint8_t out[8]) {
  DES_cblock k;
  std::memcpy(k, key, 8);
  DES_key_schedule schedule;
  DES_set_key_unchecked(&k, &schedule);
  DES_cblock block, result;
  std::memcpy(block, in, 8);
  DES_ecb_encrypt(&block, &result, &schedule, DES_ENCRYPT);
  std::memcpy(out, result, 8);
}

// The 6-byte value the card stores for a user PIN of 9 to 16 characters.
void DerivePin(const char *pin, std::uint8_t out[6]) {
  std::uint8_t p[16] = {};
  std::memcpy(p, pin, std::min<std::size_t>(std::strlen(pin), 16));
  std::uint8_t e[8], block[8], r[8];
  Des(reinterpret_cast<const std::uint8_t *>("lurapekm"), p, e);
  for (int j = 0; j < 8; ++j) block[j] = e[7 - j] ^ p[8 + j];
  Des(e, block, r);
  auto reduce = [](int nibble) { return nibble > 9 ? nibble - 6 : nibble; };
  for (int k = 0; k < 6; ++k) {
    out[k] = static_cast<std::uint8_t>(reduce(r[k + 1] >> 4) << 4 | reduce(r[k + 1] & 0xF));
  }
}

void AdminKey(const char *pin, std::uint8_t key[16], std::uint8_t unblock[8]) {
  std::uint8_t padded[16];
  std::memset(padded, 0x1E, sizeof padded);
  std::memcpy(padded, pin, std::min<std::size_t>(std::strlen(pin), 16));
  unsigned int n = 0;
  EVP_Digest(padded, sizeof padded, key, &n, EVP_md5(), nullptr);
  for (int i = 0; i < 8; ++i) unblock[i] = key[i] ^ key[i + 8];
}

void Put(const Bytes &from, std::uint8_t *to, std::size_t room) {
  if (from.size() != room) throw std::runtime_error("size");
  std::memcpy(to, from.data(), room);
}

// Runs in the child: every secret and its wrapped forms.
void MakeSecrets(Secrets &s) {
  for (auto *pin : {s.user_pin[0], s.user_pin[1], s.admin_pin}) RandomPin(pin);
  for (int i = 0; i < 2; ++i) DerivePin(s.user_pin[i], s.derived_user_pin[i]);
  AdminKey(s.admin_pin, s.admin_key, s.unblock_key);
  RAND_bytes(s.device_key, sizeof s.device_key);

  ossl::Pkey rsa = ossl::RsaGenerate(1024);
  const RSAPRIVATEKEYBLOB blob = ossl::RsaPrivateBlob(rsa.get());
  std::memcpy(s.rsa_d, blob.PrivateExponent + 256 - kRsaBytes, kRsaBytes);
  const BYTE *crt[] = {blob.Prime1, blob.Prime2, blob.Prime1Exponent, blob.Prime2Exponent,
                       blob.Coefficient};
  for (int i = 0; i < 5; ++i) std::memcpy(s.rsa_crt[i], crt[i] + 128 - kHalf, kHalf);
  RAND_bytes(s.rsa_wrap_key, sizeof s.rsa_wrap_key);
  const Bytes wrap_key(s.rsa_wrap_key, s.rsa_wrap_key + 16);
  Put(ossl::RsaEncrypt(ossl::RsaFromPublicBlob(s.rsa_sign).get(), wrap_key), s.rsa_wrapped,
      kRsaBytes);
  const Bytes encrypted = ossl::Sm4Ecb(wrap_key, ossl::RsaPrivateDer(rsa.get()), true, true);
  if (encrypted.size() > sizeof s.rsa_encrypted) throw std::runtime_error("DER");
  std::memcpy(s.rsa_encrypted, encrypted.data(), encrypted.size());
  s.rsa_encrypted_size = static_cast<std::uint32_t>(encrypted.size());

  // The short envelope form: d alone, under a key wrapped by the container's signing key.
  ossl::Pkey sm2 = ossl::Sm2Generate();
  Put(ossl::Sm2Private(sm2.get()), s.sm2_d, sizeof s.sm2_d);
  RAND_bytes(s.sm2_wrap_key, sizeof s.sm2_wrap_key);
  const Bytes sm2_key(s.sm2_wrap_key, s.sm2_wrap_key + 16);
  const Bytes wrapped = ossl::EccCipherBlob(
      ossl::Sm2Encrypt(ossl::Sm2FromPublic(ossl::EccPoint(s.sm2_sign)).get(), sm2_key));
  auto *env = reinterpret_cast<ENVELOPEDKEYBLOB *>(s.envelope);
  env->Version = 1;
  env->ulSymmAlgID = SGD_SMS4_ECB;
  env->ulBits = 256;
  const Bytes d_encrypted = ossl::Sm4Ecb(sm2_key, Bytes(s.sm2_d, s.sm2_d + 32), true, false);
  std::memcpy(env->cbEncryptedPriKey + 32, d_encrypted.data(), 32);
  env->PubKey = ossl::EccPublicBlob(ossl::Sm2Public(sm2.get()));
  if (wrapped.size() > sizeof s.envelope - offsetof(ENVELOPEDKEYBLOB, ECCCipherBlob)) {
    throw std::runtime_error("envelope");
  }
  std::memcpy(&env->ECCCipherBlob, wrapped.data(), wrapped.size());

  // The session key goes to the imported RSA pair, the container's exchange pair by then.
  RAND_bytes(s.session_key, sizeof s.session_key);
  Put(ossl::RsaEncrypt(rsa.get(), Bytes(s.session_key, s.session_key + 16)), s.session_wrapped,
      kRsaBytes);
}

// Runs `make` in a child process; whether it finished.
bool InChild(const std::function<void()> &make) {
  const pid_t pid = fork();
  if (pid < 0) return false;
  if (pid == 0) {
    try {
      make();
    } catch (...) {
      _exit(1);
    }
    _exit(0);
  }
  int status = 0;
  return waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Runs each call on a thread of its own, on a stack mapped here and kept until the end, so that
// what every call left on its dead stack can be read afterwards (later calls do not write over
// it).
class FreshStacks {
 public:
  static constexpr std::size_t kSize = 2u << 20;
  ~FreshStacks() {
    for (void *stack : stacks_) munmap(stack, kSize);
  }
  // The call's result, or SAR_FAIL when no thread could run it.
  ULONG Run(const std::function<ULONG()> &call) {
    void *stack = mmap(nullptr, kSize, PROT_READ | PROT_WRITE,
                       MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
    if (stack == MAP_FAILED) return SAR_FAIL;
    stacks_.push_back(stack);
    struct Work {
      const std::function<ULONG()> *call;
      ULONG result = SAR_FAIL;
    } work{&call};
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstack(&attr, stack, kSize);
    pthread_t thread;
    const int made = pthread_create(
        &thread, &attr,
        [](void *w) -> void * {
          auto *work = static_cast<Work *>(w);
          work->result = (*work->call)();
          return nullptr;
        },
        &work);
    pthread_attr_destroy(&attr);
    if (made != 0 || pthread_join(thread, nullptr) != 0) return SAR_FAIL;
    return work.result;
  }

 private:
  std::vector<void *> stacks_;
};

std::vector<memscan::Secret> Sought(const Secrets &s) {
  auto bytes = [](const void *p) { return static_cast<const std::uint8_t *>(p); };
  std::vector<memscan::Secret> out = {
      {"user PIN 1", bytes(s.user_pin[0]), kPinText - 1},
      {"user PIN 2", bytes(s.user_pin[1]), kPinText - 1},
      {"administrator PIN", bytes(s.admin_pin), kPinText - 1},
      {"derived user PIN 1", s.derived_user_pin[0], 6},
      {"derived user PIN 2", s.derived_user_pin[1], 6},
      {"administrator key", s.admin_key, 16},
      {"unblock MAC key", s.unblock_key, 8},
      {"device authentication key", s.device_key, 16},
      {"RSA d", s.rsa_d, kRsaBytes},
      {"RSA wrap key", s.rsa_wrap_key, 16},
      {"SM2 private key", s.sm2_d, 32},
      {"SM2 wrap key", s.sm2_wrap_key, 16},
      {"session key", s.session_key, 16},
  };
  const char *crt[] = {"RSA p", "RSA q", "RSA dp", "RSA dq", "RSA qinv"};
  for (int i = 0; i < 5; ++i) out.push_back({crt[i], s.rsa_crt[i], kHalf});
  return out;
}

// A provisioned key, connected, its application open, with every PIN slot empty. tokenbase only
// connects a key that refuses the library's built-in card key: for it the key refuses that key
// while it connects.
class ResidueTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(vkey::Attach()) << "no keysimd";
    key_ = vkey::CreateKey("residue", true);
    ASSERT_FALSE(key_.empty());
    ASSERT_TRUE(!kBase || vkey::Knob(key_, "builtin_key", "off"));
    ASSERT_EQ(SKF(SKF_ConnectDev)(vkey::ReaderOf(key_).c_str(), &dev_), SAR_OK);
    ASSERT_TRUE(!kBase || vkey::Knob(key_, "builtin_key", "on"));
    char name[] = "KEYSIM-APP";
    ASSERT_EQ(SKF(SKF_OpenApplication)(dev_, name, &app_), SAR_OK);
    ASSERT_EQ(SKF(SKF_ClearSecureState)(app_), SAR_OK);
  }
  void TearDown() override {
    if (dev_) SKF(SKF_DisConnectDev)(dev_);
    if (!key_.empty()) vkey::Remove(key_);
  }
  HCONTAINER Open(const char *name) {
    HCONTAINER container = nullptr;
    std::string text = name;
    EXPECT_EQ(SKF(SKF_OpenContainer)(app_, text.data(), &container), SAR_OK) << name;
    return container;
  }

#if defined(HOST_LIBRARY)
  static constexpr bool kBase = true;
#else
  static constexpr bool kBase = false;
#endif
  std::string key_;
  DEVHANDLE dev_ = nullptr;
  HAPPLICATION app_ = nullptr;
};

TEST_F(ResidueTest, NoSecretIsLeftInTheProcessAfterUse) {
  memscan::KeepFreedMemory();
  SecretPage page;
  Secrets *s = page.get();
  ASSERT_NE(s, nullptr);
  HCONTAINER rsa = Open(apitest::kRsaContainer);
  HCONTAINER sm2 = Open(apitest::kSm2Container);
  ULONG length = sizeof s->rsa_sign;
  ASSERT_EQ(SKF(SKF_ExportPublicKey)(rsa, TRUE, reinterpret_cast<BYTE *>(&s->rsa_sign), &length),
            SAR_OK);
  length = sizeof s->sm2_sign;
  ASSERT_EQ(SKF(SKF_ExportPublicKey)(sm2, TRUE, reinterpret_cast<BYTE *>(&s->sm2_sign), &length),
            SAR_OK);
  ASSERT_TRUE(InChild([s] { MakeSecrets(*s); }));

  // Every call that sees a secret, in order, each on a fresh stack.
  char initial[] = "12345678";
  const BYTE any[16] = {};
  ULONG left = 0;
  HANDLE session = nullptr;
  BYTE data[32] = {}, out[48];
  ULONG out_length = sizeof out;
  struct Step {
    const char *what;
    std::function<ULONG()> call;
  };
  std::vector<Step> steps = {
      {"device authentication", [&] { return SKF(SKF_DevAuth)(dev_, any, sizeof any); }},
      {"device key change", [&] { return SKF(SKF_ChangeDevAuthKey)(dev_, s->device_key, 16); }},
      {"user PIN", [&] { return SKF(SKF_VerifyPIN)(app_, USER_TYPE, initial, &left); }},
      {"user PIN change",
       [&] { return SKF(SKF_ChangePIN)(app_, USER_TYPE, initial, s->user_pin[0], &left); }},
      {"new user PIN", [&] { return SKF(SKF_VerifyPIN)(app_, USER_TYPE, s->user_pin[0], &left); }},
      {"administrator PIN change",
       [&] { return SKF(SKF_ChangePIN)(app_, ADMIN_TYPE, initial, s->admin_pin, &left); }},
      {"administrator PIN",
       [&] { return SKF(SKF_VerifyPIN)(app_, ADMIN_TYPE, s->admin_pin, &left); }},
      {"unblock", [&] { return SKF(SKF_UnblockPIN)(app_, s->admin_pin, s->user_pin[1], &left); }},
      {"unblocked user PIN",
       [&] { return SKF(SKF_VerifyPIN)(app_, USER_TYPE, s->user_pin[1], &left); }},
      {"RSA import",
       [&] {
         return SKF(SKF_ImportRSAKeyPair)(rsa, SGD_SMS4_ECB, s->rsa_wrapped, kRsaBytes,
                                          s->rsa_encrypted, s->rsa_encrypted_size);
       }},
      // tokenbase sends the wrapped key to the card in the order given, which the card does not
      // take: it imports no SM2 pair.
      {"SM2 import",
       [&] {
         return kBase ? SAR_OK
                      : SKF(SKF_ImportECCKeyPair)(
                            sm2, reinterpret_cast<ENVELOPEDKEYBLOB *>(s->envelope));
       }},
      {"session key import",
       [&] {
         return SKF(SKF_ImportSessionKey)(rsa, SGD_SMS4_ECB, s->session_wrapped, kRsaBytes,
                                          &session);
       }},
      {"encryption start", [&] { return SKF(SKF_EncryptInit)(session, BLOCKCIPHERPARAM{}); }},
      {"encryption",
       [&] { return SKF(SKF_Encrypt)(session, data, sizeof data, out, &out_length); }},
      {"clearing", [&] { return SKF(SKF_ClearSecureState)(app_); }},
      {"disconnection", [&] { return SKF(SKF_DisConnectDev)(dev_); }},
  };
  // tokenbase keeps verified PINs in its slots past SKF_ClearSecureState, until a connection.
  if (kBase) {
    steps.push_back({"connection, which empties tokenbase's PIN slots", [&] {
                       DEVHANDLE again = nullptr;
                       vkey::Knob(key_, "builtin_key", "off");
                       const ULONG r = SKF(SKF_ConnectDev)(vkey::ReaderOf(key_).c_str(), &again);
                       vkey::Knob(key_, "builtin_key", "on");
                       return r == SAR_OK ? SKF(SKF_DisConnectDev)(again) : r;
                     }});
  }
  FreshStacks stacks;
  for (const auto &step : steps) ASSERT_EQ(stacks.Run(step.call), SAR_OK) << step.what;
  dev_ = nullptr;

  const std::vector<memscan::Hit> hits =
      memscan::Scan(Sought(*s), {page.Range(), {session, sizeof(SessionRecord)}});
  EXPECT_TRUE(hits.empty()) << memscan::Describe(hits);
}

}  // namespace
