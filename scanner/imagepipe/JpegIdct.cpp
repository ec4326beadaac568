// Inverse DCT of one 8x8 block and its conversion to samples, with the fax luminance clipping compensation.
// Arithmetic wraps like the original 32-bit code on hostile coefficients (the library builds with -fwrapv).
#include "scanner/imagepipe/JpegIdct.h"

#include <cstring>

namespace QVImagePipeline {

namespace {

inline LONG M(LONG v, LONG k) { return (static_cast<LONG>(static_cast<SHORT>(v)) * k + 4096) >> 13; }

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

inline BYTE Sample(LONG v) {
    const LONG e = (v + 4112) >> 5;
    return static_cast<BYTE>(e < 0 ? 0 : (e > 255 ? 255 : e));
}

// Column pass from `c` into `ws`: all eight columns alike, so that the compiler can vectorise it
// (a column without AC coefficients comes out as its DC value either way).
inline void IdctColumns(const LONG* __restrict c, LONG* __restrict ws) {
    for (int col = 0; col < 8; ++col) {
        const LONG x0 = c[col], x1 = c[8 + col], x2 = c[16 + col], x3 = c[24 + col];
        const LONG x4 = c[32 + col], x5 = c[40 + col], x6 = c[48 + col], x7 = c[56 + col];
        const LONG s04 = x0 + x4, d04 = x0 - x4, s26 = x2 + x6, s17 = x1 + x7, s35 = x3 + x5;
        const LONG d17 = x1 - x7, d53 = x5 - x3;
        const LONG y0 = s35 + s17 + s26 + s04;
        const LONG u = M(x2 - x6, 11585) - s26 + d04;
        const LONG h = M(d53 - d17, 6270);
        const LONG t = M(d17, 8867) - s35 - s17 - h;
        const LONG w = M(s17 - s35, 11585) - t;
        const LONG y2 = w + 2 * d04 - u;
        const LONG y4 = h + w - M(d53, 21407) + s04 - s26;
        ws[col] = y0;
        ws[8 + col] = t + u;
        ws[16 + col] = y2;
        ws[24 + col] = 2 * (s04 - s26) - y4;
        ws[32 + col] = y4;
        ws[40 + col] = 2 * (2 * d04 - u) - y2;
        ws[48 + col] = u - t;
        ws[56 + col] = 2 * (s26 + s04) - y0;
    }
}

// Row pass on one row of `ws`, in place.
inline void IdctRow(LONG* p) {
    if ((p[1] | p[2] | p[3] | p[4] | p[5] | p[6] | p[7]) == 0) {
        const LONG dc = p[0];
        for (int i = 1; i < 8; ++i) p[i] = dc;
        return;
    }
    Idct8(p[0], p[1], p[2], p[3], p[4], p[5], p[6], p[7], p, 1);
}

}  // namespace

void JpegIdctStore(const LONG* coef, BYTE* dst, DWORD stride) {
    LONG ws[64];
    IdctColumns(coef, ws);
    for (int r = 0; r < 8; ++r, dst += stride) {
        LONG* p = ws + 8 * r;
        IdctRow(p);
        for (int i = 0; i < 8; ++i) dst[i] = Sample(p[i]);
    }
}

void JpegDcStore(LONG dc, BYTE* dst, DWORD stride) {
    const BYTE v = Sample(dc);
    for (int r = 0; r < 8; ++r, dst += stride) std::memset(dst, v, 8);
}

void JpegIdctStoreCompensated(const LONG* coef, BYTE* dst, DWORD stride) {
    LONG ws[64];
    IdctColumns(coef, ws);
    for (int r = 0; r < 8; ++r) IdctRow(ws + 8 * r);
    JpegClipCompensate(ws, dst, stride);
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
