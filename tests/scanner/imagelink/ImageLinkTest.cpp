// `imagelink` as a client meets it: registration by DllRegisterServer, creation through the
// ProgID, the module's lock count in DllCanUnloadNow, stale handles, unregistration keeping the
// CLSID key, and nothing exported beyond the COM entry points and the scan job factory.
#include <windows.h>

#include "scanner/contract/DriverErrors.h"
#include "scanner/contract/ScannerInterfaces.h"
#include "tests/support/ImageClassFixture.h"
#include "tests/support/ScopedRoot.h"

#include "platform/text.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// The class key under HKEY_CLASSES_ROOT that registration creates and unregistration removes,
// while the parent "CLSID" key stays.
constexpr const WCHAR* kClsidKey = u"CLSID\\{56B53965-9A6B-49AE-AD9C-7D3F4CB47074}";

std::u16string Value(const std::u16string& path, const WCHAR* name = nullptr) {
    WCHAR buffer[1024] = {};
    DWORD size = sizeof(buffer);
    if (RegGetValueW(HKEY_CLASSES_ROOT, path.c_str(), name, RRF_RT_REG_SZ, nullptr, buffer, &size) != ERROR_SUCCESS)
        return u"<none>";
    return buffer;
}

// Only checks that the key opens for reading, and closes it at once.
bool KeyExists(const std::u16string& path) {
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_CLASSES_ROOT, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
    RegCloseKey(key);
    return true;
}

// Loads the built library from its build-time path and resolves the three COM exports by name, so
// each test calls them as a client would. COM is entered in the multithreaded apartment before
// each test and left after it.
class ImageLink : public ::testing::Test {
protected:
    void SetUp() override {
        m_path = plat::Utf8ToUtf16(QVTEST_IMAGELINK);
        m_library = LoadLibraryW(m_path.c_str());
        ASSERT_NE(m_library, nullptr);
        m_register = reinterpret_cast<HRESULT(STDMETHODCALLTYPE*)()>(
            reinterpret_cast<void*>(GetProcAddress(m_library, "DllRegisterServer")));
        m_unregister = reinterpret_cast<HRESULT(STDMETHODCALLTYPE*)()>(
            reinterpret_cast<void*>(GetProcAddress(m_library, "DllUnregisterServer")));
        m_canUnload = reinterpret_cast<HRESULT(STDMETHODCALLTYPE*)()>(
            reinterpret_cast<void*>(GetProcAddress(m_library, "DllCanUnloadNow")));
        ASSERT_TRUE(m_register && m_unregister && m_canUnload);
        // Exactly S_OK is required, so the thread must not already be in COM when the test starts.
        ASSERT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
    }
    void TearDown() override { CoUninitialize(); }

    qvtest::ScopedRoot m_root;
    std::u16string m_path;
    HMODULE m_library = nullptr;
    HRESULT(STDMETHODCALLTYPE* m_register)() = nullptr;
    HRESULT(STDMETHODCALLTYPE* m_unregister)() = nullptr;
    HRESULT(STDMETHODCALLTYPE* m_canUnload)() = nullptr;
};

TEST_F(ImageLink, RegistersTheCoclassAndUnregistersItKeepingTheClsidKey) {
    ASSERT_EQ(m_register(), S_OK);
    EXPECT_EQ(Value(u"GLYXODriver.scanner"), u"scanner Class");
    EXPECT_EQ(Value(u"GLYXODriver.scanner\\CurVer"), u"GLYXODriver.scanner.1");
    EXPECT_EQ(Value(u"GLYXODriver.scanner.1\\CLSID"), u"{56B53965-9A6B-49AE-AD9C-7D3F4CB47074}");
    EXPECT_EQ(Value(kClsidKey), u"scanner Class");
    EXPECT_EQ(Value(std::u16string(kClsidKey) + u"\\ProgID"), u"GLYXODriver.scanner.1");
    EXPECT_EQ(Value(std::u16string(kClsidKey) + u"\\VersionIndependentProgID"), u"GLYXODriver.scanner");
    // InprocServer32 must name the file that was actually loaded, m_path.
    EXPECT_EQ(Value(std::u16string(kClsidKey) + u"\\InprocServer32"), m_path);
    EXPECT_EQ(Value(std::u16string(kClsidKey) + u"\\InprocServer32", u"ThreadingModel"), u"Both");
    EXPECT_EQ(Value(std::u16string(kClsidKey) + u"\\TypeLib"), u"{4D012A8B-F67F-4FCB-88C3-F60119F29378}");
    CLSID clsid = GUID_NULL;
    ASSERT_EQ(CLSIDFromProgID(u"GLYXODriver.scanner", &clsid), S_OK);
    EXPECT_TRUE(IsEqualGUID(clsid, CLSID_scanner));

    ASSERT_EQ(m_unregister(), S_OK);
    // Unregistration removes the class key and both ProgID keys, but the shared "CLSID" parent
    // must survive.
    EXPECT_FALSE(KeyExists(kClsidKey));
    EXPECT_FALSE(KeyExists(u"GLYXODriver.scanner"));
    EXPECT_FALSE(KeyExists(u"GLYXODriver.scanner.1"));
    EXPECT_TRUE(KeyExists(u"CLSID"));
    // With the ProgID gone, the lookup fails with CO_E_CLASSSTRING instead of returning the old
    // class.
    EXPECT_EQ(CLSIDFromProgID(u"GLYXODriver.scanner", &clsid), CO_E_CLASSSTRING);
}

