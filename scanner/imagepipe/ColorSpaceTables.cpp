// Process-wide lookup tables of the colour-space conversion transform, built once and shared.
#include "scanner/imagepipe/ColorSpaceTables.h"

#include "scanner/imagepipe/ImageSimd.h"

#include <cmath>

namespace QVImagePipeline {

namespace {

// Rounds half up by adding 0.5 and truncating, so 2.5 gives 3 and 2.49 gives 2. Every caller here
// passes a non-negative value, where truncation equals flooring.
int HalfUp(float x) { return static_cast<int>(x + 0.5f); }


const BYTE kLumaRemap[38] = {210, 212, 213, 214, 215, 216, 217, 218, 219, 220, 221, 223, 224,
                             225, 226, 228, 230, 232, 233, 234, 235, 237, 238, 239, 240, 242,
                             243, 244, 245, 246, 247, 248, 249, 250, 251, 252, 253, 254};

}  // namespace

// A function-local static, so C++ builds it exactly once, on the first call, even when threads
// race. Every later call returns that same object.
const CColorSpaceTables& CColorSpaceTables::Get() {
    static const CColorSpaceTables s_tables;
    return s_tables;
}

CColorSpaceTables::CColorSpaceTables() {
    for (int i = 0; i < 256; ++i) {
        const float a = static_cast<float>(i) / 255.0f;
        const float cbrtA = std::pow(a, 1.0f / 3.0f);

        // Piecewise lightness on 0..100, stretched by 2.55 and clamped to a byte. For example, i =
        // 255 gives a = 1, l = 100 and entry 255, while i = 0 gives 0.
        float l = a > 0.008856f ? 116.0f * cbrtA - 16.0f : 903.3f * a;
        float scaled = std::fmin(std::fmax(2.55f * l, 0.0f), 255.0f);
        lTable[i] = static_cast<BYTE>(HalfUp(scaled));

        if (i <= 7) {
            inverseL[i] = static_cast<BYTE>(HalfUp(static_cast<float>(i) * 0.1107052f));
        } else {
            float d = (100.0f * a + 16.0f) / 116.0f;
            inverseL[i] = static_cast<BYTE>(HalfUp(255.0f * d * d * d));
        }

        float f = a > 0.008856f ? cbrtA : 7.7867f * a + 0.13793103f;
        fTable[i] = static_cast<WORD>(HalfUp(255.0f * 16.0f * f));
        cube[i] = static_cast<BYTE>(static_cast<int>(255.0f * a * a * a));

        // Truncated, not rounded. For i = 255 the three entries are 1236, 2409 and 465; their sum
        // plus the rounding 8, shifted down by 4, gives 257, which callers then clamp to 255.
        yR[i] = static_cast<INT>(i * 0.3031589673913043 * 16.0);
        yG[i] = static_cast<INT>(i * 0.5905694169960474 * 16.0);
        yB[i] = static_cast<INT>(i * 0.11417675395256917 * 16.0);

        const float g = static_cast<float>(i - 128);
        crR[i] = static_cast<INT>(std::floor(g * 1.39946f + 0.5f));
        cbB[i] = static_cast<INT>(std::floor(g * 1.77243f + 0.5f));
        cbG[i] = static_cast<INT>(g * -0.344228f * 16.0f);
        crG[i] = static_cast<INT>(g * -0.717202f * 16.0f);
    }
    for (int j = 0; j < 511; ++j) {
        int xb = static_cast<int>(std::floor(static_cast<float>(j - 255) / 1.77243f + 0.5f));
        int xr = static_cast<int>(std::floor(static_cast<float>(j - 255) / 1.39946f + 0.5f));
        // Differences that map to within 4 of zero snap to the neutral 128. For example, j = 262
        // (a difference of 7) gives 7 / 1.77243, rounded to 4, so tCb is 128, while a difference
        // of 9 gives 133.
        if (xb >= -4 && xb <= 4) xb = 0;
        if (xr >= -4 && xr <= 4) xr = 0;
        tCb[j] = ClampToByte(xb + 128);
        tCr[j] = ClampToByte(xr + 128);
    }
    for (int y = 210; y < 256; ++y) lumaRemap[y - 210] = y < 248 ? kLumaRemap[y - 210] : 255;
}

}  // namespace QVImagePipeline
