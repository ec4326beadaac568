// The image pipe with the engine's two transforms: chunking, status words, traits and damaged data.
#include "tests/scanner/imagepipe/common/PipeDriver.h"
#include "tests/scanner/imagepipe/oracle/JpegOracle.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using namespace QVImagePipeline;
using qvtest::DecodePage;
using qvtest::PipeOptions;
using qvtest::PipeRun;

// A small 4:2:0 colour page by default: 2x2 luma against 1x1 chroma sampling, quality 90, and
// noise amplitude 30 with seed 11.
std::vector<BYTE> SmallJpeg(int w = 40, int h = 20, int restart = 0, int hLuma = 2, int vLuma = 2) {
    qvtest::EncodeParams p;
    p.width = w;
    p.height = h;
    p.hLuma = hLuma;
    p.vLuma = vLuma;
    p.restartInterval = restart;
    p.quality = 90;
    return qvtest::EncodeJpeg(qvtest::MakeNoisyImage(w, h, 3, 30, 11), p);
}

TEST(ImagePipe, HeaderWaitsForItsBufferOrTheEndOfInput) {
    const std::vector<BYTE> jpeg = SmallJpeg();
    // Keeps the whole page under 17000 bytes, so the header buffer never fills and parsing waits
    // for the end of input.
    ASSERT_LT(jpeg.size(), 17000u);
    auto pipe = qvtest::MakeEnginePipe(PipeOptions());
    std::vector<BYTE> out(100000);
    DWORD used = 0, next = 0, produced = 0, pos = 0;
    // Status 0 means neither done nor an error. All 10 bytes are taken and nothing comes out yet.
    EXPECT_EQ(pipe->ipConvert(10, jpeg.data(), &used, &next, 100000, out.data(), &produced, &pos), 0);
    EXPECT_EQ(used, 10u);
    EXPECT_EQ(next, 10u);
    EXPECT_EQ(produced, 0u);
    // Before the header is parsed there are no traits, and the default traits are fixed now.
    IP_IMAGE_TRAITS in{}, outTraits{};
    // Traits are refused while the header is unparsed, for either out pointer alone.
    EXPECT_EQ(pipe->ipGetImageTraits(&in, nullptr), IP_FATAL_ERROR);
    EXPECT_EQ(pipe->ipGetImageTraits(nullptr, &outTraits), IP_FATAL_ERROR);
    IP_IMAGE_TRAITS t{640, 24, 3, 300, 300, -1, 1, 1, 0};
    // Once input has started, setting the default traits fails.
    EXPECT_EQ(pipe->ipSetDefaultInputTraits(t), IP_FATAL_ERROR);

    // The rest of the page, then no more input: the header is parsed at the end of input.
    const DWORD rest = static_cast<DWORD>(jpeg.size() - 10);
    EXPECT_EQ(pipe->ipConvert(rest, jpeg.data() + 10, &used, &next, 100000, out.data(), &produced, &pos), 0);
    EXPECT_EQ(used, rest);
    EXPECT_EQ(produced, 0u);
    // A zero-length call with null data marks the end of input. The header is parsed then, and the
    // whole 40 x 20 x 3 = 2400-byte image fits the 100000-byte buffer in this one call.
    EXPECT_EQ(pipe->ipConvert(0, nullptr, &used, &next, 100000, out.data(), &produced, &pos), IP_DONE);
    EXPECT_EQ(produced, 40u * 20u * 3u);
    EXPECT_EQ(pos, 0u);
    ASSERT_EQ(pipe->ipGetImageTraits(&in, &outTraits), IP_DONE);
    EXPECT_EQ(outTraits.lNumRows, 20);
    EXPECT_EQ(in.lNumRows, 20);
    // 0x012C0000 is 300 shifted left by 16 (300 << 16), the engine's default resolution.
    EXPECT_EQ(in.lHorizDPI, 0x012C0000);   // JFIF without units: the defaults stay
    // Done stays done.
    EXPECT_EQ(pipe->ipConvert(0, nullptr, &used, &next, 100000, out.data(), &produced, &pos), IP_DONE);
}

