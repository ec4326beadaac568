// The job path in-process on the virtual clock, the test port monitor below: the LMDebugFlags
// cases, a job deleted while held, a killed status interface's session, the next job after a
// cancelled one, writes of a deleted job, the universal exit flush and the driver's PJL time.
#include <windows.h>

#include "status/StatusEvents.h"
#include "status/langmonitor/JobPath.h"
#include "status/langmonitor/SlmErrors.h"

#include "tests/status/langmonitor/MonitorFixture.h"

#include "platform/clock.h"
#include "platform/machine.h"

#include <memory>

namespace {

using namespace QVLangMonitor;
using namespace QVStatusUtil;

class JobPathTest : public lmtest::MonitorFixture {
protected:
    void SetUp() override {
        m_clock = std::make_unique<plat::clock::VirtualClock>(5000);
        lmtest::MonitorFixture::SetUp();
        m_handle = Open();
        ASSERT_NE(m_handle, nullptr);
    }
    void SetFlags(DWORD flags) {
        ASSERT_EQ(RegSetValueExW(m_key, u"LMDebugFlags", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&flags), 4), 0);
    }
    // The notification channel takes the monitor's request: this program's file is a registered
    // monitor's library and the user-session host is a program that does nothing.
    void AcceptNotifications() {
        WCHAR path[1024] = {};
        GetModuleFileNameW(nullptr, path, 1024);
        std::u16string self(path);
        ASSERT_EQ(plat::spool::AddMonitor(u"Test LM", self.substr(self.find_last_of(u"/\\") + 1)), 0u);
        ASSERT_EQ(plat::machine::InstallProgram(u"C:\\Windows\\System32\\AsyncUiHost.exe", "/bin/true"), 0u);
    }
    // The job's three events as printwatch makes them; the continue events set when asked.
    void MakeEvents(DWORD job, bool setStart, bool setEnd) {
        for (int kind : {kEndDocEvent, kEndDocContinueEvent, kStartDocContinueEvent}) {
            m_events[kind] = CreateStatusEvent(BuildStatusEventName(kind, lmtest::kPrinter, job));
            ASSERT_NE(m_events[kind], nullptr);
        }
        if (setStart) SetEvent(m_events[kStartDocContinueEvent]);
        if (setEnd) SetEvent(m_events[kEndDocContinueEvent]);
    }
    BOOL StartDoc(DWORD job, const char16_t* document = u"Document") {
        std::u16string printer = lmtest::kPrinter, doc = document;
        DOC_INFO_1W info{doc.data(), nullptr, nullptr};
        return m_table->pfnStartDocPort(m_handle, printer.data(), job, 1, reinterpret_cast<LPBYTE>(&info));
    }
    // The job, being printed, is deleted: it reads "deleting" until the host is done with it.
    static void DeleteJob(DWORD job) {
        plat::spool::SpooledJob taken;
        ASSERT_EQ(plat::spool::TakeNextJob(lmtest::kPrinter, taken), 0u);
        ASSERT_EQ(taken.id, job);
        std::u16string name = lmtest::kPrinter;
        HANDLE printer = nullptr;
        ASSERT_TRUE(OpenPrinterW(name.data(), &printer, nullptr));
        ASSERT_TRUE(SetJobW(printer, job, 0, nullptr, JOB_CONTROL_DELETE));
        ClosePrinter(printer);
    }
    void TearDown() override {
        for (HANDLE h : m_events)
            if (h) CloseHandle(h);
        lmtest::MonitorFixture::TearDown();
    }
    TPortEntry& Port() { return *PortFromHandle(m_handle); }

    std::unique_ptr<plat::clock::VirtualClock> m_clock;
    HANDLE m_handle = nullptr;
    HANDLE m_events[3] = {};
};

