// Inverse DCT of one 8x8 block and its conversion to samples, with the fax luminance clipping compensation.
// Arithmetic wraps like the original 32-bit code on hostile coefficients (the library builds with -fwrapv).
#include "scanner/imagepipe/JpegIdct.h"

#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace QVImagePipeline {

namespace {

inline LONG M(LONG v, LONG k) { return (static_cast<LONG>(static_cast<SHORT>(v)) * k + 4096) >> 13; }

// One 8-point pass on x0..x7; the results go to y[0], y[step], ... y[7 * step].
inline void Idct8(LONG x0, LONG x1, LONG x2, LONG x3, LONG x4, LONG x5, LONG x6, LONG x7, LONG* y, int step) {
    const LONG s04 = x0 + x4, d04 = x0 - x4, s26 = x2 + x6, s17 = x1 + x7, s35 = x3 + x5;
    const LONG d17 = x1 - x7, d53 = x5 - x3;
    const LONG y0 = s35 + s17 + s26 + s04;
    const LONG y7 = 2 * (s26 + s04) - y0;
    const LONG u = M(x2 - x6, 11585) - s26 + d04;
    const LONG h = M(d53 - d17, 6270);
    const LONG t = M(d17, 8867) - s35 - s17 - h;
    const LONG y1 = t + u, y6 = u - t;
    const LONG w = M(s17 - s35, 11585) - t;
    const LONG y2 = w + 2 * d04 - u;
    const LONG y5 = 2 * (2 * d04 - u) - y2;
    const LONG y4 = h + w - M(d53, 21407) + s04 - s26;
    const LONG y3 = 2 * (s04 - s26) - y4;
    y[0] = y0;
    y[step] = y1;
    y[2 * step] = y2;
    y[3 * step] = y3;
    y[4 * step] = y4;
    y[5 * step] = y5;
    y[6 * step] = y6;
    y[7 * step] = y7;
}

#if defined(__SSE2__)

// The same arithmetic on four lanes at once. M(): madd multiplies the low 16 bits of each lane,
// taken as signed, by the constant in the low half of the other operand and adds the high half
// times zero, which is exactly SHORT(v) * k.
inline __m128i Mv(__m128i v, int k) {
    return _mm_srai_epi32(_mm_add_epi32(_mm_madd_epi16(v, _mm_set1_epi32(k)), _mm_set1_epi32(4096)), 13);
}

// One 8-point pass on vectors x[0..7] in place (each lane is an independent column or row).
inline void Idct8v(__m128i* x) {
    const __m128i s04 = _mm_add_epi32(x[0], x[4]), d04 = _mm_sub_epi32(x[0], x[4]);
    const __m128i s26 = _mm_add_epi32(x[2], x[6]), s17 = _mm_add_epi32(x[1], x[7]);
    const __m128i s35 = _mm_add_epi32(x[3], x[5]);
    const __m128i d17 = _mm_sub_epi32(x[1], x[7]), d53 = _mm_sub_epi32(x[5], x[3]);
    const __m128i y0 = _mm_add_epi32(_mm_add_epi32(s35, s17), _mm_add_epi32(s26, s04));
    const __m128i u = _mm_add_epi32(_mm_sub_epi32(Mv(_mm_sub_epi32(x[2], x[6]), 11585), s26), d04);
    const __m128i h = Mv(_mm_sub_epi32(d53, d17), 6270);
    const __m128i t = _mm_sub_epi32(_mm_sub_epi32(_mm_sub_epi32(Mv(d17, 8867), s35), s17), h);
    const __m128i w = _mm_sub_epi32(Mv(_mm_sub_epi32(s17, s35), 11585), t);
    const __m128i d04x2 = _mm_add_epi32(d04, d04);
    const __m128i y2 = _mm_sub_epi32(_mm_add_epi32(w, d04x2), u);
    const __m128i y4 = _mm_sub_epi32(_mm_add_epi32(_mm_sub_epi32(_mm_add_epi32(h, w), Mv(d53, 21407)), s04), s26);
    const __m128i ss = _mm_sub_epi32(s04, s26);
    const __m128i e = _mm_sub_epi32(d04x2, u);
    const __m128i sp = _mm_add_epi32(s26, s04);
    x[0] = y0;
    x[1] = _mm_add_epi32(t, u);
    x[2] = y2;
    x[3] = _mm_sub_epi32(_mm_add_epi32(ss, ss), y4);
    x[4] = y4;
    x[5] = _mm_sub_epi32(_mm_add_epi32(e, e), y2);
    x[6] = _mm_sub_epi32(u, t);
    x[7] = _mm_sub_epi32(_mm_add_epi32(sp, sp), y0);
}

inline void Transpose4(__m128i& a, __m128i& b, __m128i& c, __m128i& d) {
    const __m128i t0 = _mm_unpacklo_epi32(a, b), t1 = _mm_unpacklo_epi32(c, d);
    const __m128i t2 = _mm_unpackhi_epi32(a, b), t3 = _mm_unpackhi_epi32(c, d);
    a = _mm_unpacklo_epi64(t0, t1);
    b = _mm_unpackhi_epi64(t0, t1);
    c = _mm_unpacklo_epi64(t2, t3);
    d = _mm_unpackhi_epi64(t2, t3);
}

// Vectorised JpegIdctStore: both passes on whole vectors, the samples saturated by packing.
void IdctStoreVector(const LONG* coef, BYTE* dst, DWORD stride) {
    // lo[k] / hi[k]: row k of the block, columns 0-3 / 4-7.
    __m128i lo[8], hi[8];
    for (int k = 0; k < 8; ++k) {
        lo[k] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(coef + 8 * k));
        hi[k] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(coef + 8 * k + 4));
    }
    Idct8v(lo);
    Idct8v(hi);
    // Transpose: a[k] / b[k] become column k of the intermediate result, rows 0-3 / 4-7.
    __m128i a[8], b[8];
    a[0] = lo[0], a[1] = lo[1], a[2] = lo[2], a[3] = lo[3];
    Transpose4(a[0], a[1], a[2], a[3]);
    a[4] = hi[0], a[5] = hi[1], a[6] = hi[2], a[7] = hi[3];
    Transpose4(a[4], a[5], a[6], a[7]);
    b[0] = lo[4], b[1] = lo[5], b[2] = lo[6], b[3] = lo[7];
    Transpose4(b[0], b[1], b[2], b[3]);
    b[4] = hi[4], b[5] = hi[5], b[6] = hi[6], b[7] = hi[7];
    Transpose4(b[4], b[5], b[6], b[7]);
    Idct8v(a);
    Idct8v(b);
    // a[j] / b[j]: output column j, rows 0-3 / 4-7. To 16 bits with saturation (which keeps the
    // order of the clamp to 0..255), then transpose to rows and saturate to bytes.
    const __m128i round = _mm_set1_epi32(4112);
    __m128i v[8];
    for (int j = 0; j < 8; ++j) {
        v[j] = _mm_packs_epi32(_mm_srai_epi32(_mm_add_epi32(a[j], round), 5),
                               _mm_srai_epi32(_mm_add_epi32(b[j], round), 5));
    }
    const __m128i a0 = _mm_unpacklo_epi16(v[0], v[1]), a1 = _mm_unpacklo_epi16(v[2], v[3]);
    const __m128i a2 = _mm_unpacklo_epi16(v[4], v[5]), a3 = _mm_unpacklo_epi16(v[6], v[7]);
    const __m128i a4 = _mm_unpackhi_epi16(v[0], v[1]), a5 = _mm_unpackhi_epi16(v[2], v[3]);
    const __m128i a6 = _mm_unpackhi_epi16(v[4], v[5]), a7 = _mm_unpackhi_epi16(v[6], v[7]);
    const __m128i b0 = _mm_unpacklo_epi32(a0, a1), b1 = _mm_unpackhi_epi32(a0, a1);
    const __m128i b2 = _mm_unpacklo_epi32(a2, a3), b3 = _mm_unpackhi_epi32(a2, a3);
    const __m128i b4 = _mm_unpacklo_epi32(a4, a5), b5 = _mm_unpackhi_epi32(a4, a5);
    const __m128i b6 = _mm_unpacklo_epi32(a6, a7), b7 = _mm_unpackhi_epi32(a6, a7);
    const __m128i r01 = _mm_packus_epi16(_mm_unpacklo_epi64(b0, b2), _mm_unpackhi_epi64(b0, b2));
    const __m128i r23 = _mm_packus_epi16(_mm_unpacklo_epi64(b1, b3), _mm_unpackhi_epi64(b1, b3));
    const __m128i r45 = _mm_packus_epi16(_mm_unpacklo_epi64(b4, b6), _mm_unpackhi_epi64(b4, b6));
    const __m128i r67 = _mm_packus_epi16(_mm_unpacklo_epi64(b5, b7), _mm_unpackhi_epi64(b5, b7));
    const __m128i rows[4] = {r01, r23, r45, r67};
    for (int i = 0; i < 4; ++i) {
        _mm_storel_epi64(reinterpret_cast<__m128i*>(dst), rows[i]);
        dst += stride;
        _mm_storel_epi64(reinterpret_cast<__m128i*>(dst), _mm_unpackhi_epi64(rows[i], rows[i]));
        dst += stride;
    }
}

