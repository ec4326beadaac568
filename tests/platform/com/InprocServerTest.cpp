// The in-process server machinery: registration scripts (syntax, hostile scripts, registering and
// unregistering with NoRemove and ForceRemove), objects with aggregation and the module's lock
// count, CLSIDFromProgID through CurVer; and the other stand-ins a COM server relies on: the
// class key of SetupAPI and CreateSemaphoreExW.
#include <windows.h>

#include "platform/inprocserver.h"
#include "platform/regseed.h"
#include "tests/support/ScopedRoot.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using plat::com::ObjectRoot;
using plat::com::ServerModule;

std::u16string Default(const std::u16string& path, const WCHAR* name = nullptr) {
    WCHAR buffer[512] = {};
    // RegGetValueW takes the size in bytes, so the 512 WCHARs give 1024 here.
    DWORD size = sizeof(buffer);
    if (RegGetValueW(HKEY_CLASSES_ROOT, path.c_str(), name, RRF_RT_REG_SZ, nullptr, buffer, &size) != ERROR_SUCCESS)
        return u"<none>";
    return buffer;
}

// Opens the key and closes it at once, so a test can check that the key exists without keeping a
// handle open.
bool KeyExists(HKEY root, const std::u16string& path) {
    HKEY key = nullptr;
    if (RegOpenKeyExW(root, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
    RegCloseKey(key);
    return true;
}

// The script registers a versioned ProgID and a version-independent ProgID with CurVer. It also
// registers a class key marked ForceRemove inside a NoRemove CLSID block. %MODULE% is taken from
// the map passed to RunRegScript, and d '0x10' must be stored as the DWORD 16.
constexpr const WCHAR* kScript =
    u"HKCR\n{\n"
    u"  Test.Thing.1 = s 'Thing Class'\n  {\n    CLSID = s '{11111111-2222-3333-4444-555555555555}'\n  }\n"
    u"  Test.Thing = s 'Thing Class'\n  {\n    CLSID = s '{11111111-2222-3333-4444-555555555555}'\n"
    u"    CurVer = s 'Test.Thing.1'\n  }\n"
    u"  NoRemove CLSID\n  {\n"
    u"    ForceRemove {11111111-2222-3333-4444-555555555555} = s 'Thing Class'\n    {\n"
    u"      ProgID = s 'Test.Thing.1'\n"
    u"      InprocServer32 = s '%MODULE%'\n      {\n        val ThreadingModel = s 'Both'\n      }\n"
    u"      val Count = d '0x10'\n"
    u"    }\n  }\n}\n";

TEST(RegScript, RegistersAndUnregistersKeepingNoRemoveKeys) {
    qvtest::ScopedRoot root;
    // The module text holds an apostrophe, and the InprocServer32 check below expects it back
    // unchanged. Replacement text must therefore not end the quoted string it is put into.
    ASSERT_EQ(plat::com::RunRegScript(kScript, {{u"MODULE", u"C:\\It's\\thing.dll"}}, true), S_OK);
    // A stale subkey under a ForceRemove key goes at the next registration.
    HKEY stale = nullptr;
    // Old is created between two registrations. The second registration can then show that
    // ForceRemove drops the whole existing subtree before writing the key again.
    ASSERT_EQ(RegCreateKeyExW(HKEY_CLASSES_ROOT, u"CLSID\\{11111111-2222-3333-4444-555555555555}\\Old", 0, nullptr,
                              0, KEY_ALL_ACCESS, nullptr, &stale, nullptr),
              ERROR_SUCCESS);
    RegCloseKey(stale);
    ASSERT_EQ(plat::com::RunRegScript(kScript, {{u"MODULE", u"C:\\It's\\thing.dll"}}, true), S_OK);
    EXPECT_FALSE(KeyExists(HKEY_CLASSES_ROOT, u"CLSID\\{11111111-2222-3333-4444-555555555555}\\Old"));
    EXPECT_EQ(Default(u"CLSID\\{11111111-2222-3333-4444-555555555555}\\InprocServer32"), u"C:\\It's\\thing.dll");
    EXPECT_EQ(Default(u"CLSID\\{11111111-2222-3333-4444-555555555555}\\InprocServer32", u"ThreadingModel"), u"Both");
    DWORD count = 0, size = sizeof(count);
    // Count was written from d '0x10', so it must read back as a REG_DWORD holding 16.
    EXPECT_EQ(RegGetValueW(HKEY_CLASSES_ROOT, u"CLSID\\{11111111-2222-3333-4444-555555555555}", u"Count",
                           RRF_RT_REG_DWORD, nullptr, &count, &size),
              ERROR_SUCCESS);
    EXPECT_EQ(count, 0x10u);
    EXPECT_EQ(Default(u"Test.Thing\\CurVer"), u"Test.Thing.1");

    // The output starts as GUID_NULL, so a written result is visible. Only Data1 is compared
    // below, and the script's GUID makes it 0x11111111.
    CLSID clsid = GUID_NULL;
    ASSERT_EQ(CLSIDFromProgID(u"Test.Thing", &clsid), S_OK);
    EXPECT_EQ(clsid.Data1, 0x11111111u);
    // Without its own CLSID subkey the version-independent ProgID is followed through CurVer.
    ASSERT_EQ(RegDeleteKeyW(HKEY_CLASSES_ROOT, u"Test.Thing\\CLSID"), ERROR_SUCCESS);
    clsid = GUID_NULL;
    EXPECT_EQ(CLSIDFromProgID(u"Test.Thing", &clsid), S_OK);
    EXPECT_EQ(clsid.Data1, 0x11111111u);
    // A ProgID without a key fails with CO_E_CLASSSTRING. The next check expects the output reset
    // to GUID_NULL, not left holding the previous lookup's result.
    EXPECT_EQ(CLSIDFromProgID(u"Test.Missing", &clsid), CO_E_CLASSSTRING);
    EXPECT_TRUE(IsEqualGUID(clsid, GUID_NULL));

    // This sibling class key is not named in the script. Its survival after unregistering shows
    // that NoRemove keeps CLSID and that only the script's own keys are deleted.
    HKEY other = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_CLASSES_ROOT, u"CLSID\\{99999999-2222-3333-4444-555555555555}", 0, nullptr, 0,
                              KEY_ALL_ACCESS, nullptr, &other, nullptr),
              ERROR_SUCCESS);
    RegCloseKey(other);
    // Unregistering passes false and a different MODULE text. The keys are still expected to go,
    // so removal does not depend on the replaced value.
    ASSERT_EQ(plat::com::RunRegScript(kScript, {{u"MODULE", u"x"}}, false), S_OK);
    EXPECT_FALSE(KeyExists(HKEY_CLASSES_ROOT, u"CLSID\\{11111111-2222-3333-4444-555555555555}"));
    EXPECT_FALSE(KeyExists(HKEY_CLASSES_ROOT, u"Test.Thing"));
    EXPECT_FALSE(KeyExists(HKEY_CLASSES_ROOT, u"Test.Thing.1"));
    EXPECT_TRUE(KeyExists(HKEY_CLASSES_ROOT, u"CLSID"));
    EXPECT_TRUE(KeyExists(HKEY_CLASSES_ROOT, u"CLSID\\{99999999-2222-3333-4444-555555555555}"));
    // Unregistering what is not there is no failure.
    EXPECT_EQ(plat::com::RunRegScript(kScript, {{u"MODULE", u"x"}}, false), S_OK);
}