TEST_F(JobPathTest, TheDebugFlagsSwitchThePartsOfTheJobPathOff) {
    AcceptNotifications();
    struct Case {
        DWORD flags;
        bool statusThread, events, idleWait;
    } cases[] = {
        {0, true, true, true},
        {LMF_DISABLE_ALL, false, false, false},
        {LMF_DISABLE_SPOOLER_STATUS, false, true, true},
        {LMF_DISABLE_ASYNCUI_STATUS, true, false, true},
    };
    DWORD job = 1;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.flags);
        SetFlags(c.flags);
        ASSERT_EQ(plat::spool::AddJobs(lmtest::kPrinter, {u"Document"}), 0u);
        ++job;
        MakeEvents(job, true, true);
        const DWORD startDocs = Monitor().Get().startDocs;
        ASSERT_TRUE(StartDoc(job));
        EXPECT_EQ(Monitor().Get().startDocs, startDocs + 1);
        EXPECT_EQ(Port().hStatusThread != nullptr, c.statusThread);
        EXPECT_EQ(Port().hEndDocEvent != nullptr, c.events);
        const ULONGLONG before = GetTickCount64();
        ASSERT_TRUE(m_table->pfnEndDocPort(m_handle));
        // The device never leaves idle here: EndDocPort waits the 10 s for it unless all is off.
        EXPECT_EQ(GetTickCount64() - before >= 10000, c.idleWait);
        EXPECT_EQ(WaitForSingleObject(m_events[kEndDocEvent], 0) == WAIT_OBJECT_0, c.events);
        EXPECT_EQ(Port().hEndDocEvent, nullptr);
        EXPECT_EQ(Port().hStatusThread, nullptr);
        plat::spool::JobRecord record;  // the last page is reported in every case
        EXPECT_EQ(plat::spool::GetJobRecord(lmtest::kPrinter, job, record), 0u);
        EXPECT_TRUE(record.lastPageEjected);
        for (HANDLE& h : m_events) CloseHandle(h), h = nullptr;
    }
}

TEST_F(JobPathTest, AJobDeletedWhileHeldEndsEarlyAsCancelled) {
    AcceptNotifications();
    MakeEvents(1, true, true);
    DeleteJob(1);
    SetLastError(0);
    EXPECT_FALSE(StartDoc(1));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_CANCELLED));
    EXPECT_EQ(Monitor().Get().startDocs, 0u);
    // The premature end hands the job back to printwatch.
    EXPECT_EQ(WaitForSingleObject(m_events[kEndDocEvent], 0), WAIT_OBJECT_0);
    EXPECT_EQ(Port().hStartDocContinueEvent, nullptr);
}

DWORD WINAPI DyingSession(LPVOID) {
    // printwatch's session: its mutex and events made, then it ends without letting the job go.
    CreateStatusSessionMutex(BuildStatusSessionName(lmtest::kPrinter, 1));
    for (int kind : {kEndDocEvent, kEndDocContinueEvent, kStartDocContinueEvent})
        CreateStatusEvent(BuildStatusEventName(kind, lmtest::kPrinter, 1));
    return 0;  // the thread's end abandons the mutex; the event handles stay open
}

TEST_F(JobPathTest, ASessionThatEndsWithoutLettingTheJobGoDoesNotHoldThePort) {
    AcceptNotifications();
    HANDLE session = CreateThread(nullptr, 0, DyingSession, nullptr, 0, nullptr);
    ASSERT_EQ(WaitForSingleObject(session, INFINITE), WAIT_OBJECT_0);
    CloseHandle(session);
    ASSERT_TRUE(StartDoc(1));
    EXPECT_EQ(Monitor().Get().startDocs, 1u);
    EXPECT_NE(Port().hSessionMutex, nullptr);
    EXPECT_TRUE(m_table->pfnEndDocPort(m_handle));
    EXPECT_EQ(Monitor().Get().endDocs, 1u);
}

TEST_F(JobPathTest, TheJobAfterACancelledOneIsPassedDown) {
    SetFlags(LMF_DISABLE_ALL);
    Port().jobStatus = JOB_STATUS_DELETING;  // what the cancelled job left
    ASSERT_EQ(plat::spool::AddJobs(lmtest::kPrinter, {u"Next"}), 0u);
    EXPECT_TRUE(StartDoc(2));
    EXPECT_EQ(Monitor().Get().startDocs, 1u);
}

// A port monitor's write entry for the tests below: records what it is given.
struct FakeWrites {
    static inline std::string data;
    static inline DWORD calls = 0, limit = 0;
    static inline DWORD sleepMs = 0;
    static inline BOOL answer = TRUE;
    static void Reset(DWORD takeAtMost, BOOL result = TRUE, DWORD sleep = 0) {
        data.clear();
        calls = 0;
        limit = takeAtMost;
        answer = result;
        sleepMs = sleep;
    }
    static BOOL WINAPI Write(HANDLE, LPBYTE buffer, DWORD size, LPDWORD written) {
        if (++calls > 100) return FALSE;  // a flush that would never end
        if (sleepMs) Sleep(sleepMs);
        DWORD take = limit == 0xFFFFFFFF ? size : std::min(size, limit);
        data.append(reinterpret_cast<char*>(buffer), take);
        *written = take;
        return answer;
    }
};

