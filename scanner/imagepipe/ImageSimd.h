// The instruction sets the image pipe's pixel loops use: SSE2 as the baseline, AVX2 where the
// processor has it, and the plain C++ path, which tests and benchmarks can choose.
#pragma once

#include <windows.h>

namespace QVImagePipeline {

enum class SimdLevel : int { Scalar = 0, Sse2 = 1, Avx2 = 2 };

// The best level this processor offers (read once from cpuid).
SimdLevel SupportedSimdLevel();

// The level the transforms use: the supported one unless limited. Transforms read it when they
// set up for an image; thread-safe.
SimdLevel ActiveSimdLevel();

// Limits the level for transforms set up from now on (tests and benchmarks); returns the level
// now active (never above what the processor offers).
SimdLevel LimitSimdLevel(SimdLevel level);

// Saturates to 0..255: the one clamp of the pipe's sample arithmetic.
inline BYTE ClampToByte(int v) { return static_cast<BYTE>(v < 0 ? 0 : (v > 255 ? 255 : v)); }

}  // namespace QVImagePipeline
