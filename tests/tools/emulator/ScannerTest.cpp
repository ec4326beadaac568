// The emulator as a scanner: its settings file, its synthetic pages (raw rows and libjpeg-turbo's
// JPEG with a DNL marker), and the program answering a job's requests over loopback.
#include "tests/support/EmulatorProcess.h"
#include "tools/emulator/PageData.h"
#include "tools/emulator/ScanJobs.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <jpeglib.h>

#include <filesystem>
#include <string>

using qvtest::EmulatorProcess;

namespace {

// Tests the scanner emulator at three levels: parsing its settings text, generating synthetic raw
// and JPEG pages, and serving a running emulator's status, job and page requests over loopback
// HTTP. The page tests decode the emulator's JPEG with libjpeg-turbo and compare raw pages pixel
// by pixel. The fixture tests start an EmulatorProcess with a settings string and drive it with an
// httplib client. The order of their requests matters, because each status or job poll moves the
// emulator's counters forward. They then check the emulator's record of sent pages against hashes
// of what the client received.
TEST(EmulatorScannerConfig, ParsesSettingsAndRefusesBadLines) {
    qvemu::ScannerConfig config;
    std::string error;
    ASSERT_TRUE(qvemu::ParseScannerConfig("# feeder\nsheets=3\n prepare_polls=2 \nscanner_state=MotorFailure\n"
                                          "drop_page=2\ndrop_bytes=1000\nwidth=100\nheight=50\njpeg_lines=32\n"
                                          "empty_page=3\n",
                                          config, error))
        << error;
    EXPECT_EQ(config.jpegLines, 32u);
    EXPECT_EQ(config.emptyPage, 3);
    EXPECT_EQ(config.sheets, 3);
    EXPECT_EQ(config.preparePolls, 2);
    EXPECT_EQ(config.scannerState, "MotorFailure");
    EXPECT_EQ(config.dropPage, 2);
    EXPECT_EQ(config.dropBytes, 1000);
    EXPECT_EQ(config.width, 100u);
    for (const char* bad : {"sheets", "sheets=", "sheets=-1", "sheets=x", "width=70000", "quality=101", "frobnicate=1",
                            "jpeg_lines=70000",
                            "sheets=99999999999999999999"}) {
        qvemu::ScannerConfig kept;
        // A sentinel value: a refused parse must leave the whole config untouched, not
        // half-applied.
        kept.sheets = 7;
        EXPECT_FALSE(qvemu::ParseScannerConfig(bad, kept, error)) << bad;
        EXPECT_NE(error.find("line 1"), std::string::npos) << bad;
        EXPECT_EQ(kept.sheets, 7) << bad;
    }
}

// libjpeg-turbo reads the page back with its true height; the DNL marker stands before EOI.
TEST(EmulatorPageData, JpegPagesDecodeAndCarryTheirHeight) {
    qvemu::PageGeometry g;
    g.width = 123;
    g.height = 77;
    for (bool dnl : {false, true}) {
        std::string jpeg = qvemu::JpegPage(g, 5, 80, dnl);
        ASSERT_GT(jpeg.size(), 100u);
        // The DNL marker is 6 bytes and EOI is 2, so with DNL the marker must start exactly 8
        // bytes before the end; without DNL, find either misses it or lands elsewhere, and the
        // comparison is false.
        const std::string marker("\xFF\xDC\x00\x04\x00\x4D", 6);
        EXPECT_EQ(jpeg.find(marker) == jpeg.size() - 8, dnl);
        EXPECT_EQ(jpeg.substr(jpeg.size() - 2), "\xFF\xD9");
        jpeg_decompress_struct cinfo;
        jpeg_error_mgr errors;
        cinfo.err = jpeg_std_error(&errors);
        jpeg_create_decompress(&cinfo);
        jpeg_mem_src(&cinfo, reinterpret_cast<const unsigned char*>(jpeg.data()), jpeg.size());
        ASSERT_EQ(jpeg_read_header(&cinfo, TRUE), JPEG_HEADER_OK);
        EXPECT_EQ(cinfo.image_width, 123u);
        EXPECT_EQ(cinfo.image_height, 77u);
        EXPECT_EQ(cinfo.num_components, 3);
        // Reading every scanline and then finishing checks that the entropy-coded data is
        // complete, not just the header.
        jpeg_start_decompress(&cinfo);
        std::vector<unsigned char> row(123 * 3);
        while (cinfo.output_scanline < cinfo.output_height) {
            JSAMPROW rows[1] = {row.data()};
            jpeg_read_scanlines(&cinfo, rows, 1);
        }
        EXPECT_EQ(jpeg_finish_decompress(&cinfo), TRUE);
        jpeg_destroy_decompress(&cinfo);
    }
    g.channels = 1;
    g.bitsPerChannel = 1;
    // One channel at one bit over 123 pixels is 123 bits, rounded up to 16 whole bytes per line.
    EXPECT_EQ(g.BytesPerLine(), 16u);
    EXPECT_EQ(qvemu::RawPage(g, 1).size(), 16u * 77u);
    // Different page numbers must give different content, so a page mix-up on the host is visible.
    EXPECT_NE(qvemu::RawPage(g, 1), qvemu::RawPage(g, 2));
    EXPECT_EQ(qvemu::Sha256Hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
}

// A page is an area of its side of the sheet (the side's corner holds a black mark); a back side
// goes out turned by 180 degrees; a short JPEG keeps its frame's height.
TEST(EmulatorPageData, PagesAreAreasOfTheirSideAndBackSidesGoOutTurned) {
    qvemu::PageGeometry side;
    side.width = 40;
    side.height = 30;
    const std::string whole = qvemu::RawPage(side, 3);
    // The side's corner holds the black mark, so the first byte is zero.
    EXPECT_EQ(whole[0], '\0');
    qvemu::PageGeometry area = side;
    area.left = 5;
    area.top = 7;
    area.width = 20;
    area.height = 10;
    const std::string cut = qvemu::RawPage(area, 3);
    qvemu::PageGeometry back = side;
    back.turned = true;
    const std::string turned = qvemu::RawPage(back, 3);
    for (unsigned c = 0; c < 3; ++c) {
        for (unsigned y = 0; y < 10; ++y)
            for (unsigned x = 0; x < 20; ++x)
                ASSERT_EQ(cut[(y * 20 + x) * 3 + c], whole[((y + 7) * 40 + x + 5) * 3 + c]);
        for (unsigned y = 0; y < 30; ++y)
            for (unsigned x = 0; x < 40; ++x)
                ASSERT_EQ(turned[(y * 40 + x) * 3 + c], whole[((29 - y) * 40 + 39 - x) * 3 + c]);
    }
    const std::string full = qvemu::JpegPage(side, 3, 80, false);
    // The extra argument limits the page to 16 lines of data, so the encoded result is smaller.
    const std::string cutShort = qvemu::JpegPage(side, 3, 80, false, 16);
    EXPECT_LT(cutShort.size(), full.size());
    const size_t sof = cutShort.find("\xFF\xC0");
    ASSERT_NE(sof, std::string::npos);
    // In an SOF0 segment the height follows the 2-byte marker, the 2-byte length and the 1-byte
    // precision. It is a big-endian 16-bit value at offsets 5 and 6. The short page still declares
    // the full 30 lines.
    EXPECT_EQ((static_cast<unsigned char>(cutShort[sof + 5]) << 8) | static_cast<unsigned char>(cutShort[sof + 6]), 30);
}

const char kSettings[] =
    "<scan:ScanSettings xmlns:scan=\"x\"><scan:XResolution>300</scan:XResolution><scan:YResolution>300"
    "</scan:YResolution><scan:Width>300</scan:Width><scan:Height>200</scan:Height><scan:Format>Raw</scan:Format>"
    "<scan:ColorSpace>Color</scan:ColorSpace><scan:InputSource>Adf</scan:InputSource><scan:AdfOptions>"
    "<scan:AdfOption>Duplex</scan:AdfOption></scan:AdfOptions></scan:ScanSettings>";

// Returns the text after the first occurrence of "element>" up to the next '<', or an empty string
// if the element is absent. With repeated elements, such as PageState for several pages, it reads
// only the first.
std::string Text(const std::string& xml, const std::string& element) {
    size_t at = xml.find(element + ">");
    if (at == std::string::npos) return "";
    size_t end = xml.find('<', at);
    return xml.substr(at + element.size() + 1, end - at - element.size() - 1);
}

class EmulatorScannerTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id in the directory name keeps concurrent test runs from sharing or deleting
        // each other's documents.
        m_documents = std::filesystem::temp_directory_path() / ("qv-scanner-" + std::to_string(::getpid()));
        std::filesystem::create_directories(m_documents);
        m_emulator = std::make_unique<EmulatorProcess>(m_documents.string());
    }
    void TearDown() override {
        // The emulator process is stopped before its documents directory is removed.
        m_emulator.reset();
        std::filesystem::remove_all(m_documents);
    }
    void Start(const std::string& scanner) {
        ASSERT_TRUE(m_emulator->SetScanner(scanner));
        std::string error;
        ASSERT_TRUE(m_emulator->Start("", error)) << error;
        // The client is created only after Start, since the port is known only once the emulator
        // runs.
        m_client = std::make_unique<httplib::Client>("127.0.0.1", m_emulator->Port());
    }
    // Returns an empty body when the request fails outright, after recording the failure, so
    // callers can keep going.
    std::string Get(const std::string& path, int expected = 200) {
        auto answer = m_client->Get(path.c_str());
        EXPECT_TRUE(answer) << path;
        if (!answer) return "";
        EXPECT_EQ(answer->status, expected) << path;
        return answer->body;
    }

