// The scan command's parts without a device: its options (a table of hostile arguments, the format
// told by the name, device addresses), its limits (resolution, area, page size) and its page files
// (read back by independent readers, never written through a link).
#include "tests/tools/scan/ImageReader.h"
#include "tools/scan/PageFile.h"
#include "tools/scan/ScanLimits.h"
#include "tools/scan/ScanOptions.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace {

namespace fs = std::filesystem;
using namespace qvscan;

// Each row is an argument list and whether ParseScanOptions accepts it. Every refused row must
// also leave a non-empty error, so a refusal always tells the user why. Rows cover numbers out of
// range or malformed, batch patterns with other than exactly one %d, a source with the wrong case,
// and output names whose extension disagrees with --format or cannot hold the mode.
TEST(ScanOptions, HostileArguments) {
    struct Row {
        std::vector<std::string> args;
        bool ok;
    } rows[] = {
        {{}, true},
        {{"--resolution", "300dpi"}, true},
        {{"--resolution=0"}, false},
        {{"--resolution", "4801"}, false},
        {{"--resolution", "-5"}, false},
        {{"--resolution", "99999999999999999999"}, false},
        {{"--resolution", "3e2"}, false},
        {{"--resolution"}, false},
        {{"-x", "nan"}, false},
        {{"-x", "inf"}, false},
        {{"-x", "1e308"}, false},
        {{"-x", "-1"}, false},
        {{"-x", "10000.5"}, false},
        {{"-x", "215.9"}, true},
        {{"-l", "1..2"}, false},
        {{"--source", "ADF Duplex"}, true},
        {{"--source", "adf"}, false},
        {{"--batch=%s.pnm"}, false},
        {{"--batch=%n%d"}, false},
        {{"--batch=%d%d"}, false},
        {{"--batch=out"}, false},
        {{"--batch=out%"}, false},
        {{"--batch=100%%-%d.pnm"}, true},
        {{"--batch-count", "0"}, false},
        {{"--batch-count", "100001"}, false},
        {{"--batch-start", "0"}, true},
        {{"-b", "-o", "x.pnm"}, false},
        {{"-d", ""}, false},
        {{"-d", std::string(300, 'a')}, false},
        {{"--help=yes"}, false},
        {{"--bogus"}, false},
        {{"-"}, false},
        {{"--"}, true},
        {{"--", "-o"}, false},
        {{"--format", "PNG"}, false},
        {{"--compression", "JPEG", "--format", "png", "--mode", "Gray"}, true},
        // The format and the output's name.
        {{"-o", "page.PNG"}, true},
        {{"-o", "page.jpg"}, false},
        {{"-o", "page"}, false},
        {{"-o", "dir.png/page"}, false},
        {{"-o", "page.png", "--format", "pnm"}, false},
        {{"-o", "page.pgm", "--format", "png"}, false},
        {{"-o", "page.jpg", "--format", "png"}, true},
        {{"--batch=p%d.tiff"}, false},
        {{"--batch=p%d.ppm", "--format", "png"}, false},
        // A name whose format cannot hold the mode.
        {{"-o", "page.pgm"}, false},
        {{"-o", "page.PGM", "--mode", "Gray"}, true},
        {{"-o", "page.pgm", "--mode", "Lineart"}, false},
        {{"-o", "page.pbm", "--mode", "Gray"}, false},
        {{"-o", "page.ppm", "--mode", "Gray"}, false},
        {{"--batch=p%d.pbm", "--mode", "Lineart"}, true},
        {{"-o", "page.pnm", "--mode", "Lineart"}, true},
    };
    for (const Row& row : rows) {
        ScanOptions options;
        std::string error;
        std::string joined;
        // Each argument is cut to 40 characters so the 300-character device name does not flood
        // the failure message. The brackets make an empty argument visible as [].
        for (const auto& a : row.args) joined += "[" + a.substr(0, 40) + "]";
        EXPECT_EQ(ParseScanOptions(row.args, options, error), row.ok) << joined << " " << error;
        if (!row.ok) {
            EXPECT_FALSE(error.empty()) << joined;
        }
    }
    // In a batch pattern %% becomes a literal % and %d becomes the page number, so 7 gives
    // "100%-7.pnm".
    EXPECT_EQ(BatchFileName("100%%-%d.pnm", 7), "100%-7.pnm");
    // 25.4 mm is one inch, so the dots are 1/300 inch. 51.1 mm is 603.54 dots and comes out as
    // 604, not truncated to 603.
    EXPECT_EQ(MillimetresToDots(25.4), 300u);
    EXPECT_EQ(MillimetresToDots(51.1), 604u);
}

