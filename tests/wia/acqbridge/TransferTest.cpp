// The minidriver's acquisition over the scripted scanner, whose page is 100 pixels by 50 lines of
// a known byte pattern: a colour page in the BMP's blue-green-red order, a black-and-white item
// the device scans in grey thresholded by the driver, a short page completed with white lines, a
// device error, the application's answers (skip, cancel), the host's cancel whatever the device
// answers after it, and flags without a download.
#include "tests/wia/acqbridge/AcqbridgeFixture.h"

#include "scanner/contract/DriverErrors.h"
#include "tools/wiahost/HostObjects.h"
#include "win/wia.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace {

using acqtest::Values;
using clienttest::ReadAnswer;
using clienttest::ScriptedScanner;
using plat::wia::PropValue;

constexpr LONG kWidth = 100, kLines = 50;

class Transfer : public acqtest::ScriptedAcqbridge {
protected:
    // The flatbed at 100 dpi, one inch by half an inch: the scripted page's size.
    void StartPage(LONG dataType, std::deque<ReadAnswer> reads, ULONG bytesPerLine) {
        m_server.script.reads = std::move(reads);
        m_server.script.bufferInfo.dwBytesPerLine = bytesPerLine;
        ASSERT_EQ(Start(), S_OK);
        ASSERT_EQ(Write(u"Flatbed", {{WIA_IPS_XRES, PropValue::Long(100)},
                                     {WIA_IPA_DATATYPE, PropValue::Long(dataType)}}),
                  S_OK);
        ASSERT_EQ(Write(u"Flatbed", {{WIA_IPS_XEXTENT, PropValue::Long(kWidth)},
                                     {WIA_IPS_YEXTENT, PropValue::Long(kLines)}}),
                  S_OK);
    }
};

// The device's bytes in BMP order (blue, green, red) read back as red, green, blue; top-down rows;
// progress up to 100 percent over the whole stream.
TEST_F(Transfer, AColourPageIsTheDevicesBytesInBmpOrder) {
    StartPage(WIA_DATA_COLOR, {ReadAnswer{kWidth * 3 * kLines}}, kWidth * 3);
    const QVTools::WiaTransferResult result = Acquire(u"Flatbed");
    ASSERT_EQ(result.hr, S_OK);
    ASSERT_EQ(result.pages.size(), 1u);
    const std::vector<BYTE>& bmp = result.pages[0].bytes;
    ASSERT_EQ(bmp.size(), 54u + kWidth * 3 * kLines);
    EXPECT_EQ(bmp[28], 24);                            // bits per pixel
    EXPECT_EQ(bmp[38] | bmp[39] << 8, 3937);           // 100 dpi in pixels per metre
    const acqtest::BmpImage image = acqtest::ReadBmp(bmp, 3);
    ASSERT_TRUE(image.ok);
    ASSERT_EQ(image.width, kWidth);
    ASSERT_EQ(image.height, kLines);
    for (size_t i = 0; i < image.pixels.size(); ++i)
        ASSERT_EQ(image.pixels[i], ScriptedScanner::PatternByte(i)) << i;
    ASSERT_FALSE(result.messages.empty());
    EXPECT_EQ(result.messages.back().lPercentComplete, 100);
    EXPECT_EQ(result.messages.back().ulTransferredBytes, bmp.size());
}

// Black and white on a device without it: the device scans grey and the driver thresholds; a
// sample equal to the threshold is black, one above it white.
TEST_F(Transfer, ABlackAndWhiteItemScannedInGreyIsThresholded) {
    m_server.script.flatbed.dwScanModesSupported = SCAN_MODE_COLOR | SCAN_MODE_GREYSCALE;
    StartPage(WIA_DATA_THRESHOLD, {ReadAnswer{kWidth * kLines}}, kWidth);
    ASSERT_EQ(Write(u"Flatbed", {{WIA_IPS_THRESHOLD, PropValue::Long(100)}}), S_OK);
    const QVTools::WiaTransferResult result = Acquire(u"Flatbed");
    ASSERT_EQ(result.hr, S_OK);
    ASSERT_EQ(result.pages.size(), 1u);
    EXPECT_EQ(result.pages[0].bytes[28], 1);
    const acqtest::BmpImage image = acqtest::ReadBmp(result.pages[0].bytes, 1);
    ASSERT_TRUE(image.ok);
    ASSERT_EQ(image.pixels.size(), size_t(kWidth * kLines));
    for (size_t i = 0; i < image.pixels.size(); ++i)
        ASSERT_EQ(image.pixels[i], ScriptedScanner::PatternByte(i) > 100 ? 255 : 0) << i;
}

