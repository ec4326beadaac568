// The STI side against the scripted scanner: the device parameters read from the device key (the
// I/O kind written back when missing, the device name chosen, names and ids of up to 260
// characters), Initialize's failures, the model strings read once through a short-lived session,
// notifications and event monitoring through the scanner's STI handler, the plain IStiUSD
// operations, and the pause of the object's end.
#include "tests/wia/DriverTestObject.h"

#include "platform/clock.h"
#include "scanner/contract/DriverErrors.h"
#include "tools/wiahost/HostObjects.h"

#include "platform/text.h"
#include "platform/unique_hkey.h"
#include "win/wia.h"

#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <string>

namespace {

using wiadrivertest::DriverFixture;
using ZQWIA::DEVICE_PARAMETERS;

// Each test starts the driver through the fixture's Start, then reads what it took through
// Parameters, and calls ReleaseDriver before starting it again.
class StiSide : public DriverFixture {
protected:
    // The return value of GetDeviceParameters is not checked, so this is only meaningful after a
    // Start that returned S_OK.
    DEVICE_PARAMETERS Parameters() {
        DEVICE_PARAMETERS parameters;
        m_driver->GetDeviceParameters(parameters);
        return parameters;
    }
};

TEST_F(StiSide, DeviceParametersComeFromTheKeyAndChooseTheDeviceName) {
    // The prefix is 43 characters, so 217 padding characters make exactly 260, the longest network
    // id the driver takes whole. The assert catches a prefix edited without its count.
    const std::string id260 = "\\hostname:zq-scanner\\ipaddr:127.0.0.1\\guid:" + std::string(260 - 43, 'a');
    ASSERT_EQ(id260.size(), 260u);
    // The port prefix is 26 characters, so 234 padding characters make 260. Like lower-case usb,
    // this port gives I/O kind 1.
    const std::u16string port260 = u"\\\\?\\usb#vid_0001&pid_0002#" + std::u16string(260 - 26, u'p');
    ASSERT_EQ(port260.size(), 260u);
    // Rows leave devNameType and ioType empty, except two, so the driver itself picks the I/O kind
    // (1 when the port holds "usb" in any case, else 5) and the name type (1 port, 2 network id, 3
    // index).
    struct Case {
        const char* what;
        std::string index;
        std::u16string port;
        std::optional<uint32_t> devNameType, ioType;
        std::string networkId;
        DWORD expectIOType, expectNameType;
        std::u16string expectName;  // empty: the port name
        DWORD written;              // GlyxoIOType in the key afterwards
    } cases[] = {
        {"usb in lower case", "0001", u"\\\\.\\usbscan5", {}, {}, "", 1, 1, u"", 1},
        {"no usb in the port", "0002", u"NetDevice-0002", {}, {}, "", 5, 1, u"", 5},
        {"a network device id", "0003", u"NetDevice-0003", {}, {}, "\\hostname:zq", 5, 2, u"\\hostname:zq", 5},
        {"a network device id of 260 characters", "0004", u"NetDevice-0004", {}, {}, id260, 5, 2,
         std::u16string(id260.begin(), id260.end()), 5},
        {"a longer one is not cut: the port", "0005", u"NetDevice-0005", {}, {}, id260 + "b", 5, 1, u"", 5},
        {"the device index", "0006", u"NetDevice-0006", 3u, {}, "", 5, 3, u"0006", 5},
        {"a USB device with an id keeps its port", "0007", u"\\\\.\\Usbscan7", {}, 1u, "\\hostname:zq", 1, 1, u"",
         1},
        {"a port name of 260 characters", "0008", port260, {}, {}, "", 1, 1, u"", 1},
    };
    // Each row has its own device index and ends with ReleaseDriver, so no row starts on the
    // previous row's driver object.
    for (const Case& c : cases) {
        qvtest::ImageClassDevice device = Device();
        device.index = c.index;
        device.devNameType = c.devNameType;
        device.ioType = c.ioType;
        device.networkDeviceId = c.networkId;
        ASSERT_EQ(Start(device, c.port), S_OK) << c.what;
        const DEVICE_PARAMETERS p = Parameters();
        EXPECT_EQ(p.PortName, c.port) << c.what;
        EXPECT_EQ(p.DeviceIndex, std::u16string(c.index.begin(), c.index.end())) << c.what;
        EXPECT_EQ(p.IOType, c.expectIOType) << c.what;
        EXPECT_EQ(p.DevNameType, c.expectNameType) << c.what;
        // For example, the 260-character id row expects DevName to be the id itself, and the
        // 261-character row falls back to its port with name type 1.
        EXPECT_EQ(p.DevName, c.expectName.empty() ? c.port : c.expectName) << c.what;
        // The kind found from the port is written back even when the row set none, and row 0007's
        // given 1 is kept.
        EXPECT_EQ(DeviceDataDword(u"GlyxoIOType"), c.written) << c.what;
        EXPECT_EQ(p.FriendlyName, u"Scripted Scanner") << c.what;
        EXPECT_TRUE(IsEqualGUID(p.clsidGlyxo, clienttest::kScriptedClsid)) << c.what;
        EXPECT_EQ(p.ModelString, u"ZQ Inkjet 3000") << c.what;
        EXPECT_EQ(p.ExactModelString, u"ZQ Inkjet 3000 Series") << c.what;
        // The scanner's STI handler was started with the same name and kind; no session on it.
        const std::string name(p.DevName.begin(), p.DevName.end());
        // The count matches the exact text, for example "StiInitialize(\hostname:zq,5)", so the
        // handler got the chosen name and kind. The model strings are already in the key, so no
        // session is opened.
        EXPECT_EQ(Scanner().Count("StiInitialize(" + name + "," + std::to_string(p.IOType) + ")"), 1u) << c.what;
        EXPECT_EQ(Scanner().Count("OpenScannerSession"), 0u) << c.what;
        ReleaseDriver();
    }
}

// Each value has the wrong registry type, so it is ignored, and the results match a key without
// those values.
TEST_F(StiSide, ValuesOfAnotherTypeCountAsMissing) {
    // A number written as text (4 bytes, as many as a DWORD), a short binary value and a number
    // where text belongs.
    const qvtest::ImageClassDevice device = Device();
    ASSERT_EQ(qvtest::SeedImageClassDevice(device), "");
    plat::unique_hkey deviceData;
    const std::u16string path = plat::Utf8ToUtf16(qvtest::ImageClassKeyPath(device.index)) + u"\\DeviceData";
    ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_ALL_ACCESS, deviceData.put()), ERROR_SUCCESS);
    const DWORD number = 2;
    const BYTE two[2] = {3, 0};
    // The text "1" plus its NUL is 4 bytes, the size of a DWORD, so only the type REG_SZ keeps it
    // from being read as the number 1.
    ASSERT_EQ(RegSetValueExW(deviceData.get(), u"GlyxoIOType", 0, REG_SZ, reinterpret_cast<const BYTE*>(u"1"), 4), 0);
    ASSERT_EQ(RegSetValueExW(deviceData.get(), u"GlyxoDevNameType", 0, REG_BINARY, two, sizeof(two)), 0);
    ASSERT_EQ(RegSetValueExW(deviceData.get(), u"NetworkDeviceID", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&number),
                             sizeof(number)),
              0);
    // The port has no "usb", so the kind becomes 5 and not the text's 1. With the name type back
    // to 1, the port is the name.
    ASSERT_EQ(Start(device, u"NetDevice-0005"), S_OK);
    const DEVICE_PARAMETERS p = Parameters();
    EXPECT_EQ(p.IOType, 5u);
    EXPECT_EQ(p.DevNameType, 1u);
    EXPECT_EQ(p.NetworkDeviceID, u"");
    EXPECT_EQ(p.DevName, u"NetDevice-0005");
    EXPECT_EQ(DeviceDataDword(u"GlyxoIOType"), 5u);  // written back as a number
}

