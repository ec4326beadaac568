// Damaged pages: lost restart markers, long runs of fill bytes and corrupt entropy-coded data,
// against libjpeg-turbo's decode of the undamaged page.
#include "tests/scanner/imagepipe/common/FreshRoot.h"
#include "tests/scanner/imagepipe/common/PipeDriver.h"
#include "tests/scanner/imagepipe/oracle/JpegOracle.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <set>
#include <string>

namespace {

using namespace QVImagePipeline;
using qvtest::DecodePage;
using qvtest::PipeOptions;
using qvtest::PipeRun;

// The oracle corpus's accuracy.
constexpr int kMaxDiffPinned = 5;
constexpr double kMinPsnr = 45.0;

// 4:2:0, 10 x 6 MCUs of 16 x 16, a restart marker every 4 MCUs: 15 intervals, 14 markers (RST0
// to RST7 and round again).
constexpr int kW = 160, kH = 96, kMcu = 16, kMcusPerRow = kW / kMcu, kInterval = 4;
constexpr int kIntervals = (kMcusPerRow * (kH / kMcu)) / kInterval;

std::vector<BYTE> RestartPage() {
    qvtest::EncodeParams p;
    p.width = kW;
    p.height = kH;
    p.hLuma = 2;
    p.vLuma = 2;
    p.quality = 90;
    p.restartInterval = kInterval;
    return qvtest::EncodeJpeg(qvtest::MakeNoisyImage(kW, kH, 3, 30, 5), p);
}

// Offsets of the restart markers in the entropy-coded data, in stream order.
std::vector<size_t> RestartMarkers(const std::vector<BYTE>& j) {
    size_t i = 2;
    while (i + 1 < j.size() && !(j[i] == 0xFF && j[i + 1] == 0xDA)) ++i;
    std::vector<size_t> at;
    for (; i + 1 < j.size(); ++i) {
        if (j[i] == 0xFF && j[i + 1] >= 0xD0 && j[i + 1] <= 0xD7) at.push_back(i);
    }
    return at;
}

// The height given by a DNL segment after the last interval instead of the frame header.
std::vector<BYTE> WithDnl(std::vector<BYTE> j) {
    size_t sof = 2;
    while (sof + 1 < j.size() && !(j[sof] == 0xFF && j[sof + 1] == 0xC0)) ++sof;
    j[sof + 5] = j[sof + 6] = 0;
    const BYTE dnl[] = {0xFF, 0xDC, 0x00, 0x04, static_cast<BYTE>(kH >> 8), static_cast<BYTE>(kH)};
    j.insert(j.end() - 2, dnl, dnl + 6);
    return j;
}

// The restart marker at `at` with another number: one or more of its three low bits flipped.
std::vector<BYTE> Renumbered(std::vector<BYTE> j, size_t at, BYTE flip) {
    j[at + 1] ^= flip;
    return j;
}

std::vector<BYTE> Erase(std::vector<BYTE> j, size_t from, size_t to) {
    j.erase(j.begin() + static_cast<long>(from), j.begin() + static_cast<long>(to));
    return j;
}

// Compares the decode of a damaged page with the oracle's decode of the undamaged one: the MCUs
// of `lost` intervals are white, all others agree at the oracle tests' accuracy.
void ExpectUndamagedIntervalsMatch(const PipeRun& run, const qvtest::RefImage& ref, const std::set<int>& lost) {
    ASSERT_EQ(run.out.size(), ref.pixels.size());
    std::vector<BYTE> ours, theirs;
    size_t whiteBad = 0;
    for (int y = 0; y < kH; ++y) {
        for (int x = 0; x < kW; ++x) {
            const int mcu = (y / kMcu) * kMcusPerRow + x / kMcu;
            const size_t at = (static_cast<size_t>(y) * kW + x) * 3;
            for (int c = 0; c < 3; ++c) {
                if (lost.count(mcu / kInterval)) {
                    whiteBad += run.out[at + c] != 255;
                } else {
                    ours.push_back(run.out[at + c]);
                    theirs.push_back(ref.pixels[at + c]);
                }
            }
        }
    }
    EXPECT_EQ(whiteBad, 0u) << "samples of lost intervals that are not white";
    EXPECT_GE(qvtest::Psnr(ours, theirs), kMinPsnr);
    EXPECT_LE(qvtest::MaxDiff(ours, theirs), kMaxDiffPinned);
}

TEST(JpegRestartResync, LostRestartMarkersCostOnlyTheirIntervals) {
    const std::vector<BYTE> good = RestartPage();
    const qvtest::RefImage ref = qvtest::DecodeJpegRef(good);
    ASSERT_TRUE(ref.ok) << ref.error;
    const std::vector<size_t> rst = RestartMarkers(good);
    ASSERT_EQ(rst.size(), static_cast<size_t>(kIntervals - 1));
    const size_t eoi = good.size() - 2;

    struct Damage {
        const char* name;
        std::vector<BYTE> data;
        std::set<int> lost;   // intervals 0..14; marker k starts interval k + 1
    };
    const Damage cases[] = {
        {"undamaged", good, {}},
        {"one marker dropped", Erase(good, rst[2], rst[2] + 2), {3}},
        {"one byte of a marker dropped", Erase(good, rst[5] + 1, rst[5] + 2), {6}},
        {"two markers eight apart dropped", Erase(Erase(good, rst[9], rst[9] + 2), rst[1], rst[1] + 2), {2, 10}},
        {"an interval and its marker cut out", Erase(good, rst[4], rst[5]), {5}},
        {"three intervals cut out", Erase(good, rst[6], rst[9]), {7, 8, 9}},
        {"the last marker dropped: the image ends while seeking", Erase(good, rst[13], rst[13] + 2), {14}},
        {"the last two intervals cut out", Erase(good, rst[12], eoi), {13, 14}},
        {"height from DNL, undamaged", WithDnl(good), {}},
        {"height from DNL, one marker dropped", WithDnl(Erase(good, rst[10], rst[10] + 2)), {11}},
        // A damaged number is told from lost intervals by the marker after it.
        {"one marker's number damaged", Renumbered(good, rst[2], 0x04), {}},
        {"a number damaged into the next one's", Renumbered(good, rst[6], 0x01), {}},
        {"the first marker's number damaged", Renumbered(good, rst[0], 0x02), {}},
        {"the last marker's number damaged", Renumbered(good, rst[13], 0x01), {}},
        {"two neighbouring markers' numbers damaged", Renumbered(Renumbered(good, rst[4], 0x03), rst[5], 0x06), {}},
        {"a damaged number, then an interval cut out", Renumbered(Erase(good, rst[8], rst[9]), rst[3], 0x04), {9}},
        {"the interval before the last marker cut out", Erase(good, rst[12], rst[13]), {13}},
        {"height from DNL, the last marker's number damaged", WithDnl(Renumbered(good, rst[13], 0x02)), {}},
    };
    for (const Damage& d : cases) {
        SCOPED_TRACE(d.name);
        std::vector<BYTE> first;
        for (DWORD chunk : {0x7FFFFFFFu, 1u, 1823u}) {
            SCOPED_TRACE(chunk);
            PipeOptions o;
            o.inChunk = [chunk](size_t) { return chunk; };
            o.outSpace = 4096;
            const PipeRun run = DecodePage(d.data, o);
            ASSERT_EQ(run.status, IP_DONE);
            ASSERT_TRUE(run.traitsOk);
            EXPECT_EQ(run.outTraits.lNumRows, kH);
            // Damaged intervals do not count as input rows.
            EXPECT_EQ(run.inTraits.lNumRows, kH);
            if (first.empty()) {
                ExpectUndamagedIntervalsMatch(run, ref, d.lost);
                first = run.out;
            } else {
                EXPECT_TRUE(run.out == first) << "output differs between chunkings";
            }
        }
    }
}

TEST(JpegRestartResync, WithoutRestartIntervalMarkersArePassedOver) {
    qvtest::EncodeParams p;
    p.width = kW;
    p.height = kH;
    p.hLuma = 2;
    p.vLuma = 2;
    p.restartInterval = kInterval;
    std::vector<BYTE> j = qvtest::EncodeJpeg(qvtest::MakeNoisyImage(kW, kH, 3, 30, 5), p);
    const qvtest::RefImage ref = qvtest::DecodeJpegRef(j);
    ASSERT_TRUE(ref.ok);
    // A DRI segment of interval 0 leaves the markers in the data without restart intervals: they
    // are passed over (no resynchronisation, no white MCUs; the predictors run on across them, so
    // the samples differ from the oracle's) and the page is whole and done.
    size_t dri = 2;
    while (dri + 1 < j.size() && !(j[dri] == 0xFF && j[dri + 1] == 0xDD)) ++dri;
    ASSERT_LT(dri + 5, j.size());
    j[dri + 4] = j[dri + 5] = 0;
    const PipeRun run = DecodePage(j);
    EXPECT_EQ(run.status, IP_DONE);
    EXPECT_EQ(run.out.size(), ref.pixels.size());
    EXPECT_EQ(run.inTraits.lNumRows, kH);
}

TEST(JpegRestartResync, LongRunsOfFillBytesAreConsumed) {
    const std::vector<BYTE> good = RestartPage();
    const qvtest::RefImage ref = qvtest::DecodeJpegRef(good);
    ASSERT_TRUE(ref.ok);
    const std::vector<size_t> rst = RestartMarkers(good);
    const std::vector<BYTE> fill(20000, 0xFF);
    struct Case {
        const char* name;
        size_t at;
    } cases[] = {{"before a restart marker", rst[3]}, {"before EOI", good.size() - 2}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<BYTE> j = good;
        j.insert(j.begin() + static_cast<long>(c.at), fill.begin(), fill.end());
        const qvtest::RefImage theirs = qvtest::DecodeJpegRef(j);
        ASSERT_TRUE(theirs.ok) << theirs.error;
        for (DWORD chunk : {0x7FFFFFFFu, 4999u}) {
            PipeOptions o;
            o.inChunk = [chunk](size_t) { return chunk; };
            const PipeRun run = DecodePage(j, o);
            ASSERT_EQ(run.status, IP_DONE) << chunk;
            ExpectUndamagedIntervalsMatch(run, ref, {});
        }
    }
}

// A hand-made grey page of two 8 x 8 blocks. DC table: 0 -> category 0, 10 -> 1, 11 -> 12; AC
// table: 0 -> end of block. Quantisation 8 everywhere, so a DC difference of 1 is one sample step.
std::vector<BYTE> TwoBlockPage(BYTE data) {
    std::vector<BYTE> j = {0xFF, 0xD8, 0xFF, 0xDB, 0x00, 0x43, 0x00};
    j.insert(j.end(), 64, 8);
    const BYTE rest[] = {
        0xFF, 0xC0, 0x00, 0x0B, 0x08, 0x00, 0x08, 0x00, 0x10, 0x01, 0x01, 0x11, 0x00,   // SOF0 16 x 8 grey
        0xFF, 0xC4, 0x00, 0x16, 0x00, 1, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x00, 0x01, 0x0C,
        0xFF, 0xC4, 0x00, 0x14, 0x10, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x00,
        0xFF, 0xDA, 0x00, 0x08, 0x01, 0x01, 0x00, 0x00, 0x3F, 0x00,
        data, 0xFF, 0xD9};
    j.insert(j.end(), std::begin(rest), std::end(rest));
    return j;
}

TEST(JpegRestartResync, DcCategoryAboveElevenIsCorruptDataAndDecodingGoesOn) {
    // Block 1: DC code 11 (category 12): corrupt, the block stays flat at the level shift and the
    // predictor unchanged. Block 2 follows at once: DC 10 + bit 1 (difference +1), AC 0 (end of
    // block); fill bits. 11 10 1 0 11 = 0xEB.
    PipeOptions o;
    const PipeRun run = DecodePage(TwoBlockPage(0xEB), o);
    ASSERT_EQ(run.status, IP_DONE);
    ASSERT_EQ(run.out.size(), 16u * 8u);
    for (int y = 0; y < 8; ++y) {
        for (int x = 0; x < 16; ++x) EXPECT_EQ(run.out[y * 16 + x], x < 8 ? 128 : 129) << x << "," << y;
    }
    EXPECT_EQ(run.inTraits.lNumRows, 8);
    EXPECT_EQ(run.outTraits.lNumRows, 8);
    // The same page with a category 1 in block 1 decodes both blocks (the page is sound).
    const PipeRun sound = DecodePage(TwoBlockPage(0xAA), o);  // 10 1 0 | 10 1 0 | 10
    ASSERT_EQ(sound.status, IP_DONE);
    EXPECT_EQ(sound.out[0], 129);
    EXPECT_EQ(sound.out[8], 130);
}

}  // namespace
