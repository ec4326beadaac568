// The scanner object's STI handler on a usbscan test device with the scripted engine, on the
// virtual clock: the events from the registry, when monitoring is set up, the event thread's
// walk-up subscription and query behind each interrupt, the event GUID handed over once, and
// stopping the thread from its pauses at once.
#include "tests/scanner/object/ScannerObjectTest.h"

#include "platform/clock.h"
#include "platform/text.h"
#include "platform/unique_handle.h"
#include "platform/usbscan.h"

#include <chrono>

namespace scannertest {
namespace {

constexpr const WCHAR* kPort = u"\\\\.\\usbscan0";
constexpr const char* kScanGuidText = "{5C1A7E01-2B3D-4E5F-8A9B-0C1D2E3F4A5B}";
constexpr const char* kFileGuidText = "{5C1A7E02-2B3D-4E5F-8A9B-0C1D2E3F4A5B}";

std::u16string KeyPath(const char* index) { return plat::Utf8ToUtf16(qvtest::ImageClassKeyPath(index)); }

GUID GuidOf(const char* text) {
    GUID guid = GUID_NULL;
    EXPECT_EQ(IIDFromString(plat::Utf8ToUtf16(text).c_str(), &guid), S_OK);
    return guid;
}

// The device's pipes: bulk IN and OUT and, when `interruptSize` is not 0, an interrupt pipe of
// that packet size; `claimedPipes` (when not 0) is the pipe count the device reports.
void SetPipes(HANDLE device, DWORD interruptSize, ULONG claimedPipes = 0) {
    USBSCAN_PIPE_CONFIGURATION pipes{};
    pipes.NumberOfPipes = 2;
    pipes.PipeInfo[0] = {512, 0x81, 0, USBSCAN_PIPE_BULK};
    pipes.PipeInfo[1] = {512, 0x02, 0, USBSCAN_PIPE_BULK};
    if (interruptSize) pipes.PipeInfo[pipes.NumberOfPipes++] = {8, 0x83, 16, USBSCAN_PIPE_INTERRUPT};
    if (claimedPipes) pipes.NumberOfPipes = claimedPipes;
    const CHANNEL_INFO channel{interruptSize, 512, 512};
    ASSERT_TRUE(plat::usbscan::SetUsbScanPipes(device, &pipes, &channel));
}

class StiHandlerTest : public ScannerObjectTest {
protected:
    void SetUp() override {
        ScannerObjectTest::SetUp();
        qvtest::ImageClassDevice key{"0000", "Office Scanner", "\\\\.\\usbscan0", "ZQ Scan", true};
        key.events = {{"ScanButton", kScanGuidText}, {"ScanSmudged", "{5C1A7E03-not-a-guid}"},
                      {"ScanToFile", kFileGuidText}};
        ASSERT_EQ(qvtest::SeedImageClassDevice(key), "");
        m_device.reset(plat::usbscan::CreateUsbScanDevice(kPort));
        ASSERT_NE(m_device.get(), INVALID_HANDLE_VALUE);
        SetPipes(m_device.get(), 8);
        m_event.reset(CreateEventW(nullptr, FALSE, FALSE, nullptr));
        m_scanner = Create();
        m_sti = m_scanner.As<IStiHandler>(IID_IStiHandler);
        ASSERT_NE(m_sti, nullptr);
    }

    HRESULT Initialize(ULONG ioType = 1, ULONG capabilities = 1, ULONG* errorOut = nullptr) {
        HKEY key = nullptr;
        EXPECT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, KeyPath("0000").c_str(), 0, KEY_READ, &key), ERROR_SUCCESS);
        ULONG error = 77;
        const HRESULT hr = m_sti->StiInitialize(const_cast<LPWSTR>(u"0000"), ioType, capabilities,
                                                reinterpret_cast<HANDLE>(key), &error);
        RegCloseKey(key);
        if (errorOut) *errorOut = error;
        return hr;
    }

    // Enables monitoring and gives the event thread the time to open the pipe and subscribe.
    void Enable() {
        ASSERT_EQ(m_sti->SetStiEventHandle(m_event.get()), S_OK);
        ASSERT_EQ(m_sti->EnableStiEventMonitoring(), S_OK);
        Sleep(10);
    }

