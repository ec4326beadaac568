// The colour-space conversion transform: converts rows of 3-byte pixels between colour spaces.
#include "scanner/imagepipe/ConvertColorSpaceTransform.h"

#include "scanner/imagepipe/ColorSpaceTables.h"
#include "scanner/imagepipe/ImagePipeLog.h"
#include "scanner/imagepipe/PixelInterleave.h"

#if defined(__SSE2__)
#include <immintrin.h>
#endif

#include <cmath>
#include <cstdlib>
#include <cstring>


namespace QVImagePipeline {

namespace {

QVLogging::CLogSourceFile s_sourceFile(u"ConvertColorSpaceTransform.cpp");

// Dot product with coefficients in 16.16 fixed point, rounded to nearest by the added 32768. For
// example, the yy row of YccToLab on r = g = b = 255 gives (63879 * 255 + 32768) >> 16 = 249.
inline INT Matrix(INT c1, INT c2, INT c3, INT x, INT y, INT z) { return (c1 * x + c2 * y + c3 * z + 32768) >> 16; }

// Y, Cb, Cr from R, G, B (shared by modes 1 and 3).
inline void RgbToYcc(const CColorSpaceTables& k, INT r, INT g, INT b, BYTE* out) {
    // Y is the three truncated table terms rounded off their 4 fractional bits and clamped. b - y
    // and r - y lie in -255..255, so adding 255 always indexes inside the 511-entry tables; white
    // 255, 255, 255 gives Y 255 and index 255, which holds 128.
    INT y = ClampToByte((k.yR[r] + k.yG[g] + k.yB[b] + 8) >> 4);
    out[0] = static_cast<BYTE>(y);
    out[1] = k.tCb[b - y + 255];
    out[2] = k.tCr[r - y + 255];
}

#if defined(__SSE2__)

// The chroma terms of the tables in fixed point on signed 16-bit lanes (g = chroma - 128). The
// constants reproduce every entry of the tables; YccVectorExact() checks that once.
constexpr short kCrRFraction = 26180;   // crR = g + round(g * 0.39946)
constexpr short kCbBFraction = 14908;   // cbB = 2g + round(-g * 0.22757)
constexpr unsigned short kCbGFraction = 33265;  // |cbG| = 5|g| + floor(|g| * 0.507648)
constexpr unsigned short kCrGFraction = 31137;  // |crG| = 11|g| + floor(|g| * 0.475232)

// floor(g * k / 65536 + 1/2) from the high and low halves of the product.
inline __m128i RoundedProduct(__m128i g, short k) {
    // mulhi yields the floor of the high half, and bit 15 of the low half is the one-half bit, so
    // adding it rounds half up. For g = 127 and k = 26180 the product is 3324860: the high half is
    // 50, the low half is 48060 (bit 15 set), so the result is 51, and TermCrR gives 178, the
    // table's crR[255].
    const __m128i kk = _mm_set1_epi16(k);
    return _mm_add_epi16(_mm_mulhi_epi16(g, kk), _mm_srli_epi16(_mm_mullo_epi16(g, kk), 15));
}

inline __m128i TermCrR(__m128i g) { return _mm_add_epi16(g, RoundedProduct(g, kCrRFraction)); }

inline __m128i TermCbB(__m128i g) {
    // The fraction is subtracted, so g is negated before the rounded product. For g = 127 the
    // product rounds to -29, giving 254 - 29 = 225, the table's cbB[255].
    return _mm_add_epi16(_mm_add_epi16(g, g), RoundedProduct(_mm_sub_epi16(_mm_setzero_si128(), g), kCbBFraction));
}

// -sign(g) * (whole * |g| + floor(|g| * k / 65536)): the green terms truncated towards zero.
inline __m128i TermGreen(__m128i g, int whole, unsigned short k) {
    // g lies in -128..127, so the negation fits a 16-bit lane and max(g, -g) is |g| even for -128.
    const __m128i a = _mm_max_epi16(g, _mm_sub_epi16(_mm_setzero_si128(), g));
    const __m128i f = _mm_add_epi16(_mm_mullo_epi16(a, _mm_set1_epi16(static_cast<short>(whole))),
                                    _mm_mulhi_epu16(a, _mm_set1_epi16(static_cast<short>(k))));
    // The mask is all ones where g > 0; xor then subtract negates exactly those lanes. The term is
    // therefore negative for positive g and zero for g = 0: g = 127 gives 635 + 64 = 699, returned
    // as -699, matching the truncated table entry.
    const __m128i positive = _mm_cmpgt_epi16(g, _mm_setzero_si128());
    return _mm_sub_epi16(_mm_xor_si128(f, positive), positive);
}

inline __m128i TermCbG(__m128i g) { return TermGreen(g, 5, kCbGFraction); }
inline __m128i TermCrG(__m128i g) { return TermGreen(g, 11, kCrGFraction); }

// Whether the vector terms of the chroma values base .. base + n - 1 (red, blue and the two green
// terms in t[0..3]) are the tables' entries.
bool TermsAreTheTables(const CColorSpaceTables& k, int base, const short (*t)[16], int n) {
    // Reads only the first n columns of each 16-wide row, so the 8-lane and the 16-lane checks
    // share this comparison.
    for (int i = 0; i < n; ++i) {
        const int c = base + i;
        if (t[0][i] != k.crR[c] || t[1][i] != k.cbB[c] || t[2][i] != k.cbG[c] || t[3][i] != k.crG[c]) return false;
    }
    return true;
}

bool YccVectorExact(const CColorSpaceTables& k) {
    for (int base = 0; base < 256; base += 8) {
        // Lane j holds chroma base + j minus 128, so the 32 rounds of 8 cover every chroma byte
        // 0..255.
        const __m128i g = _mm_sub_epi16(_mm_setr_epi16(0, 1, 2, 3, 4, 5, 6, 7), _mm_set1_epi16(128 - base));
        alignas(16) short t[4][16];
        _mm_store_si128(reinterpret_cast<__m128i*>(t[0]), TermCrR(g));
        _mm_store_si128(reinterpret_cast<__m128i*>(t[1]), TermCbB(g));
        _mm_store_si128(reinterpret_cast<__m128i*>(t[2]), TermCbG(g));
        _mm_store_si128(reinterpret_cast<__m128i*>(t[3]), TermCrG(g));
        if (!TermsAreTheTables(k, base, t, 8)) return false;
    }
    return true;
}

// Eight pixels from Y, Cb, Cr in 16-bit lanes: R (returned), G and B as Y plus the chroma terms,
// not yet saturated (the caller packs them to bytes, which clamps to 0..255).
inline __m128i Rgb16(__m128i ycc[3], __m128i* g, __m128i* b) {
    // Chroma is recentred to -128..127 as the Term functions expect. The green sum plus 8,
    // arithmetically shifted by 4, mirrors the scalar (cbG + crG + 8) >> 4.
    const __m128i gcb = _mm_sub_epi16(ycc[1], _mm_set1_epi16(128));
    const __m128i gcr = _mm_sub_epi16(ycc[2], _mm_set1_epi16(128));
    const __m128i green = _mm_srai_epi16(_mm_add_epi16(_mm_add_epi16(TermCbG(gcb), TermCrG(gcr)), _mm_set1_epi16(8)), 4);
    *g = _mm_add_epi16(ycc[0], green);
    *b = _mm_add_epi16(ycc[0], TermCbB(gcb));
    return _mm_add_epi16(ycc[0], TermCrR(gcr));
}

// Converts whole groups of 16 pixels; returns how many pixels it converted.
DWORD YccToRgbVector(const BYTE* in, BYTE* out, DWORD pixels) {
    const __m128i zero = _mm_setzero_si128();
    DWORD i = 0;
    // Stops once fewer than 16 pixels remain; the returned count tells YccToRgb where its scalar
    // loop must start.
    for (; i + 16 <= pixels; i += 16, in += 48, out += 48) {
        __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in));
        __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 16));
        __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 32));
        // After this call a, b and c are treated as the Y, Cb and Cr bytes of the 16 pixels.
        Deinterleave3x16(a, b, c);
        // Zero-extends the bytes to 16-bit lanes: pixels 0..7 go in lo, pixels 8..15 in hi.
        __m128i lo[3] = {_mm_unpacklo_epi8(a, zero), _mm_unpacklo_epi8(b, zero), _mm_unpacklo_epi8(c, zero)};
        __m128i hi[3] = {_mm_unpackhi_epi8(a, zero), _mm_unpackhi_epi8(b, zero), _mm_unpackhi_epi8(c, zero)};
        __m128i gLo, bLo, gHi, bHi;
        const __m128i rLo = Rgb16(lo, &gLo, &bLo);
        const __m128i rHi = Rgb16(hi, &gHi, &bHi);
        // The saturating pack clamps to 0..255 exactly as ClampToByte does in the scalar loop.
        const __m128i r = _mm_packus_epi16(rLo, rHi);
        const __m128i g = _mm_packus_epi16(gLo, gHi);
        const __m128i bl = _mm_packus_epi16(bLo, bHi);
        StoreInterleaved3x16(r, g, bl, out);
    }
    return i;
}

