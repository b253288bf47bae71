// Container family and certificates on provisioned keys, with the container directory and the
// certificate files read back raw.
#include <cstring>
#include <string>

#include "keysim_fixture.h"
#include "layouts.h"

namespace {

using vkey::Bytes;

// The application DF that holds the container directory EF01 and the container DFs.
constexpr std::uint16_t kApp = 0xAD01;
using TypeProperty = std::pair<ULONG, ULONG>;

// Each test starts from a newly provisioned key with KEYSIM-APP open in app_.
class ContainerTest : public VirtualKeyTest {
 protected:
  void SetUp() override {
    VirtualKeyTest::SetUp();
    key_ = NewKey(true);
    device_ = Connect(key_);
    char name[] = "KEYSIM-APP";
    ASSERT_EQ(SKF(SKF_OpenApplication)(device_, name, &app_), SAR_OK);
  }
  HCONTAINER Open(const std::string &name) {
    HCONTAINER c = nullptr;
    EXPECT_EQ(SKF(SKF_OpenContainer)(app_, const_cast<char *>(name.c_str()), &c), SAR_OK) << name;
    return c;
  }
  std::string List() {
    ULONG size = 0;
    EXPECT_EQ(SKF(SKF_EnumContainer)(app_, nullptr, &size), SAR_OK);
    // The buffer is filled with 'x' so that any bytes the second call leaves unwritten show in the
    // result; the string is then cut to the size it reports.
    std::string list(size, 'x');
    EXPECT_EQ(SKF(SKF_EnumContainer)(app_, list.data(), &size), SAR_OK);
    list.resize(size);
    return list;
  }
  TypeProperty TypeAndProperty(HCONTAINER c) {
    // The 9s are sentinels, so a call that returns SAR_OK without writing still fails the
    // comparison.
    ULONG type = 9, second = 9, property = 9;
    EXPECT_EQ(SKF(SKF_GetContianerType)(c, &type), SAR_OK);
    EXPECT_EQ(SKF(SKF_GetContainerType)(c, &second), SAR_OK);
    EXPECT_EQ(type, second) << "both spellings answer alike";
    EXPECT_EQ(SKF(SKF_GetContianerProperty)(c, &property), SAR_OK);
    return {type, property};
  }
  Bytes Directory(vkey::RawCard &raw) { return ReadFile(raw, {kApp, 0xEF01}); }

