// Arithmetic of the scan path: inches to 1/300 inch, buffer sizes, the black-and-white threshold
// scale, and the 180-degree turn of a duplex back side's lines. Pure functions; reentrant.
#pragma once

#include <windows.h>

#include "scanner/contract/ScannerRecords.h"

#include <cstddef>
#include <cstdint>

// Inches to 1/300 inch: floor(v * 300 + 0.5); NaN or a negative value gives 0, a value beyond
// 32 bits the largest ULONG.
ULONG InchesToDots(double inches);
// Whole inches, the fraction cut off (for lengths reported in inches and log lines).
LONG WholeInches(double inches);
USHORT ClampUShort(LONG value);

// Bits per pixel of a scan mode and bits per channel: 24, 48, 8, 16 or 1; 0 for any other pair.
ULONG BitsPerPixel(ULONG scanMode, BYTE bitsPerChannel);
// Pixel width and height and the line length of a parameter set (geometry in 1/300 inch unless
// T_PIXELCOORDINATES), computed in 64 bits. False when a value does not fit 32 bits or the
// bits per pixel are 0.
bool ComputeBufferInfo(const SCANNER_PARAMETERS& params, ULONG bitsPerPixel, BUFFER_INFO& info);

// The threshold from the client's scale (0 to 0xFFFF) to the device's (0 to 255).
ULONG DeviceThreshold(ULONG clientThreshold);

// The largest back-side buffer the read-ahead allocates, in bytes.
constexpr uint64_t kMaxBackSideBytes = uint64_t(1) << 30;

// One line of `bytes` bytes turned by 180 degrees into `out` (same length): colour space 3 swaps
// 3-byte pixels end for end, 2 reverses the bytes, 1 reverses the first `pixels` bits (most
// significant bit first; at most the line's bits; the bits after them stay at the end), any other
// colour space copies the line.
void TurnLine(const BYTE* in, BYTE* out, size_t bytes, LONG colorSpace, uint64_t pixels);
