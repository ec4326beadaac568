// Print jobs of the stand-in spooler: printing from an application into a spool file, the job calls
// (GetJobW, SetJobW), the printer's status and the spooler host's side of the jobs.
#include <windows.h>

#include "platform/spoolseed.h"
#include "tests/support/ScopedRoot.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <unistd.h>

namespace spool = plat::spool;

namespace {

// Each test gets printer ZQ, with its driver and USB001 port, in a fresh root. It has two handles
// on it: m_admin, opened with PRINTER_ACCESS_ADMINISTER, and m_user, opened with the default
// access.
class JobTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(spool::AddDriver({.name = u"ZQ Laser"}), DWORD(ERROR_SUCCESS));
        ASSERT_EQ(spool::AddPort(u"USB001", u"Local Port", u"Virtual USB port"), DWORD(ERROR_SUCCESS));
        ASSERT_EQ(spool::AddPrinter({.name = u"ZQ", .port = u"USB001", .driver = u"ZQ Laser"}), DWORD(ERROR_SUCCESS));
        PRINTER_DEFAULTSW admin{nullptr, nullptr, PRINTER_ACCESS_ADMINISTER};
        ASSERT_TRUE(OpenPrinterW(const_cast<LPWSTR>(u"ZQ"), &m_admin, &admin));
        ASSERT_TRUE(OpenPrinterW(const_cast<LPWSTR>(u"ZQ"), &m_user, nullptr));
    }
    void TearDown() override {
        ClosePrinter(m_admin);
        ClosePrinter(m_user);
    }
    // Returns the new job's id, or 0 when StartDocPrinterW refuses.
    DWORD StartDoc(HANDLE printer, const char16_t* name) {
        DOC_INFO_1W doc{const_cast<LPWSTR>(name), nullptr, nullptr};
        return StartDocPrinterW(printer, 1, reinterpret_cast<LPBYTE>(&doc));
    }
    // Counts as a success only if the call succeeds and every byte is reported written.
    bool Write(HANDLE printer, const std::string& data) {
        DWORD written = 0;
        return WritePrinter(printer, const_cast<char*>(data.data()), DWORD(data.size()), &written) &&
               written == data.size();
    }
    // 0xDEAD stands for "no record", so a job that has gone can be told apart from one with status
    // 0.
    DWORD Status(DWORD job) {
        spool::JobRecord record;
        return spool::GetJobRecord(u"ZQ", job, record) == ERROR_SUCCESS ? record.status : 0xDEAD;
    }

    qvtest::ScopedRoot m_root;
    HANDLE m_admin = nullptr;
    HANDLE m_user = nullptr;
};

