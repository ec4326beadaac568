// CSxSConfig in a sandbox laid out as an installation: product folder, config.ini keys, data folder.
#include "foundation/utils/PathUtils.h"
#include "foundation/utils/SxSConfig.h"
#include "tests/support/ScopedRoot.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <string>

using QVUtils::CSxSConfig;

namespace {

// Creates or truncates the file and writes the bytes exactly as given, so the CRLF line ends reach
// the file unchanged. An ASSERT failure here returns only from this helper, and the test goes on
// after it.
void WriteText(const std::u16string& path, const std::string& text) {
    HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    DWORD written = 0;
    ASSERT_TRUE(WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &written, nullptr));
    CloseHandle(file);
}

// A product name set on its own is placed beside the installation's other products: "ImageLink"
// becomes C:\Program Files\Morvant\ImageLink, with config.ini directly inside it.
TEST(SxSConfigInstalledTest, ReadsTheInstallationsConfigFile) {
    qvtest::ScopedRoot root;
    const std::u16string product = u"C:\\Program Files\\Morvant\\ImageLink";

    CSxSConfig::SetSxSProductFolder(u"ImageLink");
    // An empty name is ignored, so "ImageLink" from the call before stays in effect.
    CSxSConfig::SetSxSProductFolder(u"");  // changes nothing
    EXPECT_EQ(CSxSConfig::GetSxSProductFolder(), product);
    EXPECT_EQ(CSxSConfig::_GetIniFile()->GetFileName(), product + u"\\config.ini");

    // Nothing installed yet: empty answers that are not kept.
    EXPECT_EQ(CSxSConfig::GetModelName(), u"");

    // The product folder must exist before config.ini can be created in it; CreatePathHierarchy
    // builds every missing level.
    ASSERT_EQ(QVUtils::CPathUtils::CreatePathHierarchy(product, nullptr), S_OK);
    // The file appears only after GetModelName has already answered empty, so the reads below show
    // that the empty answer was not cached.
    WriteText(product + u"\\config.ini",
              "[DeviceInfo]\r\n"
              "ModelName=QV-4400 Series\r\n"
              "USBID=USB\\VID_2B1C&PID_0A44\r\n"
              "HardwareID=QV4400\r\n"
              "[Directories]\r\n"
              "DataFolder=C:\\ProgramData\\Morvant\\ImageLinkData\r\n"
              "[NetworkCommunicator]\r\n"
              "DiscoveryObj={6B0E3B43-2E1A-4C55-9D4F-0E7A1C2B3D4E}\r\n"
              "PortMonitorDiscoveryObj=\"QV Port Discovery\"\r\n");

    EXPECT_EQ(CSxSConfig::GetModelName(), u"QV-4400 Series");
    EXPECT_EQ(CSxSConfig::GetUSBID(), u"USB\\VID_2B1C&PID_0A44");
    EXPECT_EQ(CSxSConfig::GetDiscoveryObj(), u"{6B0E3B43-2E1A-4C55-9D4F-0E7A1C2B3D4E}");
    // The value is quoted in the file but comes back without its quotes.
    EXPECT_EQ(CSxSConfig::GetPortMonitorDiscoveryObj(), u"QV Port Discovery");
    EXPECT_EQ(CSxSConfig::GetDataFolder(), u"C:\\ProgramData\\Morvant\\ImageLinkData");

    // The DataFolder from config.ini does not exist yet; GetQuorvelDataDirectory returns it and
    // creates it on the same call.
    EXPECT_FALSE(QVUtils::CPathUtils::DirectoryExists(u"C:\\ProgramData\\Morvant\\ImageLinkData"));
    EXPECT_EQ(QVUtils::CPathUtils::GetQuorvelDataDirectory(), u"C:\\ProgramData\\Morvant\\ImageLinkData");
    EXPECT_TRUE(QVUtils::CPathUtils::DirectoryExists(u"C:\\ProgramData\\Morvant\\ImageLinkData"));

    // Values are cached once read.
    WriteText(product + u"\\config.ini", "[DeviceInfo]\r\nModelName=Other\r\n");
    // The file now says ModelName=Other, but the value read earlier is still returned.
    EXPECT_EQ(CSxSConfig::GetModelName(), u"QV-4400 Series");
}

}  // namespace
