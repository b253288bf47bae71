// cardcmd's caller beside another program that signs on the same key through tokencore: the
// desktop's own call sequences with a signature of the other program between every two calls,
// a call that gave up waiting for the key, a selection the card refused to make current again,
// and a selection form that cardcmd does not follow. Every read is compared with the file the
// caller selected, and the key's files are read raw afterwards: only what the caller wrote
// changed.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "both_fixture.h"
#include "cardcmd_library.h"
#include "signing_process.h"

namespace {

using Bytes = vkey::Bytes;
using Clock = std::chrono::steady_clock;
using Path = std::vector<std::uint16_t>;

constexpr std::uint16_t kSwOk = 0x9000;
constexpr std::size_t kPiece = 128;
constexpr std::int32_t kTriesAfterOneWrong = 9;  // of a provisioned key
constexpr char kPin[] = "12345678";
constexpr char kWrongPin[] = "87654321";
constexpr std::uint8_t kMf[] = {0x3F, 0x00};  // stands for "no data" in the table below
constexpr std::uint8_t kApp[] = {0xAD, 0x01};
constexpr std::uint8_t kSm2Df[] = {0xDF, 0x11};
constexpr std::uint8_t kEf01[] = {0xEF, 0x01};
constexpr std::uint8_t kEf02[] = {0xEF, 0x02};
constexpr std::uint8_t kPattern[] = {0x5A, 0xA5, 0x3C, 0xC3};

// The key's files that a misdirected command would reach.
const std::map<std::string, Path> kFiles = {
    {"device directory", {0xEF01}},
    {"container directory", {0xAD01, 0xEF01}},
    {"SM2 encryption certificate", {0xAD01, 0xDF11, 0xEF01}},
    {"SM2 signing certificate", {0xAD01, 0xDF11, 0xEF02}},
    {"RSA encryption certificate", {0xAD01, 0xDF12, 0xEF01}},
    {"RSA signing certificate", {0xAD01, 0xDF12, 0xEF02}},
};
using KeyFiles = std::map<std::string, Bytes>;

// Read raw, not through any library.
KeyFiles ReadKeyFiles(const std::string &key) {
  KeyFiles files;
  vkey::RawCard card(key);
  for (const auto &[name, path] : kFiles) {
    if (card.SelectPath(path)) files[name] = card.ReadPrefixed().value_or(Bytes{});
  }
  return files;
}

class Interleaved : public legacytest::BothLibraries {
 protected:
  static void SetUpTestSuite() {
    if (!bound_) bound_ = BindCardCmd(api_);
  }
  void SetUp() override {
    BothLibraries::SetUp();
    ASSERT_TRUE(bound_) << "cardcmd.dll or one of its names is missing";
    key_ = NewKey(true);
    reader_ = vkey::ReaderOf(key_);
    files_ = ReadKeyFiles(key_);
    ASSERT_EQ(files_.size(), kFiles.size());
    for (const auto &[name, bytes] : files_) ASSERT_FALSE(bytes.empty()) << name;
  }
  void TearDown() override {
    for (const std::int32_t card : opened_) api_.QX_Close(card);
    other_.reset();
    BothLibraries::TearDown();
  }

