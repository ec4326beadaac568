// JPEG page reading through the engine over a scripted job that serves libjpeg-turbo's stream:
// the rows against libjpeg-turbo's decode, chunk sizes, the end of the image (no bytes after it),
// cancel and failures.
#include "tests/scanner/engine/EngineFixture.h"
#include "tests/scanner/engine/ReadPage.h"
#include "tests/scanner/imagepipe/oracle/JpegOracle.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

constexpr HRESULT kCancelled = static_cast<HRESULT>(0x83E8EBFC);
constexpr HRESULT kCancelledHost = static_cast<HRESULT>(0x83E8EBFB);
// The image pipe's pinned difference to libjpeg-turbo's accurate integer decode.
constexpr int kMaxDiffPinned = 5;

// A page as the device sends it: libjpeg-turbo's stream; for the feeder the frame height 0 and
// the true height in a DNL segment right after the scan data.
std::vector<BYTE> DevicePage(int width, int height, bool feeder, std::vector<BYTE>* pixels = nullptr) {
    qvtest::EncodeParams p;
    p.width = width;
    p.height = height;
    p.hLuma = p.vLuma = 2;
    p.quality = 90;
    std::vector<BYTE> jpeg = qvtest::EncodeJpeg(qvtest::MakeNoisyImage(width, height, 3, 30, 11), p);
    if (pixels) *pixels = jpeg;
    if (feeder) {
        for (size_t i = 2; i + 6 < jpeg.size(); ++i) {
            if (jpeg[i] == 0xFF && jpeg[i + 1] == 0xC0) {
                jpeg[i + 5] = jpeg[i + 6] = 0;
                break;
            }
        }
        const BYTE dnl[] = {0xFF, 0xDC, 0x00, 0x04, static_cast<BYTE>(height >> 8), static_cast<BYTE>(height)};
        jpeg.insert(jpeg.end() - 2, dnl, dnl + 6);
    }
    return jpeg;
}

class JpegPageTest : public qvtest::EngineFixture {
protected:
    void SetUp() override {
        EngineFixture::SetUp();
        ASSERT_EQ(S_OK, m_engine->Init());
        m_script.format = 2;
    }
    void TearDown() override {
        m_engine->ReleaseScanJob();
        m_engine->Deinit();
        EXPECT_EQ(0, m_script.jobs.load());
        EngineFixture::TearDown();
    }
    std::vector<BYTE> ReadPage(ULONG request) { return qvtest::ReadEnginePage(*m_engine, request); }
    // The device's page and the colour page the job announces for it.
    void Serve(std::vector<BYTE> page, ULONG width) {
        m_script.page = std::move(page);
        m_script.imageWidth = width;
        m_script.bytesPerLine = 3 * width;
    }
};

TEST_F(JpegPageTest, RowsAreLibjpegTurbosForPlatenAndFeederPages) {
    const int kW = 101, kH = 67;
    for (bool feeder : {false, true}) {
        for (ULONG request : {4u, 999u, 3u * kW * 5, 1u << 16}) {
            SCOPED_TRACE(testing::Message() << (feeder ? "feeder" : "platen") << " request " << request);
            std::vector<BYTE> stream;
            Serve(DevicePage(kW, kH, feeder, &stream), kW);
            m_script.inputSource = feeder ? 2 : 1;
            m_script.readSizes.clear();
            const int stopsBefore = m_script.stopScans.load();
            ASSERT_EQ(S_OK, m_engine->StartScan());
            const std::vector<BYTE> rows = ReadPage(request);
            const qvtest::RefImage ref = qvtest::DecodeJpegRef(stream);
            ASSERT_TRUE(ref.ok) << ref.error;
            ASSERT_EQ(ref.pixels.size(), rows.size());
            EXPECT_LE(qvtest::MaxDiff(rows, ref.pixels), kMaxDiffPinned);
            // Device reads of a fifth of the request (the whole request below 5 bytes).
            for (ULONG size : m_script.readSizes) ASSERT_EQ(request < 5 ? request : request / 5, size);
            // Once complete: the end of the data, no bytes (never white rows).
            std::vector<BYTE> after(request, 0);
            ULONG read = 7;
            EXPECT_EQ(S_FALSE, m_engine->ReadScan(after.data(), request, &read));
            EXPECT_EQ(0u, read);
            EXPECT_EQ(std::vector<BYTE>(request, 0), after);
            BYTE frontPanel = 0;
            EXPECT_EQ(S_OK, m_engine->StopScan(&frontPanel, FALSE));
            // The job's page stopped once at the end of its data and once by the engine.
            EXPECT_EQ(stopsBefore + 2, m_script.stopScans.load());
        }
    }
}

