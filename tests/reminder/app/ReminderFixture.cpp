// The reminder tests' root: the installation with its config.ini and the UI-testing values.
#include "tests/reminder/app/ReminderFixture.h"

#include <windows.h>

#include "platform/regseed.h"

namespace qvtest {

// Creates each folder level in turn. Results are not checked, so folders that already exist are
// fine. Only the config.ini write is asserted.
void ReminderFixture::SetUp() {
    CreateDirectoryW(u"C:\\Program Files", nullptr);
    CreateDirectoryW(u"C:\\Program Files\\Morvant", nullptr);
    CreateDirectoryW(kInstallation, nullptr);
    std::u16string config = std::u16string(kInstallation) + u"\\config.ini";
    ASSERT_TRUE(WritePrivateProfileStringW(u"DeviceInfo", u"ModelName", u"Test Model", config.c_str()));
}

void ReminderFixture::UiTesting(const std::string& values) {
    // The test expects SeedRegistryUtf8 to return false for these lines.
    ASSERT_FALSE(
        plat::SeedRegistryUtf8("REGEDIT4\n[HKEY_CURRENT_USER\\SOFTWARE\\ZQ\\QV\\UITesting]\n" + values + "\n"));
}

// Finds the header followed by a space and returns the text up to the next "\n  control " line, or
// to the end. It returns an empty string when the header is absent.
std::string ReminderFixture::Block(const std::string& state, const std::string& header) {
    size_t at = state.find(header + " ");
    if (at == std::string::npos) return std::string();
    size_t end = state.find("\n  control ", at + 1);
    return state.substr(at, end == std::string::npos ? std::string::npos : end - at);
}

}  // namespace qvtest
