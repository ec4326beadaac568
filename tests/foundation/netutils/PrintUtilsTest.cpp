// Port monitors through the spooler's port list, the product's device ids, and CQVDeviceID.
#include "foundation/utils/DeviceIdUtils.h"
#include "foundation/utils/PathUtils.h"
#include "foundation/utils/PrintUtils.h"
#include "foundation/utils/SxSConfig.h"
#include "foundation/winapi/SpoolerApi.h"
#include "tests/support/ScopedRoot.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <filesystem>
#include <fstream>
#include <string>

using QVUtils::CPrintUtils;

namespace {

class PrintUtilsTest : public ::testing::Test {
protected:
    // Writes the spooler's port state file under the test root in binary mode, so a "\r\n" in the
    // text reaches the file unchanged.
    void SeedPorts(const std::string& text) {
        std::filesystem::create_directories(m_root.Path() + "/spooler");
        std::ofstream(m_root.Path() + "/spooler/ports.txt", std::ios::binary) << text;
    }

    qvtest::ScopedRoot m_root;
};

TEST_F(PrintUtilsTest, PortListFromTheStateFile) {
    // Fields are tab-separated. Lines starting with "#" and blank lines are skipped, a trailing
    // "\r" is dropped, and missing trailing fields come back as null pointers.
    SeedPorts("# name, monitor, description, type\n"
              "LPT1:\tLocal Port\tLocal Port\t1\r\n"
              "\n"
              "QVNET_10.0.0.5\tQV TCP Monitor\n"
              "ORPHAN\n");
    // returned starts at 9 so the test can show that the failing sizing call resets it to 0.
    DWORD needed = 0, returned = 9;
    EXPECT_FALSE(EnumPortsW(nullptr, 2, nullptr, 0, &needed, &returned));
    EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
    EXPECT_EQ(returned, 0u);
    // The needed size covers three structures plus their strings, so it exceeds three bare
    // PORT_INFO_2W.
    ASSERT_GT(needed, 3 * sizeof(PORT_INFO_2W));
    // A vector of PORT_INFO_2W keeps the buffer aligned for the structures; the extra element
    // rounds the size up.
    std::vector<PORT_INFO_2W> buffer(needed / sizeof(PORT_INFO_2W) + 1);
    ASSERT_TRUE(EnumPortsW(nullptr, 2, reinterpret_cast<LPBYTE>(buffer.data()), needed, &needed, &returned));
    ASSERT_EQ(returned, 3u);
    EXPECT_EQ(std::u16string(buffer[0].pPortName), u"LPT1:");
    EXPECT_EQ(std::u16string(buffer[0].pDescription), u"Local Port");
    EXPECT_EQ(buffer[0].fPortType, 1u);
    EXPECT_EQ(std::u16string(buffer[1].pMonitorName), u"QV TCP Monitor");
    EXPECT_EQ(buffer[1].pDescription, nullptr);
    EXPECT_EQ(buffer[2].pMonitorName, nullptr);

    DWORD size = needed;
    // Only level 2 is served here; other levels fail with ERROR_INVALID_LEVEL, and a server name
    // fails with ERROR_INVALID_NAME.
    EXPECT_FALSE(EnumPortsW(nullptr, 3, reinterpret_cast<LPBYTE>(buffer.data()), size, &needed, &returned));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_LEVEL);
    EXPECT_FALSE(EnumPortsW(const_cast<LPWSTR>(u"\\\\server"), 2, reinterpret_cast<LPBYTE>(buffer.data()), size,
                            &needed, &returned));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_NAME);
}

TEST_F(PrintUtilsTest, MonitorNameOfAPort) {
    SeedPorts("LPT1:\tLocal Port\n"
              "QVNET_10.0.0.5\tQV TCP Monitor\n"
              "qvnet_10.0.0.5\tSecond Entry\n"
              "ORPHAN\n");
    const struct {
        const char16_t* port;
        const char16_t* monitor;  // the output afterwards
    } cases[] = {
        {u"QVNET_10.0.0.5", u"QV TCP Monitor"},
        {u"Qvnet_10.0.0.5", u"QV TCP Monitor"},  // letter case ignored; the first match wins
        {u"ORPHAN", u"unchanged"},               // no monitor named
        {u"COM9:", u"unchanged"},                // not listed
    };
    for (const auto& c : cases) {
        std::u16string monitor = u"unchanged";
        // S_OK comes back whether or not a monitor is found; only a found monitor name overwrites
        // the output.
        EXPECT_EQ(CPrintUtils::GetMonitorNameFromPortName(c.port, monitor), S_OK);
        EXPECT_EQ(monitor, c.monitor);
    }
}