// Every case must be refused by both ParseRegScript and RunRegScript with DISP_E_EXCEPTION, and
// must give a non-empty error text.
TEST(RegScript, MalformedScriptsAreRefusedAndWriteNothing) {
    qvtest::ScopedRoot root;
    // 40 nested K blocks inside the HKCR block; the test expects this depth to be refused as too
    // deep.
    std::u16string deep = u"HKCR {";
    for (int i = 0; i < 40; ++i) deep += u" K {";
    for (int i = 0; i < 40; ++i) deep += u" }";
    deep += u" }";
    // The last case is all spaces and one character over kMaxRegScriptChars, so its length is the
    // only thing that can refuse it.
    const std::u16string cases[] = {
        u"HKCR { A = s 'x' ",                 // no closing brace
        u"HKXX { A }",                        // unknown root
        u"HKCR { A = s 'unterminated }",      // open quote
        u"HKCR { A = q 'x' }",                // unknown type
        u"HKCR { A = d '12z' }",              // bad number
        u"HKCR { A = d '0x100000000' }",      // beyond 32 bits
        u"HKCR { A = s '%UNKNOWN%' }",        // unknown replacement
        u"HKCR { A = s '%MODULE' }",          // unterminated replacement
        u"HKCR { val = s 'x' }",              // value without a name
        u"HKCR { 'a\\b' }",                   // key name with a backslash
        u"HKCR { NoRemove }",                 // flag without a key
        u"HKCR A",                            // no block
        u"{ }",                               // no root
        deep,                                 // nested too deeply
        std::u16string(plat::com::kMaxRegScriptChars + 1, u' '),
    };
    for (const auto& script : cases) {
        plat::com::RegScript parsed;
        std::u16string error;
        // A failure message shows at most 60 characters of the script. Narrowing each char16_t to
        // char keeps these ASCII scripts readable.
        EXPECT_EQ(plat::com::ParseRegScript(script.c_str(), {{u"MODULE", u"m"}}, parsed, &error), DISP_E_EXCEPTION)
            << std::string(script.begin(), script.begin() + std::min<size_t>(script.size(), 60));
        EXPECT_FALSE(error.empty());
        // RunRegScript is called with registration on, so a refusal must come before any key is
        // written.
        EXPECT_EQ(plat::com::RunRegScript(script.c_str(), {{u"MODULE", u"m"}}, true), DISP_E_EXCEPTION);
    }
    // Several cases name key A. Its absence shows that scripts refused partway through wrote
    // nothing.
    EXPECT_FALSE(KeyExists(HKEY_CLASSES_ROOT, u"A"));
    plat::com::RegScript parsed;
    // Inside quotes, a doubled apostrophe reads as one apostrophe, and %% reads as a single
    // percent sign. An empty replacement map is enough because no %name% occurs.
    EXPECT_EQ(plat::com::ParseRegScript(u"HKLM { 'Quoted ''Name''' = s '100%%' }", {}, parsed), S_OK);
    // Each entry of roots pairs a root with its key tree. at() makes a missing subkey or value
    // throw, and the test reports that as a failure instead of reading out of range.
    ASSERT_EQ(parsed.roots.size(), 1u);
    EXPECT_EQ(parsed.roots[0].second.subkeys.at(0).name, u"Quoted 'Name'");
    EXPECT_EQ(parsed.roots[0].second.subkeys.at(0).values.at(0).text, u"100%");
}

