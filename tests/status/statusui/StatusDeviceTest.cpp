// The print-status path end to end: the spooler host prints through the language monitor, which
// has printwatch.dll started in the user's session (the platform's notification channel,
// AsyncUiHost, rundll32), and printwatch runs the jobherald stand-in from the installation that
// siteprobe names; the emulator plays the printer. A USB job held until the component lets it go;
// a killed printwatch; a network printer that is offline (the install-help box, its Cancel); a
// long document name. Real clock, peer processes; the monitor's search for printwatch's events is
// held until printwatch has made them, however slowly its processes start.
#include <windows.h>

#include "tools/spooler/SpoolerHost.h"

#include "status/CancelPrintJob.h"

#include "tests/support/PrintDeviceFixture.h"
#include "tests/support/StatusComponents.h"
#include "tests/support/UiFixture.h"

#include "platform/regseed.h"
#include "platform/spoolseed.h"

#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <chrono>
#include <thread>

namespace {

using qvtest::PrintDevice;

constexpr const char16_t* kUsbPrinter = u"ZQ USB";
constexpr const char16_t* kNetPrinter = u"ZQ Net";

class StatusDeviceTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string error;
        ASSERT_TRUE(m_device.Start(error)) << error;
        ASSERT_TRUE(m_device.AddPrinter(kUsbPrinter, PrintDevice::kUsbPort, true));
        ASSERT_TRUE(m_device.AddPrinter(kNetPrinter, PrintDevice::kTcpPort, true));
        ASSERT_TRUE(qvtest::InstallStatusInterface(error)) << error;
        ASSERT_TRUE(qvtest::InstallComponents(u"ZQ Inkjet", "*", error)) << error;
    }
    // Spools the data and prints it on a thread of its own, the monitor's search for the status
    // interface held until printwatch has made the job's events; join with Finish.
    DWORD Print(const std::u16string& printer, const std::string& data, const std::u16string& document) {
        m_printer = printer;
        m_job = m_device.Spool(printer, data, document);
        EXPECT_TRUE(qvtest::StartHeldForStatusInterface(printer, m_job, [this] {
            m_printing = std::thread([this] { m_result = m_host.PrintNextJob(m_printer); });
        })) << "printwatch made no events for the job";
        return m_job;
    }
    DWORD Finish() {
        if (m_printing.joinable()) m_printing.join();
        return m_result;
    }
    bool Queued(DWORD job) const {
        plat::spool::JobRecord record;
        return plat::spool::GetJobRecord(m_printer, job, record) == ERROR_SUCCESS;
    }
    void TearDown() override {
        // A failed test may leave a job the host keeps trying: the user deletes it.
        if (m_printing.joinable() && m_job) QVStatusUtil::CancelPrintJob(m_printer, m_job);
        Finish();
        m_host.Shutdown();
    }
    static size_t Index(const std::vector<std::string>& lines, const std::string& line) {
        return static_cast<size_t>(std::find(lines.begin(), lines.end(), line) - lines.begin());
    }

    PrintDevice m_device{"printing_ms=1500\n"};
    qvspool::SpoolerHost m_host;
    std::thread m_printing;
    std::u16string m_printer;
    DWORD m_job = 0;
    DWORD m_result = 0xDEAD;
};

TEST_F(StatusDeviceTest, AUsbJobIsHeldUntilTheComponentContinuesThenCompletes) {
    HANDLE go = CreateEventW(nullptr, TRUE, FALSE, u"Global\\qvherald-go");
    qvtest::ScriptJobHerald("mode=continue\nwait_event=Global\\qvherald-go\n");
    const std::string data(96 * 1024 + 5, 'd');
    const DWORD job = Print(kUsbPrinter, data, u"Report");
    auto log = qvtest::WaitForJobHeraldLine("GetStatusState=1");
    ASSERT_LT(Index(log, "GetStatusState=1"), log.size());
    EXPECT_EQ(log[0].rfind("RunStatusBL printer=ZQ USB job=" + std::to_string(job) + " ", 0), 0u) << log[0];
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_TRUE(m_device.Emulator().PrintJobs().empty());  // held in StartDocPort
    SetEvent(go);
    EXPECT_EQ(Finish(), 0u);
    auto jobs = m_device.Emulator().WaitForPrintJobs(1);
    ASSERT_EQ(jobs.size(), 1u);
    EXPECT_EQ(jobs[0].bytes, data.size());
    EXPECT_EQ(jobs[0].sha256, PrintDevice::Sha256(data));
    log = qvtest::JobHeraldLog();
    EXPECT_LT(Index(log, "Continue"), Index(log, "GetStatusState=3"));  // the end of the document came
    EXPECT_LT(Index(log, "GetStatusState=3"), log.size());
    EXPECT_EQ(log.back(), "return=0x00000000");
    CloseHandle(go);
}

