// The tone map: identity, threshold, gamma with its straight start, brightness through the white
// point, contrast both ways, table shapes and parameter codes.
#include "wia/tonemap/ContoneParams.h"
#include "wia/tonemap/Map.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using ZQWIA::CONTONE_PARAMS;

// Highlight 1, shadow 0, gamma 1: the settings under which the curve is the identity.
CONTONE_PARAMS Neutral() {
    CONTONE_PARAMS params;
    params.SetParam(ZQWIA::kToneGamma, 1.0);
    params.SetParam(ZQWIA::kToneHighlight, 1.0);
    params.SetParam(ZQWIA::kToneShadow, 0.0);
    return params;
}

// The one table (red, green and blue are always equal) of 256 one-byte entries.
std::vector<BYTE> Table(const CONTONE_PARAMS& params) {
    std::vector<BYTE> red(256), green(256), blue(256);
    EXPECT_EQ(params.GetContoneTonemap(red.data(), green.data(), blue.data(), 256, 1, 255), 0);
    EXPECT_EQ(red, green);
    EXPECT_EQ(red, blue);
    return red;
}

bool Rising(const std::vector<BYTE>& table) {
    for (size_t i = 1; i < table.size(); ++i)
        if (table[i] < table[i - 1]) return false;
    return true;
}

TEST(ToneMap, NeutralSettingsGiveTheIdentity) {
    std::vector<BYTE> table = Table(Neutral());
    for (int i = 0; i < 256; ++i) ASSERT_EQ(table[static_cast<size_t>(i)], i);

    // 65536 entries of two bytes: 16-bit little-endian values, the identity as well.
    std::vector<BYTE> wide(65536 * 2), g(65536 * 2), b(65536 * 2);
    ASSERT_EQ(Neutral().GetContoneTonemap(wide.data(), g.data(), b.data(), 65536, 2, 65535), 0);
    for (size_t i : {size_t{0}, size_t{1}, size_t{0x1234}, size_t{65535}}) {
        EXPECT_EQ(wide[2 * i] | (wide[2 * i + 1] << 8), static_cast<int>(i));
    }
}

TEST(ToneMap, UnsupportedShapesAreRefused) {
    std::vector<BYTE> r(65536 * 2), g(65536 * 2), b(65536 * 2);
    CONTONE_PARAMS params;
    EXPECT_EQ(params.GetContoneTonemap(r.data(), g.data(), b.data(), 256, 2, 255), 1);
    EXPECT_EQ(params.GetContoneTonemap(r.data(), g.data(), b.data(), 1000, 1, 255), 1);
    EXPECT_EQ(params.GetContoneTonemap(r.data(), g.data(), b.data(), 65536, 0, 255), 1);
    EXPECT_EQ(params.GetContoneTonemap(nullptr, g.data(), b.data(), 256, 1, 255), 1);
    EXPECT_EQ(params.GetContoneTonemap(r.data(), g.data(), b.data(), 1024, 1, 255), 0);
    EXPECT_EQ(r[0], 0);
    EXPECT_EQ(r[1023], 255);
}

TEST(ToneMap, ThresholdTable) {
    CONTONE_PARAMS params;
    std::vector<BYTE> r(256), g(256), b(256);
    EXPECT_EQ(params.GetThresholdMap(r.data(), g.data(), b.data(), 256, 1, 255), 0);
    for (size_t i = 0; i < 256; ++i) ASSERT_EQ(r[i], i < 128 ? 0 : 255) << i;
    EXPECT_EQ(r, g);
    EXPECT_EQ(r, b);
    // Two bytes per entry: every byte the low byte of the maximum, the first 64 entries zero.
    params.SetParam(ZQWIA::kToneThreshold, 0.25);
    std::vector<BYTE> wide(512);
    EXPECT_EQ(params.GetThresholdMap(wide.data(), nullptr, nullptr, 256, 2, 0x3FF), 0);
    EXPECT_EQ(wide[127], 0);
    EXPECT_EQ(wide[128], 0xFF);
    EXPECT_EQ(wide[511], 0xFF);
}

