// `imagelink` on the emulated device, as the WIA driver uses it: the object created through its
// ProgID from the registry DllRegisterServer wrote opens a session on the device with the real
// REST scan engine, takes the PROCESS lock that a second process waits for (the scanner lock
// tests' helper, a scanner object of its own on the same device index), lets two
// threads take the PROCESS lock together, serves two objects of one process on one device closed
// in either order, and lets the library go once the last object is released. The STI side's object
// signals a button press on a usbscan device after a walk-up scan request at the device.
#include <windows.h>

#include "scanner/contract/DriverErrors.h"
#include "scanner/contract/ScannerInterfaces.h"
#include "tests/devicemodel/walkup/EmulatorControl.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/ScanDeviceFixture.h"

#include "platform/text.h"
#include "platform/unique_handle.h"
#include "platform/usbscan.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>

namespace {

constexpr DWORD kStepMs = 100;

class ImageLinkDevice : public qvtest::ScanDeviceFixture {
protected:
    void SetUp() override {
        ScanDeviceFixture::SetUp();
        if (HasFatalFailure()) return;
        HMODULE library = LoadLibraryW(plat::Utf8ToUtf16(QVTEST_IMAGELINK).c_str());
        ASSERT_NE(library, nullptr);
        auto registerServer = reinterpret_cast<HRESULT(STDMETHODCALLTYPE*)()>(
            reinterpret_cast<void*>(GetProcAddress(library, "DllRegisterServer")));
        m_canUnload = reinterpret_cast<HRESULT(STDMETHODCALLTYPE*)()>(
            reinterpret_cast<void*>(GetProcAddress(library, "DllCanUnloadNow")));
        ASSERT_TRUE(registerServer && m_canUnload);
        ASSERT_EQ(registerServer(), S_OK);
        m_device = plat::Utf8ToUtf16(Device().ImageClassKey().createFileName);
    }

    IScanner* Create() {
        CLSID clsid = GUID_NULL;
        EXPECT_EQ(CLSIDFromProgID(u"GLYXODriver.scanner", &clsid), S_OK);
        IScanner* scanner = nullptr;
        EXPECT_EQ(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IScanner,
                                   reinterpret_cast<void**>(&scanner)),
                  S_OK);
        return scanner;
    }

    ULONG Open(IScanner* scanner) {
        ULONG handle = 0, error = 77;
        EXPECT_EQ(scanner->OpenScannerSession(m_device.data(), 5, &handle, &error), S_OK);
        EXPECT_EQ(error, 0u);
        return handle;
    }

    int RunClient(int type, DWORD timeoutMs) {
        return qvtest::RunWithRoot({QVTEST_LOCK_HELPER, Device().ImageClassKey().index, std::to_string(type),
                                    std::to_string(timeoutMs)},
                                   Device().Root().Path());
    }

    HRESULT(STDMETHODCALLTYPE* m_canUnload)() = nullptr;
    std::u16string m_device;
};

TEST_F(ImageLinkDevice, AClientOpensTheDeviceAndHoldsItAgainstAnotherProcess) {
    EXPECT_EQ(m_canUnload(), S_OK);
    IScanner* scanner = Create();
    ASSERT_NE(scanner, nullptr);
    EXPECT_EQ(m_canUnload(), S_FALSE);
    ULONG handle = Open(scanner);
    ASSERT_NE(handle, 0u);
    ULONG error = 0;
    ASSERT_EQ(scanner->LockScanner(handle, PROCESS, 0, &error), S_OK);
    EXPECT_EQ(RunClient(PROCESS, 3 * kStepMs), 5);
    ASSERT_EQ(scanner->UnlockScanner(handle, &error), S_OK);
    EXPECT_EQ(RunClient(PROCESS, 30 * kStepMs), 0);

    // Two threads of this process take the PROCESS lock together.
    HRESULT results[2] = {E_UNEXPECTED, E_UNEXPECTED};
    ULONG errors[2] = {99, 99};
    std::thread a([&] { results[0] = scanner->LockScanner(handle, PROCESS, 30 * kStepMs, &errors[0]); });
    std::thread b([&] { results[1] = scanner->LockScanner(handle, PROCESS, 30 * kStepMs, &errors[1]); });
    a.join();
    b.join();
    EXPECT_EQ(results[0], S_OK);
    EXPECT_EQ(results[1], S_OK);
    EXPECT_EQ(errors[0] + errors[1], 0u);
    EXPECT_EQ(scanner->UnlockScanner(handle, &error), S_OK);
    EXPECT_EQ(scanner->UnlockScanner(handle, &error), S_OK);

    EXPECT_EQ(scanner->CloseScannerSession(handle, &error), S_OK);
    EXPECT_EQ(scanner->CloseScannerSession(handle, &error), E_FAIL);  // stale
    EXPECT_EQ(error, GERR_INVALID_SESSION);
    scanner->Release();
    EXPECT_EQ(m_canUnload(), S_OK);
}