// The same conversion on AVX2: 32 pixels a round, taken apart and put together again by byte
// shuffles, the arithmetic on 16-bit lanes of the even and of the odd pixels. The red and blue
// terms round by one multiplication: g + [g * 13107 / 32768] and 2g + [g * -7454 / 32768]
// (any constant from 13081 to 13133, and from -7460 to -7448, reproduces the tables).
#define QV_AVX2 __attribute__((target("avx2"), always_inline)) inline

// mulhrs computes (g * k + 16384) >> 15. For g = 127 that is 51, so TermCrR16 gives 178, the same
// as the 8-lane path.
constexpr short kCrRRounded = 13107;
// For g = 127: (127 * -7454 + 16384) >> 15 = -29, so TermCbB16 gives 225.
constexpr short kCbBRounded = -7454;

QV_AVX2 __m256i TermCrR16(__m256i g) { return _mm256_add_epi16(g, _mm256_mulhrs_epi16(g, _mm256_set1_epi16(kCrRRounded))); }

QV_AVX2 __m256i TermCbB16(__m256i g) {
    return _mm256_add_epi16(_mm256_add_epi16(g, g), _mm256_mulhrs_epi16(g, _mm256_set1_epi16(kCbBRounded)));
}

QV_AVX2 __m256i TermGreen16(__m256i g, int whole, unsigned short k) {
    const __m256i a = _mm256_abs_epi16(g);
    const __m256i f = _mm256_add_epi16(_mm256_mullo_epi16(a, _mm256_set1_epi16(static_cast<short>(whole))),
                                       _mm256_mulhi_epu16(a, _mm256_set1_epi16(static_cast<short>(k))));
    const __m256i positive = _mm256_cmpgt_epi16(g, _mm256_setzero_si256());
    return _mm256_sub_epi16(_mm256_xor_si256(f, positive), positive);
}

