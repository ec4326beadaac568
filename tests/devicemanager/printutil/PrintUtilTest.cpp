// The device manager's spooler operations against the stand-in spooler: finding a device's
// queue, printer data, purging on the virtual clock, driver and monitor removal with the
// driver-store clean-up.
#include "devicemanager/DeviceManagerErrors.h"
#include "devicemanager/PrintUtil.h"
#include "platform/clock.h"
#include "platform/paths.h"
#include "platform/spoolseed.h"
#include "platform/text.h"
#include "tests/support/ScopedRoot.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <filesystem>
#include <fstream>
#include <cstring>
#include <string>

using QVDeviceManager::CPrintUtil;
namespace dm = QVDeviceManager;
namespace spool = plat::spool;
namespace fs = std::filesystem;

namespace {

// Opens the printer with administer access, writes one value under a printer-data key and closes
// it. An ASSERT here ends only this helper, so the calling test goes on with whatever was set up
// before the failure.
void SetData(const char16_t* printer, const char16_t* key, const char16_t* value, DWORD type, const void* data,
             DWORD size) {
    PRINTER_DEFAULTSW defaults{nullptr, nullptr, PRINTER_ACCESS_ADMINISTER};
    HANDLE handle = nullptr;
    ASSERT_TRUE(OpenPrinterW(const_cast<LPWSTR>(printer), &handle, &defaults));
    ASSERT_EQ(SetPrinterDataExW(handle, key, value, type, static_cast<LPBYTE>(const_cast<void*>(data)), size),
              ERROR_SUCCESS);
    ClosePrinter(handle);
}

void SetText(const char16_t* printer, const char16_t* key, const char16_t* value, const std::u16string& text) {
    // The size is in bytes and includes the terminator, at two bytes per UTF-16 unit: u"ID" gives
    // (2 + 1) * 2 = 6.
    SetData(printer, key, value, REG_SZ, text.c_str(), static_cast<DWORD>((text.size() + 1) * 2));
}

class PrintUtilTest : public ::testing::Test {
protected:
    // Every printer gets port USB001 and driver "ZQ Laser". With a null instanceId no
    // DeviceInstanceId value is written, so the printer has no instance ID to match.
    void AddPrinter(const char16_t* name, const char16_t* instanceId) {
        ASSERT_EQ(spool::AddPrinter({.name = name, .port = u"USB001", .driver = u"ZQ Laser"}), ERROR_SUCCESS);
        if (instanceId) SetText(name, u"PnPData", u"DeviceInstanceId", instanceId);
    }