TEST_F(JpegPageTest, AnImageEndingExactlyAtTheRequestsEndIsSOK) {
    const int kW = 40, kH = 24;
    Serve(DevicePage(kW, kH, false), kW);
    ASSERT_EQ(S_OK, m_engine->StartScan());
    const ULONG total = kW * kH * 3;
    std::vector<BYTE> buffer(total);
    ULONG read = 5;
    EXPECT_EQ(S_OK, m_engine->ReadScan(buffer.data(), 0, &read));  // nothing asked, nothing read
    EXPECT_EQ(5u, read);
    EXPECT_EQ(E_FAIL, m_engine->UseImagePipeLine(buffer.data(), 0, &read));
    EXPECT_EQ(S_OK, m_engine->ReadScan(buffer.data(), total, &read));
    EXPECT_EQ(total, read);
    // The next request finds the image complete: S_FALSE with no bytes, so a reader sees that the
    // image ended here and not with rows of white.
    EXPECT_EQ(S_FALSE, m_engine->ReadScan(buffer.data(), 10, &read));
    EXPECT_EQ(0u, read);
}

TEST_F(JpegPageTest, AHostCancelEndsThePageWithNoBytes) {
    Serve(DevicePage(800, 600, false), 800);  // far more than the first request reads
    ASSERT_EQ(S_OK, m_engine->StartScan());
    std::vector<BYTE> buffer(3000);
    ULONG read = 0;
    ASSERT_EQ(S_OK, m_engine->ReadScan(buffer.data(), 3000, &read));
    m_engine->SetCancel(1);
    read = 99;
    EXPECT_EQ(kCancelled, m_engine->ReadScan(buffer.data(), 3000, &read));
    EXPECT_EQ(0u, read);
    EXPECT_EQ(1, m_script.stopScansNoWait.load());  // the job's page stopped without waiting
}

TEST_F(JpegPageTest, JobFailuresAndUndecodableDataEndThePage) {
    struct Case {
        const char* name;
        HRESULT readFailure;
        std::vector<BYTE> page;
        HRESULT expected;
    } cases[] = {
        {"job cancelled by the host", kCancelledHost, DevicePage(40, 24, false), kCancelledHost},
        {"job cancelled", kCancelled, DevicePage(40, 24, false), kCancelled},
        {"transfer failure", E_FAIL, DevicePage(40, 24, false), E_FAIL},
        {"not a JPEG stream", S_OK, std::vector<BYTE>(40000, 0x00), E_FAIL},
        {"no data at all", S_OK, {}, E_FAIL},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        m_script.readFailure = c.readFailure;
        Serve(c.page, 40);
        ASSERT_EQ(S_OK, m_engine->StartScan());
        std::vector<BYTE> buffer(5000);
        HRESULT hr = S_OK;
        ULONG read = 1;
        for (int i = 0; i < 100 && hr == S_OK; ++i) hr = m_engine->ReadScan(buffer.data(), 5000, &read);
        EXPECT_EQ(c.expected, hr);
        EXPECT_EQ(0u, read);
        BYTE frontPanel = 0;
        m_engine->StopScan(&frontPanel, FALSE);
    }
}