  std::string key_;
  DEVHANDLE device_ = nullptr;
  HAPPLICATION app_ = nullptr;
};

TEST_F(ContainerTest, ListOpenAndTypes) {
  // Each name ends in a NUL and the list ends in one more, so 13 + 1 + 13 + 1 + 1 gives 29.
  EXPECT_EQ(List(), std::string("SM2-CONTAINER\0RSA-CONTAINER\0\0", 29));
  HCONTAINER sm2 = Open("SM2-CONTAINER");
  HCONTAINER rsa = Open("RSA-CONTAINER");
  // A container's id is its DF: entry j of the directory is 0xDF11 + j.
  EXPECT_EQ(static_cast<HandleRecord *>(sm2)->id, 0xDF11u);
  EXPECT_EQ(static_cast<HandleRecord *>(rsa)->id, 0xDF12u);
  HCONTAINER none = nullptr;
  char unknown[] = "SM2-CONTAINE";
  // A prefix of a stored name does not match.
  EXPECT_EQ(SKF(SKF_OpenContainer)(app_, unknown, &none), SAR_FAIL);
  EXPECT_EQ(TypeAndProperty(sm2), TypeProperty(2, 2));
  EXPECT_EQ(TypeAndProperty(rsa), TypeProperty(1, 1));

  // A type needs a key pair with the certificate of the same use; the property only the key.
  vkey::RawCard raw(key_);
  Bytes image = Directory(raw);
  struct Flags {
    std::uint32_t key_type, enc_cert, enc_key, sign_cert, sign_key;
    ULONG type, property;
  };
  // Each row holds the key type, the four flag words, then the expected type and property. In row
  // four the encryption certificate and the signing key belong to different uses, so the type is 0
  // while the property stays 2.
  const Flags cases[] = {
      {3, 0, 1, 0, 1, 0, 2}, {3, 0, 1, 1, 1, 2, 2}, {3, 1, 1, 0, 0, 2, 2}, {3, 1, 0, 0, 1, 0, 2},
      {2, 0, 0, 1, 1, 1, 1}, {0, 1, 1, 1, 1, 0, 0}, {7, 1, 1, 0, 0, 2, 2},
  };
  for (const Flags &f : cases) {
    // Entry 0 is SM2-CONTAINER; its key type is at offset 0 and its four flags follow as 32-bit
    // words.
    const std::size_t at = ContainerEntryAt(0);
    PutU32(image, at, f.key_type);
    PutU32(image, at + 4, f.enc_cert);
    PutU32(image, at + 8, f.enc_key);
    PutU32(image, at + 12, f.sign_cert);
    PutU32(image, at + 16, f.sign_key);
    WriteFile(raw, {kApp, 0xEF01}, image);
    EXPECT_EQ(TypeAndProperty(sm2), TypeProperty(f.type, f.property))
        << "key type " << f.key_type << " flags " << f.enc_cert << f.enc_key << f.sign_cert
        << f.sign_key;
  }
}

TEST_F(ContainerTest, EightEntriesAndNamesOfSixtyFourCharacters) {
  vkey::RawCard raw(key_);
  Bytes image = Directory(raw);
  // The image as created is four entries long; it is widened here with zeros to the full
  // eight-entry directory.
  ASSERT_EQ(image.size(), kCreatedContainerDirectorySize);
  image.resize(kContainerDirectorySize, 0);
  std::string want;
  for (int j = 0; j < 8; ++j) {
    const std::string name = j == 7 ? std::string(64, 'Q') : "C" + std::to_string(j + 1);
    // Entries are 148 bytes with the name at offset 20, so a 64-character name fills offsets 20 to
    // 83.
    std::fill_n(image.begin() + ContainerEntryAt(j), 148, 0);
    PutText(image, ContainerEntryAt(j) + 20, name);
    want += name + '\0';
  }
  EXPECT_EQ(image[ContainerEntryAt(7) + 84], 0) << "the NUL in the first reserved byte";
  WriteFile(raw, {kApp, 0xEF01}, image);
  EXPECT_EQ(List(), want + '\0');
  // C5 is entry 4, so its DF is 0xDF15; the long name is entry 7, DF 0xDF18.
  EXPECT_EQ(static_cast<HandleRecord *>(Open("C5"))->id, 0xDF15u);
  EXPECT_EQ(static_cast<HandleRecord *>(Open(std::string(64, 'Q')))->id, 0xDF18u);

  // The same file cut to 620 bytes offers four entries.
  image.resize(kCreatedContainerDirectorySize);
  WriteFile(raw, {kApp, 0xEF01}, image);
  // Four names of 3 bytes plus the closing NUL make 13.
  EXPECT_EQ(List(), std::string("C1\0C2\0C3\0C4\0\0", 13));
  HCONTAINER c = nullptr;
  char c5[] = "C5";
  EXPECT_EQ(SKF(SKF_OpenContainer)(app_, c5, &c), SAR_FAIL);

  // One byte beyond the image: refused, not read past.
  image.resize(kContainerDirectorySize + 1, 0);
  // An image longer than the directory size makes enumeration fail, not just ignore the surplus
  // bytes.
  WriteFile(raw, {kApp, 0xEF01}, image);
  ULONG size = 0;
  EXPECT_EQ(SKF(SKF_EnumContainer)(app_, nullptr, &size), SAR_FAIL);
}

TEST_F(ContainerTest, ExportedCertificatesAreTheStoredOnes) {
  HCONTAINER sm2 = Open("SM2-CONTAINER");
  vkey::RawCard raw(key_);
  // The signing certificate is EF02 and the encryption certificate EF01, both in the container's
  // DF.
  for (const auto &[sign, ef] : {std::pair{TRUE, 0xEF02}, std::pair{FALSE, 0xEF01}}) {
    const Bytes stored = ReadFile(raw, {kApp, 0xDF11, std::uint16_t(ef)});
    ASSERT_FALSE(stored.empty());
    ULONG size = 0;
    ASSERT_EQ(SKF(SKF_ExportCertificate)(sm2, sign, nullptr, &size), SAR_OK);
    // The size query reports one byte more than the stored certificate, while a filled export
    // returns exactly its length.
    EXPECT_EQ(size, stored.size() + 1);
    Bytes out(stored.size() + 8, 0xEE);
    // A buffer one byte short gives SAR_BUFFER_TOO_SMALL with the exact length and leaves the 0xEE
    // fill untouched.
    size = static_cast<ULONG>(stored.size() - 1);
    EXPECT_EQ(SKF(SKF_ExportCertificate)(sm2, sign, out.data(), &size), SAR_BUFFER_TOO_SMALL);
    EXPECT_EQ(size, stored.size());
    EXPECT_EQ(out[0], 0xEE) << "nothing written";
    size = static_cast<ULONG>(out.size());
    ASSERT_EQ(SKF(SKF_ExportCertificate)(sm2, sign, out.data(), &size), SAR_OK);
    EXPECT_EQ(Bytes(out.begin(), out.begin() + size), stored);
  }
}

TEST_F(ContainerTest, ImportWritesTheCertificateThenTheFlag) {
  HCONTAINER rsa = Open("RSA-CONTAINER");
  vkey::RawCard raw(key_);
  Bytes image = Directory(raw);
  const std::size_t entry = ContainerEntryAt(1);
  // Clearing the encryption certificate flag makes the container look as if it had none.
  PutU32(image, entry + 4, 0);  // no encryption certificate
  WriteFile(raw, {kApp, 0xEF01}, image);
  ULONG size = 0;
  EXPECT_EQ(SKF(SKF_ExportCertificate)(rsa, FALSE, nullptr, &size), SAR_FAIL)
      << "a certificate never imported";

  Bytes cert(1000);
  // A varied byte pattern, so that a shifted or cut-short copy cannot compare equal.
  for (std::size_t i = 0; i < cert.size(); ++i) cert[i] = static_cast<std::uint8_t>(i * 13 + 1);
  ASSERT_EQ(SKF(SKF_ImportCertificate)(rsa, FALSE, cert.data(), 1000), SAR_OK);
  EXPECT_EQ(ReadFile(raw, {kApp, 0xDF12, 0xEF01}), cert);
  const Bytes after = Directory(raw);
  ASSERT_EQ(after.size(), kCreatedContainerDirectorySize);
  PutU32(image, entry + 4, 1);
  // The import rewrites the certificate file and sets the flag back to 1; every other byte of the
  // directory must be unchanged.
  EXPECT_EQ(after, image) << "only the flag changed";
  ASSERT_EQ(SKF(SKF_ExportCertificate)(rsa, FALSE, nullptr, &size), SAR_OK);
  // As with stored certificates, the size query reports one byte more than the 1000 imported.
  EXPECT_EQ(size, 1001u);
  Bytes out(1000);
  ASSERT_EQ(SKF(SKF_ExportCertificate)(rsa, FALSE, out.data(), &size), SAR_OK);
  EXPECT_EQ(size, 1000u);
  EXPECT_EQ(out, cert);

  // A stored length beyond the 2048-byte image is refused, nothing copied. The card's EF holds
  // 2048 bytes: it is made again larger to hold such a file.
  ASSERT_TRUE(raw.SelectPath({kApp, 0xDF12, 0xEF01}));
  ASSERT_TRUE(raw.Authenticate());
  ASSERT_EQ(raw.Send({0x80, 0xE4, 0x00, 0x00, 0x02, 0xEF, 0x01}), 0x9000);
  ASSERT_EQ(
      raw.Send({0x80, 0xE0, 0x00, 0x03, 0x0D, 0xEF, 0x01, 0x09, 0x00, 0, 0, 0, 0, 0, 0, 0, 0, 0}),
      0x9000);
  // 2049 bytes, one beyond the image the export reads.
  WriteFile(raw, {kApp, 0xDF12, 0xEF01}, Bytes(2049, 0x5A));
  Bytes big(4096, 0xEE);
  size = static_cast<ULONG>(big.size());
  EXPECT_EQ(SKF(SKF_ExportCertificate)(rsa, FALSE, big.data(), &size), SAR_FAIL);
  // The 0xEE sentinel shows that the failed export copied nothing.
  EXPECT_EQ(big[0], 0xEE);
}

TEST_F(ContainerTest, ClosedContainerIsRefused) {
  HCONTAINER sm2 = Open("SM2-CONTAINER");
  ASSERT_EQ(SKF(SKF_CloseContainer)(sm2), SAR_OK);
  ULONG type = 0;
  // Once closed, the container handle is rejected, and after SKF_CloseApplication so is the
  // application handle.
  EXPECT_EQ(SKF(SKF_GetContianerType)(sm2, &type), SAR_INVALIDHANDLEERR);
  ASSERT_EQ(SKF(SKF_CloseApplication)(app_), SAR_OK);
  EXPECT_EQ(SKF(SKF_EnumContainer)(app_, nullptr, &type), SAR_INVALIDHANDLEERR);
}

TEST_F(ContainerTest, CreateTakesTheFreeEntriesOfTheDirectory) {
  char c3[] = "C3", c4[] = "C4", c5[] = "C5", sm2[] = "SM2-CONTAINER";
  HCONTAINER c = nullptr;
  // An existing name is refused with SAR_FILE_ALREADY_EXIST, not a second entry.
  EXPECT_EQ(SKF(SKF_CreateContainer)(app_, sm2, &c), SAR_FILE_ALREADY_EXIST);
  ASSERT_EQ(SKF(SKF_CreateContainer)(app_, c3, &c), SAR_OK);
  // The first free entry is 2, after the two provisioned containers, so its DF is 0xDF13.
  EXPECT_EQ(static_cast<HandleRecord *>(c)->id, 0xDF13u);
  ASSERT_EQ(SKF(SKF_CreateContainer)(app_, c4, &c), SAR_OK);
  EXPECT_EQ(SKF(SKF_CreateContainer)(app_, c5, &c), SAR_FAIL) << "620 bytes hold 4 entries";

  vkey::RawCard raw(key_);
  Bytes image = Directory(raw);
  ASSERT_EQ(image.size(), kCreatedContainerDirectorySize);
  // A new entry carries its name at offset 20 and key type 0.
  EXPECT_EQ(vkey::TextAt(image, ContainerEntryAt(2) + 20, 64), "C3");
  EXPECT_EQ(vkey::U32At(image, ContainerEntryAt(2)), 0u) << "key type none";
  ASSERT_TRUE(raw.SelectPath({kApp, 0xDF13, 0xEF01}));
  // The new container gets an empty encryption certificate file, while its signing EF02 can be
  // selected.
  EXPECT_FALSE(raw.ReadPrefixed()) << "an empty certificate file";
  ASSERT_TRUE(raw.SelectPath({kApp, 0xDF13, 0xEF02}));
  EXPECT_EQ(TypeAndProperty(c), TypeProperty(0, 0));

  // Deleted, the entry is free for the next container, whose DF is prepared again.
  Bytes cert(300, 0x42);
  HCONTAINER first = Open("C3");
  ASSERT_EQ(SKF(SKF_ImportCertificate)(first, TRUE, cert.data(), 300), SAR_OK);
  // Deleting a name not in the directory fails.
  EXPECT_EQ(SKF(SKF_DeleteContainer)(app_, c5), SAR_FAIL);
  ASSERT_EQ(SKF(SKF_DeleteContainer)(app_, c3), SAR_OK);
  image = Directory(raw);
  // Deletion zeroes the whole 148-byte entry.
  EXPECT_EQ(Bytes(image.begin() + ContainerEntryAt(2), image.begin() + ContainerEntryAt(3)),
            Bytes(148, 0));
  // The freed entry drops out of the list: 14 + 14 + 3 + 1 gives 32.
  EXPECT_EQ(List(), std::string("SM2-CONTAINER\0RSA-CONTAINER\0C4\0\0", 32));
  char again[] = "again";
  ASSERT_EQ(SKF(SKF_CreateContainer)(app_, again, &c), SAR_OK);
  // The next container reuses entry 2 and DF 0xDF13, and the certificate imported into C3 must not
  // survive there.
  EXPECT_EQ(static_cast<HandleRecord *>(c)->id, 0xDF13u);
  ASSERT_TRUE(raw.SelectPath({kApp, 0xDF13, 0xEF02}));
  EXPECT_FALSE(raw.ReadPrefixed()) << "the old certificate is gone";
}

// Create rights 0x10 and 0x01 ask for the PIN of the application's slot, verified again on
// the card; applications 2 to 8 share one slot of each kind.
TEST_F(ContainerTest, CreateRightsAskForTheSlotPin) {
  // Drops any verified PIN, so the create rights decide alone.
  SKF(SKF_ClearSecureState)(nullptr);
  vkey::RawCard raw(key_);
  Bytes apps = ReadFile(raw, {0xEF01});
  // The create rights are the word at offset 4 of application entry 0 in the device directory
  // EF01.
  PutU32(apps, AppEntryAt(0) + 4, 0x10);
  WriteFile(raw, {0xEF01}, apps);
  char c[] = "C", f[] = "F", user[] = "12345678", admin[] = "12345678";
  HCONTAINER h = nullptr;
  ULONG left = 0;
  EXPECT_EQ(SKF(SKF_CreateContainer)(app_, c, &h), SAR_USER_NOT_LOGGED_IN);
  EXPECT_EQ(SKF(SKF_CreateFile)(app_, f, 8, 0, 0), SAR_USER_NOT_LOGGED_IN);
  ASSERT_EQ(SKF(SKF_VerifyPIN)(app_, USER_TYPE, user, &left), SAR_OK);
  EXPECT_EQ(SKF(SKF_CreateContainer)(app_, c, &h), SAR_OK);
  EXPECT_EQ(SKF(SKF_CreateFile)(app_, f, 8, 0, 0), SAR_OK);
  SKF(SKF_ClearSecureState)(nullptr);
  // With the secure state cleared, deletion is refused under the same right as creation.
  EXPECT_EQ(SKF(SKF_DeleteContainer)(app_, c), SAR_USER_NOT_LOGGED_IN);
  EXPECT_EQ(SKF(SKF_DeleteFile)(app_, f), SAR_USER_NOT_LOGGED_IN);

  PutU32(apps, AppEntryAt(0) + 4, 0x01);
  WriteFile(raw, {0xEF01}, apps);
  ASSERT_EQ(SKF(SKF_VerifyPIN)(app_, USER_TYPE, user, &left), SAR_OK);
  // With right 0x01, a verified user PIN is not enough.
  EXPECT_EQ(SKF(SKF_DeleteContainer)(app_, c), SAR_USER_NOT_LOGGED_IN) << "the admin slot";
  ASSERT_EQ(SKF(SKF_VerifyPIN)(app_, ADMIN_TYPE, admin, &left), SAR_OK);
  EXPECT_EQ(SKF(SKF_DeleteContainer)(app_, c), SAR_OK);

  // Two more applications with their own user PINs.
  Authenticate(device_);
  char a2[] = "A2", a3[] = "A3", pin2[] = "22222222", pin3[] = "33333333";
  HAPPLICATION app2 = nullptr, app3 = nullptr;
  ASSERT_EQ(SKF(SKF_CreateApplication)(device_, a2, admin, 5, pin2, 5, 0x10, &app2), SAR_OK);
  ASSERT_EQ(SKF(SKF_CreateApplication)(device_, a3, admin, 5, pin3, 5, 0x10, &app3), SAR_OK);
  SKF(SKF_ClearSecureState)(nullptr);
  ASSERT_EQ(SKF(SKF_VerifyPIN)(app3, USER_TYPE, pin3, &left), SAR_OK);
  EXPECT_EQ(SKF(SKF_CreateContainer)(app3, c, &h), SAR_OK);
  EXPECT_EQ(SKF(SKF_CreateContainer)(app2, c, &h), SAR_PIN_INCORRECT)
      << "application 3's PIN in the shared slot, refused by application 2's card keys";
  // Setting right 0x10 again for application 1 shows that application 3's user PIN, verified in
  // the shared slot, does not count for it.
  PutU32(apps, AppEntryAt(0) + 4, 0x10);
  WriteFile(raw, {0xEF01}, apps);
  EXPECT_EQ(SKF(SKF_CreateContainer)(app_, c, &h), SAR_USER_NOT_LOGGED_IN)
      << "application 1 has a slot of its own";
}

}  // namespace
