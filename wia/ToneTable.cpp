// The minidriver's tone table from brightness and contrast.
#include "wia/ToneTable.h"

#include <algorithm>
#include <cmath>

namespace ZQWIA {

void FillToneTable(std::vector<BYTE>& table, double slope, double offset) {
    table.assign(256, 0);
    for (int i = 0; i < 256; ++i) {
        // Adding 0.5 before trunc rounds halves up for non-negative values; negative values
        // truncate toward zero, but the clamp makes them 0 anyway.
        const double value = std::trunc(i * slope + 256.0 * offset + 0.5);
        table[static_cast<size_t>(i)] = static_cast<BYTE>(std::clamp(value, 0.0, 255.0));
    }
}

void BuildToneTable(std::vector<BYTE>& table, LONG b, LONG c) {
    const float k = static_cast<float>(c) / 1000.0f;
    const float brightness = static_cast<float>(b) / 2560.0f;
    float slope = 1.0f, offset = 0.0f;
    if (k < 0) {
        slope = 1.0f + k;
        offset = std::fabs(k) * 0.5f;
    } else if (k > 0) {
        // The floor of 1/128 caps the slope at 128 as contrast nears 1000. With b = 0 and c = 500:
        // k = 0.5, slope 2, offset −0.5, so entry 64 → 0, 128 → 128 and 192 → 255 after the clamp.
        slope = 1.0f / std::max(1.0f - k, 0.0078125f);
        offset = -0.5f * k * slope;
    }
    FillToneTable(table, slope, static_cast<double>(brightness) + offset);
    bool identity = true;
    for (int i = 0; i < 256 && identity; ++i) identity = table[static_cast<size_t>(i)] == i;
    if (identity) table.clear();
}

}  // namespace ZQWIA
