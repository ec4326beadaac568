// The status session in-process, with the jobherald and siteprobe stand-ins installed and the test
// playing the language monitor's side of the job's events: the hold of the start of the document,
// the end-of-document wait and its spooler checks (on the virtual clock), the job's session mutex,
// monitor sessions, the job's deletion, the waits' results and a WM_QUIT during them.
#include "status/CancelPrintJob.h"
#include "status/StatusEvents.h"
#include "status/statusui/StatusInfc.h"
#include "status/statusui/StatusWait.h"

#include "tests/devicemanager/usb/DeviceTreeFixture.h"
#include "tests/support/ScopedRoot.h"
#include "tests/support/StatusComponents.h"

#include "devicemanager/DeviceManagerErrors.h"
#include "platform/clock.h"
#include "platform/spoolseed.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <thread>

namespace {

using namespace QVStatusBL;
using namespace QVStatusUtil;

constexpr const char16_t* kSessionPrinter = u"ZQ Test";

QVUtils::InputMap Input(const std::u16string& text) {
    QVUtils::InputMap map;
    QVUtils::DecomposeInputString(text.c_str(), map);
    return map;
}

bool Has(const std::vector<std::string>& lines, const std::string& line) {
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

class StatusSessionTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(qvtest::AddQueuedPrinter(kSessionPrinter, u"TEST1", u"Local Port", u"Document"));
        std::string error;
        ASSERT_TRUE(qvtest::InstallComponents(u"ZQ Inkjet", "ZQ Test", error)) << error;
    }
    // The monitor's handle of one of the job's events.
    HANDLE Event(int kind, DWORD job = 1) {
        DWORD error = 0;
        HANDLE event = OpenStatusEvent(BuildStatusEventName(kind, kSessionPrinter, job), error);
        EXPECT_NE(event, nullptr) << error;
        m_opened.push_back(event);
        return event;
    }
    static bool Signalled(HANDLE handle) { return WaitForSingleObject(handle, 0) == WAIT_OBJECT_0; }
    static bool JobQueued(DWORD job) {
        plat::spool::JobRecord record;
        return plat::spool::GetJobRecord(kSessionPrinter, job, record) == ERROR_SUCCESS;
    }
    void TearDown() override {
        for (HANDLE handle : m_opened)
            if (handle) CloseHandle(handle);
    }

    qvtest::ScopedRoot m_root;
    std::vector<HANDLE> m_opened;
};

TEST_F(StatusSessionTest, TheComponentHoldsTheStartOfTheDocumentUntilItContinues) {
    plat::clock::VirtualClock clock(1000);
    qvtest::ScriptJobHerald("mode=continue\ndelay_ms=5000\n");
    CStatusInfc session;
    EXPECT_EQ(session.GetInterfaceVersion(), 4u);
    ASSERT_EQ(session.Init(Input(u"FRIENDLYNAME=ZQ Test;JOBID=1;DOCNAME=Document;CALLSTATE=PRIMARY;")), S_OK);
    HANDLE start = Event(kStartDocContinueEvent), endDocContinue = Event(kEndDocContinueEvent),
           endDoc = Event(kEndDocEvent);
    EXPECT_EQ(session.GetStatusState(), DWORD(StatusState_None));
    EXPECT_EQ(session.GetStatusMode(), DWORD(StatusMode_Job));
    session.Continue();  // before the start of the document: nothing
    EXPECT_FALSE(Signalled(start));

    const uint64_t begin = plat::clock::Now();
    EXPECT_EQ(session.ProcessStartDoc(), S_OK);
    EXPECT_GE(plat::clock::Now() - begin, 5000u);  // held for as long as the component waited
    EXPECT_TRUE(Signalled(start));
    EXPECT_FALSE(Signalled(endDocContinue));
    EXPECT_EQ(session.GetStatusState(), DWORD(StatusState_StartDocPassed));

    SetEvent(endDoc);  // the monitor: the job's data has gone out
    EXPECT_EQ(session.WaitForEndDoc(), S_OK);
    EXPECT_EQ(session.ProcessEndDoc(), S_OK);
    EXPECT_TRUE(Signalled(endDocContinue));
    EXPECT_EQ(session.GetStatusState(), DWORD(StatusState_None));
    EXPECT_EQ(session.DeInit(), S_OK);

    const auto log = qvtest::JobHeraldLog();
    ASSERT_GE(log.size(), 6u);
    EXPECT_EQ(log[0].rfind("RunStatusBL printer=ZQ Test job=1 process=", 0), 0u) << log[0];
    EXPECT_NE(log[0].find(" output=0"), std::string::npos);  // the output object comes empty
    EXPECT_EQ(std::vector<std::string>(log.begin() + 1, log.begin() + 5),
              (std::vector<std::string>{"GetInterfaceVersion=4", "GetStatusMode=0", "GetStatusState=1", "Continue"}));
    EXPECT_TRUE(Has(log, "GetStatusState=3"));
    EXPECT_TRUE(Has(log, "GetJobStatus=0x00000000"));  // the queued job, as the spooler reads it
    EXPECT_EQ(log.back(), "return=0x00000000");
}

