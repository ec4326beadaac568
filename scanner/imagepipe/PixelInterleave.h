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

// The same on AVX2 processors by byte shuffles, 32 pixels at a time: lane 0 of every register
// holds pixels 0..15, lane 1 pixels 16..31; three shuffles and two ors a register. Callable only
// from functions compiled for AVX2.
#define QV_AVX2_SHUFFLE __attribute__((target("avx2"), always_inline)) inline

// Where a plane register holds pixel i (0..15) of its lane.
enum PlaneLayout : int {
    kPlanePixels = 0,   // at byte i
    kPlaneEvenOdd = 1,  // the even pixels in bytes 0..7, the odd ones in bytes 8..15 (as packing
                        // 16-bit lanes of even and odd pixels leaves them)
    kPlaneHalved = 2,   // chroma planes (1 and 2) hold one sample for two pixels: the 16 samples
                        // of all 32 pixels in both lanes, lane 0 using the first 8; plane 0 at byte i
};

// Byte shuffle masks (0x80, shuffle to zero, where a register gives nothing).
// planeFrom[p][r]: the bytes of plane p that input register r holds, at their pixel index;
// pixelsFrom[layout][r][p]: the bytes of output register r that come from plane p.
struct ShuffleMasks {
    alignas(32) signed char planeFrom[3][3][32];
    alignas(32) signed char pixelsFrom[3][3][3][32];
    constexpr ShuffleMasks() : planeFrom(), pixelsFrom() {
        for (int p = 0; p < 3; ++p) {
            for (int r = 0; r < 3; ++r) {
                for (int lane = 0; lane < 2; ++lane) {
                    for (int i = 0; i < 16; ++i) {
                        const int byte = 3 * i + p;  // of pixel i in plane p
                        planeFrom[p][r][16 * lane + i] = static_cast<signed char>(byte / 16 == r ? byte % 16 : 0x80);
                        const int out = 16 * r + i;  // output byte
                        const int pixel = out / 3;
                        const int at[3] = {pixel, (pixel & 1) * 8 + pixel / 2, p ? 8 * lane + pixel / 2 : pixel};
                        for (int layout = 0; layout < 3; ++layout) {
                            pixelsFrom[layout][r][p][16 * lane + i] =
                                static_cast<signed char>(out % 3 == p ? at[layout] : 0x80);
                        }
                    }
                }
            }
        }
    }
};
constexpr ShuffleMasks kShuffle;

QV_AVX2_SHUFFLE __m256i ShuffleMask(const signed char* m) {
    return _mm256_load_si256(reinterpret_cast<const __m256i*>(m));
}

// The three registers of 32 three-byte pixels (96 bytes) for PlaneOf3x32.
QV_AVX2_SHUFFLE void Load3x32(const BYTE* in, __m256i* v) {
    for (int r = 0; r < 3; ++r) {
        v[r] = _mm256_loadu2_m128i(reinterpret_cast<const __m128i*>(in + 48 + 16 * r),
                                   reinterpret_cast<const __m128i*>(in + 16 * r));
    }
}

// Plane p (0..2) of 32 three-byte pixels loaded by Load3x32, in the kPlanePixels layout.
QV_AVX2_SHUFFLE __m256i PlaneOf3x32(const __m256i* v, int p) {
    return _mm256_or_si256(_mm256_or_si256(_mm256_shuffle_epi8(v[0], ShuffleMask(kShuffle.planeFrom[p][0])),
                                           _mm256_shuffle_epi8(v[1], ShuffleMask(kShuffle.planeFrom[p][1]))),
                           _mm256_shuffle_epi8(v[2], ShuffleMask(kShuffle.planeFrom[p][2])));
}

// 32 pixels from three planes in the given layout to `out` (96 bytes).
QV_AVX2_SHUFFLE void StoreInterleaved3x32(__m256i a, __m256i b, __m256i c, PlaneLayout layout, BYTE* out) {
    for (int r = 0; r < 3; ++r) {
        const signed char(*m)[32] = kShuffle.pixelsFrom[layout][r];
        const __m256i v = _mm256_or_si256(_mm256_or_si256(_mm256_shuffle_epi8(a, ShuffleMask(m[0])),
                                                          _mm256_shuffle_epi8(b, ShuffleMask(m[1]))),
                                          _mm256_shuffle_epi8(c, ShuffleMask(m[2])));
        _mm256_storeu2_m128i(reinterpret_cast<__m128i*>(out + 48 + 16 * r), reinterpret_cast<__m128i*>(out + 16 * r), v);
    }
}

#undef QV_AVX2_SHUFFLE

#endif

}  // namespace QVImagePipeline