TEST_F(StiSide, InitializeFailuresAreReturned) {
    qvtest::ImageClassDevice device = Device();
    ASSERT_EQ(Start(device), S_OK);
    // Each Initialize call fails on its null argument, whichever of the two is missing.
    auto* control = new QVTools::CHostStiDeviceControl(u"\\\\.\\Usbscan5");
    EXPECT_EQ(m_driver->Initialize(nullptr, STI_VERSION, m_key.get()), E_INVALIDARG);
    EXPECT_EQ(m_driver->Initialize(control, STI_VERSION, nullptr), E_INVALIDARG);
    control->Release();
    ReleaseDriver();

    EXPECT_EQ(Start(device, u""), E_FAIL) << "an empty port name names no device";
    // A failed Start leaves no STI events.
    EXPECT_EQ(m_driver->GetNumStiEvents(), 0u);
    ReleaseDriver();
    // One character past the 260 that the port row accepted.
    EXPECT_EQ(Start(device, std::u16string(261, u'x')), HRESULT_FROM_WIN32(ERROR_INSUFFICIENT_BUFFER));
    ReleaseDriver();
    device.glyxoClsid = "{not a class}";
    // A class string that cannot be parsed fails Start with the parse error.
    EXPECT_EQ(Start(device), CO_E_CLASSSTRING);
    ReleaseDriver();

    // The model strings cannot be read: the session's failure as a WIA error, and no handler.
    device = Device();
    // A fresh index, with the exact model cleared, forces the model strings to be read through a
    // session. The scripted scanner fails that session with GERR_SCANNER_NOT_FOUND.
    device.index = "0009";
    device.exactModelString.clear();
    m_server.script.failures["OpenScannerSession"] = {E_FAIL, GERR_SCANNER_NOT_FOUND};
    EXPECT_EQ(Start(device), WIA_ERROR_OFFLINE);
    EXPECT_EQ(Scanner().Count("StiInitialize"), 0u);
    EXPECT_EQ(m_driver->GetNumStiEvents(), 0u);
    GUID guid = GUID_NULL;
    std::u16string name;
    // With no handler, index 0 fails with E_FAIL. With a handler, an index past the end gives
    // E_INVALIDARG instead.
    EXPECT_EQ(m_driver->GetStiEventInfo(0, &guid, &name), E_FAIL);
    STINOTIFY notify;
    EXPECT_EQ(m_driver->GetNotificationData(&notify), STIERR_NOEVENTS);
}