TEST_F(StatusSessionTest, AComponentThatEndsAtOnceEndsTheStartWithItsResult) {
    struct Case {
        const char* what;
        const char* script;  // null: no installation answers for the printer
        HRESULT result;
    } cases[] = {
        {"a failure", "mode=return\nresult=0x83E8FFFE\n", static_cast<HRESULT>(0x83E8FFFEu)},
        {"a success", "mode=return\n", S_OK},
        {"no component", nullptr, E_FAIL},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.script) {
            qvtest::ScriptJobHerald(c.script);
        } else {
            std::string error;
            ASSERT_TRUE(qvtest::InstallComponents(u"ZQ Inkjet", "ZQ Laser", error)) << error;
        }
        CStatusInfc session;
        ASSERT_EQ(session.Init(Input(u"FRIENDLYNAME=ZQ Test;JOBID=1;")), S_OK);
        HANDLE start = Event(kStartDocContinueEvent);
        EXPECT_EQ(session.ProcessStartDoc(), c.result);
        EXPECT_TRUE(Signalled(start));  // the job goes on unheld
        EXPECT_EQ(session.GetStatusState(), DWORD(StatusState_StartDocPassed));
    }
}

TEST_F(StatusSessionTest, APrintedBlockedOrVanishedJobEndsTheEndDocWaitAtTheNextCheck) {
    struct Case {
        const char* what;
        DWORD job;
        DWORD status;  // set on the queued job
    } cases[] = {
        {"vanished", 99, 0},
        {"blocked in the device queue", 1, JOB_STATUS_BLOCKED_DEVQ},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.status) {
            std::u16string name = kSessionPrinter;
            HANDLE printer = nullptr;
            PRINTER_DEFAULTSW defaults{nullptr, nullptr, PRINTER_ALL_ACCESS};
            ASSERT_TRUE(OpenPrinterW(name.data(), &printer, &defaults));
            std::u16string document = u"Document";
            JOB_INFO_1W info{};
            info.JobId = c.job;
            info.pDocument = document.data();
            info.Status = c.status;
            ASSERT_TRUE(SetJobW(printer, c.job, 1, reinterpret_cast<LPBYTE>(&info), 0));
            ClosePrinter(printer);
        }
        plat::clock::VirtualClock clock(5000);
        qvtest::ScriptJobHerald("mode=continue\nfollow=state\n");  // a component that outlives the job
        CStatusInfc session;
        ASSERT_EQ(session.Init(Input(u"FRIENDLYNAME=ZQ Test;JOBID=" + std::u16string(c.job == 1 ? u"1" : u"99"))), S_OK);
        ASSERT_EQ(session.ProcessStartDoc(), S_OK);
        const uint64_t begin = plat::clock::Now();
        EXPECT_EQ(session.WaitForEndDoc(), E_STATUS_JOB_GONE);
        EXPECT_GE(plat::clock::Now() - begin, 2000u);  // the first check, after 2000 ms
        EXPECT_LT(plat::clock::Now() - begin, 2100u);
        EXPECT_EQ(session.GetStatusState(), DWORD(StatusState_EndDoc));
        EXPECT_EQ(session.DeInit(), S_OK);  // after the component has ended
        EXPECT_EQ(qvtest::JobHeraldLog().back(), "return=0x00000000");
    }
}

