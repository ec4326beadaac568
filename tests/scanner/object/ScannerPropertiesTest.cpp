// The scanner object's front-panel properties, application events, inert methods, QueryInterface,
// and the HRESULT-to-driver-error mapping (the STI methods: tests/scanner/sti).
#include "tests/scanner/object/ScannerObjectTest.h"

#include <cmath>
#include <cstring>
#include <limits>

namespace scannertest {
namespace {

// Each test starts with network device 0001 open and a PROCESS lock held, because the property
// reads and SendAppEvent fail with GERR_SCANNER_NOT_LOCKED without it (LockedMethodsNeedTheLock
// unlocks to show this).
class ScannerProperties : public ScannerObjectTest {
protected:
    void SetUp() override {
        ScannerObjectTest::SetUp();
        m_scanner = Create();
        m_handle = Open(m_scanner, u"0001");
        ULONG error = 0;
        ASSERT_EQ(m_scanner->LockScanner(m_handle, SCANNER_LOCK_PROCESS, 0, &error), S_OK);
        // As gives back the reference that QueryInterface added, so m_hw is borrowed: it is valid
        // only while m_scanner holds the object, and TearDown never releases it.
        m_hw = m_scanner.As<IHWProperty>(IID_IHWProperty);
    }
    void TearDown() override {
        ULONG error = 0;
        // The close is skipped once m_scanner is empty, since EventsAndCancel closes the session
        // and resets the object itself; the lock tests show that closing the last open also gives
        // up the held lock.
        if (m_scanner.Get()) m_scanner->CloseScannerSession(m_handle, &error);
    }

    // value and error start at 77, so an output the object never writes makes the comparison fail;
    // the returned value is whatever the call left there.
    ULONG Value(const WCHAR* tag, HRESULT expected = S_OK) {
        ULONG value = 77, error = 77;
        EXPECT_EQ(m_hw->GetHWPropValue(m_handle, const_cast<LPWSTR>(tag), &value, &error), expected);
        return value;
    }
    // Reads the shortcut string and frees it with CoTaskMemFree, so the object must allocate it
    // with the COM task allocator; a null result becomes "<null>", which compares unequal to any
    // real name.
    std::u16string Shortcut() {
        LPWSTR text = nullptr;
        ULONG error = 77;
        EXPECT_EQ(m_hw->GetHWPropString(m_handle, const_cast<LPWSTR>(PROPSTR_AIO_FRONTPANEL_SHORTCUT), &text, &error),
                  S_OK);
        EXPECT_EQ(error, 0u);
        std::u16string result = text ? text : u"<null>";
        CoTaskMemFree(text);
        return result;
    }

