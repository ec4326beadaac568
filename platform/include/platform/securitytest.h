// Test switch of the security calls: makes building an access list fail, as a machine out of
// memory would, so that callers' handling of a descriptor they cannot build can be tested.
#pragma once

namespace plat::security {

// While set (process-wide), SetEntriesInAclW answers ERROR_NOT_ENOUGH_MEMORY and
// AllocateAndInitializeSid fails with it.
void SetDescriptorBuildFailure(bool fail);

}  // namespace plat::security