class ImageLinkTwoObjects : public ImageLinkDevice, public ::testing::WithParamInterface<bool> {};

TEST_P(ImageLinkTwoObjects, BothWorkAndCloseInEitherOrder) {
    IScanner* first = Create();
    IScanner* second = Create();
    ASSERT_TRUE(first && second);
    ULONG handle = Open(first);
    ASSERT_EQ(Open(second), handle);
    ULONG error = 0;
    IHWProperty* hw = nullptr;
    ASSERT_EQ(second->QueryInterface(IID_IHWProperty, reinterpret_cast<void**>(&hw)), S_OK);
    ASSERT_EQ(second->LockScanner(handle, PROCESS, 0, &error), S_OK);
    // The flow state is read from the device through the second object's engine: the device holds
    // no walk-up destination of this computer.
    ULONG flow = 99;
    EXPECT_EQ(hw->GetHWPropValue(handle, const_cast<LPWSTR>(PROP_AIO_FRONTPANEL_FLOW_STATE), &flow, &error),
              static_cast<HRESULT>(0x83E8EED7u));
    EXPECT_EQ(flow, 0u);
    EXPECT_EQ(error, 0u);
    IEventNotify* events = nullptr;
    ASSERT_EQ(first->QueryInterface(IID_IEventNotify, reinterpret_cast<void**>(&events)), S_OK);
    EVENT_CAPABILITIES caps;
    EXPECT_EQ(events->GetEventCapabilities(handle, &caps, &error), S_OK);
    events->Release();
    hw->Release();
    EXPECT_EQ(first->UnlockScanner(handle, &error), S_OK);
    IScanner* closesFirst = GetParam() ? first : second;
    IScanner* closesLast = GetParam() ? second : first;
    EXPECT_EQ(closesFirst->CloseScannerSession(handle, &error), S_OK);
    closesFirst->Release();
    EXPECT_EQ(m_canUnload(), S_FALSE);
    EXPECT_EQ(closesLast->LockScanner(handle, THREAD, 0, &error), S_OK);
    EXPECT_EQ(closesLast->UnlockScanner(handle, &error), S_OK);
    EXPECT_EQ(closesLast->CloseScannerSession(handle, &error), S_OK);
    closesLast->Release();
    EXPECT_EQ(m_canUnload(), S_OK);
    // The leak checker at exit sees what the device model kept.
}

INSTANTIATE_TEST_SUITE_P(CloseOrder, ImageLinkTwoObjects, ::testing::Bool());

// ---- the STI side: push-button events of a usbscan device and walk-up requests at the device ----

constexpr const WCHAR* kUsbScanPort = u"\\\\.\\usbscan0";
constexpr const char* kScanButtonGuid = "{5C1A7E01-2B3D-4E5F-8A9B-0C1D2E3F4A5B}";
constexpr DWORD kWaitMs = 10000;  // real time: the walk-up requests go to the emulator process

class ImageLinkSti : public ImageLinkDevice {
protected:
    std::string CreateFileName() const override { return "\\\\.\\usbscan0"; }

    void SetUp() override {
        ImageLinkDevice::SetUp();
        if (HasFatalFailure()) return;
        qvtest::ImageClassDevice key = Device().ImageClassKey();
        key.events = {{"ScanButton", kScanButtonGuid}, {"ScanToFile", "{5C1A7E02-2B3D-4E5F-8A9B-0C1D2E3F4A5B}"}};
        ASSERT_EQ(qvtest::SeedImageClassDevice(key), "");
        m_usb.reset(plat::usbscan::CreateUsbScanDevice(kUsbScanPort));
        ASSERT_NE(m_usb.get(), INVALID_HANDLE_VALUE);
        USBSCAN_PIPE_CONFIGURATION pipes{};
        pipes.NumberOfPipes = 3;
        pipes.PipeInfo[0] = {512, 0x81, 0, USBSCAN_PIPE_BULK};
        pipes.PipeInfo[1] = {512, 0x02, 0, USBSCAN_PIPE_BULK};
        pipes.PipeInfo[2] = {8, 0x83, 16, USBSCAN_PIPE_INTERRUPT};
        const CHANNEL_INFO channel{8, 512, 512};
        ASSERT_TRUE(plat::usbscan::SetUsbScanPipes(m_usb.get(), &pipes, &channel));
        m_event.reset(CreateEventW(nullptr, FALSE, FALSE, nullptr));
    }

