// A cheap test whether the registry may have changed, for callers that cache what they read.
#pragma once

#include <atomic>
#include <cstdint>

namespace plat {

namespace regstamp {

// Published by the registry store: the epoch of the platform root (bumped at every root change)
// and the mapped generation counter that every registry write of any process bumps (null while
// the registry is not open here). Read only through RegistryChangeStamp.
struct Source {
    std::atomic<uint64_t> epoch{1};
    std::atomic<const std::atomic<uint64_t>*> generation{nullptr};
};
extern Source g_source;

}  // namespace regstamp

// A value that changes whenever the registry this process sees may have changed: a write by
// any process that shares the platform root, or a new platform root. 0 means "unknown" (the
// registry is not open yet): a caller then reads the registry. Lock-free and thread-safe; inline,
// since it sits on the logging's hot path (a handful of loads, no call).
inline uint64_t RegistryChangeStamp() {
    uint64_t epoch = regstamp::g_source.epoch.load(std::memory_order_acquire);
    const std::atomic<uint64_t>* generation = regstamp::g_source.generation.load(std::memory_order_acquire);
    if (!generation) return 0;
    uint64_t value = generation->load(std::memory_order_acquire);
    if (regstamp::g_source.epoch.load(std::memory_order_acquire) != epoch) return 0;
    return (epoch << 40) + value + 1;
}

}  // namespace plat