QV_AVX2 __m256i TermCbG16(__m256i g) { return TermGreen16(g, 5, kCbGFraction); }
QV_AVX2 __m256i TermCrG16(__m256i g) { return TermGreen16(g, 11, kCrGFraction); }

// R (returned), G and B of 16 pixels in 16-bit lanes from Y and the chroma less 128, not yet
// saturated.
QV_AVX2 __m256i Rgb16x16(__m256i y, __m256i gcb, __m256i gcr, __m256i* g, __m256i* b) {
    const __m256i green =
        _mm256_srai_epi16(_mm256_add_epi16(_mm256_add_epi16(TermCbG16(gcb), TermCrG16(gcr)), _mm256_set1_epi16(8)), 4);
    *g = _mm256_add_epi16(y, green);
    *b = _mm256_add_epi16(y, TermCbB16(gcb));
    return _mm256_add_epi16(y, TermCrR16(gcr));
}

__attribute__((target("avx2"))) bool YccAvx2Exact(const CColorSpaceTables& k) {
    for (int base = 0; base < 256; base += 16) {
        const __m256i g = _mm256_sub_epi16(
            _mm256_setr_epi16(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15), _mm256_set1_epi16(128 - base));
        alignas(32) short t[4][16];
        _mm256_store_si256(reinterpret_cast<__m256i*>(t[0]), TermCrR16(g));
        _mm256_store_si256(reinterpret_cast<__m256i*>(t[1]), TermCbB16(g));
        _mm256_store_si256(reinterpret_cast<__m256i*>(t[2]), TermCbG16(g));
        _mm256_store_si256(reinterpret_cast<__m256i*>(t[3]), TermCrG16(g));
        if (!TermsAreTheTables(k, base, t, 16)) return false;
    }
    return true;
}

