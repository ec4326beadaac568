// The read-ahead thread against the scripted scanner, on the virtual clock: the size of its reads
// (whole lines, at least 16 a buffer) and the bytes through its ring, the ways a page ends (the
// scanner's end of page, S_FALSE, a failed or empty read), a reader that comes before the data,
// and a cancel while ReadScanEx blocks, with and without the scanner's cancel event.
#include "tests/support/ScopedRoot.h"
#include "tests/wia/client/ScriptedScanner.h"
#include "wia/client/ScanThreadGlyxo.h"

#include "platform/clock.h"
#include "scanner/contract/DriverErrors.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace {

using clienttest::ReadAnswer;
using clienttest::ScannerScript;
using clienttest::ScriptedScanner;
using Glyxo::CScanThreadGlyxo;

constexpr ULONG kSession = 0x51;

struct Drained {
    std::vector<BYTE> bytes;
    HRESULT hr = S_OK;
    ULONG error = 0;
    int timeouts = 0;
    bool failed = false;  // Scan answered false
};

class ScanThread : public ::testing::Test {
protected:
    void Make(ScannerScript script) {
        m_scanner = new ScriptedScanner(std::move(script));
        m_thread.SetScanner(m_scanner, kSession);
    }
    void TearDown() override {
        m_thread.Close();
        if (m_scanner) m_scanner->Release();
    }

    // Reads until the page's outcome in chunks of `chunk` bytes.
    Drained Drain(ULONG chunk, int maxTimeouts = 8) {
        Drained out;
        std::vector<BYTE> buffer(chunk);
        for (int call = 0; call < 10000; ++call) {
            ULONG given = 0, error = 0;
            BOOL timedOut = FALSE;
            HRESULT hr = S_OK;
            if (!m_thread.Scan(buffer.data(), chunk, &given, 250, &timedOut, &error, &hr)) {
                out.failed = true;
                break;
            }
            out.bytes.insert(out.bytes.end(), buffer.begin(), buffer.begin() + given);
            if (timedOut && ++out.timeouts > maxTimeouts) break;
            if (error != 0 || FAILED(hr)) {
                out.hr = hr;
                out.error = error;
                break;
            }
        }
        return out;
    }

    static bool IsPattern(const std::vector<BYTE>& bytes) {
        for (size_t i = 0; i < bytes.size(); ++i)
            if (bytes[i] != ScriptedScanner::PatternByte(i)) return false;
        return true;
    }

    std::vector<std::string> Reads() {
        std::vector<std::string> reads;
        for (const std::string& call : m_scanner->Calls())
            if (call.rfind("ReadScanEx", 0) == 0) reads.push_back(call);
        return reads;
    }

    qvtest::ScopedRoot m_root;
    plat::clock::VirtualClock m_clock{1000};
    ScriptedScanner* m_scanner = nullptr;
    CScanThreadGlyxo m_thread;
};

struct SizeCase {
    const char* name;
    LONG bytesPerLine;
    LONG lines;
    std::vector<ReadAnswer> answers;
    std::vector<std::string> reads;  // what ReadScanEx was asked, in order
};

const ReadAnswer kFull;

const SizeCase kSizeCases[] = {
    // 262144 bytes hold 13 lines: doubled to 26 lines, 520000 bytes.
    {"TwentyThousandByteLines", 20000, 100, {kFull, kFull, kFull, kFull},
     {"ReadScanEx(520000)", "ReadScanEx(520000)", "ReadScanEx(520000)", "ReadScanEx(440000)"}},
    // 100-line buffers, 10 lines left: one read of exactly those lines, then the end of the page.
    {"TenLinesInHundredLineBuffers", 2621, 10, {kFull}, {"ReadScanEx(26210)"}},
    {"ThreeHundredByteLines", 300, 2000, {kFull, kFull, kFull},
     {"ReadScanEx(261900)", "ReadScanEx(261900)", "ReadScanEx(76200)"}},
    // Without a line structure: whole buffers until a short read.
    {"NoLineStructure", 0, 0, {kFull, kFull, {1000}},
     {"ReadScanEx(262144)", "ReadScanEx(262144)", "ReadScanEx(262144)"}},
};