TEST_F(JobTest, ApplicationSpoolsAJobThatTheHostTakesReadsAndEnds) {
    // Writing before any StartDoc fails with ERROR_SPL_NO_STARTDOC.
    EXPECT_FALSE(Write(m_user, "x"));
    EXPECT_EQ(GetLastError(), ERROR_SPL_NO_STARTDOC);
    const DWORD job = StartDoc(m_user, u"Report");
    ASSERT_NE(job, 0u);
    // Only one document can be open on a handle at a time.
    EXPECT_EQ(StartDoc(m_user, u"Second"), 0u);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PRINTER_STATE);
    EXPECT_EQ(Status(job), DWORD(JOB_STATUS_SPOOLING));
    spool::SpooledJob taken;
    // An empty printer name lets the host take from any printer, but a job that is still spooling
    // is never handed out.
    EXPECT_EQ(spool::TakeNextJob(u"", taken), DWORD(ERROR_NO_MORE_ITEMS));  // still spooling
    ASSERT_TRUE(StartPagePrinter(m_user));
    ASSERT_TRUE(Write(m_user, "first "));
    ASSERT_TRUE(Write(m_user, "second"));
    ASSERT_TRUE(EndPagePrinter(m_user));
    ASSERT_TRUE(EndDocPrinter(m_user));
    // Once the document has ended, a second EndDocPrinter fails.
    EXPECT_FALSE(EndDocPrinter(m_user));

    ASSERT_EQ(spool::TakeNextJob(u"ZQ", taken), DWORD(ERROR_SUCCESS));
    EXPECT_EQ(taken.id, job);
    EXPECT_EQ(taken.document, u"Report");
    EXPECT_EQ(taken.datatype, u"RAW");
    EXPECT_EQ(taken.port, u"USB001");
    // The size 12 is the two writes, "first " (6 bytes) and "second" (6 bytes).
    EXPECT_EQ(taken.size, 12u);
    // Taking a job moves it from spooling to printing.
    EXPECT_EQ(Status(job), DWORD(JOB_STATUS_PRINTING));
    EXPECT_EQ(spool::TakeNextJob(u"", taken), DWORD(ERROR_NO_MORE_ITEMS));  // taken once
    std::vector<BYTE> data;
    {
        spool::JobData spoolFile;
        ASSERT_EQ(spoolFile.Open(job), DWORD(ERROR_SUCCESS));
        // A read returns at most the bytes asked for. Asking for 100 gives the remaining 6, and a
        // read at the end succeeds with no data.
        ASSERT_EQ(spoolFile.Read(6, data), DWORD(ERROR_SUCCESS));
        EXPECT_EQ(std::string(data.begin(), data.end()), "first ");
        ASSERT_EQ(spoolFile.Read(100, data), DWORD(ERROR_SUCCESS));
        EXPECT_EQ(std::string(data.begin(), data.end()), "second");
        ASSERT_EQ(spoolFile.Read(100, data), DWORD(ERROR_SUCCESS));
        EXPECT_TRUE(data.empty());
    }
    ASSERT_EQ(spool::FinishJob(u"ZQ", job), DWORD(ERROR_SUCCESS));
    // FinishJob removes both the record and the spool file.
    EXPECT_EQ(Status(job), 0xDEADu);
    spool::JobData gone;
    EXPECT_EQ(gone.Open(job), DWORD(ERROR_FILE_NOT_FOUND));
}

TEST_F(JobTest, GetJobGivesTheWholeRecordOrItsSize) {
    const std::u16string longName(1500, u'd');
    // A 1500-unit name takes more than 3000 bytes, so the 2048-byte buffer is too small, and
    // needed reports the full size. The buffers are made of uint64_t so the strings the record
    // points to are aligned, and needed / 8 + 1 elements always cover needed bytes.
    const DWORD job = StartDoc(m_user, longName.c_str());
    ASSERT_NE(job, 0u);
    DWORD needed = 0;
    std::vector<uint64_t> small(2048 / 8);
    EXPECT_FALSE(GetJobW(m_user, job, 1, reinterpret_cast<LPBYTE>(small.data()), 2048, &needed));
    EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
    EXPECT_GT(needed, 3000u);
    std::vector<uint64_t> whole(needed / 8 + 1);
    ASSERT_TRUE(GetJobW(m_user, job, 1, reinterpret_cast<LPBYTE>(whole.data()), needed, &needed));
    const auto* info = reinterpret_cast<const JOB_INFO_1W*>(whole.data());
    EXPECT_EQ(info->JobId, job);
    EXPECT_EQ(std::u16string(info->pDocument), longName);
    EXPECT_EQ(std::u16string(info->pPrinterName), u"ZQ");
    EXPECT_EQ(info->Status, DWORD(JOB_STATUS_SPOOLING));
    // An unknown job id gives ERROR_INVALID_PARAMETER, and level 2 gives ERROR_INVALID_LEVEL.
    EXPECT_FALSE(GetJobW(m_user, job + 1, 1, reinterpret_cast<LPBYTE>(whole.data()), needed, &needed));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    EXPECT_FALSE(GetJobW(m_user, job, 2, reinterpret_cast<LPBYTE>(whole.data()), needed, &needed));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_LEVEL);
}