    std::filesystem::path m_documents;
    std::unique_ptr<EmulatorProcess> m_emulator;
    std::unique_ptr<httplib::Client> m_client;
};

TEST_F(EmulatorScannerTest, ADuplexFeederJobAdvancesWithItsRequests) {
    Start("sheets=1\nprepare_polls=2\nbusy_polls=1\n");
    // With busy_polls=1, the first status poll reports busy and the next reports idle.
    EXPECT_EQ(Text(Get("/Scan/Status"), "ScannerState"), "BusyWithScanJob");
    EXPECT_EQ(Text(Get("/Scan/Status"), "ScannerState"), "Idle");
    EXPECT_EQ(Text(Get("/Scan/Status"), "AdfState"), "Loaded");
    auto created = m_client->Post("/Scan/Jobs", kSettings, "text/xml");
    ASSERT_TRUE(created);
    ASSERT_EQ(created->status, 201);
    ASSERT_EQ(created->get_header_value("Location"), "/Scan/Jobs/1");

    std::string job = Get("/Scan/Jobs/1");
    EXPECT_EQ(Text(job, "JobState"), "Processing");
    EXPECT_EQ(Text(job, "PageState"), "PreparingScan");
    Get("/Scan/Jobs/1/Pages/1", 409);  // not ready yet
    EXPECT_EQ(Text(Get("/Scan/Jobs/1"), "PageState"), "PreparingScan");
    job = Get("/Scan/Jobs/1");
    EXPECT_EQ(Text(job, "PageState"), "ReadyToUpload");
    // 900 is Width 300 times three bytes per pixel for Raw Color; ImageHeight repeats the
    // requested Height.
    EXPECT_EQ(Text(job, "BytesPerLine"), "900");
    EXPECT_EQ(Text(job, "ImageHeight"), "200");
    EXPECT_EQ(Text(job, "BinaryURL"), "/Scan/Jobs/1/Pages/1");
    std::string page = Get("/Scan/Jobs/1/Pages/1");
    // The raw page is the full 900 × 200 bytes.
    EXPECT_EQ(page.size(), 900u * 200u);
    // Page 1 uploaded: its post-scan record, and page 2 (the back side) announced at once.
    job = Get("/Scan/Jobs/1");
    EXPECT_NE(job.find("PostScanPage><scan:PageNumber>1<"), std::string::npos) << job;
    EXPECT_NE(job.find("PreScanPage><scan:PageNumber>2<"), std::string::npos) << job;
    EXPECT_EQ(Text(Get("/Scan/Status"), "AdfState"), "Empty");  // the only sheet is in
    // Two more job polls pass before the back side is fetched, matching the two preparing polls
    // page 1 needed.
    Get("/Scan/Jobs/1");
    Get("/Scan/Jobs/1");
    std::string back = Get("/Scan/Jobs/1/Pages/2");
    EXPECT_EQ(Text(Get("/Scan/Jobs/1"), "JobState"), "Completed");
    auto sent = m_emulator->SentPages();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].sha256, qvemu::Sha256Hex(page));
    EXPECT_EQ(sent[1].sha256, qvemu::Sha256Hex(back));
    // The front and back pages differ, so a mix-up between the sides would be caught.
    EXPECT_NE(page, back);
}

