// Inverse DCT of one 8x8 block and its conversion to samples, with the fax luminance clipping compensation.
#pragma once

#include "scanner/imagepipe/ImageSimd.h"

#include <windows.h>

namespace QVImagePipeline {

// Pure functions (reentrant).
// `coef` holds 64 dequantised coefficients in natural order with 5 fractional bits; it is left
// unchanged.

// The inverse DCT in plain C++: the reference of every other path. The 64 results (5 fractional
// bits, no level shift) go to `out` in raster order.
void JpegIdctScalar(const LONG* coef, LONG* out);

// A sample from an inverse-DCT result: level shift, rounding, clamp.
inline BYTE JpegSample(LONG v) { return ClampToByte((v + 4112) >> 5); }

// Inverse DCT to samples: 8 rows of 8 samples to `dst`, `stride` bytes apart.
using JpegIdctStoreFn = void (*)(const LONG* coef, BYTE* dst, DWORD stride);
// The path for an instruction set (all give the same samples).
JpegIdctStoreFn JpegIdctStoreFor(SimdLevel level);
// The path of the active instruction set.
void JpegIdctStore(const LONG* coef, BYTE* dst, DWORD stride);

// The same with the clipping compensation of fax luminance.
void JpegIdctStoreCompensated(const LONG* coef, BYTE* dst, DWORD stride);
// Samples from inverse-DCT results (5 fractional bits) with the clipping compensation.
void JpegClipCompensate(const LONG* values, BYTE* dst, DWORD stride);
// A block whose only coefficient is the DC one.
void JpegDcStore(LONG dc, BYTE* dst, DWORD stride);

// The AVX2 path (JpegIdctAvx2.cpp); call only where the processor has AVX2.
void JpegIdctStoreAvx2(const LONG* coef, BYTE* dst, DWORD stride);

}  // namespace QVImagePipeline
