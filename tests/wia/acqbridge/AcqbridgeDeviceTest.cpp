// The minidriver loaded by the WIA host from the registration its DllRegisterServer wrote, over
// `imagelink` on the emulated duplex-feeder device: flatbed pages (colour, grey and lineart raw;
// colour JPEG) equal the emulator's pages as stb_image reads their BMPs; a vertical resolution set
// alone scans at that resolution; a page the device ends early is completed with white lines;
// feeder and duplex jobs give the pages and results their sheets and page counts call for; each
// acquisition ends the feeder job it started, so the next one on the session starts its own; a
// page of no line fails its acquisition; a device removal from another thread ends a running
// acquisition.
#include "tests/wia/acqbridge/AcqbridgeFixture.h"

#include "platform/regseed.h"
#include "tests/scanner/imagepipe/oracle/JpegOracle.h"
#include "tests/scanner/log2/Log2TestSupport.h"
#include "tools/emulator/PageData.h"
#include "win/wia.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace {

using acqtest::Values;
using plat::wia::PropValue;

constexpr int kMaxDiffPinned = 5;  // the scan path's pinned difference from libjpeg-turbo
constexpr int kJpegQuality = 85;   // the emulator's default

// The emulator's page as `channels` 8-bit samples a pixel (a bitmap's set bit, white, as 255).
std::vector<unsigned char> DevicePage(unsigned seed, unsigned width, unsigned lines, unsigned channels, unsigned bits,
                                      bool jpeg = false) {
    qvemu::PageGeometry g;
    g.width = width;
    g.height = lines;
    g.channels = channels;
    g.bitsPerChannel = bits;
    if (jpeg) {
        const std::string bytes = qvemu::JpegPage(g, seed, kJpegQuality, false);
        const qvtest::RefImage ref = qvtest::DecodeJpegRef(std::vector<BYTE>(bytes.begin(), bytes.end()));
        return ref.pixels;
    }
    return qvemu::PageSamples(g, seed);
}

class AcqbridgePages : public acqtest::AcqbridgeOnDevice {};

TEST_F(AcqbridgePages, FlatbedPagesEqualTheEmulatorsPages) {
    Start();
    const struct {
        const char* name;
        std::vector<Values> writes;  // each validated on its own, in order
        const char* scanner;         // the emulator's scanner settings
        unsigned channels, bits;
        bool jpeg;
        unsigned deviceLines;  // lines the device sends; the rest must be white
    } cases[] = {
        {"colour", {{{WIA_IPA_DATATYPE, PropValue::Long(WIA_DATA_COLOR)}}}, "", 3, 8, false, 75},
        {"grey", {{{WIA_IPA_DATATYPE, PropValue::Long(WIA_DATA_GRAYSCALE)}}}, "", 1, 8, false, 75},
        {"lineart", {{{WIA_IPA_DATATYPE, PropValue::Long(WIA_DATA_THRESHOLD)}}}, "", 1, 1, false, 75},
        {"colour JPEG", {{{WIA_IPA_DATATYPE, PropValue::Long(WIA_DATA_COLOR)}}}, "", 3, 8, true, 75},
        // 302 x 150 pixels at 150 dpi; the vertical resolution alone brings both to 75 dpi.
        {"vertical resolution alone",
         {{{WIA_IPS_XRES, PropValue::Long(150)}},
          {{WIA_IPS_XEXTENT, PropValue::Long(302)}, {WIA_IPS_YEXTENT, PropValue::Long(150)}},
          {{WIA_IPS_YRES, PropValue::Long(75)}}},
         "", 3, 8, false, 75},
        {"ended early", {}, "height=40\n", 3, 8, false, 40},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(m_device->Emulator().SetScanner(c.scanner));
        ASSERT_EQ(Write(u"Root", {{acqtest::kCompressionType, PropValue::Long(c.jpeg ? 1 : 0)}}), S_OK);
        // 151 x 75 pixels at 75 dpi: a bitmap's line ends inside a byte.
        ASSERT_EQ(Write(u"Flatbed", {{WIA_IPS_XRES, PropValue::Long(75)}}), S_OK);
        ASSERT_EQ(Write(u"Flatbed", {{WIA_IPS_XEXTENT, PropValue::Long(151)}, {WIA_IPS_YEXTENT, PropValue::Long(75)}}),
                  S_OK);
        for (const Values& write : c.writes) ASSERT_EQ(Write(u"Flatbed", write), S_OK);
        EXPECT_EQ(Long(u"Flatbed", WIA_IPS_XRES), 75);
        EXPECT_EQ(Long(u"Flatbed", WIA_IPS_YRES), 75);

        const QVTools::WiaTransferResult result = Acquire(u"Flatbed");
        ASSERT_EQ(result.hr, S_OK);
        ASSERT_EQ(result.pages.size(), 1u);
        const acqtest::BmpImage image = acqtest::ReadBmp(result.pages[0].bytes, static_cast<int>(c.channels));
        ASSERT_TRUE(image.ok);
        ASSERT_EQ(image.width, 151);
        ASSERT_EQ(image.height, 75);
        const auto sent = m_device->Emulator().SentPages();
        ASSERT_FALSE(sent.empty());
        std::vector<unsigned char> expected =
            DevicePage(static_cast<unsigned>(sent.back().page), 151, c.deviceLines, c.channels, c.bits, c.jpeg);
        expected.resize(size_t(151) * 75 * c.channels, 255);
        // The mark in the corner of the page is black in every mode, as the application sees it.
        EXPECT_LE(image.pixels[0], kMaxDiffPinned);
        if (c.jpeg)
            EXPECT_LE(qvtest::MaxDiff(image.pixels, expected), kMaxDiffPinned);
        else
            EXPECT_TRUE(image.pixels == expected) << "the page differs from the emulator's";
    }
}