// A black-and-white item whose threshold is the device's default takes the brightness into the
// threshold the device gets (0 to 255 as the scanner's maximum gamma value is 255).
TEST_F(Transfer, BrightnessFoldsIntoADefaultThreshold) {
    m_server.script.flatbed.dwGammaMaxEntryValue = 255;
    StartPage(WIA_DATA_THRESHOLD, {}, (kWidth + 7) / 8);
    const struct {
        LONG brightness, threshold;
        ULONG device;
    } cases[] = {{-1000, 128, 255}, {1000, 128, 1}, {0, 128, 128}, {1000, 100, 100}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.brightness) + " " + std::to_string(c.threshold));
        ASSERT_EQ(Write(u"Flatbed", {{WIA_IPS_BRIGHTNESS, PropValue::Long(c.brightness)},
                                     {WIA_IPS_THRESHOLD, PropValue::Long(c.threshold)}}),
                  S_OK);
        Scanner().Edit([](auto& s) { s.reads = {ReadAnswer{(kWidth + 7) / 8 * kLines}}; });
        EXPECT_EQ(Acquire(u"Flatbed").hr, S_OK);
        EXPECT_EQ(Scanner().LastParameters().dwBWThreshold, c.device);
    }
}

// The device ends the page 10 lines early: 10 white lines complete it.
TEST_F(Transfer, AShortPageIsCompletedWithWhiteLines) {
    StartPage(WIA_DATA_COLOR, {ReadAnswer{kWidth * 3 * 40}}, kWidth * 3);
    const QVTools::WiaTransferResult result = Acquire(u"Flatbed");
    ASSERT_EQ(result.hr, S_OK);
    ASSERT_EQ(result.pages.size(), 1u);
    ASSERT_EQ(result.pages[0].bytes.size(), 54u + kWidth * 3 * kLines);
    const acqtest::BmpImage image = acqtest::ReadBmp(result.pages[0].bytes, 3);
    ASSERT_TRUE(image.ok);
    for (size_t i = 0; i < image.pixels.size(); ++i)
        ASSERT_EQ(image.pixels[i], i < size_t(kWidth * 3 * 40) ? ScriptedScanner::PatternByte(i) : 255) << i;
    EXPECT_EQ(result.messages.back().lPercentComplete, 100);
}

// A line longer than the page buffer may hold is refused before anything is allocated for it.
TEST_F(Transfer, ALineBeyondAnyPageIsRefused) {
    StartPage(WIA_DATA_COLOR, {ReadAnswer{kWidth * 3 * kLines}}, 0x40000000);
    const QVTools::WiaTransferResult result = Acquire(u"Flatbed");
    EXPECT_EQ(result.hr, WIA_ERROR_INVALID_DRIVER_RESPONSE);
    EXPECT_EQ(Scanner().Count("StartScan"), 0u);
}

// A read error reaches the application as a device status and ends the page with it; the device
// is stopped all the same.
TEST_F(Transfer, ADeviceErrorIsReportedAndStopsThePage) {
    StartPage(WIA_DATA_COLOR, {ReadAnswer{kWidth * 3 * 5, E_FAIL, GERR_SCANNER_COMMUNICATION_FAILED}}, kWidth * 3);
    const QVTools::WiaTransferResult result = Acquire(u"Flatbed");
    EXPECT_EQ(result.hr, WIA_ERROR_DEVICE_COMMUNICATION);
    bool reported = false;
    for (const WiaTransferParams& m : result.messages)
        reported = reported || (m.lMessage == WIA_TRANSFER_MSG_DEVICE_STATUS && m.hrErrorStatus == result.hr);
    EXPECT_TRUE(reported);
    EXPECT_EQ(Scanner().Count("StopScan"), 1u);
}