TEST_F(StiSide, MissingModelStringsAreReadOnceThroughAShortSession) {
    // A model number that fills its 16 bytes without a NUL, and the exact model from the scanner.
    std::memcpy(m_server.script.flatbed.byModelNumber, "ZQ Inkjet 3000XL", 16);
    m_server.script.hwStrings = {{u"Exact Model String", u"ZQ Inkjet 3000XL Series"}};
    qvtest::ImageClassDevice device = Device();
    device.modelString.clear();
    ASSERT_EQ(Start(device), S_OK);
    EXPECT_EQ(DeviceDataText(u"ModelString"), u"ZQ Inkjet 3000XL");
    EXPECT_EQ(DeviceDataText(u"ExactModelString"), u"ZQ Inkjet 3000XL Series");
    // The short session is closed and its scanner gone; the handler's scanner opened none.
    EXPECT_EQ(Scanner().Count("OpenScannerSession"), 0u);
    EXPECT_EQ(Scanner().Count("StiInitialize"), 1u);
    ReleaseDriver();

    // A scanner without the exact model: the model stands for it.
    m_server.script.hwStrings.clear();
    // A new index with both strings cleared. The session still reads the 16-byte model, but
    // hwStrings is empty, so ExactModelString takes the model.
    device.index = "0006";
    device.exactModelString.clear();
    ASSERT_EQ(Start(device), S_OK);
    EXPECT_EQ(DeviceDataText(u"ModelString"), u"ZQ Inkjet 3000XL");
    EXPECT_EQ(DeviceDataText(u"ExactModelString"), u"ZQ Inkjet 3000XL");
    ReleaseDriver();
    // Both stored now: the next start opens no session (one would fail here).
    m_server.script.failures["OpenScannerSession"] = {E_FAIL, GERR_SCANNER_NOT_FOUND};
    ASSERT_EQ(Start(device), S_OK);
    // The failure script is set, so S_OK here shows the strings came from the key.
    EXPECT_EQ(Parameters().ExactModelString, u"ZQ Inkjet 3000XL");
}

