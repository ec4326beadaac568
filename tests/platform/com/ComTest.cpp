// The COM subset: GUID texts, per-thread initialisation, classes created from the registry and
// called through an IDispatch-derived interface with BSTR texts, and the BSTR/VARIANT helpers.
#include <windows.h>

#include "platform/regseed.h"
#include "tests/platform/com/TestComServer.h"
#include "win/module.h"
#include "tests/support/ScopedRoot.h"

#include <gtest/gtest.h>

#include <cstring>
#include <thread>

namespace {

// StringFromGUID2 counts the terminator: 38 characters for the braced form plus the NUL makes 39.
std::u16string GuidText(REFGUID guid) {
    WCHAR text[39];
    EXPECT_EQ(39, StringFromGUID2(guid, text, 39));
    return text;
}

// The REGEDIT4 text sets the default value of the class's InprocServer32 key to the library path.
// Because this is a void helper, the ASSERT leaves only the helper, and the caller carries on.
void Register(const std::string& clsid, const std::string& library) {
    plat::RegSeedError error = plat::SeedRegistryUtf8("REGEDIT4\n[HKEY_CLASSES_ROOT\\CLSID\\" + clsid +
                                                      "\\InprocServer32]\n@=\"" + library + "\"\n");
    ASSERT_FALSE(error) << error.message;
}

// Each test in this fixture runs with apartment-threaded COM on its thread. m_root is constructed
// before SetUp runs and destroyed after TearDown.
class Com : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED))); }
    void TearDown() override { CoUninitialize(); }
    qvtest::ScopedRoot m_root;
};

TEST(ComText, ClsidFromString) {
    qvtest::ScopedRoot root;
    const GUID expected = {0x46C071BD, 0x4AB9, 0x4CED, {0xB7, 0x2B, 0x99, 0x76, 0x37, 0x0F, 0x00, 0x7E}};
    // Accepted: braces with hex in either letter case. Rejected: missing braces, a trailing space,
    // misplaced dashes, a non-hex 'G', one digit too few, empty text, and a ProgID that nothing
    // registered.
    struct Case {
        const char16_t* text;
        HRESULT result;
    } cases[] = {
        {u"{46C071BD-4AB9-4CED-B72B-9976370F007E}", S_OK},
        {u"{46c071bd-4ab9-4ced-b72b-9976370f007e}", S_OK},
        {u"46C071BD-4AB9-4CED-B72B-9976370F007E", CO_E_CLASSSTRING},
        {u"{46C071BD-4AB9-4CED-B72B-9976370F007E", CO_E_CLASSSTRING},
        {u"{46C071BD-4AB9-4CED-B72B-9976370F007E} ", CO_E_CLASSSTRING},
        {u"{46C071BD4-AB9-4CED-B72B-9976370F007E}", CO_E_CLASSSTRING},
        {u"{46C071BD-4AB9-4CED-B72B9-976370F007E}", CO_E_CLASSSTRING},
        {u"{46C071BG-4AB9-4CED-B72B-9976370F007E}", CO_E_CLASSSTRING},
        {u"{46C071BD-4AB9-4CED-B72B-9976370F007}", CO_E_CLASSSTRING},
        {u"", CO_E_CLASSSTRING},
        {u"No.Such.ProgId", CO_E_CLASSSTRING},
    };
    for (const Case& c : cases) {
        CLSID clsid{};
        EXPECT_EQ(c.result, CLSIDFromString(c.text, &clsid)) << std::string(c.text, c.text + std::char_traits<char16_t>::length(c.text));
        // On failure the output CLSID is zeroed, so a caller never sees a partly parsed value.
        EXPECT_TRUE(c.result == S_OK ? clsid == expected : clsid == GUID_NULL);
    }
    EXPECT_EQ(u"{46C071BD-4AB9-4CED-B72B-9976370F007E}", GuidText(expected));
    WCHAR shortBuffer[38];
    // 38 characters cannot hold 39, so nothing is written and the result is 0.
    EXPECT_EQ(0, StringFromGUID2(expected, shortBuffer, 38));
    IID iid{};
    // A malformed IID text gives E_INVALIDARG, where the same input to CLSIDFromString gives
    // CO_E_CLASSSTRING.
    EXPECT_EQ(E_INVALIDARG, IIDFromString(u"{nonsense}", &iid));
    EXPECT_EQ(S_OK, IIDFromString(u"{00020400-0000-0000-C000-000000000046}", &iid));
    EXPECT_TRUE(iid == IID_IDispatch);
    LPOLESTR text = nullptr;
    // The text comes from the task allocator, so it is freed with CoTaskMemFree.
    ASSERT_EQ(S_OK, StringFromCLSID(IID_IClassFactory, &text));
    EXPECT_EQ(std::u16string(u"{00000001-0000-0000-C000-000000000046}"), text);
    CoTaskMemFree(text);
}

