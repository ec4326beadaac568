// The stand-in spooler: printers and their data, jobs and purges, drivers, monitors, its state
// shared between processes (its files replaced by another process, this process's own saves not
// read back) and a damaged state file.
#include <windows.h>

#include "platform/root.h"
#include "platform/spoolseed.h"
#include "platform/spoolstamp.h"
#include "tests/support/ScopedRoot.h"
#include "tests/support/TimeKeepingReplacements.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <system_error>
#include <tuple>
#include <vector>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace spool = plat::spool;

namespace {

// Records hold pointers: the buffer is aligned for them.
std::vector<uint64_t> Buffer(DWORD bytes) {
    return std::vector<uint64_t>(bytes / 8 + 1);
}
LPBYTE Bytes(std::vector<uint64_t>& buffer) {
    return reinterpret_cast<LPBYTE>(buffer.data());
}

HANDLE Open(const char16_t* name, DWORD access = 0) {
    PRINTER_DEFAULTSW defaults{nullptr, nullptr, access};
    HANDLE handle = nullptr;
    if (!OpenPrinterW(const_cast<LPWSTR>(name), &handle, access ? &defaults : nullptr)) return nullptr;
    return handle;
}

// Runs `work` in a forked child, another process on the same root, and gives its exit code (-1
// when it did not end normally).
int InAnotherProcess(const std::function<int()>& work) {
    const pid_t child = fork();
    if (child == 0) _exit(work());
    int status = 0;
    if (child < 0 || waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
}

class SpoolerTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(spool::AddDriver({.name = u"ZQ Laser", .hardwareId = u"USBPRINT\\ZQLaser", .monitor = u"ZQ LM"}),
                  ERROR_SUCCESS);
        ASSERT_EQ(spool::AddPort(u"USB001", u"Local Port", u"Virtual USB port"), ERROR_SUCCESS);
        ASSERT_EQ(spool::AddPrinter({.name = u"ZQ Laser 100", .port = u"USB001", .driver = u"ZQ Laser"}),
                  ERROR_SUCCESS);
        ASSERT_EQ(spool::AddPrinter({.name = u"Second", .port = u"USB001", .driver = u"ZQ Laser"}), ERROR_SUCCESS);
    }

    qvtest::ScopedRoot m_root;
};

TEST_F(SpoolerTest, LocalPrintersAtLevelFive) {
    DWORD needed = 0, returned = 7;
    EXPECT_FALSE(EnumPrintersW(PRINTER_ENUM_LOCAL, nullptr, 5, nullptr, 0, &needed, &returned));
    EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
    EXPECT_EQ(returned, 0u);
    auto buffer = Buffer(needed);
    ASSERT_TRUE(EnumPrintersW(PRINTER_ENUM_LOCAL, nullptr, 5, Bytes(buffer), needed, &needed, &returned));
    ASSERT_EQ(returned, 2u);
    auto* printers = reinterpret_cast<PRINTER_INFO_5W*>(buffer.data());
    EXPECT_EQ(std::u16string(printers[0].pPrinterName), u"ZQ Laser 100");
    EXPECT_EQ(std::u16string(printers[0].pPortName), u"USB001");
    EXPECT_EQ(printers[0].Attributes, PRINTER_ATTRIBUTE_LOCAL);
    EXPECT_EQ(std::u16string(printers[1].pPrinterName), u"Second");

    // No network printers, no connections; other levels and servers are refused.
    EXPECT_TRUE(EnumPrintersW(PRINTER_ENUM_NETWORK, nullptr, 5, nullptr, 0, &needed, &returned));
    EXPECT_EQ(returned, 0u);
    EXPECT_FALSE(EnumPrintersW(PRINTER_ENUM_LOCAL, nullptr, 2, nullptr, 0, &needed, &returned));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_LEVEL);
    EXPECT_FALSE(EnumPrintersW(PRINTER_ENUM_LOCAL, const_cast<LPWSTR>(u"\\\\other"), 5, nullptr, 0, &needed, &returned));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_NAME);
    EXPECT_EQ(Open(u"No such printer"), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PRINTER_NAME);
}