  // The other program; `stepped`: it signs once before each of the caller's calls.
  bool StartOther(bool stepped) {
    other_ = std::make_unique<signing::SigningProcess>(reader_, stepped);
    stepped_ = stepped;
    return other_->WaitReady();
  }
  // A signature of the stepped program, between two of the caller's calls.
  void Between() {
    if (other_ && stepped_) {
      EXPECT_TRUE(other_->Step()) << "the other program's signature";
    }
  }
  std::int32_t Open() {
    const std::int32_t card = api_.QX_Open(DeviceIndexOfReader(reader_));
    if (card > 0) opened_.push_back(card);
    return card;
  }
  // SELECT (P1, data; kMf for none): the status word, 0 when the call failed.
  std::uint16_t Select(std::int32_t card, std::uint8_t p1, const std::uint8_t (&data)[2]) {
    Between();
    const bool none = &data == &kMf;
    std::uint16_t sw = 0;
    const int result = api_.Select_File(card, p1, 0, none ? 0 : 2, none ? nullptr : data, &sw);
    return result < 0 ? 0 : sw;
  }
  bool ReadAt(std::int32_t card, std::size_t offset, std::uint8_t length, std::uint8_t *out) {
    Between();
    std::uint16_t sw = 0;
    return api_.Read_Binary(card, 0, static_cast<std::uint8_t>(offset >> 8),
                            static_cast<std::uint8_t>(offset), 0, length, out, &sw) == length &&
           sw == kSwOk;
  }
  // The selected length-prefixed EF as certdesk reads it: the length, then 128-byte pieces.
  std::optional<Bytes> Read(std::int32_t card) {
    std::uint8_t head[2] = {};
    if (!ReadAt(card, 0, 2, head)) return std::nullopt;
    Bytes data(std::size_t{head[0]} << 8 | head[1]);
    for (std::size_t at = 0; at < data.size(); at += kPiece) {
      const auto n = static_cast<std::uint8_t>(std::min(kPiece, data.size() - at));
      if (!ReadAt(card, 2 + at, n, &data[at])) return std::nullopt;
    }
    return data;
  }
  // MF, application, SM2 container, `ef`.
  void SelectInSm2Container(std::int32_t card, const std::uint8_t (&ef)[2]) {
    EXPECT_EQ(Select(card, 0, kMf), kSwOk);
    EXPECT_EQ(Select(card, 1, kApp), kSwOk);
    EXPECT_EQ(Select(card, 1, kSm2Df), kSwOk);
    EXPECT_EQ(Select(card, 2, ef), kSwOk);
  }
  // The calls of the caller that must send nothing now.
  void ExpectNothingSent(std::int32_t card, const char *why) {
    const std::uint64_t before = vkey::Commands(key_);
    std::uint8_t piece[16] = {};
    std::uint16_t sw = 0;
    EXPECT_LT(api_.Read_Binary(card, 0, 0, 2, 0, sizeof piece, piece, &sw), 0) << why;
    EXPECT_LT(api_.Update_Binary(card, 0, 0, 2, sizeof kPattern, kPattern, &sw), 0) << why;
    EXPECT_LT(api_.Select_File(card, 2, 0, 2, kEf01, &sw), 0) << why;
    EXPECT_LT(api_.Select_File(card, 1, 0, 2, kSm2Df, &sw), 0) << why;
    EXPECT_EQ(vkey::Commands(key_), before) << why;
  }
  void ExpectKeyFiles(const KeyFiles &expected) {
    const KeyFiles now = ReadKeyFiles(key_);
    for (const auto &[name, bytes] : expected) {
      EXPECT_TRUE(now.count(name) && now.at(name) == bytes) << name << " changed";
    }
  }
  void ExpectOtherSignedRight() {
    ASSERT_TRUE(other_);
    EXPECT_EQ(other_->Finish(), "");
  }

