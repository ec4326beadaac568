// The device manager as printwatch carries it, with the discovery proxy: a serial number's
// friendly name over the network and a search by address with the caller's callback, found
// through the object's events from its own thread, the searching thread's messages dispatched
// while it waits; and the discovery object that config.ini names.
#include "devicemanager/DeviceDiscovery.h"
#include "devicemanager/DeviceManager.h"
#include "devicemanager/DeviceManagerErrors.h"
#include "devicemanager/NetworkDevice.h"
#include "foundation/utils/PathUtils.h"
#include "platform/regseed.h"
#include "tests/status/discoveryproxy/DiscoveryProxyFixture.h"
#include "tests/support/ChildProcess.h"

#include <atomic>
#include <mutex>

using namespace QVDeviceManager;
using namespace QVDiscoveryProxyCom;
using Calls = std::vector<std::string>;

namespace {

// The device manager with the printer port "PortOnly" at 127.0.0.1, which has no INI file: a
// lookup of that name asks the discovery object for the address.
class PrintWatchLookup : public qvtest::DiscoveryProxyTest {
protected:
    void SetUp() override {
        DiscoveryProxyTest::SetUp();
        ASSERT_EQ(S_OK, QVUtils::CPathUtils::CreatePathHierarchy(CNetworkDevice::GetNetworkDevicesFolder(), nullptr));
        plat::RegSeedError error = plat::SeedRegistryUtf8(
            "REGEDIT4\n"
            "[HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Control\\Print\\Monitors\\ZQ Standard TCP/IP "
            "Port\\Ports\\PortOnly]\n\"IPAddress\"=\"127.0.0.1\"\n");
        ASSERT_FALSE(error) << error.message;
        ASSERT_EQ(S_OK, InitDeviceManagerLib());
        ASSERT_EQ(S_OK, OpenDeviceManager(&m_manager));
    }
    void TearDown() override {
        EXPECT_EQ(S_OK, TermDeviceManagerLib());
        DiscoveryProxyTest::TearDown();
    }

    IDeviceManager* m_manager = nullptr;
};

// The lookup ends at the object's report: its found device and completion, its failure event, or
// at once when the search cannot start. Never at the client's time-out (which would answer
// DMError_NotFound after 30 s).
TEST_F(PrintWatchLookup, ASerialNumbersNameOverTheNetworkEndsAtTheObjectsReport) {
    struct Case {
        const char* what;
        HRESULT answer;
        std::vector<StandInEvent> events;
        HRESULT result;
    } cases[] = {
        {"found, then complete", S_OK,
         {qvtest::FoundEvent(u"urn:uuid:1234", u"127.0.0.1", u"ABC123"), qvtest::Event(DISPID_Proxy_SearchComplete)},
         S_OK},
        {"a failure event", S_OK, {qvtest::Event(DISPID_Proxy_SearchFailed, 5)}, DMError_InvalidArg},
        {"the search refused", E_FAIL, {}, DMError_Internal},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        qvtest::CDiscoveryObjectScript script;
        script.Answer(u"address:127.0.0.1", c.answer, c.events);
        std::u16string name = u"unchanged";
        EXPECT_EQ(c.result, m_manager->GetFriendlyNameFromSerialNumber(u"PortOnly", ConnectionType_Network,
                                                                        FunctionType_Print, &name));
        EXPECT_EQ(c.result == S_OK ? u"" : u"unchanged", name) << "a port's device has functions without names";
        EXPECT_EQ(u"1 search address:127.0.0.1\n", script.Log());
    }
}

// The caller's callback hears the search from the object's thread and stops its progress.
class RecordingCallback : public IDeviceDiscoveryCallback {
public:
    void OnAddDevice(IDevice*) override { Record("add"); }
    void OnRemoveDevice(IDevice*) override { Record("remove"); }
    void OnSearchComplete() override { Record("complete"); }
    void OnSearchFailed(HRESULT hr) override { Record("failed " + std::to_string(static_cast<DWORD>(hr))); }
    bool OnSearchProgress(double percent, DWORD message) override {
        Record("progress " + std::to_string(int(percent)) + " " + std::to_string(message));
        return false;
    }
    Calls calls;

private:
    void Record(const std::string& call) {
        std::lock_guard<std::mutex> guard(m_lock);
        calls.push_back(call);
    }
    std::mutex m_lock;
};

TEST_F(PrintWatchLookup, ASearchByAddressReportsToTheCallersCallback) {
    qvtest::CDiscoveryObjectScript script;
    script.Answer(u"address:127.0.0.1", S_OK,
                  {qvtest::Event(DISPID_Proxy_SearchProgress, 0, 30),
                   qvtest::FoundEvent(u"urn:uuid:1234", u"127.0.0.1", u"ABC123"),
                   qvtest::Event(DISPID_Proxy_SearchComplete)});
    RecordingCallback callback;
    IDevice* device = nullptr;
    ASSERT_EQ(S_OK, m_manager->FindNetworkDevice(u"127.0.0.1", &device, &callback));
    ASSERT_NE(nullptr, device);
    EXPECT_EQ(u"ABC123", device->GetSerialNumber());
    EXPECT_EQ(S_OK, m_manager->CloseDevice(device));
    EXPECT_EQ((Calls{"progress 30 7", "add", "complete"}), callback.calls);
    EXPECT_EQ(u"1 search address:127.0.0.1\n1 progress 30 false\n", script.Log());
}

// A window of the searching thread: kFinish (lParam: the script) has the object report the search.
const UINT kFinish = WM_APP + 7;
std::atomic<bool> g_finishHandled{false};

LRESULT CALLBACK FinishingWindow(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message != kFinish) return DefWindowProcW(window, message, wParam, lParam);
    g_finishHandled = true;
    auto* script = reinterpret_cast<qvtest::CDiscoveryObjectScript*>(lParam);
    script->Fire(0, {qvtest::FoundEvent(u"urn:uuid:1234", u"127.0.0.1", u"ABC123"),
                     qvtest::Event(DISPID_Proxy_SearchComplete)}, false);
    return 0;
}