// A fresh thread starts with no COM state. Two successful initialisations are counted, while the
// RPC_E_CHANGED_MODE attempt is not, so two CoUninitialize calls fully uninitialise the thread, as
// the S_OK for the other model confirms.
TEST(ComInit, CountedPerThreadWithOneModel) {
    std::thread([] {
        IUnknown* object = nullptr;
        EXPECT_EQ(CO_E_NOTINITIALIZED, CoCreateInstance(CLSID_TestMonitor, nullptr, CLSCTX_ALL, IID_IUnknown,
                                                        reinterpret_cast<void**>(&object)));
        EXPECT_EQ(S_OK, CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED));
        EXPECT_EQ(S_FALSE, CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED));
        EXPECT_EQ(RPC_E_CHANGED_MODE, CoInitializeEx(nullptr, COINIT_MULTITHREADED));
        CoUninitialize();
        CoUninitialize();
        EXPECT_EQ(S_OK, CoInitializeEx(nullptr, COINIT_MULTITHREADED)) << "fully uninitialised, any model again";
        CoUninitialize();
    }).join();
}

TEST_F(Com, CreatesARegisteredClassAndCallsItsSlotsWithBstrs) {
    Register("{5A1C2E3F-0B4D-4E6F-8A9B-1C2D3E4F5A01}", QV_TEST_COM_SERVER);
    ITestMonitor* monitor = nullptr;
    ASSERT_EQ(S_OK, CoCreateInstance(CLSID_TestMonitor, nullptr, CLSCTX_ALL, IID_ITestMonitor,
                                     reinterpret_cast<void**>(&monitor)));
    ASSERT_NE(nullptr, monitor);

    // Callers reach the operations by slot number: IUnknown's three and IDispatch's four come first.
    using OneText = HRESULT (*)(ITestMonitor*, BSTR);
    using TwoTexts = HRESULT (*)(ITestMonitor*, BSTR, BSTR);
    // The object's first word points to its table of slots. Slots 0 to 2 are IUnknown's and 3 to 6
    // are IDispatch's, and the expected events show 7 starts, 8 stops, and 9 to 11 record class,
    // enter and exit.
    void** slots = *reinterpret_cast<void***>(monitor);
    BSTR parm = SysAllocString(u"C:\\monitor.ini");
    BSTR unknown = SysAllocString(u"<unknown>");
    BSTR name = SysAllocString(u"CScanJob::Start");
    EXPECT_EQ(S_OK, reinterpret_cast<TwoTexts>(slots[7])(monitor, parm, unknown));
    EXPECT_EQ(S_OK, reinterpret_cast<OneText>(slots[9])(monitor, name));
    EXPECT_EQ(S_OK, reinterpret_cast<OneText>(slots[10])(monitor, name));
    EXPECT_EQ(S_OK, reinterpret_cast<OneText>(slots[11])(monitor, name));
    EXPECT_EQ(S_OK, reinterpret_cast<OneText>(slots[8])(monitor, parm));
    // The texts are freed before Events is read, so the server must have copied whatever it
    // logged.
    SysFreeString(parm);
    SysFreeString(unknown);
    SysFreeString(name);

    ITestProbe* probe = nullptr;
    ASSERT_EQ(S_OK, monitor->QueryInterface(IID_ITestProbe, reinterpret_cast<void**>(&probe)));
    BSTR events = nullptr;
    ASSERT_EQ(S_OK, probe->Events(&events));
    EXPECT_EQ(u"Start(C:\\monitor.ini|<unknown>)\nClass(CScanJob::Start)\nEnter(CScanJob::Start)\n"
              u"Exit(CScanJob::Start)\nStop(C:\\monitor.ini)\n",
              std::u16string(events, SysStringLen(events)));
    SysFreeString(events);
    // The probe is a second interface of the same object, so only one object is live.
    EXPECT_EQ(1u, probe->LiveObjects());
    probe->Release();
    // The probe's reference was released first, so this is the last one and the count reaches 0.
    EXPECT_EQ(0u, monitor->Release());

    // The second creation finds the library already loaded.
    IUnknown* again = nullptr;
    ASSERT_EQ(S_OK, CoCreateInstance(CLSID_TestMonitor, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown,
                                     reinterpret_cast<void**>(&again)));
    again->Release();
}