TEST_F(AcqbridgePages, FeederJobsGiveTheirSheetsPages) {
    Start();
    const struct {
        int sheets;
        LONG pages;
        bool duplex;
        size_t got;
        HRESULT result;
    } cases[] = {
        {2, 3, false, 2, WIA_STATUS_END_OF_MEDIA},
        {3, 3, false, 3, S_OK},
        {3, 0, false, 3, S_OK},
        {2, 0, true, 4, S_OK},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.sheets) + " sheets, pages " + std::to_string(c.pages) +
                     (c.duplex ? " duplex" : ""));
        ASSERT_TRUE(m_device->Emulator().SetScanner("sheets=" + std::to_string(c.sheets) + "\n"));
        ASSERT_EQ(Write(u"Root", {{acqtest::kCompressionType, PropValue::Long(0)}}), S_OK);
        ASSERT_EQ(Write(u"Feeder", {{WIA_IPA_DATATYPE, PropValue::Long(WIA_DATA_GRAYSCALE)},
                                    {WIA_IPS_XEXTENT, PropValue::Long(150)},
                                    {WIA_IPS_YEXTENT, PropValue::Long(150)},
                                    {WIA_DPS_PAGES, PropValue::Long(c.pages)},
                                    {WIA_DPS_DOCUMENT_HANDLING_SELECT,
                                     PropValue::Long(FRONT_ONLY | (c.duplex ? DUPLEX : 0))}}),
                  S_OK);
        const size_t before = m_device->Emulator().SentPages().size();
        const QVTools::WiaTransferResult result = Acquire(u"Feeder");
        EXPECT_EQ(result.hr, c.result);
        ASSERT_EQ(result.pages.size(), c.got);
        const auto sent = m_device->Emulator().SentPages();
        ASSERT_EQ(sent.size(), before + c.got);
        for (size_t i = 0; i < c.got; ++i) {
            // Back sides read upright: the scanner turns them back.
            const acqtest::BmpImage image = acqtest::ReadBmp(result.pages[i].bytes, 1);
            ASSERT_TRUE(image.ok);
            EXPECT_TRUE(image.pixels == DevicePage(static_cast<unsigned>(sent[before + i].page), 150, 150, 1, 8))
                << "page " << i;
        }
    }
}

