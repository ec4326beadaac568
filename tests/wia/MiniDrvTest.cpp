// The minidriver object's version-independent part against the scripted scanner (an item layer
// stub builds no tree): clients sharing one session that the last one closes, a failed open tried
// again, the device lock, the capability lists (events first, the device's STI events, a failing
// one), commands and entry points that do nothing, plug-and-play and power events that cancel a
// running acquisition and wait for it (60 s at most), and cancels from another thread while the
// session ends (also under ThreadSanitizer).
#include "tests/wia/DriverTestObject.h"

#include "platform/clock.h"
#include "scanner/contract/DriverErrors.h"
#include "win/wia.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>

namespace {

using clienttest::PlatformThread;
using clienttest::ReadAnswer;
using clienttest::ScriptedScanner;
using wiadrivertest::DriverFixture;

class MiniDriver : public DriverFixture {
protected:
    // The lock wrappers discard the device error; only the HRESULT is checked.
    HRESULT Lock() {
        LONG error = -1;
        return m_driver->drvLockWiaDevice(&m_context, 0, &error);
    }
    HRESULT Unlock() {
        LONG error = -1;
        return m_driver->drvUnLockWiaDevice(&m_context, 0, &error);
    }
    HRESULT Uninitialize() { return m_driver->drvUnInitializeWia(&m_context); }
    // count and list are preset to -1 and 1, so the failing cases can check that the driver resets
    // them to 0 and nullptr.
    HRESULT Capabilities(LONG flags, LONG& count, WIA_DEV_CAP_DRV*& list) {
        LONG error = -1;
        count = -1;
        list = reinterpret_cast<WIA_DEV_CAP_DRV*>(1);
        return m_driver->drvGetCapabilities(&m_context, flags, &count, &list, &error);
    }
    // Runs drvAcquireItemData on a thread of its own until the scanner blocks in the page.
    std::unique_ptr<PlatformThread> AcquireUntilBlocked(ScriptedScanner& scanner) {
        // The thread ignores the call's result; tests read it through LastAcquisition. WaitBlocked
        // gives up after 60000 ms, and on failure the message prints the acquisition's result so
        // far.
        auto acquisition = std::make_unique<PlatformThread>([this] {
            LONG error = 0;
            m_driver->drvAcquireItemData(&m_context, 0, nullptr, &error);
        });
        EXPECT_TRUE(scanner.WaitBlocked(60000)) << m_driver->LastAcquisition();
        return acquisition;
    }
    // Sends the event for the id of Device()'s key 0005.
    HRESULT Notify(const GUID& event) {
        BSTR id = SysAllocString(u"{6BDD1FC6-810F-11D0-BEC7-08002BE2092F}\\0005");
        const HRESULT hr = m_driver->drvNotifyPnpEvent(&event, id, 0);
        SysFreeString(id);
        return hr;
    }
};

TEST_F(MiniDriver, ClientsShareOneSessionThatTheLastOneCloses) {
    ASSERT_EQ(Start(Device()), S_OK);
    EXPECT_EQ(Uninitialize(), S_OK);  // no client yet: nothing happens
    EXPECT_EQ(Lock(), E_NOTIMPL);     // no STI device yet
    LONG error = 0;
    // Even with no STI device, a null error pointer gives E_INVALIDARG, not E_NOTIMPL, so the
    // argument is checked first.
    EXPECT_EQ(m_driver->drvLockWiaDevice(&m_context, 0, nullptr), E_INVALIDARG);

    ASSERT_EQ(InitializeWia(), S_OK);
    ScriptedScanner* scanner = m_server.last;
    EXPECT_EQ(m_driver->Clients(), 1);
    EXPECT_TRUE(m_driver->SessionOpen());
    EXPECT_EQ(scanner->Count("OpenScannerSession"), 1u);
    EXPECT_EQ(m_driver->Flatbed().byPresent, 1);
    // These figures come from FeederScript's flatbed and feeder, read when the session opened.
    EXPECT_DOUBLE_EQ(m_driver->Flatbed().caps.dMaxWidth, 8.5);
    EXPECT_EQ(m_driver->Feeder().byPresent, 1);
    EXPECT_EQ(m_driver->Feeder().dwMaxPages, 35u);

    // A second client with another id keeps the first id and root name and the one session.
    ASSERT_EQ(InitializeWia(u"{6BDD1FC6-810F-11D0-BEC7-08002BE2092F}\\0009", u"0009\\Root"), S_OK);
    EXPECT_EQ(m_driver->Clients(), 2);
    EXPECT_EQ(m_driver->DeviceId(), u"{6BDD1FC6-810F-11D0-BEC7-08002BE2092F}\\0005");
    EXPECT_EQ(m_driver->RootFullItemName(), u"0005\\Root");
    EXPECT_EQ(m_server.last, scanner);
    // The tree is built on every drvInitializeWia, the second client's included, so two clients
    // give two builds over one session.
    EXPECT_EQ(m_driver->TreeBuilds(), 2);
    EXPECT_EQ(Lock(), S_OK);
    EXPECT_EQ(Unlock(), S_OK);

    EXPECT_EQ(Uninitialize(), S_OK);
    EXPECT_EQ(m_driver->Clients(), 1);
    EXPECT_TRUE(m_driver->SessionOpen());
    // The first Uninitialize only lowers the count; the session closes when the count reaches 0.
    EXPECT_EQ(scanner->Count("CloseScannerSession"), 0u);
    EXPECT_EQ(Uninitialize(), S_OK);
    EXPECT_EQ(m_driver->Clients(), 0);
    EXPECT_FALSE(m_driver->SessionOpen());
    EXPECT_EQ(scanner->Count("CloseScannerSession"), 1u);
    EXPECT_EQ(Lock(), E_NOTIMPL);  // the STI device was given back
    // A call with no client keeps the count at 0 rather than going negative.
    EXPECT_EQ(Uninitialize(), S_OK);
    EXPECT_EQ(m_driver->Clients(), 0);
    EXPECT_EQ(error, 0);

    // The next first client opens a new session.
    ASSERT_EQ(InitializeWia(), S_OK);
    // Once the last client has closed the session, the next first client gets a fresh scanner from
    // the server.
    EXPECT_NE(m_server.last, scanner);
    EXPECT_EQ(m_server.last->Count("OpenScannerSession"), 1u);
}

TEST_F(MiniDriver, AFailedOpenLeavesTheDriverClosedForTheNextTry) {
    ASSERT_EQ(Start(Device()), S_OK);
    // The scanner's lock-failed code on the open surfaces as WIA_ERROR_DEVICE_LOCKED.
    m_server.script.failures["OpenScannerSession"] = {E_FAIL, GERR_SCANNER_LOCK_FAILED};
    EXPECT_EQ(InitializeWia(), WIA_ERROR_DEVICE_LOCKED);
    // The failed open counts no client and keeps no session, so the retry after the failures are
    // cleared opens anew.
    EXPECT_EQ(m_driver->Clients(), 0);
    EXPECT_FALSE(m_driver->SessionOpen());
    m_server.script.failures.clear();
    ASSERT_EQ(InitializeWia(), S_OK);
    EXPECT_EQ(m_driver->Clients(), 1);
    EXPECT_TRUE(m_driver->SessionOpen());
}

TEST_F(MiniDriver, CapabilitiesListTheEventsThenTheCommand) {
    ASSERT_EQ(Start(Device()), S_OK);
    ASSERT_EQ(InitializeWia(), S_OK);
    LONG count = 0;
    WIA_DEV_CAP_DRV* list = nullptr;
    ASSERT_EQ(Capabilities(WIA_DEVICE_COMMANDS | WIA_DEVICE_EVENTS, count, list), S_OK);
    ASSERT_EQ(count, 8);
    // Five standard events come first, flagged 1. The script's two STI events follow in script
    // order, flagged 3. The one command is last, flagged 0 with its own icon. Each entry's
    // description equals its name.
    const clienttest::ScannerScript script = DriverFixture::Script();
    struct Expected {
        GUID guid;
        std::u16string name;
        ULONG flags;
        std::u16string icon;
    } expected[] = {
        {WIA_EVENT_DEVICE_CONNECTED, u"Device connected", 1, u"sti.dll,-1001"},
        {WIA_EVENT_DEVICE_DISCONNECTED, u"Device disconnected", 1, u"sti.dll,-1001"},
        {WIA_EVENT_POWER_RESUME, u"Power resumed", 1, u"sti.dll,-1001"},
        {WIA_EVENT_POWER_SUSPEND, u"Power suspended", 1, u"sti.dll,-1001"},
        {WIA_EVENT_CANCEL_IO, u"Cancel", 1, u"sti.dll,-1001"},
        {script.stiEvents[0].guid, u"Scan", 3, u"sti.dll,-1001"},
        {script.stiEvents[1].guid, u"Copy", 3, u"sti.dll,-1001"},
        {WIA_CMD_BUILD_DEVICE_TREE, u"Build device tree", 0, u"sti.dll,-2006"},
    };
    for (LONG i = 0; i < count; ++i) {
        EXPECT_TRUE(IsEqualGUID(*list[i].guid, expected[i].guid)) << i;
        EXPECT_EQ(std::u16string(list[i].wszName), expected[i].name) << i;
        EXPECT_EQ(std::u16string(list[i].wszDescription), expected[i].name) << i;
        EXPECT_EQ(list[i].ulFlags, expected[i].flags) << i;
        EXPECT_EQ(std::u16string(list[i].wszIcon), expected[i].icon) << i;
    }
    // Commands alone give just the tree command. Events alone give the seven events, the last
    // being the script's second, Copy.
    ASSERT_EQ(Capabilities(WIA_DEVICE_COMMANDS, count, list), S_OK);
    ASSERT_EQ(count, 1);
    EXPECT_TRUE(IsEqualGUID(*list[0].guid, WIA_CMD_BUILD_DEVICE_TREE));
    ASSERT_EQ(Capabilities(WIA_DEVICE_EVENTS, count, list), S_OK);
    ASSERT_EQ(count, 7);
    EXPECT_EQ(std::u16string(list[6].wszName), u"Copy");
    // Flags 0, 4 and -1 are refused, and the outputs are reset to 0 and nullptr.
    for (LONG flags : {0, 4, -1}) {
        EXPECT_EQ(Capabilities(flags, count, list), E_INVALIDARG) << flags;
        EXPECT_EQ(count, 0) << flags;
        EXPECT_EQ(list, nullptr) << flags;
    }
    LONG error = 0;
    // Any null out pointer is refused.
    EXPECT_EQ(m_driver->drvGetCapabilities(&m_context, 3, nullptr, &list, &error), E_INVALIDARG);
    EXPECT_EQ(m_driver->drvGetCapabilities(&m_context, 3, &count, nullptr, &error), E_INVALIDARG);
    EXPECT_EQ(m_driver->drvGetCapabilities(&m_context, 3, &count, &list, nullptr), E_INVALIDARG);
}

TEST_F(MiniDriver, AFailingStiEventLeavesTheStandardEntriesForLaterCalls) {
    ASSERT_EQ(Start(Device()), S_OK);
    ScriptedScanner* handler = m_server.last;
    // Edit changes the live handler's script, so the next GetStiEventInfo fails.
    handler->Edit([](clienttest::ScannerScript& s) { s.failures["GetStiEventInfo"] = {E_ACCESSDENIED, 0}; });
    // The failure reaches the caller and no client is counted, yet the opened session is kept.
    EXPECT_EQ(InitializeWia(), E_ACCESSDENIED);
    EXPECT_EQ(m_driver->Clients(), 0);
    EXPECT_TRUE(m_driver->SessionOpen());  // the session stays for the next try
    LONG count = 0;
    WIA_DEV_CAP_DRV* list = nullptr;
    ASSERT_EQ(Capabilities(WIA_DEVICE_COMMANDS | WIA_DEVICE_EVENTS, count, list), S_OK);
    // Without the STI events the list holds the five standard events and the command.
    EXPECT_EQ(count, 6);
    EXPECT_TRUE(IsEqualGUID(*list[5].guid, WIA_CMD_BUILD_DEVICE_TREE));
    ASSERT_EQ(InitializeWia(), S_OK);
    EXPECT_EQ(m_driver->Clients(), 1);
    // The retry reuses the kept session: OpenScannerSession was called once.
    EXPECT_EQ(handler->Count("GetStiEventInfo"), 1u);
    EXPECT_EQ(m_server.last->Count("OpenScannerSession"), 1u);
}

TEST_F(MiniDriver, CommandsAndItemAnalysisAreNotImplemented) {
    ASSERT_EQ(Start(Device()), S_OK);
    LONG error = -1;
    IWiaDrvItem* item = nullptr;
    // Building the device tree through a command is refused with E_NOTIMPL and clears the error to
    // 0. A null context or null command gives E_INVALIDARG.
    EXPECT_EQ(m_driver->drvDeviceCommand(&m_context, 0, &WIA_CMD_BUILD_DEVICE_TREE, &item, &error), E_NOTIMPL);
    EXPECT_EQ(error, 0);
    EXPECT_EQ(m_driver->drvDeviceCommand(nullptr, 0, &WIA_CMD_BUILD_DEVICE_TREE, &item, &error), E_INVALIDARG);
    EXPECT_EQ(m_driver->drvDeviceCommand(&m_context, 0, nullptr, &item, &error), E_INVALIDARG);
    error = -1;
    EXPECT_EQ(m_driver->drvAnalyzeItem(&m_context, 0, &error), E_NOTIMPL);
    EXPECT_EQ(error, 0);
    error = -1;
    EXPECT_EQ(m_driver->drvFreeDrvItemContext(0, &m_context, &error), E_NOTIMPL);
    EXPECT_EQ(error, 0);
    EXPECT_EQ(m_driver->drvAnalyzeItem(&m_context, 0, nullptr), E_INVALIDARG);
    EXPECT_EQ(m_driver->drvFreeDrvItemContext(0, &m_context, nullptr), E_INVALIDARG);
    LPOLESTR text = nullptr;
    EXPECT_EQ(m_driver->drvGetDeviceErrorStr(0, 5, &text, &error), E_NOTIMPL);
    EXPECT_EQ(Notify(WIA_EVENT_DEVICE_CONNECTED), S_OK);
    EXPECT_EQ(Notify(DriverFixture::Script().stiEvents[0].guid), S_OK);  // a button: logged only
    // A null event pointer is refused.
    EXPECT_EQ(m_driver->drvNotifyPnpEvent(nullptr, nullptr, 0), E_INVALIDARG);
}

TEST_F(MiniDriver, PowerAndDeviceEventsCancelTheScanAndWaitForTheAcquisition) {
    ASSERT_EQ(Start(Device()), S_OK);
    ScriptedScanner* handler = m_server.last;
    // Both events cancel the page; they differ in the argument the handler's monitoring call
    // receives.
    struct Case {
        const GUID* event;
        const char* monitoring;  // the handler's call, or ""
    } cases[] = {
        {&WIA_EVENT_POWER_SUSPEND, "DisableStiEventMonitoring(0)"},
        {&WIA_EVENT_DEVICE_DISCONNECTED, "DisableStiEventMonitoring(1)"},
    };
    for (const Case& c : cases) {
        // A page whose read blocks until the scanner is told to cancel.
        m_server.script.reads = {ReadAnswer{ReadAnswer::kAll, S_OK, 0, true}};
        // Each round opens a fresh session, and the round's Uninitialize closes it again.
        ASSERT_EQ(InitializeWia(), S_OK);
        ScriptedScanner* scanner = m_server.last;
        const auto acquisition = AcquireUntilBlocked(*scanner);
        ASSERT_TRUE(m_driver->IsScanning());
        EXPECT_EQ(Notify(*c.event), S_OK);
        // IsScanning is already false when Notify returns, so the notification waited for the
        // acquisition's end, not only for the cancel to be sent.
        EXPECT_FALSE(m_driver->IsScanning()) << c.monitoring << ": the call returned when the acquisition ended";
        // ReadPage passes the blocked read's answer through, so the device's cancel shows up here
        // as S_FALSE.
        EXPECT_EQ(m_driver->LastAcquisition(), S_FALSE) << c.monitoring;  // the device's cancel
        EXPECT_GE(scanner->Count("SendAppEvent"), 1u) << c.monitoring;
        EXPECT_EQ(handler->Count(c.monitoring), 1u);
        EXPECT_EQ(Uninitialize(), S_OK);
    }
    // Resume turns the handler's event monitoring back on, once.
    EXPECT_EQ(Notify(WIA_EVENT_POWER_RESUME), S_OK);
    EXPECT_EQ(handler->Count("EnableStiEventMonitoring"), 1u);
}

TEST_F(MiniDriver, AnAcquisitionThatDoesNotEndIsWaitedForSixtySecondsAndCancelIoDoesNotWait) {
    ASSERT_EQ(Start(Device()), S_OK);
    // The page's start blocks whatever the cancel does.
    m_server.script.blockIn = "StartScan";
    ASSERT_EQ(InitializeWia(), S_OK);
    ScriptedScanner* scanner = m_server.last;
    const auto acquisition = AcquireUntilBlocked(*scanner);
    ASSERT_TRUE(m_driver->IsScanning());
    uint64_t before = plat::clock::Now();
    EXPECT_EQ(Notify(WIA_EVENT_CANCEL_IO), S_OK);
    // CANCEL_IO sends the cancel and returns at once: virtual time has not moved.
    EXPECT_EQ(plat::clock::Now(), before);
    EXPECT_TRUE(m_driver->IsScanning());
    before = plat::clock::Now();
    EXPECT_EQ(Notify(WIA_EVENT_POWER_SUSPEND), S_OK);
    // Suspend waits on the virtual clock and stops after exactly 60000 ms, with the acquisition
    // still running.
    EXPECT_EQ(plat::clock::Now() - before, 60000u);
    EXPECT_TRUE(m_driver->IsScanning());
    // Releases the blocked StartScan so the acquisition thread can finish before the test ends.
    scanner->Unblock();
}

TEST_F(MiniDriver, CancelsFromAnotherThreadMeetTheSessionsEnd) {
    ASSERT_EQ(Start(Device()), S_OK);
    std::atomic<bool> stop{false};
    std::atomic<int> cancels{0};
    {
        PlatformThread canceller([&] {
            // What WIA_EVENT_CANCEL_IO does, as often as it can.
            while (!stop.load()) {
                // Calls CancelScan(false) in a loop, racing each session's opening and closing
                // below.
                m_driver->CancelScan(false);
                ++cancels;
            }
        });
        // 200 open-and-close rounds give the canceller many session ends to meet.
        for (int round = 0; round < 200; ++round) {
            ASSERT_EQ(InitializeWia(), S_OK);
            EXPECT_EQ(Uninitialize(), S_OK);
        }
        // stop is set before the block ends, so the canceller's loop can finish.
        stop = true;
    }
    // At least one cancel ran, so the race was exercised, and the last round left the session
    // closed.
    EXPECT_GT(cancels.load(), 0);
    EXPECT_FALSE(m_driver->SessionOpen());
}

}  // namespace