// Without --format, the extension of -o or of the batch pattern picks the format, in any case.
// With -b and no pattern, the pattern is out%d plus the format's extension. Without -b it stays
// empty. An explicit --format lets a name without an extension, such as /dev/full, through.
TEST(ScanOptions, TheFormatFollowsTheNameAndTheDefaultBatchNameTheFormat) {
    struct Row {
        std::vector<std::string> args;
        Format format;
        const char* pattern;
    } rows[] = {
        {{}, Format::Pnm, ""},
        {{"--format", "png"}, Format::Png, ""},
        {{"-o", "scan.png"}, Format::Png, ""},
        {{"-o", "scan.pbm", "--mode", "Lineart"}, Format::Pnm, ""},
        {{"-o", "/dev/full", "--format", "pnm"}, Format::Pnm, ""},
        {{"-b"}, Format::Pnm, "out%d.pnm"},
        {{"-b", "--format", "png"}, Format::Png, "out%d.png"},
        {{"--batch=p%d.Png"}, Format::Png, "p%d.Png"},
    };
    for (const Row& row : rows) {
        ScanOptions options;
        std::string error;
        ASSERT_TRUE(ParseScanOptions(row.args, options, error)) << error;
        EXPECT_EQ(options.format, row.format) << error;
        EXPECT_EQ(options.batchPattern, row.pattern);
    }
}

// A text that parses as host or host:port, with IPv6 hosts in brackets, gives an address with port
// 80 added when none is written. Port 0, ports above 65535, an empty or trailing-junk port, a
// second colon, an unclosed or invalid bracket, a leading dash, a slash and the empty text are all
// refused. Per the field's note, those are taken as device names.
TEST(ScanOptions, DeviceAddresses) {
    struct Row {
        const char* text;
        const char* address;  // null: a device name
    } rows[] = {
        {"0000", nullptr},
        {"ZQ Inkjet 3000 ZQ0001 Scan", nullptr},
        {"scanner", nullptr},
        {"127.0.0.1:8080", "127.0.0.1:8080"},
        {"127.0.0.1", "127.0.0.1:80"},
        {"localhost", "localhost:80"},
        {"scanner:631", "scanner:631"},
        {"scan.example.org", "scan.example.org:80"},
        {"[::1]:8080", "[::1]:8080"},
        {"[::1]", "[::1]:80"},
        {"host:0", nullptr},
        {"host:65536", nullptr},
        {"host:", nullptr},
        {"host:80x", nullptr},
        {"host:8080:1", nullptr},
        {"[::1", nullptr},
        {"[zz]:80", nullptr},
        {"-o.x", nullptr},
        {"a/b.c", nullptr},
        {"", nullptr},
    };
    for (const Row& row : rows) {
        std::string address;
        EXPECT_EQ(ParseDeviceAddress(row.text, address), row.address != nullptr) << row.text;
        if (row.address) {
            EXPECT_EQ(address, row.address) << row.text;
        }
    }
}

// The closest offered value wins. 113 is 38 from 75 and 37 from 150, so it gives 150, while 112
// gives 75. On a tie the higher one wins: 225 gives 300 and 450 gives 600. Values outside the list
// go to its end. An empty list returns the wanted value unchanged.
TEST(ScanLimits, TheNearestOfferedResolution) {
    const std::vector<unsigned> offered = {75, 150, 300, 600, 1200};
    struct Row {
        unsigned wanted, got;
    } rows[] = {{75, 75}, {1, 75}, {100, 75}, {113, 150}, {112, 75}, {225, 300}, {4800, 1200}, {450, 600}};
    for (const Row& row : rows) EXPECT_EQ(NearestResolution(offered, row.wanted), row.got) << row.wanted;
    EXPECT_EQ(NearestResolution({}, 123), 123u);
}

