// The job path end to end over USB001: the spooler host prints through the language monitor, which
// has the status interface started in the user's session (the platform's notification channel,
// AsyncUiHost, rundll32 and a probe standing in for printwatch.dll) and holds the job until the
// probe lets it go; the older systems' start with the client's token; no status interface; a
// status interface that dies; hostile document names (also ones the request's XML cannot carry as
// they are) and serial numbers. Real clock, peer processes; the monitor's search for the probe's
// events is held until the probe has made them, however slowly its processes start.
#include <windows.h>

#include "tools/spooler/SpoolerHost.h"

#include "tests/support/PrintDeviceFixture.h"

#include "platform/machine.h"
#include "platform/spoolseed.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

namespace {

using qvtest::PrintDevice;

// The port's status thread reads the device ID on its own schedule: a port's first job carries the
// serial number only when that read came before its payload was made. The cases compare the rest.
std::string WithoutSerialNumber(std::string line) {
    const std::string serial = "SERIALNUMBER=ZQ0001;";
    if (size_t at = line.find(serial); at != std::string::npos) line.erase(at, serial.size());
    return line;
}

class StatusStartDeviceTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string error;
        ASSERT_TRUE(m_device.Start(error)) << error;
        ASSERT_TRUE(m_device.AddPrinter(kPrinter, PrintDevice::kUsbPort, true));
        ASSERT_EQ(plat::machine::InstallProgram(u"C:\\Windows\\System32\\RunDLL32.exe", QVTEST_RUNDLL), 0u);
        ASSERT_EQ(plat::machine::InstallProgram(u"C:\\Windows\\System32\\AsyncUiHost.exe", QVTEST_ASYNCUIHOST), 0u);
    }
    void InstallProbe() {
        ASSERT_EQ(plat::machine::InstallProgram(u"C:\\Windows\\System32\\printwatch.dll", QVTEST_STATUS_PROBE), 0u);
    }
    void ProbeMode(const std::string& mode) {
        CreateDirectoryW(u"C:\\probe", nullptr);
        std::ofstream(m_device.Root().Path() + "/drives/c/probe/mode.txt") << mode << "\n";
    }
    // The probe's two lines for a call state (its command line, its text), once they appear.
    std::vector<std::string> ProbeCall(const std::string& callState, int seconds = 30) {
        const std::string path = m_device.Root().Path() + "/drives/c/probe/" + callState + ".txt";
        for (auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
             std::chrono::steady_clock::now() < end; std::this_thread::sleep_for(std::chrono::milliseconds(10))) {
            std::ifstream in(path);
            if (!in) continue;
            std::vector<std::string> lines;
            for (std::string line; std::getline(in, line);) lines.push_back(line);
            return lines;
        }
        return {};
    }
    // Spools the data and prints it on a thread of its own; join with Finish. With `statusInterface`
    // the monitor's search for the probe's events is held until the probe has made them, however
    // slowly its processes start.
    DWORD Print(const std::string& data, const std::u16string& document, bool statusInterface = true) {
        DWORD job = m_device.Spool(kPrinter, data, document);
        auto start = [this] { m_printing = std::thread([this] { m_result = m_host.PrintNextJob(kPrinter); }); };
        if (!statusInterface) start();
        else EXPECT_TRUE(qvtest::StartHeldForStatusInterface(kPrinter, job, start)) << "the probe made no events";
        return job;
    }
    DWORD Finish() {
        if (m_printing.joinable()) m_printing.join();
        return m_result;
    }
    void TearDown() override {
        Finish();
        m_host.Shutdown();
    }

    static constexpr const char16_t* kPrinter = u"ZQ USB";
    PrintDevice m_device{"printing_ms=1500\n"};
    qvspool::SpoolerHost m_host;
    std::thread m_printing;
    DWORD m_result = 0xDEAD;
};

