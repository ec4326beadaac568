// CONTONE_PARAMS: the tone settings the device control bridge keeps (gamma, highlight, shadow,
// brightness, contrast, threshold) and the gamma tables it sends when the scanner cannot apply
// them itself: one transfer curve written as identical red, green and blue tables, or the
// black-and-white threshold table. Pure computation.
//
// Thread-bound: one set per bridge.
#pragma once

#include <windows.h>

namespace ZQWIA {

// Parameter codes of SetParam.
constexpr int kToneHighlight = 100;
constexpr int kToneShadow = 101;
constexpr int kToneBrightness = 102;
constexpr int kToneContrast = 103;
constexpr int kToneGamma = 104;
constexpr int kToneThreshold = 105;
constexpr int kToneScale = 106;

class CONTONE_PARAMS {
public:
    // Sets a member by code; values outside its range are clamped to the nearer bound. 0, or 1 for
    // a code outside 100..106. Code 106 (the scale factor) is taken and has no effect: at its
    // default, the only value in use, it leaves the curve unchanged.
    int SetParam(int code, double value);
    // Gamma (code 104) as thousandths; 1 for any other code.
    int SetParamInt(int code, int value);

    // One curve into the three tables of `entries` × `bytesPerEntry` bytes: 256, 1024 or 4096
    // entries of one byte, or 65536 entries of one byte or of two (16-bit little-endian values;
    // wider entries keep the value in their first two bytes and zeros after). 0 done, 1 a shape
    // not supported (or a missing table), 2 out of memory. `maxValue` is not used.
    int GetContoneTonemap(BYTE* red, BYTE* green, BYTE* blue, int entries, int bytesPerEntry, int maxValue) const;
    // Every byte of each table the low byte of `maxValue`, then the first ⌊entries × threshold⌋
    // entries 0. Returns 0 (a missing table is skipped).
    int GetThresholdMap(BYTE* red, BYTE* green, BYTE* blue, int entries, int bytesPerEntry, int maxValue) const;

    double Gamma() const { return m_gamma; }
    double Highlight() const { return m_highlight; }
    double Shadow() const { return m_shadow; }
    double Brightness() const { return m_brightness; }
    double Contrast() const { return m_contrast; }
    double Threshold() const { return m_threshold; }

private:
    double m_gamma = 1.8;
    double m_highlight = 0.7;
    double m_shadow = 0.1;
    double m_brightness = 0.0;
    double m_contrast = 0.0;
    double m_threshold = 0.5;
};

}  // namespace ZQWIA