TEST_F(JobTest, SetJobKeepsTheSpoolersOwnBitsAndRecordsControls) {
    const DWORD job = StartDoc(m_user, u"Doc");
    ASSERT_TRUE(EndDocPrinter(m_user));
    spool::SpooledJob taken;
    ASSERT_EQ(spool::TakeNextJob(u"ZQ", taken), DWORD(ERROR_SUCCESS));

    JOB_INFO_1W record{};
    record.JobId = job;
    // The stored status keeps ERROR and PAPEROUT as given, drops DELETING and PRINTED, and keeps
    // the spooler's own PRINTING bit.
    record.Status = JOB_STATUS_ERROR | JOB_STATUS_PAPEROUT | JOB_STATUS_DELETING | JOB_STATUS_PRINTED;
    ASSERT_TRUE(SetJobW(m_user, job, 1, reinterpret_cast<LPBYTE>(&record), 0));
    EXPECT_EQ(Status(job), DWORD(JOB_STATUS_ERROR | JOB_STATUS_PAPEROUT | JOB_STATUS_PRINTING));
    // A record whose JobId differs from the job argument is refused.
    record.JobId = job + 1;
    EXPECT_FALSE(SetJobW(m_user, job, 1, reinterpret_cast<LPBYTE>(&record), 0));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);

    // At level 0 a control is applied. LAST_PAGE_EJECTED only sets a mark on the record.
    ASSERT_TRUE(SetJobW(m_user, job, 0, nullptr, JOB_CONTROL_LAST_PAGE_EJECTED));
    spool::JobRecord kept;
    ASSERT_EQ(spool::GetJobRecord(u"ZQ", job, kept), DWORD(ERROR_SUCCESS));
    EXPECT_TRUE(kept.lastPageEjected);
    // A job being printed that is deleted stays, marked, until the host ends it.
    ASSERT_TRUE(SetJobW(m_user, job, 0, nullptr, JOB_CONTROL_DELETE));
    EXPECT_EQ(Status(job) & JOB_STATUS_DELETING, JOB_STATUS_DELETING);
    DWORD needed = 0, returned = 0;
    std::vector<uint64_t> list(64);
    // Three enumerations in a row all still list the job, so looking at it does not remove a job
    // marked for deletion.
    for (int look = 0; look < 3; ++look) {
        ASSERT_TRUE(EnumJobsW(m_user, 0, 10, 1, reinterpret_cast<LPBYTE>(list.data()), 512, &needed, &returned));
        EXPECT_EQ(returned, 1u);
    }
    ASSERT_EQ(spool::FinishJob(u"ZQ", job), DWORD(ERROR_SUCCESS));
    // After FinishJob the job is gone, so further controls on it fail.
    EXPECT_FALSE(SetJobW(m_user, job, 0, nullptr, JOB_CONTROL_DELETE));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

TEST_F(JobTest, DeletedJobsLeaveWhenNothingHoldsThem) {
    const DWORD queued = StartDoc(m_user, u"Queued");
    ASSERT_TRUE(EndDocPrinter(m_user));
    // No host holds this queued job, so deleting it removes it at once.
    ASSERT_TRUE(SetJobW(m_user, queued, 0, nullptr, JOB_CONTROL_DELETE));
    EXPECT_EQ(Status(queued), 0xDEADu);  // not printing: gone at once

    const DWORD spooling = StartDoc(m_user, u"Spooling");
    // After a cancel, writes still succeed but the data is thrown away, and EndDoc leaves no job
    // to take.
    ASSERT_TRUE(SetJobW(m_user, spooling, 0, nullptr, JOB_CONTROL_CANCEL));
    EXPECT_TRUE(Write(m_user, "swallowed"));
    ASSERT_TRUE(EndDocPrinter(m_user));
    EXPECT_EQ(Status(spooling), 0xDEADu);
    spool::SpooledJob taken;
    EXPECT_EQ(spool::TakeNextJob(u"", taken), DWORD(ERROR_NO_MORE_ITEMS));

    // A job the host gives back fails; it waits until its status changes.
    const DWORD failing = StartDoc(m_user, u"Failing");
    ASSERT_TRUE(EndDocPrinter(m_user));
    // The only queued job is "Failing", so this take hands it to the host.
    ASSERT_EQ(spool::TakeNextJob(u"", taken), DWORD(ERROR_SUCCESS));
    ASSERT_EQ(spool::FailJob(u"ZQ", failing), DWORD(ERROR_SUCCESS));
    // A failed job gets ERROR status and is skipped by later takes.
    EXPECT_EQ(Status(failing), DWORD(JOB_STATUS_ERROR));
    EXPECT_EQ(spool::TakeNextJob(u"", taken), DWORD(ERROR_NO_MORE_ITEMS));
    ASSERT_TRUE(SetJobW(m_user, failing, 0, nullptr, JOB_CONTROL_PAUSE));
    // A pause adds its bit to the error bit instead of replacing it.
    EXPECT_EQ(Status(failing), DWORD(JOB_STATUS_ERROR | JOB_STATUS_PAUSED));
}