__attribute__((target("avx2"))) DWORD YccToRgbAvx2(const BYTE* in, BYTE* out, DWORD pixels) {
    const __m256i low = _mm256_set1_epi16(0x00FF);
    const __m256i bias = _mm256_set1_epi16(128);
    DWORD i = 0;
    // Each round takes 96 bytes; any remainder under 32 pixels is left to the 16-pixel and scalar
    // paths.
    for (; i + 32 <= pixels; i += 32, in += 96, out += 96) {
        __m256i v[3];
        Load3x32(in, v);
        const __m256i y = PlaneOf3x32(v, 0), cb = PlaneOf3x32(v, 1), cr = PlaneOf3x32(v, 2);
        // The even pixels from the low bytes of the 16-bit lanes, the odd ones from the high bytes.
        __m256i gEven, bEven, gOdd, bOdd;
        // Masking with 0x00FF keeps the low byte of each 16-bit lane, and shifting right by 8
        // keeps the high byte, so each 8-bit plane splits into two 16-lane halves without
        // unpacking.
        const __m256i rEven = Rgb16x16(_mm256_and_si256(y, low), _mm256_sub_epi16(_mm256_and_si256(cb, low), bias),
                                       _mm256_sub_epi16(_mm256_and_si256(cr, low), bias), &gEven, &bEven);
        const __m256i rOdd = Rgb16x16(_mm256_srli_epi16(y, 8), _mm256_sub_epi16(_mm256_srli_epi16(cb, 8), bias),
                                      _mm256_sub_epi16(_mm256_srli_epi16(cr, 8), bias), &gOdd, &bOdd);
        // Saturating packs: lane by lane the even pixels, then the odd ones.
        StoreInterleaved3x32(_mm256_packus_epi16(rEven, rOdd), _mm256_packus_epi16(gEven, gOdd),
                             _mm256_packus_epi16(bEven, bOdd), kPlaneEvenOdd, out);
    }
    return i;
}

#endif

// Three stages share the pointers: AVX2 takes whole groups of 32, SSE2 whole groups of 16 of what
// is left, and the scalar loop the rest. For example, 70 pixels at the AVX2 level go 64 to AVX2,
// none to SSE2 (6 remain) and 6 to the scalar loop.
void YccToRgb(const CColorSpaceTables& k, SimdLevel simd, const BYTE* in, BYTE* out, DWORD pixels) {
#if defined(__SSE2__)
    // Function-local statics, so each exactness check runs once, on the first call. A vector path
    // whose terms differ from the tables is never used, leaving the scalar loop to do all the
    // work. The && short-circuit runs YccAvx2Exact only when SupportedSimdLevel() reports Avx2.
    static const bool s_vectorExact = YccVectorExact(k);
    static const bool s_avx2Exact = SupportedSimdLevel() == SimdLevel::Avx2 && YccAvx2Exact(k);
    if (simd == SimdLevel::Avx2 && s_avx2Exact) {
        const DWORD done = YccToRgbAvx2(in, out, pixels);
        in += 3 * done;
        out += 3 * done;
        pixels -= done;
    }
    // Runs for any non-scalar level, including after the AVX2 stage, to pick up its remainder.
    if (simd != SimdLevel::Scalar && s_vectorExact) {
        const DWORD done = YccToRgbVector(in, out, pixels);
        in += 3 * done;
        out += 3 * done;
        pixels -= done;
    }
#else
    (void)simd;
#endif
    const INT* crR = k.crR;
    const INT* cbB = k.cbB;
    const INT* cbG = k.cbG;
    const INT* crG = k.crG;
    for (DWORD i = 0; i < pixels; ++i, in += 3, out += 3) {
        const INT y = in[0];
        const INT cb = in[1];
        const INT cr = in[2];
        // The sum can leave 0..255 (y 255 with cr 255 gives 255 + 178), hence the clamp.
        out[0] = ClampToByte(y + crR[cr]);
        out[1] = ClampToByte(y + ((cbG[cb] + crG[cr] + 8) >> 4));
        out[2] = ClampToByte(y + cbB[cb]);
    }
}