// The source is 2550 by 3507 dots of 1/300 inch, and the options are in millimetres. A left of 200
// mm is 2362 dots, so a 50 mm (590-dot) width is clipped to the 188 dots left. A top of 290 mm is
// 3425, leaving 82 lines. A start past the edge (216 mm is 2551 dots; 297 mm is 3508) or a zero
// width is an error, not a clip.
TEST(ScanLimits, TheAreaIsClippedToItsSource) {
    auto mm = [](double value) { return std::optional<double>(value); };
    struct Row {
        std::optional<double> left, top, width, height;
        bool ok, clipped;
        Area area;
    } rows[] = {
        {{}, {}, {}, {}, true, false, {0, 0, 2550, 3507}},
        {mm(25.4), mm(25.4), {}, {}, true, false, {300, 300, 2250, 3207}},
        {{}, {}, mm(300), mm(25.4), true, true, {0, 0, 2550, 300}},
        {mm(200), {}, mm(50), mm(10), true, true, {2362, 0, 188, 118}},
        {{}, mm(290), {}, mm(50), true, true, {0, 3425, 2550, 82}},
        {mm(216), {}, {}, {}, false, false, {}},
        {{}, mm(297), {}, {}, false, false, {}},
        {{}, {}, mm(0), {}, false, false, {}},
    };
    for (const Row& row : rows) {
        ScanOptions o;
        o.left = row.left;
        o.top = row.top;
        o.width = row.width;
        o.height = row.height;
        Area area;
        // This starts true so a call that forgets to clear the flag fails the unclipped rows.
        bool clipped = true;
        std::string error;
        ASSERT_EQ(FitArea(o, 2550, 3507, area, clipped, error), row.ok) << error;
        if (!row.ok) {
            EXPECT_FALSE(error.empty());
            continue;
        }
        EXPECT_EQ(clipped, row.clipped);
        EXPECT_EQ(area.left, row.area.left);
        EXPECT_EQ(area.top, row.area.top);
        EXPECT_EQ(area.width, row.area.width);
        EXPECT_EQ(area.length, row.area.length);
    }
}

// The page sizes of devices that claim too much: refused before a scan, never held.
TEST(ScanLimits, APageTheCommandCannotHoldIsRefused) {
    // Areas are in 1/300 inch and are scaled to the row's dpi. The names say which limit each row
    // should hit; a too-large page must be refused before any scan starts.
    struct Row {
        const char* name;
        Area area;
        unsigned dpi;
        Mode mode;
        uint64_t backSide;  // feeder duplex height, 1/300 inch; 0: no duplex
        Format format;
        bool ok;
    } rows[] = {
        {"letter, 600 dpi colour duplex", {0, 0, 2550, 4200}, 600, Mode::Color, 4200, Format::Pnm, true},
        {"a platen of 2^31 dots", {0, 0, uint64_t(1) << 31, 3300}, 150, Mode::Color, 0, Format::Pnm, false},
        {"100000-dot platen, colour PNM", {0, 0, 100000, 100000}, 150, Mode::Color, 0, Format::Pnm, true},
        {"100000-dot platen as PNG at 4800 dpi", {0, 0, 100000, 3300}, 4800, Mode::Lineart, 0, Format::Png, false},
        {"a duplex back side beyond 1 GiB", {0, 0, 2550, 100000}, 600, Mode::Color, 100000, Format::Pnm, false},
        {"no pixel at 1 dpi", {0, 0, 100, 100}, 1, Mode::Gray, 0, Format::Pnm, false},
        {"more lines than the records hold", {0, 0, 300, uint64_t(1) << 33}, 300, Mode::Gray, 0, Format::Pnm, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const PageSize page = PageSizeOf(row.area, row.dpi, row.mode);
        // This scales the back side to scan lines the same way, e.g. 4200 at 600 dpi gives 8400
        // lines.
        const uint64_t backSideLines = row.backSide * row.dpi / 300;
        std::string error;
        EXPECT_EQ(CheckPageSize(page, backSideLines, row.format, error), row.ok) << error;
        if (!row.ok) {
            EXPECT_FALSE(error.empty());
        }
    }
    // At 75 dpi, 2550 dots become 637.5 pixels, kept as 637. 3300 become 825 lines. Lineart packs
    // 8 pixels a byte, and the 637 pixels round up to 80 bytes.
    const PageSize letter = PageSizeOf({0, 0, 2550, 3300}, 75, Mode::Lineart);
    EXPECT_EQ(letter.pixels, 637u);
    EXPECT_EQ(letter.lines, 825u);
    EXPECT_EQ(letter.lineBytes, 80u);
}

// Each test gets its own fresh directory, and TearDown removes it with an error_code so cleanup
// never throws.
class PageFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (std::filesystem::temp_directory_path() / "qvscanpage-XXXXXX").string();
        // mkdtemp replaces the six X characters in the string's own buffer, so after it succeeds,
        // pattern holds the created directory's name.
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        m_dir = pattern;
    }
    void TearDown() override {
        std::error_code ec;
        fs::remove_all(m_dir, ec);
    }
    std::vector<std::string> Entries() const {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(m_dir)) names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }
    std::string m_dir;
};

