// The minidriver loaded by the WIA host from the registration its DllRegisterServer wrote, over
// `imagelink` on the emulated duplex-feeder device: flatbed pages (colour, grey and lineart raw;
// colour JPEG) equal the emulator's pages as stb_image reads their BMPs; a vertical resolution set
// alone scans at that resolution; a page the device ends early is completed with white lines;
// feeder and duplex jobs give the pages and results their sheets and page counts call for; a feeder
// job goes on into the next acquisition on the session only with the same settings (one side per
// acquisition takes every side; another page count takes the held side first), else, after a cancel
// and at the session's close it ends; a page of no line fails its acquisition; a device removal from
// another thread ends a running acquisition.
#include "tests/wia/acqbridge/AcqbridgeFixture.h"

#include "platform/regseed.h"
#include "platform/text.h"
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

// One session across acquisitions. An acquisition that took every page it asked for leaves its
// feeder job's other sides to the next acquisition with the same settings: one side per
// acquisition from a duplex feeder gives every side, front and back. One that differs only in its
// page count (every sheet) takes the held back side first, in the held job, which its one-sheet
// flow ends, and the other sheets in a job of its own: every side once, in order. Other settings
// (the flatbed, another resolution) end the kept job (the device's job cancelled, the scanner
// unlocked) and start a job of their own, as the session's close ends it; a cancelled acquisition
// ends its job, and the next one starts its own.
TEST_F(AcqbridgePages, AFeederJobGoesOnOnlyWithTheSettingsOfItsAcquisition) {
    Start();
    using QVTools::WiaStreamAnswer;
    struct Acquisition {
        const char16_t* item;
        LONG dataType;
        LONG resolution;
        LONG pages;  // the feeder's WIA_DPS_PAGES
        bool duplex;
        std::vector<WiaStreamAnswer> streams;
        LONG cancelAtMessage;
        HRESULT result;
        size_t got;
        int job;   // the device's job of the first page: 1 the case's first job, 2 the next one
        int page;  // that page's number in its job; the next pages follow it in that job, except:
        size_t nextJobFrom = 0;  // the first page that runs in the next job, from its page 1 (0: none)
    };
    const Acquisition duplexSide = {u"Feeder", WIA_DATA_GRAYSCALE, 150, 1, true, {}, -1, S_OK, 1, 1, 1};
    const Acquisition flatbed = {u"Flatbed", WIA_DATA_GRAYSCALE, 150, 1, false, {}, -1, S_OK, 1, 2, 1};
    const struct {
        const char* name;
        int sheets;
        std::vector<Acquisition> acquisitions;
        bool close;         // then the session is closed
        size_t firstEnded;  // the step (an acquisition, or the close after the last) that cancels the
                            // first job on the device; none before it
    } cases[] = {
        {"a duplex feeder page, then the flatbed", 5, {duplexSide, flatbed}, false, 1},
        {"one side per acquisition from a duplex feeder",
         2,
         {duplexSide,
          {u"Feeder", WIA_DATA_GRAYSCALE, 150, 1, true, {}, -1, S_OK, 1, 1, 2},
          {u"Feeder", WIA_DATA_GRAYSCALE, 150, 1, true, {}, -1, S_OK, 1, 2, 1},
          {u"Feeder", WIA_DATA_GRAYSCALE, 150, 1, true, {}, -1, S_OK, 1, 2, 2}},
         false, 1},
        {"a duplex feeder page, then every sheet",
         3,
         {duplexSide, {u"Feeder", WIA_DATA_GRAYSCALE, 150, 0, true, {}, -1, S_OK, 5, 1, 2, 1}},
         false, 1},
        {"a duplex feeder page, then the feeder at another resolution",
         5,
         {duplexSide, {u"Feeder", WIA_DATA_GRAYSCALE, 300, 1, true, {}, -1, S_OK, 1, 2, 1}},
         false, 1},
        {"a duplex feeder page, then the session closed", 5, {duplexSide}, true, 1},
        {"every sheet, cancelled at the second page's stream, then the flatbed",
         5,
         {{u"Feeder", WIA_DATA_COLOR, 150, 0, false, {WiaStreamAnswer::Stream, WiaStreamAnswer::Cancel}, -1, S_FALSE, 1,
           1, 1},
          flatbed},
         false, 0},
        // Messages 0 and 1 are the first page's header and rows, 2 the second page's header.
        {"every side in duplex, cancelled at the second page's header, then one feeder page",
         5,
         {{u"Feeder", WIA_DATA_COLOR, 150, 0, true, {}, 2, S_FALSE, 2, 1, 1},
          {u"Feeder", WIA_DATA_GRAYSCALE, 150, 1, false, {}, -1, S_OK, 1, 2, 1}},
         false, 0},
    };
    ASSERT_EQ(Write(u"Root", {{acqtest::kCompressionType, PropValue::Long(0)}}), S_OK);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(m_device->Emulator().SetScanner("sheets=" + std::to_string(c.sheets) + "\n"));
        std::vector<int> jobs;  // the device's jobs of the case, in order
        // The first job's cancels on the device, after the step.
        const auto firstJobCancels = [&] {
            return m_device->Emulator().Count("PUT", "/Scan/Jobs/" + std::to_string(jobs.at(0)));
        };
        for (size_t step = 0; step < c.acquisitions.size(); ++step) {
            const Acquisition& a = c.acquisitions[step];
            SCOPED_TRACE("acquisition " + std::to_string(step + 1));
            ASSERT_EQ(Write(a.item, {{WIA_IPS_XRES, PropValue::Long(a.resolution)}}), S_OK);
            // One inch square.
            Values values = {{WIA_IPA_DATATYPE, PropValue::Long(a.dataType)},
                             {WIA_IPS_XEXTENT, PropValue::Long(a.resolution)},
                             {WIA_IPS_YEXTENT, PropValue::Long(a.resolution)}};
            if (a.item == std::u16string(u"Feeder")) {
                values.push_back({WIA_DPS_PAGES, PropValue::Long(a.pages)});
                values.push_back(
                    {WIA_DPS_DOCUMENT_HANDLING_SELECT, PropValue::Long(FRONT_ONLY | (a.duplex ? DUPLEX : 0))});
            }
            ASSERT_EQ(Write(a.item, values), S_OK);
            QVTools::WiaTransferScript script;
            script.streams = a.streams;
            script.cancelAtMessage = a.cancelAtMessage;
            const size_t before = m_device->Emulator().SentPages().size();
            const QVTools::WiaTransferResult result = Acquire(a.item, script);
            EXPECT_EQ(result.hr, a.result);
            ASSERT_EQ(result.pages.size(), a.got);
            const auto sent = m_device->Emulator().SentPages();
            ASSERT_GT(sent.size(), before);
            // The device's job and page number of the acquisition's page i.
            const auto checkJobAndPage = [&](size_t i) {
                const bool nextJob = a.nextJobFrom != 0 && i >= a.nextJobFrom;
                const int wanted = a.job + (nextJob ? 1 : 0);
                const int job = sent[before + i].job;
                if (wanted > static_cast<int>(jobs.size())) {
                    ASSERT_EQ(wanted, static_cast<int>(jobs.size()) + 1);
                    if (!jobs.empty()) {
                        EXPECT_GT(job, jobs.back()) << "page " << i << " in a job of its own";
                    }
                    jobs.push_back(job);
                } else {
                    EXPECT_EQ(job, jobs[static_cast<size_t>(wanted) - 1]) << "page " << i << " in the same job";
                }
                EXPECT_EQ(sent[before + i].page,
                          nextJob ? static_cast<int>(i - a.nextJobFrom) + 1 : a.page + static_cast<int>(i))
                    << "page " << i;
            };
            checkJobAndPage(0);
            EXPECT_EQ(firstJobCancels() > 0, step >= c.firstEnded);
            if (a.result != S_OK) continue;
            ASSERT_EQ(sent.size(), before + a.got);
            const unsigned channels = a.dataType == WIA_DATA_COLOR ? 3 : 1;
            for (size_t i = 0; i < a.got; ++i) {
                if (i > 0) checkJobAndPage(i);
                // Back sides read upright: the scanner turns them back.
                const acqtest::BmpImage image = acqtest::ReadBmp(result.pages[i].bytes, static_cast<int>(channels));
                ASSERT_TRUE(image.ok);
                const unsigned side = static_cast<unsigned>(a.resolution);
                EXPECT_TRUE(image.pixels ==
                            DevicePage(static_cast<unsigned>(sent[before + i].page), side, side, channels, 8))
                    << "page " << i << " differs from the emulator's";
            }
        }
        if (c.close) {
            m_host.CloseWithoutUnloadPause();
            EXPECT_GT(firstJobCancels(), 0u) << "the kept job ended with the session";
            ASSERT_EQ(m_host.Open({acqtest::kAcqbridgeClsid, plat::Utf8ToUtf16(m_device->ImageClassKey().index)}),
                      S_OK);
            ASSERT_EQ(Write(u"Root", {{acqtest::kCompressionType, PropValue::Long(0)}}), S_OK);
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