// Posts to the searching thread when the object reports progress: kFinish to its window, then
// WM_QUIT with 42.
class PostingCallback : public IDeviceDiscoveryCallback {
public:
    PostingCallback(HWND window, qvtest::CDiscoveryObjectScript& script)
        : m_window(window), m_script(script), m_thread(GetCurrentThreadId()) {}
    void OnAddDevice(IDevice*) override {}
    void OnRemoveDevice(IDevice*) override {}
    void OnSearchComplete() override {}
    void OnSearchFailed(HRESULT) override {}
    bool OnSearchProgress(double, DWORD) override {
        EXPECT_TRUE(PostMessageW(m_window, kFinish, 0, reinterpret_cast<LPARAM>(&m_script)));
        EXPECT_TRUE(PostThreadMessageW(m_thread, WM_QUIT, 42, 0));
        return true;
    }

private:
    HWND m_window;
    qvtest::CDiscoveryObjectScript& m_script;
    DWORD m_thread;
};

// While it waits for the report the searching thread's messages are dispatched (a COM call to an
// apartment comes as one); a WM_QUIT among them is posted again for the thread's own loop.
TEST_F(PrintWatchLookup, TheWaitForTheReportDispatchesTheThreadsMessages) {
    WNDCLASSW windowClass{};
    windowClass.lpfnWndProc = FinishingWindow;
    windowClass.lpszClassName = u"DiscoveryWaitTestWindow";
    ASSERT_NE(0, RegisterClassW(&windowClass));
    HWND window = CreateWindowExW(0, windowClass.lpszClassName, u"", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, nullptr,
                                  nullptr);
    ASSERT_NE(nullptr, window);
    qvtest::CDiscoveryObjectScript script;
    script.Answer(u"address:127.0.0.1", S_OK, {qvtest::Event(DISPID_Proxy_SearchProgress, 0, 10)});
    PostingCallback callback(window, script);
    IDevice* device = nullptr;
    g_finishHandled = false;
    ASSERT_EQ(S_OK, m_manager->FindNetworkDevice(u"127.0.0.1", &device, &callback));
    EXPECT_TRUE(g_finishHandled);
    EXPECT_EQ(S_OK, m_manager->CloseDevice(device));
    MSG message{};
    ASSERT_TRUE(PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE));
    EXPECT_EQ(WM_QUIT, message.message);
    EXPECT_EQ(42u, message.wParam);
    EXPECT_TRUE(DestroyWindow(window));
    EXPECT_TRUE(UnregisterClassW(windowClass.lpszClassName, nullptr));
}

// config.ini's DiscoveryObj names the object: a ProgID, a braced CLSID, or nothing for the default
// class. The text is kept for the process once read, so each case runs in a process of its own.
TEST(PrintWatchDiscoveryObject, NamedInConfigIni) {
    struct Case {
        const char* value;  // nullptr: no key
        bool defaultClass, otherClass;
        int exitCode;  // InitDiscoveryLib's result * 100 + the following TermDiscoveryLib's
    } cases[] = {
        {nullptr, true, false, 0},
        {"", true, false, 0},
        {"QVTest.DiscoveryObject", false, true, 0},
        {"{3C8E5A73-6D2B-4F19-A0C4-7E1B9D2F4A63}", false, true, 0},
        {"QVTest.NoSuchObject", true, true, 100},
        {"{3C8E5A73-6D2B-4F19-A0C4-7E1B9D2F4A6", true, true, 100},  // malformed: fails, still counted
        {"{3C8E5A74-6D2B-4F19-A0C4-7E1B9D2F4A63}", true, true, 100},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value ? c.value : "<no key>");
        qvtest::ScopedRoot root;
        qvtest::RegisterDiscoveryObject(c.defaultClass, c.otherClass);
        const std::u16string folder = u"C:\\Program Files\\Morvant\\PrintWatchTest";
        ASSERT_EQ(S_OK, QVUtils::CPathUtils::CreatePathHierarchy(folder, nullptr));
        std::string text = "[DeviceInfo]\r\nModelName=ACME Laser 200\r\n";
        if (c.value) text += std::string("[NetworkCommunicator]\r\nDiscoveryObj=") + c.value + "\r\n";
        HANDLE file = CreateFileW((folder + u"\\config.ini").c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
        ASSERT_NE(INVALID_HANDLE_VALUE, file);
        DWORD written = 0;
        ASSERT_TRUE(WriteFile(file, text.data(), DWORD(text.size()), &written, nullptr));
        CloseHandle(file);
        EXPECT_EQ(c.exitCode, qvtest::RunWithRoot({QV_TEST_DISCOVERY_PROBE, "PrintWatchTest"}, root.Path()));
    }
}

}  // namespace
