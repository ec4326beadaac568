// A cheap test whether the registry may have changed, for callers that cache what they read.
#pragma once

#include <cstdint>

namespace plat {

// A value that changes whenever the registry this process sees may have changed: a write by
// any process that shares the platform root, or a new platform root. 0 means "unknown" (the
// registry is not open yet): a caller then reads the registry. Lock-free and thread-safe.
uint64_t RegistryChangeStamp();

}  // namespace plat
