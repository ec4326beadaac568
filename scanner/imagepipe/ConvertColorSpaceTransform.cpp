// The colour-space conversion transform: converts rows of 3-byte pixels between colour spaces.
#include "scanner/imagepipe/ConvertColorSpaceTransform.h"

#include "scanner/imagepipe/ColorSpaceTables.h"
#include "scanner/imagepipe/ImagePipeLog.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

namespace QVImagePipeline {

namespace {

QVLogging::CLogSourceFile s_sourceFile(u"ConvertColorSpaceTransform.cpp");

inline INT Matrix(INT c1, INT c2, INT c3, INT x, INT y, INT z) { return (c1 * x + c2 * y + c3 * z + 32768) >> 16; }

// Y, Cb, Cr from R, G, B (shared by modes 1 and 3).
inline void RgbToYcc(const CColorSpaceTables& k, INT r, INT g, INT b, BYTE* out) {
    INT y = k.Clamp((k.yR[r] + k.yG[g] + k.yB[b] + 8) >> 4);
    out[0] = static_cast<BYTE>(y);
    out[1] = k.tCb[b - y + 255];
    out[2] = k.tCr[r - y + 255];
}

void YccToRgb(const CColorSpaceTables& k, const BYTE* in, BYTE* out, DWORD pixels) {
    const INT* crR = k.crR;
    const INT* cbB = k.cbB;
    const INT* cbG = k.cbG;
    const INT* crG = k.crG;
    const BYTE* clamp = k.clampTable + 384;
    for (DWORD i = 0; i < pixels; ++i, in += 3, out += 3) {
        const INT y = in[0];
        const INT cb = in[1];
        const INT cr = in[2];
        out[0] = clamp[y + crR[cr]];
        out[1] = clamp[y + ((cbG[cb] + crG[cr] + 8) >> 4)];
        out[2] = clamp[y + cbB[cb]];
    }
}

void YccToLab(const CColorSpaceTables& k, const BYTE* t, const BYTE* in, BYTE* out, DWORD pixels) {
    for (DWORD i = 0; i < pixels; ++i, in += 3, out += 3) {
        INT y = in[0], cb = in[1], cr = in[2];
        if (y >= 210) y = k.lumaRemap[y - 210];
        const INT da = std::abs(cb - 128), db = std::abs(cr - 128);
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
        const INT r = t[k.Clamp(y + k.crR[cr])];
        const INT g = t[k.Clamp(y + ((k.cbG[cb] + k.crG[cr] + 8) >> 4))];
        const INT b = t[k.Clamp(y + k.cbB[cb])];
        const INT x = Matrix(31828, 23233, 10750, r, g, b);
        const INT yy = Matrix(14458, 45935, 3486, r, g, b);
        const INT z = Matrix(410, 4011, 61625, r, g, b);
        INT l = k.lTable[k.Clamp(yy)];
        const INT fY = k.fTable[k.Clamp(yy)];
        INT fX = k.fTable[k.Clamp(x)];
        const INT fZ = k.fTable[k.Clamp(z)];
        const INT bb = (fY - fZ + 1544) >> 4;
        if (bb < 0) {
            l = k.Clamp(l - (bb >> 1));
            fX += 6 * bb;
        }
        const INT d = fX - fY;
        const INT aa = (3 * d - (d >> 4) + 2056) >> 4;
        out[0] = static_cast<BYTE>(l);
        out[1] = k.Clamp(aa);
        out[2] = k.Clamp(bb);
    }
}

void LabToYcc(const CColorSpaceTables& k, const BYTE* t, const BYTE* in, BYTE* out, DWORD pixels) {
    for (DWORD i = 0; i < pixels; ++i, in += 3, out += 3) {
        const INT l = in[0], a = in[1], b = in[2];
        const INT yy = k.inverseL[l];
        const INT tt = (k.fTable[yy] + 8) >> 4;
        const INT x = k.cube[k.Clamp(((a * 22282 - 2819328) >> 16) + tt)];
        const INT z = k.cube[k.Clamp(tt - b + 96)];
        const INT r = t[k.Clamp(Matrix(196558, -106018, -26473, x, yy, z))];
        const INT g = t[k.Clamp(Matrix(-61383, 125598, 1808, x, yy, z))];
        const INT bl = t[k.Clamp(Matrix(4514, -15012, 75832, x, yy, z))];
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
        const INT d = mx - mn, s = mx + mn, light = s >> 1;
        INT hue = 0, sat = 0;
        if (d > 1) {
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
            hue = ((n * 2048) / (3 * d) + base + 8) >> 4;
        }
        out[0] = static_cast<BYTE>(light);
        out[1] = static_cast<BYTE>(hue & 0xFF);
        out[2] = static_cast<BYTE>(sat > 255 ? 255 : sat);
    }
}

BYTE Byte(INT v) { return static_cast<BYTE>(v < 0 ? 0 : (v > 255 ? 255 : v)); }

void HlsToRgb(const BYTE* in, BYTE* out, DWORD pixels) {
    for (DWORD i = 0; i < pixels; ++i, in += 3, out += 3) {
        const INT light = in[0], hue = in[1], sat = in[2];
        const INT sector = (6 * hue) >> 8;
        INT f = (6 * hue) & 0xFF;
        if (sector & 1) f = 256 - f;
        const INT s = sat * 64, l = light * 64 + 16;
        const INT t = (s * l + ((s * l) >> 8)) >> 14;
        const INT m2 = l <= 8144 ? l + t : l + s - t;
        const INT m1 = 2 * l - m2;
        const INT mid = (((m2 - m1) * f) >> 8) + m1;
        const BYTE hi = Byte((m2 + 32) >> 6), lo = Byte((m1 + 32) >> 6), md = Byte((mid + 32) >> 6);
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

CConvertColorSpaceTransform::CConvertColorSpaceTransform()
    : m_mode(CCS_YCC_TO_RGB), m_rows(0), m_inPos(0), m_outPos(0) {
    m_dwKind = IP_XFORM_CONVERT_COLOR_SPACE;
    std::memset(&m_traits, 0, sizeof(m_traits));
    (void)CColorSpaceTables::Get();
    BuildTransferTable(0);
}

CConvertColorSpaceTransform::~CConvertColorSpaceTransform() = default;

IP_STATUS CConvertColorSpaceTransform::SetDefaultInputTraits(const IP_IMAGE_TRAITS& traits) {
    if (traits.lBitsPerPixel > 24 || traits.lHorizPixels <= 0) return IP_FATAL_ERROR;
    m_traits = traits;
    return IP_DONE;
}

IP_STATUS CConvertColorSpaceTransform::SetSpec(const IP_XFORM_SPEC& spec) {
    m_mode = static_cast<LONG>(spec.dw[0]);
    BuildTransferTable(spec.dw[2]);
    return IP_DONE;
}

void CConvertColorSpaceTransform::BuildTransferTable(DWORD gamma) {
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
        if (e < 1.0f && v > 4 * i) v = 4 * i;
        m_transfer[i] = Byte(v);
    }
}

IP_STATUS CConvertColorSpaceTransform::GetHeaderBufferSize(DWORD* size) {
    *size = 0;
    return IP_DONE;
}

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
        case CCS_YCC_TO_RGB: YccToRgb(k, in, out, pixels); return true;
        case CCS_RGB_TO_YCC:
            for (DWORD i = 0; i < pixels; ++i) RgbToYcc(k, in[3 * i], in[3 * i + 1], in[3 * i + 2], out + 3 * i);
            return true;
        case CCS_HLS_TO_RGB: HlsToRgb(in, out, pixels); return true;
        case CCS_RGB_TO_HLS: RgbToHls(in, out, pixels); return true;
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

IP_STATUS CConvertColorSpaceTransform::InsertData() { return IP_FATAL_ERROR; }

}  // namespace QVImagePipeline
