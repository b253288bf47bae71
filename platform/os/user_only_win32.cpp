#include "platform/os/user_only_win32.h"

namespace os {

UserOnly::UserOnly(DWORD access) {
  HANDLE token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return;
  DWORD size = 0;
  const bool got = GetTokenInformation(token, TokenUser, user_, sizeof user_, &size);
  CloseHandle(token);
  if (!got) return;
  PSID sid = reinterpret_cast<const TOKEN_USER *>(user_)->User.Sid;
  auto *acl = reinterpret_cast<ACL *>(acl_);
  ready_ = InitializeAcl(acl, sizeof acl_, ACL_REVISION) &&
           AddAccessAllowedAce(acl, ACL_REVISION, access, sid) &&
           InitializeSecurityDescriptor(&descriptor_, SECURITY_DESCRIPTOR_REVISION) &&
           SetSecurityDescriptorDacl(&descriptor_, TRUE, acl, FALSE);
  attributes_ = {sizeof attributes_, &descriptor_, FALSE};
}

}  // namespace os