#endif

}  // namespace

void JpegIdctScalar(const LONG* coef, LONG* out) {
    LONG ws[64];
    for (int col = 0; col < 8; ++col) {
        const LONG* c = coef + col;
        Idct8(c[0], c[8], c[16], c[24], c[32], c[40], c[48], c[56], ws + col, 8);
    }
    for (int row = 0; row < 8; ++row) {
        const LONG* p = ws + 8 * row;
        Idct8(p[0], p[1], p[2], p[3], p[4], p[5], p[6], p[7], out + 8 * row, 1);
    }
}

namespace {

void IdctStoreScalar(const LONG* coef, BYTE* dst, DWORD stride) {
    LONG v[64];
    JpegIdctScalar(coef, v);
    for (int r = 0; r < 8; ++r, dst += stride) {
        for (int i = 0; i < 8; ++i) dst[i] = JpegSample(v[8 * r + i]);
    }
}

}  // namespace

JpegIdctStoreFn JpegIdctStoreFor(SimdLevel level) {
    switch (level) {
        case SimdLevel::Avx2: return JpegIdctStoreAvx2;
#if defined(__SSE2__)
        case SimdLevel::Sse2: return IdctStoreVector;
#endif
        default: return IdctStoreScalar;
    }
}

void JpegIdctStore(const LONG* coef, BYTE* dst, DWORD stride) { JpegIdctStoreFor(ActiveSimdLevel())(coef, dst, stride); }