    // Built before and destroyed after each test body, so whatever it sets up lasts the whole
    // test, including the SetUp of the derived fixture.
    qvtest::ScopedRoot m_root;
};

TEST_F(PrintUtilTest, FindPrinterNameOfADeviceNode) {
    std::u16string name = u"unchanged";
    // With no printers at all the result is DMError_Unexpected; an absent match among existing
    // printers is DMError_NotFound instead.
    EXPECT_EQ(CPrintUtil::FindPrinterName(u"USB\\VID_1&PID_2\\SN1", name), dm::DMError_Unexpected);  // no printers
    EXPECT_EQ(CPrintUtil::FindPrinterName(nullptr, name), dm::DMError_InvalidArg);
    EXPECT_EQ(CPrintUtil::FindPrinterName(u"", name), dm::DMError_InvalidArg);
    // Neither a printer lacking the value nor one bound to another instance ID counts as a match.
    AddPrinter(u"Without data", nullptr);
    AddPrinter(u"Other device", u"USB\\VID_1&PID_2\\SN0");
    EXPECT_EQ(CPrintUtil::FindPrinterName(u"USB\\VID_1&PID_2\\SN1", name), dm::DMError_NotFound);
    // Both printers match. The lower-case one is added first and is the one returned, which shows
    // the comparison ignores case and the spooler's order decides.
    AddPrinter(u"ZQ Laser 100", u"usb\\vid_1&pid_2\\sn1");
    AddPrinter(u"ZQ Laser 100 (Copy 1)", u"USB\\VID_1&PID_2\\SN1");
    EXPECT_EQ(CPrintUtil::FindPrinterName(u"USB\\VID_1&PID_2\\SN1", name), S_OK);
    EXPECT_EQ(name, u"ZQ Laser 100");  // letter case ignored, the first in the spooler's order
}

TEST_F(PrintUtilTest, PrinterDataValues) {
    AddPrinter(u"P", u"ID");
    DWORD number = 5;
    // Four bytes of REG_DWORD, used below to check that a text read refuses a non-text type.
    SetData(u"P", u"PnPData", u"Number", REG_DWORD, &number, 4);
    // Two bytes hold only the terminator; the read gives an empty string with S_OK.
    SetData(u"P", u"PnPData", u"OnlyZero", REG_SZ, u"", 2);
    // Four bytes hold "ab" with no terminator; the routine still returns exactly "ab".
    SetData(u"P", u"PnPData", u"NoZero", REG_SZ, u"ab", 4);
    // A zero-length REG_SZ. Its size query succeeds, so the read reports DMError_Unexpected, as
    // the table notes.
    SetData(u"P", u"PnPData", u"Nothing", REG_SZ, nullptr, 0);
    const struct {
        const char16_t* printer;
        const char16_t* key;
        const char16_t* value;
        HRESULT result;
        const char16_t* text;
    } cases[] = {
        {u"P", u"PnPData", u"DeviceInstanceId", S_OK, u"ID"},
        {u"P", u"PnPData", u"OnlyZero", S_OK, u""},
        {u"P", u"PnPData", u"NoZero", S_OK, u"ab"},
        // The size query of an empty value succeeds: not the ERROR_MORE_DATA the routine needs.
        {u"P", u"PnPData", u"Nothing", dm::DMError_Unexpected, u"unchanged"},
        {u"P", u"PnPData", u"Number", dm::DMError_ValueWrongType, u"unchanged"},
        {u"P", u"PnPData", u"Missing", dm::DMError_ValueNotFound, u"unchanged"},
        {u"P", u"NoKey", u"Missing", dm::DMError_ValueNotFound, u"unchanged"},
        {u"No such printer", u"PnPData", u"DeviceInstanceId", dm::DMError_InvalidArg, u"unchanged"},
        {u"", u"PnPData", u"DeviceInstanceId", dm::DMError_InvalidArg, u"unchanged"},
        {u"P", nullptr, u"DeviceInstanceId", dm::DMError_InvalidArg, u"unchanged"},
        {u"P", u"PnPData", u"", dm::DMError_InvalidArg, u"unchanged"},
    };
    // Each case starts from "unchanged", so a failing call is also seen to leave the output
    // untouched.
    for (const auto& c : cases) {
        std::u16string text = u"unchanged";
        EXPECT_EQ(CPrintUtil::GetPrinterDataValue(c.printer, c.key, c.value, text), c.result);
        EXPECT_EQ(text, c.text);
    }

    std::u16string driver;
    // The printer exists, but its driver "ZQ Laser" is not installed yet, which is reported as
    // DMError_Unexpected rather than as a missing printer.
    EXPECT_EQ(CPrintUtil::GetPrinterDriverName(u"P", driver), dm::DMError_Unexpected);  // driver not installed
    ASSERT_EQ(spool::AddDriver({.name = u"ZQ Laser"}), ERROR_SUCCESS);
    EXPECT_EQ(CPrintUtil::GetPrinterDriverName(u"P", driver), S_OK);
    EXPECT_EQ(driver, u"ZQ Laser");
    // An unknown printer name is DMError_InvalidArg, not DMError_NotFound.
    EXPECT_EQ(CPrintUtil::GetPrinterDriverName(u"Q", driver), dm::DMError_InvalidArg);

    // Any 16 bytes would do; the read-back below compares them byte for byte.
    const GUID container = {0x0a1b2c3d, 0x4e5f, 0x6071, {0x82, 0x93, 0xa4, 0xb5, 0xc6, 0xd7, 0xe8, 0xf9}};
    // The read-back below shows where the GUID is stored: DeviceContainerID under PnPData, as
    // REG_BINARY of 16 bytes.
    EXPECT_EQ(CPrintUtil::SetPrinterDataValue(u"P", container), S_OK);
    EXPECT_EQ(CPrintUtil::SetPrinterDataValue(u"Q", container), dm::DMError_InvalidArg);
    HANDLE handle = nullptr;
    // Null defaults are enough here because the handle is only read through.
    ASSERT_TRUE(OpenPrinterW(const_cast<LPWSTR>(u"P"), &handle, nullptr));
    GUID read{};
    DWORD type = 0, needed = 0;
    EXPECT_EQ(GetPrinterDataExW(handle, u"PnPData", u"DeviceContainerID", &type, reinterpret_cast<LPBYTE>(&read),
                                sizeof(read), &needed),
              ERROR_SUCCESS);
    EXPECT_EQ(type, REG_BINARY);
    EXPECT_EQ(needed, 16u);
    EXPECT_EQ(std::memcmp(&read, &container, 16), 0);
    ClosePrinter(handle);
}

// The purge loop on the virtual clock: 10 purge rounds of up to 10 waits of 1000 ms.
TEST_F(PrintUtilTest, DeleteAllPrintJobsWaitsForTheQueueToDrain) {
    // Traced from the rows: after a purge the routine waits 1000 ms, then looks at the queue. A
    // job visible for N extra looks costs N + 1 waits, so N = 3 gives 4000 ms. With N = 12, the
    // ten waits of the first round all still see the job. A second purge follows, and three more
    // waits reach the thirteenth look, where the job is gone: 13000 ms. Failed purges are not
    // counted, yet they still use the full 100000 ms.
    const struct {
        DWORD jobs;
        DWORD looks;       // looks a purged job stays visible
        DWORD purgeError;  // every purge fails with it
        HRESULT result;
        DWORD purges;
        uint64_t waited;  // virtual milliseconds
    } cases[] = {
        {0, 0, 0, S_OK, 0, 0},                                        // empty: no purge
        {2, 0, 0, S_OK, 1, 1000},                                     // gone at once
        {2, 3, 0, S_OK, 1, 4000},                                     // seen by three more looks
        {2, 12, 0, S_OK, 2, 13000},                                   // a second purge round
        {1, spool::kJobsNeverLeave, 0, S_OK, 10, 100000},             // a purge succeeded
        {1, spool::kJobsNeverLeave, ERROR_ACCESS_DENIED, dm::DMError_Unexpected, 0, 100000},
    };
    // Each case gets its own printer (P0, P1, and so on), so purge counters and scripted drains
    // never carry over between cases.
    int index = 0;
    for (const auto& c : cases) {
        const std::u16string printer = u"P" + std::u16string(1, static_cast<char16_t>(u'0' + index++));
        ASSERT_EQ(spool::AddPrinter({.name = printer}), ERROR_SUCCESS);
        std::vector<std::u16string> documents(c.jobs, u"doc");
        ASSERT_EQ(spool::AddJobs(printer, documents), ERROR_SUCCESS);
        // Makes a purged job stay visible for `looks` more queue reads and makes every purge fail
        // with purgeError, when that is not zero.
        ASSERT_EQ(spool::ScriptDrain(printer, c.looks, c.purgeError), ERROR_SUCCESS);
        // The virtual clock starts at 5000 ms, so the tick count minus 5000 is the time the
        // routine spent waiting.
        plat::clock::VirtualClock clock(5000);
        EXPECT_EQ(CPrintUtil::DeleteAllPrintJobs(printer.c_str()), c.result) << c.looks;
        EXPECT_EQ(GetTickCount64() - 5000, c.waited) << c.looks;
        spool::PrinterCounters after;
        ASSERT_EQ(spool::GetPrinterCounters(printer, after), ERROR_SUCCESS);
        EXPECT_EQ(after.purges, c.purges) << c.looks;
    }
    // A printer that cannot be opened is DMError_Unexpected; an empty name is refused as
    // DMError_InvalidArg.
    EXPECT_EQ(CPrintUtil::DeleteAllPrintJobs(u"No such printer"), dm::DMError_Unexpected);
    EXPECT_EQ(CPrintUtil::DeleteAllPrintJobs(u""), dm::DMError_InvalidArg);
}

class DriverRemovalTest : public PrintUtilTest {
protected:
    void SetUp() override {
        WCHAR folder[MAX_PATH] = {};
        DWORD needed = 0;
        // The buffer size is passed in bytes, sizeof(folder), not in characters.
        ASSERT_TRUE(GetPrinterDriverDirectoryW(nullptr, nullptr, 1, reinterpret_cast<LPBYTE>(folder), sizeof(folder),
                                               &needed));
        std::string host;
        // The path is mapped so that std::filesystem can work in the same folder the spooler
        // reports.
        ASSERT_EQ(plat::MapToHostPath(folder, host), ERROR_SUCCESS);
        m_directory = host;
        // What must survive every clean-up: the directory's own files and a folder beside it.
        std::ofstream(m_directory / "keep.txt") << "x";
        // "victim" sits beside the driver directory; the hostile hardware IDs below try to reach
        // it with "..".
        fs::create_directories(m_directory.parent_path() / "victim");
        std::ofstream(m_directory.parent_path() / "victim" / "keep.txt") << "x";
    }

