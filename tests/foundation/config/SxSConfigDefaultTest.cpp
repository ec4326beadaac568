// CSxSConfig without a product name: the product folder is the one above the program's folder,
// and the data folder falls back to the common application data folder.
#include "foundation/utils/PathUtils.h"
#include "foundation/utils/SxSConfig.h"
#include "foundation/winapi/KernelApi.h"
#include "tests/support/ScopedRoot.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <cstring>

using QVUtils::CSxSConfig;

namespace {

// The kernel facade with the program file placed inside an installation.
class InstalledProgramKernel : public QVWinApi::CKernelApi {
public:
    DWORD GetModuleFileNameW(HMODULE module, LPWSTR fileName, DWORD size) override {
        if (module) return CKernelApi::GetModuleFileNameW(module, fileName, size);
        const char16_t path[] = u"C:\\Program Files\\Morvant\\PrintStatus\\bin\\printwatch.exe";
        const DWORD length = static_cast<DWORD>(std::char_traits<char16_t>::length(path));
        if (size <= length) return 0;
        std::memcpy(fileName, path, sizeof(path));
        return length;
    }
};

TEST(SxSConfigDefaultTest, FolderAboveTheProgramAndDefaultDataFolder) {
    qvtest::ScopedRoot root;
    InstalledProgramKernel kernel;
    struct Swap {
        QVWinApi::IKernelApi* real = QVWinApi::g_pKernelApi;
        ~Swap() { QVWinApi::g_pKernelApi = real; }
    } swap;
    QVWinApi::g_pKernelApi = &kernel;

    EXPECT_EQ(QVUtils::CPathUtils::GetPathOfExecutable(nullptr), u"C:\\Program Files\\Morvant\\PrintStatus\\bin");
    EXPECT_EQ(CSxSConfig::GetSxSProductFolder(), u"C:\\Program Files\\Morvant\\PrintStatus");
    EXPECT_EQ(CSxSConfig::_GetIniFile()->GetFileName(), u"C:\\Program Files\\Morvant\\PrintStatus\\config.ini");

    // No config.ini: empty keys, and the data folder under the common application data folder.
    EXPECT_EQ(CSxSConfig::GetUSBID(), u"");
    EXPECT_EQ(QVUtils::CPathUtils::GetQuorvelDataDirectory(), u"C:\\ProgramData\\Morvant\\PrintStatus");
    EXPECT_TRUE(QVUtils::CPathUtils::DirectoryExists(u"C:\\ProgramData\\Morvant\\PrintStatus"));

    // The configuration file path, once set, does not follow a product folder named later.
    CSxSConfig::SetSxSProductFolder(u"Other");
    EXPECT_EQ(CSxSConfig::GetSxSProductFolder(), u"C:\\Program Files\\Morvant\\Other");
    EXPECT_EQ(CSxSConfig::_GetIniFile()->GetFileName(), u"C:\\Program Files\\Morvant\\PrintStatus\\config.ini");
}

}  // namespace
