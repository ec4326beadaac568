// The port status thread on the virtual clock: device states become printer and job status, the
// first pass always reports, a stopped thread leaves the printer idle; the wait of EndDocPort; and
// the thread's fields read by the spooler thread meanwhile (run under ThreadSanitizer too).
#include "tests/status/langmonitor/MonitorFixture.h"

#include "status/langmonitor/MonitorLog.h"
#include "status/langmonitor/SlmErrors.h"
#include "status/langmonitor/SpoolerStatus.h"

#include "platform/clock.h"

#include <memory>

namespace {

using namespace QVLangMonitor;
using lmtest::IdWithState;

class StatusThreadTest : public lmtest::MonitorFixture {
protected:
    // Every case runs on the virtual clock, from before the port opens until the monitor is shut
    // down (the base's TearDown stops the threads before the clock goes).
    void SetUp() override {
        m_clock = std::make_unique<plat::clock::VirtualClock>(5000);
        lmtest::MonitorFixture::SetUp();
    }
    // The port opened through the monitor and set up for job 1; its status thread started when the
    // device answers `id`.
    TPortEntry& StartOn(const std::string& id) {
        HANDLE handle = Open();
        EXPECT_NE(handle, nullptr);
        TPortEntry& record = Record(handle);
        m_id.Set(id);
        EXPECT_EQ(record.StartStatusThread(), S_OK);
        return record;
    }
    // Lets the status thread run its next pass: it sleeps 1000 ms between passes, and virtual time
    // moves only while every thread waits, so a pass that began has ended when this returns.
    static void NextPass() { Sleep(1000); }
    static void SetPrinterStatus(DWORD status) {
        std::u16string name = lmtest::kPrinter;
        HANDLE printer = nullptr;
        PRINTER_DEFAULTSW admin{nullptr, nullptr, PRINTER_ACCESS_ADMINISTER};
        ASSERT_TRUE(OpenPrinterW(name.data(), &printer, &admin));
        ASSERT_TRUE(SetPrinterW(printer, 0, reinterpret_cast<LPBYTE>(static_cast<uintptr_t>(status)),
                                PRINTER_CONTROL_SET_STATUS));
        ClosePrinter(printer);
    }

    std::unique_ptr<plat::clock::VirtualClock> m_clock;
};

TEST_F(StatusThreadTest, DeviceStatesBecomePrinterAndJobStatus) {
    TPortEntry& record = StartOn(IdWithState(2));
    Sleep(500);  // the first pass
    EXPECT_EQ(PrinterStatus(), DWORD(PRINTER_STATUS_PRINTING));
    EXPECT_TRUE(record.bStatusValid);

    struct Step {
        std::string id;
        bool answers;
        DWORD printer;  // the printer's status after the pass
        DWORD job;      // the job's status after it
        DWORD state;    // eDevPrinterState after it
    };
    const Step steps[] = {
        {IdWithState(9), true, PRINTER_STATUS_PAPER_OUT, JOB_STATUS_PAPEROUT, 9},
        {IdWithState(2), true, PRINTER_STATUS_PRINTING, 0, 2},
        {IdWithState(14), true, PRINTER_STATUS_PAPER_JAM, JOB_STATUS_ERROR, 14},
        {IdWithState(0), true, 0, 0, 0},
        {IdWithState(1, true), true, PRINTER_STATUS_DOOR_OPEN, JOB_STATUS_ERROR, 1},
        {IdWithState(1), true, 0, 0, 1},
        {"MFG:ZQ;S:0380;", true, PRINTER_STATUS_USER_INTERVENTION, JOB_STATUS_ERROR, 255},
        // A status field of another version: the read fails, the state stays.
        {"MFG:ZQ;S:0480000000000000000200;", true, PRINTER_STATUS_USER_INTERVENTION, JOB_STATUS_ERROR, 255},
        {IdWithState(26), true, PRINTER_STATUS_NO_TONER, JOB_STATUS_ERROR, 26},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.id);
        m_id.Set(step.id, step.answers);
        NextPass();
        EXPECT_EQ(PrinterStatus(), step.printer);
        EXPECT_EQ(JobStatus(), step.job);
        EXPECT_EQ(record.eDevPrinterState, step.state);
        EXPECT_EQ(record.nSpoolPrinterStatus, step.printer);
    }

    // The port monitor's query fails: the status is no longer valid, and the printer keeps what
    // was set until a read succeeds again.
    m_id.Set("", false);
    NextPass();
    EXPECT_FALSE(record.bStatusValid);
    EXPECT_EQ(record.nSpoolPrinterStatus, 0u);
    EXPECT_EQ(PrinterStatus(), DWORD(PRINTER_STATUS_NO_TONER));
    m_id.Set(IdWithState(26));
    NextPass();
    EXPECT_TRUE(record.bStatusValid);
    EXPECT_EQ(PrinterStatus(), DWORD(PRINTER_STATUS_NO_TONER));

