// Process-wide lookup tables of the colour-space conversion transform, built once and shared.
#pragma once

#include <windows.h>

namespace QVImagePipeline {

// Immutable after construction: thread-safe.
struct CColorSpaceTables {
    BYTE lTable[256];       // CIE XYZ Y (0..255) to encoded L
    BYTE inverseL[256];     // encoded L to Y (0..255)
    WORD fTable[256];       // 255 * 16 * f(i / 255)
    BYTE cube[256];         // 255 * (i / 255)^3
    INT yR[256], yG[256], yB[256];      // luma contributions, 4 fractional bits
    INT crR[256], cbB[256];             // chroma to red / blue
    INT cbG[256], crG[256];             // chroma to green, 4 fractional bits
    BYTE tCb[511], tCr[511];            // colour difference (+255) to chroma
    BYTE lumaRemap[46];                 // Y 210..255 of the CIELab path

    // The tables, built on first use.
    static const CColorSpaceTables& Get();

private:
    CColorSpaceTables();
};

}  // namespace QVImagePipeline
