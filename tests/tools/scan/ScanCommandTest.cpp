// The scan command on its built-in device, run as a program: the PNG pages read back with libpng
// and the PNM pages with a small reader equal the emulator's pages (a duplex back side turned by
// 180 degrees); and its options' table of hostile cases.
#include "tools/emulator/PageData.h"
#include "tools/scan/ScanOptions.h"

#include <gtest/gtest.h>
#include <png.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// 51.1 mm at 75 dpi: 604/300 inch, 151 pixels; 25.4 mm: 75 lines.
constexpr unsigned kPixels = 151, kLines = 75;
constexpr unsigned kDuplexLines = 4200 * 75 / 300;  // the built-in feeder's duplex height at 75 dpi

struct Image {
    bool ok = false;
    unsigned width = 0, height = 0, channels = 0;
    std::vector<unsigned char> pixels;  // 8 bits a sample; a bitmap as 0 (black) and 255
};

Image ReadPng(const std::string& file, unsigned channels) {
    Image image;
    png_image png = {};
    png.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&png, file.c_str())) return image;
    png.format = channels == 3 ? PNG_FORMAT_RGB : PNG_FORMAT_GRAY;
    image.pixels.resize(PNG_IMAGE_SIZE(png));
    if (!png_image_finish_read(&png, nullptr, image.pixels.data(), 0, nullptr)) return image;
    image.width = png.width;
    image.height = png.height;
    image.channels = channels;
    image.ok = true;
    return image;
}

// P4, P5 and P6 with a maxval of 255; a P4 bitmap becomes 0 (black, a set bit) and 255.
Image ReadPnm(const std::string& file) {
    Image image;
    std::ifstream in(file, std::ios::binary);
    std::string magic;
    in >> magic >> image.width >> image.height;
    unsigned maxval = 1;
    if (magic != "P4") in >> maxval;
    in.get();
    if (!in || image.width == 0 || image.width > 100000 || image.height > 100000 || maxval != (magic == "P4" ? 1u : 255u))
        return image;
    image.channels = magic == "P6" ? 3 : 1;
    if (magic == "P4") {
        const size_t line = (image.width + 7) / 8;
        std::vector<unsigned char> row(line);
        for (unsigned y = 0; y < image.height; ++y) {
            if (!in.read(reinterpret_cast<char*>(row.data()), line)) return image;
            for (unsigned x = 0; x < image.width; ++x)
                image.pixels.push_back(((row[x / 8] >> (7 - x % 8)) & 1) ? 0 : 255);
        }
    } else {
        image.pixels.resize(size_t(image.width) * image.height * image.channels);
        if (!in.read(reinterpret_cast<char*>(image.pixels.data()), image.pixels.size())) return image;
    }
    image.ok = in.peek() == EOF;
    return image;
}

// The emulator's page as 8-bit samples (a bitmap as 0 for a set bit and 255), `turned` by 180
// degrees when it is a back side, cut to the lines the client asked for.
std::vector<unsigned char> Expected(unsigned seed, unsigned channels, unsigned bits, unsigned deviceLines, bool turned) {
    qvemu::PageGeometry g;
    g.width = kPixels;
    g.height = deviceLines;
    g.channels = channels;
    g.bitsPerChannel = bits;
    const std::string raw = qvemu::RawPage(g, seed);
    std::vector<unsigned char> out;
    for (unsigned y = 0; y < kLines; ++y) {
        const unsigned sy = turned ? deviceLines - 1 - y : y;
        for (unsigned x = 0; x < kPixels; ++x) {
            const unsigned sx = turned ? kPixels - 1 - x : x;
            const size_t line = size_t(sy) * g.BytesPerLine();
            if (bits == 1) {
                out.push_back(((static_cast<unsigned char>(raw[line + sx / 8]) >> (7 - sx % 8)) & 1) ? 0 : 255);
            } else {
                for (unsigned c = 0; c < channels; ++c) out.push_back(static_cast<unsigned char>(raw[line + sx * channels + c]));
            }
        }
    }
    return out;
}

