// The scanner object's sessions: resolving the device, one session per device and process shared
// by the objects of the process, each object's own engine initialisation and release, failed
// opens leaving nothing behind, stale handles, and calls racing the last close.
#include "tests/scanner/object/ScannerObjectTest.h"

#include <atomic>
#include <thread>

namespace scannertest {
namespace {

// The index and the CreateFile name resolve to the same device, so the second open joins the first
// session: one handle, SessionCount 1. The engine is initialised once per object, with the
// registry's friendly name.
TEST_F(ScannerObjectTest, OpensByIndexOrByCreateFileNameAndJoinsTheSession) {
    ScannerRef scanner = Create();
    ULONG byIndex = Open(scanner, u"0000");
    ULONG byPort = Open(scanner, u"\\\\.\\usbscan0");
    ASSERT_NE(byIndex, 0u);
    EXPECT_EQ(byIndex, byPort);
    EXPECT_EQ(CScannerSessionRecord::SessionCount(), 1u);
    // The object's own first open initialises its engine; the second skips it.
    EXPECT_EQ(m_engines.Ledger().inits, 1);
    EXPECT_EQ(m_engines.Ledger().friendlyNames, std::vector<std::u16string>{u"Office Scanner"});
    // A different device gets its own session and handle.
    ULONG network = Open(scanner, u"NetDevice-0001");
    EXPECT_NE(network, byIndex);

    ULONG error = 77;
    // Two opens of the same session take two closes: after the first, both sessions remain; after
    // the last close, every device model and walk-up reference is given back.
    EXPECT_EQ(scanner->CloseScannerSession(byIndex, &error), S_OK);
    EXPECT_EQ(CScannerSessionRecord::SessionCount(), 2u);
    EXPECT_EQ(scanner->CloseScannerSession(byIndex, &error), S_OK);
    EXPECT_EQ(scanner->CloseScannerSession(network, &error), S_OK);
    EXPECT_EQ(error, 0u);
    EXPECT_EQ(CScannerSessionRecord::SessionCount(), 0u);
    EXPECT_EQ(m_engines.Ledger().deviceModelRefs, 0);
    EXPECT_EQ(m_engines.Ledger().walkupRefs, 0);
}

// Names must match exactly: an unseeded index, an upper-case or bare port name, an empty name and
// a subkey path each fail with GERR_INVALID_PARAMETER, with the handle cleared from 5 to 0.
TEST_F(ScannerObjectTest, NamesThatResolveToNoDeviceFailWithError2) {
    ScannerRef scanner = Create();
    for (const WCHAR* name : {u"0002", u"\\\\.\\USBSCAN0", u"usbscan0", u"", u"0000\\DeviceData"}) {
        ULONG handle = 5, error = 0;
        EXPECT_EQ(scanner->OpenScannerSession(const_cast<LPWSTR>(name), 1, &handle, &error), E_FAIL);
        EXPECT_EQ(error, GERR_INVALID_PARAMETER);
        EXPECT_EQ(handle, 0u);
    }
    ULONG handle = 0, error = 0;
    // A null name fails with E_FAIL, and null output pointers give E_POINTER; none of these
    // failures creates a session or initialises the engine.
    EXPECT_EQ(scanner->OpenScannerSession(nullptr, 1, &handle, &error), E_FAIL);
    EXPECT_EQ(scanner->OpenScannerSession(const_cast<LPWSTR>(u"0000"), 1, nullptr, &error), E_POINTER);
    EXPECT_EQ(scanner->OpenScannerSession(const_cast<LPWSTR>(u"0000"), 1, &handle, nullptr), E_POINTER);
    EXPECT_EQ(CScannerSessionRecord::SessionCount(), 0u);
    EXPECT_EQ(m_engines.Ledger().inits, 0);
}

TEST_F(ScannerObjectTest, AMissingProductFolderFailsTheOpenWithError2) {
    // Device 0004 exists only as a bare DeviceData subkey written by the registry seed, with no
    // other values beneath it.
    ASSERT_EQ(qvtest::SeedImageClassDevice({"0003", "Bare", "bare", "", false}), "");
    ASSERT_EQ(plat::SeedRegistryUtf8("REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\" + qvtest::ImageClassKeyPath("0004") +
                                     "\\DeviceData]\n")
                  .code,
              ERROR_SUCCESS);
    ScannerRef scanner = Create();
    // No DeviceData key is accepted; a DeviceData key without ProductFolder or a device key
    // without FriendlyName is not.
    ULONG handle = Open(scanner, u"0003");
    EXPECT_NE(handle, 0u);
    for (const WCHAR* name : {u"0004"}) {
        ULONG failed = 5, error = 0;
        EXPECT_EQ(scanner->OpenScannerSession(const_cast<LPWSTR>(name), 1, &failed, &error), E_FAIL);
        EXPECT_EQ(error, GERR_INVALID_PARAMETER);
        EXPECT_EQ(failed, 0u);
    }
    ULONG error = 0;
    EXPECT_EQ(scanner->CloseScannerSession(handle, &error), S_OK);
    EXPECT_EQ(CScannerSessionRecord::SessionCount(), 0u);
}

TEST_F(ScannerObjectTest, DeviceIdsOfUpTo260CharactersResolve) {
    // The prefix \\?\net# is 8 characters, so 8 + 252 gives exactly 260; device 0008 adds one
    // character to make 261.
    const std::string longest = "\\\\?\\net#" + std::string(260 - 8, 'd');
    ASSERT_EQ(longest.size(), 260u);
    ASSERT_EQ(qvtest::SeedImageClassDevice({"0007", "Long", longest, "ZQ Scan", true}), "");
    ASSERT_EQ(qvtest::SeedImageClassDevice({"0008", "Longer", longest + "e", "ZQ Scan", true}), "");
    ScannerRef scanner = Create();
    std::u16string name(longest.begin(), longest.end());
    ULONG handle = Open(scanner, name.c_str());
    // The 260-character name resolves to index 0007 and not to 0008, whose longer id shares the
    // same first 260 characters.
    EXPECT_EQ(CScannerSessionRecord::FindSessionByHandle(handle)->GetIndex(), std::u16string(u"0007"));
    // A longer value is no device id: it is skipped, and the name finds nothing.
    std::u16string longer = name + u"e";
    ULONG failed = 5, error = 0;
    EXPECT_EQ(scanner->OpenScannerSession(longer.data(), 5, &failed, &error), E_FAIL);
    EXPECT_EQ(error, GERR_INVALID_PARAMETER);
    EXPECT_EQ(scanner->CloseScannerSession(handle, &error), S_OK);
}

// One scripted engine start: the init and walk-up results, the HRESULT the open must return, and
// the driver error it must write.
struct InitCase {
    HRESULT init;
    HRESULT walkup;
    HRESULT expected;
    ULONG error;
};

// Each failing start must leave nothing behind: handle cleared from 5, no session, and no device
// model or walk-up reference. Failures pass through; S_FALSE from either step becomes E_FAIL; the
// init codes map to not-found, cancel or unknown.
TEST_F(ScannerObjectTest, AFailedEngineStartClosesTheSessionAndClearsTheHandle) {
    const InitCase cases[] = {
        {static_cast<HRESULT>(0x83E8E8FA), S_OK, static_cast<HRESULT>(0x83E8E8FA), GERR_SCANNER_NOT_FOUND},
        {static_cast<HRESULT>(0x83E8E8F8), S_OK, static_cast<HRESULT>(0x83E8E8F8), GERR_SCANNER_NOT_FOUND},
        {static_cast<HRESULT>(0x83E8FFFE), S_OK, static_cast<HRESULT>(0x83E8FFFE), GERR_CANCEL_PRESSED},
        {E_OUTOFMEMORY, S_OK, E_OUTOFMEMORY, GERR_UNKNOWN},
        // A success other than S_OK is no open session: a failure with a cleared handle.
        {S_FALSE, S_OK, E_FAIL, GERR_UNKNOWN},
        {S_OK, S_FALSE, E_FAIL, GERR_UNKNOWN},
        {S_OK, E_ACCESSDENIED, E_ACCESSDENIED, GERR_UNKNOWN},
    };
    ScannerRef scanner = Create();
    for (const InitCase& c : cases) {
        m_engines.Script().initResult = c.init;
        m_engines.Script().walkupResult = c.walkup;
        ULONG handle = 5, error = 0;
        EXPECT_EQ(scanner->OpenScannerSession(const_cast<LPWSTR>(u"0000"), 1, &handle, &error), c.expected)
            << std::hex << c.init << " " << c.walkup;
        EXPECT_EQ(error, c.error);
        EXPECT_EQ(handle, 0u);
        EXPECT_EQ(CScannerSessionRecord::SessionCount(), 0u);
        EXPECT_EQ(m_engines.Ledger().deviceModelRefs, 0);
        EXPECT_EQ(m_engines.Ledger().walkupRefs, 0);
    }
    // And the object opens the device once the engine starts.
    m_engines.Script() = EngineScript();
    ULONG handle = Open(scanner, u"0000");
    ULONG error = 0;
    EXPECT_EQ(scanner->CloseScannerSession(handle, &error), S_OK);
}

// Two objects of one process on one device, closed in either order.
class TwoObjects : public ScannerObjectTest, public ::testing::WithParamInterface<bool> {};

// The second object joins by port name and gets the same handle, yet its own engine is started as
// well, so inits, device model refs and walk-up refs each reach 2.
TEST_P(TwoObjects, EachObjectStartsAndReleasesItsOwnEngine) {
    {
        ScannerRef first = Create();
        ScannerRef second = Create();
        ULONG a = Open(first, u"0000");
        ULONG b = Open(second, u"\\\\.\\usbscan0");
        ASSERT_EQ(a, b);
        // The second object's engine is started too, with the device's own parameters.
        EXPECT_EQ(m_engines.Ledger().inits, 2);
        EXPECT_EQ(m_engines.Ledger().deviceModelRefs, 2);
        EXPECT_EQ(m_engines.Ledger().walkupRefs, 2);
        EXPECT_EQ(m_engines.Ledger().friendlyNames,
                  (std::vector<std::u16string>{u"Office Scanner", u"Office Scanner"}));
        // Both work: the lock taken through one object is seen through the other.
        ULONG error = 0;
        // The lock belongs to the session, not to the object: it is taken through second, and
        // first's locked call with handle a succeeds.
        ASSERT_EQ(second->LockScanner(b, SCANNER_LOCK_PROCESS, 0, &error), S_OK);
        BYTE state = 0;
        EXPECT_EQ(first.As<ILampInstantWarmup>(IID_ILampInstantWarmup)->GetLampInstantWarmupState(a, &state, &error),
                  S_OK);
        EXPECT_EQ(first->UnlockScanner(a, &error), S_OK);

        // GetParam true closes first before second; false closes second before first.
        ScannerRef& closesFirst = GetParam() ? first : second;
        ScannerRef& closesLast = GetParam() ? second : first;
        // One close gives back only the closing object's device model reference; the other
        // object's open keeps the session alive.
        EXPECT_EQ(closesFirst->CloseScannerSession(a, &error), S_OK);
        EXPECT_EQ(m_engines.Ledger().deviceModelRefs, 1);
        EXPECT_EQ(CScannerSessionRecord::SessionCount(), 1u);
        // Releasing the object that closed first must not disturb the survivor, which can still
        // lock, unlock and close.
        closesFirst.Reset();
        EXPECT_EQ(closesLast->LockScanner(a, SCANNER_LOCK_THREAD, 0, &error), S_OK);
        EXPECT_EQ(closesLast->UnlockScanner(a, &error), S_OK);
        EXPECT_EQ(closesLast->CloseScannerSession(a, &error), S_OK);
        EXPECT_EQ(CScannerSessionRecord::SessionCount(), 0u);
    }
    // Both references end with the scope, and engines reaching 0 means each object released its
    // engine.
    EXPECT_EQ(m_engines.Ledger().deviceModelRefs, 0);
    EXPECT_EQ(m_engines.Ledger().walkupRefs, 0);
    EXPECT_EQ(m_engines.Ledger().engines, 0);
}

INSTANTIATE_TEST_SUITE_P(CloseOrder, TwoObjects, ::testing::Bool());

TEST_F(ScannerObjectTest, AnObjectReleasedWithSessionsOpenGivesItsEngineBack) {
    ULONG handle = 0;
    {
        ScannerRef keeper = Create();
        ScannerRef leaver = Create();
        handle = Open(keeper, u"0000");
        Open(leaver, u"0000");
        Open(leaver, u"0000");
        // leaver is released with two opens still counted: its engine's device model reference
        // goes at once, leaving the keeper's 1.
        leaver.Reset();
        EXPECT_EQ(m_engines.Ledger().deviceModelRefs, 1);
        ULONG error = 0;
        EXPECT_EQ(keeper->CloseScannerSession(handle, &error), S_OK);
        // The released object's opens still count in the process's session.
        EXPECT_EQ(CScannerSessionRecord::SessionCount(), 1u);
        // The keeper must close three times, once for its own open and twice for leaver's, before
        // the session record goes.
        EXPECT_EQ(keeper->CloseScannerSession(handle, &error), S_OK);
        EXPECT_EQ(keeper->CloseScannerSession(handle, &error), S_OK);
        EXPECT_EQ(CScannerSessionRecord::SessionCount(), 0u);
    }
    EXPECT_EQ(m_engines.Ledger().deviceModelRefs, 0);
    EXPECT_EQ(m_engines.Ledger().walkupRefs, 0);
}

TEST_F(ScannerObjectTest, StaleAndInventedHandlesGiveError1) {
    ScannerRef scanner = Create();
    ULONG handle = Open(scanner, u"0000");
    ULONG error = 0;
    ASSERT_EQ(scanner->CloseScannerSession(handle, &error), S_OK);
    auto* hw = scanner.As<IHWProperty>(IID_IHWProperty);
    auto* events = scanner.As<IEventNotify>(IID_IEventNotify);
    auto* lamp = scanner.As<ILampInstantWarmup>(IID_ILampInstantWarmup);
    // The closed handle, an invented one 1000 above it and 0 are each refused by every session
    // method.
    for (ULONG stale : {handle, handle + 1000, 0u}) {
        ULONG value = 9;
        LPWSTR text = nullptr;
        EVENT_CAPABILITIES caps;
        BYTE state = 0;
        // A braced initialiser list evaluates its elements left to right, so the calls run in the
        // listed order; the error check below sees only the last call's write.
        const HRESULT results[] = {
            scanner->CloseScannerSession(stale, &error),
            scanner->LockScanner(stale, SCANNER_LOCK_PROCESS, 0, &error),
            scanner->UnlockScanner(stale, &error),
            hw->GetHWPropString(stale, const_cast<LPWSTR>(PROPSTR_AIO_FRONTPANEL_SHORTCUT), &text, &error),
            hw->GetHWPropValue(stale, const_cast<LPWSTR>(PROPVAL_AIO_FRONTPANEL_DUPLEX), &value, &error),
            events->GetEventCapabilities(stale, &caps, &error),
            events->SendAppEvent(stale, T_EVENT_SW_CANCEL, &error),
            events->SubscribeDriverEvents(stale, nullptr, T_EVENT_SCAN, &error),
            events->UnsubscribeDriverEvents(stale, T_EVENT_SCAN, &error),
            lamp->GetLampInstantWarmupState(stale, &state, &error),
            lamp->SetLampInstantWarmupState(stale, 1, &error),
        };
        // Streaming i names the method whose result was wrong.
        for (size_t i = 0; i < std::size(results); ++i) EXPECT_EQ(results[i], E_FAIL) << i;
        EXPECT_EQ(error, GERR_INVALID_SESSION);
    }
    // No cancel reached the engine, so SendAppEvent on a stale handle stopped before the engine.
    EXPECT_EQ(m_engines.Ledger().cancels, 0);
}

// Threads calling into a session while another thread closes its last open and opens it again:
// no call may reach a session record that is gone (the sanitizers watch).
TEST_F(ScannerObjectTest, CallsRacingTheLastCloseNeverTouchAFreedSession) {
    // The worker calls through a second object, so it drives its own engine; the handle is atomic
    // because the main thread replaces it each round.
    ScannerRef opener = Create();
    ScannerRef caller = Create();
    std::atomic<ULONG> handle{Open(opener, u"0000")};
    std::atomic<bool> stop{false};
    auto* hw = caller.As<IHWProperty>(IID_IHWProperty);
    auto* events = caller.As<IEventNotify>(IID_IEventNotify);
    std::thread worker([&] {
        while (!stop) {
            // The worker copies the handle once per round, and it may already be closed; the other
            // calls run only after a successful lock.
            ULONG h = handle, error = 0, value = 0;
            if (SUCCEEDED(caller->LockScanner(h, SCANNER_LOCK_THREAD, 0, &error))) {
                hw->GetHWPropValue(h, const_cast<LPWSTR>(PROPVAL_AIO_FRONTPANEL_DUPLEX), &value, &error);
                events->UnsubscribeDriverEvents(h, T_EVENT_SCAN, &error);
                caller->UnlockScanner(h, &error);
            }
        }
    });
    // Each round closes the session's only open and reopens it while the worker keeps calling.
    for (int i = 0; i < 200; ++i) {
        ULONG error = 0;
        EXPECT_EQ(opener->CloseScannerSession(handle, &error), S_OK);
        handle = Open(opener, u"0000");
    }
    // The worker is stopped and joined before the final close, so no call of the worker can
    // overlap the closing count check.
    stop = true;
    worker.join();
    ULONG error = 0;
    EXPECT_EQ(opener->CloseScannerSession(handle, &error), S_OK);
    EXPECT_EQ(CScannerSessionRecord::SessionCount(), 0u);
}

}  // namespace
}  // namespace scannertest
