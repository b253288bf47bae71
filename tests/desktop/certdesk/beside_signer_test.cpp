// certdesk used as a person uses it while a host program signs on the same key in a loop through
// tokencore: the tree shows the key, verify-PIN and change-PIN give the answers they give alone,
// the PIN ends as it began, and every signature the host got verifies.
#include <gtest/gtest.h>

#include <memory>

#include "certdesk_app.h"
#include "key_layouts.h"
#include "signing_process.h"
#include "tests/desktop/support/screenshot.h"

namespace certdesk_test {
namespace {

constexpr char kChangedPin[] = "abcd1234";

class BesideSigner : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(vkey::Attach()) << "no keysimd";
    key_ = ProvisionedKey("SIGNER");
    ASSERT_FALSE(key_.empty());
    signer_ = std::make_unique<signing::SigningProcess>(vkey::ReaderOf(key_), false);
    ASSERT_TRUE(signer_->WaitReady()) << "the host never signed";
  }
  bool WaitText(HWND dialog, int id, const std::string &text) {
    return desktop::WaitUntil([&] { return ControlText(dialog, id) == text; });
  }
  // OK on a filled dialog: the message box it brings; the dialog closed afterwards.
  MessageBoxView Submit(HWND dialog, const char *screenshot) {
    if (screenshot) {
      EXPECT_TRUE(SaveWindowScreenshot(dialog, screenshot));
    }
    desktop::PostCommand(dialog, IDOK);
    const MessageBoxView answer = app_.TakeMessage();
    if (IsWindow(dialog)) desktop::PostCommand(dialog, IDCANCEL);
    desktop::WaitUntil([&] { return !IsWindow(dialog); });
    return answer;
  }
  MessageBoxView Verify(const std::string &pin, const char *screenshot = nullptr) {
    HWND dialog = app_.OpenPinDialog(kVerify, "SIGNER", kSm2Sign);
    if (!dialog) return {"[no verify dialog]", MessageIcon::kNone, {}};
    desktop::Type(dialog, kVerifyEdit, pin);
    if (!WaitText(dialog, kVerifyEdit, pin)) return {"[PIN not typed]", MessageIcon::kNone, {}};
    return Submit(dialog, screenshot);
  }
  MessageBoxView Change(const std::string &current, const std::string &fresh,
                        const char *screenshot = nullptr) {
    HWND dialog = app_.OpenPinDialog(kChange, "SIGNER", kRsaEnc);
    if (!dialog) return {"[no change dialog]", MessageIcon::kNone, {}};
    const std::pair<int, std::string> boxes[] = {
        {kCurrentPin, current}, {kNewPin, fresh}, {kConfirmPin, fresh}};
    for (const auto &[id, text] : boxes) {
      desktop::Type(dialog, id, text);
      if (!WaitText(dialog, id, text)) return {"[boxes not filled]", MessageIcon::kNone, {}};
    }
    return Submit(dialog, screenshot);
  }

  std::string key_;
  std::unique_ptr<signing::SigningProcess> signer_;
  Certdesk app_;
};

TEST_F(BesideSigner, TreeAndPinDialogsAnswerAsAlone) {
  ASSERT_TRUE(app_.Start());
  ASSERT_TRUE(app_.WaitForTree({{"SIGNER", kSm2Enc, kSm2Sign, kRsaEnc, kRsaSign}}))
      << Describe(Texts(app_.Tree()));
  EXPECT_TRUE(SaveWindowScreenshot(app_.main(), "certdesk_beside_signer_tree.png"));

  const MessageBoxView verified{"验证USBKey密码成功！", MessageIcon::kInformation, {IDOK}};
  EXPECT_EQ(Verify(kProvisionedPin, "certdesk_beside_signer_verify.png"), verified);
  EXPECT_EQ(Verify(kWrongPin), Warning(TriesLeft(9)));
  EXPECT_EQ(Verify(kProvisionedPin), verified);

  const MessageBoxView changed{"修改USBKey密码成功！", MessageIcon::kInformation, {IDOK}};
  EXPECT_EQ(Change(kProvisionedPin, kChangedPin, "certdesk_beside_signer_change.png"), changed);
  EXPECT_EQ(Change(kChangedPin, kProvisionedPin), changed);

  // The tree built again, the host still signing.
  PostMessageA(app_.main(), kRefreshMessage, 0, 0);
  EXPECT_TRUE(app_.WaitForTree({{"SIGNER", kSm2Enc, kSm2Sign, kRsaEnc, kRsaSign}}));
  int signatures = 0;
  EXPECT_EQ(signer_->Finish(&signatures), "");
  RecordProperty("signatures", signatures);
  EXPECT_EQ(app_.Close(), 0);
  EXPECT_EQ(RawVerify(key_, 0xAD01, kProvisionedPin), 0) << "the PIN as it began";
}

}  // namespace
}  // namespace certdesk_test

// The program: the host's signing process when its arguments say so, else the test.
int main(int argc, char **argv) {
  if (const int child = signing::RunSigningProcess(argc, argv); child >= 0) return child;
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
