// Arithmetic of the scan path.
#include "scanner/object/ScanGeometry.h"

#include <cmath>
#include <cstring>

ULONG InchesToDots(double inches) {
    if (!(inches > 0)) return 0;
    const double dots = std::floor(inches * 300.0 + 0.5);
    if (dots >= 4294967295.0) return 0xFFFFFFFFu;
    return static_cast<ULONG>(dots);
}

LONG WholeInches(double inches) {
    if (!(inches > 0)) return 0;
    if (inches >= 2147483647.0) return 0x7FFFFFFF;
    return static_cast<LONG>(inches);
}

USHORT ClampUShort(LONG value) {
    if (value < 0) return 0;
    if (value > 0xFFFF) return 0xFFFF;
    return static_cast<USHORT>(value);
}

ULONG BitsPerPixel(ULONG scanMode, BYTE bitsPerChannel) {
    if (scanMode == SCAN_MODE_COLOR) return bitsPerChannel == 8 ? 24 : bitsPerChannel == 16 ? 48 : 0;
    if (scanMode == SCAN_MODE_GREYSCALE) return bitsPerChannel == 8 ? 8 : bitsPerChannel == 16 ? 16 : 0;
    if (scanMode == SCAN_MODE_BW) return bitsPerChannel == 1 ? 1 : 0;
    return 0;
}

bool ComputeBufferInfo(const SCANNER_PARAMETERS& params, ULONG bitsPerPixel, BUFFER_INFO& info) {
    if (bitsPerPixel == 0) return false;
    uint64_t width = params.dwWidth, height = params.dwLength;
    if (!(params.dwScanOptions & T_PIXELCOORDINATES)) {
        width = uint64_t(params.wXResolution) * params.dwWidth / 300;
        height = uint64_t(params.wYResolution) * params.dwLength / 300;
    }
    const uint64_t line = (width * bitsPerPixel + 7) / 8;
    if (width > 0xFFFFFFFFu || height > 0xFFFFFFFFu || line > 0xFFFFFFFFu) return false;
    info.dwPixelWidth = static_cast<ULONG>(width);
    info.dwPixelHeight = static_cast<ULONG>(height);
    info.dwBytesPerLine = static_cast<ULONG>(line);
    return true;
}

ULONG DeviceThreshold(ULONG clientThreshold) {
    const uint64_t value = (uint64_t(clientThreshold) * 255 + 32767) / 65535;
    return value > 255 ? 255 : static_cast<ULONG>(value);
}

void TurnLine(const BYTE* in, BYTE* out, size_t bytes, LONG colorSpace, uint64_t pixels) {
    if (bytes == 0) return;
    if (colorSpace == 3) {
        const size_t count = bytes / 3;
        for (size_t i = 0; i < count; ++i) std::memcpy(out + 3 * i, in + 3 * (count - 1 - i), 3);
        std::memcpy(out + 3 * count, in + 3 * count, bytes - 3 * count);
    } else if (colorSpace == 2) {
        for (size_t i = 0; i < bytes; ++i) out[i] = in[bytes - 1 - i];
    } else if (colorSpace == 1) {
        const uint64_t bits = uint64_t(bytes) * 8;
        const uint64_t n = pixels < bits ? pixels : bits;
        std::memcpy(out, in, bytes);  // the bits after the last pixel stay
        auto bit = [](const BYTE* line, uint64_t i) { return (line[i / 8] >> (7 - i % 8)) & 1; };
        for (uint64_t i = 0; i < n; ++i) {
            const BYTE mask = static_cast<BYTE>(0x80u >> (i % 8));
            if (bit(in, n - 1 - i))
                out[i / 8] |= mask;
            else
                out[i / 8] &= static_cast<BYTE>(~mask);
        }
    } else {
        std::memcpy(out, in, bytes);
    }
}