// ---- objects ----

DEFINE_GUID(IID_ITestValue, 0x7A0E0001, 0x1111, 0x2222, 0x33, 0x33, 0x44, 0x44, 0x55, 0x55, 0x66, 0x66);
// An interface with a single method, so the test can see that a call reached the object.
struct ITestValue : IUnknown {
    STDMETHOD_(LONG, Value)() PURE;
};

// Counts FinalRelease calls over every Thing and is never reset. The test therefore compares the
// count before and after, not an absolute value.
LONG g_finalReleases = 0;

// FindInterface offers only ITestValue, so the test expects a QueryInterface for IClassFactory to
// fail with E_NOINTERFACE and null the output.
class Thing final : public ITestValue, public ObjectRoot {
public:
    Thing(ServerModule& module, IUnknown* outer) : ObjectRoot(module, outer) {}
    PLAT_COM_DELEGATING_UNKNOWN
    STDMETHOD_(LONG, Value)() override { return 42; }

protected:
    void* FindInterface(REFIID riid) override {
        return IsEqualGUID(riid, IID_ITestValue) ? static_cast<ITestValue*>(this) : nullptr;
    }
    // Counts each destroyed Thing, so the test can tell how many objects reached their final
    // release.
    void FinalRelease() override { ++g_finalReleases; }
};

// FinalConstruct returns E_ACCESSDENIED. The test expects ObjectRoot::Create to pass that code on,
// null the output and leave the module unloadable.
class Failing final : public ITestValue, public ObjectRoot {
public:
    Failing(ServerModule& module, IUnknown* outer) : ObjectRoot(module, outer) {}
    PLAT_COM_DELEGATING_UNKNOWN
    STDMETHOD_(LONG, Value)() override { return 0; }

protected:
    void* FindInterface(REFIID) override { return nullptr; }
    HRESULT FinalConstruct() override { return E_ACCESSDENIED; }
};

// An outer object that aggregates a Thing and counts its own references.
class Outer final : public IUnknown {
public:
    // IID_IUnknown is answered by the outer object itself, which keeps one identity for the
    // aggregate. Every other IID goes to the inner IUnknown that the factory returned.
    STDMETHOD(QueryInterface)(REFIID riid, void** ppv) override {
        if (IsEqualGUID(riid, IID_IUnknown)) {
            *ppv = this;
            AddRef();
            return S_OK;
        }
        return inner->QueryInterface(riid, ppv);
    }
    // Only counts and never deletes, since the object lives on the test's stack. refs starts at 1
    // for that owning reference.
    STDMETHOD_(ULONG, AddRef)() override { return ++refs; }
    STDMETHOD_(ULONG, Release)() override { return --refs; }
    IUnknown* inner = nullptr;
    ULONG refs = 1;
};

