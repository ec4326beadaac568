// The minidriver's STI side and session against `imagelink` on the emulated device: the STI start on
// the device's key (the I/O kind and both model strings written, read through a short-lived
// session), no notification pending, the device's two STI events among the capabilities, two
// clients sharing one session that closes once (seen through a recording scanner in front of
// `imagelink`), and a network device id of 260 characters that names the device.
#include "tests/support/ScanDeviceFixture.h"
#include "tests/wia/DriverTestObject.h"
#include "tools/wiahost/HostObjects.h"

#include "platform/clock.h"
#include "platform/text.h"
#include "win/wia.h"

#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <string>

namespace {

using clienttest::ScriptedServer;
using wiadrivertest::CTestDriverObject;

constexpr const char* kScanEvent = "{A6C5A715-8C6E-11D2-977A-0000F87A926F}";
constexpr const char* kCopyEvent = "{B8E2E5C1-1D7B-4A2E-9B60-2F3A4C5D6E7F}";

std::string GuidText(REFGUID guid) {
    WCHAR text[39] = {};
    StringFromGUID2(guid, text, 39);
    return plat::Utf16ToUtf8(text);
}

class DriverOnDevice : public ::testing::Test {
protected:
    // Starts the emulated device (its key's CreateFileName chosen, or the emulator's address),
    // registers `imagelink` and serves the recording scanner in front of it.
    void StartDevice(const std::string& createFileName = "") {
        m_device = std::make_unique<qvtest::ScanDevice>(qvtest::ScanProfile::Platen);
        if (!createFileName.empty()) m_device->SetCreateFileName(createFileName);
        std::string error;
        ASSERT_TRUE(m_device->Start(error)) << error;
        clienttest::RegisterImagelink(QVTEST_IMAGELINK, &m_imagelink);
        if (HasFatalFailure()) return;
        m_server.innerClsid = m_imagelink;
        ScriptedServer::Serve(&m_server);
    }
    // The device's key with `clsid` as GlyxoCLSID and the two STI events; the STI start on it.
    HRESULT StartSti(const std::string& clsid, const std::string& networkId = "") {
        qvtest::ImageClassDevice key = m_device->ImageClassKey();
        key.glyxoClsid = clsid;
        key.networkDeviceId = networkId;
        key.events = {{"CopyButton", kCopyEvent}, {"ScanButton", kScanEvent}};
        EXPECT_EQ(qvtest::SeedImageClassDevice(key), "");
        const std::u16string path = plat::Utf8ToUtf16(qvtest::ImageClassKeyPath(key.index));
        EXPECT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_ALL_ACCESS, m_key.put()), ERROR_SUCCESS);
        m_driver = new CTestDriverObject();
        auto* control = new QVTools::CHostStiDeviceControl(plat::Utf8ToUtf16(key.createFileName));
        const HRESULT hr = m_driver->Initialize(control, STI_VERSION_3 | STI_VERSION_FLAG_UNICODE, m_key.get());
        control->Release();
        return hr;
    }
    HRESULT InitializeWia() {
        if (!m_stiDevice) m_stiDevice = new QVTools::CHostStiDevice(m_driver);
        BSTR id = SysAllocString(u"{6BDD1FC6-810F-11D0-BEC7-08002BE2092F}\\0000");
        BSTR root = SysAllocString(u"0000\\Root");
        IWiaDrvItem* rootItem = nullptr;
        IUnknown* inner = nullptr;
        LONG error = 0;
        const HRESULT hr =
            m_driver->drvInitializeWia(&m_context, 0, id, root, m_stiDevice, nullptr, &rootItem, &inner, &error);
        SysFreeString(id);
        SysFreeString(root);
        return hr;
    }
    std::u16string DeviceDataText(const WCHAR* name) {
        WCHAR text[300] = {};
        DWORD size = sizeof(text) - sizeof(WCHAR);
        if (RegGetValueW(m_key.get(), u"DeviceData", name, RRF_RT_REG_SZ, nullptr, text, &size) != ERROR_SUCCESS)
            return u"<missing>";
        return text;
    }
    void TearDown() override {
        if (m_driver) {
            while (m_driver->Clients() > 0) m_driver->drvUnInitializeWia(&m_context);
            m_driver->CloseWiaSession();
        }
        if (m_stiDevice) m_stiDevice->Release();
        if (m_driver) {
            // The STI part's pause runs on the virtual clock; nothing else is left to wait for.
            plat::clock::VirtualClock clock(plat::clock::Now());
            m_driver->Release();
        }
        m_key.reset();
        if (m_device) ScriptedServer::Serve(nullptr);
        m_device.reset();
    }

    std::unique_ptr<qvtest::ScanDevice> m_device;
    ScriptedServer m_server;
    CLSID m_imagelink = GUID_NULL;
    CTestDriverObject* m_driver = nullptr;
    IStiDevice* m_stiDevice = nullptr;
    plat::unique_hkey m_key;
    BYTE m_context = 0;
};