    void Interrupt() {
        const BYTE packet[3] = {0x01, 0x00, 0x07};
        ASSERT_TRUE(plat::usbscan::InjectUsbScanInterrupt(m_device.get(), packet, sizeof packet));
    }

    GUID TakeGuid() {
        GUID guid = {1, 2, 3, {4}};
        EXPECT_EQ(m_sti->GetStiEventGuid(&guid), S_OK);
        return guid;
    }

    plat::usbscan::UsbScanState Device() {
        plat::usbscan::UsbScanState state;
        EXPECT_TRUE(plat::usbscan::GetUsbScanState(m_device.get(), &state));
        return state;
    }

    EngineLedger& Ledger() { return m_engines.Ledger(); }

    plat::clock::VirtualClock m_clock{1000};
    plat::unique_handle m_device;
    plat::unique_handle m_event;
    ScannerRef m_scanner;
    IStiHandler* m_sti = nullptr;
};

// ---- when monitoring is set up ----

struct SetUpCase {
    const char* name;
    ULONG ioType;
    ULONG capabilities;
    DWORD interruptSize;    // 0: no interrupt pipe
    ULONG claimedPipes;     // the pipe count the device reports; 0: the pipes it has
    bool deviceAtInit;      // the usbscan device is there at StiInitialize
    bool eventsKey;         // the key has its Events subkeys
    ULONG events;           // events listed
    bool monitoring;        // enabling starts the thread
};

void PrintTo(const SetUpCase& c, std::ostream* os) { *os << c.name; }

class StiMonitoringSetUp : public StiHandlerTest, public ::testing::WithParamInterface<SetUpCase> {};

TEST_P(StiMonitoringSetUp, OnlyAUsbDeviceWithNotificationsAnInterruptPipeAndEventsIsWatched) {
    const SetUpCase& c = GetParam();
    SetPipes(m_device.get(), c.interruptSize, c.claimedPipes);
    if (!c.eventsKey) {
        HKEY key = nullptr;
        ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, KeyPath("0000").c_str(), 0, KEY_ALL_ACCESS, &key), ERROR_SUCCESS);
        ASSERT_EQ(RegDeleteTreeW(key, u"Events"), ERROR_SUCCESS);
        RegCloseKey(key);
    }
    if (!c.deviceAtInit) m_device.reset();
    ULONG error = 77;
    EXPECT_EQ(Initialize(c.ioType, c.capabilities, &error), S_OK);
    EXPECT_EQ(error, 0u);
    ULONG events = 99;
    ASSERT_EQ(m_sti->GetNumStiEvents(&events), S_OK);
    EXPECT_EQ(events, c.events);
    if (!c.deviceAtInit) {
        // The device comes back: a thread, had one started, would open it now.
        m_device.reset(plat::usbscan::CreateUsbScanDevice(kPort));
        SetPipes(m_device.get(), c.interruptSize);
    }
    const DWORD opensAtInit = Device().opens;
    EXPECT_EQ(opensAtInit, c.ioType == 1 && (c.capabilities & 1) && c.deviceAtInit ? 1u : 0u);
    Enable();
    EXPECT_EQ(Device().openHandles, c.monitoring ? 1u : 0u);
    EXPECT_EQ(Ledger().subscribes, c.monitoring ? 1 : 0);
    EXPECT_EQ(m_sti->DisableStiEventMonitoring(FALSE), S_OK);
    EXPECT_EQ(Device().openHandles, 0u);
    EXPECT_EQ(Ledger().walkupRefs, 0);
}

