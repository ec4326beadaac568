// Inverse DCT of one 8x8 block and its conversion to samples, with the fax luminance clipping compensation.
#pragma once

#include <windows.h>

namespace QVImagePipeline {

// Pure functions (reentrant).
// `coef` holds 64 dequantised coefficients in natural order with 5 fractional bits; it is left
// unchanged. The 8 rows of 8 samples go to `dst`, `stride` bytes apart.
void JpegIdctStore(const LONG* coef, BYTE* dst, DWORD stride);
// The same with the clipping compensation of fax luminance.
void JpegIdctStoreCompensated(const LONG* coef, BYTE* dst, DWORD stride);
// Samples from inverse-DCT results (5 fractional bits) with the clipping compensation.
void JpegClipCompensate(const LONG* values, BYTE* dst, DWORD stride);
// A block whose only coefficient is the DC one.
void JpegDcStore(LONG dc, BYTE* dst, DWORD stride);

}  // namespace QVImagePipeline