// Rows 7 bytes apart, each with the line's bytes first: sample (x, y) = 16 y + x, a bitmap with
// pixel x of line y set (white) when x + y is even.
std::vector<uint8_t> Rows(const PageShape& shape, unsigned lines, size_t stride) {
    std::vector<uint8_t> rows(stride * lines, 0xEE);
    for (unsigned y = 0; y < lines; ++y)
        for (unsigned x = 0; x < shape.width; ++x) {
            if (shape.bits == 1) {
                uint8_t& byte = rows[y * stride + x / 8];
                // The first pixel of each byte clears it, since the 0xEE fill must not leak into
                // the bitmap's unset bits.
                if (x == 0 || x % 8 == 0) byte = 0;
                if ((x + y) % 2 == 0) byte = static_cast<uint8_t>(byte | (0x80 >> (x % 8)));
            } else {
                for (unsigned c = 0; c < shape.channels; ++c)
                    rows[y * stride + x * shape.channels + c] = static_cast<uint8_t>(16 * y + x + 100 * c);
            }
        }
    return rows;
}

// Four lines go in two writes with a 12-byte stride, wider than any line here. The file must exist
// only as its .part until Commit. It is then read back by a reader independent of the writer. In
// bitmaps a set bit reads back as 255.
TEST_F(PageFileTest, PagesAreWrittenAsPartFilesAndReadBackWhole) {
    struct Row {
        const char* name;
        Format format;
        PageShape shape;
    } rows[] = {
        {"grey.pgm", Format::Pnm, {5, 1, 8}},
        {"colour.ppm", Format::Pnm, {3, 3, 8}},
        {"bitmap.pbm", Format::Pnm, {11, 1, 1}},
        {"grey.png", Format::Png, {5, 1, 8}},
        {"colour.png", Format::Png, {3, 3, 8}},
        {"bitmap.png", Format::Png, {11, 1, 1}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const std::string file = m_dir + "/" + row.name;
        PageFile page(file, row.format, row.shape);
        std::string error;
        ASSERT_TRUE(page.Open(error)) << error;
        EXPECT_EQ(page.PartName(), file + ".part");
        const std::vector<uint8_t> rowsIn = Rows(row.shape, 4, 12);
        ASSERT_TRUE(page.Write(rowsIn.data(), 3, 12, error)) << error;
        ASSERT_TRUE(page.Write(rowsIn.data() + 3 * 12, 1, 12, error)) << error;
        EXPECT_TRUE(fs::exists(file + ".part"));
        EXPECT_FALSE(fs::exists(file));
        ASSERT_TRUE(page.Commit(error)) << error;
        EXPECT_FALSE(fs::exists(file + ".part"));
        // ReadImageFile is the test's own reader, so this checks the file itself rather than the
        // writer's own view of it.
        const qvtest::ReadImage image = qvtest::ReadImageFile(file);
        ASSERT_TRUE(image.ok);
        EXPECT_EQ(image.width, row.shape.width);
        EXPECT_EQ(image.height, 4u);
        for (unsigned y = 0; y < 4; ++y)
            for (unsigned x = 0; x < row.shape.width; ++x)
                for (unsigned c = 0; c < row.shape.channels; ++c) {
                    const unsigned expected = row.shape.bits == 1 ? ((x + y) % 2 == 0 ? 255 : 0) : 16 * y + x + 100 * c;
                    ASSERT_EQ(image.At(x, y, c), expected) << x << "," << y << "," << c;
                }
    }
    // Only the pages: no temporary file is left.
    EXPECT_EQ(Entries().size(), 6u);
}

// A PageFile destroyed without Commit must remove its .part file. The inner block ends the
// object's life before the directory is listed.
TEST_F(PageFileTest, AnAbandonedPageLeavesNothing) {
    for (Format format : {Format::Pnm, Format::Png}) {
        {
            PageFile page(m_dir + "/page", format, {4, 1, 8});
            std::string error;
            ASSERT_TRUE(page.Open(error)) << error;
            const std::vector<uint8_t> rows(4 * 10, 7);
            // Ten lines with a stride of 4, the line length of four 8-bit grey pixels.
            ASSERT_TRUE(page.Write(rows.data(), 10, 4, error));
        }
        EXPECT_TRUE(Entries().empty());
    }
}

TEST_F(PageFileTest, LinksAreNeverReplaced) {
    std::string error;
    // A .part name that is a link (left behind, or planted) is never written through.
    const std::string victim = m_dir + "/victim";
    // The temporary stream closes at the end of the statement, so "keep" is on disk before the
    // link is made.
    std::ofstream(victim) << "keep";
    fs::create_symlink(victim, m_dir + "/page.pnm.part");
    {
        PageFile page(m_dir + "/page.pnm", Format::Pnm, {4, 1, 8});
        // Open must fail rather than follow the planted link and truncate the victim.
        EXPECT_FALSE(page.Open(error));
    }
    std::ifstream in(victim);
    std::string text;
    in >> text;
    EXPECT_EQ(text, "keep");

    // A page named by a link goes to the link's target; the link stays.
    std::ofstream(m_dir + "/real.pgm") << "old";
    fs::create_symlink(m_dir + "/real.pgm", m_dir + "/link.pgm");
    // Here the final name is a link to an existing file. Commit must write the target's contents
    // and leave link.pgm a symlink.
    PageFile page(m_dir + "/link.pgm", Format::Pnm, {2, 1, 8});
    ASSERT_TRUE(page.Open(error)) << error;
    const uint8_t rows[4] = {1, 2, 3, 4};
    // Four bytes with a stride of 2 make two lines of two grey pixels, hence a height of 2.
    ASSERT_TRUE(page.Write(rows, 2, 2, error));
    ASSERT_TRUE(page.Commit(error)) << error;
    EXPECT_TRUE(fs::is_symlink(m_dir + "/link.pgm"));
    EXPECT_EQ(qvtest::ReadWithStb(m_dir + "/real.pgm").height, 2u);
}

// /dev/full accepts the open and the writes, and only Commit reports the failure. The test checks
// that the system's "No space" message reaches the error.
TEST_F(PageFileTest, AFullDeviceIsAWriteError) {
    PageFile page("/dev/full", Format::Pnm, {64, 3, 8});
    std::string error;
    ASSERT_TRUE(page.Open(error)) << error;
    // 100 lines of 64 colour pixels, 192 bytes each.
    const std::vector<uint8_t> rows(64 * 3 * 100, 9);
    ASSERT_TRUE(page.Write(rows.data(), 100, 64 * 3, error)) << error;
    EXPECT_FALSE(page.Commit(error));
    EXPECT_NE(error.find("No space"), std::string::npos) << error;
}

}  // namespace
