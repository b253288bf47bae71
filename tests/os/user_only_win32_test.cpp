// Windows: the named objects behind a key's lock, the holder marks and the shared mappings are
// the current user's alone, made with a DACL of one ACE that grants that user (the process
// token's user) all access, whoever's default security the creating process carries, and a low
// integrity label, so that the user's programs of every integrity level may use them.
#include <windows.h>
// After windows.h.
#include <aclapi.h>
#include <gtest/gtest.h>
#include <sddl.h>

#include <cstdio>
#include <string>

#include "platform/os/os.h"

namespace {

std::string UniqueName(const char *what) {
  return std::string("tokentest.") + std::to_string(GetCurrentProcessId()) + ".dacl." + what;
}

// The object's mandatory label ACE, or nullptr where it has none; `why` gets what failed.
const SYSTEM_MANDATORY_LABEL_ACE *ReadLabel(HANDLE object, PSECURITY_DESCRIPTOR *descriptor,
                                            std::string *why) {
  PACL sacl = nullptr;
  const DWORD read = GetSecurityInfo(object, SE_KERNEL_OBJECT, LABEL_SECURITY_INFORMATION, nullptr,
                                     nullptr, nullptr, &sacl, descriptor);
  void *ace = nullptr;
  if (read != ERROR_SUCCESS)
    *why = "reading it failed with error " + std::to_string(read);
  else if (!sacl || sacl->AceCount != 1 || !GetAce(sacl, 0, &ace))
    *why = "the object has no single label ACE";
  return static_cast<const SYSTEM_MANDATORY_LABEL_ACE *>(ace);
}

// Empty where the system keeps a low label given at an object's making and reads it back
// (labels made here independently, from their text form); otherwise why it does not.
std::string LabelsUnsupported() {
  PSECURITY_DESCRIPTOR given = nullptr;
  if (!ConvertStringSecurityDescriptorToSecurityDescriptorA("S:(ML;;NW;;;LW)", SDDL_REVISION_1,
                                                            &given, nullptr))
    return "a label's text form is not understood";
  SECURITY_ATTRIBUTES attributes = {sizeof attributes, given, FALSE};
  HANDLE probe = CreateEventA(&attributes, TRUE, FALSE, nullptr);
  LocalFree(given);
  if (!probe) return "an event with a label is not made";
  std::string why;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  const SYSTEM_MANDATORY_LABEL_ACE *label = ReadLabel(probe, &descriptor, &why);
  if (label && label->Header.AceType != SYSTEM_MANDATORY_LABEL_ACE_TYPE)
    why = "the label reads back as an ACE of type " + std::to_string(label->Header.AceType);
  if (descriptor) LocalFree(descriptor);
  CloseHandle(probe);
  return why.empty() ? why : "the system keeps no label given to an object: " + why;
}

void ExpectLowLabel(HANDLE object) {
  std::string why;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  const SYSTEM_MANDATORY_LABEL_ACE *label = ReadLabel(object, &descriptor, &why);
  if (label) {
    EXPECT_EQ(label->Header.AceType, SYSTEM_MANDATORY_LABEL_ACE_TYPE);
    EXPECT_EQ(label->Mask, static_cast<DWORD>(SYSTEM_MANDATORY_LABEL_NO_WRITE_UP));
    SID low = {SID_REVISION, 1, SECURITY_MANDATORY_LABEL_AUTHORITY, {SECURITY_MANDATORY_LOW_RID}};
    EXPECT_TRUE(EqualSid(const_cast<DWORD *>(&label->SidStart), &low));
  } else {
    ADD_FAILURE() << "label: " << why;
  }
  if (descriptor) LocalFree(descriptor);
}

void ExpectUserOnly(HANDLE object, DWORD all_access, bool labels) {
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
  if (labels) ExpectLowLabel(object);
  CloseHandle(object);
}

bool prepared = false;
void Prepare() { prepared = true; }

TEST(UserOnlyTest, KeyLockHolderMarkAndMappingAreTheUsersAlone) {
  const std::string unsupported = LabelsUnsupported();
  if (!unsupported.empty()) std::printf("labels not checked: %s\n", unsupported.c_str());
  const std::string lock = UniqueName("lock");
  os::NamedLock *opened = os::OpenNamedLock(lock.c_str());
  ASSERT_NE(opened, nullptr);
  ASSERT_TRUE(os::TakeNamedLock(opened, 0));
  EXPECT_EQ(os::NamedLockTakings(opened), 1u);
  os::GiveNamedLock(opened);
  const std::string mark = UniqueName("mark");
  os::HoldNamed(mark.c_str(), Prepare);
  EXPECT_TRUE(prepared);
  const std::string mapping = UniqueName("mapping");
  os::SharedMapping made(mapping.c_str(), 64);
  EXPECT_TRUE(made.IsOpen());
  HANDLE held = OpenEventA(SYNCHRONIZE, FALSE, mark.c_str());
  EXPECT_EQ(WaitForSingleObject(held, 0), static_cast<DWORD>(WAIT_OBJECT_0));
  CloseHandle(held);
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
      {"shared mapping", OpenFileMappingA(READ_CONTROL, FALSE, mapping.c_str()),
       SECTION_ALL_ACCESS},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    ExpectUserOnly(c.object, c.all_access, unsupported.empty());
  }
  os::LetGoHeldNames();
  os::CloseNamedLock(opened);
}

}  // namespace
