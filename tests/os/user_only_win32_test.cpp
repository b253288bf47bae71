// Windows: the named objects behind a key's lock and the holder marks are the current user's
// alone, made with a DACL of one ACE that grants that user (the process token's user) all
// access, whoever's default security the creating process carries.
#include <windows.h>
// After windows.h.
#include <aclapi.h>
#include <gtest/gtest.h>

#include <string>

#include "platform/os/os.h"

namespace {

std::string UniqueName(const char *what) {
  return std::string("tokentest.") + std::to_string(GetCurrentProcessId()) + ".dacl." + what;
}

void ExpectUserOnly(HANDLE object, DWORD all_access) {
  ASSERT_NE(object, nullptr);
  HANDLE token = nullptr;
  ASSERT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token));
  alignas(TOKEN_USER) BYTE user[sizeof(TOKEN_USER) + SECURITY_MAX_SID_SIZE];
  DWORD size = 0;
  ASSERT_TRUE(GetTokenInformation(token, TokenUser, user, sizeof user, &size));
  CloseHandle(token);
  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  ASSERT_EQ(GetSecurityInfo(object, SE_KERNEL_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr,
                            &dacl, nullptr, &descriptor),
            static_cast<DWORD>(ERROR_SUCCESS));
  ASSERT_NE(dacl, nullptr);
  EXPECT_EQ(dacl->AceCount, 1);
  void *ace = nullptr;
  ASSERT_TRUE(GetAce(dacl, 0, &ace));
  const auto *allowed = static_cast<const ACCESS_ALLOWED_ACE *>(ace);
  EXPECT_EQ(allowed->Header.AceType, ACCESS_ALLOWED_ACE_TYPE);
  EXPECT_EQ(allowed->Mask & all_access, all_access);
  EXPECT_TRUE(EqualSid(const_cast<DWORD *>(&allowed->SidStart),
                       reinterpret_cast<TOKEN_USER *>(user)->User.Sid));
  LocalFree(descriptor);
  CloseHandle(object);
}

void Prepare() {}

TEST(UserOnlyTest, KeyLockAndHolderMarkAreTheUsersAlone) {
  const std::string lock = UniqueName("lock");
  ASSERT_NE(os::OpenNamedLock(lock.c_str()), nullptr);
  const std::string mark = UniqueName("mark");
  os::HoldNamed(mark.c_str(), Prepare);
  const std::string local = "Local\\" + lock;
  const struct {
    const char *what;
    HANDLE object;
    DWORD all_access;
  } cases[] = {
      {"lock's mutex", OpenMutexA(READ_CONTROL, FALSE, local.c_str()), MUTEX_ALL_ACCESS},
      {"lock's counts", OpenFileMappingA(READ_CONTROL, FALSE, (local + ".counts").c_str()),
       SECTION_ALL_ACCESS},
      {"holder mark", OpenEventA(READ_CONTROL, FALSE, mark.c_str()), EVENT_ALL_ACCESS},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    ExpectUserOnly(c.object, c.all_access);
  }
  os::LetGoHeldNames();
}

}  // namespace