TEST(ImagePipe, HeaderIsParsedOnceItsBufferIsFull) {
    qvtest::EncodeParams p;
    p.width = 160;
    p.height = 120;
    p.quality = 100;
    const std::vector<BYTE> jpeg = qvtest::EncodeJpeg(qvtest::MakeNoisyImage(160, 120, 3, 255, 4), p);
    // Maximum noise at quality 100 makes the stream larger than the 17000 bytes fed below.
    ASSERT_GT(jpeg.size(), 20000u);
    auto pipe = qvtest::MakeEnginePipe(PipeOptions());
    std::vector<BYTE> out(1000);
    DWORD used = 0, next = 0, produced = 0, pos = 0;
    IP_IMAGE_TRAITS in{};
    EXPECT_EQ(pipe->ipConvert(16999, jpeg.data(), &used, &next, 1000, out.data(), &produced, &pos), 0);
    EXPECT_EQ(used, 16999u);
    EXPECT_EQ(pipe->ipGetImageTraits(&in, nullptr), IP_FATAL_ERROR);
    // The 17000th byte makes the header parse at once, without waiting for the end of input.
    EXPECT_EQ(pipe->ipConvert(1, jpeg.data() + 16999, &used, &next, 1000, out.data(), &produced, &pos), 0);
    EXPECT_EQ(used, 1u);
    ASSERT_EQ(pipe->ipGetImageTraits(&in, nullptr), IP_DONE);
    EXPECT_EQ(in.lHorizPixels, 160);
    // Rows go straight into the output, so all 1000 bytes of the small buffer are filled.
    EXPECT_EQ(produced, 1000u);   // rows start flowing into the caller's buffer at once
}

TEST(ImagePipe, DefaultResolutionInWholeDotsPerInchIsShifted) {
    CImagePipe pipe;
    IP_IMAGE_TRAITS t{640, 24, 3, 300, 0x00C80000, -1, 1, 1, 0};
    // With no transform in the pipe, the default traits have nowhere to go.
    EXPECT_EQ(pipe.ipSetDefaultInputTraits(t), IP_FATAL_ERROR);  // no transform yet
    // A null transform is ignored and does not count.
    pipe.AddTransform(nullptr);
    EXPECT_EQ(pipe.TransformCount(), 0u);
    pipe.AddTransform(new CConvertColorSpaceTransform());
    EXPECT_EQ(pipe.ipSetDefaultInputTraits(t), IP_DONE);
    // Whole dots per inch are shifted: 300 becomes 0x012C0000. The vertical 0x00C80000 (200 << 16)
    // is already shifted and is kept.
    EXPECT_EQ(pipe.Transform(0)->m_inTraits.lHorizDPI, 0x012C0000);
    EXPECT_EQ(pipe.Transform(0)->m_inTraits.lVertDPI, 0x00C80000);
}

TEST(ImagePipe, OutParametersAreRequired) {
    auto pipe = qvtest::MakeEnginePipe(PipeOptions());
    const BYTE b[2] = {0xFF, 0xD8};
    DWORD used = 0, next = 0, produced = 0, pos = 0;
    // A null used-bytes pointer is rejected even though the pipe has transforms.
    EXPECT_EQ(pipe->ipConvert(2, b, nullptr, &next, 10, nullptr, &produced, &pos), IP_FATAL_ERROR);
    CImagePipe empty;
    // A pipe with no transforms fails whatever pointers it is given.
    EXPECT_EQ(empty.ipConvert(2, b, &used, &next, 10, nullptr, &produced, &pos), IP_FATAL_ERROR);
    EXPECT_EQ(empty.ipGetImageTraits(nullptr, nullptr), IP_FATAL_ERROR);
}

TEST(ImagePipe, NullOutputDiscardsTheImage) {
    PipeOptions o;
    o.discardOutput = true;
    // With a null output buffer and no space, decoding still runs to the end, and the traits still
    // report all 20 rows.
    o.outSpace = 0;
    const PipeRun run = DecodePage(SmallJpeg(), o);
    EXPECT_EQ(run.status, IP_DONE);
    EXPECT_EQ(run.outTraits.lNumRows, 20);
}

