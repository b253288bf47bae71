// Windows: the security of the named objects of the libraries, whoever makes them.
#pragma once

#include <windows.h>

namespace os {

// Security attributes whose DACL grants the current user (the process token's user) alone
// `access` to an object, whatever the elevation and integrity level of the process that makes
// it: the object is labelled low integrity, so that the DACL, not the maker's level, decides.
class UserOnly {
 public:
  explicit UserOnly(DWORD access);
  UserOnly(const UserOnly &) = delete;
  UserOnly &operator=(const UserOnly &) = delete;
  // nullptr when the descriptor could not be made.
  SECURITY_ATTRIBUTES *get() { return ready_ ? &attributes_ : nullptr; }

 private:
  void Label(HANDLE token);

  alignas(TOKEN_USER) BYTE user_[sizeof(TOKEN_USER) + SECURITY_MAX_SID_SIZE] = {};
  alignas(ACL) BYTE acl_[sizeof(ACL) + sizeof(ACCESS_ALLOWED_ACE) + SECURITY_MAX_SID_SIZE] = {};
  alignas(ACL)
      BYTE sacl_[sizeof(ACL) + sizeof(SYSTEM_MANDATORY_LABEL_ACE) + SECURITY_MAX_SID_SIZE] = {};
  SECURITY_DESCRIPTOR descriptor_ = {};
  SECURITY_ATTRIBUTES attributes_ = {};
  bool ready_ = false;
};

}  // namespace os