// The first join of a process on a root, alone there, gives back what is left taken or in error:
// without the marks and status bits of the try, a pause kept; a job deleted meanwhile leaves with
// its spool file. A later join of the same process gives back nothing, not even a job it failed.
TEST_F(JobTest, TheFirstJoinOfAHostGivesBackWhatHostsLeft) {
    // Three jobs, each with data, are spooled and then all taken, so each is held by this process
    // as a host.
    std::vector<DWORD> jobs;
    for (const char16_t* name : {u"Paused", u"Deleted", u"Failed"}) {
        jobs.push_back(StartDoc(m_user, name));
        ASSERT_TRUE(Write(m_user, "data"));
        ASSERT_TRUE(EndDocPrinter(m_user));
    }
    const DWORD paused = jobs[0], deleted = jobs[1], failed = jobs[2];
    spool::SpooledJob taken;
    for (int i = 0; i < 3; ++i) ASSERT_EQ(spool::TakeNextJob(u"ZQ", taken), DWORD(ERROR_SUCCESS));
    JOB_INFO_1W record{};
    record.JobId = paused;
    record.Status = JOB_STATUS_PAPEROUT | JOB_STATUS_PRINTING;  // kept as set: each a bit of the try
    ASSERT_TRUE(SetJobW(m_user, paused, 1, reinterpret_cast<LPBYTE>(&record), 0));
    // A pause and two marks are set on the same job. The join should keep the pause and clear the
    // marks.
    for (DWORD control : {JOB_CONTROL_PAUSE, JOB_CONTROL_SENT_TO_PRINTER, JOB_CONTROL_LAST_PAGE_EJECTED})
        ASSERT_TRUE(SetJobW(m_user, paused, 0, nullptr, control));
    ASSERT_TRUE(SetJobW(m_user, deleted, 0, nullptr, JOB_CONTROL_DELETE));
    ASSERT_EQ(spool::FailJob(u"ZQ", failed), DWORD(ERROR_SUCCESS));
    // This job is queued but never taken, so the join must leave it alone.
    const DWORD waiting = StartDoc(m_user, u"Waiting");
    ASSERT_TRUE(EndDocPrinter(m_user));

    std::vector<spool::SpooledJob> givenBack;
    // Only the paused and the failed jobs come back, in that order. The deleted job is removed
    // with its spool file, and the waiting job keeps status 0.
    ASSERT_EQ(spool::JoinHosts(givenBack), DWORD(ERROR_SUCCESS));
    ASSERT_EQ(givenBack.size(), 2u);
    EXPECT_EQ(givenBack[0].id, paused);
    EXPECT_EQ(givenBack[1].id, failed);
    EXPECT_TRUE(givenBack[1].printer == u"ZQ");
    spool::JobRecord kept;
    ASSERT_EQ(spool::GetJobRecord(u"ZQ", paused, kept), DWORD(ERROR_SUCCESS));
    // The join leaves only the pause: PAPEROUT and PRINTING are cleared, and so are both marks.
    EXPECT_EQ(kept.status, DWORD(JOB_STATUS_PAUSED));
    EXPECT_FALSE(kept.sentToPrinter);
    EXPECT_FALSE(kept.lastPageEjected);
    // The failed job comes back with status 0, so it can be taken again.
    EXPECT_EQ(Status(failed), 0u);
    EXPECT_EQ(Status(deleted), 0xDEADu);
    const std::string deletedFile =
        m_root.Path() + "/spooler/jobs/" + std::to_string(deleted) + ".spl";
    EXPECT_NE(::access(deletedFile.c_str(), F_OK), 0) << deletedFile;
    EXPECT_EQ(Status(waiting), 0u);

    ASSERT_EQ(spool::TakeNextJob(u"ZQ", taken), DWORD(ERROR_SUCCESS));
    // The paused job is skipped, and the reset failed job comes ahead of the waiting job spooled
    // after it.
    EXPECT_EQ(taken.id, failed);  // the paused one waits
    ASSERT_EQ(spool::FailJob(u"ZQ", failed), DWORD(ERROR_SUCCESS));
    ASSERT_EQ(spool::TakeNextJob(u"ZQ", taken), DWORD(ERROR_SUCCESS));
    EXPECT_EQ(taken.id, waiting);
    // A second join by the same process gives nothing back. The job failed again keeps ERROR
    // status, and the taken job stays printing.
    ASSERT_EQ(spool::JoinHosts(givenBack), DWORD(ERROR_SUCCESS));
    EXPECT_TRUE(givenBack.empty());
    EXPECT_EQ(Status(failed), DWORD(JOB_STATUS_ERROR));
    EXPECT_EQ(Status(waiting), DWORD(JOB_STATUS_PRINTING));
}