TEST_F(JobPathTest, TheUniversalExitFlushIsExactAndEndsOnAWriteThatTakesNothing) {
    Port().PortMonitor.pfnWritePort = &FakeWrites::Write;
    FakeWrites::Reset(1000);
    FlushDataAndSendUniversalExitPrint(Port());
    EXPECT_EQ(FakeWrites::data, std::string(4096, '\0') + "\x1B%-12345X");
    EXPECT_EQ(FakeWrites::calls, 5u);
    FakeWrites::Reset(0);  // success, no byte taken
    FlushDataAndSendUniversalExitPrint(Port());
    EXPECT_EQ(FakeWrites::calls, 1u);
    FakeWrites::Reset(100, FALSE);
    FlushDataAndSendUniversalExitPrint(Port());
    EXPECT_EQ(FakeWrites::calls, 1u);
}

TEST_F(JobPathTest, ADeletedJobsWritesAreEatenAndAfter45SecondsNotPassedDown) {
    SetFlags(LMF_DISABLE_ASYNCUI_STATUS | LMF_DISABLE_SPOOLER_STATUS);
    ASSERT_TRUE(StartDoc(1));
    DeleteJob(1);
    Port().PortMonitor.pfnWritePort = &FakeWrites::Write;
    FakeWrites::Reset(10, TRUE, 45001);
    BYTE data[100] = {};
    DWORD written = 0;
    ASSERT_TRUE(m_table->pfnWritePort(m_handle, data, sizeof data, &written));
    EXPECT_EQ(written, 100u);
    EXPECT_EQ(FakeWrites::calls, 1u);
    EXPECT_TRUE(Port().bWritePortTimeoutAndDeleting);
    ASSERT_TRUE(m_table->pfnWritePort(m_handle, data, sizeof data, &written));
    EXPECT_EQ(written, 100u);
    EXPECT_EQ(FakeWrites::calls, 1u);
    // EndDocPort skips the flush.
    ASSERT_TRUE(m_table->pfnEndDocPort(m_handle));
    EXPECT_EQ(FakeWrites::calls, 1u);
}

TEST_F(JobPathTest, TheDriversTimeIsTakenFromThePjlCommentsOnce) {
    std::string text;
    EXPECT_TRUE(ScanPjlComment(reinterpret_cast<const BYTE*>("@PJL COMMENT=\"Time: 10:00\"x"), 27, text));
    EXPECT_EQ(text, "Time: 10:00");
    text.clear();
    EXPECT_TRUE(ScanPjlComment(reinterpret_cast<const BYTE*>("@PJL COMMENT=\"cut"), 17, text));
    EXPECT_EQ(text, "cut");
    EXPECT_FALSE(ScanPjlComment(reinterpret_cast<const BYTE*>("@PJL  COMMENT=\"x\""), 17, text));
    EXPECT_FALSE(ScanPjlComment(reinterpret_cast<const BYTE*>("@PJL"), 4, text));

    SetFlags(LMF_LOG_DRIVER_START_TIME | LMF_DISABLE_ASYNCUI_STATUS | LMF_DISABLE_SPOOLER_STATUS);
    ASSERT_TRUE(StartDoc(1));
    std::string first = "\x1B%-12345X@PJL COMMENT=\"Driver 1.0\"\n@PJL JOB\n";
    DWORD written = 0;
    ASSERT_TRUE(m_table->pfnWritePort(m_handle, reinterpret_cast<LPBYTE>(first.data()), first.size(), &written));
    EXPECT_FALSE(Port().bDriverTimeLogged);
    std::string second = "@PJL COMMENT=\"Start Time: 10:00:01\"\n";
    ASSERT_TRUE(m_table->pfnWritePort(m_handle, reinterpret_cast<LPBYTE>(second.data()), second.size(), &written));
    EXPECT_TRUE(Port().bDriverTimeLogged);
    EXPECT_EQ(Port().dwBytesSent, first.size() + second.size());
    EXPECT_EQ(Monitor().Get().data, first + second);
}

}  // namespace