  static CardCmd api_;
  static bool bound_;
  std::string key_, reader_;
  KeyFiles files_;
  std::unique_ptr<signing::SigningProcess> other_;
  bool stepped_ = false;
  std::vector<std::int32_t> opened_;
};

CardCmd Interleaved::api_;
bool Interleaved::bound_ = false;

// certdesk's tree (open, reset, serial, the device directory from the current DF, then each
// certificate from the MF down) and its PIN dialog (open, reset, the application as a child of
// the current DF, verify), with the other program's signature before every call.
TEST_F(Interleaved, CertdeskSequencesGetTheCallersFiles) {
  ASSERT_TRUE(StartOther(true)) << "the other program never got ready";
  std::int32_t card = Open();
  ASSERT_GT(card, 0);
  std::uint8_t answer[80] = {}, serial[64] = {};
  Between();
  EXPECT_EQ(api_.QX_IC_RESET(card, answer), 0);
  Between();
  EXPECT_EQ(api_.QX_GET_BCDSN(card, serial), 0);
  EXPECT_EQ(Select(card, 2, kEf01), kSwOk) << "the device directory, of the MF after the reset";
  EXPECT_EQ(Read(card), files_["device directory"]);
  SelectInSm2Container(card, kEf02);
  EXPECT_EQ(Read(card), files_["SM2 signing certificate"]);
  EXPECT_EQ(Select(card, 2, kEf01), kSwOk) << "an EF of the container after another";
  EXPECT_EQ(Read(card), files_["SM2 encryption certificate"]);
  Between();
  api_.QX_Close(card);

  card = Open();
  ASSERT_GT(card, 0);
  Between();
  EXPECT_EQ(api_.QX_IC_RESET(card, answer), 0);
  EXPECT_EQ(Select(card, 1, kApp), kSwOk) << "the application, a child of the MF";
  Between();
  EXPECT_EQ(api_.QX_VerifyPinUpDatePinInfoFile(card, kPin, 8), 0);
  Between();
  EXPECT_EQ(api_.QX_VerifyPinUpDatePinInfoFile(card, kWrongPin, 8), kTriesAfterOneWrong);
  Between();
  EXPECT_EQ(api_.QX_VerifyPinUpDatePinInfoFile(card, kPin, 8), 0);
  ExpectOtherSignedRight();
  ExpectKeyFiles(files_);
}

// A call that gave up waiting for the key another program held: the caller's next calls read
// and write its own file, not the one the other program left current.
TEST_F(Interleaved, AfterACallThatGaveUpTheCallersFileIsReadAndWritten) {
  const std::int32_t card = Open();
  ASSERT_GT(card, 0);
  SelectInSm2Container(card, kEf02);
  std::uint8_t head[2] = {};
  ASSERT_TRUE(ReadAt(card, 0, 2, head));

  // The other program signs on a slowed key, so that it is nearly always inside an export, and
  // stops there.
  ASSERT_TRUE(StartOther(false)) << "the other program never got ready";
  ASSERT_TRUE(vkey::Knob(key_, "answer_delay", "500"));
  const std::uint64_t sent = vkey::Commands(key_);
  const Clock::time_point slowed = Clock::now();
  while (vkey::Commands(key_) < sent + 3 && Clock::now() - slowed < std::chrono::seconds(20)) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ASSERT_GE(vkey::Commands(key_), sent + 3) << "the other program did not sign";
  // Stopped between two exports it holds nothing: then it goes on a little and is stopped again.
  std::int32_t read = 0;
  Clock::duration waited{};
  for (int attempt = 0; attempt < 5; ++attempt) {
    other_->Suspend();
    const Clock::time_point start = Clock::now();
    std::uint8_t piece[16] = {};
    std::uint16_t sw = 0;
    read = api_.Read_Binary(card, 0, 0, 2, 0, sizeof piece, piece, &sw);
    waited = Clock::now() - start;
    if (read < 0) break;
    other_->Resume();
    std::this_thread::sleep_for(std::chrono::milliseconds(700));
  }
  EXPECT_LT(read, 0) << "the other program never held the key when stopped";
  EXPECT_GE(waited, std::chrono::seconds(25)) << "gave up before the longest wait";
  ASSERT_TRUE(vkey::Knob(key_, "answer_delay", "off"));
  other_->Kill();  // ends holding the key

  EXPECT_EQ(Read(card), files_["SM2 signing certificate"]);
  std::uint16_t sw = 0;
  ASSERT_GE(api_.Update_Binary(card, 0, 0, 2, sizeof kPattern, kPattern, &sw), 0);
  EXPECT_EQ(sw, kSwOk);
  KeyFiles expected = files_;
  std::memcpy(expected["SM2 signing certificate"].data(), kPattern, sizeof kPattern);
  ExpectKeyFiles(expected);
}

// The card refuses to make the caller's selection current again: the caller's command is not
// sent, nor any that depends on the selection, until the caller selects the MF.
TEST_F(Interleaved, ARefusedResumptionSendsNothingUntilTheMasterFile) {
  ASSERT_TRUE(StartOther(true)) << "the other program never got ready";
  const std::int32_t card = Open();
  ASSERT_GT(card, 0);
  SelectInSm2Container(card, kEf02);
  Between();
  ASSERT_TRUE(vkey::Knob(key_, "fault_sw", "2:6A82"));  // the application's SELECT
  const std::uint64_t before = vkey::Commands(key_);
  std::uint16_t sw = 0;
  EXPECT_LT(api_.Update_Binary(card, 0, 0, 2, sizeof kPattern, kPattern, &sw), 0);
  EXPECT_EQ(vkey::Commands(key_), before + 2) << "the MF and the refused application only";
  ExpectNothingSent(card, "after the refusal");
  Between();
  ExpectNothingSent(card, "after the refusal and another program's signature");

  SelectInSm2Container(card, kEf02);
  EXPECT_EQ(Read(card), files_["SM2 signing certificate"]) << "afresh from the MF";
  ExpectOtherSignedRight();
  ExpectKeyFiles(files_);
}

// A selection by name, which cardcmd does not follow (the card answers 9000 without making it
// here): a lone caller goes on as before; once another program used the key, the caller's
// commands send nothing until it selects the MF.
TEST_F(Interleaved, AFormNotFollowedSendsNothingOnceAnotherCame) {
  ASSERT_TRUE(StartOther(true)) << "the other program never got ready";
  const std::int32_t card = Open();
  ASSERT_GT(card, 0);
  EXPECT_EQ(Select(card, 0, kMf), kSwOk);
  EXPECT_EQ(Select(card, 1, kApp), kSwOk);
  ASSERT_TRUE(vkey::Knob(key_, "fault_sw", "1:9000"));
  const char name[] = "KEYSIM-APP";
  std::uint16_t sw = 0;
  ASSERT_GE(api_.Select_File(card, 4, 0, sizeof name - 1,
                             reinterpret_cast<const std::uint8_t *>(name), &sw),
            0);
  ASSERT_EQ(sw, kSwOk);
  const std::uint64_t before = vkey::Commands(key_);
  ASSERT_GE(api_.Select_File(card, 2, 0, 2, kEf01, &sw), 0);
  EXPECT_EQ(sw, kSwOk);
  EXPECT_EQ(vkey::Commands(key_), before + 1) << "a lone caller's command as it comes";
  Between();
  ExpectNothingSent(card, "after another program's signature");

  EXPECT_EQ(Select(card, 0, kMf), kSwOk);
  EXPECT_EQ(Select(card, 1, kApp), kSwOk);
  EXPECT_EQ(Select(card, 2, kEf01), kSwOk);
  EXPECT_EQ(Read(card), files_["container directory"]) << "afresh from the MF";
  ExpectOtherSignedRight();
  ExpectKeyFiles(files_);
}

}  // namespace