TEST_F(SpoolerTest, PrinterDataByKeyAndValueWithType) {
    HANDLE user = Open(u"zq laser 100");  // names ignore letter case
    HANDLE admin = Open(u"ZQ Laser 100", PRINTER_ACCESS_ADMINISTER);
    ASSERT_TRUE(user && admin);
    BYTE text[] = {'a', 0, 'b', 0, 0, 0};
    EXPECT_EQ(SetPrinterDataExW(user, u"PnPData", u"DeviceInstanceId", REG_SZ, text, sizeof(text)), ERROR_ACCESS_DENIED);
    ASSERT_EQ(SetPrinterDataExW(admin, u"PnPData", u"DeviceInstanceId", REG_SZ, text, sizeof(text)), ERROR_SUCCESS);

    DWORD type = 0, needed = 0;
    EXPECT_EQ(GetPrinterDataExW(user, u"pnpdata", u"deviceinstanceid", &type, nullptr, 0, &needed), ERROR_MORE_DATA);
    EXPECT_EQ(type, REG_SZ);
    EXPECT_EQ(needed, sizeof(text));
    BYTE out[16] = {};
    EXPECT_EQ(GetPrinterDataExW(user, u"PnPData", u"DeviceInstanceId", &type, out, 3, &needed), ERROR_MORE_DATA);
    EXPECT_EQ(GetPrinterDataExW(user, u"PnPData", u"DeviceInstanceId", &type, out, sizeof(out), &needed), ERROR_SUCCESS);
    EXPECT_EQ(std::u16string(reinterpret_cast<char16_t*>(out)), u"ab");
    // Rewriting a value replaces its type and data; absent keys and values are "file not found".
    DWORD number = 7;
    ASSERT_EQ(SetPrinterDataExW(admin, u"PnPData", u"DeviceInstanceId", REG_DWORD, reinterpret_cast<LPBYTE>(&number), 4),
              ERROR_SUCCESS);
    EXPECT_EQ(GetPrinterDataExW(user, u"PnPData", u"DeviceInstanceId", &type, out, sizeof(out), &needed), ERROR_SUCCESS);
    EXPECT_EQ(type, REG_DWORD);
    EXPECT_EQ(needed, 4u);
    EXPECT_EQ(GetPrinterDataExW(user, u"PnPData", u"Other", &type, out, sizeof(out), &needed), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(GetPrinterDataExW(user, u"Nothing", u"Other", &type, out, sizeof(out), &needed), ERROR_FILE_NOT_FOUND);
    HANDLE other = Open(u"Second");
    EXPECT_EQ(GetPrinterDataExW(other, u"PnPData", u"DeviceInstanceId", &type, out, sizeof(out), &needed),
              ERROR_FILE_NOT_FOUND);  // data belongs to one printer
    EXPECT_EQ(GetPrinterDataExW(nullptr, u"PnPData", u"DeviceInstanceId", &type, out, sizeof(out), &needed),
              ERROR_INVALID_HANDLE);
    EXPECT_TRUE(ClosePrinter(user));
    EXPECT_FALSE(ClosePrinter(user));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    ClosePrinter(admin);
    ClosePrinter(other);
}

DWORD FirstJobSize(HANDLE printer) {
    DWORD needed = 0, returned = 0;
    EnumJobsW(printer, 0, 1, 1, nullptr, 0, &needed, &returned);
    return needed;
}

TEST_F(SpoolerTest, JobsAndTheScriptedDrainAfterAPurge) {
    ASSERT_EQ(spool::AddJobs(u"ZQ Laser 100", {u"report.pdf", u"letter.doc"}), ERROR_SUCCESS);
    ASSERT_EQ(spool::ScriptDrain(u"ZQ Laser 100", 2), ERROR_SUCCESS);
    HANDLE user = Open(u"ZQ Laser 100");
    HANDLE admin = Open(u"ZQ Laser 100", PRINTER_ACCESS_ADMINISTER);

    DWORD needed = 0, returned = 0;
    EXPECT_FALSE(EnumJobsW(user, 0, 10, 1, nullptr, 0, &needed, &returned));
    EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
    auto buffer = Buffer(needed);
    ASSERT_TRUE(EnumJobsW(user, 0, 10, 1, Bytes(buffer), needed, &needed, &returned));
    ASSERT_EQ(returned, 2u);
    auto* jobs = reinterpret_cast<JOB_INFO_1W*>(buffer.data());
    EXPECT_EQ(std::u16string(jobs[1].pDocument), u"letter.doc");
    EXPECT_EQ(std::u16string(jobs[1].pPrinterName), u"ZQ Laser 100");
    EXPECT_EQ(jobs[1].Position, 2u);
    EXPECT_NE(jobs[0].JobId, jobs[1].JobId);
    EXPECT_EQ(jobs[0].Status, 0u);

    EXPECT_FALSE(SetPrinterW(user, 0, nullptr, PRINTER_CONTROL_PURGE));
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    ASSERT_TRUE(SetPrinterW(admin, 0, nullptr, PRINTER_CONTROL_PURGE));
    // Two more looks see the jobs (marked deleting), the third an empty queue.
    ASSERT_TRUE(EnumJobsW(user, 0, 10, 1, Bytes(buffer), static_cast<DWORD>(buffer.size() * 8), &needed, &returned));
    EXPECT_EQ(returned, 2u);
    EXPECT_EQ(jobs[0].Status, JOB_STATUS_DELETING);
    EXPECT_NE(FirstJobSize(user), 0u);
    EXPECT_EQ(FirstJobSize(user), 0u);
    spool::PrinterCounters counters;
    ASSERT_EQ(spool::GetPrinterCounters(u"ZQ Laser 100", counters), ERROR_SUCCESS);
    EXPECT_EQ(counters.purges, 1u);
    EXPECT_EQ(counters.jobs, 0u);

    // A scripted purge failure, and jobs that never leave.
    ASSERT_EQ(spool::AddJobs(u"ZQ Laser 100", {u"stuck"}), ERROR_SUCCESS);
    ASSERT_EQ(spool::ScriptDrain(u"ZQ Laser 100", spool::kJobsNeverLeave, ERROR_NOT_READY), ERROR_SUCCESS);
    EXPECT_FALSE(SetPrinterW(admin, 0, nullptr, PRINTER_CONTROL_PURGE));
    EXPECT_EQ(GetLastError(), ERROR_NOT_READY);
    ASSERT_EQ(spool::ScriptDrain(u"ZQ Laser 100", spool::kJobsNeverLeave), ERROR_SUCCESS);
    EXPECT_TRUE(SetPrinterW(admin, 0, nullptr, PRINTER_CONTROL_PURGE));
    for (int i = 0; i < 20; ++i) EXPECT_NE(FirstJobSize(user), 0u);
    ClosePrinter(user);
    ClosePrinter(admin);
}

TEST_F(SpoolerTest, DriversAtLevelsOneAndSix) {
    DWORD needed = 0, returned = 0;
    EXPECT_FALSE(EnumPrinterDriversW(nullptr, nullptr, 6, nullptr, 0, &needed, &returned));
    auto buffer = Buffer(needed);
    ASSERT_TRUE(EnumPrinterDriversW(nullptr, nullptr, 6, Bytes(buffer), needed, &needed, &returned));
    ASSERT_EQ(returned, 1u);
    auto* info = reinterpret_cast<DRIVER_INFO_6W*>(buffer.data());
    EXPECT_EQ(std::u16string(info->pName), u"ZQ Laser");
    EXPECT_EQ(std::u16string(info->pEnvironment), u"Windows x64");
    EXPECT_EQ(std::u16string(info->pszHardwareID), u"USBPRINT\\ZQLaser");
    EXPECT_EQ(std::u16string(info->pMonitorName), u"ZQ LM");
    EXPECT_EQ(info->cVersion, 3u);
    EXPECT_TRUE(EnumPrinterDriversW(nullptr, const_cast<LPWSTR>(u"Windows NT x86"), 1, nullptr, 0, &needed, &returned));
    EXPECT_EQ(returned, 0u);

    HANDLE printer = Open(u"Second");
    EXPECT_FALSE(GetPrinterDriverW(printer, nullptr, 1, nullptr, 0, &needed));
    buffer = Buffer(needed);
    ASSERT_TRUE(GetPrinterDriverW(printer, nullptr, 1, Bytes(buffer), needed, &needed));
    EXPECT_EQ(std::u16string(reinterpret_cast<DRIVER_INFO_1W*>(buffer.data())->pName), u"ZQ Laser");
    ClosePrinter(printer);

    WCHAR folder[MAX_PATH] = {};
    ASSERT_TRUE(GetPrinterDriverDirectoryW(nullptr, nullptr, 1, reinterpret_cast<LPBYTE>(folder), sizeof(folder), &needed));
    EXPECT_EQ(std::u16string(folder), u"C:\\Windows\\System32\\spool\\drivers\\x64");
    EXPECT_EQ(needed, (std::u16string(folder).size() + 1) * 2);
    EXPECT_NE(GetFileAttributesW(folder), INVALID_FILE_ATTRIBUTES);
}

TEST_F(SpoolerTest, DriverDeletionAnswers) {
    auto remove = [](const char16_t* name) {
        SetLastError(0);
        BOOL ok = DeletePrinterDriverExW(nullptr, nullptr, const_cast<LPWSTR>(name), DPD_DELETE_UNUSED_FILES, 0);
        return ok ? ERROR_SUCCESS : GetLastError();
    };
    // In use by its printers, then by a holder of its own count, then scripted answers.
    EXPECT_EQ(remove(u"ZQ Laser"), ERROR_PRINTER_DRIVER_IN_USE);
    EXPECT_EQ(remove(u"Nobody's"), ERROR_UNKNOWN_PRINTER_DRIVER);
    ASSERT_EQ(spool::AddDriver({.name = u"Held", .inUse = 1}), ERROR_SUCCESS);
    EXPECT_EQ(remove(u"Held"), ERROR_PRINTER_DRIVER_IN_USE);
    ASSERT_EQ(spool::AddDriver({.name = u"Free"}), ERROR_SUCCESS);
    ASSERT_EQ(spool::ScriptDriverDeletion(u"Free", {ERROR_PRINTER_DRIVER_IN_USE, ERROR_ACCESS_DENIED}), ERROR_SUCCESS);
    EXPECT_EQ(remove(u"Free"), ERROR_PRINTER_DRIVER_IN_USE);
    EXPECT_EQ(remove(u"Free"), ERROR_ACCESS_DENIED);
    DWORD attempts = 0;
    ASSERT_EQ(spool::GetDriverDeletions(u"Free", attempts), ERROR_SUCCESS);
    EXPECT_EQ(attempts, 2u);
    EXPECT_EQ(remove(u"Free"), ERROR_SUCCESS);
    EXPECT_EQ(remove(u"Free"), ERROR_UNKNOWN_PRINTER_DRIVER);
    for (DWORD restart : {ERROR_SUCCESS_REBOOT_REQUIRED, ERROR_SUCCESS_RESTART_REQUIRED}) {
        ASSERT_EQ(spool::AddDriver({.name = u"Pending"}), ERROR_SUCCESS);
        ASSERT_EQ(spool::ScriptDriverDeletion(u"Pending", {restart}), ERROR_SUCCESS);
        EXPECT_EQ(remove(u"Pending"), restart);
        EXPECT_EQ(remove(u"Pending"), ERROR_UNKNOWN_PRINTER_DRIVER);  // removed, files at the next start
    }
}

TEST_F(SpoolerTest, MonitorsAndTheirDeletion) {
    ASSERT_EQ(spool::AddMonitor(u"ZQ LM", u"zqlm.dll"), ERROR_SUCCESS);
    DWORD needed = 0, returned = 0;
    EnumMonitorsW(nullptr, 2, nullptr, 0, &needed, &returned);
    auto buffer = Buffer(needed);
    ASSERT_TRUE(EnumMonitorsW(nullptr, 2, Bytes(buffer), needed, &needed, &returned));
    ASSERT_EQ(returned, 3u);
    auto* monitors = reinterpret_cast<MONITOR_INFO_2W*>(buffer.data());
    EXPECT_EQ(std::u16string(monitors[0].pName), u"Local Port");
    EXPECT_EQ(std::u16string(monitors[1].pName), u"Standard TCP/IP Port");
    EXPECT_EQ(std::u16string(monitors[2].pDLLName), u"zqlm.dll");

    auto remove = [](const char16_t* name) {
        BOOL ok = DeleteMonitorW(nullptr, nullptr, const_cast<LPWSTR>(name));
        return ok ? ERROR_SUCCESS : GetLastError();
    };
    EXPECT_EQ(remove(u"Local Port"), ERROR_PRINT_MONITOR_IN_USE);  // USB001 is its port
    ASSERT_EQ(spool::ScriptMonitorDeletion(u"ZQ LM", {ERROR_PRINT_MONITOR_IN_USE, ERROR_SUCCESS_RESTART_REQUIRED}),
              ERROR_SUCCESS);
    EXPECT_EQ(remove(u"ZQ LM"), ERROR_PRINT_MONITOR_IN_USE);
    EXPECT_EQ(remove(u"ZQ LM"), ERROR_SUCCESS_RESTART_REQUIRED);
    EXPECT_EQ(remove(u"ZQ LM"), ERROR_UNKNOWN_PRINT_MONITOR);
    EXPECT_EQ(remove(u"Standard TCP/IP Port"), ERROR_SUCCESS);
}

// Another process on the same root sees the spooler's state and changes it; this process, which
// read the state before (and now reads it without a lock while it is unchanged), sees the change.
TEST_F(SpoolerTest, StateIsSharedWithAnotherProcess) {
    for (int read = 0; read < 2; ++read) ClosePrinter(Open(u"Second"));
    ASSERT_EQ(0, InAnotherProcess([] {
                  HANDLE admin = Open(u"Second", PRINTER_ACCESS_ADMINISTER);
                  BYTE data[] = {1, 2, 3};
                  DWORD error = admin ? SetPrinterDataExW(admin, u"Key", u"Value", REG_BINARY, data, sizeof(data)) : 1;
                  return error == ERROR_SUCCESS && spool::AddPrinter({.name = u"From child"}) == ERROR_SUCCESS ? 0 : 1;
              }));
    HANDLE printer = Open(u"From child");
    EXPECT_NE(printer, nullptr);
    ClosePrinter(printer);
    printer = Open(u"Second");
    BYTE out[8] = {};
    DWORD type = 0, needed = 0;
    EXPECT_EQ(GetPrinterDataExW(printer, u"Key", u"Value", &type, out, sizeof(out), &needed), ERROR_SUCCESS);
    EXPECT_EQ(needed, 3u);
    EXPECT_EQ(out[2], 3);
    ClosePrinter(printer);
}

// The change stamp stays while the state is only read, and changes with every save (by this
// process or another), a hand edit of the port list, and another root.
TEST_F(SpoolerTest, TheChangeStampChangesWithEverySaveAndEdit) {
    spool::ChangeStamp stamp = spool::SpoolerChangeStamp();
    ASSERT_TRUE(stamp.valid);
    HANDLE printer = Open(u"Second");
    ASSERT_NE(printer, nullptr);
    ClosePrinter(printer);
    EXPECT_TRUE(stamp == spool::SpoolerChangeStamp()) << "reads change nothing";

    ASSERT_EQ(spool::AddPrinter({.name = u"Third"}), DWORD(ERROR_SUCCESS));
    EXPECT_FALSE(stamp == spool::SpoolerChangeStamp()) << "a save";
    stamp = spool::SpoolerChangeStamp();
    ASSERT_EQ(0, InAnotherProcess([] { return spool::AddPrinter({.name = u"Fourth"}) == ERROR_SUCCESS ? 0 : 1; }));
    EXPECT_FALSE(stamp == spool::SpoolerChangeStamp()) << "another process's save";
    stamp = spool::SpoolerChangeStamp();
    std::ofstream(m_root.Path() + "/spooler/ports.txt", std::ios::binary | std::ios::app) << "LPT9:\tLocal Port\n";
    EXPECT_FALSE(stamp == spool::SpoolerChangeStamp()) << "a hand edit";
    stamp = spool::SpoolerChangeStamp();
    {
        qvtest::ScopedRoot other;
        ASSERT_EQ(spool::AddPrinter({.name = u"Elsewhere"}), DWORD(ERROR_SUCCESS));
        EXPECT_FALSE(stamp == spool::SpoolerChangeStamp()) << "another root";
    }
    plat::SetRootFolder(m_root.Path());
}

// A port list edited by hand between two calls of a process that has read the state is read again.
TEST_F(SpoolerTest, PortsEditedByHandAreSeenByAProcessThatReadTheState) {
    DWORD needed = 0, returned = 0;
    EnumPortsW(nullptr, 1, nullptr, 0, &needed, &returned);
    const std::string path = m_root.Path() + "/spooler/ports.txt";
    std::ofstream(path, std::ios::binary | std::ios::app) << "LPT9:\tLocal Port\n";
    std::vector<uint64_t> buffer = Buffer(4096);
    ASSERT_TRUE(EnumPortsW(nullptr, 1, Bytes(buffer), 4096, &needed, &returned));
    const auto* ports = reinterpret_cast<const PORT_INFO_1W*>(buffer.data());
    bool found = false;
    for (DWORD i = 0; i < returned; ++i) found = found || std::u16string(ports[i].pName) == u"LPT9:";
    EXPECT_TRUE(found);
}

// Another process puts a file of the same size and last-write time in the place of one of the
// spooler's files, with the tools that copy times: the port list with its port renamed, or the
// state file with another printer's status. The process that read the state before sees the
// change in its change stamp and its next read, and its next save keeps it (writes back nothing
// of what it read before); so does the status save the language monitor makes during a job when
// it is the first call after the change.
class SpoolerFileReplacementTest
    : public SpoolerTest,
      public ::testing::WithParamInterface<std::tuple<const char*, qvtest::TimeKeepingReplacement>> {
protected:
    bool OfPorts() const { return std::string(std::get<0>(GetParam())) == "ports.txt"; }
    std::string File() const { return m_root.Path() + "/spooler/" + std::get<0>(GetParam()); }

    std::string Text() const {
        std::ifstream in(File(), std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

    // What the file tells, as this process reads it: the ports listed, or the status of the
    // printer "Second".
    static std::u16string Told(bool ofPorts) {
        if (!ofPorts) {
            DWORD status = 0;
            if (spool::GetPrinterStatusValue(u"Second", status) != ERROR_SUCCESS) return u"<no status>";
            return std::u16string(1, char16_t(u'0' + status));
        }
        DWORD needed = 0, returned = 0;
        std::vector<uint64_t> buffer = Buffer(4096);
        if (!EnumPortsW(nullptr, 1, Bytes(buffer), 4096, &needed, &returned)) return u"<no ports>";
        std::u16string names;
        for (DWORD i = 0; i < returned; ++i)
            names += std::u16string(reinterpret_cast<const PORT_INFO_1W*>(buffer.data())[i].pName) + u";";
        return names;
    }

    // Whether the files hold what the file should tell and the status of the printer "ZQ Laser
    // 100", as another process reads and decodes them afresh: 0 when both, else 1 for the first,
    // 2 for the status, 3 for both wrong, -1 when the process failed.
    int SavedWrong(const std::u16string& told, DWORD status) const {
        return InAnotherProcess([&] {
            spool::KeepDecodedState(false);
            DWORD saved = 0;
            const bool statusSaved =
                spool::GetPrinterStatusValue(u"ZQ Laser 100", saved) == ERROR_SUCCESS && saved == status;
            return (Told(OfPorts()) == told ? 0 : 1) | (statusSaved ? 0 : 2);
        });
    }
};

TEST_P(SpoolerFileReplacementTest, TheProcessThatReadTheStateReadsTheNewFileAndItsSavesKeepIt) {
    // The printer's handle of the language monitor, which sets the printer's status.
    HANDLE monitor = Open(u"ZQ Laser 100", PRINTER_ACCESS_ADMINISTER);
    HANDLE second = Open(u"Second", PRINTER_ACCESS_ADMINISTER);
    ASSERT_TRUE(monitor && second);
    // Two other files of the same size: the port renamed, or Second's status 1 and 2.
    std::string replacements[2];
    std::u16string told[2];
    for (DWORD i = 0; i < 2; ++i) {
        if (OfPorts()) {
            replacements[i] = Text();
            const size_t at = replacements[i].find("USB001");
            ASSERT_NE(at, std::string::npos);
            replacements[i].replace(at, 6, i == 0 ? "USB00A" : "USB00B");
            told[i] = i == 0 ? u"USB00A;" : u"USB00B;";
        } else {
            ASSERT_TRUE(SetPrinterW(second, 0, reinterpret_cast<LPBYTE>(uintptr_t(i + 1)), PRINTER_CONTROL_SET_STATUS));
            replacements[i] = Text();
            told[i] = std::u16string(1, char16_t(u'1' + i));
        }
    }
    ASSERT_TRUE(SetPrinterW(second, 0, nullptr, PRINTER_CONTROL_SET_STATUS));
    ClosePrinter(second);
    const std::u16string before = Told(OfPorts());
    ASSERT_EQ(before, Told(OfPorts()));  // read, and read again as kept

    const qvtest::TimeKeepingReplacement& change = std::get<1>(GetParam());
    for (DWORD round = 0; round < 2; ++round) {
        SCOPED_TRACE(round == 0 ? "a read, then a save" : "the monitor's status save first");
        const spool::ChangeStamp stamp = spool::SpoolerChangeStamp();
        ASSERT_TRUE(qvtest::ReplaceKeepingSizeAndTime(change, File(), replacements[round]));
        EXPECT_FALSE(stamp == spool::SpoolerChangeStamp()) << "the change stamp";
        if (round == 0) {
            EXPECT_EQ(told[round], Told(OfPorts())) << "the read after the change";
        }
        const DWORD status = 0x10u << round;
        ASSERT_TRUE(SetPrinterW(monitor, 0, reinterpret_cast<LPBYTE>(uintptr_t(status)), PRINTER_CONTROL_SET_STATUS));
        EXPECT_EQ(told[round], Told(OfPorts())) << "read after the save";
        EXPECT_EQ(0, SavedWrong(told[round], status)) << "1: the other process's file not kept, 2: the status lost";
    }
    ClosePrinter(monitor);
}

INSTANTIATE_TEST_SUITE_P(Tools, SpoolerFileReplacementTest,
                         ::testing::Combine(::testing::Values("ports.txt", "state.dat"),
                                            ::testing::ValuesIn(qvtest::kTimeKeepingReplacements)),
                         [](const auto& info) {
                             return qvtest::TestNameOf(std::get<0>(info.param)) + "_" +
                                    qvtest::TestNameOf(std::get<1>(info.param).what);
                         });

// The language monitor saves the printer's status during every job: this process's own saves,
// with reads between them, are not read back and decoded again; another process's save is, once.
TEST_F(SpoolerTest, OwnSavesAreNotReadBack) {
    HANDLE monitor = Open(u"ZQ Laser 100", PRINTER_ACCESS_ADMINISTER);
    ASSERT_NE(monitor, nullptr);
    DWORD status = 0;
    ASSERT_EQ(spool::GetPrinterStatusValue(u"ZQ Laser 100", status), ERROR_SUCCESS);
    const uint64_t decodes = spool::DecodedStateReads();
    for (DWORD i = 1; i <= 20; ++i) {
        ASSERT_TRUE(SetPrinterW(monitor, 0, reinterpret_cast<LPBYTE>(uintptr_t(i)), PRINTER_CONTROL_SET_STATUS));
        ASSERT_EQ(spool::GetPrinterStatusValue(u"ZQ Laser 100", status), ERROR_SUCCESS);
        EXPECT_EQ(status, i);
    }
    EXPECT_EQ(spool::DecodedStateReads(), decodes) << "own saves";

    ASSERT_EQ(0, InAnotherProcess([] { return spool::AddPrinter({.name = u"From child"}) == ERROR_SUCCESS ? 0 : 1; }));
    ASSERT_TRUE(SetPrinterW(monitor, 0, nullptr, PRINTER_CONTROL_SET_STATUS));
    ASSERT_EQ(spool::GetPrinterStatusValue(u"ZQ Laser 100", status), ERROR_SUCCESS);
    EXPECT_EQ(status, 0u);
    HANDLE fromChild = Open(u"From child");
    EXPECT_NE(fromChild, nullptr);
    ClosePrinter(fromChild);
    EXPECT_EQ(spool::DecodedStateReads(), decodes + 1) << "another process's save";
    ClosePrinter(monitor);
}

// A root put anew in the place of the one this process read, by another process: removed and made
// again, or made beside and moved in its place, the old root moved aside and kept (with the folder
// this process watched). This process reads the new root's job; then another process deletes the
// job or pauses it, and this process's next reads, which take no lock while the state is unchanged,
// show that. This process only reads (the other processes make every state): it holds nothing open
// in the old root, whose spooler folder, once removed, is gone whole, and the new one may be given
// its inode number (as it mostly is on ext4): the folder's identity alone does not tell it. In one
// row this process's watch has overflowed before the root is removed (another process made more
// changes in the spooler folder than the kernel queues while this process did not look), so that
// the kernel dropped the events that told the removal.
enum class NewRoot { MadeAgain, MadeAgainAfterAnOverflow, MovedIntoPlace };
enum class JobChange { Deleted, Paused };

class SpoolerNewRootTest : public ::testing::TestWithParam<std::tuple<NewRoot, JobChange>> {
protected:
    void TearDown() override {
        std::filesystem::remove_all(m_root.Path() + ".away");
        std::filesystem::remove_all(m_root.Path() + ".new");
    }

    qvtest::ScopedRoot m_root;
};

TEST_P(SpoolerNewRootTest, ReadsWithoutTheLockSeeAnotherProcesssChangeOnTheNewRoot) {
    const auto [how, change] = GetParam();
    const std::string root = m_root.Path(), next = root + ".new", away = root + ".away";
    // A printer with a job, "New" on the new root (job 1) and "Old" on the old one.
    auto withAJob = [](const char16_t* printer) {
        spool::JobRecord record;
        return spool::AddPrinter({.name = printer}) == ERROR_SUCCESS &&
               spool::AddJobs(printer, {u"doc"}) == ERROR_SUCCESS && spool::GetJobRecord(printer, 1, record) == ERROR_SUCCESS;
    };
    ASSERT_EQ(0, InAnotherProcess([&] { return withAJob(u"Old") ? 0 : 1; }));
    spool::JobRecord record;
    for (int read = 0; read < 2; ++read) ASSERT_EQ(spool::GetJobRecord(u"Old", 1, record), DWORD(ERROR_SUCCESS));

    // A file made and removed is two events; the kernel queues at most this many for a watch.
    long queued = 0;
    std::ifstream("/proc/sys/fs/inotify/max_queued_events") >> queued;
    ASSERT_GT(queued, 0);
    ASSERT_EQ(0, InAnotherProcess([&] {
                  std::error_code error;
                  if (how == NewRoot::MadeAgainAfterAnOverflow) {
                      // Plain file calls: nothing reads the watch this child inherited (that would
                      // empty this process's queue).
                      const std::string file = root + "/spooler/overflow";
                      for (long pair = 0; pair < queued; ++pair) {
                          const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
                          if (fd < 0 || ::close(fd) != 0 || ::unlink(file.c_str()) != 0) return 3;
                      }
                  }
                  const bool madeAgain = how != NewRoot::MovedIntoPlace;
                  if (madeAgain) std::filesystem::remove_all(root, error);
                  plat::SetRootFolder(madeAgain ? root : next);
                  if (!withAJob(u"New")) return 1;
                  if (how == NewRoot::MovedIntoPlace) {
                      std::filesystem::rename(root, away, error);
                      if (!error) std::filesystem::rename(next, root, error);
                  }
                  return error ? 2 : 0;
              }));
    // The new root's job, read, and read again as kept.
    for (int read = 0; read < 2; ++read) {
        EXPECT_EQ(spool::GetJobRecord(u"New", 1, record), DWORD(ERROR_SUCCESS)) << "read " << read;
    }
    HANDLE printer = Open(u"New");
    ASSERT_NE(printer, nullptr);

    ASSERT_EQ(0, InAnotherProcess([&] {
                  HANDLE other = Open(u"New");
                  const DWORD command = change == JobChange::Deleted ? JOB_CONTROL_DELETE : JOB_CONTROL_PAUSE;
                  const bool done = other && SetJobW(other, 1, 0, nullptr, command);
                  ClosePrinter(other);
                  return done ? 0 : 1;
              }));
    std::vector<uint64_t> buffer = Buffer(4096);
    DWORD needed = 0;
    const BOOL got = GetJobW(printer, 1, 1, Bytes(buffer), 4096, &needed);
    const DWORD gotError = got ? ERROR_SUCCESS : GetLastError();
    const DWORD recorded = spool::GetJobRecord(u"New", 1, record);
    if (change == JobChange::Deleted) {
        EXPECT_EQ(recorded, DWORD(ERROR_INVALID_PARAMETER)) << "GetJobRecord";
        EXPECT_EQ(gotError, DWORD(ERROR_INVALID_PARAMETER)) << "GetJobW";
    } else {
        ASSERT_EQ(recorded, DWORD(ERROR_SUCCESS));
        EXPECT_TRUE(record.status & JOB_STATUS_PAUSED) << "GetJobRecord: " << record.status;
        ASSERT_EQ(gotError, DWORD(ERROR_SUCCESS));
        const DWORD shown = reinterpret_cast<const JOB_INFO_1W*>(buffer.data())->Status;
        EXPECT_TRUE(shown & JOB_STATUS_PAUSED) << "GetJobW: " << shown;
    }
    ClosePrinter(printer);
}

INSTANTIATE_TEST_SUITE_P(Roots, SpoolerNewRootTest,
                         ::testing::Values(std::tuple(NewRoot::MadeAgain, JobChange::Deleted),
                                           std::tuple(NewRoot::MadeAgain, JobChange::Paused),
                                           std::tuple(NewRoot::MadeAgainAfterAnOverflow, JobChange::Deleted),
                                           std::tuple(NewRoot::MovedIntoPlace, JobChange::Deleted),
                                           std::tuple(NewRoot::MovedIntoPlace, JobChange::Paused)),
                         [](const auto& info) {
                             const NewRoot how = std::get<0>(info.param);
                             return std::string(how == NewRoot::MadeAgain                  ? "MadeAgain"
                                                : how == NewRoot::MadeAgainAfterAnOverflow ? "MadeAgainAfterAnOverflow"
                                                                                           : "MovedIntoPlace") +
                                    (std::get<1>(info.param) == JobChange::Deleted ? "_JobDeleted" : "_JobPaused");
                         });

// A damaged state file makes every call fail with ERROR_FILE_CORRUPT; nothing is read past its end.
TEST_F(SpoolerTest, DamagedStateFileIsRefused) {
    const std::string path = m_root.Path() + "/spooler/state.dat";
    std::string good;
    {
        std::ifstream in(path, std::ios::binary);
        good.assign(std::istreambuf_iterator<char>(in), {});
    }
    ASSERT_GT(good.size(), 40u);
    std::string huge = good;
    huge[12] = '\xFF';  // the printer count
    huge[13] = '\xFF';
    const std::string cases[] = {
        "", "QVSPL001", good.substr(0, good.size() - 1), good + "x", "XXXXXXXX" + good.substr(8), huge,
    };
    for (const std::string& bytes : cases) {
        std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
        DWORD needed = 0, returned = 0;
        EXPECT_FALSE(EnumPrintersW(PRINTER_ENUM_LOCAL, nullptr, 5, nullptr, 0, &needed, &returned));
        EXPECT_EQ(GetLastError(), 1392u);
        EXPECT_EQ(Open(u"Second"), nullptr);
    }
}

}  // namespace