// t is the transform's transfer table. Luma is remapped and near-grey chroma snapped; RGB comes
// from the same tables as YccToRgb and passes through t; Matrix then gives x, yy and z, and L, a
// and b are read from lTable and fTable.
void YccToLab(const CColorSpaceTables& k, const BYTE* t, const BYTE* in, BYTE* out, DWORD pixels) {
    for (DWORD i = 0; i < pixels; ++i, in += 3, out += 3) {
        INT y = in[0], cb = in[1], cr = in[2];
        // Only y 210..255 are remapped, which indexes lumaRemap at 0..45.
        if (y >= 210) y = k.lumaRemap[y - 210];
        const INT da = std::abs(cb - 128), db = std::abs(cr - 128);
        // The snap depends on the luma band, using the remapped y. For example, a remapped y of
        // 245 with cb 130 and cr 127 (da 2, db 1) becomes 255, 128, 128, while y 100 with da 3
        // keeps its chroma. A y of 60 or below is never snapped.
        if (y == 255) {
            if (da < 5 && db < 5) cb = cr = 128;
        } else if (y > 240) {
            if (da < 3 && db < 3) {
                y = 255;
                cb = cr = 128;
            } else if (da < 4 && db < 4) {
                cb = cr = 128;
            }
        } else if (y > 230) {
            if (da < 3 && db < 3) {
                y = 250;
                cb = cr = 128;
            }
        } else if (y > 220) {
            if (da < 3 && db < 3) {
                y = 240;
                cb = cr = 128;
            }
        } else if (y > 60) {
            if (da < 3 && db < 3) cb = cr = 128;
        }
        const INT r = t[ClampToByte(y + k.crR[cr])];
        const INT g = t[ClampToByte(y + ((k.cbG[cb] + k.crG[cr] + 8) >> 4))];
        const INT b = t[ClampToByte(y + k.cbB[cb])];
        const INT x = Matrix(31828, 23233, 10750, r, g, b);
        const INT yy = Matrix(14458, 45935, 3486, r, g, b);
        const INT z = Matrix(410, 4011, 61625, r, g, b);
        INT l = k.lTable[ClampToByte(yy)];
        const INT fY = k.fTable[ClampToByte(yy)];
        INT fX = k.fTable[ClampToByte(x)];
        const INT fZ = k.fTable[ClampToByte(z)];
        // fTable carries 4 fractional bits, hence the shift. Equal fY and fZ give bb = 96, the
        // value LabToYcc treats as neutral b.
        const INT bb = (fY - fZ + 1544) >> 4;
        // A negative bb raises l by half its size and pulls fX down. For example, bb = -4 adds 2
        // to l and subtracts 24 from fX; bb itself is then clamped to 0 on output.
        if (bb < 0) {
            l = ClampToByte(l - (bb >> 1));
            fX += 6 * bb;
        }
        const INT d = fX - fY;
        // Scales d by 3 - 1/16 and centres it on 128: d = 0 gives 2056 >> 4 = 128.
        const INT aa = (3 * d - (d >> 4) + 2056) >> 4;
        out[0] = static_cast<BYTE>(l);
        out[1] = ClampToByte(aa);
        out[2] = ClampToByte(bb);
    }
}