class ScanThreadSizes : public ScanThread, public ::testing::WithParamInterface<SizeCase> {};

TEST_P(ScanThreadSizes, ReadsWholeLinesAndHandsOnEveryByte) {
    const SizeCase& c = GetParam();
    ScannerScript script;
    script.reads.assign(c.answers.begin(), c.answers.end());
    Make(script);
    ASSERT_TRUE(m_thread.Start(c.lines, c.bytesPerLine));
    const Drained page = Drain(100000);
    EXPECT_EQ(page.hr, S_OK);
    EXPECT_EQ(page.error, GERR_SCANNER_END_OF_PAGE);
    EXPECT_EQ(Reads(), c.reads);
    const size_t expected = c.bytesPerLine > 0 ? size_t(c.bytesPerLine) * c.lines : 2 * 262144 + 1000;
    EXPECT_EQ(page.bytes.size(), expected);
    EXPECT_TRUE(IsPattern(page.bytes));
    EXPECT_TRUE(m_thread.Stop());
    EXPECT_EQ(m_scanner->Count("StopScan"), 1u);
}

INSTANTIATE_TEST_SUITE_P(Cases, ScanThreadSizes, ::testing::ValuesIn(kSizeCases),
                         [](const ::testing::TestParamInfo<SizeCase>& info) { return std::string(info.param.name); });

struct EndCase {
    const char* name;
    std::vector<ReadAnswer> answers;
    HRESULT hr;
    ULONG error;
    size_t bytes;
};

// 100 lines of 300 bytes are asked in one read.
const EndCase kEndCases[] = {
    {"FeederEndOfPageWithItsLastRows", {{12000, E_FAIL, GERR_SCANNER_END_OF_PAGE}}, S_OK, GERR_SCANNER_END_OF_PAGE,
     12000},
    {"AdfEndOfPage", {{12000, S_OK, GERR_ADF_END_OF_PAGE}}, S_OK, GERR_SCANNER_END_OF_PAGE, 12000},
    // A flatbed page shorter than its buffer information: the scanner answers S_FALSE on the read
    // that carries the last rows, or on the read after them with no bytes.
    {"ShortPlatenPageEndsWithSFalse", {{12000, S_FALSE}}, S_OK, GERR_SCANNER_END_OF_PAGE, 12000},
    {"ShortPlatenPageThenSFalseWithoutBytes", {{12000}, {0, S_FALSE}}, S_OK, GERR_SCANNER_END_OF_PAGE, 12000},
    {"FailedRead", {{12000}, {0, E_FAIL, GERR_SCANNER_COMMUNICATION_FAILED}}, E_FAIL,
     GERR_SCANNER_COMMUNICATION_FAILED, 12000},
    {"FailedReadWithoutCode", {{0, E_FAIL, 0}}, E_FAIL, GERR_UNKNOWN, 0},
    {"EmptySuccessfulRead", {{0, S_OK}}, E_FAIL, GERR_UNKNOWN, 0},
    {"ImprinterWithoutPaper", {{0, E_FAIL, GERR_IMPRINTER_NO_PAPER}}, E_FAIL, GERR_IMPRINTER_NO_PAPER, 0},
};

class ScanThreadEnds : public ScanThread, public ::testing::WithParamInterface<EndCase> {};

TEST_P(ScanThreadEnds, ThePageEndsWithItsOutcome) {
    const EndCase& c = GetParam();
    ScannerScript script;
    script.reads.assign(c.answers.begin(), c.answers.end());
    Make(script);
    ASSERT_TRUE(m_thread.Start(100, 300));
    const Drained page = Drain(8000);
    EXPECT_EQ(page.hr, c.hr);
    EXPECT_EQ(page.error, c.error);
    // Rows read before a failure may be dropped with it; rows before an end of page never are.
    if (SUCCEEDED(c.hr)) {
        EXPECT_EQ(page.bytes.size(), c.bytes);
    } else {
        EXPECT_LE(page.bytes.size(), c.bytes);
    }
    EXPECT_TRUE(IsPattern(page.bytes));
    EXPECT_EQ(Reads().size(), c.answers.size());
    EXPECT_EQ(m_scanner->Count("ResetScanner"), c.error == GERR_IMPRINTER_NO_PAPER ? 1u : 0u);
}

