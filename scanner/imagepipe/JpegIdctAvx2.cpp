// The inverse DCT of JpegIdct.cpp on AVX2: all eight columns (then rows) of a block in one pass.
// Compiled for AVX2 function by function; called only where the processor has it.
#include "scanner/imagepipe/JpegIdct.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

namespace QVImagePipeline {

#if defined(__x86_64__) || defined(__i386__)

namespace {

#define QV_AVX2 __attribute__((target("avx2"), always_inline)) inline

// M(v, k) = (SHORT(v) * k + 4096) >> 13 on eight lanes: madd multiplies the low 16 bits of each
// lane, taken as signed, by k and the high 16 bits by 0.
QV_AVX2 __m256i Mv(__m256i v, int k) {
    return _mm256_srai_epi32(_mm256_add_epi32(_mm256_madd_epi16(v, _mm256_set1_epi32(k)), _mm256_set1_epi32(4096)), 13);
}

// One 8-point pass on x[0..7] in place; each lane is an independent column (or row).
QV_AVX2 void Idct8(__m256i* x) {
    const __m256i s04 = _mm256_add_epi32(x[0], x[4]), d04 = _mm256_sub_epi32(x[0], x[4]);
    const __m256i s26 = _mm256_add_epi32(x[2], x[6]), s17 = _mm256_add_epi32(x[1], x[7]);
    const __m256i s35 = _mm256_add_epi32(x[3], x[5]);
    const __m256i d17 = _mm256_sub_epi32(x[1], x[7]), d53 = _mm256_sub_epi32(x[5], x[3]);
    const __m256i y0 = _mm256_add_epi32(_mm256_add_epi32(s35, s17), _mm256_add_epi32(s26, s04));
    const __m256i u = _mm256_add_epi32(_mm256_sub_epi32(Mv(_mm256_sub_epi32(x[2], x[6]), 11585), s26), d04);
    const __m256i h = Mv(_mm256_sub_epi32(d53, d17), 6270);
    const __m256i t = _mm256_sub_epi32(_mm256_sub_epi32(_mm256_sub_epi32(Mv(d17, 8867), s35), s17), h);
    const __m256i w = _mm256_sub_epi32(Mv(_mm256_sub_epi32(s17, s35), 11585), t);
    const __m256i d04x2 = _mm256_add_epi32(d04, d04);
    const __m256i y2 = _mm256_sub_epi32(_mm256_add_epi32(w, d04x2), u);
    const __m256i y4 =
        _mm256_sub_epi32(_mm256_add_epi32(_mm256_sub_epi32(_mm256_add_epi32(h, w), Mv(d53, 21407)), s04), s26);
    const __m256i ss = _mm256_sub_epi32(s04, s26);
    const __m256i e = _mm256_sub_epi32(d04x2, u);
    const __m256i sp = _mm256_add_epi32(s26, s04);
    x[0] = y0;
    x[1] = _mm256_add_epi32(t, u);
    x[2] = y2;
    x[3] = _mm256_sub_epi32(_mm256_add_epi32(ss, ss), y4);
    x[4] = y4;
    x[5] = _mm256_sub_epi32(_mm256_add_epi32(e, e), y2);
    x[6] = _mm256_sub_epi32(u, t);
    x[7] = _mm256_sub_epi32(_mm256_add_epi32(sp, sp), y0);
}

// Transposes the 8 x 8 matrix of 32-bit values held as eight rows.
QV_AVX2 void Transpose8(__m256i* r) {
    const __m256i t0 = _mm256_unpacklo_epi32(r[0], r[1]), t1 = _mm256_unpackhi_epi32(r[0], r[1]);
    const __m256i t2 = _mm256_unpacklo_epi32(r[2], r[3]), t3 = _mm256_unpackhi_epi32(r[2], r[3]);
    const __m256i t4 = _mm256_unpacklo_epi32(r[4], r[5]), t5 = _mm256_unpackhi_epi32(r[4], r[5]);
    const __m256i t6 = _mm256_unpacklo_epi32(r[6], r[7]), t7 = _mm256_unpackhi_epi32(r[6], r[7]);
    const __m256i u0 = _mm256_unpacklo_epi64(t0, t2), u1 = _mm256_unpackhi_epi64(t0, t2);
    const __m256i u2 = _mm256_unpacklo_epi64(t1, t3), u3 = _mm256_unpackhi_epi64(t1, t3);
    const __m256i u4 = _mm256_unpacklo_epi64(t4, t6), u5 = _mm256_unpackhi_epi64(t4, t6);
    const __m256i u6 = _mm256_unpacklo_epi64(t5, t7), u7 = _mm256_unpackhi_epi64(t5, t7);
    r[0] = _mm256_permute2x128_si256(u0, u4, 0x20);
    r[1] = _mm256_permute2x128_si256(u1, u5, 0x20);
    r[2] = _mm256_permute2x128_si256(u2, u6, 0x20);
    r[3] = _mm256_permute2x128_si256(u3, u7, 0x20);
    r[4] = _mm256_permute2x128_si256(u0, u4, 0x31);
    r[5] = _mm256_permute2x128_si256(u1, u5, 0x31);
    r[6] = _mm256_permute2x128_si256(u2, u6, 0x31);
    r[7] = _mm256_permute2x128_si256(u3, u7, 0x31);
}

}  // namespace

__attribute__((target("avx2"))) void JpegIdctStoreAvx2(const LONG* coef, BYTE* dst, DWORD stride) {
    __m256i x[8];
    for (int k = 0; k < 8; ++k) x[k] = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(coef + 8 * k));
    Idct8(x);        // columns: lane j of x[k] is row k, column j
    Transpose8(x);   // x[k] is now column k
    Idct8(x);        // rows: lane j of x[k] is output row j, column k
    // Level shift, rounding and the clamp to 0..255 by saturating packs, column by column; then
    // the 8 x 8 bytes turned into rows within the 128-bit lanes (lane 0 rows 0..3, lane 1 rows 4..7).
    const __m256i round = _mm256_set1_epi32(4112);
    __m256i v[8];
    for (int k = 0; k < 8; ++k) v[k] = _mm256_srai_epi32(_mm256_add_epi32(x[k], round), 5);
    // 16-bit, per lane: columns 0 and 1 of its four rows, ...
    const __m256i p01 = _mm256_packs_epi32(v[0], v[1]), p23 = _mm256_packs_epi32(v[2], v[3]);
    const __m256i p45 = _mm256_packs_epi32(v[4], v[5]), p67 = _mm256_packs_epi32(v[6], v[7]);
    // Bytes, per lane: byte 4c + r is column c (0..3, or 4..7), row r of the lane's four rows.
    const __m256i c0123 = _mm256_packus_epi16(p01, p23), c4567 = _mm256_packus_epi16(p45, p67);
    // Byte 4r + c from byte 4c + r: the four rows of four columns.
    const __m256i turn = _mm256_setr_epi8(0, 4, 8, 12, 1, 5, 9, 13, 2, 6, 10, 14, 3, 7, 11, 15,
                                          0, 4, 8, 12, 1, 5, 9, 13, 2, 6, 10, 14, 3, 7, 11, 15);
    const __m256i left = _mm256_shuffle_epi8(c0123, turn), right = _mm256_shuffle_epi8(c4567, turn);
    // Each row's two halves side by side: rows 0, 1 (lane 1: 4, 5) and rows 2, 3 (6, 7).
    const __m256i rows01 = _mm256_unpacklo_epi32(left, right), rows23 = _mm256_unpackhi_epi32(left, right);
    const __m128i r01 = _mm256_castsi256_si128(rows01), r23 = _mm256_castsi256_si128(rows23);
    const __m128i r45 = _mm256_extracti128_si256(rows01, 1), r67 = _mm256_extracti128_si256(rows23, 1);
    const __m128i halves[4] = {r01, r23, r45, r67};
    for (int pair = 0; pair < 4; ++pair, dst += 2 * stride) {
        _mm_storel_epi64(reinterpret_cast<__m128i*>(dst), halves[pair]);
        const long long high = _mm_extract_epi64(halves[pair], 1);
        __builtin_memcpy(dst + stride, &high, 8);
    }
}

#else

void JpegIdctStoreAvx2(const LONG* coef, BYTE* dst, DWORD stride) {
    LONG v[64];
    JpegIdctScalar(coef, v);
    for (int r = 0; r < 8; ++r, dst += stride) {
        for (int i = 0; i < 8; ++i) dst[i] = JpegSample(v[8 * r + i]);
    }
}

#endif

}  // namespace QVImagePipeline
