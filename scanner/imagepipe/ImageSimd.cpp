// The instruction sets the image pipe's pixel loops use.
#include "scanner/imagepipe/ImageSimd.h"

#include <atomic>

namespace QVImagePipeline {

namespace {

// Starts at the highest level, so the active level equals the supported one until LimitSimdLevel
// lowers it.
std::atomic<int> s_limit{static_cast<int>(SimdLevel::Avx2)};

}  // namespace

SimdLevel SupportedSimdLevel() {
    // The static is initialised once, on first call; builds for other processors always get
    // Scalar.
    static const SimdLevel s_supported = [] {
#if defined(__x86_64__) || defined(__i386__)
        __builtin_cpu_init();
        if (__builtin_cpu_supports("avx2")) return SimdLevel::Avx2;
        if (__builtin_cpu_supports("sse2")) return SimdLevel::Sse2;
#endif
        return SimdLevel::Scalar;
    }();
    return s_supported;
}

SimdLevel ActiveSimdLevel() {
    const int supported = static_cast<int>(SupportedSimdLevel());
    const int limit = s_limit.load(std::memory_order_relaxed);
    // The lower of the two wins: a limit of Avx2 (2) on a processor with only SSE2 (1) gives Sse2.
    return static_cast<SimdLevel>(limit < supported ? limit : supported);
}

SimdLevel LimitSimdLevel(SimdLevel level) {
    // A later call with a higher limit raises the active level again, up to what the processor
    // supports.
    s_limit.store(static_cast<int>(level), std::memory_order_relaxed);
    return ActiveSimdLevel();
}

}  // namespace QVImagePipeline