void LabToYcc(const CColorSpaceTables& k, const BYTE* t, const BYTE* in, BYTE* out, DWORD pixels) {
    for (DWORD i = 0; i < pixels; ++i, in += 3, out += 3) {
        const INT l = in[0], a = in[1], b = in[2];
        const INT yy = k.inverseL[l];
        // tt is fTable[yy] with its 4 fractional bits rounded off.
        const INT tt = (k.fTable[yy] + 8) >> 4;
        // a = 128 gives 128 * 22282 - 2819328 = 32768, which shifts down to 0, so neutral a leaves
        // x at cube[tt]. Likewise b = 96 leaves z at cube[tt].
        const INT x = k.cube[ClampToByte(((a * 22282 - 2819328) >> 16) + tt)];
        const INT z = k.cube[ClampToByte(tt - b + 96)];
        const INT r = t[ClampToByte(Matrix(196558, -106018, -26473, x, yy, z))];
        const INT g = t[ClampToByte(Matrix(-61383, 125598, 1808, x, yy, z))];
        const INT bl = t[ClampToByte(Matrix(4514, -15012, 75832, x, yy, z))];
        // The matrix results go through t and are clamped to bytes, so RgbToYcc receives values in
        // 0..255 and its table indices stay in range.
        RgbToYcc(k, r, g, bl, out);
    }
}

void RgbToHls(const BYTE* in, BYTE* out, DWORD pixels) {
    for (DWORD i = 0; i < pixels; ++i, in += 3, out += 3) {
        const INT r = in[0], g = in[1], b = in[2];
        INT mx = r > g ? r : g;
        if (b > mx) mx = b;
        INT mn = r < g ? r : g;
        if (b < mn) mn = b;
        // Lightness is (max + min) / 2, truncated.
        const INT d = mx - mn, s = mx + mn, light = s >> 1;
        INT hue = 0, sat = 0;
        // A spread of 0 or 1 counts as grey, with hue and saturation 0. d > 1 also keeps both
        // divisors below non-zero: s >= d, and 510 - s >= d.
        if (d > 1) {
            // Rounded saturation scaled to 0..255, e.g. pure red 255, 0, 0 gives light 127 and
            // (255 * 510 / 255 + 1) >> 1 = 255.
            sat = ((d * 510) / (light <= 127 ? s : 510 - s) + 1) >> 1;
            INT n, base;
            if (r == mx) {
                n = g - b;
                base = 0;
            } else if (g == mx) {
                n = b - r;
                base = 1365;
            } else {
                n = r - g;
                base = 2730;
            }
            // Each sector adds an offset within ±682 to its base of 0, 1365 or 2730, and the
            // result is rounded down by 4 bits. Red, green and blue come out as 0, 85 and 171; a
            // slightly negative result wraps to near 255 through the & 0xFF.
            hue = ((n * 2048) / (3 * d) + base + 8) >> 4;
        }
        out[0] = static_cast<BYTE>(light);
        out[1] = static_cast<BYTE>(hue & 0xFF);
        out[2] = static_cast<BYTE>(sat > 255 ? 255 : sat);
    }
}

void HlsToRgb(const BYTE* in, BYTE* out, DWORD pixels) {
    for (DWORD i = 0; i < pixels; ++i, in += 3, out += 3) {
        const INT light = in[0], hue = in[1], sat = in[2];
        // 6 * hue >> 8 maps 0..255 onto sectors 0..5 (255 gives 5, handled by the default case). f
        // is the position within the sector, mirrored on odd sectors.
        const INT sector = (6 * hue) >> 8;
        INT f = (6 * hue) & 0xFF;
        if (sector & 1) f = 256 - f;
        // Values carry 6 fractional bits. Saturation 0 makes t = 0 and m1 = m2 = l, so all three
        // outputs are (light * 64 + 48) >> 6 = light.
        const INT s = sat * 64, l = light * 64 + 16;
        const INT t = (s * l + ((s * l) >> 8)) >> 14;
        // l <= 8144 holds exactly when light <= 127, the same split RgbToHls makes for its
        // saturation divisor.
        const INT m2 = l <= 8144 ? l + t : l + s - t;
        const INT m1 = 2 * l - m2;
        const INT mid = (((m2 - m1) * f) >> 8) + m1;
        const BYTE hi = ClampToByte((m2 + 32) >> 6), lo = ClampToByte((m1 + 32) >> 6), md = ClampToByte((mid + 32) >> 6);
        BYTE r, g, b;
        switch (sector) {
            case 0: r = hi, g = md, b = lo; break;
            case 1: r = md, g = hi, b = lo; break;
            case 2: r = lo, g = hi, b = md; break;
            case 3: r = lo, g = md, b = hi; break;
            case 4: r = md, g = lo, b = hi; break;
            default: r = hi, g = lo, b = md; break;
        }
        out[0] = r;
        out[1] = g;
        out[2] = b;
    }
}

}  // namespace