TEST(ImagePipe, BrokenStreamsEndWithAnErrorStatus) {
    // 1x1 luma sampling gives the simplest stream to cut down.
    const std::vector<BYTE> good = SmallJpeg(40, 20, 0, 1, 1);
    struct Case {
        const char* name;
        std::vector<BYTE> data;
        IP_STATUS status;
    };
    std::vector<BYTE> truncated(good.begin(), good.begin() + static_cast<long>(good.size() / 2));
    // Drops the last two bytes, the end-of-image marker.
    std::vector<BYTE> noEoi(good.begin(), good.end() - 2);
    std::vector<BYTE> notJpeg(5000, 0x42);
    const Case cases[] = {
        {"truncated data", truncated, IP_INPUT_ERROR},
        {"no EOI", noEoi, IP_INPUT_ERROR},
        {"not a JPEG stream", notJpeg, IP_FATAL_ERROR},
        {"empty input", {}, IP_FATAL_ERROR},
    };
    for (const Case& c : cases) {
        // Empty input reaches RunPipe as an end-of-input call at once and must end with
        // IP_FATAL_ERROR.
        const PipeRun run = DecodePage(c.data);
        EXPECT_EQ(run.status, c.status) << c.name;
    }
}

// Finds the first 0xFF followed by code at or after from. The default of 2 skips the
// start-of-image marker at offset 0. Returns npos when there is no match.
size_t Find(const std::vector<BYTE>& j, BYTE code, size_t from = 2) {
    for (size_t i = from; i + 1 < j.size(); ++i) {
        if (j[i] == 0xFF && j[i + 1] == code) return i;
    }
    return std::string::npos;
}

TEST(ImagePipe, MissingRestartMarkerDoesNotStopTheImage) {
    std::vector<BYTE> jpeg = SmallJpeg(64, 32, 4);
    // The first restart marker after the start of scan; with an interval of 4 MCUs the 64 x 32
    // page has several.
    const size_t rst = Find(jpeg, 0xD0, Find(jpeg, 0xDA));
    ASSERT_NE(rst, std::string::npos);
    // Removes both bytes of that marker, so the decoder meets a restart interval without its
    // marker.
    jpeg.erase(jpeg.begin() + static_cast<long>(rst), jpeg.begin() + static_cast<long>(rst) + 2);
    const PipeRun run = DecodePage(jpeg);
    EXPECT_EQ(run.status, IP_DONE);
    // Every row still comes out: 64 x 32 x 3 = 6144 bytes.
    EXPECT_EQ(run.out.size(), 64u * 32u * 3u);
}

TEST(ImagePipe, DamagedEntropyDataIsSurvived) {
    // Flipped bytes, a DC category above 11 and a marker in the middle of the data.
    const std::vector<BYTE> good = SmallJpeg(48, 32);
    // For three components, the start-of-scan marker (2 bytes) plus its 12-byte segment come to 14
    // bytes, so this is the first entropy-coded byte.
    const size_t data = Find(good, 0xDA) + 14;
    // Damages a byte pair every 23 bytes and stops 10 bytes short of the end, so the end-of-image
    // marker stays intact.
    for (size_t at = data; at + 10 < good.size(); at += 23) {
        for (BYTE v : {BYTE(0xFF), BYTE(0x00), BYTE(0xFE), BYTE(0x55)}) {
            std::vector<BYTE> bad = good;
            bad[at] = v;
            bad[at + 1] = static_cast<BYTE>(v ^ 0x3C);
            const PipeRun run = DecodePage(bad);
            // Only requires that the run reaches a final status. If RunPipe gave up for lack of
            // progress, the status would be 0 and the check would fail.
            EXPECT_TRUE(run.status == IP_DONE || run.status == IP_INPUT_ERROR || run.status == IP_FATAL_ERROR)
                << "at " << at;
        }
    }
}