class ScanCommand : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/qvscan-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        m_dir = pattern;
    }
    void TearDown() override {
        std::error_code ec;
        fs::remove_all(m_dir, ec);
    }
    int Run(const std::string& arguments) {
        const std::string command = "cd '" + m_dir + "' && '" QVTEST_SCAN_PROGRAM "' " + arguments + " 2>scan.err";
        const int status = std::system(command.c_str());
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    std::string Errors() {
        std::ifstream in(m_dir + "/scan.err");
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }
    std::string m_dir;
};

TEST_F(ScanCommand, DuplexFeederPagesAsPngEqualTheEmulatorsPages) {
    ASSERT_EQ(Run("--source 'ADF Duplex' --mode Color --resolution 75 -x 51.1 -y 25.4 --format png "
                  "--batch=page%d.png --batch-count 2"),
              0)
        << Errors();
    for (unsigned page = 1; page <= 2; ++page) {
        SCOPED_TRACE(page);
        const Image image = ReadPng(m_dir + "/page" + std::to_string(page) + ".png", 3);
        ASSERT_TRUE(image.ok);
        EXPECT_EQ(image.width, kPixels);
        EXPECT_EQ(image.height, kLines);
        EXPECT_TRUE(image.pixels == Expected(page, 3, 8, kDuplexLines, page == 2));
    }
    EXPECT_FALSE(fs::exists(m_dir + "/page3.png"));
}

TEST_F(ScanCommand, FlatbedPagesAsPnmAndLineartAsPngKeepTheirPolarity) {
    struct Row {
        const char* mode;
        const char* format;
        const char* file;
        unsigned channels, bits;
    } rows[] = {{"Gray", "pnm", "grey.pgm", 1, 8}, {"Color", "pnm", "colour.ppm", 3, 8},
                {"Lineart", "pnm", "bw.pbm", 1, 1}, {"Lineart", "png", "bw.png", 1, 1}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.file);
        ASSERT_EQ(Run(std::string("--mode ") + row.mode + " --resolution 75 -x 51.1 -y 25.4 --format " + row.format +
                      " -o " + row.file),
                  0)
            << Errors();
        const std::string file = m_dir + "/" + row.file;
        const Image image = std::string(row.format) == "png" ? ReadPng(file, row.channels) : ReadPnm(file);
        ASSERT_TRUE(image.ok);
        EXPECT_EQ(image.width, kPixels);
        EXPECT_EQ(image.height, kLines);
        EXPECT_TRUE(image.pixels == Expected(1, row.channels, row.bits, kLines, false));
    }
}

TEST_F(ScanCommand, RefusesBadOptionsWithoutStartingTheDevice) {
    EXPECT_EQ(Run("--mode Sepia"), 1);
    EXPECT_NE(Errors().find("--mode must be"), std::string::npos);
    EXPECT_EQ(Run("--help"), 0);
    EXPECT_EQ(Run("-V"), 0);
}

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
        {{"-b", "-o", "x"}, false},
        {{"-d", ""}, false},
        {{"-d", std::string(300, 'a')}, false},
        {{"--help=yes"}, false},
        {{"--bogus"}, false},
        {{"-"}, false},
        {{"--"}, false},
        {{"--format", "PNG"}, false},
        {{"--compression", "JPEG", "--format", "png", "--mode", "Gray"}, true},
    };
    for (const Row& row : rows) {
        qvscan::ScanOptions options;
        std::string error;
        std::string joined;
        for (const auto& a : row.args) joined += "[" + a.substr(0, 40) + "]";
        EXPECT_EQ(qvscan::ParseScanOptions(row.args, options, error), row.ok) << joined << " " << error;
        if (!row.ok) {
            EXPECT_FALSE(error.empty()) << joined;
        }
    }
    EXPECT_EQ(qvscan::BatchFileName("100%%-%d.pnm", 7), "100%-7.pnm");
    EXPECT_EQ(qvscan::MillimetresToDots(25.4), 300u);
    EXPECT_EQ(qvscan::MillimetresToDots(51.1), 604u);
}

}  // namespace
