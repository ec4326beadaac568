// The header phase of the JPEG decoding transform: segments, application headers and refusals.
#include "scanner/imagepipe/JPEGDecodeTransform.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <vector>

namespace {

using namespace QVImagePipeline;
using Bytes = std::vector<BYTE>;

// Builds one marker segment: 0xFF, the marker code, then a big-endian length that counts its own
// two bytes plus the payload. A 2-byte payload gives length 4, written as 00 04.
Bytes Seg(BYTE code, const Bytes& payload) {
    const size_t len = payload.size() + 2;
    Bytes s = {0xFF, code, static_cast<BYTE>(len >> 8), static_cast<BYTE>(len)};
    s.insert(s.end(), payload.begin(), payload.end());
    return s;
}

// Builds a frame header with precision, big-endian height and width, and a component count of
// comps.size() / 3, followed by the component triples. By default there are three components: id 1
// with sampling byte 0x22 and quantisation table 0, and ids 2 and 3 with 0x11 and table 1. The
// code argument picks the frame marker.
Bytes Sof(int height, int width, const Bytes& comps = {1, 0x22, 0, 2, 0x11, 1, 3, 0x11, 1}, BYTE code = 0xC0,
          BYTE precision = 8) {
    Bytes p = {precision, static_cast<BYTE>(height >> 8), static_cast<BYTE>(height), static_cast<BYTE>(width >> 8),
               static_cast<BYTE>(width), static_cast<BYTE>(comps.size() / 3)};
    p.insert(p.end(), comps.begin(), comps.end());
    return Seg(code, p);
}

// One Huffman table segment: the class/number byte, the 16 per-length code counts, then the
// symbols.
Bytes Dht(BYTE classAndId, const Bytes& counts, const Bytes& symbols) {
    Bytes p = {classAndId};
    p.insert(p.end(), counts.begin(), counts.end());
    p.insert(p.end(), symbols.begin(), symbols.end());
    return Seg(0xC4, p);
}

// The counts for lengths 1 to 16 add up to 1+5+6×1 = 12, which matches the 12 symbols below.
const Bytes kDcCounts = {0, 1, 5, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0};
const Bytes kDcSymbols = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};

// 65 payload bytes: the precision/number byte followed by 64 entries, all set to value. The
// segment length is 67.
Bytes Dqt(BYTE pqTq, BYTE value = 1) {
    Bytes p(65, value);
    p[0] = pqTq;
    return Seg(0xDB, p);
}

// Gives each scan component selector i+1 and its table byte, then Ss=0, Se=63 and Ah/Al=0. The
// default makes component 1 use tables 0/0 and components 2 and 3 use 1/1.
Bytes Sos(const Bytes& tables = {0x00, 0x11, 0x11}) {
    Bytes p = {static_cast<BYTE>(tables.size())};
    for (size_t i = 0; i < tables.size(); ++i) {
        p.push_back(static_cast<BYTE>(i + 1));
        p.push_back(tables[i]);
    }
    p.insert(p.end(), {0, 63, 0});
    return Seg(0xDA, p);
}

// Puts the SOI marker FF D8 ahead of every part, so each helper segment follows a valid start.
Bytes Join(std::initializer_list<Bytes> parts) {
    Bytes all = {0xFF, 0xD8};
    for (const Bytes& b : parts) all.insert(all.end(), b.begin(), b.end());
    return all;
}

// APP0 with the "JFIF" identifier, version 1.1, the units byte, big-endian X and Y densities and
// an empty thumbnail.
Bytes Jfif(BYTE units, int x, int y) {
    return Seg(0xE0, {'J', 'F', 'I', 'F', 0, 1, 1, units, static_cast<BYTE>(x >> 8), static_cast<BYTE>(x),
                      static_cast<BYTE>(y >> 8), static_cast<BYTE>(y), 0, 0});
}

