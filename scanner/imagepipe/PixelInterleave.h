// Planes and three-byte pixels: the one interleave (and its inverse) of the image pipe's vector paths.
#pragma once

#include <windows.h>

#if defined(__SSE2__)
#include <emmintrin.h>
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

#endif

}  // namespace QVImagePipeline
