// A network device of another model than the installation's config.ini names is refused. A
// process of its own: the installation's configuration is read once per process.
#include <windows.h>

#include "devicemanager/NetworkDevice.h"
#include "foundation/utils/IniFile.h"
#include "foundation/utils/PathUtils.h"
#include "foundation/utils/SxSConfig.h"
#include "tests/support/ScopedRoot.h"

#include <gtest/gtest.h>

using namespace QVDeviceManager;

TEST(NetworkDeviceModel, TheConfiguredModelDecidesIgnoringCase) {
    qvtest::ScopedRoot root;
    QVUtils::CSxSConfig::SetSxSProductFolder(u"QVModelTest");
    const std::u16string product = QVUtils::CSxSConfig::GetSxSProductFolder();
    ASSERT_EQ(S_OK, QVUtils::CPathUtils::CreatePathHierarchy(product, nullptr));
    QVUtils::CIniFile config;
    ASSERT_TRUE(config.SetFileName(QVUtils::CPathUtils::Combine(product, u"config.ini")));
    // The configured model is written before the first Init in this process, because the
    // installation's configuration is read only once per process and a later change would not be
    // seen.
    ASSERT_TRUE(config.WriteString(u"DeviceInfo", u"ModelName", u"X100"));
    ASSERT_EQ(S_OK, QVUtils::CPathUtils::CreatePathHierarchy(CNetworkDevice::GetNetworkDevicesFolder(), nullptr));

    struct Case {
        const char16_t* model;
        HRESULT result;
    } cases[] = {{u"x100", 0}, {u"X100", 0}, {u"X200", DMError_WrongModel}};
    // Each case rewrites the keys of the same SN7.ini, so the file always holds every required key
    // and only the model name differs between cases.
    for (const Case& c : cases) {
        QVUtils::CIniFile ini;
        ASSERT_TRUE(ini.SetFileName(QVUtils::CPathUtils::Combine(CNetworkDevice::GetNetworkDevicesFolder(), u"SN7.ini")));
        const char16_t* keys[][2] = {{u"SerialNumber", u"SN7"}, {u"ModelName", c.model},     {u"GUID", u"urn:uuid:7"},
                                     {u"MAC", u"00:01"},        {u"HostName", u"printer7"}, {u"IPAddress", u"10.0.0.7"},
                                     {u"OffSubNet", u"true"},   {u"MulticastEnabled", u"true"},
                                     {u"DefaultToSearchByIP", u"false"}};
        for (auto& key : keys) ASSERT_TRUE(ini.WriteString(u"DeviceInfo", key[0], key[1]));
        CNetworkDevice device;
        // x100 and X100 both match the configured X100 because case is ignored; X200 is refused
        // with DMError_WrongModel.
        EXPECT_EQ(c.result, device.Init(u"SN7", nullptr));
        // Even a refused device keeps the model name read from its file, and it counts as
        // installed because its INI file exists.
        EXPECT_EQ(std::u16string(c.model), device.GetModelName());
        EXPECT_FALSE(device.GetDefaultToSearchByIP());
        EXPECT_TRUE(device.IsInstalled());
    }
}