// APP1 starting with "G3FAX", with the resolution stored big-endian in the last two bytes.
Bytes G3Fax(int res) {
    return Seg(0xE1, {'G', '3', 'F', 'A', 'X', 0, 0x07, 0xCA, static_cast<BYTE>(res >> 8), static_cast<BYTE>(res)});
}

// APP1 whose payload starts with two zero bytes. q, the component count and dcq sit at fixed
// offsets. The segment is 20 bytes long, so with SOI it ends at byte 22.
Bytes Compact(BYTE q, BYTE dcq, BYTE comps = 3) {
    return Seg(0xE1, {0, 0, 0x02, 0x80, 0x00, 0xC8, 0x00, 0xC8, q, comps, 0x21, 0x10, 0x21, 0x10, dcq, 0});
}

// Holds the parse result, the bytes ParseHeader consumed, and the transform itself, so that its
// traits and tables can be read afterwards.
struct Parsed {
    int result;
    DWORD used;
    std::unique_ptr<CJPEGDecodeTransform> t;
};

// Each call builds a fresh transform with the same default input traits: 640 pixels wide, 24 bits,
// 3 components, 300 dpi in 16.16 fixed point and -1 rows. The last trait field comes from dnlFlag
// and spec word 2 from word2. The whole buffer is then parsed in one call.
Parsed Parse(const Bytes& b, bool dnlFlag = false, DWORD word2 = 0) {
    Parsed p{0, 0, std::make_unique<CJPEGDecodeTransform>()};
    IP_IMAGE_TRAITS traits{640, 24, 3, 300 << 16, 300 << 16, -1, 1, 1, dnlFlag ? 1 : 0};
    p.t->SetDefaultInputTraits(traits);
    IP_XFORM_SPEC spec{};
    spec.dw[2] = word2;
    p.t->SetSpec(spec);
    p.result = p.t->ParseHeader(b.data(), static_cast<DWORD>(b.size()), &p.used);
    return p;
}

// DC Huffman table 0 followed by 8-bit quantisation table 0 of ones. Most cases place this in
// front of their frame.
const Bytes kTables = [] {
    Bytes t = Dht(0x00, kDcCounts, kDcSymbols);
    Bytes q = Dqt(0x00);
    t.insert(t.end(), q.begin(), q.end());
    return t;
}();

struct HeaderCase {
    const char* name;
    Bytes stream;
    bool ok;
};

