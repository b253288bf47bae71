// Two processes signing through tokencore at once on the PC/SC reader of pcscd and vpcd
// (pcsc_harness.h): children of this program (tests/legacy/key_sharing.h), in its namespaces,
// check every signature with OpenSSL; the key comes out as it was (tests/legacy/key_intact.h).
// A PC/SC program beside them, outside these libraries, puts no command inside an export.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "child_group.h"
#include "key_intact.h"
#include "key_sharing.h"
#include "library_roles.h"
#include "outside_client.h"
#include "pcsc_harness.h"

namespace {

constexpr std::uint32_t kSerial = 20261211;
constexpr int kWorkMs = 2500;
// Long enough for an outside command to fall between an export's commands many times over.
constexpr int kBesideWorkMs = 5000;

class PcscProcesses : public ::testing::Test {
 protected:
  void SetUp() override {
    bool installed = false;
    const std::string why = riotest::private_pcscd(installed);
    if (!installed) GTEST_SKIP() << why;
    ASSERT_EQ(why, "");
    ASSERT_TRUE(key_.start(kSerial, true));
    // The children reach the key as a PC/SC card only.
    riotest::set_addr_env("");
    reader_ = riotest::wait_for_pcsc_card();
    ASSERT_FALSE(reader_.empty()) << "vpcd reader never showed a card";
    before_ = legacytest::ReadKeyImage(reader_);
    ASSERT_EQ(before_.certificates.size(), 4u);
  }

  // An RSA and an SM2 signer in processes of their own for `work_ms`, `beside` started once
  // they are set up; every failure reported.
  void RunTwoSigners(
      int work_ms, const std::function<void()> &beside = [] {}) {
    keyshare::ChildGroup children(reader_, work_ms);
    children.Start({"tokencore rsa-sign", "tokencore sm2-sign"});
    ASSERT_TRUE(children.SetUpInTurn()) << "a child neither set up nor ended";
    beside();
    children.Go();
    for (const std::string &failed : children.Join()) ADD_FAILURE() << failed;
  }

  void ExpectKeyIntact() {
    for (const std::string &line : Differences(before_, legacytest::ReadKeyImage(reader_))) {
      ADD_FAILURE() << line;
    }
    legacytest::ExpectKeyWorks(reader_, "|");
  }

  riotest::VpcdKey key_;
  std::string reader_;
  legacytest::KeyImage before_;
};

TEST_F(PcscProcesses, TwoSignersGetOnlyRightSignaturesAndLeaveTheKeyIntact) {
  RunTwoSigners(kWorkMs);
  ExpectKeyIntact();
}

// A program that selects the master file every 2 ms between an export's commands would make
// the card sign with the wrong key or file: the export holds the card meanwhile.
TEST_F(PcscProcesses, AnOutsideProgramsCommandsFallOnlyBetweenExports) {
  riotest::OutsideClient outside;
  ASSERT_TRUE(outside.Connect(reader_));
  RunTwoSigners(kBesideWorkMs, [&] { outside.StartSelecting(); });
  outside.Stop();
  EXPECT_GT(outside.answered(), 0) << "the outside program never reached the card";
  ExpectKeyIntact();
}

}  // namespace

// The program: a child when its arguments say so, else the tests.
int main(int argc, char **argv) {
  if (const int child = keyshare::RunChild(argc, argv, legacytest::LibraryRoles()); child >= 0) {
    return child;
  }
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