// One session across acquisitions: each acquisition ends the feeder job it started (the device's
// job ended, the sheet ejected, the scanner unlocked), whether it took the pages it asked for or
// was cancelled, so the next one starts a job of its own with its own settings: a flatbed page
// after a feeder page, the next sheet (not the back side of the last) after a one-page duplex
// acquisition, and a page after a cancelled acquisition.
TEST_F(AcqbridgePages, EachAcquisitionEndsTheFeederJobItStarted) {
    Start();
    using QVTools::WiaStreamAnswer;
    struct Acquisition {
        const char16_t* item;
        LONG dataType;
        LONG pages;  // the feeder's WIA_DPS_PAGES
        bool duplex;
        std::vector<WiaStreamAnswer> streams;
        LONG cancelAtMessage;
        HRESULT result;
        size_t got;
    };
    const Acquisition feederOne = {u"Feeder", WIA_DATA_COLOR, 1, true, {}, -1, S_OK, 1};
    const Acquisition flatbed = {u"Flatbed", WIA_DATA_GRAYSCALE, 1, false, {}, -1, S_OK, 1};
    const struct {
        const char* name;
        Acquisition first, next;
    } cases[] = {
        {"a duplex feeder page, then the flatbed", feederOne, flatbed},
        {"a duplex feeder page, then the feeder again",
         feederOne,
         {u"Feeder", WIA_DATA_GRAYSCALE, 1, true, {}, -1, S_OK, 1}},
        {"every sheet, cancelled at the second page's stream, then the flatbed",
         {u"Feeder", WIA_DATA_COLOR, 0, false, {WiaStreamAnswer::Stream, WiaStreamAnswer::Cancel}, -1, S_FALSE, 1},
         flatbed},
        // Messages 0 and 1 are the first page's header and rows, 2 the second page's header.
        {"every side in duplex, cancelled at the second page's header, then one feeder page",
         {u"Feeder", WIA_DATA_COLOR, 0, true, {}, 2, S_FALSE, 2},
         {u"Feeder", WIA_DATA_GRAYSCALE, 1, false, {}, -1, S_OK, 1}},
    };
    ASSERT_EQ(Write(u"Root", {{acqtest::kCompressionType, PropValue::Long(0)}}), S_OK);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(m_device->Emulator().SetScanner("sheets=5\n"));
        int firstJob = 0;
        for (const Acquisition* a : {&c.first, &c.next}) {
            SCOPED_TRACE(a == &c.first ? "first" : "next");
            Values values = {{WIA_IPA_DATATYPE, PropValue::Long(a->dataType)},
                             {WIA_IPS_XEXTENT, PropValue::Long(150)},
                             {WIA_IPS_YEXTENT, PropValue::Long(150)}};
            if (a->item == std::u16string(u"Feeder")) {
                values.push_back({WIA_DPS_PAGES, PropValue::Long(a->pages)});
                values.push_back(
                    {WIA_DPS_DOCUMENT_HANDLING_SELECT, PropValue::Long(FRONT_ONLY | (a->duplex ? DUPLEX : 0))});
            }
            ASSERT_EQ(Write(a->item, values), S_OK);
            QVTools::WiaTransferScript script;
            script.streams = a->streams;
            script.cancelAtMessage = a->cancelAtMessage;
            const size_t before = m_device->Emulator().SentPages().size();
            const QVTools::WiaTransferResult result = Acquire(a->item, script);
            EXPECT_EQ(result.hr, a->result);
            ASSERT_EQ(result.pages.size(), a->got);
            const auto sent = m_device->Emulator().SentPages();
            ASSERT_GT(sent.size(), before);
            if (a == &c.first) {
                firstJob = sent[before].job;
                // The device's job was ended with the acquisition.
                EXPECT_GE(m_device->Emulator().Count("PUT", "/Scan/Jobs/" + std::to_string(firstJob)), 1u);
                continue;
            }
            // A job of its own, from its first page, with its own settings.
            ASSERT_EQ(sent.size(), before + a->got);
            EXPECT_GT(sent[before].job, firstJob);
            EXPECT_EQ(sent[before].page, 1);
            const acqtest::BmpImage image = acqtest::ReadBmp(result.pages[0].bytes, 1);
            ASSERT_TRUE(image.ok);
            EXPECT_TRUE(image.pixels == DevicePage(1, 150, 150, 1, 8)) << "the page differs from the emulator's";
        }
    }
}