TEST(ToneMap, GammaCurveStartsWithAStraightLine) {
    CONTONE_PARAMS params = Neutral();
    params.SetParam(ZQWIA::kToneGamma, 2.0);
    std::vector<BYTE> table = Table(params);
    EXPECT_EQ(table[64], 128);  // the square root
    // 16 is the first position whose value (64) is at most four times the position.
    for (int i = 0; i <= 16; ++i) ASSERT_EQ(table[static_cast<size_t>(i)], 4 * i) << i;
    EXPECT_EQ(table[17], 66);
    EXPECT_EQ(table[255], 255);
    EXPECT_TRUE(Rising(table));
}

TEST(ToneMap, BrightnessMovesTheWhitePoint) {
    CONTONE_PARAMS params = Neutral();
    params.SetParam(ZQWIA::kToneBrightness, (255 / 255.0 - 0.5) * 2);  // BV 255
    std::vector<BYTE> table = Table(params);
    EXPECT_LT(table[63], 255);
    for (size_t i = 64; i < 256; ++i) ASSERT_EQ(table[i], 255) << i;  // a quarter of the range up: white
    EXPECT_EQ(table[32], 127);
    // Darker: with highlight 1, the white output drops towards three quarters.
    params.SetParam(ZQWIA::kToneBrightness, -1.0);
    table = Table(params);
    EXPECT_EQ(table[255], 191);
    EXPECT_TRUE(Rising(table));
}

TEST(ToneMap, ContrastSteepensOrFlattensTheCurve) {
    CONTONE_PARAMS params = Neutral();
    params.SetParam(ZQWIA::kToneContrast, 0.5);  // c = 64: 42 positions cut at each end
    std::vector<BYTE> steep = Table(params);
    for (size_t i = 0; i <= 42; ++i) ASSERT_EQ(steep[i], 0) << i;
    for (size_t i = 213; i < 256; ++i) ASSERT_EQ(steep[i], 255) << i;
    EXPECT_NEAR(steep[128], 128, 2);
    EXPECT_TRUE(Rising(steep));

    params.SetParam(ZQWIA::kToneContrast, -1.0);  // c = -127: black rises to 256 × 127 / 384
    std::vector<BYTE> flat = Table(params);
    EXPECT_EQ(flat[0], 84);
    EXPECT_EQ(flat[255], 255);
    EXPECT_TRUE(Rising(flat));
}

TEST(ToneMap, ParameterCodesAndClamping) {
    CONTONE_PARAMS params;
    EXPECT_DOUBLE_EQ(params.Gamma(), 1.8);
    EXPECT_EQ(params.SetParam(ZQWIA::kToneGamma, 9.0), 0);
    EXPECT_DOUBLE_EQ(params.Gamma(), 4.0);
    EXPECT_EQ(params.SetParamInt(ZQWIA::kToneGamma, 2200), 0);
    EXPECT_DOUBLE_EQ(params.Gamma(), 2.2);
    EXPECT_EQ(params.SetParamInt(ZQWIA::kToneGamma, 500), 0);
    EXPECT_DOUBLE_EQ(params.Gamma(), 1.0);
    EXPECT_EQ(params.SetParam(ZQWIA::kToneShadow, -3), 0);
    EXPECT_DOUBLE_EQ(params.Shadow(), 0.0);
    EXPECT_EQ(params.SetParam(ZQWIA::kToneBrightness, 2), 0);
    EXPECT_DOUBLE_EQ(params.Brightness(), 1.0);
    EXPECT_EQ(params.SetParam(ZQWIA::kToneScale, 0.5), 0);
    EXPECT_EQ(params.SetParam(99, 1.0), 1);
    EXPECT_EQ(params.SetParam(107, 1.0), 1);
    EXPECT_EQ(params.SetParamInt(ZQWIA::kToneHighlight, 1), 1);
}

TEST(ToneMap, MapPointsAndFill) {
    ZQWIA::CMap map(256);
    map.SetPoints({{10, 20}, {20, 120}});
    EXPECT_EQ(map.At(0), 20);
    EXPECT_EQ(map.At(15), 70);
    EXPECT_EQ(map.At(255), 120);
    map.LinearFill(0, 3, 0, 1000);  // writes clamp to 0..255
    EXPECT_EQ(map.At(3), 255);
}

}  // namespace