    // True while both keep.txt files exist, that is, while no clean-up has gone outside the folder
    // it was given.
    bool Intact() const {
        return fs::exists(m_directory / "keep.txt") && fs::exists(m_directory.parent_path() / "victim" / "keep.txt");
    }

    void AddDriver(const char16_t* name, const char16_t* hardwareId, const char16_t* monitor = u"") {
        ASSERT_EQ(spool::AddDriver({.name = name, .hardwareId = hardwareId, .monitor = monitor}), ERROR_SUCCESS);
    }

    fs::path m_directory;
};

// Up to 5 attempts 2000 ms apart while the driver is in use; the driver-store folder is cleaned
// whatever the removal's result.
TEST_F(DriverRemovalTest, AttemptsAnswersAndTheDriverStoreFolder) {
    ASSERT_EQ(spool::AddMonitor(u"ZQ LM", u"zqlm.dll"), ERROR_SUCCESS);
    const struct {
        std::vector<DWORD> answers;
        HRESULT result;
        DWORD attempts;
        uint64_t waited;
        bool monitorGone;
    } cases[] = {
        {{}, S_OK, 1, 0, true},
        {{ERROR_PRINTER_DRIVER_IN_USE, ERROR_PRINTER_DRIVER_IN_USE}, S_OK, 3, 4000, true},
        {std::vector<DWORD>(5, ERROR_PRINTER_DRIVER_IN_USE), dm::DMError_AccessDenied, 5, 8000, false},
        {{ERROR_PRINTER_DRIVER_IN_USE, ERROR_SUCCESS_REBOOT_REQUIRED}, dm::DMError_RestartNeeded, 2, 2000, false},
        {{ERROR_SUCCESS_RESTART_REQUIRED}, dm::DMError_RestartNeeded, 1, 0, false},
        {{ERROR_ACCESS_DENIED}, dm::DMError_Unexpected, 1, 0, false},
    };
    for (const auto& c : cases) {
        // The monitor is deleted and added again so that it exists at the start of every case,
        // whatever the previous case did to it.
        DeleteMonitorW(nullptr, nullptr, const_cast<LPWSTR>(u"ZQ LM"));
        ASSERT_EQ(spool::AddMonitor(u"ZQ LM", u"zqlm.dll"), ERROR_SUCCESS);
        // The hardware ID is what the test expects to lead to the ZQ_Laser_100 folder created just
        // below.
        AddDriver(u"ZQ Laser", u"USBPRINT\\ZQ&Laser_100", u"ZQ LM");
        ASSERT_EQ(spool::ScriptDriverDeletion(u"ZQ Laser", c.answers), ERROR_SUCCESS);
        fs::create_directories(m_directory / "ZQ_Laser_100" / "sub");
        std::ofstream(m_directory / "ZQ_Laser_100" / "sub" / "f.dll") << "x";

        plat::clock::VirtualClock clock(1000);
        // The name is given in lower case, so the driver lookup is expected to ignore case.
        EXPECT_EQ(CPrintUtil::UninstallPrinterDriver(u"zq laser"), c.result) << c.attempts;
        EXPECT_EQ(GetTickCount64() - 1000, c.waited) << c.attempts;
        DWORD attempts = 0;
        // This branch runs only while the spooler still has a deletion record for the driver.
        // There the attempt count is checked and the driver is deleted directly, and the script
        // call failing with ERROR_UNKNOWN_PRINTER_DRIVER confirms it is gone before the next case.
        if (spool::GetDriverDeletions(u"ZQ Laser", attempts) == ERROR_SUCCESS) {
            EXPECT_EQ(attempts, c.attempts);
            DeletePrinterDriverExW(nullptr, nullptr, const_cast<LPWSTR>(u"ZQ Laser"), 0, 0);  // for the next case
            ASSERT_EQ(spool::ScriptDriverDeletion(u"ZQ Laser", {}), ERROR_UNKNOWN_PRINTER_DRIVER);
        }
        // The folder is removed in every case, including those where the driver removal fails.
        EXPECT_FALSE(fs::exists(m_directory / "ZQ_Laser_100")) << c.attempts;
        EXPECT_TRUE(Intact());
        EXPECT_EQ(!DeleteMonitorW(nullptr, nullptr, const_cast<LPWSTR>(u"ZQ LM")) &&
                      GetLastError() == ERROR_UNKNOWN_PRINT_MONITOR,
                  c.monitorGone)
            << c.attempts;
    }
    // With no drivers installed at all the result is DMError_Unexpected; with other drivers
    // present but no match, it is DMError_NotFound.
    EXPECT_EQ(CPrintUtil::UninstallPrinterDriver(u"Not installed"), dm::DMError_Unexpected);  // no drivers at all
    AddDriver(u"Other", u"");
    EXPECT_EQ(CPrintUtil::UninstallPrinterDriver(u"Not installed"), dm::DMError_NotFound);
    EXPECT_EQ(CPrintUtil::UninstallPrinterDriver(u""), dm::DMError_InvalidArg);
}

// The folder named by the hardware ID is only ever a direct child of the driver directory. Names
// that Windows' path rules rewrite ("..." is the directory itself, "name." and "name " are "name")
// are refused even when a folder of that literal name exists: the existence check would see the
// literal folder and the deletion the rewritten one.
TEST_F(DriverRemovalTest, HostileHardwareIdsDeleteNothingOutsideTheirFolder) {
    const struct {
        const char16_t* hardwareId;
        // A folder with the literal name is created for names that path rewriting would map
        // elsewhere. This shows the check refuses the name itself and is not relying on the folder
        // being absent.
        const char* literalFolder;  // created in the driver directory first, when not null
    } cases[] = {
        {u"MF\\...", "..."},  {u"MF\\name.", "name."},       {u"MF\\name ", "name "}, {u"MF\\..", nullptr},
        {u"MF\\.", nullptr},  {u"../victim", nullptr},       {u"MF\\a/../../victim", nullptr},
        {u"MF\\C:", nullptr}, {u"MF\\name:stream", nullptr}, {u"MF\\", nullptr}, {u"MF\\tab\there\x01", nullptr},
    };
    for (const auto& c : cases) {
        // The "name" folder is recreated each round because "name." and "name " would be rewritten
        // to it.
        fs::create_directories(m_directory / "name");
        std::ofstream(m_directory / "name" / "keep.txt") << "x";
        if (c.literalFolder) fs::create_directories(m_directory / c.literalFolder);
        AddDriver(u"Hostile", c.hardwareId);
        // A refused folder name skips only the clean-up; the driver removal itself still returns
        // S_OK.
        EXPECT_EQ(CPrintUtil::UninstallPrinterDriver(u"Hostile"), S_OK);
        EXPECT_TRUE(Intact() && fs::exists(m_directory / "name" / "keep.txt")) << plat::Utf16ToUtf8(c.hardwareId);
        if (c.literalFolder) fs::remove_all(m_directory / c.literalFolder);
        // SetUp restores the keep files if a case destroyed them, so one failing case does not
        // make every later case fail as well.
        if (!Intact()) SetUp();
    }
    // A dot inside the name, a leading underscore and a leading space are all accepted.
    for (const char16_t* name : {u"ok", u"a.b", u"_x", u" lead"}) {
        EXPECT_TRUE(CPrintUtil::IsDriverStoreFolderName(name));
    }
    // Refused: empty names, names made only of dots, a trailing dot or space, separators, a colon
    // and control characters.
    for (const char16_t* name : {u"", u".", u"..", u"....", u"a.", u"a ", u"a/b", u"a\\b", u"a:b", u"a\x01"}) {
        EXPECT_FALSE(CPrintUtil::IsDriverStoreFolderName(name)) << plat::Utf16ToUtf8(name);
    }
}

TEST_F(PrintUtilTest, MonitorRemovalAndWsdPorts) {
    ASSERT_EQ(spool::AddMonitor(u"ZQ LM", u"zqlm.dll"), ERROR_SUCCESS);
    ASSERT_EQ(spool::AddMonitor(u"WSD Port Monitor", u"wsdmon.dll"), ERROR_SUCCESS);
    // This port ties "WSD Port Monitor" to a port, so that monitor is still in use when it is
    // removed below.
    ASSERT_EQ(spool::AddPort(u"WSD-1234", u"WSD Port Monitor", u"WSD port"), ERROR_SUCCESS);
    const struct {
        DWORD answer;
        HRESULT result;
    } cases[] = {
        {ERROR_PRINT_MONITOR_IN_USE, S_OK},
        {ERROR_SUCCESS_REBOOT_REQUIRED, dm::DMError_RestartNeeded},
        {ERROR_SUCCESS_RESTART_REQUIRED, dm::DMError_RestartNeeded},
        {ERROR_ACCESS_DENIED, dm::DMError_Unexpected},
    };
    for (const auto& c : cases) {
        ASSERT_EQ(spool::ScriptMonitorDeletion(u"ZQ LM", {c.answer}), ERROR_SUCCESS);
        EXPECT_EQ(CPrintUtil::UninstallMonitor(u"ZQ LM"), c.result);
        // Puts the monitor back for the next case; the result is ignored because it may still be
        // installed.
        spool::AddMonitor(u"ZQ LM", u"zqlm.dll");
    }
    // With no scripted answer the removal succeeds, and afterwards the monitor is unknown, so a
    // second removal is DMError_Unexpected.
    EXPECT_EQ(CPrintUtil::UninstallMonitor(u"ZQ LM"), S_OK);
    EXPECT_EQ(CPrintUtil::UninstallMonitor(u"ZQ LM"), dm::DMError_Unexpected);  // unknown now
    // A monitor in use by a port still returns S_OK.
    EXPECT_EQ(CPrintUtil::UninstallMonitor(u"WSD Port Monitor"), S_OK);        // in use by its port
    EXPECT_EQ(CPrintUtil::UninstallMonitor(nullptr), dm::DMError_InvalidArg);

    // The port was added as "WSD-1234", so the lookup is expected to ignore case.
    EXPECT_TRUE(CPrintUtil::IsWSDPrinter(u"wsd-1234"));
    ASSERT_EQ(spool::AddPort(u"USB001", u"Local Port", u"USB"), ERROR_SUCCESS);
    EXPECT_FALSE(CPrintUtil::IsWSDPrinter(u"USB001"));
    // A port that does not exist gives false rather than an error.
    EXPECT_FALSE(CPrintUtil::IsWSDPrinter(u"NOPORT"));
}

}  // namespace
