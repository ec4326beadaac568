// CONTONE_PARAMS: tone settings and the gamma tables computed from them.
#include "wia/tonemap/ContoneParams.h"

#include "wia/tonemap/Map.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>
#include <vector>

namespace ZQWIA {

namespace {

// ⌊x + 0.5⌋: the rounding of the curve points.
LONG RoundHalf(double x) { return static_cast<LONG>(std::floor(x + 0.5)); }
// ⌊x + 0.499⌋: the rounding of mapped values.
int64_t Round(double x) { return static_cast<int64_t>(std::floor(x + 0.499)); }

// Linear interpolation between (x0, y0) and (x1, y1), clamped to the end values.
double Interpolate(double x, double x0, double y0, double x1, double y1) {
    // A span of zero width would divide by zero, so its start value is returned.
    if (x1 == x0) return y0;
    // Worked example: Interpolate(64, 0, 100, 128, 200) gives t = 0.5 and returns 150. Any x past
    // 128 returns 200.
    double t = std::clamp((x - x0) / (x1 - x0), 0.0, 1.0);
    return y0 + (y1 - y0) * t;
}

bool IsSupportedShape(int entries, int bytesPerEntry) {
    // 65536 entries accept any width of one byte or more; 256, 1024 and 4096 entries accept only
    // one byte.
    if (entries == 65536) return bytesPerEntry >= 1;
    return (entries == 256 || entries == 1024 || entries == 4096) && bytesPerEntry == 1;
}

// Contrast above 0: the stretch start..end-1 resampled into last-first values with a box filter of
// width r = (end-start)/(last-first), then the stretch rewritten around them.
void SteepenContrast(CMap& range, LONG start, LONG end, LONG d) {
    const LONG first = start + d;
    const LONG last = end - d;
    // Worked example: start 10, end 110, d 25 gives first 35, last 85 and r = 100 / 50 = 2, so
    // each new value averages two old ones.
    if (d == 0 || last <= first || end <= start) return;
    const double r = static_cast<double>(end - start) / (last - first);
    std::vector<int64_t> values;
    values.reserve(static_cast<size_t>(last - first) + 1);
    int64_t carry = 0;
    double w = 0.0;
    LONG t = start;
    // Each output value sums r input samples. The boundary sample contributes its fraction w to
    // the current value and the rest (1 − w) is carried into the next one, and w advances by r − 1
    // per value.
    while (t < end) {
        while (w < 1 && t < end - 1) {
            int64_t sample = range.At(static_cast<size_t>(t));
            values.push_back(static_cast<int64_t>(
                std::floor((std::floor(static_cast<double>(sample) * w) + static_cast<double>(carry)) / r)));
            carry = static_cast<int64_t>(std::floor(static_cast<double>(sample) * (1 - w)));
            w = w - 1 + r;
            ++t;
        }
        carry += range.At(static_cast<size_t>(t));
        w -= 1;
        ++t;
    }
    const size_t wanted = static_cast<size_t>(last - first);
    // Rounding in the filter can leave the count off by one. The vector is cut, or padded with its
    // last value, to exactly last − first values.
    values.resize(wanted, values.empty() ? 0 : values.back());  // the filter gives exactly this many
    // Positions before `first` take the old value at `start`, and positions from `last` to end − 1
    // take the old value at `end`. The middle is steepened by the resampled values.
    const LONG oldStart = range.At(static_cast<size_t>(start));
    const LONG oldEnd = range.At(static_cast<size_t>(end));
    for (LONG i = start; i < end; ++i) {
        if (i < first)
            range.Set(static_cast<size_t>(i), oldStart);
        else if (i < last)
            range.Set(static_cast<size_t>(i), values[static_cast<size_t>(i - first)]);
        else
            range.Set(static_cast<size_t>(i), oldEnd);
    }
}

void WriteTable(BYTE* table, const CMap& curve, int bytesPerEntry) {
    // Curve values are scaled from 0..Max to 0..255 or 0..65535. For example, with Max 1023, the
    // value 512 gives Round(127.62) = 128 in a one-byte entry.
    const double n = curve.Max();
    for (size_t i = 0; i < curve.Size(); ++i) {
        BYTE* entry = table + i * static_cast<size_t>(bytesPerEntry);
        if (bytesPerEntry == 1) {
            entry[0] = static_cast<BYTE>(std::clamp<int64_t>(Round(curve.At(i) * 255.0 / n), 0, 255));
        } else {
            auto v = static_cast<uint16_t>(std::clamp<int64_t>(Round(curve.At(i) * 65535.0 / n), 0, 65535));
            // Low byte first: 0x1234 is stored as 0x34 followed by 0x12.
            entry[0] = static_cast<BYTE>(v & 0xFF);
            entry[1] = static_cast<BYTE>(v >> 8);
            if (bytesPerEntry > 2) std::memset(entry + 2, 0, static_cast<size_t>(bytesPerEntry - 2));
        }
    }
}

}  // namespace

int CONTONE_PARAMS::SetParam(int code, double value) {
    switch (code) {
    case kToneHighlight:
        m_highlight = std::clamp(value, 0.0, 1.0);
        return 0;
    case kToneShadow:
        m_shadow = std::clamp(value, 0.0, 1.0);
        return 0;
    case kToneBrightness:
        m_brightness = std::clamp(value, -1.0, 1.0);
        return 0;
    case kToneContrast:
        m_contrast = std::clamp(value, -1.0, 1.0);
        return 0;
    case kToneGamma:
        m_gamma = std::clamp(value, 1.0, 4.0);
        return 0;
    case kToneThreshold:
        m_threshold = std::clamp(value, 0.0, 1.0);
        return 0;
    // The scale code is accepted and stores nothing.
    case kToneScale:
        return 0;
    default:
        return 1;
    }
}

int CONTONE_PARAMS::SetParamInt(int code, int value) {
    if (code != kToneGamma) return 1;
    // Worked example: 2200 becomes 2.2. 500 becomes 0.5, which SetParam clamps to 1.0.
    return SetParam(code, value / 1000.0);
}

int CONTONE_PARAMS::GetContoneTonemap(BYTE* red, BYTE* green, BYTE* blue, int entries, int bytesPerEntry,
                                      int) const {
    // An unsupported shape or a missing table returns 1 before any table is written.
    if (!IsSupportedShape(entries, bytesPerEntry) || !red || !green || !blue) return 1;
    // 1. Highlight and shadow on the 0..255 scale, the shadow below the highlight.
    LONG h = static_cast<LONG>(std::floor(255 * m_highlight));
    LONG s = static_cast<LONG>(std::floor(255 * m_shadow));
    // Worked example: highlight 0.7 gives h = floor(178.5) = 178, and shadow 0.1 gives s = 25. If
    // s reaches h, s is moved to h − 1, so h = s = 100 gives s = 99, and h = 0 gives s = 0.
    if (h <= s) s = std::clamp<LONG>(h - 1, 0, 255);
    // 2. Brightness and contrast on -127..128.
    const LONG b = std::clamp<LONG>(static_cast<LONG>(std::trunc(128 * m_brightness)), -127, 128);
    const LONG c = std::clamp<LONG>(static_cast<LONG>(std::trunc(128 * m_contrast)), -127, 128);
    try {
        CMap range(static_cast<size_t>(entries));
        CMap gamma(static_cast<size_t>(entries));
        const LONG n = range.Max();
        const double nn = n;
        range.m_highlight = h / 255.0;
        range.m_shadow = s / 255.0;
        // 5. The white points from the brightness.
        const double k = h != 255 ? 1.0 : 0.2;
        if (b > 0) {
            // Positive brightness lowers the white input from n·h/255 toward n/4. At b = 64 it
            // lies halfway between the two.
            range.m_whiteInput = RoundHalf(Interpolate(b, 0, nn * h / 255, 128, 0.25 * nn));
            range.m_whiteOutput = n;
        } else if (b >= -127 * k) {
            range.m_whiteInput = RoundHalf(Interpolate(b, 0, nn * h / 255, -127 * k, nn));
            range.m_whiteOutput = n;
        } else {
            range.m_whiteInput = n;
            // Below −127·k the white output falls from n toward 0.75·n at b = −127, which darkens
            // the whole curve.
            range.m_whiteOutput = RoundHalf(Interpolate(b, -127 * k, nn, -127, 0.75 * nn));
        }
        // 6. The black points.
        range.m_blackInput = std::min<LONG>(static_cast<LONG>((static_cast<int64_t>(n) * s) / 255),
                                            range.m_whiteInput - 1);
        // The black input, n·s/255 kept at least one below the white input, maps to output 0.
        range.m_blackOutput = 0;
        // 7.-9. The range curve through the gamma curve.
        range.FillRange();
        gamma.SetGammaWithSlopeLimit(m_gamma, 4.0);
        // Each range value is used as an index into the gamma curve, composing the two curves. The
        // range values must therefore lie within 0..Size − 1.
        for (size_t i = 0; i < range.Size(); ++i) range.Set(i, gamma.At(static_cast<size_t>(range.At(i))));
        // 10. Contrast.
        if (c > 0) {
            // Worked example: a span of 600 with c = 128 gives d = 200. The span is then resampled
            // into 200 values, with r = 3.
            const LONG d = static_cast<LONG>(
                (static_cast<int64_t>(range.m_whiteInput - range.m_blackInput) * c) / 384);
            SteepenContrast(range, std::max<LONG>(range.m_blackInput, 0), range.m_whiteInput, d);
        } else if (c < 0) {
            // Negative contrast lifts the floor: each value v becomes v·(n − lift)/n + lift. For
            // example, 256 entries with c = −96 gives lift = 64.
            const int64_t lift = (static_cast<int64_t>(entries) * c) / -384;
            for (size_t i = 0; i < range.Size(); ++i)
                range.Set(i, Round(range.At(i) / nn * (nn - static_cast<double>(lift)) + static_cast<double>(lift)));
        }
        // 11. The same curve into the three tables.
        for (BYTE* table : {red, green, blue}) WriteTable(table, range, bytesPerEntry);
    } catch (const std::bad_alloc&) {
        // An allocation failure inside CMap or the contrast vector returns 2, possibly after some
        // tables were already written.
        return 2;
    }
    return 0;
}

int CONTONE_PARAMS::GetThresholdMap(BYTE* red, BYTE* green, BYTE* blue, int entries, int bytesPerEntry,
                                    int maxValue) const {
    // A non-positive size returns 0 without touching any table.
    if (entries <= 0 || bytesPerEntry <= 0) return 0;
    const size_t bytes = static_cast<size_t>(entries) * static_cast<size_t>(bytesPerEntry);
    // Worked example: 256 one-byte entries with threshold 0.5 gives the first 128 entries 0 and
    // the remaining 128 the low byte of maxValue.
    const size_t black = static_cast<size_t>(std::floor(entries * m_threshold)) * static_cast<size_t>(bytesPerEntry);
    for (BYTE* table : {red, green, blue}) {
        if (!table) continue;
        std::memset(table, maxValue & 0xFF, bytes);
        std::memset(table, 0, std::min(black, bytes));
    }
    return 0;
}

}  // namespace ZQWIA