TEST_F(Com, FreeingUnusedLibrariesAsksThemAndKeepsThemLoaded) {
    Register("{5A1C2E3F-0B4D-4E6F-8A9B-1C2D3E4F5A01}", QV_TEST_COM_SERVER);
    IUnknown* object = nullptr;
    ASSERT_EQ(S_OK, CoCreateInstance(CLSID_TestMonitor, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown,
                                     reinterpret_cast<void**>(&object)));
    // The u"" prefix joins the macro's narrow literal into one char16_t string.
    HMODULE library = GetModuleHandleW(u"" QV_TEST_COM_SERVER);
    ASSERT_NE(nullptr, library);
    auto calls =
        reinterpret_cast<ULONG (*)()>(reinterpret_cast<void*>(GetProcAddress(library, "TestCanUnloadNowCalls")));
    ASSERT_NE(nullptr, calls);
    // The server's exported counter goes up once each time the library is asked whether it can
    // unload. It is asked once with a live object and once after the release with a zero delay,
    // and it is still loaded both times.
    const ULONG before = calls();
    CoFreeUnusedLibrariesEx(1000, 0);
    EXPECT_EQ(before + 1, calls());
    object->Release();
    CoFreeUnusedLibrariesEx(0, 0);
    EXPECT_EQ(before + 2, calls());
    // Nothing was unloaded: the class is served by the same library.
    EXPECT_EQ(library, GetModuleHandleW(u"" QV_TEST_COM_SERVER));
    ASSERT_EQ(S_OK, CoCreateInstance(CLSID_TestMonitor, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown,
                                     reinterpret_cast<void**>(&object)));
    object->Release();
}

TEST_F(Com, CreationFailuresGiveTheirHresults) {
    // These differ from the registered class only in the last byte. The first points at a path
    // that does not exist, the second at a library without DllGetClassObject, and the third is
    // never registered.
    const GUID missingDll = {0x5A1C2E3F, 0x0B4D, 0x4E6F, {0x8A, 0x9B, 0x1C, 0x2D, 0x3E, 0x4F, 0x5A, 0x10}};
    const GUID noExport = {0x5A1C2E3F, 0x0B4D, 0x4E6F, {0x8A, 0x9B, 0x1C, 0x2D, 0x3E, 0x4F, 0x5A, 0x11}};
    const GUID unregistered = {0x5A1C2E3F, 0x0B4D, 0x4E6F, {0x8A, 0x9B, 0x1C, 0x2D, 0x3E, 0x4F, 0x5A, 0x12}};
    Register("{5A1C2E3F-0B4D-4E6F-8A9B-1C2D3E4F5A01}", QV_TEST_COM_SERVER);
    Register("{5A1C2E3F-0B4D-4E6F-8A9B-1C2D3E4F5A10}", m_root.Path() + "/no-such-library.so");
    Register("{5A1C2E3F-0B4D-4E6F-8A9B-1C2D3E4F5A11}", "libm.so.6");
    struct Case {
        const char* what;
        GUID clsid;
        DWORD context;
        IID iid;
        HRESULT result;
    } cases[] = {
        {"unregistered class", unregistered, CLSCTX_ALL, IID_IUnknown, REGDB_E_CLASSNOTREG},
        {"library missing", missingDll, CLSCTX_ALL, IID_IUnknown, HRESULT_FROM_WIN32(ERROR_MOD_NOT_FOUND)},
        {"library without DllGetClassObject", noExport, CLSCTX_ALL, IID_IUnknown, CO_E_ERRORINDLL},
        {"no in-process context", CLSID_TestMonitor, CLSCTX_LOCAL_SERVER, IID_IUnknown, REGDB_E_CLASSNOTREG},
        {"interface not served", CLSID_TestMonitor, CLSCTX_ALL, IID_IClassFactory, E_NOINTERFACE},
    };
    for (const Case& c : cases) {
        // The non-null sentinel shows that every failure writes nullptr to the out pointer.
        void* object = reinterpret_cast<void*>(1);
        EXPECT_EQ(c.result, CoCreateInstance(c.clsid, nullptr, c.context, c.iid, &object)) << c.what;
        EXPECT_EQ(nullptr, object) << c.what;
    }
    // A null out pointer is refused with E_POINTER before any lookup.
    EXPECT_EQ(E_POINTER, CoCreateInstance(CLSID_TestMonitor, nullptr, CLSCTX_ALL, IID_IUnknown, nullptr));
}