// A job with a long document name has a record longer than a fixed 1024-byte buffer: it is read
// whole, so the job does not look vanished.
TEST_F(StatusSessionTest, TheJobsStatusIsReadWhateverTheLengthOfItsDocumentName) {
    ASSERT_EQ(plat::spool::AddJobs(kSessionPrinter, {std::u16string(700, u'n')}), DWORD(ERROR_SUCCESS));
    DWORD status = 0xDEAD;
    EXPECT_EQ(GetSpoolerJobStatus(kSessionPrinter, 2, status), S_OK);
    EXPECT_EQ(status, 0u);
    EXPECT_EQ(GetSpoolerJobStatus(kSessionPrinter, 77, status), HRESULT(1));
    EXPECT_EQ(status, kJobStatusUnavailable);
    status = 0xDEAD;
    EXPECT_EQ(GetSpoolerJobStatus(u"No Such Printer", 1, status), E_FAIL);
    EXPECT_EQ(status, kJobStatusUnavailable);
}

// The job's session mutex is the session's from Init to DeInit, so the monitor waiting on it beside
// a continue event goes on however the session ends; a second session of the job (an install-help
// run) only opens it.
TEST_F(StatusSessionTest, TheSessionHoldsTheJobsMutexFromInitToDeInit) {
    CStatusInfc session;
    ASSERT_EQ(session.Init(Input(u"FRIENDLYNAME=ZQ Test;JOBID=1;")), S_OK);
    DWORD error = 0;
    HANDLE mutex = OpenStatusSessionMutex(BuildStatusSessionName(kSessionPrinter, 1), error);
    ASSERT_NE(mutex, nullptr) << error;
    auto taken = [mutex] {
        DWORD result = WAIT_FAILED;
        std::thread([&] {
            result = WaitForSingleObject(mutex, 0);
            if (result == WAIT_OBJECT_0 || result == WAIT_ABANDONED) ReleaseMutex(mutex);
        }).join();
        return result;
    };
    EXPECT_EQ(taken(), DWORD(WAIT_TIMEOUT));
    {
        CStatusInfc second;
        ASSERT_EQ(second.Init(Input(u"FRIENDLYNAME=ZQ Test;JOBID=1;CALLSTATE=SECONDARY;")), S_OK);
        EXPECT_EQ(second.DeInit(), S_OK);
    }
    EXPECT_EQ(taken(), DWORD(WAIT_TIMEOUT));
    EXPECT_EQ(session.DeInit(), S_OK);
    EXPECT_EQ(taken(), DWORD(WAIT_OBJECT_0));
    CloseHandle(mutex);
}

