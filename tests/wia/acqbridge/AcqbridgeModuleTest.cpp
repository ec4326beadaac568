// The module of `acqbridge`: its registration (the keys of the script, a class key rewritten
// whole, unregistration, DllInstall's per-user command line), its class object and unloading, and
// one object answering both driver interfaces.
#include "tests/wia/acqbridge/AcqbridgeFixture.h"

#include "platform/clock.h"
#include "platform/text.h"
#include "platform/unique_hkey.h"
#include "win/stiusd.h"
#include "win/wiamindr.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using qvtest::CallServerExport;

// Relative to HKEY_CLASSES_ROOT. The DllInstall test places it under Software\\Classes of each
// hive.
constexpr const WCHAR* kClassKey = u"CLSID\\{7171846B-1B31-436A-87F2-68D64135D22F}";

// A value of a key below `root`, or "<missing>".
std::string Text(HKEY root, const std::u16string& key, const WCHAR* name = nullptr) {
    WCHAR text[1024] = {};
    // The size passed is one WCHAR short of the buffer, so the last character stays zero. A
    // missing key, a missing value, a non-string value or one too long for the buffer all give
    // "<missing>".
    DWORD size = sizeof(text) - sizeof(WCHAR);
    if (RegGetValueW(root, key.c_str(), name, RRF_RT_REG_SZ, nullptr, text, &size) != ERROR_SUCCESS)
        return "<missing>";
    return plat::Utf16ToUtf8(text);
}

bool Exists(HKEY root, const std::u16string& key) {
    plat::unique_hkey opened;
    // The opened handle is closed when `opened` leaves scope.
    return RegOpenKeyExW(root, key.c_str(), 0, KEY_READ, opened.put()) == ERROR_SUCCESS;
}

// Loads the library directly to call DllInstall, DllGetClassObject and DllCanUnloadNow through
// pointers. The library stays loaded for the whole test, so its unload answer can be checked.
class AcqbridgeModule : public ::testing::Test {
protected:
    void SetUp() override {
        m_library = LoadLibraryW(plat::Utf8ToUtf16(QVTEST_ACQBRIDGE).c_str());
        ASSERT_NE(m_library, nullptr);
        m_install = reinterpret_cast<HRESULT(STDMETHODCALLTYPE*)(BOOL, LPCWSTR)>(
            reinterpret_cast<void*>(GetProcAddress(m_library, "DllInstall")));
        m_getClassObject = reinterpret_cast<HRESULT(STDMETHODCALLTYPE*)(REFCLSID, REFIID, LPVOID*)>(
            reinterpret_cast<void*>(GetProcAddress(m_library, "DllGetClassObject")));
        m_canUnload = reinterpret_cast<HRESULT(STDMETHODCALLTYPE*)()>(
            reinterpret_cast<void*>(GetProcAddress(m_library, "DllCanUnloadNow")));
        // A missing export ends the test in SetUp.
        ASSERT_TRUE(m_install && m_getClassObject && m_canUnload);
    }
    void TearDown() override {
        if (m_library) FreeLibrary(m_library);
    }

    // Registrations the tests make go to the root this member scopes.
    qvtest::ScopedRoot m_root;
    HMODULE m_library = nullptr;
    HRESULT(STDMETHODCALLTYPE* m_install)(BOOL, LPCWSTR) = nullptr;
    HRESULT(STDMETHODCALLTYPE* m_getClassObject)(REFCLSID, REFIID, LPVOID*) = nullptr;
    HRESULT(STDMETHODCALLTYPE* m_canUnload)() = nullptr;
};

TEST_F(AcqbridgeModule, RegistrationWritesTheScriptAndRewritesTheClassKeyWhole) {
    // Registration runs in the system's locale and gives the caller's thread its own back.
    ASSERT_TRUE(SetThreadLocale(0x0407));
    ASSERT_EQ(CallServerExport(QVTEST_ACQBRIDGE, "DllRegisterServer"), S_OK);
    EXPECT_EQ(GetThreadLocale(), 0x0407u);
    SetThreadLocale(GetUserDefaultLCID());
    const std::u16string cls = kClassKey;
    EXPECT_EQ(Text(HKEY_CLASSES_ROOT, cls), "acqbridge Class");
    EXPECT_EQ(Text(HKEY_CLASSES_ROOT, cls + u"\\ProgID"), "acqbridge.acqbridge.1");
    EXPECT_EQ(Text(HKEY_CLASSES_ROOT, cls + u"\\VersionIndependentProgID"), "acqbridge.acqbridge");
    EXPECT_EQ(Text(HKEY_CLASSES_ROOT, cls + u"\\InprocServer32"), std::string(QVTEST_ACQBRIDGE));
    EXPECT_EQ(Text(HKEY_CLASSES_ROOT, cls + u"\\InprocServer32", u"ThreadingModel"), "Both");
    EXPECT_EQ(Text(HKEY_CLASSES_ROOT, cls + u"\\TypeLib"), "{1ECB2234-54B5-4C0E-B08A-577124AD61F3}");
    EXPECT_EQ(Text(HKEY_CLASSES_ROOT, u"acqbridge.acqbridge\\CurVer"), "acqbridge.acqbridge.1");
    EXPECT_EQ(Text(HKEY_CLASSES_ROOT, u"acqbridge.acqbridge.1\\CLSID"), "{7171846B-1B31-436A-87F2-68D64135D22F}");
    // A stale subkey goes with the next registration; the ProgIDs resolve to the class.
    plat::unique_hkey stale;
    ASSERT_EQ(RegCreateKeyExW(HKEY_CLASSES_ROOT, (cls + u"\\Stale").c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                              stale.put(), nullptr),
              ERROR_SUCCESS);
    // The handle is closed before registering again, so the key can be deleted.
    stale.reset();
    ASSERT_EQ(CallServerExport(QVTEST_ACQBRIDGE, "DllRegisterServer"), S_OK);
    // Registration deletes the class key and writes it again, so a subkey the script lacks is
    // gone.
    EXPECT_FALSE(Exists(HKEY_CLASSES_ROOT, cls + u"\\Stale"));
    CLSID byProgId = GUID_NULL;
    // Resolves through the version-independent ProgID's CurVer to the versioned ProgID's CLSID.
    ASSERT_EQ(CLSIDFromProgID(u"acqbridge.acqbridge", &byProgId), S_OK);
    EXPECT_TRUE(IsEqualGUID(byProgId, acqtest::kAcqbridgeClsid));

    ASSERT_EQ(CallServerExport(QVTEST_ACQBRIDGE, "DllUnregisterServer"), S_OK);
    EXPECT_FALSE(Exists(HKEY_CLASSES_ROOT, cls));
    EXPECT_FALSE(Exists(HKEY_CLASSES_ROOT, u"acqbridge.acqbridge"));
    // Unregistration removes the class's own keys but leaves the shared CLSID parent.
    EXPECT_TRUE(Exists(HKEY_CLASSES_ROOT, u"CLSID"));
}