// Hostile pages from the device: every one ends within a bounded number of requests with the
// end of the image (white rows for what is missing) or E_FAIL, never more bytes than the image
// holds, and nothing overread (AddressSanitizer).
TEST_F(JpegPageTest, HostilePagesEndTheImageOrFail) {
    const std::vector<BYTE> good = DevicePage(64, 48, false);
    const std::vector<BYTE> feeder = DevicePage(64, 48, true);
    auto cut = [](const std::vector<BYTE>& v, size_t n) { return std::vector<BYTE>(v.begin(), v.begin() + n); };
    std::vector<BYTE> noise(30000);
    for (size_t i = 0; i < noise.size(); ++i) noise[i] = static_cast<BYTE>((i * 2654435761u) >> 13);
    struct Case {
        const char* name;
        std::vector<BYTE> page;
        LONG source;
    } cases[] = {
        {"header only", cut(good, 200), 1},
        {"cut in the scan data", cut(good, good.size() / 2), 1},
        {"no end marker", cut(good, good.size() - 2), 1},
        {"feeder page without its DNL", cut(feeder, feeder.size() - 8), 2},
        {"noise", noise, 1},
        {"start of image only", {0xFF, 0xD8}, 1},
        {"fill bytes", std::vector<BYTE>(20000, 0xFF), 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Serve(c.page, 64);
        m_script.inputSource = c.source;
        ASSERT_EQ(S_OK, m_engine->StartScan());
        std::vector<BYTE> buffer(4096);
        HRESULT hr = S_OK;
        ULONG read = 0;
        int calls = 0;
        for (; calls < 20000 && hr == S_OK; ++calls) hr = m_engine->ReadScan(buffer.data(), 4096, &read);
        EXPECT_LT(calls, 20000);
        EXPECT_TRUE(hr == S_FALSE || hr == E_FAIL) << std::hex << hr;
        BYTE frontPanel = 0;
        m_engine->StopScan(&frontPanel, FALSE);
    }
}

// A frame that does not match the job's page (the device's own width and line length) fails the
// page before any row is handed out, and every later read of it: a frame far larger or far
// smaller than the page, or a grey frame on a colour page.
TEST_F(JpegPageTest, AFrameThatDoesNotMatchThePageFailsItBeforeAnyRow) {
    qvtest::EncodeParams grey;
    grey.width = 637;
    grey.height = 8;
    grey.components = 1;
    std::vector<BYTE> huge = DevicePage(16, 16, false);
    for (size_t i = 2; i + 8 < huge.size(); ++i) {
        if (huge[i] == 0xFF && huge[i + 1] == 0xC0) {  // the frame claims 65500 x 65500
            huge[i + 5] = huge[i + 7] = 0xFF;
            huge[i + 6] = huge[i + 8] = 0xDC;
            break;
        }
    }
    const struct {
        const char* name;
        std::vector<BYTE> page;
    } cases[] = {
        {"16 x 16", DevicePage(16, 16, false)},
        {"65500 x 65500", huge},
        {"grey", qvtest::EncodeJpeg(qvtest::MakeNoisyImage(637, 8, 1, 30, 3), grey)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Serve(c.page, 637);  // 1911 bytes a line
        ASSERT_EQ(S_OK, m_engine->StartScan());
        std::vector<BYTE> buffer(1911 * 8);
        for (int call = 0; call < 2; ++call) {
            ULONG read = 7;
            EXPECT_EQ(E_FAIL, m_engine->ReadScan(buffer.data(), static_cast<ULONG>(buffer.size()), &read));
            EXPECT_EQ(0u, read);
        }
        BYTE frontPanel = 0;
        m_engine->StopScan(&frontPanel, FALSE);
    }
    // The page the job announces passes.
    Serve(DevicePage(637, 8, false), 637);
    ASSERT_EQ(S_OK, m_engine->StartScan());
    EXPECT_EQ(1911u * 8, ReadPage(1911 * 3).size());
}

}  // namespace