TEST_F(StiSide, NotificationsAndMonitoringGoToTheScannersHandler) {
    ASSERT_EQ(Start(Device()), S_OK);
    clienttest::ScriptedScanner* handler = m_server.last;
    STINOTIFY notify;
    // The 0xAB fill shows that the call overwrites every byte, even when it fails.
    std::memset(&notify, 0xAB, sizeof(notify));
    // With no scripted event pending, the call fails, yet it leaves the structure zeroed except
    // for dwSize 84.
    EXPECT_EQ(m_driver->GetNotificationData(&notify), static_cast<HRESULT>(0x80070103));
    STINOTIFY zeroed = {};
    zeroed.dwSize = 84;
    EXPECT_EQ(std::memcmp(&notify, &zeroed, sizeof(notify)), 0);
    const GUID scan = DriverFixture::Script().stiEvents[0].guid;
    // The first scripted STI event's guid is set as pending on the handler. The next call returns
    // it with S_OK.
    handler->Edit([&](clienttest::ScannerScript& s) { s.stiEventGuid = scan; });
    EXPECT_EQ(m_driver->GetNotificationData(&notify), S_OK);
    EXPECT_TRUE(IsEqualGUID(notify.guidNotificationCode, scan));
    EXPECT_EQ(m_driver->GetNotificationData(nullptr), E_INVALIDARG);

    HANDLE event = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    // Each of the three handles is passed on to SetStiEventHandle. Only the real event enables
    // monitoring, while both INVALID_HANDLE_VALUE and null disable it with argument 0.
    EXPECT_EQ(m_driver->SetNotificationHandle(event), S_OK);
    EXPECT_EQ(m_driver->SetNotificationHandle(INVALID_HANDLE_VALUE), S_OK);
    EXPECT_EQ(m_driver->SetNotificationHandle(nullptr), S_OK);
    EXPECT_EQ(handler->Count("SetStiEventHandle"), 3u);
    EXPECT_EQ(handler->Count("EnableStiEventMonitoring"), 1u);
    EXPECT_EQ(handler->Count("DisableStiEventMonitoring(0)"), 2u);
    CloseHandle(event);

    // A second Initialize re-reads the key and keeps the control with its handler.
    auto* control = new QVTools::CHostStiDeviceControl(u"\\\\.\\Usbscan5");
    // The second Initialize does not start another handler: m_server.last and the StiInitialize
    // count stay the same. It still gives two events, with index 1 named "Copy" and index 2 out of
    // range.
    EXPECT_EQ(m_driver->Initialize(control, STI_VERSION, m_key.get()), S_OK);
    control->Release();
    EXPECT_EQ(m_server.last, handler);
    EXPECT_EQ(handler->Count("StiInitialize"), 1u);
    EXPECT_EQ(m_driver->GetNumStiEvents(), 2u);
    GUID guid = GUID_NULL;
    std::u16string name;
    EXPECT_EQ(m_driver->GetStiEventInfo(1, &guid, &name), S_OK);
    EXPECT_EQ(name, u"Copy");
    EXPECT_EQ(m_driver->GetStiEventInfo(2, &guid, &name), E_INVALIDARG);
}