TEST(InprocObjects, FactoryCountsObjectsAndLocksAndAggregates) {
    ServerModule module;
    IClassFactory* factory = nullptr;
    // Get hands back a referenced factory, and while it lives DllCanUnloadNow must answer S_FALSE.
    ASSERT_EQ((plat::com::ClassFactory<Thing>::Get(module, IID_IClassFactory, reinterpret_cast<void**>(&factory))),
              S_OK);
    EXPECT_EQ(module.DllCanUnloadNow(), S_FALSE);  // a live factory holds the module
    ITestValue* value = nullptr;
    ASSERT_EQ(factory->CreateInstance(nullptr, IID_ITestValue, reinterpret_cast<void**>(&value)), S_OK);
    EXPECT_EQ(value->Value(), 42);
    IUnknown* unknown = nullptr;
    ASSERT_EQ(value->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&unknown)), S_OK);
    IClassFactory* notOffered = factory;
    // notOffered is preset to a non-null value, so the check below sees the failed QueryInterface
    // clear it.
    EXPECT_EQ(value->QueryInterface(IID_IClassFactory, reinterpret_cast<void**>(&notOffered)), E_NOINTERFACE);
    EXPECT_EQ(notOffered, nullptr);

    // Aggregation: only IID_IUnknown, and the interfaces count on the outer object.
    Outer outer;
    void* refused = &outer;
    // The outer object asks for an interface other than IID_IUnknown, so creation is refused with
    // CLASS_E_NOAGGREGATION and the preset output is nulled.
    EXPECT_EQ(factory->CreateInstance(&outer, IID_ITestValue, &refused), CLASS_E_NOAGGREGATION);
    EXPECT_EQ(refused, nullptr);
    // The inner IUnknown goes into outer.inner, which is where Outer::QueryInterface forwards to.
    ASSERT_EQ(factory->CreateInstance(&outer, IID_IUnknown, reinterpret_cast<void**>(&outer.inner)), S_OK);
    ITestValue* aggregated = nullptr;
    ASSERT_EQ(outer.QueryInterface(IID_ITestValue, reinterpret_cast<void**>(&aggregated)), S_OK);
    // The forwarded QueryInterface added its reference to the outer object: refs goes from 1 to 2.
    EXPECT_EQ(outer.refs, 2u);
    IUnknown* outerSeen = nullptr;
    // Asking an aggregated interface for IUnknown must give the outer object. That takes refs to
    // 3, and the two releases below bring it back to 1.
    ASSERT_EQ(aggregated->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&outerSeen)), S_OK);
    EXPECT_EQ(outerSeen, &outer);
    outerSeen->Release();
    aggregated->Release();
    EXPECT_EQ(outer.refs, 1u);

    EXPECT_EQ(factory->CreateInstance(nullptr, IID_ITestValue, &refused), S_OK);
    static_cast<ITestValue*>(refused)->Release();
    // LockServer takes a module lock that outlives the factory's release, so the module stays
    // unloadable.
    ASSERT_EQ(factory->LockServer(TRUE), S_OK);
    factory->Release();
    EXPECT_EQ(module.DllCanUnloadNow(), S_FALSE);  // locked

    LONG releases = g_finalReleases;
    // unknown and value are the same object. Its last release and the aggregated inner's release
    // give the two FinalRelease calls expected, since the object from the earlier create was
    // already counted before the baseline.
    unknown->Release();
    value->Release();
    outer.inner->Release();
    EXPECT_EQ(g_finalReleases, releases + 2);
    // With every object and the factory gone, only the LockServer lock is left. It is dropped on
    // the module directly, because the factory has already been released.
    EXPECT_EQ(module.GetLockCount(), 1);  // the server lock
    module.Unlock();
    EXPECT_EQ(module.DllCanUnloadNow(), S_OK);

    void* failed = &outer;
    // failed is preset to a non-null value, so the check below sees the failed Create clear it.
    EXPECT_EQ(ObjectRoot::Create<Failing>(module, nullptr, IID_ITestValue, &failed), E_ACCESSDENIED);
    EXPECT_EQ(failed, nullptr);
    EXPECT_EQ(module.DllCanUnloadNow(), S_OK);
}