// A width of 33 is not a multiple of 8, so the last block column is partly padding that must not
// reach the output.
TEST(ImagePipe, GreyPageGivesOneBytePerPixel) {
    qvtest::EncodeParams p;
    p.width = 33;
    p.height = 9;
    p.components = 1;
    const std::vector<BYTE> img = qvtest::MakeNoisyImage(33, 9, 1, 0, 1);
    // 33 x 9 one-byte pixels give 297 bytes.
    const PipeRun run = DecodePage(qvtest::EncodeJpeg(img, p));
    ASSERT_EQ(run.status, IP_DONE);
    EXPECT_EQ(run.out.size(), 33u * 9u);
    EXPECT_EQ(run.outTraits.lBitsPerPixel, 8);
}

TEST(ImagePipe, SampledLayoutGivesTheBlocksOfEachComponent) {
    // 4:2:0 sampled: per 2 image rows, per 2 x 2 luma group, 4 Y then Cb then Cr.
    qvtest::EncodeParams p;
    p.width = 16;
    p.height = 16;
    p.hLuma = 2;
    p.vLuma = 2;
    const std::vector<BYTE> jpeg = qvtest::EncodeJpeg(qvtest::MakeNoisyImage(16, 16, 3, 0, 1), p);
    CJPEGDecodeTransform t;
    IP_IMAGE_TRAITS traits{640, 24, 3, 300 << 16, 300 << 16, -1, 1, 1, 0};
    t.SetDefaultInputTraits(traits);
    IP_XFORM_SPEC spec{};
    // dw[0] = 1 makes the decoder emit the sampled layout instead of pixels.
    spec.dw[0] = 1;
    t.SetSpec(spec);
    DWORD used = 0, next = 0;
    IP_IMAGE_TRAITS in{}, out{};
    ASSERT_EQ(t.GetActualTraits(static_cast<DWORD>(jpeg.size()), jpeg.data(), &used, &next, &in, &out), 0x201);
    DWORD inRow = 0, outRow = 0;
    t.GetActualBufferSizes(&inRow, &outRow);
    // A 16-pixel width is one 16 x 16 MCU. Each sampled row covers two image rows: 8 groups of 4
    // Y, 1 Cb and 1 Cr, giving 48 bytes.
    EXPECT_EQ(outRow, 1u * 8u * 6u);   // one MCU per row, 8 groups of 6 samples
    // 8 sampled rows cover all 16 image rows.
    std::vector<BYTE> rows(outRow * 8);
    DWORD total = 0, pos = 0, produced = 0;
    // Feeds the data left after the bytes the header used, one sampled row of output at a time,
    // and stops after 20 calls or when all 8 rows are in.
    for (int call = 0; call < 20 && total < rows.size(); ++call) {
        DWORD u = 0;
        t.Convert(static_cast<DWORD>(jpeg.size() - used), jpeg.data() + used, &u, &next, outRow, rows.data() + total,
                  &produced, &pos);
        used += u;
        total += produced;
    }
    EXPECT_EQ(total, 8u * outRow);
    // Against the normal layout of the same decoder.
    const PipeRun normal = DecodePage(jpeg, PipeOptions{.colorMode = 100});
    ASSERT_EQ(normal.status, IP_DONE);
    // Luma of group 0 in sampled row 0 is pixels (0,0), (1,0), (0,1), (1,1) in YCbCr; mode 100
    // swapped bytes 0 and 2 of the normal layout, so luma sits at byte 2 there.
    const auto normalY = [&](int x, int y) { return normal.out[(y * 16 + x) * 3 + 2]; };
    EXPECT_EQ(rows[0], normalY(0, 0));
    EXPECT_EQ(rows[1], normalY(1, 0));
    EXPECT_EQ(rows[2], normalY(0, 1));
    EXPECT_EQ(rows[3], normalY(1, 1));
    // Byte 6 starts group 1, whose first luma sample is pixel (2, 0).
    EXPECT_EQ(rows[6], normalY(2, 0));
}

}  // namespace