TEST_F(JobTest, PrinterStatusAtLevelTwo) {
    // With PRINTER_CONTROL_SET_STATUS the status value is passed in the pointer argument. Only the
    // administering handle may set it.
    EXPECT_FALSE(SetPrinterW(m_user, 0, reinterpret_cast<LPBYTE>(uintptr_t(PRINTER_STATUS_PAPER_OUT)),
                             PRINTER_CONTROL_SET_STATUS));
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    ASSERT_TRUE(SetPrinterW(m_admin, 0, reinterpret_cast<LPBYTE>(uintptr_t(PRINTER_STATUS_PAPER_OUT)),
                            PRINTER_CONTROL_SET_STATUS));
    ASSERT_NE(StartDoc(m_user, u"One"), 0u);
    DWORD needed = 0;
    // A call with a null buffer and size 0 only reports the size needed.
    EXPECT_FALSE(GetPrinterW(m_user, 2, nullptr, 0, &needed));
    EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
    std::vector<uint64_t> buffer(needed / 8 + 1);
    ASSERT_TRUE(GetPrinterW(m_user, 2, reinterpret_cast<LPBYTE>(buffer.data()), needed, &needed));
    const auto* info = reinterpret_cast<const PRINTER_INFO_2W*>(buffer.data());
    EXPECT_EQ(info->Status, DWORD(PRINTER_STATUS_PAPER_OUT));
    // The one job counted is the document just started, which is still spooling.
    EXPECT_EQ(info->cJobs, 1u);
    EXPECT_EQ(std::u16string(info->pPortName), u"USB001");
    EXPECT_EQ(std::u16string(info->pDriverName), u"ZQ Laser");
    // A local printer has no server name.
    EXPECT_EQ(info->pServerName, nullptr);
    // Pausing the printer is not supported.
    EXPECT_FALSE(SetPrinterW(m_admin, 0, nullptr, PRINTER_CONTROL_PAUSE));
    EXPECT_EQ(GetLastError(), ERROR_CALL_NOT_IMPLEMENTED);
}

TEST_F(JobTest, AddMonitorRecordsItsLibraryOnce) {
    MONITOR_INFO_2W info{const_cast<LPWSTR>(u"ZQ Language Monitor"), nullptr, const_cast<LPWSTR>(u"printwatchmn.dll")};
    // Only level 2 is accepted, a second monitor with the same name is refused, and a monitor
    // without a library is refused.
    ASSERT_TRUE(AddMonitorW(nullptr, 2, reinterpret_cast<LPBYTE>(&info)));
    EXPECT_FALSE(AddMonitorW(nullptr, 2, reinterpret_cast<LPBYTE>(&info)));
    EXPECT_EQ(GetLastError(), ERROR_PRINT_MONITOR_ALREADY_INSTALLED);
    EXPECT_FALSE(AddMonitorW(nullptr, 1, reinterpret_cast<LPBYTE>(&info)));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_LEVEL);
    MONITOR_INFO_2W noDll{const_cast<LPWSTR>(u"Other"), nullptr, nullptr};
    EXPECT_FALSE(AddMonitorW(nullptr, 2, reinterpret_cast<LPBYTE>(&noDll)));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    DWORD needed = 0, count = 0;
    // This first call only learns the size; its result is not checked.
    EnumMonitorsW(nullptr, 2, nullptr, 0, &needed, &count);
    std::vector<uint64_t> buffer(needed / 8 + 1);
    ASSERT_TRUE(EnumMonitorsW(nullptr, 2, reinterpret_cast<LPBYTE>(buffer.data()), needed, &needed, &count));
    const auto* list = reinterpret_cast<const MONITOR_INFO_2W*>(buffer.data());
    // The new monitor comes third in a list of three.
    ASSERT_EQ(count, 3u);
    EXPECT_EQ(std::u16string(list[2].pDLLName), u"printwatchmn.dll");
}

}  // namespace
