// Decodes a corpus encoded by libjpeg-turbo through the pipe and compares with libjpeg-turbo's decode.
#include "tests/scanner/imagepipe/common/FreshRoot.h"
#include "tests/scanner/imagepipe/common/PipeDriver.h"
#include "tests/scanner/imagepipe/oracle/JpegOracle.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <string>

namespace {

using namespace QVImagePipeline;
using qvtest::DecodePage;
using qvtest::EncodeParams;
using qvtest::PipeOptions;
using qvtest::PipeRun;

// Largest sample difference to libjpeg-turbo's accurate integer decode seen over the corpus.
constexpr int kMaxDiffPinned = 5;
// Lowest PSNR, in dB, that the pipe's decode may reach against the libjpeg-turbo decode of any
// case; ExpectMatchesOracle checks it together with kMaxDiffPinned.
constexpr double kMinPsnr = 45.0;

// One test image: its size, component count, luma sampling factors, encoder quality, restart
// interval in MCUs (0 for none) and the noise amplitude passed to MakeNoisyImage. longCodes and
// the separate Cb and Cr factors have defaults, so most entries give only the first nine fields.
struct CorpusCase {
    const char* name;
    int width, height, components, hLuma, vLuma, quality, restart, noise;
    bool longCodes = false;
    int hCb = 1, vCb = 1, hCr = 1, vCr = 1;
};

// Both corpus tests run every case. Most widths and heights are not multiples of the MCU size (8
// or 16 here), so partial MCUs at the right and bottom edges are decoded too.
const CorpusCase kCorpus[] = {
    {"grey_q95", 67, 45, 1, 1, 1, 95, 0, 40},
    {"grey_q100_noise_restart", 131, 29, 1, 1, 1, 100, 5, 255},
    {"444_q50", 75, 41, 3, 1, 1, 50, 0, 30},
    {"444_q100_noise", 96, 40, 3, 1, 1, 100, 0, 255},
    {"422_q95_restart", 101, 37, 3, 2, 1, 95, 3, 60},
    {"420_q50", 157, 103, 3, 2, 2, 50, 0, 20},
    {"420_q95_restart", 83, 61, 3, 2, 2, 95, 4, 40},
    {"420_q100_noise", 130, 50, 3, 2, 2, 100, 0, 255},
    {"1x2_q95", 45, 70, 3, 1, 2, 95, 0, 40},
    {"1x2_q100_noise_restart", 53, 34, 3, 1, 2, 100, 2, 255},
    // A restart marker behind every MCU; odd sizes, rows of whole 32-pixel groups and a tail.
    {"420_q90_restart1_odd", 97, 35, 3, 2, 2, 90, 1, 40},
    {"422_q95_restart1", 71, 9, 3, 2, 1, 95, 1, 60},
    {"444_q90_restart1", 67, 19, 3, 1, 1, 90, 1, 60},
    {"grey_q90_restart1", 33, 17, 1, 1, 1, 90, 1, 30},
    // Ten blocks per MCU of random samples, every code 16 bits and stuffed: MCUs beyond 1824 bytes.
    {"10blocks_q100_random_longcodes", 150, 37, 3, 2, 2, 100, 0, 256, true, 2, 2, 1, 2},
};

// Copies the case into EncodeParams, with the Cb factors going to hChroma and vChroma, and hands
// out a copy through out when it is given. The noise seed depends only on the size, width * 31 +
// height: 67 x 45 gives seed 2122.
std::vector<BYTE> Encode(const CorpusCase& c, EncodeParams* out = nullptr) {
    EncodeParams p;
    p.width = c.width;
    p.height = c.height;
    p.components = c.components;
    p.hLuma = c.hLuma;
    p.vLuma = c.vLuma;
    p.quality = c.quality;
    p.restartInterval = c.restart;
    p.longCodes = c.longCodes;
    p.hChroma = c.hCb;
    p.vChroma = c.vCb;
    p.hCr = c.hCr;
    p.vCr = c.vCr;
    if (out) *out = p;
    return qvtest::EncodeJpeg(qvtest::MakeNoisyImage(c.width, c.height, c.components, c.noise, c.width * 31 + c.height),
                              p);
}

// Chunkings of the compressed input: fixed sizes around the pipe's buffer sizes and a cycling
// pattern of awkward sizes.
struct Chunking {
    const char* name;
    // Maps a chunk's index to its size in bytes. 0x7FFFFFFF is far above any corpus stream, so
    // that chunking offers the whole stream at once.
    std::function<DWORD(size_t)> size;
};

// The corpus test checks the first chunking's output against the oracle and compares every later
// one with it byte for byte, so the entry listed first is the one held to the accuracy limits.
std::vector<Chunking> Chunkings() {
    return {
        {"whole", [](size_t) { return 0x7FFFFFFFu; }},
        {"1", [](size_t) { return 1u; }},
        {"7", [](size_t) { return 7u; }},
        {"1823", [](size_t) { return 1823u; }},
        {"3649", [](size_t) { return 3649u; }},
        {"17001", [](size_t) { return 17001u; }},
        {"cycle", [](size_t i) {
             // Ten sizes repeated by chunk index. The 13th chunk (i = 12) gets k[2] = 3 bytes.
             static const DWORD k[] = {1, 2, 3, 5, 4000, 17, 3647, 999, 6, 12000};
             return k[i % 10];
         }},
    };
}

// Stops at once on a size mismatch, because PSNR and the maximum difference compare sample by
// sample. Otherwise it prints both figures for each case and checks each limit without stopping.
void ExpectMatchesOracle(const std::vector<BYTE>& ours, const qvtest::RefImage& ref, const std::string& what) {
    ASSERT_EQ(ours.size(), ref.pixels.size()) << what;
    const double psnr = qvtest::Psnr(ours, ref.pixels);
    const int maxDiff = qvtest::MaxDiff(ours, ref.pixels);
    std::printf("%-28s psnr %.2f dB, max diff %d\n", what.c_str(), psnr, maxDiff);
    EXPECT_GE(psnr, kMinPsnr) << what;
    EXPECT_LE(maxDiff, kMaxDiffPinned) << what;
}

// For each case, the reference decode must succeed and every chunking must finish with the frame's
// width, height and component count. The first run must meet the oracle limits, and every later
// run must reproduce its bytes exactly.
TEST(JpegOracle, CorpusAgreesWithLibjpegInEveryChunking) {
    for (const CorpusCase& c : kCorpus) {
        SCOPED_TRACE(c.name);
        const std::vector<BYTE> jpeg = Encode(c);
        ASSERT_FALSE(jpeg.empty());
        const qvtest::RefImage ref = qvtest::DecodeJpegRef(jpeg);
        ASSERT_TRUE(ref.ok) << ref.error;

        std::vector<BYTE> first;
        for (const Chunking& ch : Chunkings()) {
            SCOPED_TRACE(ch.name);
            PipeOptions o;
            o.inChunk = ch.size;
            // The 7-byte chunking also gets only 5 bytes of output space, less than any corpus row
            // (the narrowest is 33 grey samples). The other chunkings get 4096 bytes.
            o.outSpace = (std::string(ch.name) == "7") ? 5 : 4096;
            const PipeRun run = DecodePage(jpeg, o);
            ASSERT_EQ(run.status, IP_DONE);
            ASSERT_TRUE(run.traitsOk);
            EXPECT_EQ(run.outTraits.lNumRows, c.height);
            EXPECT_EQ(run.outTraits.lHorizPixels, c.width);
            EXPECT_EQ(run.outTraits.lComponents, c.components);
            // first is empty only before the first chunking's run, so the oracle check runs once
            // per case.
            if (first.empty()) {
                first = run.out;
                ExpectMatchesOracle(run.out, ref, c.name);
            } else {
                EXPECT_TRUE(run.out == first) << "output differs between chunkings";
            }
        }
    }
}

// The scalar path, SSE2 and AVX2 (as far as the processor has them) give the same rows.
TEST(JpegOracle, EveryInstructionSetDecodesTheSameRows) {
    // The loop casts each integer from 0 up to this level to SimdLevel, so the levels are taken as
    // consecutive, with the scalar path at 0.
    const SimdLevel supported = SupportedSimdLevel();
    for (const CorpusCase& c : kCorpus) {
        SCOPED_TRACE(c.name);
        const std::vector<BYTE> jpeg = Encode(c);
        std::vector<BYTE> first;
        for (int level = 0; level <= static_cast<int>(supported); ++level) {
            SCOPED_TRACE(level);
            // LimitSimdLevel returns the level now in force. It must equal the level asked for, or
            // the comparison would run a path other than the one traced.
            ASSERT_EQ(LimitSimdLevel(static_cast<SimdLevel>(level)), static_cast<SimdLevel>(level));
            PipeOptions o;
            // Chunk sizes from 1 to 5000 bytes that change with the index: chunk 1 is 978 bytes,
            // and chunk 6 is 1 + 5862 % 5000 = 863.
            o.inChunk = [](size_t i) { return static_cast<DWORD>(1 + (i * 977) % 5000); };
            const PipeRun run = DecodePage(jpeg, o);
            ASSERT_EQ(run.status, IP_DONE);
            if (level == 0) {
                first = run.out;
            } else {
                EXPECT_TRUE(run.out == first) << "rows differ from the scalar path's";
            }
        }
    }
    // Puts the level back to the highest so that later tests in the same process run unlimited.
    LimitSimdLevel(SimdLevel::Avx2);
}

// A density unit of 1 is reported as the resolution in 16.16 fixed point, so 200 becomes 200 <<
// 16.
TEST(JpegOracle, JfifDensityBecomesTheResolution) {
    EncodeParams p;
    p.width = 40;
    p.height = 24;
    p.densityUnit = 1;
    p.xDensity = 200;
    p.yDensity = 150;
    const std::vector<BYTE> jpeg = qvtest::EncodeJpeg(qvtest::MakeNoisyImage(40, 24, 3, 10, 7), p);
    const PipeRun run = DecodePage(jpeg);
    ASSERT_EQ(run.status, IP_DONE);
    EXPECT_EQ(run.outTraits.lHorizDPI, 200 << 16);
    EXPECT_EQ(run.outTraits.lVertDPI, 150 << 16);

    p.densityUnit = 2;  // dots per centimetre: the defaults stay
    const PipeRun cm = DecodePage(qvtest::EncodeJpeg(qvtest::MakeNoisyImage(40, 24, 3, 10, 7), p));
    EXPECT_EQ(cm.outTraits.lHorizDPI, 300 << 16);
}

// Offset of the SOF0 segment's height field and of the final EOI.
size_t FindMarker(const std::vector<BYTE>& j, BYTE code) {
    // Starts at offset 2, past the two SOI bytes, and returns the offset of the first 0xFF that is
    // followed by code, or npos if there is none.
    for (size_t i = 2; i + 1 < j.size(); ++i) {
        if (j[i] == 0xFF && j[i + 1] == code) return i;
    }
    return std::string::npos;
}

// Inserts a DNL segment in front of the last two bytes, taken as EOI: marker, length 4 and the
// height big-endian. With zeroFrameHeight it also zeroes the SOF0 height, found 5 and 6 bytes
// after the marker (2 marker bytes, 2 length bytes, 1 precision byte).
std::vector<BYTE> WithDnl(std::vector<BYTE> j, int height, bool zeroFrameHeight) {
    const size_t sof = FindMarker(j, 0xC0);
    if (zeroFrameHeight) j[sof + 5] = j[sof + 6] = 0;
    const size_t eoi = j.size() - 2;
    const BYTE dnl[] = {0xFF, 0xDC, 0x00, 0x04, static_cast<BYTE>(height >> 8), static_cast<BYTE>(height)};
    j.insert(j.begin() + static_cast<long>(eoi), dnl, dnl + 6);
    return j;
}

TEST(JpegOracle, HeightFromDnlMatchesTheStandardStream) {
    const CorpusCase c{"420_dnl", 77, 45, 3, 2, 2, 90, 0, 40};  // 45 rows: the last MCU row holds 3 more
    const std::vector<BYTE> jpeg = Encode(c);
    const qvtest::RefImage ref = qvtest::DecodeJpegRef(jpeg);
    ASSERT_TRUE(ref.ok);
    for (bool feeder : {false, true}) {
        SCOPED_TRACE(feeder ? "feeder flag, frame height ignored" : "frame height 0");
        PipeOptions o;
        o.useDnlHeight = feeder;
        // Chunks of 1 to 50 bytes, so the 6-byte DNL segment and the EOI can be split across
        // calls.
        o.inChunk = [](size_t i) { return static_cast<DWORD>(1 + (i * 7) % 50); };
        const PipeRun run = DecodePage(WithDnl(jpeg, c.height, !feeder), o);
        ASSERT_EQ(run.status, IP_DONE);
        EXPECT_EQ(run.outTraits.lNumRows, c.height);
        ExpectMatchesOracle(run.out, ref, c.name);
    }
}

// The compact 18-byte header: the same entropy-coded data as a standard stream that uses the
// typical Huffman tables and quantisation tables scaled by the header's quality factors.
const int kK1[64] = {16, 11, 10, 16, 24,  40,  51,  61,  12, 12, 14, 19, 26,  58,  60,  55,
                     14, 13, 16, 24, 40,  57,  69,  56,  14, 17, 22, 29, 51,  87,  80,  62,
                     18, 22, 37, 56, 68,  109, 103, 77,  24, 35, 55, 64, 81,  104, 113, 92,
                     49, 64, 78, 87, 103, 121, 120, 101, 72, 92, 95, 98, 112, 100, 103, 99};
const int kK2[64] = {17, 18, 24, 47, 99, 99, 99, 99, 18, 21, 26, 66, 99, 99, 99, 99, 24, 26, 56, 99, 99, 99,
                     99, 99, 47, 66, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99,
                     99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99};

// Scales a base table by a quality factor, rounding to nearest and clamping to 1..255; entry 0
// (DC) uses dcq instead. Base 16 with factor 50 gives (800 + 25) / 50 = 16, and with factor 20
// gives 345 / 50 = 6.
std::vector<int> Scaled(const int* base, int q, int dcq) {
    std::vector<int> t(64);
    for (int i = 0; i < 64; ++i) {
        const int f = i == 0 ? dcq : q;
        t[i] = std::clamp((f * base[i] + 25) / 50, 1, 255);
    }
    return t;
}

TEST(JpegOracle, CompactHeaderDecodesLikeTheEquivalentStandardStream) {
    struct Compact {
        int components, hLuma, vLuma, q, dcq;
    } cases[] = {{3, 2, 2, 50, 0}, {3, 1, 1, 80, 30}, {1, 1, 1, 20, 0}, {3, 2, 1, 100, 100}};
    for (const Compact& k : cases) {
        SCOPED_TRACE(testing::Message() << "components " << k.components << " q " << k.q << " dcq " << k.dcq);
        const int w = 70, h = 33;
        EncodeParams p;
        p.width = w;
        p.height = h;
        p.components = k.components;
        p.hLuma = k.hLuma;
        p.vLuma = k.vLuma;
        // A dcq of 0 makes the DC entry scale like all the others.
        p.lumaTable = Scaled(kK1, k.q, k.dcq ? k.dcq : k.q);
        p.chromaTable = Scaled(kK2, k.q, k.dcq ? k.dcq : k.q);
        const std::vector<BYTE> standard = qvtest::EncodeJpeg(qvtest::MakeNoisyImage(w, h, k.components, 30, 3), p);
        const qvtest::RefImage ref = qvtest::DecodeJpegRef(standard);
        ASSERT_TRUE(ref.ok);

        const size_t sos = FindMarker(standard, 0xDA);
        // The entropy-coded data starts right after the SOS segment, whose 16-bit length at sos +
        // 2 counts itself but not the marker.
        const size_t data = sos + 2 + ((standard[sos + 2] << 8) | standard[sos + 3]);
        // Packs the sampling factors as nibbles: for colour, the luma factor goes in the top
        // nibble and 1 for each chroma component after it, so hLuma 2 gives 0x2110. Grey gives
        // 0x1000.
        const int hn = k.components == 1 ? 0x1000 : (k.hLuma << 12) | 0x0110;
        const int vn = k.components == 1 ? 0x1000 : (k.vLuma << 12) | 0x0110;
        // The header's length field is 0x12. Height and width are stored as single low bytes,
        // which holds because both are below 256. The quality, component count, packed factors and
        // dcq follow, and then the standard stream's bytes from the entropy-coded data on, EOI
        // included.
        std::vector<BYTE> compact = {0xFF, 0xD8, 0xFF, 0xE1, 0x00, 0x12, 0, h, 0, w, 0x00, 0xC8, 0x00, 0xC8,
                                     static_cast<BYTE>(k.q), static_cast<BYTE>(k.components),
                                     static_cast<BYTE>(hn >> 8), static_cast<BYTE>(hn),
                                     static_cast<BYTE>(vn >> 8), static_cast<BYTE>(vn),
                                     static_cast<BYTE>(k.dcq), 0};
        compact.insert(compact.end(), standard.begin() + static_cast<long>(data), standard.end());

        const PipeRun run = DecodePage(compact);
        ASSERT_EQ(run.status, IP_DONE);
        EXPECT_EQ(run.outTraits.lNumRows, h);
        EXPECT_EQ(run.outTraits.lHorizDPI, 200 << 16);
        // The compact stream must decode to the reference decode of the standard stream it was cut
        // from.
        ExpectMatchesOracle(run.out, ref, "compact");
    }
}

}  // namespace