void JpegDcStore(LONG dc, BYTE* dst, DWORD stride) {
    const ULONGLONG row = JpegSample(dc) * 0x0101010101010101ull;
    for (int r = 0; r < 8; ++r, dst += stride) std::memcpy(dst, &row, 8);
}

void JpegIdctStoreCompensated(const LONG* coef, BYTE* dst, DWORD stride) {
    LONG v[64];
    JpegIdctScalar(coef, v);
    JpegClipCompensate(v, dst, stride);
}

void JpegClipCompensate(const LONG* coef, BYTE* dst, DWORD stride) {
    BYTE s[64];
    // Positions of each value 1..254, most recently seen first.
    signed char head[256];
    signed char next[64];
    std::memset(head, -1, sizeof(head));
    LONG over = 0, under = 0;
    for (int i = 0; i < 64; ++i) {
        const LONG e = (coef[i] + 4112) >> 5;
        if (e <= 0) {
            s[i] = 0;
            under += -e;
        } else if (e >= 255) {
            s[i] = 255;
            over += e - 255;
        } else {
            s[i] = static_cast<BYTE>(e);
            next[i] = head[e];
            head[e] = static_cast<signed char>(i);
        }
    }
    over += (over * 384) >> 8;
    under *= 2;
    for (int v = 254; v >= 201 && over > 0; --v) {
        for (int i = head[v]; i >= 0 && over > 0; i = next[i]) {
            over -= 255 - v;
            s[i] = 255;
        }
    }
    for (int v = 1; v <= 59 && under > 0; ++v) {
        for (int i = head[v]; i >= 0 && under > 0; i = next[i]) {
            under -= v;
            s[i] = 0;
        }
    }
    for (int r = 0; r < 8; ++r, dst += stride) std::memcpy(dst, s + 8 * r, 8);
}

}  // namespace QVImagePipeline