// Starts in YCC-to-RGB mode with zeroed traits. The Get() call builds the shared tables here
// rather than on the first converted row, and BuildTransferTable(0) then leaves an identity
// transfer table, because this mode uses exponent 1.
CConvertColorSpaceTransform::CConvertColorSpaceTransform()
    : m_mode(CCS_YCC_TO_RGB), m_simd(ActiveSimdLevel()), m_rows(0), m_inPos(0), m_outPos(0) {
    m_dwKind = IP_XFORM_CONVERT_COLOR_SPACE;
    std::memset(&m_traits, 0, sizeof(m_traits));
    (void)CColorSpaceTables::Get();
    BuildTransferTable(0);
}

CConvertColorSpaceTransform::~CConvertColorSpaceTransform() = default;

IP_STATUS CConvertColorSpaceTransform::SetDefaultInputTraits(const IP_IMAGE_TRAITS& traits) {
    // Pixels wider than 24 bits, or a row width of zero or less, are refused. Narrower depths are
    // accepted, and Convert copies them unchanged.
    if (traits.lBitsPerPixel > 24 || traits.lHorizPixels <= 0) return IP_FATAL_ERROR;
    m_traits = traits;
    return IP_DONE;
}

IP_STATUS CConvertColorSpaceTransform::SetSpec(const IP_XFORM_SPEC& spec) {
    m_simd = ActiveSimdLevel();
    // The mode is not checked here; an unknown value makes ConvertPixels fail, which Convert
    // reports as a fatal error for 24-bit rows.
    m_mode = static_cast<LONG>(spec.dw[0]);
    // Must follow the mode assignment, because BuildTransferTable picks its exponent from m_mode.
    BuildTransferTable(spec.dw[2]);
    return IP_DONE;
}

void CConvertColorSpaceTransform::BuildTransferTable(DWORD gamma) {
    // The gamma is read as 16.16, e.g. 0x20000 gives 2.0, and 0 stands for 2.2. YCC-to-LAB raises
    // by g, LAB-to-YCC by 1/g, and every other mode gets the identity.
    const float g = gamma ? static_cast<float>(gamma) / 65536.0f : 2.2f;
    float e = 1.0f;
    if (m_mode == CCS_YCC_TO_LAB) e = g;
    if (m_mode == CCS_LAB_TO_YCC) e = 1.0f / g;
    for (int i = 0; i < 256; ++i) {
        if (e == 1.0f) {
            m_transfer[i] = static_cast<BYTE>(i);
            continue;
        }
        int v = static_cast<int>(255.0f * std::pow(static_cast<float>(i) / 255.0f, e) + 0.5f);
        // Caps the slope of the steep start of an inverse curve. With e = 1/2.2, i = 1 would give
        // 21 but is limited to 4.
        if (e < 1.0f && v > 4 * i) v = 4 * i;
        m_transfer[i] = ClampToByte(v);
    }
}

// No header bytes, so the pipe hands this transform no input during its header phase.
IP_STATUS CConvertColorSpaceTransform::GetHeaderBufferSize(DWORD* size) {
    *size = 0;
    return IP_DONE;
}

// Consumes nothing and passes the input traits through as the output traits. IP_READY_FOR_DATA
// sends the pipe straight to the ready state.
IP_STATUS CConvertColorSpaceTransform::GetActualTraits(DWORD, const BYTE*, DWORD* inputUsed, DWORD* nextInputPos,
                                                       IP_IMAGE_TRAITS* inTraits, IP_IMAGE_TRAITS* outTraits) {
    QVLogging::CLogFunction log(FaxImageUtilsLogModule(), &s_sourceFile,
                                u"QVImagePipeline::CConvertColorSpaceTransform::GetActualTraits", __LINE__);
    *inputUsed = 0;
    *nextInputPos = 0;
    if (inTraits) *inTraits = m_traits;
    if (outTraits) *outTraits = m_traits;
    return IP_DONE | IP_READY_FOR_DATA;
}