TEST_F(PrintUtilsTest, MonitorNameWithoutPortsOrSpooler) {
    std::u16string monitor = u"unchanged";
    // No state file was seeded, so there are no ports at all.
    EXPECT_EQ(CPrintUtils::GetMonitorNameFromPortName(u"LPT1:", monitor), S_OK);  // no ports at all
    EXPECT_EQ(monitor, u"unchanged");

    struct DeniedSpooler : QVWinApi::CSpoolerApi {
        BOOL EnumPortsW(LPWSTR, DWORD, LPBYTE, DWORD, LPDWORD, LPDWORD) override {
            SetLastError(ERROR_ACCESS_DENIED);
            return FALSE;
        }
    } denied;
    QVWinApi::ISpoolerApi* saved = QVWinApi::g_pSpoolerApi;
    QVWinApi::g_pSpoolerApi = &denied;
    // A spooler failure comes back as HRESULT_FROM_WIN32 of its last error, and with no spooler
    // API installed the result is E_FAIL.
    EXPECT_EQ(CPrintUtils::GetMonitorNameFromPortName(u"LPT1:", monitor), HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED));
    QVWinApi::g_pSpoolerApi = nullptr;
    EXPECT_EQ(CPrintUtils::GetMonitorNameFromPortName(u"LPT1:", monitor), E_FAIL);
    // The saved API is restored before the last check; neither failure touched the output.
    QVWinApi::g_pSpoolerApi = saved;
    EXPECT_EQ(monitor, u"unchanged");
}

// The configured hardware id is kept process-wide once read: one test covers both states.
TEST_F(PrintUtilsTest, ProductDeviceIds) {
    // The product path below ends in the same folder name. IsThisMydevice reads HardwareID from
    // config.ini there, as the two states below show.
    QVUtils::CSxSConfig::SetSxSProductFolder(u"ImageLink");
    const std::u16string product = u"C:\\Program Files\\Morvant\\ImageLink";
    ASSERT_EQ(QVUtils::CPathUtils::CreatePathHierarchy(product, nullptr), S_OK);
    auto writeConfig = [&](const std::string& text) {
        // CREATE_ALWAYS truncates any existing file, so the second writeConfig replaces the first
        // config.ini completely.
        HANDLE file = CreateFileW((product + u"\\config.ini").c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
        ASSERT_NE(file, INVALID_HANDLE_VALUE);
        DWORD written = 0;
        WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
        CloseHandle(file);
    };

    // Without a HardwareID, not even an empty id or an id ending in "\" is the product's device.
    writeConfig("[DeviceInfo]\r\nModelName=QV-4400 Series\r\n");
    for (const char16_t* id : {u"", u"ROOT\\", u"\\", u"USBPRINT\\QV4400"}) {
        EXPECT_FALSE(CPrintUtils::IsThisMydevice(id));
    }

    writeConfig("[DeviceInfo]\r\nHardwareID=QV4400\r\n");
    const struct {
        const char16_t* id;
        bool mine;
    } cases[] = {
        {u"USBPRINT\\QV4400", true},
        {u"QV4400", true},  // no "\": the whole id
        {u"ROOT\\NET\\QV4400", true},
        {u"USBPRINT\\qv4400", false},  // letter case counts
        {u"USBPRINT\\QV4400X", false},
        {u"QV4400\\", false},
        {u"", false},
    };
    // The results fit a case-sensitive match of HardwareID against the part after the last "\" (or
    // the whole id when it has none). "ROOT\NET\QV4400" matches, while "QV4400\" leaves an empty
    // part, which does not.
    for (const auto& c : cases) {
        std::u16string id = c.id;
        EXPECT_EQ(CPrintUtils::IsThisMydevice(id), c.mine) << std::string(id.begin(), id.end());
    }
}

TEST_F(PrintUtilsTest, DeviceIdConnectionTypes) {
    // A default-constructed id has an empty serial number and connection type 0.
    QVUtils::CQVDeviceID empty;
    EXPECT_EQ(empty.GetSerialNumber(), u"");
    EXPECT_EQ(empty.GetConnectionType(), 0u);
    const struct {
        const char16_t* text;
        DWORD type;
    } cases[] = {{u"USB", 1}, {u"NW", 2}, {u"BT", 4}, {u"usb", 7}, {u"", 7}, {u"WIFI", 7}};
    for (const auto& c : cases) {
        QVUtils::CQVDeviceID id(u"SN123", c.text);
        EXPECT_EQ(id.GetSerialNumber(), u"SN123");
        EXPECT_EQ(id.GetConnectionType(), c.type);
    }
}

}  // namespace
