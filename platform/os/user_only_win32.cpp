#include "platform/os/user_only_win32.h"

namespace os {

UserOnly::UserOnly(DWORD access) {
  HANDLE token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return;
  DWORD size = 0;
  if (GetTokenInformation(token, TokenUser, user_, sizeof user_, &size)) {
    PSID sid = reinterpret_cast<const TOKEN_USER *>(user_)->User.Sid;
    auto *acl = reinterpret_cast<ACL *>(acl_);
    ready_ = InitializeAcl(acl, sizeof acl_, ACL_REVISION) &&
             AddAccessAllowedAce(acl, ACL_REVISION, access, sid) &&
             InitializeSecurityDescriptor(&descriptor_, SECURITY_DESCRIPTOR_REVISION) &&
             SetSecurityDescriptorDacl(&descriptor_, TRUE, acl, FALSE);
    if (ready_) Label(token);
  }
  CloseHandle(token);
  attributes_ = {sizeof attributes_, &descriptor_, FALSE};
}

// An elevated maker would label the object high by default, and no-write-up would keep the
// user's medium programs from waiting on it or writing it. Low is the lowest label every
// ordinary process of the user (low, medium, high or system integrity) may write through; other
// users are kept out by the DACL whatever the label. Only untrusted-level sandboxes stay below
// it. A label above the maker's own level needs a privilege, so a maker below low (or a system
// that reports no level) leaves the default; so does a system without labels: the DACL alone.
void UserOnly::Label(HANDLE token) {
  alignas(TOKEN_MANDATORY_LABEL) BYTE level[sizeof(TOKEN_MANDATORY_LABEL) + SECURITY_MAX_SID_SIZE];
  DWORD size = 0;
  if (!GetTokenInformation(token, TokenIntegrityLevel, level, sizeof level, &size)) return;
  PSID own = reinterpret_cast<const TOKEN_MANDATORY_LABEL *>(level)->Label.Sid;
  const UCHAR count = *GetSidSubAuthorityCount(own);
  if (count == 0 || *GetSidSubAuthority(own, count - 1) < SECURITY_MANDATORY_LOW_RID) return;
  SID low = {SID_REVISION, 1, SECURITY_MANDATORY_LABEL_AUTHORITY, {SECURITY_MANDATORY_LOW_RID}};
  auto *sacl = reinterpret_cast<ACL *>(sacl_);
  if (InitializeAcl(sacl, sizeof sacl_, ACL_REVISION) &&
      AddMandatoryAce(sacl, ACL_REVISION, 0, SYSTEM_MANDATORY_LABEL_NO_WRITE_UP, &low))
    SetSecurityDescriptorSacl(&descriptor_, TRUE, sacl, FALSE);
}

}  // namespace os
