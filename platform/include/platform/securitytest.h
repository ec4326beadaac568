// Test switches of the security calls: building an access list that fails, as on a machine out of
// memory, and files owned by another user, so that callers' handling of both can be tested.
#pragma once

#include <string>

namespace plat::security {

// While set (process-wide), SetEntriesInAclW answers ERROR_NOT_ENOUGH_MEMORY and
// AllocateAndInitializeSid fails with it.
void SetDescriptorBuildFailure(bool fail);

// While set (process-wide), GetNamedSecurityInfoW answers this owner (a SID text such as
// "S-1-5-21-1-2-3-1001") for the file or folder at `path` (a Windows path, letter case ignored);
// an empty SID clears the path's entry. The object must exist all the same.
void SetPathOwner(const std::u16string& path, const std::u16string& sid);
// The SID text of the account the process runs as (what OpenProcessToken names).
std::u16string ProcessUserSid();

}  // namespace plat::security