// The comparison takes the terminator: "users" and "user1" register for the machine. Per-user
// registration stays for the process, so the machine's cases come first.
TEST_F(AcqbridgeModule, DllInstallRegistersPerUserOnlyForTheWordUser) {
    // The same subkey path is looked for under both HKEY_CURRENT_USER and HKEY_LOCAL_MACHINE.
    const std::u16string machine = std::u16string(u"Software\\Classes\\") + kClassKey;
    const struct {
        const WCHAR* commandLine;
        bool perUser;
    } cases[] = {{nullptr, false}, {u"users", false}, {u"user1", false}, {u"USER", true}, {u"user", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.commandLine ? plat::Utf16ToUtf8(c.commandLine) : "null");
        ASSERT_EQ(m_install(TRUE, c.commandLine), S_OK);
        EXPECT_EQ(Exists(HKEY_CURRENT_USER, machine), c.perUser);
        EXPECT_EQ(Exists(HKEY_LOCAL_MACHINE, machine), !c.perUser);
        // Each case uninstalls with the same command line, so neither hive keeps the key before
        // the next case.
        ASSERT_EQ(m_install(FALSE, c.commandLine), S_OK);
        EXPECT_FALSE(Exists(HKEY_CURRENT_USER, machine));
        EXPECT_FALSE(Exists(HKEY_LOCAL_MACHINE, machine));
    }
}

TEST_F(AcqbridgeModule, OneObjectAnswersBothDriverInterfacesAndHoldsTheModule) {
    IClassFactory* factory = nullptr;
    // The IStiUSD interface id is passed as a class id; any class other than acqbridge's is
    // refused.
    EXPECT_EQ(m_getClassObject(IID_IStiUSD, IID_IClassFactory, reinterpret_cast<void**>(&factory)),
              CLASS_E_CLASSNOTAVAILABLE);
    ASSERT_EQ(m_getClassObject(acqtest::kAcqbridgeClsid, IID_IClassFactory, reinterpret_cast<void**>(&factory)), S_OK);
    // A factory still held keeps the module from unloading.
    EXPECT_EQ(m_canUnload(), S_FALSE);
    // Locked before the factory is released, so the lock alone can be seen holding the module at
    // the next check.
    factory->LockServer(TRUE);
    IUnknown* object = nullptr;
    ASSERT_EQ(factory->CreateInstance(nullptr, IID_IUnknown, reinterpret_cast<void**>(&object)), S_OK);
    factory->Release();
    EXPECT_EQ(m_canUnload(), S_FALSE);  // the lock
    factory->LockServer(FALSE);
    EXPECT_EQ(m_canUnload(), S_FALSE);  // the object

    IStiUSD* sti = nullptr;
    IWiaMiniDrv* wia = nullptr;
    ASSERT_EQ(object->QueryInterface(IID_IStiUSD, reinterpret_cast<void**>(&sti)), S_OK);
    ASSERT_EQ(object->QueryInterface(IID_IWiaMiniDrv, reinterpret_cast<void**>(&wia)), S_OK);
    IUnknown* fromSti = nullptr;
    IUnknown* fromWia = nullptr;
    sti->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&fromSti));
    wia->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&fromWia));
    EXPECT_EQ(fromSti, object);
    EXPECT_EQ(fromWia, object);
    // Set to a non-null value to show that a refused QueryInterface clears the out pointer.
    void* other = reinterpret_cast<void*>(1);
    EXPECT_EQ(object->QueryInterface(IID_IClassFactory, &other), E_NOINTERFACE);
    EXPECT_EQ(other, nullptr);
    STI_USD_CAPS caps{};
    ASSERT_EQ(sti->GetCapabilities(&caps), S_OK);
    EXPECT_EQ(caps.dwVersion, 0x01000003u);
    {
        // The STI part pauses while COM may unload other libraries.
        plat::clock::VirtualClock clock(plat::clock::Now());
        // Five references in all: the two interfaces, the two IUnknown pointers the QueryInterface
        // calls added, and the created object.
        for (IUnknown* p : {static_cast<IUnknown*>(sti), static_cast<IUnknown*>(wia), fromSti, fromWia, object})
            p->Release();
    }
    // With no object and no lock left, the module may unload.
    EXPECT_EQ(m_canUnload(), S_OK);
}

}  // namespace
