// The scan path's arithmetic: inches to 1/300 inch, buffer sizes, the threshold scale and the
// 180-degree turn of a back side's lines.
#include "scanner/object/ScanGeometry.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

namespace {

// The rows trace InchesToDots: 8.5 × 300 = 2550 and 11.69 × 300 = 3507. Zero, negative and NaN
// inches give 0, while 1e12 inches saturates at 0xFFFFFFFF. A half dot (1/600 inch) rounds up to
// 1, 0.9 dot gives 1 and 0.4 dot gives 0. The first row, 2545/300 inch, must come back as exactly
// 2545 dots even though the quotient is not exact in binary.
TEST(ScanGeometry, InchesBecomeDotsRoundedToTheNearest) {
    struct Row {
        double inches;
        ULONG dots;
    } rows[] = {{2545.0 / 300.0, 2545}, {8.5, 2550}, {11.69, 3507}, {14.0, 4200}, {0.0, 0}, {-1.0, 0},
                {NAN, 0}, {1e12, 0xFFFFFFFFu}, {1.0 / 600.0, 1}, {0.9 / 300.0, 1}, {0.4 / 300.0, 0}};
    for (const Row& row : rows) EXPECT_EQ(InchesToDots(row.inches), row.dots) << row.inches;
    // WholeInches truncates instead of rounding: 13.99 gives 13, and only an exact 14 inches gives
    // 14.
    EXPECT_EQ(WholeInches(4200.0 / 300.0), 14);
    EXPECT_EQ(WholeInches(13.99), 13);
}

// The rows match a division by 257 rounded to the nearest value, with anything above 0xFFFF
// clamped to 255. For example, 0x8000 / 257 = 127.5 gives 128, 0x7FFF / 257 ≈ 127.498 gives 127,
// 128 / 257 gives 0 and 129 / 257 gives 1.
TEST(ScanGeometry, ThresholdGoesToTheDevicesScale) {
    struct Row {
        ULONG client, device;
    } rows[] = {{0, 0}, {0xFFFF, 255}, {0x8000, 128}, {0x7FFF, 127}, {257, 1}, {128, 0}, {129, 1},
                {0x10000, 255}, {0xFFFFFFFFu, 255}};
    for (const Row& row : rows) EXPECT_EQ(DeviceThreshold(row.client), row.device) << row.client;
}

// Width and length are in 1/300 inch unless T_PIXELCOORDINATES is set. At 75 dpi, 2550 × 75 / 300
// = 637.5 truncates to 637 pixels, and 637 × 3 bytes = 1911. Ten 1-bit pixels need 2 bytes, and
// 300 sixteen-bit grey pixels need 600. Twelve bits per channel and the ACD colour mode are
// rejected.
TEST(ScanGeometry, BufferInfoOfParameterSets) {
    struct Row {
        ULONG mode;
        BYTE bits;
        USHORT resolution;
        ULONG options, width, length;
        bool ok;
        ULONG pixels, lines, bytes;
    } rows[] = {
        {SCAN_MODE_COLOR, 8, 300, 0, 2550, 3300, true, 2550, 3300, 7650},
        {SCAN_MODE_COLOR, 8, 75, 0, 2550, 3300, true, 637, 825, 1911},
        {SCAN_MODE_BW, 1, 300, T_PIXELCOORDINATES, 10, 5, true, 10, 5, 2},
        {SCAN_MODE_GREYSCALE, 16, 300, 0, 300, 300, true, 300, 300, 600},
        {SCAN_MODE_COLOR, 16, 300, T_PIXELCOORDINATES, 0xFFFFFFFFu, 1, false, 0, 0, 0},  // the line does not fit
        {SCAN_MODE_COLOR, 8, 4800, 0, 0xFFFFFFFFu, 1, false, 0, 0, 0},                   // the width does not fit
        {SCAN_MODE_COLOR, 12, 300, 0, 300, 300, false, 0, 0, 0},
        {SCAN_MODE_ACD_COLOR, 8, 300, 0, 300, 300, false, 0, 0, 0},
    };
    for (const Row& row : rows) {
        SCANNER_PARAMETERS p = {};
        p.dwScanMode = row.mode;
        p.byBitsPerChannel = row.bits;
        p.wXResolution = p.wYResolution = row.resolution;
        p.dwScanOptions = row.options;
        p.dwWidth = row.width;
        p.dwLength = row.length;
        BUFFER_INFO info = {};
        EXPECT_EQ(ComputeBufferInfo(p, BitsPerPixel(row.mode, row.bits), info), row.ok) << row.width;
        // On a rejected parameter set, only the return value is checked, not the contents of info.
        if (!row.ok) continue;
        EXPECT_EQ(info.dwPixelWidth, row.pixels);
        EXPECT_EQ(info.dwPixelHeight, row.lines);
        EXPECT_EQ(info.dwBytesPerLine, row.bytes);
    }
}

TEST(ScanGeometry, TurnedLinesReverseTheirPixels) {
    // 1-bit, 10 pixels p0..p9 = 1011001110: p9..p0 = 0111001101, the six fill bits stay at the end.
    const BYTE bw[2] = {0xB3, 0x80 | 0x3F};
    BYTE out[2] = {};
    TurnLine(bw, out, 2, 1, 10);
    EXPECT_EQ(out[0], 0x73);
    EXPECT_EQ(out[1], 0x40 | 0x3F);
    // A pixel count beyond the line's bits is limited to them: no read past the line.
    std::vector<BYTE> line = {0x80}, turned(1);
    TurnLine(line.data(), turned.data(), 1, 1, 1000);
    EXPECT_EQ(turned[0], 0x01);

    const BYTE rgb[7] = {1, 2, 3, 4, 5, 6, 9};
    BYTE rgbOut[7] = {};
    // In colour, whole 3-byte pixels swap places, and the seventh byte, which belongs to no pixel,
    // keeps its value.
    TurnLine(rgb, rgbOut, 7, 3, 2);
    EXPECT_EQ(std::vector<BYTE>(rgbOut, rgbOut + 7), (std::vector<BYTE>{4, 5, 6, 1, 2, 3, 9}));
    const BYTE grey[3] = {1, 2, 3};
    BYTE greyOut[3] = {};
    // Colour space 2 reverses the order of single bytes. An unknown colour space such as 7 copies
    // the line unchanged.
    TurnLine(grey, greyOut, 3, 2, 3);
    EXPECT_EQ(std::vector<BYTE>(greyOut, greyOut + 3), (std::vector<BYTE>{3, 2, 1}));
    TurnLine(grey, greyOut, 3, 7, 3);
    EXPECT_EQ(std::vector<BYTE>(greyOut, greyOut + 3), (std::vector<BYTE>{1, 2, 3}));
}

// The turn bit by bit and pixel by pixel, as the definition reads.
std::vector<BYTE> TurnedByDefinition(const std::vector<BYTE>& in, LONG colorSpace, uint64_t pixels) {
    // out starts as a copy of the input, so bytes the turn does not reach keep their input values:
    // a colour remainder, the fill bits after the last pixel, or a whole line in an unknown colour
    // space.
    std::vector<BYTE> out = in;
    const size_t bytes = in.size();
    if (colorSpace == 3) {
        for (size_t i = 0; i < bytes / 3; ++i)
            for (size_t c = 0; c < 3; ++c) out[3 * i + c] = in[3 * (bytes / 3 - 1 - i) + c];
    } else if (colorSpace == 2) {
        for (size_t i = 0; i < bytes; ++i) out[i] = in[bytes - 1 - i];
    } else if (colorSpace == 1) {
        // The pixel count is clamped to the line's bits, so a count of 1000 on 4 bytes turns 32
        // bits.
        const uint64_t n = std::min<uint64_t>(pixels, uint64_t(bytes) * 8);
        auto bit = [&](uint64_t i) { return (in[i / 8] >> (7 - i % 8)) & 1; };
        for (uint64_t i = 0; i < n; ++i) {
            const BYTE mask = static_cast<BYTE>(0x80u >> (i % 8));
            // Each bit is set or cleared explicitly, so bits at or beyond n keep their input
            // values.
            out[i / 8] = static_cast<BYTE>(bit(n - 1 - i) ? out[i / 8] | mask : out[i / 8] & ~mask);
        }
    }
    return out;
}

// The rows cover colour lengths with 0 to 2 spare bytes, pixel counts that end inside a byte, zero
// pixels, counts beyond the line's bits and the unknown colour space 0.
TEST(ScanGeometry, TurnedLinesOfEveryLengthMatchTheirDefinition) {
    struct Row {
        LONG colorSpace;
        size_t bytes;
        uint64_t pixels;
    } rows[] = {
        {3, 3, 1},      {3, 47, 15},    {3, 48, 16},    {3, 50, 16},  {3, 3 * 37 + 2, 37}, {3, 7650, 2550},
        {2, 1, 1},      {2, 15, 15},    {2, 16, 16},    {2, 17, 17},  {2, 2551, 2551},
        {1, 1, 1},      {1, 1, 8},      {1, 2, 9},      {1, 2, 16},   {1, 3, 17},          {1, 319, 2550},
        {1, 320, 2550}, {1, 4, 0},      {1, 4, 1000},   {1, 16, 128}, {1, 40, 300},        {1, 24, 190},
        {0, 5, 5},
    };
    // A fixed seed makes every run use the same input bytes. Each byte is bits 16 to 23 of the
    // generator's state.
    uint32_t seed = 12345;
    for (const Row& row : rows) {
        std::vector<BYTE> in(row.bytes);
        for (BYTE& b : in) b = static_cast<BYTE>((seed = seed * 1103515245u + 12345u) >> 16);
        // out is prefilled with 0xA5, so a byte that TurnLine leaves unwritten differs from the
        // reference, which keeps the input byte.
        std::vector<BYTE> out(row.bytes, 0xA5);
        TurnLine(in.data(), out.data(), row.bytes, row.colorSpace, row.pixels);
        EXPECT_EQ(out, TurnedByDefinition(in, row.colorSpace, row.pixels))
            << "colour space " << row.colorSpace << ", " << row.bytes << " bytes, " << row.pixels << " pixels";
    }
}

}  // namespace