    ScannerRef m_scanner;
    ULONG m_handle = 0;
    IHWProperty* m_hw = nullptr;
};

// The three values stay 0 until a shortcut request refreshes them: settings {"Scan to PC", 2} with
// caps {4, true, 29.6} give duplex 1, scan caps 3 and a timeout of 30 (29.6 rounded by
// FrontPanelUserTimeout).
TEST_F(ScannerProperties, FrontPanelValuesComeFromTheLastShortcutRequest) {
    EXPECT_EQ(Value(PROPVAL_AIO_FRONTPANEL_DUPLEX), 0u);
    EXPECT_EQ(Value(PROP_AIO_FRONTPANEL_SCAN_CAPS), 0u);
    EXPECT_EQ(Value(PROP_AIO_FRONTPANEL_USER_TIMEOUT), 0u);
    m_engines.Script().settings = {u"Scan to PC", 2};
    m_engines.Script().caps = {4, true, 29.6};
    EXPECT_EQ(Shortcut(), u"Scan to PC");
    EXPECT_EQ(Value(PROPVAL_AIO_FRONTPANEL_DUPLEX), 1u);
    EXPECT_EQ(Value(PROP_AIO_FRONTPANEL_SCAN_CAPS), 3u);
    EXPECT_EQ(Value(PROP_AIO_FRONTPANEL_USER_TIMEOUT), 30u);
    // The walk-up object is given back after each request.
    EXPECT_EQ(m_engines.Ledger().walkupRefs, 1);  // the session's own

    // Capabilities that cannot be read keep the values; settings that cannot be read fail.
    m_engines.Script().settings = {u"Simplex", 1};
    // With the capabilities failing, duplex still follows the new settings (second field 1 gives
    // 0), while the timeout keeps the 30 of the previous request.
    m_engines.Script().capsResult = E_NOTIMPL;
    EXPECT_EQ(Shortcut(), u"Simplex");
    EXPECT_EQ(Value(PROPVAL_AIO_FRONTPANEL_DUPLEX), 0u);
    EXPECT_EQ(Value(PROP_AIO_FRONTPANEL_USER_TIMEOUT), 30u);
    // A failing settings read passes its HRESULT straight through, clears the text from its
    // non-null sentinel 1, and leaves error at 0 instead of writing a driver error.
    m_engines.Script().settingsResult = E_ACCESSDENIED;
    LPWSTR text = reinterpret_cast<LPWSTR>(1);
    ULONG error = 77;
    EXPECT_EQ(m_hw->GetHWPropString(m_handle, const_cast<LPWSTR>(PROPSTR_AIO_FRONTPANEL_SHORTCUT), &text, &error),
              E_ACCESSDENIED);
    EXPECT_EQ(text, nullptr);
    EXPECT_EQ(error, 0u);
    // Without a walk-up object the request fails, and walkupRefs stays at 1, so no failing path
    // keeps an extra reference.
    m_engines.Script().walkupObject = false;
    EXPECT_TRUE(FAILED(m_hw->GetHWPropString(m_handle, const_cast<LPWSTR>(PROPSTR_AIO_FRONTPANEL_SHORTCUT), &text,
                                             &error)));
    EXPECT_EQ(m_engines.Ledger().walkupRefs, 1);
}

// Halves round up (29.5 gives 30, 30.49 gives 30). Anything that does not fit a ULONG gives 0:
// 4294967295.6 would round to 2^32, and negatives, 1e300, NaN and both infinities also give 0.
TEST(FrontPanelUserTimeout, RoundsTheDoubleAndRefusesWhatIsNoTimeout) {
    const struct {
        double value;
        ULONG expected;
    } cases[] = {
        {0.0, 0}, {30.0, 30}, {29.5, 30}, {30.5, 31}, {30.49, 30}, {0.4, 0}, {4294967295.0, 4294967295u},
        {4294967295.6, 0}, {-0.4, 0}, {-1.0, 0}, {1e300, 0},
        {std::numeric_limits<double>::quiet_NaN(), 0}, {std::numeric_limits<double>::infinity(), 0},
        {-std::numeric_limits<double>::infinity(), 0},
    };
    // Streaming c.value names the failing input in the test output.
    for (const auto& c : cases) EXPECT_EQ(FrontPanelUserTimeout(c.value), c.expected) << c.value;
}

// Tag lookup is case-sensitive, and a value tag is no string tag. Each case fails with
// GERR_INVALID_PROPERTY; a null output pointer gives E_POINTER instead of E_FAIL.
TEST_F(ScannerProperties, UnknownTagsGiveError14) {
    ULONG value = 0, error = 0;
    LPWSTR text = nullptr;
    for (const WCHAR* tag : {u"propstr_aio_frontpanel_shortcut", u"PROPVAL_AIO_FRONTPANEL_DUPLEX", u""}) {
        EXPECT_EQ(m_hw->GetHWPropString(m_handle, const_cast<LPWSTR>(tag), &text, &error), E_FAIL);
        EXPECT_EQ(error, GERR_INVALID_PROPERTY);
    }
    EXPECT_EQ(m_hw->GetHWPropString(m_handle, nullptr, &text, &error), E_FAIL);
    EXPECT_EQ(m_hw->GetHWPropValue(m_handle, const_cast<LPWSTR>(u"prop_aio_frontpanel_scan_caps"), &value, &error),
              E_FAIL);
    EXPECT_EQ(error, GERR_INVALID_PROPERTY);
    EXPECT_EQ(m_hw->GetHWPropValue(m_handle, const_cast<LPWSTR>(PROPVAL_AIO_FRONTPANEL_DUPLEX), nullptr, &error),
              E_POINTER);
    EXPECT_EQ(m_hw->GetHWPropString(m_handle, const_cast<LPWSTR>(PROPSTR_AIO_FRONTPANEL_SHORTCUT), nullptr, &error),
              E_POINTER);
}

// No shortcut request sits between the reads, so each read must ask the engine again. A received
// event of type 4, 3, 2 or 1 gives 3, 2, 1 or 0; no event received gives 0.
TEST_F(ScannerProperties, FlowStateIsReadFromTheDeviceEachTime) {
    const struct {
        bool received;
        LONG type;
        ULONG expected;
    } cases[] = {{true, 4, 3}, {true, 3, 2}, {true, 2, 1}, {true, 1, 0}, {false, 4, 0}};
    for (const auto& c : cases) {
        m_engines.Script().eventReceived = c.received;
        m_engines.Script().eventType = c.type;
        EXPECT_EQ(Value(PROP_AIO_FRONTPANEL_FLOW_STATE), c.expected);
    }
    // A failing event read passes its HRESULT through with value 0, but a failing walk-up request
    // is treated as no walk-up object; the reference count stays at the session's one.
    m_engines.Script().eventResult = E_ACCESSDENIED;
    EXPECT_EQ(Value(PROP_AIO_FRONTPANEL_FLOW_STATE, E_ACCESSDENIED), 0u);
    m_engines.Script().walkupResult = E_FAIL;
    EXPECT_EQ(Value(PROP_AIO_FRONTPANEL_FLOW_STATE), 0u);  // no walk-up object: S_OK and 0
    EXPECT_EQ(m_engines.Ledger().walkupRefs, 1);
}

// caps is filled with 0xAB so that a field the object leaves unwritten shows up; reserved[9]
// reading 0 means the object clears the reserved words. Only T_EVENT_SW_CANCEL reaches the
// engine's cancel.
TEST_F(ScannerProperties, EventsAndCancel) {
    auto* events = m_scanner.As<IEventNotify>(IID_IEventNotify);
    EVENT_CAPABILITIES caps;
    std::memset(&caps, 0xAB, sizeof(caps));
    ULONG error = 77;
    ASSERT_EQ(events->GetEventCapabilities(m_handle, &caps, &error), S_OK);
    EXPECT_EQ(caps.dwAppEventsSupported, 1u);
    EXPECT_EQ(caps.dwDriverEventsSupported, 6u);
    EXPECT_EQ(caps.dwReserved[9], 0u);
    EXPECT_EQ(events->SendAppEvent(m_handle, T_EVENT_SCAN, &error), S_OK);
    EXPECT_EQ(m_engines.Ledger().cancels, 0);
    EXPECT_EQ(events->SendAppEvent(m_handle, T_EVENT_SW_CANCEL, &error), S_OK);
    EXPECT_EQ(m_engines.Ledger().cancels, 1);

    // The session keeps one reference of the subscribed callback until it goes.
    struct Callback : IEventCallback {
        // The callback lives on the stack: refs starts at 1 for that owner, and Release only
        // counts, never deletes.
        STDMETHOD(QueryInterface)(REFIID, void**) override { return E_NOINTERFACE; }
        STDMETHOD_(ULONG, AddRef)() override { return ++refs; }
        STDMETHOD_(ULONG, Release)() override { return --refs; }
        STDMETHOD(EventCallback)(ULONG, GLYXO_EVENT, LONG, ULONG*) override { return S_OK; }
        ULONG refs = 1;
    } first, second;
    ASSERT_EQ(events->SubscribeDriverEvents(m_handle, &first, T_EVENT_SCAN, &error), S_OK);
    EXPECT_EQ(first.refs, 2u);
    ASSERT_EQ(events->SubscribeDriverEvents(m_handle, &second, T_EVENT_SCAN, &error), S_OK);
    // Subscribing second to the same event replaces first: first's reference goes back and
    // second's is kept.
    EXPECT_EQ(first.refs, 1u);
    EXPECT_EQ(second.refs, 2u);
    EXPECT_EQ(events->UnsubscribeDriverEvents(m_handle, T_EVENT_SCAN, &error), S_OK);
    ASSERT_EQ(m_scanner->CloseScannerSession(m_handle, &error), S_OK);
    // Only the session's close gives second's reference back; the check comes after the close, not
    // after the unsubscribe.
    EXPECT_EQ(second.refs, 1u);
    // Resetting after the close makes TearDown skip closing a handle that is already closed.
    m_scanner.Reset();
}

// After unlocking, the session stays open for TearDown, but the locked methods fail with
// GERR_SCANNER_NOT_LOCKED.
TEST_F(ScannerProperties, LockedMethodsNeedTheLock) {
    ULONG error = 0;
    ASSERT_EQ(m_scanner->UnlockScanner(m_handle, &error), S_OK);
    ULONG value = 0;
    EXPECT_EQ(m_hw->GetHWPropValue(m_handle, const_cast<LPWSTR>(PROPVAL_AIO_FRONTPANEL_DUPLEX), &value, &error), E_FAIL);
    EXPECT_EQ(error, GERR_SCANNER_NOT_LOCKED);
    EXPECT_EQ(m_scanner.As<IEventNotify>(IID_IEventNotify)->SendAppEvent(m_handle, T_EVENT_SW_CANCEL, &error), E_FAIL);
    EXPECT_EQ(error, GERR_SCANNER_NOT_LOCKED);
}

// The lamp, initialise, reset and gamma methods answer S_OK for the invented handle 0xDEAD, so
// they look up no session; only null pointers fail, with each gamma table checked. The lamp
// warm-up methods use the real handle and report state 1.
TEST_F(ScannerProperties, InertMethodsAnswerWithoutASession) {
    const ULONG invented = 0xDEAD;
    BYTE lamp = 0;
    ULONG error = 77;
    EXPECT_EQ(m_scanner->GetLampStatus(invented, &lamp, &error), S_OK);
    EXPECT_EQ(lamp, 1);
    EXPECT_EQ(error, 0u);
    EXPECT_EQ(m_scanner->LampOn(invented, &error), S_OK);
    EXPECT_EQ(m_scanner->LampOff(invented, &error), S_OK);
    EXPECT_EQ(m_scanner->InitializeScanner(invented, &error), S_OK);
    EXPECT_EQ(m_scanner->ResetScanner(invented, &error), S_OK);
    BYTE table[4] = {};
    EXPECT_EQ(m_scanner->SetGammaTable(invented, 4, table, table, table, &error), S_OK);
    EXPECT_EQ(m_scanner->SetGammaTable(invented, 4, table, nullptr, table, &error), E_POINTER);
    EXPECT_EQ(m_scanner->LampOn(invented, nullptr), E_POINTER);
    EXPECT_EQ(m_scanner->GetLampStatus(invented, nullptr, &error), E_POINTER);
    auto* lampWarmup = m_scanner.As<ILampInstantWarmup>(IID_ILampInstantWarmup);
    BYTE state = 0;
    EXPECT_EQ(lampWarmup->GetLampInstantWarmupState(m_handle, &state, &error), S_OK);
    EXPECT_EQ(state, 1);
    EXPECT_EQ(lampWarmup->SetLampInstantWarmupState(m_handle, 0, &error), S_OK);
    // The scan path without a device behind the engine, and a start without accepted parameters.
    SCANNER_CAPABILITIES caps;
    // GetScannerCapabilities fails because no device is behind the scripted engine; StartScan
    // fails with GERR_INVALID_PARAMETER because no parameters were accepted.
    EXPECT_EQ(m_scanner->GetScannerCapabilities(m_handle, &caps, &error), E_FAIL);
    EXPECT_EQ(m_scanner->StartScan(m_handle, &error), E_FAIL);
    EXPECT_EQ(error, GERR_INVALID_PARAMETER);
}

// The list holds IUnknown plus ten others; each must succeed, and each reference it adds is
// released at once.
TEST_F(ScannerObjectTest, QueryInterfaceAnswersTheTenInterfacesAndNoOther) {
    ScannerRef scanner = Create();
    const GUID answered[] = {IID_IUnknown,       IID_IScanner,     IID_IADF,           IID_IADF2,
                             IID_IADF3,          IID_IHWProperty,  IID_ILampInstantWarmup, IID_ICompression,
                             IID_IResCCD,        IID_IStiHandler,  IID_IEventNotify};
    for (const GUID& iid : answered) {
        IUnknown* unknown = nullptr;
        EXPECT_EQ(scanner->QueryInterface(iid, reinterpret_cast<void**>(&unknown)), S_OK);
        if (unknown) unknown->Release();
    }
    for (const GUID& iid : {IID_IEventCallback, IID_IClassFactory, GUID_NULL}) {
        // The out pointer is seeded with 1 so that a refused interface must also clear it to null.
        IUnknown* unknown = reinterpret_cast<IUnknown*>(1);
        EXPECT_EQ(scanner->QueryInterface(iid, reinterpret_cast<void**>(&unknown)), E_NOINTERFACE);
        EXPECT_EQ(unknown, nullptr);
    }
    auto* adf = scanner.As<IADF>(IID_IADF);
    auto* adf2 = scanner.As<IADF2>(IID_IADF2);
    auto* adf3 = scanner.As<IADF3>(IID_IADF3);
    // IADF, IADF2 and IADF3 resolve to one address, so one interface pointer serves all three.
    EXPECT_EQ(static_cast<void*>(adf), static_cast<void*>(adf3));
    EXPECT_EQ(static_cast<void*>(adf2), static_cast<void*>(adf3));
    IClassFactory* factory = nullptr;
    // Only CLSID_scanner gets a factory; any other CLSID, IID_IScanner here, gives
    // CLASS_E_CLASSNOTAVAILABLE.
    EXPECT_EQ(CScanner::GetClassObject(IID_IScanner, IID_IClassFactory, reinterpret_cast<void**>(&factory)),
              CLASS_E_CLASSNOTAVAILABLE);
}

TEST_F(ScannerObjectTest, EngineResultsMapToDriverErrors) {
    ScannerRef scanner = Create();
    // The cast reaches MapHResultToError, which is no IScanner method; it holds only because
    // Create returns this class's object.
    auto* object = static_cast<CGlyxoRestScanner*>(scanner.Get());
    const struct {
        ULONG hr;
        ULONG code;
    } cases[] = {
        {0, 0},           {0x83E8EBF3, 103}, {0x83E8EBF4, 7},   {0x83E8EBF5, 7},  {0x83E8EBF6, 108},
        {0x83E8EBF7, 100}, {0x83E8EBF8, 101}, {0x83E8EBFB, 16},  {0x83E8EBFC, 16}, {0x83E8EBFD, 9},
        {0x83E8EBFF, 400}, {0x80004005, 9},   {0x83E8EBFE, 9},   {1, 9},
    };
    // code starts at 12345 so that an unwritten output fails. The table shows 0 giving 0, and
    // values outside it, E_FAIL and the success code 1 among them, giving 9.
    for (const auto& c : cases) {
        ULONG code = 12345;
        object->MapHResultToError(static_cast<HRESULT>(c.hr), &code);
        EXPECT_EQ(code, c.code) << std::hex << c.hr;
    }
}

}  // namespace
}  // namespace scannertest