TEST_F(Com, DllRegisterServerWritesTheRegistryCoCreateInstanceReads) {
    HMODULE library = LoadLibraryW(u"" QV_TEST_COM_SERVER);
    ASSERT_NE(nullptr, library);
    auto registerServer = reinterpret_cast<HRESULT (*)()>(reinterpret_cast<void*>(GetProcAddress(library, "DllRegisterServer")));
    ASSERT_NE(nullptr, registerServer);
    // Registration writes the ProgID as well, which lets CLSIDFromString resolve
    // TEST_MONITOR_PROGID to the class.
    ASSERT_EQ(S_OK, registerServer());

    CLSID clsid{};
    ASSERT_EQ(S_OK, CLSIDFromString(TEST_MONITOR_PROGID, &clsid)) << "the ProgID resolves through the registry";
    EXPECT_TRUE(clsid == CLSID_TestMonitor);
    IDispatch* dispatch = nullptr;
    ASSERT_EQ(S_OK, CoCreateInstance(clsid, nullptr, CLSCTX_ALL, IID_IDispatch, reinterpret_cast<void**>(&dispatch)));
    dispatch->Release();
    // The dispatch reference is released before FreeLibrary balances the LoadLibrary.
    FreeLibrary(library);
}

TEST(Bstr, LengthPrefixedAndNullSafe) {
    // All three code units are kept, including the embedded NUL, giving 6 bytes.
    BSTR text = SysAllocStringLen(u"a\0b", 3);
    ASSERT_NE(nullptr, text);
    EXPECT_EQ(3u, SysStringLen(text));
    EXPECT_EQ(6u, SysStringByteLen(text));
    DWORD prefix = 0;
    // The 4 bytes just before the pointer hold the byte length.
    std::memcpy(&prefix, reinterpret_cast<BYTE*>(text) - 4, 4);
    EXPECT_EQ(6u, prefix) << "the prefix counts bytes, without the terminator";
    EXPECT_EQ(0, text[3]);
    EXPECT_EQ(0u, SysStringLen(nullptr));
    EXPECT_EQ(nullptr, SysAllocString(nullptr));
    EXPECT_EQ(TRUE, SysReAllocString(&text, u"longer text"));
    EXPECT_EQ(11u, SysStringLen(text));
    // With 3 bytes the character length rounds down to 1.
    BSTR odd = SysAllocStringByteLen("abc", 3);
    EXPECT_EQ(3u, SysStringByteLen(odd));
    EXPECT_EQ(1u, SysStringLen(odd));
    SysFreeString(odd);
    SysFreeString(nullptr);

    VARIANT a, b;
    VariantInit(&a);
    VariantInit(&b);
    a.vt = VT_BSTR;
    // `a` takes ownership of `text`, so VariantClear(&a) frees it and nothing frees it separately.
    a.bstrVal = text;
    ASSERT_EQ(S_OK, VariantCopy(&b, &a));
    EXPECT_NE(a.bstrVal, b.bstrVal) << "a copy owns its own text";
    EXPECT_EQ(std::u16string(u"longer text"), std::u16string(b.bstrVal));
    EXPECT_EQ(S_OK, VariantClear(&a));
    EXPECT_EQ(S_OK, VariantClear(&b));
    EXPECT_EQ(VT_EMPTY, b.vt);
    // An unknown type cannot be cleared and gives DISP_E_BADVARTYPE.
    a.vt = 0x77;
    EXPECT_EQ(DISP_E_BADVARTYPE, VariantClear(&a));
}

}  // namespace
