// The colour-space conversion transform: every mode's worked values, row handling and refusals.
#include "scanner/imagepipe/ColorSpaceTables.h"
#include "scanner/imagepipe/ConvertColorSpaceTransform.h"
#include "tests/scanner/imagepipe/common/FreshRoot.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <memory>
#include <vector>

namespace {

using namespace QVImagePipeline;
using Pixel = std::array<BYTE, 3>;

// Returns a transform ready for Convert: input traits for rows of width pixels at bitsPerPixel
// (the third trait is bitsPerPixel / 8), 300 << 16 in two fields, and the mode in dw[0]. Both
// set-up calls are checked with EXPECT, so a failure does not stop the test.
std::unique_ptr<CConvertColorSpaceTransform> MakeTransform(DWORD mode, LONG bitsPerPixel = 24, LONG width = 1) {
    auto t = std::make_unique<CConvertColorSpaceTransform>();
    IP_IMAGE_TRAITS traits{width, bitsPerPixel, bitsPerPixel / 8, 300 << 16, 300 << 16, -1, 1, 1, 0};
    EXPECT_EQ(t->SetDefaultInputTraits(traits), IP_DONE);
    IP_XFORM_SPEC spec{};
    spec.dw[0] = mode;
    EXPECT_EQ(t->SetSpec(spec), IP_DONE);
    return t;
}

// Converts one pixel through a fresh one-pixel transform and expects one whole row of 3 bytes
// consumed and produced. The wide-row test uses this as its reference.
Pixel Convert(DWORD mode, Pixel in) {
    auto t = MakeTransform(mode);
    Pixel out{};
    DWORD used = 0, next = 0, produced = 0, pos = 0;
    EXPECT_EQ(t->Convert(3, in.data(), &used, &next, 3, out.data(), &produced, &pos),
              IP_READY_FOR_DATA | IP_CONSUMED_ROW | IP_PRODUCED_ROW);
    EXPECT_EQ(used, 3u);
    EXPECT_EQ(produced, 3u);
    return out;
}

struct ModeCase {
    DWORD mode;
    Pixel in, out;
};

// Expected outputs per mode number. Mode 100 swaps the first and third bytes, as its case shows.
TEST(ColorSpaceTransform, WorkedValuesOfEveryMode) {
    const ModeCase cases[] = {
        {2, {128, 128, 128}, {128, 128, 128}},
        {2, {0, 255, 128}, {0, 0, 225}},
        {3, {255, 255, 255}, {255, 128, 128}},
        {3, {128, 128, 128}, {129, 128, 128}},
        {3, {255, 0, 0}, {77, 85, 255}},
        {3, {130, 128, 126}, {129, 128, 128}},   // differences inside the -4..4 zone
        {5, {255, 0, 0}, {127, 0, 255}},
        {5, {255, 0, 10}, {127, 254, 255}},      // a slightly negative hue wraps
        {4, {127, 0, 255}, {254, 0, 0}},
        {0, {0, 128, 128}, {0, 128, 96}},
        {1, {0, 128, 96}, {0, 128, 128}},
        {100, {1, 2, 3}, {3, 2, 1}},
    };
    for (const ModeCase& c : cases) {
        SCOPED_TRACE(testing::Message() << "mode " << c.mode << " in " << int(c.in[0]) << "," << int(c.in[1]) << ","
                                        << int(c.in[2]));
        EXPECT_EQ(Convert(c.mode, c.in), c.out);
    }
    // Near-white with tiny colour differences snaps to white before the CIELab conversion.
    EXPECT_EQ(Convert(0, {250, 129, 127}), Convert(0, {255, 128, 128}));
}

// A whole row goes through the wide (vectorised) path; it must give what single pixels give.
TEST(ColorSpaceTransform, LongRowsMatchPixelByPixelInEveryMode) {
    const LONG width = 1000 + 13;  // not a multiple of any vector width
    std::vector<BYTE> row(size_t(width) * 3);
    // A fixed linear congruential generator fills the row with the top byte of its state, so the
    // input is the same on every run.
    uint32_t state = 12345;
    for (BYTE& b : row) {
        state = state * 1103515245u + 12345u;
        b = BYTE(state >> 24);
    }
    for (DWORD mode : {0u, 1u, 2u, 3u, 4u, 5u, 100u}) {
        SCOPED_TRACE(testing::Message() << "mode " << mode);
        auto t = MakeTransform(mode, 24, width);
        std::vector<BYTE> out(row.size());
        DWORD used = 0, next = 0, produced = 0, pos = 0;
        ASSERT_EQ(t->Convert(DWORD(row.size()), row.data(), &used, &next, DWORD(out.size()), out.data(), &produced,
                             &pos),
                  IP_READY_FOR_DATA | IP_CONSUMED_ROW | IP_PRODUCED_ROW);
        for (LONG x = 0; x < width; ++x) {
            Pixel in{row[size_t(x) * 3], row[size_t(x) * 3 + 1], row[size_t(x) * 3 + 2]};
            // The expected value comes from the single-pixel path, so this checks that the two
            // paths agree, not the values themselves.
            Pixel expected = Convert(mode, in);
            Pixel got{out[size_t(x) * 3], out[size_t(x) * 3 + 1], out[size_t(x) * 3 + 2]};
            ASSERT_EQ(got, expected) << "pixel " << x;
        }
    }
}

// YCbCr to RGB: every (Cb, Cr) with lumas at and around the clamps, on every instruction set, as
// the tables and the formula give it.
TEST(ColorSpaceTransform, EveryYccTripleConvertsByTheTablesOnEveryInstructionSet) {
    // The reference for each pixel comes from the shared tables. R and B add one entry to Y, and G
    // adds two entries rounded by + 8 and >> 4. Each result is clamped to 0..255.
    const CColorSpaceTables& k = CColorSpaceTables::Get();
    const LONG width = 65536 + 7;  // every (Cb, Cr) of one Y, and a tail beyond whole vectors
    std::vector<BYTE> row(size_t(width) * 3), out(row.size());
    for (int level = 0; level <= static_cast<int>(SupportedSimdLevel()); ++level) {
        SCOPED_TRACE(testing::Message() << "instruction set " << level);
        ASSERT_EQ(LimitSimdLevel(static_cast<SimdLevel>(level)), static_cast<SimdLevel>(level));
        auto t = MakeTransform(2, 24, width);
        for (int y : {0, 1, 2, 64, 127, 128, 200, 253, 254, 255}) {
            for (LONG x = 0; x < width; ++x) {
                row[size_t(x) * 3] = BYTE(y);
                // Pixel x carries Cb = x >> 8 and Cr = x & 0xFF, so the first 65536 pixels cover
                // every pair once. The 7 extra pixels wrap back to Cb 0 with Cr 0..6.
                row[size_t(x) * 3 + 1] = BYTE(x >> 8);
                row[size_t(x) * 3 + 2] = BYTE(x);
            }
            DWORD used = 0, next = 0, produced = 0, pos = 0;
            ASSERT_EQ(t->Convert(DWORD(row.size()), row.data(), &used, &next, DWORD(out.size()), out.data(), &produced,
                                 &pos),
                      IP_READY_FOR_DATA | IP_CONSUMED_ROW | IP_PRODUCED_ROW);
            for (LONG x = 0; x < width; ++x) {
                const int cb = BYTE(x >> 8), cr = BYTE(x);
                const BYTE* o = &out[size_t(x) * 3];
                const int r = std::clamp(y + k.crR[cr], 0, 255);
                const int g = std::clamp(y + ((k.cbG[cb] + k.crG[cr] + 8) >> 4), 0, 255);
                const int b = std::clamp(y + k.cbB[cb], 0, 255);
                // FAIL returns from the test at the first wrong pixel instead of reporting every
                // failing pair.
                if (o[0] != r || o[1] != g || o[2] != b) {
                    FAIL() << "Y " << y << " Cb " << cb << " Cr " << cr << ": " << int(o[0]) << "," << int(o[1]) << ","
                           << int(o[2]) << " instead of " << r << "," << g << "," << b;
                }
            }
        }
    }
    // Puts the level back to the highest so that later tests run unlimited.
    LimitSimdLevel(SimdLevel::Avx2);
}

TEST(ColorSpaceTransform, TransferTableFollowsModeAndGamma) {
    // Mode 1 uses 1 / 2.2 and rises no steeper than 4 near black; mode 0 uses 2.2 unlimited.
    auto lab = MakeTransform(1);
    EXPECT_EQ(lab->TransferTable()[1], 4);
    EXPECT_EQ(lab->TransferTable()[10], 40);
    auto ycc = MakeTransform(0);
    EXPECT_EQ(ycc->TransferTable()[128], 56);
    EXPECT_EQ(ycc->TransferTable()[255], 255);
    auto rgb = MakeTransform(2);
    for (int i = 0; i < 256; ++i) ASSERT_EQ(rgb->TransferTable()[i], i);
    // A gamma of exactly 1.0 gives the identity.
    CConvertColorSpaceTransform one;
    IP_XFORM_SPEC spec{};
    spec.dw[0] = 0;
    // dw[2] holds the gamma in 16.16 fixed point, where 0x10000 is 1.0. No input traits are set,
    // so SetSpec alone decides the table.
    spec.dw[2] = 0x10000;
    one.SetSpec(spec);
    EXPECT_EQ(one.TransferTable()[10], 10);
}

TEST(ColorSpaceTransform, GreyRowsPassUnchangedInEveryMode) {
    // Mode 7, which is refused for 24-bit rows, is included too: 8-bit rows are expected to be
    // copied byte for byte whatever the mode.
    for (DWORD mode : {0u, 1u, 2u, 3u, 4u, 5u, 100u, 7u}) {
        auto t = MakeTransform(mode, 8, 5);
        const BYTE row[5] = {0, 1, 128, 254, 255};
        BYTE out[5] = {};
        DWORD used = 0, next = 0, produced = 0, pos = 0;
        EXPECT_EQ(t->Convert(5, row, &used, &next, 5, out, &produced, &pos), 0x000D);
        EXPECT_EQ(std::vector<BYTE>(out, out + 5), std::vector<BYTE>(row, row + 5)) << "mode " << mode;
    }
}

TEST(ColorSpaceTransform, RefusalsAndEndOfData) {
    CConvertColorSpaceTransform t;
    IP_IMAGE_TRAITS deep{4, 32, 4, 0, 0, -1, 1, 1, 0};
    // Input traits with 32 bits per pixel, or with a width of 0, are refused at set-up.
    EXPECT_EQ(t.SetDefaultInputTraits(deep), IP_FATAL_ERROR);
    IP_IMAGE_TRAITS empty{0, 24, 3, 0, 0, -1, 1, 1, 0};
    EXPECT_EQ(t.SetDefaultInputTraits(empty), IP_FATAL_ERROR);

    auto unknown = MakeTransform(7, 24, 2);
    BYTE row[6] = {}, out[6] = {};
    DWORD used = 0, next = 0, produced = 0, pos = 0;
    EXPECT_EQ(unknown->Convert(6, row, &used, &next, 6, out, &produced, &pos), IP_FATAL_ERROR);

    auto ok = MakeTransform(2, 24, 2);
    EXPECT_EQ(ok->Convert(5, row, &used, &next, 6, out, &produced, &pos), IP_FATAL_ERROR);  // short row
    EXPECT_EQ(ok->Convert(6, row, &used, &next, 5, out, &produced, &pos), IP_FATAL_ERROR);  // short output
    EXPECT_EQ(ok->Convert(6, row, &used, &next, 6, out, &produced, &pos), 0x000D);
    // A call with no input ends the data: IP_DONE with nothing produced. next and pos are expected
    // to be 6, the length of the one row converted before.
    EXPECT_EQ(ok->Convert(0, nullptr, &used, &next, 6, out, &produced, &pos), IP_DONE);
    EXPECT_EQ(produced, 0u);
    EXPECT_EQ(next, 6u);
    EXPECT_EQ(pos, 6u);

    DWORD in = 0, outRow = 0;
    // The reported input row size is one row of 2 pixels at 3 bytes. InsertData is refused with a
    // fatal error.
    EXPECT_EQ(ok->GetActualBufferSizes(&in, &outRow), IP_DONE);
    EXPECT_EQ(in, 6u);
    EXPECT_EQ(ok->InsertData(), IP_FATAL_ERROR);
}

}  // namespace