TEST_F(StiSide, PlainStiOperations) {
    qvtest::ImageClassDevice device = Device();
    device.capabilities = STI_GENCAP_WIA | STI_GENCAP_NOTIFICATIONS;
    ASSERT_EQ(Start(device), S_OK);
    // Both fields start at 7 so that the call must overwrite them.
    STI_USD_CAPS caps = {7, 7};
    EXPECT_EQ(m_driver->GetCapabilities(&caps), S_OK);
    EXPECT_EQ(caps.dwVersion, 0x01000003u);
    EXPECT_EQ(caps.dwGenericCaps, STI_GENCAP_WIA | STI_GENCAP_NOTIFICATIONS);
    STI_DEVICE_STATUS status = {};
    status.StatusMask = STI_DEVSTATUS_ONLINE_STATE;
    EXPECT_EQ(m_driver->GetStatus(&status), S_OK);
    // The online state is filled only when the mask asks for it. With the events mask alone, it
    // stays at the 0 the struct was cleared to.
    EXPECT_EQ(status.dwOnlineState, 1u);
    status = {};
    status.StatusMask = STI_DEVSTATUS_EVENTS_STATE;
    EXPECT_EQ(m_driver->GetStatus(&status), S_OK);
    EXPECT_EQ(status.dwOnlineState, 0u);
    STI_DIAG diag;
    std::memset(&diag, 0x5A, sizeof(diag));
    EXPECT_EQ(m_driver->Diagnostic(&diag), S_OK);
    // The 0x5A fill alone would not make these three fields add to 0, so Diagnostic wrote them.
    EXPECT_EQ(diag.dwSize + diag.dwBasicDiagCode + diag.sErrorInfo.dwVendorError, 0u);
    STI_ERROR_INFO info;
    std::memset(&info, 0x5A, sizeof(info));
    EXPECT_EQ(m_driver->GetLastErrorInfo(&info), S_OK);
    // A NUL at index 254, over the fill, ends the extended text inside the buffer.
    EXPECT_EQ(info.szExtendedErrorText[254], 0);
    DWORD last = 9;
    EXPECT_EQ(m_driver->GetLastError(&last), S_OK);
    // The preset 9 is replaced by 0.
    EXPECT_EQ(last, 0u);
    EXPECT_EQ(m_driver->DeviceReset(), S_OK);
    EXPECT_EQ(m_driver->LockDevice(), S_OK);
    EXPECT_EQ(m_driver->UnLockDevice(), S_OK);
    DWORD bytes = 4;
    BYTE data[4] = {};
    // Escape and the raw read and write calls are not implemented, whatever their arguments.
    EXPECT_EQ(m_driver->Escape(0, nullptr, 0, nullptr, 0, nullptr), E_NOTIMPL);
    EXPECT_EQ(m_driver->RawReadData(data, &bytes, nullptr), E_NOTIMPL);
    EXPECT_EQ(m_driver->RawWriteData(data, 4, nullptr), E_NOTIMPL);
    EXPECT_EQ(m_driver->RawReadCommand(data, &bytes, nullptr), E_NOTIMPL);
    EXPECT_EQ(m_driver->RawWriteCommand(data, 4, nullptr), E_NOTIMPL);
    // Each query with a null output fails with E_INVALIDARG.
    EXPECT_EQ(m_driver->GetCapabilities(nullptr), E_INVALIDARG);
    EXPECT_EQ(m_driver->GetStatus(nullptr), E_INVALIDARG);
    EXPECT_EQ(m_driver->Diagnostic(nullptr), E_INVALIDARG);
    EXPECT_EQ(m_driver->GetLastError(nullptr), E_INVALIDARG);
    EXPECT_EQ(m_driver->GetLastErrorInfo(nullptr), E_INVALIDARG);
}

TEST_F(StiSide, TheObjectsEndReleasesTheScannerAndPausesForItsLibrary) {
    ASSERT_EQ(Start(Device()), S_OK);
    clienttest::ScriptedScanner* handler = m_server.last;
    // The AddRef and Release pair reads the reference count without changing it: Release returns
    // what remains.
    handler->AddRef();
    EXPECT_GT(handler->Release(), 1u);  // the server's and the STI control's
    // ReleaseDriver's pause runs on this virtual clock, so the check on Now sees it without a real
    // wait.
    plat::clock::VirtualClock clock(1000);  // the pause on the test's clock
    ReleaseDriver();
    EXPECT_GE(plat::clock::Now(), 2000u);
    handler->AddRef();
    // After the driver's end, only the server holds the handler, so the end released the STI
    // control's reference.
    EXPECT_EQ(handler->Release(), 1u);  // the server's alone
}

}  // namespace
