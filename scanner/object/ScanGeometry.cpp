// Arithmetic of the scan path.
#include "scanner/object/ScanGeometry.h"

#include <cmath>
#include <cstdint>
#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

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

namespace {

// Each byte's bits in the other order.
struct ReversedBits {
    BYTE of[256];
    constexpr ReversedBits() : of() {
        for (int v = 0; v < 256; ++v) {
            int r = 0;
            for (int b = 0; b < 8; ++b)
                if (v & (1 << b)) r |= 0x80 >> b;
            of[v] = static_cast<BYTE>(r);
        }
    }
};
constexpr ReversedBits kReversedBits;

#if defined(__x86_64__) || defined(__i386__)
bool HasSsse3() {
    static const bool s_has = [] {
        __builtin_cpu_init();
        return __builtin_cpu_supports("ssse3") != 0;
    }();
    return s_has;
}

// The byte shuffles that turn 16 pixels of 3 bytes (48 bytes in three registers) end for end:
// output register r takes from input register q the bytes masks[r][q] names (0x80: none).
struct PixelTurnMasks {
    BYTE masks[3][3][16];
    constexpr PixelTurnMasks() : masks() {
        for (int r = 0; r < 3; ++r)
            for (int q = 0; q < 3; ++q)
                for (int j = 0; j < 16; ++j) masks[r][q][j] = 0x80;
        for (int o = 0; o < 48; ++o) {
            const int from = 3 * (15 - o / 3) + o % 3;
            masks[o / 16][from / 16][o % 16] = static_cast<BYTE>(from % 16);
        }
    }
};
constexpr PixelTurnMasks kPixelTurn;

// Whole blocks of 16 pixels from the line's end; returns the pixels turned.
__attribute__((target("ssse3"))) size_t TurnPixelsSsse3(const BYTE* in, BYTE* out, size_t count) {
    __m128i m[3][3];
    for (int r = 0; r < 3; ++r)
        for (int q = 0; q < 3; ++q) m[r][q] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(kPixelTurn.masks[r][q]));
    size_t i = 0;
    for (; i + 16 <= count; i += 16) {
        const BYTE* from = in + 3 * (count - 16 - i);
        const __m128i s0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from));
        const __m128i s1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + 16));
        const __m128i s2 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + 32));
        for (int r = 0; r < 3; ++r) {
            const __m128i o = _mm_or_si128(_mm_or_si128(_mm_shuffle_epi8(s0, m[r][0]), _mm_shuffle_epi8(s1, m[r][1])),
                                           _mm_shuffle_epi8(s2, m[r][2]));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 3 * i + 16 * r), o);
        }
    }
    return i;
}

// Whole blocks of 16 bytes from the line's end; returns the bytes turned.
__attribute__((target("ssse3"))) size_t TurnBytesSsse3(const BYTE* in, BYTE* out, size_t bytes) {
    const __m128i reverse = _mm_setr_epi8(15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0);
    size_t i = 0;
    for (; i + 16 <= bytes; i += 16) {
        const __m128i s = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + bytes - 16 - i));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm_shuffle_epi8(s, reverse));
    }
    return i;
}
#endif

void TurnPixels(const BYTE* in, BYTE* out, size_t count) {
    size_t i = 0;
#if defined(__x86_64__) || defined(__i386__)
    if (HasSsse3()) i = TurnPixelsSsse3(in, out, count);
#endif
    for (; i < count; ++i) {
        const BYTE* from = in + 3 * (count - 1 - i);
        out[3 * i] = from[0];
        out[3 * i + 1] = from[1];
        out[3 * i + 2] = from[2];
    }
}

void TurnBytes(const BYTE* in, BYTE* out, size_t bytes) {
    size_t i = 0;
#if defined(__x86_64__) || defined(__i386__)
    if (HasSsse3()) i = TurnBytesSsse3(in, out, bytes);
#endif
    for (; i < bytes; ++i) out[i] = in[bytes - 1 - i];
}

// Eight bytes as a number whose most significant byte is the first (the order of a line's bits).
uint64_t LoadBigEndian(const BYTE* p) {
    uint64_t v;
    std::memcpy(&v, p, 8);
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    v = __builtin_bswap64(v);
#endif
    return v;
}

void StoreBigEndian(BYTE* p, uint64_t v) {
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    v = __builtin_bswap64(v);
#endif
    std::memcpy(p, &v, 8);
}

// Eight bytes of a line taken in the other order with the bits of each reversed: the eight bytes
// that end at `end`, as the next 64 bits of the turned line (before its shift).
uint64_t TurnedWord(const BYTE* end) {
    uint64_t x = LoadBigEndian(end - 8);
    x = __builtin_bswap64(x);  // the last byte first
    x = ((x >> 1) & 0x5555555555555555ull) | ((x & 0x5555555555555555ull) << 1);
    x = ((x >> 2) & 0x3333333333333333ull) | ((x & 0x3333333333333333ull) << 2);
    return ((x >> 4) & 0x0F0F0F0F0F0F0F0Full) | ((x & 0x0F0F0F0F0F0F0F0Full) << 4);
}

// The first `n` bits turned (0 < n <= bytes * 8): the bytes that hold them are taken in the other
// order with their bits reversed, which puts the pixels in place but shifted by the s fill bits of
// the last of those bytes; shifting back by s brings the first pixel to the line's first bit.
// Eight bytes at a time while two whole words of the source remain, then byte by byte.
void TurnBits(const BYTE* in, BYTE* out, size_t bytes, uint64_t n) {
    const size_t held = static_cast<size_t>((n + 7) / 8);
    const unsigned s = static_cast<unsigned>(held * 8 - n);
    size_t k = 0;
    for (; k + 16 <= held; k += 8) {
        const uint64_t high = TurnedWord(in + held - k);
        const uint64_t low = TurnedWord(in + held - k - 8);
        StoreBigEndian(out + k, s ? (high << s) | (low >> (64 - s)) : high);
    }
    for (; k < held; ++k) {
        const unsigned high = kReversedBits.of[in[held - 1 - k]];
        const unsigned low = k + 1 < held ? kReversedBits.of[in[held - 2 - k]] : 0;
        out[k] = static_cast<BYTE>(s ? (high << s) | (low >> (8 - s)) : high);
    }
    // The bits after the last pixel, and any bytes after them, stay as they were.
    out[held - 1] = static_cast<BYTE>(out[held - 1] | (in[held - 1] & ((1u << s) - 1)));
    if (bytes > held) std::memcpy(out + held, in + held, bytes - held);
}

}  // namespace

void TurnLine(const BYTE* in, BYTE* out, size_t bytes, LONG colorSpace, uint64_t pixels) {
    if (bytes == 0) return;
    if (colorSpace == 3) {
        const size_t count = bytes / 3;
        TurnPixels(in, out, count);
        std::memcpy(out + 3 * count, in + 3 * count, bytes - 3 * count);
    } else if (colorSpace == 2) {
        TurnBytes(in, out, bytes);
    } else if (colorSpace == 1) {
        const uint64_t bits = uint64_t(bytes) * 8;
        const uint64_t n = pixels < bits ? pixels : bits;
        if (n == 0) std::memcpy(out, in, bytes);
        else TurnBits(in, out, bytes, n);
    } else {
        std::memcpy(out, in, bytes);
    }
}