// A stream counts as accepted only if the result is JR_DONE. Accepted streams must also be
// consumed up to the end of their SOS segment, which is the last byte of the stream.
TEST(JpegHeader, AcceptsAndRefuses) {
    // The long APP2 has a length field of 15001 and the short one 15000, so the expected results
    // put the skip limit at exactly 15000.
    Bytes app2Long = Seg(0xE2, Bytes(15001 - 2, 0x00));
    Bytes app2Short = Seg(0xE2, Bytes(14998, 0x00));
    // 255 codes of length 8 plus 2 of length 9 make 257 codes, one more than 256.
    Bytes tooManyCodes(16, 0);
    tooManyCodes[7] = 255;
    tooManyCodes[8] = 2;
    Bytes oversubscribed = {3, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};  // three 1-bit codes
    const HeaderCase cases[] = {
        {"baseline", Join({kTables, Sof(50, 60), Sos()}), true},
        {"extended sequential SOF1", Join({kTables, Sof(50, 60, {1, 0x11, 0}, 0xC1), Sos({0x00})}), true},
        {"fill bytes before a marker", Join({Bytes{0xFF, 0xFF}, kTables, Sof(5, 6), Sos()}), true},
        {"no SOI", Bytes{0xFF, 0xD9, 0xFF, 0xD8}, false},
        {"EOI before the data", Join({kTables, Sof(5, 6), Bytes{0xFF, 0xD9}}), false},
        {"progressive frame", Join({kTables, Sof(5, 6, {1, 0x11, 0}, 0xC2), Sos({0x00})}), false},
        {"lossless frame", Join({kTables, Sof(5, 6, {1, 0x11, 0}, 0xC3), Sos({0x00})}), false},
        {"width 0", Join({kTables, Sof(5, 0), Sos()}), false},
        {"precision 12", Join({kTables, Sof(5, 6, {1, 0x11, 0}, 0xC1, 12), Sos({0x00})}), false},
        {"five components", Join({kTables, Sof(5, 6, Bytes(15, 0x11)), Sos()}), false},
        {"sampling factor 5", Join({kTables, Sof(5, 6, {1, 0x51, 0}), Sos({0x00})}), false},
        {"quantisation table 4", Join({kTables, Sof(5, 6, {1, 0x11, 4}), Sos({0x00})}), false},
        {"frame length off", Join({kTables, Seg(0xC0, {8, 0, 5, 0, 6, 1, 1, 0x11, 0, 0}), Sos({0x00})}), false},
        {"Huffman table number 4", Join({Dht(0x04, kDcCounts, kDcSymbols), Sof(5, 6), Sos()}), false},
        {"more than 256 codes", Join({Dht(0x10, tooManyCodes, Bytes(257, 1)), Sof(5, 6), Sos()}), false},
        {"more codes than bytes", Join({Dht(0x00, kDcCounts, Bytes(11, 1)), Sof(5, 6), Sos()}), false},
        {"oversubscribed code space", Join({Dht(0x10, oversubscribed, {1, 2, 3}), Sof(5, 6), Sos()}), false},
        {"DC symbol above 15", Join({Dht(0x00, {0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, {16}), Sof(5, 6), Sos()}), false},
        {"DQT of 16-bit entries", Join({Dqt(0x10), Sof(5, 6), Sos()}), false},
        {"DQT number 4", Join({Dqt(0x04), Sof(5, 6), Sos()}), false},
        {"DQT with leftover bytes", Join({Seg(0xDB, Bytes(66, 0)), Sof(5, 6), Sos()}), false},
        {"SOS table number 4", Join({kTables, Sof(5, 6), Sos({0x40, 0x11, 0x11})}), false},
        {"SOS without a frame", Join({kTables, Sos()}), false},
        {"truncated before SOS", Join({kTables, Sof(5, 6)}), false},
        {"APP2 longer than the skip limit is not skipped", Join({app2Long, kTables, Sof(5, 6), Sos()}), false},
        {"APP2 within the skip limit", Join({app2Short, kTables, Sof(5, 6), Sos()}), true},
        {"COM and APP15 skipped", Join({Seg(0xFE, {1, 2}), Seg(0xEF, {3}), kTables, Sof(5, 6), Sos()}), true},
    };
    for (const HeaderCase& c : cases) {
        const Parsed p = Parse(c.stream);
        // The bool comparison lets one expectation cover both outcomes. The case name and the raw
        // result are printed on failure.
        EXPECT_EQ(p.result == CJPEGDecodeTransform::JR_DONE, c.ok) << c.name << " result " << p.result;
        if (c.ok) {
            EXPECT_EQ(p.used, c.stream.size()) << c.name;
        }
    }
}

TEST(JpegHeader, FrameFillsTheTraits) {
    // 0xDD is DRI with interval 4. It comes before the frame and must still be recorded. 24 bits
    // per pixel is expected from the three 8-bit components.
    Parsed p = Parse(Join({kTables, Seg(0xDD, {0, 4}), Sof(3508, 2550), Sos()}));
    ASSERT_EQ(p.result, CJPEGDecodeTransform::JR_DONE);
    EXPECT_EQ(p.t->Traits().lHorizPixels, 2550);
    EXPECT_EQ(p.t->Traits().lNumRows, 3508);
    EXPECT_EQ(p.t->Traits().lBitsPerPixel, 24);
    EXPECT_EQ(p.t->Traits().lComponents, 3);
    EXPECT_EQ(p.t->RestartInterval(), 4);
    // h of component 0 is 2, the high nibble of the default sampling byte 0x22. td of component 1
    // is 1, taken from the default scan table byte 0x11.
    EXPECT_EQ(p.t->FrameComponent(0).h, 2);
    EXPECT_EQ(p.t->FrameComponent(1).td, 1);

    // A frame height of 0 leaves the row count at -1.
    EXPECT_EQ(Parse(Join({kTables, Sof(0, 60), Sos()})).t->Traits().lNumRows, -1);
    // The feeder takes its height from DNL: the frame's height is ignored.
    EXPECT_EQ(Parse(Join({kTables, Sof(3508, 60), Sos()}), true).t->Traits().lNumRows, -1);
}

// Expected resolutions are 16.16 fixed point: 0x00C80000 is 200 and 0x012C0000 is 300. JFIF with
// units 2 and G3FAX 250 are expected to keep Parse's default of 300. Only resolutions 300 and 200
// mark the stream as G3 fax.
TEST(JpegHeader, ApplicationHeadersSetTheResolution) {
    struct Case {
        const char* name;
        Bytes app;
        LONG dpi;
        bool g3fax;
    } cases[] = {
        {"JFIF dots per inch", Jfif(1, 200, 200), 0x00C80000, false},
        {"JFIF dots per cm", Jfif(2, 200, 200), 0x012C0000, false},
        {"G3FAX 300", G3Fax(300), 0x012C0000, true},
        {"G3FAX 200", G3Fax(200), 0x00C80000, true},
        {"G3FAX 250", G3Fax(250), 0x012C0000, false},
    };
    for (const Case& c : cases) {
        Parsed p = Parse(Join({c.app, kTables, Sof(5, 6), Sos()}));
        ASSERT_EQ(p.result, CJPEGDecodeTransform::JR_DONE) << c.name;
        EXPECT_EQ(p.t->Traits().lHorizDPI, c.dpi) << c.name;
        EXPECT_EQ(p.t->Traits().lVertDPI, c.dpi) << c.name;
        EXPECT_EQ(p.t->IsG3Fax(), c.g3fax) << c.name;
    }
}

TEST(JpegHeader, CompactHeaderImpliesTypicalTables) {
    const double* scale = CJPEGDecodeTransform::ScaleFactors();
    const BYTE* zz = CJPEGDecodeTransform::ZigzagToNatural();
    // The luminance quantisation table given as an example in the JPEG standard, in natural
    // (row-major) order.
    const int k1[64] = {16, 11, 10, 16, 24,  40,  51,  61,  12, 12, 14, 19, 26,  58,  60,  55,
                        14, 13, 16, 24, 40,  57,  69,  56,  14, 17, 22, 29, 51,  87,  80,  62,
                        18, 22, 37, 56, 68,  109, 103, 77,  24, 35, 55, 64, 81,  104, 113, 92,
                        49, 64, 78, 87, 103, 121, 120, 101, 72, 92, 95, 98, 112, 100, 103, 99};
    // Converts a table entry to its stored form: entry × scale factor × 65536, rounded. Entry 16
    // at k=0 with scale 0.125 gives 131072.
    auto stored = [&](int entry, int k) { return static_cast<LONG>(entry * scale[k] * 65536.0 + 0.5); };
    // q 50 keeps the typical entries and q 100 doubles them, capped at 255. q 1 gives (e+25)/50
    // with a floor of 1, so 16 becomes 1 and 99 becomes 2. dcq 100 doubles only the DC entry, 16
    // to 32, while the AC entries follow q 50.
    struct Case {
        BYTE q, dcq;
        std::function<int(int)> entry;   // from the typical table's entry
        int dcEntry;
    } cases[] = {
        {50, 0, [](int e) { return e; }, 16},
        {100, 0, [](int e) { return std::min(2 * e, 255); }, 32},
        {1, 0, [](int e) { return std::max((e + 25) / 50, 1); }, 1},
        {50, 100, [](int e) { return e; }, 32},
    };
    for (const Case& c : cases) {
        // The compact header alone stands in for DHT, DQT, SOF and SOS. The two bytes after it are
        // scan data that the header phase must not consume.
        Parsed p = Parse(Join({Compact(c.q, c.dcq), Bytes{0x12, 0x34}}));
        ASSERT_EQ(p.result, CJPEGDecodeTransform::JR_DONE);
        EXPECT_EQ(p.used, 22u);  // the data begins right after the compact header
        EXPECT_EQ(p.t->QuantTable(0)[0], stored(c.dcEntry, 0)) << int(c.q);
        // Position k of the stored table holds natural entry zz[k] scaled by scale[k], so the
        // table is kept in zigzag order.
        for (int k = 1; k < 64; ++k) ASSERT_EQ(p.t->QuantTable(0)[k], stored(c.entry(k1[zz[k]]), k)) << int(c.q);
    }
    // Without a frame header, the width and rows stay at Parse's defaults of 640 and -1. The
    // resolution becomes 200 and the component layout is fixed: component 0 is sampled 2, the
    // others 1, and component 2 uses quantisation table 1.
    Parsed p = Parse(Join({Compact(50, 0)}));
    EXPECT_TRUE(p.t->CompactHeaderSeen());
    EXPECT_EQ(p.t->Traits().lHorizPixels, 640);
    EXPECT_EQ(p.t->Traits().lNumRows, -1);
    EXPECT_EQ(p.t->Traits().lHorizDPI, 200 << 16);
    EXPECT_EQ(p.t->FrameComponent(0).h, 2);
    EXPECT_EQ(p.t->FrameComponent(1).h, 1);
    EXPECT_EQ(p.t->FrameComponent(2).tq, 1);
    EXPECT_EQ(p.t->RestartInterval(), 0);
    // A compact header declaring 5 components is refused.
    EXPECT_NE(Parse(Join({Compact(50, 0, 5)})).result, CJPEGDecodeTransform::JR_DONE);

    // The luminance AC table's one 15-bit code: with word 2 set it is 16 bits long.
    BYTE sym = 0;
    const DWORD code15 = 0xFF80;  // 111111111000000 left-aligned: the first 15-bit code
    EXPECT_EQ(Parse(Join({Compact(50, 0)})).t->AcTable(0).Decode(code15, &sym), 15);
    // The last two arguments leave DNL off and set spec word 2 to 1. Decode returns the code
    // length it matched.
    EXPECT_EQ(Parse(Join({Compact(50, 0)}), false, 1).t->AcTable(0).Decode(code15, &sym), 16);
}

TEST(JpegHeader, ScaleFactorsAreRoundedToSixPlaces) {
    const double* s = CJPEGDecodeTransform::ScaleFactors();
    EXPECT_DOUBLE_EQ(s[0], 0.125);
    // These are the scale factors rounded to six decimal places. EXPECT_DOUBLE_EQ only passes if
    // the stored values equal these exactly.
    EXPECT_DOUBLE_EQ(s[1], 0.17338);
    EXPECT_DOUBLE_EQ(s[3], 0.16332);
    EXPECT_DOUBLE_EQ(s[4], 0.240485);
    Parsed p = Parse(Join({Dqt(0x02, 16), Sof(5, 6), Sos()}));
    // Table number 2 with every entry 16 gives 16 × 0.125 × 65536 + 0.5, so entry 0 truncates to
    // 131072.
    EXPECT_EQ(p.t->QuantTable(2)[0], static_cast<LONG>(16 * 0.125 * 65536 + 0.5));
}

TEST(JpegHeader, GetActualTraitsReportsAFailedHeader) {
    CJPEGDecodeTransform t;
    const Bytes notJpeg = {0x00, 0x01, 0x02};
    DWORD used = 0, next = 0;
    IP_IMAGE_TRAITS in{}, out{};
    // Three bytes without an SOI must produce both the input and the fatal error flags, not a
    // request for more data.
    EXPECT_EQ(t.GetActualTraits(3, notJpeg.data(), &used, &next, &in, &out), IP_INPUT_ERROR | IP_FATAL_ERROR);
}

}  // namespace