// The application's answers: a skipped stream counts as the page (a flatbed ends with the skip), a
// refused one ends the acquisition before the device starts; a cancel answered to a progress
// message cancels and stops the device.
TEST_F(Transfer, TheApplicationsAnswersEndThePageAsTheyAsk) {
    StartPage(WIA_DATA_COLOR, {}, kWidth * 3);
    const struct {
        const char* name;
        QVTools::WiaTransferScript script;
        HRESULT result;
        size_t starts;
    } cases[] = {
        {"skip", {{QVTools::WiaStreamAnswer::Skip}, -1, {}, {}, {}}, WIA_STATUS_SKIP_ITEM, 0},
        {"cancel the stream", {{QVTools::WiaStreamAnswer::Cancel}, -1, {}, {}, {}}, S_FALSE, 0},
        // The first message reports the headers: the device has not started yet.
        {"cancel at the headers", {{}, 0, {}, {}, {}}, S_FALSE, 0},
        {"cancel at the first lines", {{}, 1, {}, {}, {}}, S_FALSE, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Scanner().Edit([](auto& s) { s.reads = {ReadAnswer{kWidth * 3 * kLines}}; });
        const size_t starts = Scanner().Count("StartScan"), stops = Scanner().Count("StopScan");
        const QVTools::WiaTransferResult result = Acquire(u"Flatbed", c.script);
        EXPECT_EQ(result.hr, c.result);
        EXPECT_EQ(Scanner().Count("StartScan") - starts, c.starts);
        EXPECT_EQ(Scanner().Count("StopScan") - stops, c.starts);
    }
    // Without WIA_MINIDRV_TRANSFER_DOWNLOAD nothing happens.
    auto* callback = new QVTools::CHostTransferCallback(QVTools::WiaTransferScript());
    MINIDRV_TRANSFER_CONTEXT context{};
    context.pIWiaMiniDrvCallBack = callback;
    LONG error = 0;
    EXPECT_EQ(m_host.MiniDriver()->drvAcquireItemData(Item(u"Flatbed").context, WIA_MINIDRV_TRANSFER_UPLOAD, &context,
                                                      &error),
              E_INVALIDARG);
    QVTools::WiaTransferResult record;
    callback->TakeRecord(record);
    EXPECT_TRUE(record.streamAnswers.empty());
    static_cast<IWiaMiniDrvCallBack*>(callback)->Release();
}

// The host's cancel ends the acquisition with S_FALSE, whatever the device answers after it: one
// that comes while the settings are sent (under the scanner lock; no page is held yet, so nothing
// of it reaches the device) starts no page, and one that comes once the page's rows have all come
// (its last progress message) ends a page that the device then stops as if nothing had happened.
TEST_F(Transfer, TheHostsCancelIsTheResultWhateverTheDeviceAnswersAfterIt) {
    StartPage(WIA_DATA_COLOR, {}, kWidth * 3);
    Scanner().Edit([](auto& s) {
        s.reads = {ReadAnswer{kWidth * 3 * kLines}};
        s.blockIn = "LockScanner";
    });
    const size_t starts = Scanner().Count("StartScan");
    QVTools::WiaTransferResult result;
    {
        clienttest::PlatformThread acquisition([&] { result = Acquire(u"Flatbed"); });
        ASSERT_TRUE(Scanner().WaitBlocked(60000));
        EXPECT_EQ(m_host.NotifyPnpEvent(WIA_EVENT_CANCEL_IO), S_OK);
        Scanner().Unblock();
    }
    EXPECT_EQ(result.hr, S_FALSE);
    EXPECT_EQ(Scanner().Count("StartScan"), starts);

    Scanner().Edit([](auto& s) { s.reads = {ReadAnswer{kWidth * 3 * kLines}}; });
    QVTools::WiaTransferScript script;
    script.onMessage = [this](const WiaTransferParams& params) {
        if (params.lMessage == WIA_TRANSFER_MSG_STATUS && params.lPercentComplete == 100)
            m_host.NotifyPnpEvent(WIA_EVENT_CANCEL_IO);
    };
    result = Acquire(u"Flatbed", script);
    EXPECT_EQ(result.hr, S_FALSE);
    EXPECT_EQ(Scanner().Count("StartScan"), starts + 1);
    // The next acquisition is not cancelled by the last one's cancel.
    Scanner().Edit([](auto& s) { s.reads = {ReadAnswer{kWidth * 3 * kLines}}; });
    EXPECT_EQ(Acquire(u"Flatbed").hr, S_OK);
}

}  // namespace
