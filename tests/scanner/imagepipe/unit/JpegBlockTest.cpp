// Block reconstruction: inverse DCT, the fax clipping compensation and Huffman table lookup.
#include "scanner/imagepipe/JpegHuffmanTable.h"
#include "scanner/imagepipe/JpegIdct.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <vector>

namespace {

using namespace QVImagePipeline;

LONG ValueFor(int sample) { return sample * 32 - 4112; }  // (v + 4112) >> 5 == sample

TEST(JpegBlock, FaxCompensationSpendsTheOvershootOnTheBrightestSamples) {
    // 3 samples computed as 260, 30 samples from 225 to 254, the rest mid grey.
    LONG v[64];
    for (int i = 0; i < 64; ++i) v[i] = ValueFor(100);
    for (int i = 0; i < 3; ++i) v[i] = ValueFor(260);
    for (int i = 0; i < 30; ++i) v[3 + i] = ValueFor(225 + i);
    BYTE s[64];
    JpegClipCompensate(v, s, 8);
    // Budget 15 + (15 * 384 >> 8) = 37: 254 (1), 253 (2), ... 246 (9) cost 45 > 37 > 36.
    for (int i = 0; i < 3; ++i) EXPECT_EQ(s[i], 255);
    for (int i = 0; i < 30; ++i) {
        const int value = 225 + i;
        EXPECT_EQ(s[3 + i], value >= 246 ? 255 : value) << value;
    }
    for (int i = 33; i < 64; ++i) EXPECT_EQ(s[i], 100);
}

TEST(JpegBlock, FaxCompensationSpendsTheUndershootOnTheDarkestSamples) {
    LONG v[64];
    for (int i = 0; i < 64; ++i) v[i] = ValueFor(150);
    v[0] = ValueFor(-3);          // undershoot 3, doubled to 6
    v[1] = ValueFor(2);
    v[2] = ValueFor(2);
    v[3] = ValueFor(5);
    v[4] = ValueFor(60);          // outside the values that are pulled down
    BYTE s[64];
    JpegClipCompensate(v, s, 8);
    EXPECT_EQ(s[0], 0);
    EXPECT_EQ(s[1], 0);
    EXPECT_EQ(s[2], 0);
    EXPECT_EQ(s[3], 0);           // 6 - 2 - 2 = 2 > 0: the 5 goes too
    EXPECT_EQ(s[4], 60);
}

TEST(JpegBlock, InverseDctMatchesTheTransformItApproximates) {
    // One coefficient at a time (scaled as dequantisation scales it): the samples follow the
    // cosine within a rounding step, and a DC-only block is flat.
    const double pi = 3.14159265358979323846;
    auto s = [&](int k) { return k == 0 ? 1.0 : std::sqrt(2.0) * std::cos(k * pi / 16); };
    for (int pos : {0, 1, 9, 18, 63}) {
        const int u = pos % 8, vv = pos / 8;
        LONG coef[64] = {};
        const double amplitude = 200.0;  // dequantised coefficient
        coef[pos] = static_cast<LONG>(std::lround(amplitude * s(u) * s(vv) / 8 * 32));
        BYTE out[64];
        JpegIdctStore(coef, out, 8);
        for (int y = 0; y < 8; ++y) {
            for (int x = 0; x < 8; ++x) {
                const double cu = u ? 1.0 : 1 / std::sqrt(2.0), cv = vv ? 1.0 : 1 / std::sqrt(2.0);
                const double f = 0.25 * cu * cv * amplitude * std::cos((2 * x + 1) * u * pi / 16) *
                                 std::cos((2 * y + 1) * vv * pi / 16);
                EXPECT_NEAR(out[y * 8 + x], f + 128, 1.0) << "pos " << pos << " x " << x << " y " << y;
            }
        }
    }
    BYTE flat[64];
    JpegDcStore(ValueFor(77), flat, 8);
    for (BYTE b : flat) EXPECT_EQ(b, 77);
}

TEST(JpegBlock, EveryInstructionSetGivesTheSamplesOfTheScalarPath) {
    // Coefficients as dequantisation makes them, and hostile ones that wrap the 32-bit arithmetic.
    std::mt19937 rng(17);
    const JpegIdctStoreFn scalar = JpegIdctStoreFor(SimdLevel::Scalar);
    for (int level = 1; level <= static_cast<int>(SupportedSimdLevel()); ++level) {
        SCOPED_TRACE(level);
        const JpegIdctStoreFn path = JpegIdctStoreFor(static_cast<SimdLevel>(level));
        for (int block = 0; block < 20000; ++block) {
            LONG coef[64];
            const int kind = block % 4;
            for (LONG& c : coef) {
                const uint32_t r = rng();
                c = kind == 0   ? static_cast<LONG>(r % 65536) - 32768                   // dequantised range
                    : kind == 1 ? (r % 5 == 0 ? static_cast<LONG>(r % 8192) - 4096 : 0)  // sparse
                    : kind == 2 ? static_cast<LONG>(r)                                   // anything
                                : static_cast<LONG>(r % 2000000) - 1000000;
            }
            BYTE want[8 * 12], got[8 * 12];
            std::memset(want, 0xA5, sizeof(want));
            std::memset(got, 0xA5, sizeof(got));
            scalar(coef, want, 12);
            path(coef, got, 12);
            ASSERT_EQ(std::memcmp(want, got, sizeof(want)), 0) << "block " << block;
        }
    }
}

TEST(JpegBlock, HuffmanLookupAndLongCodes) {
    // Lengths 1, 2, 10 and 16: short codes by lookup, long ones by bisection.
    BYTE counts[16] = {1, 1, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 2};
    const BYTE symbols[5] = {0x11, 0x22, 0x33, 0x44, 0x55};
    CJpegHuffmanTable t;
    ASSERT_TRUE(t.Build(counts, symbols, false));
    BYTE sym = 0;
    EXPECT_EQ(t.Decode(0x0000, &sym), 1);
    EXPECT_EQ(sym, 0x11);
    EXPECT_EQ(t.Decode(0x8000, &sym), 2);
    EXPECT_EQ(sym, 0x22);
    EXPECT_EQ(t.Decode(0xC000, &sym), 10);      // 1100000000
    EXPECT_EQ(sym, 0x33);
    EXPECT_EQ(t.Decode(0xC040, &sym), 16);      // 1100000001000000
    EXPECT_EQ(sym, 0x44);
    EXPECT_EQ(t.Decode(0xC041, &sym), 16);
    EXPECT_EQ(sym, 0x55);
    EXPECT_EQ(t.Decode(0xFFFF, &sym), 0);       // no code
    // A DC table looks up 9 bits: the 10-bit code goes to the long list.
    CJpegHuffmanTable dc;
    ASSERT_TRUE(dc.Build(counts, symbols, true));
    EXPECT_EQ(dc.Decode(0xC000, &sym), 10);
    EXPECT_EQ(sym, 0x33);

    BYTE over[16] = {3};
    EXPECT_FALSE(t.Build(over, symbols, false));
    EXPECT_FALSE(t.IsDefined());
    EXPECT_EQ(t.Decode(0x0000, &sym), 0);
}

// Every 16-bit pattern decodes to the canonical code that is its prefix (or to none), whether the
// long codes are looked up directly (a narrow span, as in the typical tables) or searched.
TEST(JpegBlock, HuffmanDecodeFindsTheCanonicalCodeOfEveryBitPattern) {
    struct Counts {
        const char* name;
        BYTE counts[16];
    } tables[] = {
        {"typical luminance AC", {0, 2, 1, 3, 3, 2, 4, 3, 5, 5, 4, 4, 0, 0, 1, 125}},
        {"typical chrominance AC", {0, 2, 1, 2, 4, 4, 3, 4, 7, 5, 4, 4, 0, 1, 2, 119}},
        {"short codes, then 16-bit ones", {1, 1, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0, 200}},
        {"long codes over a wide span", {1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 4, 8, 16, 32}},
        {"lengths 13 to 16, code space not full", {0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 3, 3, 3, 3}},
    };
    for (const Counts& t : tables) {
        SCOPED_TRACE(t.name);
        BYTE symbols[256];
        for (int i = 0; i < 256; ++i) symbols[i] = static_cast<BYTE>(255 - i);
        // The canonical codes, left-aligned, with their lengths.
        std::vector<std::pair<DWORD, int>> codes;
        DWORD code = 0;
        for (int len = 1; len <= 16; ++len, code <<= 1) {
            for (int i = 0; i < t.counts[len - 1]; ++i, ++code) codes.push_back({code << (16 - len), len});
        }
        for (bool dc : {false, true}) {
            CJpegHuffmanTable h;
            ASSERT_TRUE(h.Build(t.counts, symbols, dc));
            size_t next = 0;
            for (DWORD bits = 0; bits < 0x10000; ++bits) {
                while (next + 1 < codes.size() && codes[next + 1].first <= bits) ++next;
                const auto& [c, len] = codes[next];
                const bool match = c <= bits && ((bits - c) >> (16 - len)) == 0;
                BYTE sym = 0;
                const int got = h.Decode(bits, &sym);
                ASSERT_EQ(got, match ? len : 0) << std::hex << bits << (dc ? " dc" : " ac");
                if (match) {
                    ASSERT_EQ(sym, symbols[next]) << std::hex << bits;
                }
            }
        }
    }
}

}  // namespace