    // A stopped thread leaves the printer idle; its exit code is its last read's result.
    record.StopStatusThread();
    EXPECT_EQ(PrinterStatus(), 0u);
    EXPECT_EQ(record.hStatusThread, nullptr);
    EXPECT_EQ(record.hStopEvent, nullptr);
}

TEST_F(StatusThreadTest, FirstPassOfEveryThreadReportsAndNetworkPortsMirrorThePrinter) {
    TPortEntry& record = StartOn(IdWithState(9));
    Sleep(500);
    record.StopStatusThread();
    SetPrinterStatus(PRINTER_STATUS_PAUSED);
    // The record still holds paper out; the new thread sets it all the same.
    ASSERT_EQ(record.StartStatusThread(), S_OK);
    Sleep(500);
    EXPECT_EQ(PrinterStatus(), DWORD(PRINTER_STATUS_PAPER_OUT));
    record.StopStatusThread();

    // On a TCP or WSD port the device ID is not read: the printer's own status is mirrored.
    const DWORD queries = Monitor().Get().queries;
    record.bTcpPort = TRUE;
    SetPrinterStatus(PRINTER_STATUS_OFFLINE);
    ASSERT_EQ(record.StartStatusThread(), S_OK);
    Sleep(500);
    EXPECT_EQ(record.nSpoolPrinterStatus, DWORD(PRINTER_STATUS_OFFLINE));
    EXPECT_TRUE(record.bStatusValid);
    record.strPrinterName = u"Gone";
    NextPass();
    EXPECT_EQ(record.nSpoolPrinterStatus, DWORD(PRINTER_STATUS_NOT_AVAILABLE));
    record.strPrinterName = lmtest::kPrinter;
    record.StopStatusThread();
    EXPECT_EQ(Monitor().Get().queries, queries);
}

// The wait of EndDocPort ends when the device is no longer busy with the job, and at once for pen
// calibration (41) and for a state the device cannot tell (255), which would otherwise hold the
// job until it is deleted.
TEST_F(StatusThreadTest, EndDocWaitEndsWhenTheDeviceIsDone) {
    HANDLE handle = Open();
    ASSERT_NE(handle, nullptr);
    TPortEntry& record = Record(handle);
    struct Case {
        std::string id;
        bool ends;  // without anything else changing
    };
    const Case cases[] = {{IdWithState(41), true}, {"S:0380;", true}, {IdWithState(1), true},
                          {IdWithState(2), false}, {IdWithState(14), false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        m_id.Set(c.id);
        ASSERT_EQ(record.StartStatusThread(), S_OK);
        Sleep(500);
        HANDLE waiter = CreateThread(
            nullptr, 0,
            [](LPVOID parameter) -> DWORD {
                WaitOnDevPrinterState(*static_cast<TPortEntry*>(parameter));
                return 0;
            },
            &record, 0, nullptr);
        ASSERT_NE(waiter, nullptr);
        const DWORD waited = WaitForSingleObject(waiter, 30000);
        EXPECT_EQ(waited == WAIT_OBJECT_0, c.ends);
        if (waited != WAIT_OBJECT_0) {
            m_id.Set(IdWithState(0));  // the device is done: the wait ends within a pass
            EXPECT_EQ(WaitForSingleObject(waiter, 3000), DWORD(WAIT_OBJECT_0));
        }
        CloseHandle(waiter);
        record.StopStatusThread();
    }
    // Without a status thread the wait does not hold at all.
    WaitOnDevPrinterState(record);
}

// The status thread writes the job's status and the device state while the spooler thread reads
// the job (its own reads use buffers of their own) and the fields.
TEST_F(StatusThreadTest, SpoolerThreadReadsWhileTheThreadPolls) {
    TPortEntry& record = StartOn(IdWithState(2));
    QVLogging::CLogFunction log(MonitorLogModule(), SourceLangMonitorInfc(), u"SpoolerThread", __LINE__);
    DWORD seen = 0;
    for (int i = 0; i < 20; ++i) {
        m_id.Set(IdWithState(i % 2 ? 9 : 2));
        EXPECT_EQ(WithOpenPrinter(record, &GetSpoolerJobStatus, 0, log), S_OK);
        seen |= record.jobStatus | record.nSpoolPrinterStatus | record.eDevPrinterState;
        Sleep(300);
    }
    record.StopStatusThread();
    EXPECT_NE(seen & PRINTER_STATUS_PAPER_OUT, 0u);
}

}  // namespace