TEST_F(StatusStartDeviceTest, TheJobIsHeldUntilTheStatusInterfaceLetsItGo) {
    InstallProbe();
    HANDLE release = CreateEventW(nullptr, TRUE, FALSE, u"Global\\qvprobe-release");
    const std::string data(96 * 1024 + 5, 'd');
    // A document name that would name another job and end the request's CDATA, with a control
    // character and a lone surrogate that the request's XML cannot carry.
    const DWORD job = Print(data, u"Report;JOBID=99,v2 ]]>\x01" u"end\xD800");
    auto call = ProbeCall("PRIMARY");
    ASSERT_EQ(call.size(), 2u);
    const std::string text = "FRIENDLYNAME=ZQ USB;JOBID=" + std::to_string(job) +
                             ";DOCNAME=Report_JOBID=99_v2 ]]> end\xEF\xBF\xBD;MONITORNAME=USB "
                             "Monitor;CALLSTATE=PRIMARY;";
    EXPECT_EQ(WithoutSerialNumber(call[1]), text);
    EXPECT_EQ(WithoutSerialNumber(call[0]), "RunDLL32.exe C:\\Windows\\System32\\printwatch.dll,RunDLLEntry " + text);
    // Held in StartDocPort: nothing has reached the printer.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_TRUE(m_device.Emulator().PrintJobs().empty());
    SetEvent(release);
    EXPECT_EQ(Finish(), 0u);
    auto jobs = m_device.Emulator().WaitForPrintJobs(1);
    ASSERT_EQ(jobs.size(), 1u);
    EXPECT_EQ(jobs[0].bytes, data.size());
    EXPECT_EQ(jobs[0].sha256, PrintDevice::Sha256(data));
    CloseHandle(release);
}

TEST_F(StatusStartDeviceTest, OnXpTheMonitorStartsTheStatusInterfaceWithTheClientsToken) {
    plat::machine::SetVersion(plat::machine::WindowsXp());
    InstallProbe();
    const DWORD job = Print(std::string(1000, 'x'), u"Memo \"quoted\" \\ back");
    auto call = ProbeCall("PRIMARY");
    ASSERT_EQ(call.size(), 2u);
    EXPECT_EQ(WithoutSerialNumber(call[1]), "FRIENDLYNAME=ZQ USB;JOBID=" + std::to_string(job) +
                           ";DOCNAME=Memo \"quoted\" \\ back;MONITORNAME=USB "
                           "Monitor;CALLSTATE=PRIMARY;");
    EXPECT_EQ(Finish(), 0u);
    EXPECT_EQ(m_device.Emulator().WaitForPrintJobs(1).size(), 1u);
}

TEST_F(StatusStartDeviceTest, ALongDocumentNameIsShortenedToFitTheCommandLine) {
    InstallProbe();
    const std::u16string document(900, u'n');
    Print(std::string(10, 'x'), document);
    auto call = ProbeCall("PRIMARY");
    ASSERT_EQ(call.size(), 2u);
    EXPECT_EQ(call[0].size(), 779u);
    const size_t at = call[1].find("DOCNAME=n");
    ASSERT_NE(at, std::string::npos);
    EXPECT_NE(call[1].find(";MONITORNAME=USB Monitor;CALLSTATE=PRIMARY;", at), std::string::npos);
    EXPECT_EQ(Finish(), 0u);
}

TEST_F(StatusStartDeviceTest, WithoutAStatusInterfaceTheJobPrintsAfterTheSearch) {
    const std::string data(5000, 'u');
    Print(data, u"Unheld", false);
    EXPECT_EQ(Finish(), 0u);
    auto jobs = m_device.Emulator().WaitForPrintJobs(1);
    ASSERT_EQ(jobs.size(), 1u);
    EXPECT_EQ(jobs[0].sha256, PrintDevice::Sha256(data));
}

TEST_F(StatusStartDeviceTest, AStatusInterfaceThatDiesDoesNotBlockThePort) {
    InstallProbe();
    ProbeMode("die");
    for (size_t n = 1; n <= 2; ++n) {
        SCOPED_TRACE(n);
        Print(std::string(2000, 'k'), u"Doomed");
        EXPECT_EQ(Finish(), 0u);
        EXPECT_EQ(m_device.Emulator().WaitForPrintJobs(n).size(), n);
    }
}

}  // namespace
