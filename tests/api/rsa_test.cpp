// RSA through tokencore against the virtual key, with OpenSSL as the other side: PKCS#1 v1.5
// signatures both ways at 1024 and 2048 bits, session keys wrapped for OpenSSL, the raw
// operations, external key generation, key-pair import and the decrypt extensions.
#include <cstring>

#include "key_fixture.h"
#include "openssl_side.h"

namespace {

using apitest::Bytes;

// Each test starts from the base fixture's device and application, with rsa_ opened on the
// provisioned RSA container.
class RsaTest : public apitest::VirtualKey {
 protected:
  void SetUp() override {
    VirtualKey::SetUp();
    rsa_ = OpenContainer(app_, apitest::kRsaContainer);
  }

  // Uses EXPECT, not ASSERT, so a failed export still returns a key built from the blob. The
  // length check pins the full blob size.
  ossl::Pkey PublicKey(HCONTAINER container, BOOL sign) {
    RSAPUBLICKEYBLOB blob{};
    ULONG length = sizeof blob;
    EXPECT_EQ(SKF(SKF_ExportPublicKey)(container, sign, reinterpret_cast<BYTE *>(&blob), &length),
              SAR_OK);
    EXPECT_EQ(length, sizeof blob);
    return ossl::RsaFromPublicBlob(blob);
  }