INSTANTIATE_TEST_SUITE_P(Cases, ScanThreadEnds, ::testing::ValuesIn(kEndCases),
                         [](const ::testing::TestParamInfo<EndCase>& info) { return std::string(info.param.name); });

TEST_F(ScanThread, AReaderBeforeTheFirstRowsTimesOutAndThenGetsThem) {
    ScannerScript script;
    ReadAnswer slow;
    slow.block = true;
    script.reads = {slow};
    Make(script);
    EXPECT_FALSE(m_thread.IsStarted());
    BYTE buffer[64];
    ULONG given = 7, error = 7;
    BOOL timedOut = FALSE;
    HRESULT hr = E_FAIL;
    EXPECT_FALSE(m_thread.Scan(buffer, sizeof buffer, &given, 250, &timedOut, &error, &hr));  // not started
    ASSERT_TRUE(m_thread.Start(100, 300));
    ASSERT_TRUE(m_scanner->WaitBlocked(5000));
    ASSERT_TRUE(m_thread.Scan(buffer, sizeof buffer, &given, 250, &timedOut, &error, &hr));
    EXPECT_TRUE(timedOut);
    EXPECT_EQ(given, 0u);
    EXPECT_EQ(hr, S_OK);
    EXPECT_EQ(error, 0u);
    m_scanner->Unblock();
    const Drained page = Drain(8000);
    EXPECT_EQ(page.error, GERR_SCANNER_END_OF_PAGE);
    EXPECT_EQ(page.bytes.size(), 30000u);
}

struct CancelCase {
    const char* name;
    bool offersEventNotify;
    ULONG appEvents;
    bool sendsAppEvent;
    HRESULT hr;
};

const CancelCase kCancelCases[] = {
    // The scanner ends the pending read with its cancel error.
    {"ThroughTheScannersCancelEvent", true, T_EVENT_SW_CANCEL, true, E_FAIL},
    // The thread's own event, seen when the pending read returns.
    {"EventNotifyWithoutTheCancelEvent", true, 0, false, E_ABORT},
    {"WithoutEventNotify", false, 0, false, E_ABORT},
};

class ScanThreadCancel : public ScanThread, public ::testing::WithParamInterface<CancelCase> {};

TEST_P(ScanThreadCancel, ACancelWhileReadScanExBlocksEndsThePageWithError16) {
    const CancelCase& c = GetParam();
    ScannerScript script;
    if (c.offersEventNotify) script.offered = {IID_IEventNotify};
    script.events.dwAppEventsSupported = c.appEvents;
    ReadAnswer slow;
    slow.block = true;
    script.reads = {ReadAnswer(), slow, ReadAnswer()};
    Make(script);
    ASSERT_TRUE(m_thread.Start(1000, 300));
    ASSERT_TRUE(m_scanner->WaitBlocked(5000));
    std::thread canceller([&] {
        plat::clock::Join();
        m_thread.Cancel();
    });
    canceller.join();
    if (!c.sendsAppEvent) m_scanner->Unblock();
    const Drained page = Drain(300000);
    EXPECT_EQ(page.error, GERR_CANCEL_PRESSED);
    EXPECT_EQ(page.hr, c.hr);
    EXPECT_EQ(m_scanner->Count("SendAppEvent"), c.sendsAppEvent ? 1u : 0u);
    EXPECT_EQ(Reads().size(), 2u);
    EXPECT_TRUE(m_thread.Stop());
    EXPECT_EQ(m_scanner->Count("StopScan"), 1u);
}

INSTANTIATE_TEST_SUITE_P(Cases, ScanThreadCancel, ::testing::ValuesIn(kCancelCases),
                         [](const ::testing::TestParamInfo<CancelCase>& info) { return std::string(info.param.name); });

}  // namespace