// ---- SetupAPI class keys, CreateSemaphoreExW ----

DEFINE_GUID(kImageClass, 0x6BDD1FC6, 0x810F, 0x11D0, 0xBE, 0xC7, 0x08, 0x00, 0x2B, 0xE2, 0x09, 0x2F);
// Differs from kImageClass only in its last byte, and no Class key is seeded for it.
DEFINE_GUID(kOtherClass, 0x6BDD1FC6, 0x810F, 0x11D0, 0xBE, 0xC7, 0x08, 0x00, 0x2B, 0xE2, 0x09, 0x30);

TEST(ClassKey, OpensTheClassKeyUnderControlClass) {
    qvtest::ScopedRoot root;
    // The returned error is false on success and carries a message otherwise.
    auto error = plat::SeedRegistryUtf8(
        "REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\System\\CurrentControlSet\\Control\\Class\\"
        "{6BDD1FC6-810F-11D0-BEC7-08002BE2092F}\\0000]\n\"FriendlyName\"=\"Scanner\"\n");
    ASSERT_FALSE(error) << error.message;
    // Opening by GUID gives the class's own key, so the instance subkey 0000 is read relative to
    // it.
    HKEY key = SetupDiOpenClassRegKey(&kImageClass, KEY_READ);
    // Failure is signalled by INVALID_HANDLE_VALUE, not by null, hence the cast in the comparison.
    ASSERT_NE(key, reinterpret_cast<HKEY>(INVALID_HANDLE_VALUE));
    WCHAR name[64] = {};
    DWORD size = sizeof(name);
    EXPECT_EQ(RegGetValueW(key, u"0000", u"FriendlyName", RRF_RT_REG_SZ, nullptr, name, &size), ERROR_SUCCESS);
    EXPECT_EQ(std::u16string(name), u"Scanner");
    RegCloseKey(key);
    key = SetupDiOpenClassRegKey(nullptr, KEY_READ);  // the Class key itself
    ASSERT_NE(key, reinterpret_cast<HKEY>(INVALID_HANDLE_VALUE));
    HKEY sub = nullptr;
    EXPECT_EQ(RegOpenKeyExW(key, u"{6BDD1FC6-810F-11D0-BEC7-08002BE2092F}\\0000", 0, KEY_READ, &sub), ERROR_SUCCESS);
    RegCloseKey(sub);
    RegCloseKey(key);
    // Without a seeded key the call fails and sets ERROR_INVALID_CLASS as the last error.
    EXPECT_EQ(SetupDiOpenClassRegKey(&kOtherClass, KEY_READ), reinterpret_cast<HKEY>(INVALID_HANDLE_VALUE));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_CLASS);
}

TEST(SemaphoreEx, CreatesOrOpensWithTheAccessAsked) {
    qvtest::ScopedRoot root;
    // Flags are 0. The access asked for covers waiting and ReleaseSemaphore, which is all the test
    // uses. The first call creates the semaphore and leaves the last error at ERROR_SUCCESS.
    HANDLE first = CreateSemaphoreExW(nullptr, 1, 1, u"Global\\qv-ex-test", 0, SYNCHRONIZE | SEMAPHORE_MODIFY_STATE);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
    // The same name opens the existing semaphore through a second handle, reported by
    // ERROR_ALREADY_EXISTS.
    HANDLE second = CreateSemaphoreExW(nullptr, 1, 1, u"Global\\qv-ex-test", 0, SYNCHRONIZE | SEMAPHORE_MODIFY_STATE);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
    // The initial count of 1 is taken by the first wait, so the zero-timeout wait on the second
    // handle times out.
    EXPECT_EQ(WaitForSingleObject(first, 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(second, 0), WAIT_TIMEOUT);  // one count between both handles
    // Returns the count to 1, its maximum. This works through the second handle because it was
    // opened with SEMAPHORE_MODIFY_STATE.
    EXPECT_TRUE(ReleaseSemaphore(second, 1, nullptr));
    // A nonzero flags argument is refused with ERROR_INVALID_PARAMETER.
    EXPECT_EQ(CreateSemaphoreExW(nullptr, 1, 1, nullptr, 1, SEMAPHORE_ALL_ACCESS), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    CloseHandle(first);
    CloseHandle(second);
}

}  // namespace