  HCONTAINER rsa_ = nullptr;
};

// Signs on the card and verifies with OpenSSL at both sizes, then the reverse with keys OpenSSL
// made. It also pins the length query, a short buffer and over-long data.
TEST_F(RsaTest, SignaturesCrossCheckWithOpenSslAtBothSizes) {
  Login(app_);
  HCONTAINER big = CreateContainer(app_, "RSA-2048");
  RSAPUBLICKEYBLOB generated{};
  ASSERT_EQ(SKF(SKF_GenRSAKeyPair)(big, 2048, &generated), SAR_OK);
  EXPECT_EQ(generated.BitLen, 2048u);
  ULONG type = 0;
  ASSERT_EQ(SKF(SKF_GetRsaType)(big, &type), SAR_OK);
  EXPECT_EQ(type, 2u);

  for (HCONTAINER container : {rsa_, big}) {
    ossl::Pkey key = PublicKey(container, TRUE);
    // k is the modulus in bytes: 128 for the provisioned container, 256 for the new one.
    const std::size_t k = static_cast<std::size_t>(EVP_PKEY_get_size(key.get()));
    // k - 11 bytes is the most PKCS#1 v1.5 padding leaves room for: 3 framing bytes and at least 8
    // of padding, so 117 bytes at 1024 bits.
    Bytes data = ossl::Random(k - 11);
    ULONG length = 0;
    ASSERT_EQ(SKF(SKF_RSASignData)(container, data.data(), static_cast<ULONG>(data.size()), nullptr,
                                   &length),
              SAR_OK);
    // The length query reports one byte more than the signature later written, for example 129 at
    // 1024 bits.
    EXPECT_EQ(length, k + 1);
    BYTE signature[256] = {};
    length = static_cast<ULONG>(k - 1);
    // Only 20 bytes of data, so the refusal comes from the k - 1 buffer alone.
    EXPECT_EQ(SKF(SKF_RSASignData)(container, data.data(), 20, signature, &length),
              SAR_BUFFER_TOO_SMALL);
    length = sizeof signature;
    ASSERT_EQ(SKF(SKF_RSASignData)(container, data.data(), static_cast<ULONG>(data.size()),
                                   signature, &length),
              SAR_OK);
    ASSERT_EQ(length, k);
    EXPECT_TRUE(ossl::RsaVerifyRaw(key.get(), data, Bytes(signature, signature + k))) << k;
    Bytes too_long = ossl::Random(k - 10);
    // One byte over the padding limit is refused outright.
    EXPECT_EQ(SKF(SKF_RSASignData)(container, too_long.data(), static_cast<ULONG>(k - 10),
                                   signature, &length),
              SAR_FAIL);
  }

  for (int bits : {1024, 2048}) {
    ossl::Pkey key = ossl::RsaGenerate(bits);
    RSAPUBLICKEYBLOB pub = ossl::RsaPublicBlob(key.get());
    Bytes data = ossl::Random(36);
    Bytes signature = ossl::RsaSignRaw(key.get(), data);
    // The device verifies signatures that OpenSSL made with keys the card never held.
    EXPECT_EQ(SKF(SKF_RSAVerify)(dev_, &pub, data.data(), 36, signature.data(),
                                 static_cast<ULONG>(signature.size())),
              SAR_OK)
        << bits;
    // One flipped bit of the data must make the same signature fail.
    data[35] ^= 1;
    EXPECT_EQ(SKF(SKF_RSAVerify)(dev_, &pub, data.data(), 36, signature.data(),
                                 static_cast<ULONG>(signature.size())),
              SAR_FAIL)
        << bits;
  }
}

TEST_F(RsaTest, GenerationKeepsTheCallersLeadingBytesAndRefusesOtherSizes) {
  Login(app_);
  RSAPUBLICKEYBLOB blob;
  // Filling the blob with 0xAA shows which of its bytes generation writes.
  std::memset(&blob, 0xAA, sizeof blob);
  ASSERT_EQ(SKF(SKF_GenRSAKeyPair)(rsa_, 1024, &blob), SAR_OK);
  EXPECT_EQ(blob.AlgID, static_cast<ULONG>(SGD_RSA));
  EXPECT_EQ(blob.BitLen, 1024u);
  // The 1024-bit modulus lands in the last 128 bytes of the 256-byte field; the first 128 keep the
  // caller's filler.
  EXPECT_EQ(Bytes(blob.Modulus, blob.Modulus + 128), Bytes(128, 0xAA));
  EXPECT_EQ(ossl::RsaPublicBlob(PublicKey(rsa_, TRUE).get()).Modulus[255], blob.Modulus[255]);
  EXPECT_EQ(SKF(SKF_GenRSAKeyPair)(rsa_, 2048, &blob), SAR_FAIL) << "a 1024-bit container";
  // 1536 is refused as a modulus size, while 2048 on a 1024-bit container is a plain failure.
  EXPECT_EQ(SKF(SKF_GenRSAKeyPair)(rsa_, 1536, &blob), SAR_RSAMODULUSLENERR);
  HCONTAINER sm2 = OpenContainer(app_, apitest::kSm2Container);
  EXPECT_EQ(SKF(SKF_GenRSAKeyPair)(sm2, 1024, &blob), SAR_FAIL);
  ULONG length = 0;
  ASSERT_EQ(SKF(SKF_ExportPublicKey)(rsa_, TRUE, nullptr, &length), SAR_OK);
  // As with signing, the length query reports one byte more than the blob.
  EXPECT_EQ(length, sizeof(RSAPUBLICKEYBLOB) + 1);
}

TEST_F(RsaTest, SessionKeyWrappedForOpenSsl) {
  ossl::Pkey key = ossl::RsaGenerate(1024);
  RSAPUBLICKEYBLOB pub = ossl::RsaPublicBlob(key.get());
  HANDLE query = nullptr, wrapped_key = nullptr;
  ULONG length = 0;
  ASSERT_EQ(SKF(SKF_RSAExportSessionKey)(rsa_, SGD_SMS4_CBC, &pub, nullptr, &length, &query),
            SAR_OK);
  // 129 is one more than the 128-byte wrapped key written below.
  EXPECT_EQ(length, 129u);
  EXPECT_NE(query, nullptr) << "a length query makes a key too";
  BYTE wrapped[256] = {};
  length = sizeof wrapped;
  ASSERT_EQ(SKF(SKF_RSAExportSessionKey)(rsa_, SGD_SMS4_CBC, &pub, wrapped, &length, &wrapped_key),
            SAR_OK);
  ASSERT_EQ(length, 128u);
  const Bytes key_bytes = ossl::RsaDecrypt(key.get(), Bytes(wrapped, wrapped + 128));
  const auto *record = static_cast<const std::uint8_t *>(wrapped_key);
  // The test reads the handle as a record: its first ULONG is the algorithm, and bytes 8 to 24
  // hold the same 16-byte key OpenSSL unwrapped.
  EXPECT_EQ(key_bytes, Bytes(record + 8, record + 24));
  EXPECT_EQ(*static_cast<const ULONG *>(wrapped_key), static_cast<ULONG>(SGD_SMS4_CBC));
}

// The MF work key files that the library's own format makes take supplied keys of both RSA sizes
// and SM2 keys (a card refuses a key its file was not made for).
TEST_F(RsaTest, AKeyTheLibraryFormattedTakesSuppliedKeys) {
  // With key_ gone, the blank key created next is the first reader, the one SKF_FormatCard
  // formats.
  ASSERT_TRUE(vkey::Remove(key_));  // the blank key is then the first reader
  const std::string blank = vkey::CreateKey("blank", false);
  char text[] = "0123456789abcdef";
  ASSERT_EQ(SKF(SKF_FormatCard)(text), SAR_OK);
  DEVHANDLE dev = Connect(blank);
  for (int bits : {1024, 2048}) {
    const std::size_t k = static_cast<std::size_t>(bits) / 8;
    ossl::Pkey key = ossl::RsaGenerate(bits);
    RSAPUBLICKEYBLOB pub = ossl::RsaPublicBlob(key.get());
    RSAPRIVATEKEYBLOB priv = ossl::RsaPrivateBlob(key.get());
    Bytes x = ossl::Random(k);
    // A leading 01 keeps x below any modulus of exactly `bits` bits, whose top byte is at least
    // 0x80. Both raw operations therefore accept it.
    x[0] = 0x01;
    BYTE out[256] = {};
    ULONG length = sizeof out;
    ASSERT_EQ(
        SKF(SKF_ExtRSAPubKeyOperation)(dev, &pub, x.data(), static_cast<ULONG>(k), out, &length),
        SAR_OK)
        << bits;
    EXPECT_EQ(Bytes(out, out + length), ossl::RsaRaw(key.get(), x, false)) << bits;
    length = sizeof out;
    ASSERT_EQ(
        SKF(SKF_ExtRSAPriKeyOperation)(dev, &priv, x.data(), static_cast<ULONG>(k), out, &length),
        SAR_OK)
        << bits;
    EXPECT_EQ(Bytes(out, out + length), ossl::RsaRaw(key.get(), x, true)) << bits;
  }
  ossl::Pkey sm2 = ossl::Sm2Generate();
  ECCPUBLICKEYBLOB pub = ossl::EccPublicBlob(ossl::Sm2Public(sm2.get()));
  ECCPRIVATEKEYBLOB priv = ossl::EccPrivateBlob(ossl::Sm2Private(sm2.get()));
  Bytes plain = ossl::Random(20);
  // Leaves 20 bytes after the structure for the ciphertext of the 20-byte plaintext.
  Bytes cipher(sizeof(ECCCIPHERBLOB) + 20);
  auto *blob = reinterpret_cast<ECCCIPHERBLOB *>(cipher.data());
  ASSERT_EQ(SKF(SKF_ExtECCEncrypt)(dev, &pub, plain.data(), 20, blob), SAR_OK);
  // The card encrypts and OpenSSL decrypts. The card then decrypts and signs with the caller's
  // private blob and verifies with the public one.
  EXPECT_EQ(ossl::Sm2Decrypt(sm2.get(), ossl::EccCardCipher(blob)), plain);
  BYTE back[64] = {};
  ULONG length = sizeof back;
  ASSERT_EQ(SKF(SKF_ExtECCDecrypt)(dev, &priv, blob, back, &length), SAR_OK);
  EXPECT_EQ(Bytes(back, back + length), plain);
  Bytes e = ossl::Random(32);
  ECCSIGNATUREBLOB sig{};
  ASSERT_EQ(SKF(SKF_ExtECCSign)(dev, &priv, e.data(), 32, &sig), SAR_OK);
  EXPECT_EQ(SKF(SKF_ExtECCVerify)(dev, &pub, e.data(), 32, &sig), SAR_OK);
}

TEST_F(RsaTest, RawOperationsWithCallerKeys) {
  ossl::Pkey key = ossl::RsaGenerate(1024);
  RSAPUBLICKEYBLOB pub = ossl::RsaPublicBlob(key.get());
  RSAPRIVATEKEYBLOB priv = ossl::RsaPrivateBlob(key.get());
  Bytes x = ossl::Random(128);
  x[0] = 0x01;
  BYTE out[256] = {};
  ULONG length = sizeof out;
  ASSERT_EQ(SKF(SKF_ExtRSAPubKeyOperation)(dev_, &pub, x.data(), 128, out, &length), SAR_OK);
  EXPECT_EQ(Bytes(out, out + length), ossl::RsaRaw(key.get(), x, false));
  // 129 bytes is longer than the 128-byte modulus.
  EXPECT_EQ(SKF(SKF_ExtRSAPubKeyOperation)(dev_, &pub, x.data(), 129, out, &length),
            SAR_INDATALENERR);

  const Bytes payload = ossl::Random(16);
  Bytes cipher = ossl::RsaEncrypt(key.get(), payload);
  length = sizeof out;
  // A PKCS#1 type-2 block from OpenSSL's encryption loses its padding here.
  ASSERT_EQ(SKF(SKF_ExtRSAPriKeyOperation)(dev_, &priv, cipher.data(), 128, out, &length), SAR_OK);
  EXPECT_EQ(Bytes(out, out + length), payload) << "a type-2 block gives its payload";
  length = sizeof out;
  ASSERT_EQ(SKF(SKF_ExtRSAPriKeyOperation)(dev_, &priv, x.data(), 128, out, &length), SAR_OK);
  EXPECT_EQ(Bytes(out, out + length), ossl::RsaRaw(key.get(), x, true)) << "anything else raw";
}

TEST_F(RsaTest, RandomComesInChallengesOfEight) {
  const std::uint64_t before = vkey::Commands(key_, 0x00, 0x84);
  BYTE random[13] = {};
  ASSERT_EQ(SKF(SKF_GenRandom)(dev_, random, 13), SAR_OK);
  // 13 bytes take two 8-byte challenges.
  EXPECT_EQ(vkey::Commands(key_, 0x00, 0x84) - before, 2u);
  BYTE again[13] = {};
  ASSERT_EQ(SKF(SKF_GenRandom)(dev_, again, 13), SAR_OK);
  EXPECT_NE(Bytes(random, random + 13), Bytes(again, again + 13));
  EXPECT_EQ(SKF(SKF_GenRandom)(dev_, random, 0), SAR_OK);
  // 2 + 2 + 0: a request for 0 bytes sends no challenge.
  EXPECT_EQ(vkey::Commands(key_, 0x00, 0x84) - before, 4u);
}

TEST_F(RsaTest, ExternalPairIsAConsistentKey) {
  RSAPRIVATEKEYBLOB blob{};
  ASSERT_EQ(SKF(SKF_GenExtRSAKey)(dev_, 1024, &blob), SAR_OK);
  EXPECT_EQ(blob.BitLen, 1024u);
  // d itself comes back as zeros.
  EXPECT_EQ(Bytes(blob.PrivateExponent, blob.PrivateExponent + 256), Bytes(256, 0));
  // The CRT parts decrypt what the public part encrypted.
  RSAPUBLICKEYBLOB pub{};
  pub.AlgID = SGD_RSA;
  pub.BitLen = 1024;
  // The whole 256-byte field is copied, so the modulus keeps the same placement as in the private
  // blob.
  std::memcpy(pub.Modulus, blob.Modulus, 256);
  std::memcpy(pub.PublicExponent, blob.PublicExponent, 4);
  ossl::Pkey key = ossl::RsaFromPublicBlob(pub);
  const Bytes payload = ossl::Random(24);
  Bytes cipher = ossl::RsaEncrypt(key.get(), payload);
  BYTE out[256] = {};
  ULONG length = sizeof out;
  ASSERT_EQ(SKF(SKF_ExtRSAPriKeyOperation)(dev_, &blob, cipher.data(), 128, out, &length), SAR_OK);
  EXPECT_EQ(Bytes(out, out + length), payload);
  // 4096 bits is refused as a modulus size.
  EXPECT_EQ(SKF(SKF_GenExtRSAKey)(dev_, 4096, &blob), SAR_RSAMODULUSLENERR);
}

TEST_F(RsaTest, ImportedPairDecryptsWhatOpenSslEncrypted) {
  Login(app_);
  // The signing key's public part wraps each import's symmetric key.
  ossl::Pkey sign = PublicKey(rsa_, TRUE);
  // SM4 in software with the padding removed; identifier 1, two-key triple DES in software,
  // keeps the padding after the DER.
  for (const ULONG alg : {ULONG{SGD_SMS4_ECB}, ULONG{1}}) {
    ossl::Pkey pair = ossl::RsaGenerate(1024);
    const Bytes sym = ossl::Random(16);
    const Bytes der = ossl::RsaPrivateDer(pair.get());
    Bytes encrypted = alg == SGD_SMS4_ECB ? ossl::Sm4Ecb(sym, der, true, true)
                                          : ossl::Des2Ecb(sym, der, true, true);
    Bytes wrapped = ossl::RsaEncrypt(sign.get(), sym);
    ASSERT_EQ(
        SKF(SKF_ImportRSAKeyPair)(rsa_, alg, wrapped.data(), static_cast<ULONG>(wrapped.size()),
                                  encrypted.data(), static_cast<ULONG>(encrypted.size())),
        SAR_OK)
        << alg;
    RSAPUBLICKEYBLOB want = ossl::RsaPublicBlob(pair.get());
    RSAPUBLICKEYBLOB got{};
    ULONG length = sizeof got;
    ASSERT_EQ(SKF(SKF_ExportPublicKey)(rsa_, FALSE, reinterpret_cast<BYTE *>(&got), &length),
              SAR_OK);
    // The exchange public key now equals the imported pair's, byte for byte over the whole blob.
    EXPECT_EQ(std::memcmp(&got, &want, sizeof got), 0);

    const Bytes payload = ossl::Random(30);
    Bytes cipher = ossl::RsaEncrypt(pair.get(), payload);
    BYTE out[256] = {};
    length = sizeof out;
    // Usage 1 selects the imported exchange pair and returns the payload with its padding removed.
    ASSERT_EQ(SKF(SKFEX_RSADecrypt)(rsa_, cipher.data(), 128, out, &length, 1), SAR_OK);
    EXPECT_EQ(Bytes(out, out + length), payload);
    length = sizeof out;
    // SKF_PrvRsaKeyDecrypt with the same usage returns the full 128-byte raw result instead.
    ASSERT_EQ(SKF(SKF_PrvRsaKeyDecrypt)(rsa_, 1, cipher.data(), 128, out, &length), SAR_OK);
    ASSERT_EQ(length, 128u);
    EXPECT_EQ(Bytes(out, out + 128), ossl::RsaRaw(pair.get(), cipher, true));
    EXPECT_EQ(SKF(SKF_PrvRsaKeyDecrypt)(rsa_, 1, cipher.data(), 128, nullptr, &length), SAR_OK);
    // Its length query reports 129, one more than it writes, as the other queries here do.
    EXPECT_EQ(length, 129u);
    length = sizeof out;
    // SKF_PriRsaDecrypt takes 0 for this pair; the next test has 1 pick the signing key for it.
    // The other two calls use 1 and 2 for the same keys.
    ASSERT_EQ(SKF(SKF_PriRsaDecrypt)(rsa_, 0, cipher.data(), 128, out, &length), SAR_OK);
    EXPECT_EQ(Bytes(out, out + 128), ossl::RsaRaw(pair.get(), cipher, true));
    // Usage 2 takes the signing key, which did not encrypt this: its answer is no type-2 block,
    // or the card refuses a value above its modulus. The unpadding reads byte 1 and the zero
    // after the padding only, so about one answer in 700 passes it by chance: a ciphertext whose
    // raw answer with the signing key has byte 1 = 02 is drawn again.
    Bytes other = cipher;
    // At most 16 draws. A ciphertext the signing key turns into a block with byte 1 = 02 is
    // replaced; the loop stops at the first that fails or lacks it.
    for (int draw = 0; draw < 16; ++draw) {
      BYTE raw[256] = {};
      ULONG raw_length = sizeof raw;
      if (SKF(SKF_PrvRsaKeyDecrypt)(rsa_, 2, other.data(), 128, raw, &raw_length) != SAR_OK ||
          raw[1] != 0x02) {
        break;
      }
      other = ossl::RsaEncrypt(pair.get(), ossl::Random(30));
    }
    length = sizeof out;
    // The signing key cannot unpad what the imported pair's public part encrypted.
    EXPECT_EQ(SKF(SKFEX_RSADecrypt)(rsa_, other.data(), 128, out, &length, 2), SAR_FAIL);
  }
  HCONTAINER sm2 = OpenContainer(app_, apitest::kSm2Container);
  Bytes any(128, 1);
  // An SM2 container takes no RSA pair.
  EXPECT_EQ(SKF(SKF_ImportRSAKeyPair)(sm2, SGD_SMS4_ECB, any.data(), 128, any.data(), 128),
            SAR_FAIL);
}

TEST_F(RsaTest, DecryptExtensionsWithTheSigningKey) {
  Login(app_);
  ossl::Pkey sign = PublicKey(rsa_, TRUE);
  const Bytes payload = ossl::Random(40);
  // This time the signing key's public part encrypts, so usage 2 can decrypt it.
  Bytes cipher = ossl::RsaEncrypt(sign.get(), payload);
  BYTE out[256] = {};
  ULONG length = sizeof out;
  ASSERT_EQ(SKF(SKFEX_RSADecrypt)(rsa_, cipher.data(), 128, out, &length, 2), SAR_OK);
  EXPECT_EQ(Bytes(out, out + length), payload);
  length = 39;
  // One byte short is refused, and the needed 40 is written back.
  EXPECT_EQ(SKF(SKFEX_RSADecrypt)(rsa_, cipher.data(), 128, out, &length, 2), SAR_BUFFER_TOO_SMALL);
  EXPECT_EQ(length, 40u);
  length = sizeof out;
  ASSERT_EQ(SKF(SKF_PriRsaDecrypt)(rsa_, 1, cipher.data(), 128, out, &length), SAR_OK);
  Bytes block(out, out + 128);
  // Byte 1 = 02 marks a type-2 block, with the 40-byte payload at its end.
  EXPECT_EQ(block[1], 2);
  EXPECT_EQ(Bytes(block.end() - 40, block.end()), payload);
  length = sizeof out;
  ASSERT_EQ(SKF(SKF_PrvRsaKeyDecrypt)(rsa_, 2, cipher.data(), 128, out, &length), SAR_OK);
  // SKF_PrvRsaKeyDecrypt with usage 2 returns the same raw block.
  EXPECT_EQ(Bytes(out, out + 128), block);
  EXPECT_EQ(SKF(SKF_PrvRsaKeyDecrypt)(rsa_, 2, cipher.data(), 257, out, &length),
            SAR_INVALIDPARAMERR);
  HCONTAINER sm2 = OpenContainer(app_, apitest::kSm2Container);
  EXPECT_EQ(SKF(SKF_PriRsaDecrypt)(sm2, 1, cipher.data(), 128, out, &length), SAR_FAIL);
  ULONG type = 0;
  ASSERT_EQ(SKF(SKF_GetRsaType)(rsa_, &type), SAR_OK);
  // Type 1 for the provisioned 1024-bit container, as the first test saw 2 for 2048 bits.
  EXPECT_EQ(type, 1u);
}

}  // namespace