// A page of no line fails its acquisition with the device's communication error, raw or JPEG, from
// the flatbed or the feeder, also when the application takes the page's size from its lines
// (WIA_PAGE_AUTO); a page the device ends early is still completed (white lines, or its header
// rewritten for the lines received). The driver's log names the lines received. One session across
// the acquisitions.
TEST_F(AcqbridgePages, AnEmptyPageFailsItsAcquisition) {
    Start();
    ASSERT_EQ(plat::SeedRegistryUtf8("REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\Software\\Zantrel\\Ferrola\\Glyxo\\"
                                     "{7171846B-1B31-436A-87F2-68D64135D22F}]\n\"LogEnabled\"=dword:00000001\n"
                                     "\"LogLevel\"=dword:ffffffff\n\"LogDestination\"=dword:00000001\n"
                                     "\"LogFile\"=\"C:\\\\wia.log\"\n")
                  .message,
              "");
    const struct {
        const char* name;
        const char16_t* item;
        bool jpeg;
        bool autoSize;        // WIA_DPS_PAGE_SIZE WIA_PAGE_AUTO
        const char* scanner;  // the emulator's settings
        HRESULT result;
        int lines;       // the BMP's lines
        int received;    // the lines the device sent
    } cases[] = {
        {"flatbed, raw", u"Flatbed", false, false, "empty_page=1\n", WIA_ERROR_DEVICE_COMMUNICATION, 0, 0},
        {"flatbed, JPEG", u"Flatbed", true, false, "empty_page=1\n", WIA_ERROR_DEVICE_COMMUNICATION, 0, 0},
        {"feeder, raw", u"Feeder", false, false, "empty_page=1\n", WIA_ERROR_DEVICE_COMMUNICATION, 0, 0},
        {"feeder, raw, automatic size", u"Feeder", false, true, "empty_page=1\n", WIA_ERROR_DEVICE_COMMUNICATION, 0,
         0},
        {"feeder, JPEG, automatic size", u"Feeder", true, true, "empty_page=1\n", WIA_ERROR_DEVICE_COMMUNICATION, 0,
         0},
        {"flatbed, ended early", u"Flatbed", false, false, "height=40\n", S_OK, 150, 40},
        {"feeder, ended early, automatic size", u"Feeder", false, true, "height=40\n", S_OK, 40, 40},
        {"feeder, whole", u"Feeder", false, true, "", S_OK, 150, 150},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(m_device->Emulator().SetScanner(std::string("sheets=5\n") + c.scanner));
        ASSERT_EQ(Write(u"Root", {{acqtest::kCompressionType, PropValue::Long(c.jpeg ? 1 : 0)}}), S_OK);
        Values values = {{WIA_IPA_DATATYPE, PropValue::Long(WIA_DATA_GRAYSCALE)},
                         {WIA_IPS_XEXTENT, PropValue::Long(150)},
                         {WIA_IPS_YEXTENT, PropValue::Long(150)}};
        if (c.item == std::u16string(u"Feeder")) values.push_back({WIA_DPS_PAGES, PropValue::Long(1)});
        ASSERT_EQ(Write(c.item, values), S_OK);
        if (c.item == std::u16string(u"Feeder")) {
            // The page size the acquisition reads, written straight into the item: the item's valid
            // values offer WIA_PAGE_CUSTOM alone.
            ASSERT_EQ(wiasWritePropLong(Item(c.item).context, WIA_DPS_PAGE_SIZE,
                                        c.autoSize ? WIA_PAGE_AUTO : WIA_PAGE_CUSTOM),
                      S_OK);
        }
        DeleteFileW(u"C:\\wia.log");
        const QVTools::WiaTransferResult result = Acquire(c.item);
        EXPECT_EQ(result.hr, c.result);
        ASSERT_EQ(result.pages.size(), 1u);
        bool named = false;
        const std::string wanted = std::to_string(c.received) + " of 150 lines received";
        for (const std::string& line : log2test::ReadLines(u"C:\\wia.log"))
            named = named || line.find(wanted) != std::string::npos;
        EXPECT_EQ(named, c.received < 150) << "the log names the lines received: " << wanted;
        if (c.result != S_OK) continue;
        const acqtest::BmpImage image = acqtest::ReadBmp(result.pages[0].bytes, 1);
        ASSERT_TRUE(image.ok);
        ASSERT_EQ(image.height, c.lines);
        const unsigned page = static_cast<unsigned>(m_device->Emulator().SentPages().back().page);
        std::vector<unsigned char> expected = DevicePage(page, 150, static_cast<unsigned>(c.received), 1, 8);
        expected.resize(size_t(150) * static_cast<size_t>(c.lines), 255);
        EXPECT_TRUE(image.pixels == expected) << "the page differs from the emulator's";
    }
}

// A removal notification from another thread while a page arrives slowly: the acquisition ends
// (cancelled), well before the minute the notification may wait for it.
TEST_F(AcqbridgePages, ADeviceRemovalEndsARunningAcquisition) {
    Start("GET /Scan/Jobs/* piece=4096 pause=50\n");
    ASSERT_EQ(Write(u"Root", {{acqtest::kCompressionType, PropValue::Long(0)}}), S_OK);
    QVTools::WiaTransferResult result;
    std::thread acquisition([&] { m_host.Acquire(Item(u"Flatbed"), {}, result); });
    const auto begin = std::chrono::steady_clock::now();
    while (m_device->Emulator().Count("GET", "/Scan/Jobs/1/Pages/1") == 0 &&
           std::chrono::steady_clock::now() - begin < std::chrono::seconds(30))
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    const auto notified = std::chrono::steady_clock::now();
    EXPECT_EQ(m_host.NotifyPnpEvent(WIA_EVENT_DEVICE_DISCONNECTED), S_OK);
    acquisition.join();
    EXPECT_LT(std::chrono::steady_clock::now() - notified, std::chrono::seconds(20));
    EXPECT_EQ(result.hr, S_FALSE);
    ASSERT_EQ(result.pages.size(), 1u);
    // 1275 x 1753 colour pixels make a page of 6.7 MB; far less of it came.
    EXPECT_LT(result.pages[0].bytes.size(), 1275u * 3 * 1753 / 2);
}

}  // namespace