TEST_F(StatusSessionTest, ArgumentsJobAndMonitorSessions) {
    struct Case {
        const char16_t* text;
        HRESULT result;
        DWORD state, mode;
        bool events;
    } cases[] = {
        {u"", E_INVALIDARG, StatusState_None, StatusMode_Job, false},
        {u"SERIALNUMBER=ZQ0001;", E_INVALIDARG, StatusState_None, StatusMode_Job, false},
        {u"CONNECTION=USB;", E_INVALIDARG, StatusState_None, StatusMode_Job, false},
        {u"FRIENDLYNAME=ZQ Test;", E_INVALIDARG, StatusState_None, StatusMode_Job, false},
        {u"FRIENDLYNAME=ZQ Test;JOBID=1;", S_OK, StatusState_None, StatusMode_Job, true},
        {u"FRIENDLYNAME=ZQ Test;MONITOR=0;", S_OK, StatusState_MonitorOff, StatusMode_Monitor, false},
        {u"FRIENDLYNAME=ZQ Test;MONITOR=1;", S_OK, StatusState_Monitor, StatusMode_Monitor, false},
        {u"FRIENDLYNAME=ZQ Test;MONITOR=1;DELAYSTART=;", S_OK, StatusState_MonitorDelayed, StatusMode_Monitor, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.text, c.text + std::char_traits<char16_t>::length(c.text)));
        CStatusInfc session;
        EXPECT_EQ(session.Init(Input(c.text)), c.result);
        EXPECT_EQ(session.GetStatusState(), c.state);
        EXPECT_EQ(session.GetStatusMode(), c.mode);
        DWORD error = 0;
        HANDLE start = OpenStatusEvent(BuildStatusEventName(kStartDocContinueEvent, kSessionPrinter, 1), error);
        EXPECT_EQ(start != nullptr, c.events);
        if (start) CloseHandle(start);
    }
    // A monitor session passes the start at once (no event to wait on); DeInit waits for the
    // component, which sees the monitor mode.
    qvtest::ScriptJobHerald("mode=continue\ndelay_ms=300\n");
    CStatusInfc monitor;
    ASSERT_EQ(monitor.Init(Input(u"FRIENDLYNAME=ZQ Test;MONITOR=1;")), S_OK);
    EXPECT_TRUE(FAILED(monitor.ProcessStartDoc()));
    EXPECT_EQ(monitor.GetStatusState(), DWORD(StatusState_StartDocPassed));
    EXPECT_EQ(monitor.DeInit(), S_OK);
    const auto log = qvtest::JobHeraldLog();
    EXPECT_TRUE(Has(log, "GetStatusMode=5"));
    EXPECT_EQ(log.back(), "return=0x00000000");
}

TEST_F(StatusSessionTest, CancellingDeletesTheJobOnlyWithAPrinterAndAJobId) {
    struct Case {
        const char16_t* text;
        HRESULT result;
        bool queued;  // job 1 afterwards
    } cases[] = {
        {u"FRIENDLYNAME=ZQ Test;JOBID=0;", S_OK, true},
        {u"FRIENDLYNAME=ZQ Test;MONITOR=1;", S_OK, true},
        {u"FRIENDLYNAME=No Such Printer;JOBID=1;", E_FAIL, true},
        {u"FRIENDLYNAME=ZQ Test;JOBID=1;", S_OK, false},
    };
    for (const Case& c : cases) {
        CStatusInfc session;
        ASSERT_EQ(session.Init(Input(c.text)), S_OK);
        EXPECT_EQ(session.CancelSpoolerJob(), c.result);
        EXPECT_EQ(JobQueued(1), c.queued);
    }
}

TEST_F(StatusSessionTest, AfterAWmQuitDeInitStillWaitsForTheComponent) {
    qvtest::ScriptJobHerald("mode=never\n");
    CStatusInfc session;
    ASSERT_EQ(session.Init(Input(u"FRIENDLYNAME=ZQ Test;JOBID=1;")), S_OK);
    MSG message;
    PeekMessageW(&message, nullptr, 0, 0, PM_NOREMOVE);  // the thread's queue
    PostQuitMessage(0);
    EXPECT_EQ(session.ProcessStartDoc(), E_STATUS_WM_QUIT);
    // The user deletes the job a little later: the component, which follows it, then ends.
    std::thread user([] {
        qvtest::WaitForJobHeraldLine("GetJobStatus=");
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        CancelPrintJob(kSessionPrinter, 1);
    });
    EXPECT_EQ(session.DeInit(), S_OK);
    EXPECT_EQ(qvtest::JobHeraldLog().back(), "return=0x00000000");  // ended before it was freed
    user.join();
    // The WM_QUIT is still there for the thread's outer loop.
    ASSERT_TRUE(PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE));
    EXPECT_EQ(message.message, WM_QUIT);
    EXPECT_FALSE(PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE));
}