TEST_F(EmulatorScannerTest, CancelsDropsAndRefusals) {
    Start("sheets=0\n");
    auto refused = m_client->Post("/Scan/Jobs", kSettings, "text/xml");  // feeder empty
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->status, 409);
    Get("/Scan/Jobs/9", 404);
    // A non-numeric job id also gets 404.
    Get("/Scan/Jobs/x", 404);  // not the scanner's: the store has nothing there

    // The host cancels by PUT; the page reads CanceledByClient.
    m_emulator->SetScanner("sheets=3\ndevice_cancel_page=2\nbusy_after_cancel=1\ndrop_page=1\ndrop_bytes=1000\n");
    ASSERT_EQ(m_client->Post("/Scan/Jobs", kSettings, "text/xml")->status, 201);
    // Job 1 is cancelled before any page is fetched, so it adds nothing to the sent-pages record.
    ASSERT_EQ(m_client->Put("/Scan/Jobs/1", "<j:Job><j:JobState>Canceled</j:JobState></j:Job>", "text/xml")->status,
              200);
    std::string job = Get("/Scan/Jobs/1");
    EXPECT_EQ(Text(job, "JobState"), "Canceled");
    EXPECT_EQ(Text(job, "PageState"), "CanceledByClient");

    // Page 1 is dropped after 1000 bytes; page 2 is cancelled at the device half-way.
    ASSERT_EQ(m_client->Post("/Scan/Jobs", kSettings, "text/xml")->status, 201);
    auto dropped = m_client->Get("/Scan/Jobs/2/Pages/1");
    // The drop after 1000 bytes shows up either as a failed request or as a body shorter than the
    // full page.
    EXPECT_FALSE(dropped && dropped->body.size() == 900u * 200u);
    m_emulator->SetScanner("sheets=3\ndevice_cancel_page=2\nbusy_after_cancel=1\n");
    ASSERT_EQ(m_client->Post("/Scan/Jobs", kSettings, "text/xml")->status, 201);
    Get("/Scan/Jobs/3");
    Get("/Scan/Jobs/3/Pages/1");
    Get("/Scan/Jobs/3");
    std::string half = Get("/Scan/Jobs/3/Pages/2");
    // Page 2 stops at half the full page: 900 × 200 / 2 = 90000 bytes.
    EXPECT_EQ(half.size(), 900u * 200u / 2);
    job = Get("/Scan/Jobs/3");
    EXPECT_EQ(Text(job, "JobState"), "Canceled");
    EXPECT_NE(job.find("CanceledByDevice"), std::string::npos) << job;
    // busy_after_cancel=1 gives exactly one busy status after the device cancel, then idle.
    EXPECT_EQ(Text(Get("/Scan/Status"), "ScannerState"), "BusyWithScanJob");
    EXPECT_EQ(Text(Get("/Scan/Status"), "ScannerState"), "Idle");
    auto sent = m_emulator->SentPages();
    ASSERT_GE(sent.size(), 3u);
    // The first record is job 2's dropped page 1, cut at drop_bytes. The later records are job 3's
    // full page 1 and its half page 2.
    EXPECT_EQ(sent[0].bytes, 1000u);
}

}  // namespace