TEST_F(DriverOnDevice, StiStartSessionAndCapabilitiesOnImagelink) {
    StartDevice();
    ASSERT_EQ(StartSti(wiadrivertest::kScriptedClsidText), S_OK);
    DWORD ioType = 0, size = sizeof(ioType);
    ASSERT_EQ(RegGetValueW(m_key.get(), u"DeviceData", u"GlyxoIOType", RRF_RT_REG_DWORD, nullptr, &ioType, &size),
              ERROR_SUCCESS);
    EXPECT_EQ(ioType, 5u);
    // imagelink refuses the exact model string: the model stands for it.
    const std::u16string model = plat::Utf8ToUtf16(qvtest::ScanDevice::ModelName());
    EXPECT_EQ(DeviceDataText(u"ModelString"), model);
    EXPECT_EQ(DeviceDataText(u"ExactModelString"), model);
    STINOTIFY notify;
    std::memset(&notify, 0xAB, sizeof(notify));
    EXPECT_EQ(m_driver->GetNotificationData(&notify), static_cast<HRESULT>(0x80070103));
    EXPECT_EQ(notify.dwSize, 84u);
    EXPECT_TRUE(IsEqualGUID(notify.guidNotificationCode, GUID_NULL));

    ASSERT_EQ(InitializeWia(), S_OK);
    clienttest::ScriptedScanner* scanner = m_server.last;
    ASSERT_EQ(InitializeWia(), S_OK);
    EXPECT_EQ(m_driver->Flatbed().byPresent, 1);
    EXPECT_EQ(m_driver->Feeder().byPresent, 0);
    LONG count = 0, error = 0;
    WIA_DEV_CAP_DRV* list = nullptr;
    ASSERT_EQ(m_driver->drvGetCapabilities(&m_context, 3, &count, &list, &error), S_OK);
    ASSERT_EQ(count, 8);
    std::set<std::string> events;
    for (LONG i = 0; i < 7; ++i) EXPECT_NE(list[i].ulFlags & WIA_NOTIFICATION_EVENT, 0u) << i;
    for (LONG i = 5; i < 7; ++i) {
        EXPECT_EQ(list[i].ulFlags, 3u);
        events.insert(GuidText(*list[i].guid) + " " + plat::Utf16ToUtf8(list[i].wszName));
    }
    EXPECT_EQ(events, (std::set<std::string>{std::string(kCopyEvent) + " CopyButton",
                                             std::string(kScanEvent) + " ScanButton"}));
    EXPECT_TRUE(IsEqualGUID(*list[7].guid, WIA_CMD_BUILD_DEVICE_TREE));
    for (LONG flags : {0, 4})
        EXPECT_EQ(m_driver->drvGetCapabilities(&m_context, flags, &count, &list, &error), E_INVALIDARG) << flags;

    EXPECT_EQ(m_driver->drvUnInitializeWia(&m_context), S_OK);
    EXPECT_EQ(scanner->Count("CloseScannerSession"), 0u);
    EXPECT_EQ(m_driver->drvUnInitializeWia(&m_context), S_OK);
    EXPECT_EQ(scanner->Count("OpenScannerSession"), 1u);
    EXPECT_EQ(scanner->Count("CloseScannerSession"), 1u);
    EXPECT_FALSE(m_driver->SessionOpen());
}

TEST_F(DriverOnDevice, ANetworkDeviceIdOf260CharactersOpensTheSession) {
    const std::string id = "\\hostname:zq-scanner\\ipaddr:127.0.0.1\\guid:" + std::string(260 - 43, 'g');
    ASSERT_EQ(id.size(), 260u);
    StartDevice(id);
    WCHAR clsid[39] = {};
    StringFromGUID2(m_imagelink, clsid, 39);
    ASSERT_EQ(StartSti(plat::Utf16ToUtf8(clsid), id), S_OK);
    ZQWIA::DEVICE_PARAMETERS parameters;
    m_driver->GetDeviceParameters(parameters);
    EXPECT_EQ(parameters.NetworkDeviceID, plat::Utf8ToUtf16(id));
    EXPECT_EQ(parameters.DevNameType, 2u);
    EXPECT_EQ(parameters.DevName, plat::Utf8ToUtf16(id));
    EXPECT_EQ(parameters.IOType, 5u);
    ASSERT_EQ(InitializeWia(), S_OK);
    EXPECT_TRUE(m_driver->SessionOpen());
    EXPECT_EQ(m_driver->Flatbed().byPresent, 1);
    EXPECT_GT(m_driver->Flatbed().caps.resolutions.size(), 0u);
}

}  // namespace