DWORD CConvertColorSpaceTransform::RowBytes() const {
    // Bits per row rounded up to whole bytes in 64-bit arithmetic: 24 bpp at width 1000 gives 3000
    // bytes, and 1 bpp at width 10 gives 2.
    return static_cast<DWORD>((static_cast<LONGLONG>(m_traits.lBitsPerPixel) * m_traits.lHorizPixels + 7) / 8);
}

IP_STATUS CConvertColorSpaceTransform::GetActualBufferSizes(DWORD* inputRowSize, DWORD* outputRowSize) {
    *inputRowSize = *outputRowSize = RowBytes();
    return IP_DONE;
}

bool CConvertColorSpaceTransform::ConvertPixels(const BYTE* in, BYTE* out, DWORD pixels) const {
    const CColorSpaceTables& k = CColorSpaceTables::Get();
    switch (m_mode) {
        case CCS_YCC_TO_LAB: YccToLab(k, m_transfer, in, out, pixels); return true;
        case CCS_LAB_TO_YCC: LabToYcc(k, m_transfer, in, out, pixels); return true;
        case CCS_YCC_TO_RGB: YccToRgb(k, m_simd, in, out, pixels); return true;
        case CCS_RGB_TO_YCC:
            for (DWORD i = 0; i < pixels; ++i) RgbToYcc(k, in[3 * i], in[3 * i + 1], in[3 * i + 2], out + 3 * i);
            return true;
        case CCS_HLS_TO_RGB: HlsToRgb(in, out, pixels); return true;
        case CCS_RGB_TO_HLS: RgbToHls(in, out, pixels); return true;
        // All three bytes are read before any is written, so in and out may be the same buffer for
        // this mode.
        case CCS_SWAP_RGB_BGR:
            for (DWORD i = 0; i < pixels; ++i) {
                const BYTE b0 = in[3 * i], b1 = in[3 * i + 1], b2 = in[3 * i + 2];
                out[3 * i] = b2;
                out[3 * i + 1] = b1;
                out[3 * i + 2] = b0;
            }
            return true;
        default: return false;
    }
}

// Handles exactly one row per call. A null input returns IP_DONE having consumed nothing.
// Otherwise both the input and the output space must hold a full row, and the positions advance by
// the row size.
IP_STATUS CConvertColorSpaceTransform::Convert(DWORD inputLength, const BYTE* input, DWORD* inputUsed,
                                               DWORD* nextInputPos, DWORD outputSpace, BYTE* output,
                                               DWORD* outputUsed, DWORD* outputPos) {
    *inputUsed = 0;
    *outputUsed = 0;
    *nextInputPos = m_inPos;
    *outputPos = m_outPos;
    if (!input) return IP_DONE;
    const DWORD n = RowBytes();
    if (inputLength < n || outputSpace < n || !output) return IP_FATAL_ERROR;
    // SetDefaultInputTraits refuses more than 24 bits, so only 24-bit rows are converted; anything
    // narrower is copied as is.
    if (m_traits.lBitsPerPixel > 23) {
        if (!ConvertPixels(input, output, static_cast<DWORD>(m_traits.lHorizPixels))) return IP_FATAL_ERROR;
    } else {
        std::memmove(output, input, n);
    }
    *inputUsed = n;
    *outputUsed = n;
    m_inPos += n;
    m_outPos += n;
    *nextInputPos = m_inPos;
    ++m_rows;
    return IP_READY_FOR_DATA | IP_CONSUMED_ROW | IP_PRODUCED_ROW;
}

IP_STATUS CConvertColorSpaceTransform::NewPage() { return IP_DONE; }

// Inserted data is never accepted.
IP_STATUS CConvertColorSpaceTransform::InsertData() { return IP_FATAL_ERROR; }

}  // namespace QVImagePipeline