TEST_F(StatusDeviceTest, AKilledStatusInterfaceReleasesThePort) {
    qvtest::ScriptJobHerald("mode=never\n");
    Print(kUsbPrinter, std::string(2000, 'k'), u"Doomed");
    const auto log = qvtest::WaitForJobHeraldLine("GetJobStatus=");
    ASSERT_FALSE(log.empty());
    const size_t at = log[0].find(" process=");
    ASSERT_NE(at, std::string::npos) << log[0];
    const int pid = std::stoi(log[0].substr(at + 9));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_TRUE(m_device.Emulator().PrintJobs().empty());  // held while printwatch lives
    ASSERT_EQ(::kill(pid, SIGKILL), 0);
    EXPECT_EQ(Finish(), 0u);
    EXPECT_EQ(m_device.Emulator().WaitForPrintJobs(1).size(), 1u);
    // the port takes the next job
    qvtest::ScriptJobHerald("mode=without-status\n");
    Print(kUsbPrinter, std::string(3000, 'n'), u"Next");
    EXPECT_EQ(Finish(), 0u);
    EXPECT_EQ(m_device.Emulator().WaitForPrintJobs(2).size(), 2u);
}

// A network printer that is offline: the writes fail (the host tries them again), the monitor
// sends SECONDARY, printwatch shows the install-help box in the user's language, and its Cancel
// deletes the job.
TEST_F(StatusDeviceTest, AnOfflineNetworkPrinterGetsTheInstallHelpBoxWhoseCancelDeletesTheJob) {
    ASSERT_EQ(m_device.Emulator().Control("/Emulator/PrinterOffline?offline=1"), 200);
    qvtest::UiFiles().Script("answer IDCANCEL\n");
    qvtest::ScriptJobHerald("mode=continue\n");
    struct Case {
        const char* language;  // MultiUILanguageId
        const char* text;      // how the message begins
    } cases[] = {
        {"00000409", "text=The Morvant Software is unable to locate your printer on the network."},
        {"00000412", "text=Morvant 소프트웨어가 네트워크에서 프린터를 찾을 수 없습니다."},
    };
    size_t boxes = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.language);
        ASSERT_FALSE(plat::SeedRegistryUtf8(std::string("REGEDIT4\n[HKEY_CURRENT_USER\\Control Panel\\Desktop]\n"
                                                        "\"MultiUILanguageId\"=\"") +
                                            c.language + "\"\n"));
        ASSERT_TRUE(PrintDevice::SetPrinterStatus(kNetPrinter, PRINTER_STATUS_OFFLINE));
        // more than the connection's buffers hold unread: a write fails once the printer resets
        const DWORD job = Print(kNetPrinter, std::string(1024 * 1024, 'o'), u"Offline");
        EXPECT_EQ(Finish(), 0u);  // deleted
        EXPECT_FALSE(Queued(job));
        const auto records = qvtest::MessageBoxRecords();
        ASSERT_EQ(records.size(), ++boxes);
        const auto& box = records.back();
        ASSERT_GE(box.size(), 7u);
        EXPECT_EQ(box[1], "caption=ZQ Net");
        EXPECT_EQ(box[2].rfind(c.text, 0), 0u) << box[2];
        EXPECT_EQ(box[4], "buttons=OKCANCEL");
        EXPECT_EQ(box[6], "answer=IDCANCEL");
    }
    EXPECT_TRUE(m_device.Emulator().PrintJobs().empty());
}

// A job whose document name makes its spooler record long keeps its session: the component reads
// the job's status and the session ends at the end of the document, not at a job that seems gone.
TEST_F(StatusDeviceTest, ALongDocumentNameKeepsItsSession) {
    qvtest::ScriptJobHerald("mode=continue\n");
    const std::string data(20000, 'l');
    Print(kUsbPrinter, data, std::u16string(900, u'n'));
    EXPECT_EQ(Finish(), 0u);
    EXPECT_EQ(m_device.Emulator().WaitForPrintJobs(1).size(), 1u);
    const auto log = qvtest::JobHeraldLog();
    const size_t end = Index(log, "GetStatusState=3");
    ASSERT_LT(end, log.size());
    EXPECT_GT(end, Index(log, "Continue"));
    EXPECT_EQ(std::find(log.begin(), log.begin() + end, "GetJobStatus=0x80000000"), log.begin() + end);
}

}  // namespace
