// Planes and three-byte pixels: the one interleave (and its inverse) of the image pipe's vector paths.
#pragma once

#include <windows.h>

#if defined(__SSE2__)
#include <immintrin.h>
#endif

namespace QVImagePipeline {

#if defined(__SSE2__)

// Three planes of 16 bytes (a, b, c) into 16 three-byte pixels, in place: four rounds of moving
// the even bytes of the 48 to the first half and the odd bytes to the second.
inline void Interleave3x16(__m128i& a, __m128i& b, __m128i& c) {
    const __m128i m = _mm_set1_epi16(0x00FF);
    for (int round = 0; round < 4; ++round) {
        const __m128i na = _mm_packus_epi16(_mm_and_si128(a, m), _mm_and_si128(b, m));
        const __m128i nb = _mm_packus_epi16(_mm_and_si128(c, m), _mm_srli_epi16(a, 8));
        const __m128i nc = _mm_packus_epi16(_mm_srli_epi16(b, 8), _mm_srli_epi16(c, 8));
        a = na;
        b = nb;
        c = nc;
    }
}

// The inverse: 16 three-byte pixels (48 bytes in a, b, c) into three planes of 16 bytes, in
// place: four rounds of the perfect shuffle (byte i of the first half to 2i, of the second to 2i + 1).
inline void Deinterleave3x16(__m128i& a, __m128i& b, __m128i& c) {
    for (int round = 0; round < 4; ++round) {
        const __m128i na = _mm_unpacklo_epi8(a, _mm_srli_si128(b, 8));
        const __m128i nb = _mm_unpackhi_epi8(a, _mm_slli_si128(c, 8));
        const __m128i nc = _mm_unpacklo_epi8(b, _mm_srli_si128(c, 8));
        a = na;
        b = nb;
        c = nc;
    }
}

// 16 pixels from three planes to `out` (48 bytes).
inline void StoreInterleaved3x16(__m128i a, __m128i b, __m128i c, BYTE* out) {
    Interleave3x16(a, b, c);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), a);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 16), b);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 32), c);
}

// The same on processors with byte shuffles (SSSE3, which every AVX2 processor has): three shuffles
// and two ors a register. Callable only from functions compiled for AVX2 (or SSSE3).
#define QV_SHUFFLE __attribute__((target("ssse3"), always_inline)) inline

// Byte shuffle masks for 16 three-byte pixels in three registers. kPlaneFrom[p][r]: the bytes of
// plane p that register r holds, at their pixel index; kPixelsFrom[r][p]: the bytes of output
// register r that come from plane p. 0x80 (shuffle to zero) elsewhere.
struct ShuffleMasks {
    alignas(16) signed char planeFrom[3][3][16];
    alignas(16) signed char pixelsFrom[3][3][16];
    constexpr ShuffleMasks() : planeFrom(), pixelsFrom() {
        for (int p = 0; p < 3; ++p) {
            for (int r = 0; r < 3; ++r) {
                for (int i = 0; i < 16; ++i) {
                    const int byte = 3 * i + p;  // of pixel i in plane p
                    planeFrom[p][r][i] = static_cast<signed char>(byte / 16 == r ? byte % 16 : 0x80);
                    const int out = 16 * r + i;  // output byte
                    pixelsFrom[r][p][i] = static_cast<signed char>(out % 3 == p ? out / 3 : 0x80);
                }
            }
        }
    }
};
constexpr ShuffleMasks kShuffle;

QV_SHUFFLE __m128i ShuffleMask(const signed char* m) { return _mm_load_si128(reinterpret_cast<const __m128i*>(m)); }

// Plane p (0..2) of 16 three-byte pixels held in v[0..2].
QV_SHUFFLE __m128i PlaneOf3x16(const __m128i* v, int p) {
    return _mm_or_si128(_mm_or_si128(_mm_shuffle_epi8(v[0], ShuffleMask(kShuffle.planeFrom[p][0])),
                                     _mm_shuffle_epi8(v[1], ShuffleMask(kShuffle.planeFrom[p][1]))),
                        _mm_shuffle_epi8(v[2], ShuffleMask(kShuffle.planeFrom[p][2])));
}

// 16 pixels from three planes to `out` (48 bytes).
QV_SHUFFLE void StoreInterleaved3x16Shuffle(__m128i r, __m128i g, __m128i b, BYTE* out) {
    for (int k = 0; k < 3; ++k) {
        const __m128i v = _mm_or_si128(_mm_or_si128(_mm_shuffle_epi8(r, ShuffleMask(kShuffle.pixelsFrom[k][0])),
                                                    _mm_shuffle_epi8(g, ShuffleMask(kShuffle.pixelsFrom[k][1]))),
                                       _mm_shuffle_epi8(b, ShuffleMask(kShuffle.pixelsFrom[k][2])));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 16 * k), v);
    }
}

#undef QV_SHUFFLE

#endif

}  // namespace QVImagePipeline