TEST_F(ImageLink, AClientCreatesTheObjectThroughItsProgId) {
    ASSERT_EQ(m_register(), S_OK);
    // An empty string from the seeding helper means the device was seeded.
    ASSERT_EQ(qvtest::SeedImageClassDevice({"0000", "Office Scanner", "\\\\.\\usbscan0", "ZQ Scan", true}), "");
    // No object exists yet, so the module holds no count and may be unloaded.
    EXPECT_EQ(m_canUnload(), S_OK);
    CLSID clsid = GUID_NULL;
    ASSERT_EQ(CLSIDFromString(u"GLYXODriver.scanner", &clsid), S_OK);
    IScanner* scanner = nullptr;
    ASSERT_EQ(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IScanner, reinterpret_cast<void**>(&scanner)),
              S_OK);
    // A live object holds a module count, so DllCanUnloadNow now answers S_FALSE.
    EXPECT_EQ(m_canUnload(), S_FALSE);
    IStiHandler* sti = nullptr;
    ASSERT_EQ(scanner->QueryInterface(IID_IStiHandler, reinterpret_cast<void**>(&sti)), S_OK);
    IUnknown* none = nullptr;
    // The object also answers IStiHandler, but not IEventCallback.
    EXPECT_EQ(scanner->QueryInterface(IID_IEventCallback, reinterpret_cast<void**>(&none)), E_NOINTERFACE);

    ULONG error = 0;
    // 0x1234 is a session that was never opened: the call gives E_FAIL and reports
    // GERR_INVALID_SESSION through the out parameter.
    EXPECT_EQ(scanner->CloseScannerSession(0x1234, &error), E_FAIL);
    EXPECT_EQ(error, GERR_INVALID_SESSION);
    EXPECT_EQ(scanner->LockScanner(0x1234, 0, 0, &error), E_FAIL);
    EXPECT_EQ(error, GERR_INVALID_SESSION);
    BYTE lamp = 0;
    // Unlike the session calls above, the lamp query succeeds for the unopened session and reports
    // 1.
    EXPECT_EQ(scanner->GetLampStatus(0x1234, &lamp, &error), S_OK);
    EXPECT_EQ(lamp, 1);

    sti->Release();
    // Releasing one interface is not enough, because the scanner reference still keeps the module.
    EXPECT_EQ(m_canUnload(), S_FALSE);
    scanner->Release();
    EXPECT_EQ(m_canUnload(), S_OK);

    // A factory held, and locked, keeps the library too.
    IClassFactory* factory = nullptr;
    // A held class factory counts against unloading on its own, even with no object created.
    ASSERT_EQ(CoGetClassObject(clsid, CLSCTX_INPROC_SERVER, nullptr, IID_IClassFactory,
                               reinterpret_cast<void**>(&factory)),
              S_OK);
    EXPECT_EQ(m_canUnload(), S_FALSE);
    EXPECT_EQ(factory->LockServer(TRUE), S_OK);
    factory->Release();
    // After LockServer(TRUE) the library stays pinned even though the factory was released.
    EXPECT_EQ(m_canUnload(), S_FALSE);
    ASSERT_EQ(CoGetClassObject(clsid, CLSCTX_INPROC_SERVER, nullptr, IID_IClassFactory,
                               reinterpret_cast<void**>(&factory)),
              S_OK);
    // The unlock goes through a second factory. Once the lock count is balanced and that factory
    // is released, the module may unload again.
    EXPECT_EQ(factory->LockServer(FALSE), S_OK);
    factory->Release();
    EXPECT_EQ(m_canUnload(), S_OK);
}

TEST_F(ImageLink, ExportsOnlyTheComEntryPointsAndTheJobFactory) {
    EXPECT_NE(GetProcAddress(m_library, "Create_BRIX_Scan_JobFactory"), nullptr);
    auto getClassObject = reinterpret_cast<LPFNGETCLASSOBJECT>(
        reinterpret_cast<void*>(GetProcAddress(m_library, "DllGetClassObject")));
    ASSERT_NE(getClassObject, nullptr);
    // The non-null sentinel shows that the failing call clears the out pointer.
    void* object = reinterpret_cast<void*>(1);
    // An interface ID passed as the class ID is a class the module does not serve.
    EXPECT_EQ(getClassObject(IID_IScanner, IID_IClassFactory, &object), CLASS_E_CLASSNOTAVAILABLE);
    EXPECT_EQ(object, nullptr);
    // Internal functions, in plain and mangled C++ form, must not be reachable through
    // GetProcAddress.
    for (const char* hidden :
         {"_Z13ScannerModulev", "_Z18SetRestScanFactoryPFSt10unique_ptrIN10QVRestScan10IRestScan2ESt14default_deleteIS1_EEvE",
          "GetGlyxoErrorName", "_Z17GetGlyxoErrorNamej"})
        EXPECT_EQ(GetProcAddress(m_library, hidden), nullptr) << hidden;
}

}  // namespace