    // The STI side's object: created, asked for IStiHandler, initialised with its two events and
    // enabled, no session opened.
    IStiHandler* EnableSti(ULONG ioType) {
        IScanner* scanner = Create();
        if (!scanner) return nullptr;
        IStiHandler* sti = nullptr;
        EXPECT_EQ(scanner->QueryInterface(IID_IStiHandler, reinterpret_cast<void**>(&sti)), S_OK);
        scanner->Release();
        if (!sti) return nullptr;
        HKEY key = nullptr;
        EXPECT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE,
                                plat::Utf8ToUtf16(qvtest::ImageClassKeyPath(Device().ImageClassKey().index)).c_str(),
                                0, KEY_READ, &key),
                  ERROR_SUCCESS);
        ULONG error = 77;
        EXPECT_EQ(sti->StiInitialize(const_cast<LPWSTR>(u"0000"), ioType, 1, reinterpret_cast<HANDLE>(key), &error),
                  S_OK);
        EXPECT_EQ(error, 0u);
        RegCloseKey(key);
        EXPECT_EQ(sti->SetStiEventHandle(m_event.get()), S_OK);
        ULONG events = 0;
        EXPECT_EQ(sti->GetNumStiEvents(&events), S_OK);
        EXPECT_EQ(events, 2u);
        EXPECT_EQ(sti->EnableStiEventMonitoring(), S_OK);
        return sti;
    }

    // Waits until the emulator logged `count` requests of the method and target.
    bool WaitForRequests(const std::string& method, const std::string& target, size_t count) {
        for (DWORD waited = 0; waited < kWaitMs; waited += 10) {
            if (Device().Emulator().Count(method, target) >= count) return true;
            Sleep(10);
        }
        return false;
    }

    void Interrupt() {
        const BYTE packet[2] = {0x01, 0x00};
        ASSERT_TRUE(plat::usbscan::InjectUsbScanInterrupt(m_usb.get(), packet, sizeof packet));
    }

    plat::unique_handle m_usb;
    plat::unique_handle m_event;
};

TEST_F(ImageLinkSti, AButtonPressAfterAWalkupRequestSignalsTheScanEvent) {
    IStiHandler* sti = EnableSti(1);
    ASSERT_NE(sti, nullptr);
    ASSERT_TRUE(WaitForRequests("POST", "/WalkupScan/WalkupScanDestinations", 1)) << Device().Emulator().Output();

    // A press without a walk-up request: the device is asked, nothing is signalled.
    const size_t looks = Device().Emulator().Count("GET", "/EventMgmt/EventTable");
    Interrupt();
    ASSERT_TRUE(WaitForRequests("GET", "/EventMgmt/EventTable", looks + 1));
    EXPECT_EQ(WaitForSingleObject(m_event.get(), 200), DWORD(WAIT_TIMEOUT));
    GUID guid = {1, 2, 3, {4}};
    EXPECT_EQ(sti->GetStiEventGuid(&guid), S_OK);
    EXPECT_TRUE(IsEqualGUID(guid, GUID_NULL));

    ASSERT_EQ(qvtest::PostToEmulator(Device().Emulator().Port(),
                                     "/Emulator/ScanRequest?dest=/WalkupScan/WalkupScanDestinations/1"),
              200);
    Interrupt();
    ASSERT_EQ(WaitForSingleObject(m_event.get(), kWaitMs), DWORD(WAIT_OBJECT_0));
    GUID expected = GUID_NULL;
    ASSERT_EQ(IIDFromString(plat::Utf8ToUtf16(kScanButtonGuid).c_str(), &expected), S_OK);
    EXPECT_EQ(sti->GetStiEventGuid(&guid), S_OK);
    EXPECT_TRUE(IsEqualGUID(guid, expected));
    EXPECT_EQ(sti->GetStiEventGuid(&guid), S_OK);
    EXPECT_TRUE(IsEqualGUID(guid, GUID_NULL));

    EXPECT_EQ(sti->DisableStiEventMonitoring(FALSE), S_OK);
    EXPECT_EQ(Device().Emulator().Count("DELETE", "/WalkupScan/WalkupScanDestinations/1"), 1u);
    sti->Release();
    EXPECT_EQ(m_canUnload(), S_OK);
}

TEST_F(ImageLinkSti, ANetworkDeviceLoadsItsEventsAndStartsNoThread) {
    IStiHandler* sti = EnableSti(5);
    ASSERT_NE(sti, nullptr);
    Sleep(100);
    plat::usbscan::UsbScanState state;
    ASSERT_TRUE(plat::usbscan::GetUsbScanState(m_usb.get(), &state));
    EXPECT_EQ(state.opens, 0u);
    EXPECT_EQ(Device().Emulator().Count("POST", "/WalkupScan/WalkupScanDestinations"), 0u);
    EXPECT_EQ(sti->DisableStiEventMonitoring(FALSE), S_OK);
    sti->Release();
}

}  // namespace