const SetUpCase kSetUpCases[] = {
    {"UsbWithNotifications", 1, 1, 8, 0, true, true, 2, true},
    {"PipeCountBeyondEight", 1, 1, 8, 0xFFFFFFFFu, true, true, 2, true},  // only the 8 entries are read
    {"NetworkDevice", 5, 1, 8, 0, true, true, 2, false},
    {"NoNotificationsBit", 1, 0, 8, 0, true, true, 2, false},
    {"NoInterruptPipe", 1, 1, 0, 0, true, true, 2, false},
    {"InterruptChannelBeyond32K", 1, 1, 0x8001, 0, true, true, 2, false},
    {"DeviceMissingAtInit", 1, 1, 8, 0, false, true, 2, false},
    {"NoEventsKey", 1, 1, 8, 0, true, false, 0, false},
};
INSTANTIATE_TEST_SUITE_P(Cases, StiMonitoringSetUp, ::testing::ValuesIn(kSetUpCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(StiHandlerTest, StiInitializeChecksItsKeyAndPortName) {
    ULONG error = 77;
    EXPECT_EQ(m_sti->StiInitialize(nullptr, 1, 1, nullptr, &error), E_FAIL);  // no key to read
    EXPECT_EQ(error, GERR_INVALID_PARAMETER);
    EXPECT_EQ(m_sti->StiInitialize(nullptr, 1, 1, nullptr, nullptr), E_POINTER);
    // A key without CreateFileName: the device was unplugged.
    ASSERT_EQ(qvtest::SeedImageClassDevice({"0002", "Unplugged Scanner", "", "ZQ Scan", true}), "");
    HKEY key = nullptr;
    ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, KeyPath("0002").c_str(), 0, KEY_READ, &key), ERROR_SUCCESS);
    EXPECT_EQ(m_sti->StiInitialize(nullptr, 1, 1, reinterpret_cast<HANDLE>(key), &error), S_OK);
    EXPECT_EQ(error, GERR_INVALID_PARAMETER);
    RegCloseKey(key);
}

// ---- the event thread ----

TEST_F(StiHandlerTest, AnInterruptAfterAWalkupRequestSignalsTheFirstEventOnce) {
    ASSERT_EQ(Initialize(), S_OK);
    // The events in registry order, the one whose GUID is no GUID left out.
    STI_EVENT_INFO info{};
    ASSERT_EQ(m_sti->GetStiEventInfo(1, &info), S_OK);
    EXPECT_TRUE(IsEqualGUID(info.guid, GuidOf(kFileGuidText)));
    EXPECT_EQ(std::u16string(info.szName), u"ScanToFile");
    ASSERT_EQ(m_sti->GetStiEventInfo(0, &info), S_OK);
    EXPECT_EQ(std::u16string(info.szName), u"ScanButton");
    EXPECT_EQ(m_sti->GetStiEventInfo(2, &info), E_INVALIDARG);
    EXPECT_EQ(m_sti->GetStiEventInfo(0, nullptr), E_POINTER);
    EXPECT_EQ(m_sti->GetNumStiEvents(nullptr), E_POINTER);
    EXPECT_EQ(m_sti->GetStiEventGuid(nullptr), E_POINTER);

    Enable();
    EXPECT_EQ(Ledger().subscribes, 1);
    EXPECT_EQ(Ledger().walkupRefs, 1);

    // An interrupt without a walk-up request: the device is asked, nothing is signalled.
    Interrupt();
    Sleep(100);
    EXPECT_EQ(Ledger().eventQueries, 1);
    EXPECT_EQ(WaitForSingleObject(m_event.get(), 0), DWORD(WAIT_TIMEOUT));
    EXPECT_TRUE(IsEqualGUID(TakeGuid(), GUID_NULL));

    m_engines.Script().eventReceived = true;
    Interrupt();
    ASSERT_EQ(WaitForSingleObject(m_event.get(), 5000), DWORD(WAIT_OBJECT_0));
    EXPECT_TRUE(IsEqualGUID(TakeGuid(), GuidOf(kScanGuidText)));
    EXPECT_TRUE(IsEqualGUID(TakeGuid(), GUID_NULL));

    EXPECT_EQ(m_sti->DisableStiEventMonitoring(FALSE), S_OK);
    EXPECT_EQ(Ledger().unsubscribes, 1);
    EXPECT_EQ(Ledger().walkupRefs, 0);
    EXPECT_EQ(Device().openHandles, 0u);
    EXPECT_EQ(Device().pendingWaits, 0u);

    // Disabled for a disconnected device: the destination stays at the device.
    Enable();
    EXPECT_EQ(Ledger().subscribes, 2);
    EXPECT_EQ(m_sti->DisableStiEventMonitoring(TRUE), S_OK);
    EXPECT_EQ(Ledger().unsubscribes, 1);
    EXPECT_EQ(Ledger().walkupRefs, 0);
    EXPECT_EQ(Ledger().concurrentCalls, 0);
}

