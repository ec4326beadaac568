// The language monitor's log module: it logs by default into a folder of the temporary folder that
// belongs to the account alone, refuses a folder planted there by someone else, and names its
// result codes in error lines.
#include <windows.h>

#include "status/langmonitor/MonitorLog.h"
#include "status/langmonitor/SlmErrors.h"

#include "tests/support/ScopedRoot.h"

#include "platform/paths.h"
#include "platform/securitytest.h"
#include "platform/text.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace {

std::u16string TempFolder() {
    WCHAR temp[MAX_PATH + 1] = {};
    const DWORD length = GetTempPathW(MAX_PATH + 1, temp);
    return std::u16string(temp, length);
}

std::string HostPath(const std::u16string& path) {
    std::string host;
    plat::MapToHostPath(path, host);
    return host;
}

std::u16string ReadUtf16File(const std::u16string& path) {
    std::ifstream in(HostPath(path), std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    const std::string raw = bytes.str();
    std::u16string text(raw.size() / 2, u'\0');
    for (size_t i = 0; i < text.size(); ++i) text[i] = char16_t(uint8_t(raw[2 * i]) | uint8_t(raw[2 * i + 1]) << 8);
    return text;
}

TEST(MonitorLog, LogsByDefaultIntoAFolderOfTheAccountAlone) {
    qvtest::ScopedRoot root;
    {
        QVLogging::CLogFunction log(QVLangMonitor::MonitorLogModule(), QVLangMonitor::SourceLangMonitorInfc(),
                                    u"QVLangMonitor::ZQReadPort", __LINE__);
        log.m_hr = QVLangMonitor::E_SLM_INVALID_PORT;
    }
    {
        QVLogging::CLogFunction log(QVLangMonitor::MonitorLogModule(), QVLangMonitor::SourceLangMonitorInfc(),
                                    u"QVLangMonitor::ZQClosePort", __LINE__);
        log.m_hr = static_cast<HRESULT>(0x80070005);
    }
    WCHAR module[MAX_PATH] = {};
    GetModuleFileNameW(QVLangMonitor::ThisModule(), module, MAX_PATH);
    const std::u16string folder = TempFolder() + u"ZQ\\Torvanel";
    const std::u16string file = folder + u"\\" + QVLangMonitor::DefaultLogBaseName(module);
    // The test program lies outside the root: its path is a host path without a backslash.
    EXPECT_EQ(QVLangMonitor::DefaultLogBaseName(module), u"printwatchmn.log");
    EXPECT_EQ(QVLangMonitor::DefaultLogBaseName(u"C:\\Windows\\System32\\printwatchmn.dll"), u"printwatchmn.log");
    EXPECT_EQ(QVLangMonitor::DefaultLogBaseName(u"C:\\x\\monitor.v2.dll"), u"monitor.v2.log");
    const std::u16string text = ReadUtf16File(file);
    EXPECT_NE(text.find(u"(->) QVLangMonitor::ZQReadPort"), std::u16string::npos) << plat::Utf16ToUtf8(text);
    EXPECT_NE(text.find(u"[Err: 0x83E8F123] Error: E_SLM_INVALID_PORT"), std::u16string::npos);
    EXPECT_NE(text.find(u"[Err: 0x80070005] Access is denied."), std::u16string::npos);
    for (const std::u16string& level : {TempFolder() + u"ZQ", folder}) {
        const auto permissions = std::filesystem::status(HostPath(level)).permissions();
        EXPECT_EQ(permissions & std::filesystem::perms::all, std::filesystem::perms::owner_all);
    }
}

// A folder of the default log path that is a link, or that another user owns, is not used: there
// is then no default log at all.
TEST(MonitorLog, PlantedFoldersAreRefused) {
    qvtest::ScopedRoot root;
    const std::u16string zq = TempFolder() + u"ZQ";
    const std::u16string torvanel = zq + u"\\Torvanel";
    EXPECT_EQ(QVLangMonitor::GetDefaultLogFolder(), torvanel);  // made, and the account's own

    struct Case {
        const char* what;
        std::u16string path;
        std::u16string owner;
        bool safe;
    };
    const Case cases[] = {{"another user owns ZQ", zq, u"S-1-5-21-1-2-3-1001", false},
                          {"another user owns Torvanel", torvanel, u"S-1-5-21-1-2-3-1001", false},
                          {"SYSTEM owns ZQ", zq, u"S-1-5-18", true},
                          {"the Administrators own Torvanel", torvanel, u"S-1-5-32-544", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        plat::security::SetPathOwner(c.path, c.owner);
        EXPECT_EQ(QVLangMonitor::GetDefaultLogFolder(), c.safe ? torvanel : u"");
        plat::security::SetPathOwner(c.path, u"");
    }

    // ZQ planted as a link to a folder someone else chose.
    ASSERT_TRUE(RemoveDirectoryW(torvanel.c_str()));
    ASSERT_TRUE(RemoveDirectoryW(zq.c_str()));
    ASSERT_TRUE(CreateDirectoryW(u"C:\\Planted", nullptr));
    ASSERT_TRUE(CreateSymbolicLinkW(zq.c_str(), u"C:\\Planted", 1));
    EXPECT_EQ(QVLangMonitor::GetDefaultLogFolder(), u"");
    EXPECT_EQ(GetFileAttributesW(u"C:\\Planted\\Torvanel"), INVALID_FILE_ATTRIBUTES);
}

TEST(MonitorLog, ErrorTextsAreCutToTheBuffer) {
    WCHAR buffer[64];
    EXPECT_EQ(SLMErrorTextCallback(QVLangMonitor::E_SLM_PM_WRITEPORT, buffer, 64), 25u);
    EXPECT_EQ(std::u16string(buffer), u"Error: E_SLM_PM_WRITEPORT");
    EXPECT_EQ(SLMErrorTextCallback(QVLangMonitor::E_SLM_PM_WRITEPORT, buffer, 8), 7u);
    EXPECT_EQ(std::u16string(buffer), u"Error: ");
    EXPECT_EQ(SLMErrorTextCallback(QVLangMonitor::E_SLM_PM_WRITEPORT, buffer, 0), 0u);
    EXPECT_EQ(SLMErrorTextCallback(E_FAIL, buffer, 64), 0u);
    EXPECT_EQ(GetSLMErrorText(QVLangMonitor::E_SLM_255), u"Error: E_SLM_255");
    EXPECT_EQ(GetSLMErrorText(static_cast<HRESULT>(0x83E8F10C)), u"");
}

}  // namespace
