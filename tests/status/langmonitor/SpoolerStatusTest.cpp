// The device status field, its mapping to spooler printer status and job bits, the log texts, and
// the spooler operations of the monitor.
#include "tests/status/langmonitor/MonitorFixture.h"

#include "status/langmonitor/SlmErrors.h"
#include "status/langmonitor/SpoolerStatus.h"

#include "foundation/logging/LogFunction.h"
#include "status/langmonitor/MonitorLog.h"

#include "platform/text.h"

namespace {

using namespace QVLangMonitor;

TEST(DeviceStatus, FieldDecodesToStateAndCover) {
    struct Case {
        const char16_t* field;
        DWORD state;
        bool cover;
        DWORD printer;
    };
    // The cases show the third character choosing the cover (8 closed, 9 open) and the last two
    // read as hex: "…0e" gives 14, which maps to PAPER_JAM. A field of 17 characters or "0380"
    // gives state 255, which maps to DOOR_OPEN with the cover open and to USER_INTERVENTION
    // otherwise; a non-hex digit gives state 0, which maps to 0.
    const Case cases[] = {
        {u"038000000000000002", 2, false, PRINTER_STATUS_PRINTING},
        {u"039000000000000002", 2, true, PRINTER_STATUS_DOOR_OPEN},  // the cover wins
        {u"03900000000000000", 255, true, PRINTER_STATUS_DOOR_OPEN},
        {u"038000000000000009", 9, false, PRINTER_STATUS_PAPER_OUT},
        {u"03800000000000000e", 14, false, PRINTER_STATUS_PAPER_JAM},  // lower-case digits read too
        {u"03800000000000001A", 26, false, PRINTER_STATUS_NO_TONER},
        {u"038000000000000004", 4, false, PRINTER_STATUS_BUSY},
        {u"038000000000000007", 7, false, PRINTER_STATUS_BUSY},
        {u"038000000000000008", 8, false, PRINTER_STATUS_BUSY},
        {u"038000000000000016", 22, false, PRINTER_STATUS_OUTPUT_BIN_FULL},
        {u"038000000000000010", 16, false, PRINTER_STATUS_PAPER_PROBLEM},
        {u"038000000000000029", 41, false, PRINTER_STATUS_USER_INTERVENTION},
        {u"03800000000000003C", 60, false, PRINTER_STATUS_USER_INTERVENTION},
        {u"03800000000000003D", 61, false, PRINTER_STATUS_USER_INTERVENTION},
        {u"038000000000000001", 1, false, 0},
        {u"03800000000000003B", 59, false, 0},
        {u"03800000000000000G", 0, false, 0},  // not a digit: 0
        {u"0380", 255, false, PRINTER_STATUS_USER_INTERVENTION},
    };
    for (const Case& c : cases) {
        // gtest traces take narrow text, so the field is converted to UTF-8.
        SCOPED_TRACE(plat::Utf16ToUtf8(c.field));
        const DeviceStatus status = DecodeStatusField(c.field);
        EXPECT_EQ(status.state, c.state);
        EXPECT_EQ(status.coverOpen, c.cover);
        EXPECT_EQ(MapDeviceState(status), c.printer);
    }
}

TEST(DeviceStatus, JobBitsFollowThePrinterStatus) {
    constexpr DWORD kAll = JOB_STATUS_ERROR | JOB_STATUS_PRINTING | JOB_STATUS_PAPEROUT | JOB_STATUS_PAUSED;
    // With printer status 0, the third argument decides whether all bits but PAUSED are cleared
    // (true) or all are kept (false).
    EXPECT_EQ(NewJobStatus(0, kAll, true), JOB_STATUS_PAUSED);
    EXPECT_EQ(NewJobStatus(0, kAll, false), kAll);
    EXPECT_EQ(NewJobStatus(PRINTER_STATUS_PAPER_OUT, 0, true), JOB_STATUS_PAPEROUT);
    // BUSY leaves the job bits as they were; PRINTING keeps PRINTING and PAUSED but drops ERROR
    // and PAPEROUT.
    EXPECT_EQ(NewJobStatus(PRINTER_STATUS_BUSY, kAll, true), kAll);
    EXPECT_EQ(NewJobStatus(PRINTER_STATUS_PRINTING, kAll, true), JOB_STATUS_PRINTING | JOB_STATUS_PAUSED);
    // A jam or an open door sets JOB_STATUS_ERROR whatever the third argument is.
    EXPECT_EQ(NewJobStatus(PRINTER_STATUS_PAPER_JAM, 0, true), JOB_STATUS_ERROR);
    EXPECT_EQ(NewJobStatus(PRINTER_STATUS_DOOR_OPEN, 0, false), JOB_STATUS_ERROR);
}

TEST(DeviceStatus, LogTexts) {
    EXPECT_EQ(FormatDeviceState(0), u", PS_Idle");
    EXPECT_EQ(FormatDeviceState(61), u", PS_AttentionNeeded");
    // 61 (0x3D) is the last named state; any higher one gets the out-of-range text.
    EXPECT_EQ(FormatDeviceState(62), u" ** > 0x3D! **");
    EXPECT_EQ(FormatJobStatus(JOB_STATUS_ERROR | JOB_STATUS_RESTART | JOB_STATUS_COMPLETE),
              u", JOB_STATUS_ERROR, JOB_STATUS_RESTART");
    EXPECT_EQ(FormatPrinterStatus(PRINTER_STATUS_PAUSED | PRINTER_STATUS_DRIVER_UPDATE_NEEDED),
              u", PRINTER_STATUS_PAUSED, PRINTER_STATUS_DRIVER_UPDATE_NEEDED");
    // Each set flag is named after a ", " separator; 0 gives an empty string.
    EXPECT_EQ(FormatLMFlags(0x3F), u", LMF_DISABLE_ALL, LMF_DISABLE_SPOOLER_STATUS, LMF_DISABLE_ASYNCUI_STATUS, "
                                   u"LMF_DISABLE_IDLE_WAIT, LMF_SAVE_RAW_DATA, LMF_LOG_DRIVER_START_TIME");
    EXPECT_EQ(FormatLMFlags(0), u"");
}

class SpoolerOperationTest : public lmtest::MonitorFixture {
protected:
    // Log function handed to every spooler operation under test.
    QVLogging::CLogFunction m_log{MonitorLogModule(), SourceLangMonitorInfc(), u"SpoolerOperationTest", __LINE__};
};

TEST_F(SpoolerOperationTest, OperationsNeedAPrinterAndAJob) {
    TPortEntry record;
    // With no printer name, WithOpenPrinter fails before it checks the function.
    EXPECT_EQ(WithOpenPrinter(record, &GetSpoolerJobStatus, 0, m_log), E_SLM_MISSING_PRINTER_NAME);
    record.strPrinterName = lmtest::kPrinter;
    EXPECT_EQ(WithOpenPrinter(record, nullptr, 0, m_log), E_SLM_NULL_PRINTER_FUNC);
    // Called directly with a null printer handle, the operation refuses it.
    EXPECT_EQ(GetSpoolerJobStatus(record, nullptr, 0, m_log), E_INVALIDARG);
    record.strPrinterName = u"No Such Printer";
    // A printer name the spooler does not know comes back as the Win32 error wrapped in an
    // HRESULT, and its status reads as NOT_AVAILABLE.
    EXPECT_EQ(WithOpenPrinter(record, &GetSpoolerJobStatus, 0, m_log), HRESULT_FROM_WIN32(ERROR_INVALID_PRINTER_NAME));
    EXPECT_EQ(GetPrinterStatus(record), DWORD(PRINTER_STATUS_NOT_AVAILABLE));

    // Job id 0 names no job: the read fails and the status stays.
    record.strPrinterName = lmtest::kPrinter;
    record.jobStatus = JOB_STATUS_PAUSED;
    EXPECT_EQ(WithOpenPrinter(record, &GetSpoolerJobStatus, 0, m_log), HRESULT_FROM_WIN32(ERROR_INVALID_PARAMETER));
    EXPECT_EQ(record.jobStatus, DWORD(JOB_STATUS_PAUSED));

    record.dwJobId = 1;
    // The DWORD argument is passed on as the job control code; the spooler's job record is read
    // back to see it applied.
    EXPECT_EQ(WithOpenPrinter(record, &SetSpoolerJobControl, JOB_CONTROL_LAST_PAGE_EJECTED, m_log), S_OK);
    plat::spool::JobRecord job;
    ASSERT_EQ(plat::spool::GetJobRecord(lmtest::kPrinter, 1, job), DWORD(ERROR_SUCCESS));
    EXPECT_TRUE(job.lastPageEjected);
}

// A job record longer than the first buffer (a long document name) is read whole, so that a
// job being deleted is seen as such.
TEST_F(SpoolerOperationTest, LongJobRecordIsReadWhole) {
    // The document name alone takes 6000 bytes of the job record.
    const std::u16string longName(3000, u'n');
    ASSERT_EQ(plat::spool::AddJobs(lmtest::kPrinter, {longName}), DWORD(ERROR_SUCCESS));
    plat::spool::SpooledJob taken;
    ASSERT_EQ(plat::spool::TakeNextJob(lmtest::kPrinter, taken), DWORD(ERROR_SUCCESS));  // job 1 prints
    ASSERT_EQ(plat::spool::TakeNextJob(lmtest::kPrinter, taken), DWORD(ERROR_SUCCESS));  // job 2 too
    ASSERT_EQ(taken.document, longName);
    std::u16string printer = lmtest::kPrinter;
    HANDLE handle = nullptr;
    ASSERT_TRUE(OpenPrinterW(printer.data(), &handle, nullptr));
    // Job 2 is printing, so deleting it marks it as being deleted instead of removing it, and its
    // record can still be read.
    ASSERT_TRUE(SetJobW(handle, taken.id, 0, nullptr, JOB_CONTROL_DELETE));
    ClosePrinter(handle);

    TPortEntry record;
    record.strPrinterName = lmtest::kPrinter;
    record.dwJobId = taken.id;
    EXPECT_EQ(WithOpenPrinter(record, &GetSpoolerJobStatus, 0, m_log), S_OK);
    EXPECT_EQ(record.jobStatus & JOB_STATUS_DELETING, JOB_STATUS_DELETING);

    // Setting the printer status reads the long record whole as well, and writes its bits back.
    record.bStatusValid = TRUE;
    EXPECT_EQ(WithOpenPrinter(record, &SetSpoolPrinterStatus, PRINTER_STATUS_PAPER_OUT, m_log), S_OK);
    // Both the job's PAPEROUT bit and the printer's status are written back to the spooler.
    EXPECT_EQ(JobStatus(taken.id) & JOB_STATUS_PAPEROUT, JOB_STATUS_PAPEROUT);
    EXPECT_EQ(PrinterStatus(), DWORD(PRINTER_STATUS_PAPER_OUT));
}

}  // namespace