TEST_F(StiHandlerTest, AFailingSubscriptionEndsTheThreadAndGivesTheWalkupSessionBack) {
    m_engines.Script().subscribeResult = E_FAIL;
    ASSERT_EQ(Initialize(), S_OK);
    for (int round = 0; round < 2; ++round) {
        Enable();
        // The thread has closed the pipe and ended by itself.
        EXPECT_EQ(Device().openHandles, 0u);
        EXPECT_EQ(m_sti->DisableStiEventMonitoring(FALSE), S_OK);
    }
    EXPECT_EQ(Ledger().subscribes, 2);
    EXPECT_EQ(Ledger().unsubscribes, 0);
    EXPECT_EQ(Ledger().walkupRefs, 0);
    EXPECT_EQ(Ledger().concurrentCalls, 0);
}

// ---- stopping the thread wherever it pauses ----

struct PauseCase {
    const char* name;
    bool eventReceived;
    HRESULT eventResult;
    DWORD failedWaits;  // wait requests the device fails at once
    bool interrupt;
    DWORD settleMs;     // time the thread runs before the stop
};

void PrintTo(const PauseCase& c, std::ostream* os) { *os << c.name; }

class StiStopDuringPause : public StiHandlerTest, public ::testing::WithParamInterface<PauseCase> {};

TEST_P(StiStopDuringPause, DisableReturnsAtOnce) {
    const PauseCase& c = GetParam();
    m_engines.Script().eventReceived = c.eventReceived;
    m_engines.Script().eventResult = c.eventResult;
    ASSERT_TRUE(plat::usbscan::FailUsbScanWaits(m_device.get(), c.failedWaits, ERROR_GEN_FAILURE));
    ASSERT_EQ(Initialize(), S_OK);
    Enable();
    if (c.interrupt) Interrupt();
    Sleep(c.settleMs);
    const ULONGLONG before = GetTickCount64();
    EXPECT_EQ(m_sti->DisableStiEventMonitoring(FALSE), S_OK);
    EXPECT_LT(GetTickCount64() - before, 300u);
    EXPECT_LE(Ledger().eventQueries, 2);
    EXPECT_EQ(Ledger().walkupRefs, 0);
    EXPECT_EQ(Device().openHandles, 0u);
}

const PauseCase kPauseCases[] = {
    {"AfterAnEvent", true, S_OK, 0, true, 200},             // in the 1 s pause
    {"BetweenFailingQueries", false, E_FAIL, 0, true, 700},  // in the second of 20 pauses of 500 ms
    {"BetweenFailingWaits", false, S_OK, 20, false, 40},     // in the first of 9 pauses of 100 ms
};
INSTANTIATE_TEST_SUITE_P(Cases, StiStopDuringPause, ::testing::ValuesIn(kPauseCases),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- the GUID handed over between the threads ----

TEST_F(StiHandlerTest, EachEventIsTakenOnceWhileTheObjectIsDrivenFromAnotherThread) {
    m_engines.Script().eventReceived = true;
    ASSERT_EQ(Initialize(), S_OK);
    Enable();
    const GUID scan = GuidOf(kScanGuidText);
    for (int press = 0; press < 3; ++press) {
        Interrupt();
        // Polled without waiting for the event: the read-and-clear meets the thread's store.
        int taken = 0;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (taken == 0 && std::chrono::steady_clock::now() < deadline) {
            const GUID guid = TakeGuid();
            if (IsEqualGUID(guid, scan)) ++taken;
            else EXPECT_TRUE(IsEqualGUID(guid, GUID_NULL));
            // The object's own engine calls meanwhile share the engine with the thread.
            ULONG handle = Open(m_scanner, u"0001"), error = 0;
            EXPECT_EQ(m_scanner->CloseScannerSession(handle, &error), S_OK);
        }
        EXPECT_EQ(taken, 1);
        Sleep(1000);  // the thread's pause after the event
        EXPECT_TRUE(IsEqualGUID(TakeGuid(), GUID_NULL));
    }
    EXPECT_EQ(Ledger().eventQueries, 3);
    // Released while monitoring: the thread stops before the engine goes.
    m_scanner.Reset();
    EXPECT_EQ(Ledger().walkupRefs, 0);
    EXPECT_EQ(Ledger().deviceModelRefs, 0);
    EXPECT_EQ(Ledger().concurrentCalls, 0);
    EXPECT_EQ(Device().openHandles, 0u);
}

}  // namespace
}  // namespace scannertest