TEST(StatusWaitTest, TheWaitsResults) {
    qvtest::ScopedRoot root;
    HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    {
        plat::clock::VirtualClock clock(0);
        EXPECT_EQ(PumpWaitForObjects(1, &event, 2000), E_STATUS_WAIT_TIMEOUT);
        EXPECT_GE(plat::clock::Now(), 2000u);
        EXPECT_LT(plat::clock::Now(), 2100u);
    }
    HANDLE mutex = nullptr;
    HANDLE owner = CreateThread(
        nullptr, 0, [](LPVOID out) -> DWORD { return *static_cast<HANDLE*>(out) = CreateMutexW(nullptr, TRUE, nullptr), 0; },
        &mutex, 0, nullptr);
    WaitForSingleObject(owner, INFINITE);
    CloseHandle(owner);
    const HANDLE both[2] = {event, mutex};
    EXPECT_EQ(PumpWaitForObjects(2, both, INFINITE), E_STATUS_WAIT_ABANDONED);  // its owner ended
    SetEvent(event);
    EXPECT_EQ(PumpWaitForObjects(2, both, 0), S_OK);
    CloseHandle(mutex);
    EXPECT_EQ(PumpWaitForObjects(2, both, 0), HRESULT_FROM_WIN32(ERROR_INVALID_HANDLE));
    ResetEvent(event);

    // Messages that come during a wait are taken; a WM_QUIT ends it and is posted again.
    MSG message;
    PeekMessageW(&message, nullptr, 0, 0, PM_NOREMOVE);
    const DWORD self = GetCurrentThreadId();
    std::thread poster([self] {
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        PostThreadMessageW(self, WM_USER + 1, 1, 2);
        PostThreadMessageW(self, WM_QUIT, 7, 0);
    });
    EXPECT_EQ(PumpWaitForObjects(1, &event, INFINITE), E_STATUS_WM_QUIT);
    poster.join();
    ASSERT_TRUE(PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE));
    EXPECT_EQ(message.message, WM_QUIT);
    EXPECT_EQ(message.wParam, 0u);  // the exit code of the WM_QUIT posted again
    EXPECT_FALSE(PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE));
    CloseHandle(event);
}

// Without a friendly name the session asks the device manager for the printer of the serial
// number.
class StatusSerialNumberTest : public qvtest::DeviceTreeFixture {};

TEST_F(StatusSerialNumberTest, TheFriendlyNameComesFromTheSerialNumber) {
    SeedProduct();
    std::u16string name;
    EXPECT_EQ(CStatusInfc::GetFriendlyNameFromSerialNumber(u"USB", u"SN0001", name), S_OK);
    EXPECT_EQ(name, u"QV-4400 Print");
    CStatusInfc session;
    EXPECT_EQ(session.Init(Input(u"SERIALNUMBER=SN0001;CONNECTION=USB;JOBID=3;MONITORNAME=USB Monitor;")), S_OK);
    EXPECT_EQ(session.GetFriendlyName(), u"QV-4400 Print");
    DWORD error = 0;
    HANDLE event = OpenStatusEvent(BuildStatusEventName(kEndDocEvent, u"QV-4400 Print", 3), error);
    EXPECT_NE(event, nullptr);
    if (event) CloseHandle(event);
    CStatusInfc unknown;
    EXPECT_TRUE(FAILED(unknown.Init(Input(u"SERIALNUMBER=SN0009;CONNECTION=USB;JOBID=3;"))));
    EXPECT_TRUE(FAILED(unknown.Init(Input(u"SERIALNUMBER=SN0001;CONNECTION=usb;JOBID=3;"))));  // compared exactly
}

}  // namespace
