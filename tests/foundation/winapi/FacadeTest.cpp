// The Windows API facades: forwarding (results and last errors unchanged), the lazily bound kernel
// slots, the COM helpers, and the families not stood in yet failing in their own way.
#include "foundation/winapi/ComApi.h"
#include "foundation/winapi/CryptApi.h"
#include "foundation/winapi/IPHelperApi.h"
#include "foundation/winapi/KernelApi.h"
#include "foundation/winapi/RegistryApi.h"
#include "foundation/winapi/SecurityApi.h"
#include "foundation/winapi/SetupApi.h"
#include "foundation/winapi/ShellApi.h"
#include "foundation/winapi/SpoolerApi.h"
#include "foundation/winapi/UserApi.h"
#include "foundation/winapi/WinSockApi.h"
#include "platform/shellseed.h"
#include "tests/support/ScopedRoot.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <cstdlib>
#include <string>

using namespace QVWinApi;

namespace {

// Each test gets its own ScopedRoot for as long as the test object lives.
class FacadeTest : public ::testing::Test {
protected:
    qvtest::ScopedRoot m_root;
};

// A kernel facade that counts the facade's own lookups and can play a kernel library without the
// lazily bound functions.
class CountingKernel : public CKernelApi {
public:
    explicit CountingKernel(bool lacksThem) : m_lacksThem(lacksThem) {}
    // The facade's lazy slots look their functions up through this virtual method; in lacking mode
    // it fails as a missing export does, with ERROR_PROC_NOT_FOUND and null, and every call is
    // counted.
    FARPROC GetProcAddress(HMODULE hModule, LPCSTR lpProcName) override {
        ++m_lookups;
        if (m_lacksThem) {
            SetLastError(ERROR_PROC_NOT_FOUND);
            return nullptr;
        }
        return CKernelApi::GetProcAddress(hModule, lpProcName);
    }
    int m_lookups = 0;

private:
    bool m_lacksThem;
};

// The lazily bound slots keep their functions process-wide, so each check runs in a fresh process
// (a death test of the "threadsafe" style starts this program again); the exit code names the
// first check that failed.
int LazySlotsOfAKernelWithoutThem() {
    CountingKernel kernel(true);
    for (int round = 0; round < 2; ++round) {
        SetLastError(0);
        // The last error is cleared first so the check shows the call set it; the facade turns the
        // failed lookup into the function's failure value with ERROR_CALL_NOT_IMPLEMENTED, not the
        // lookup's ERROR_PROC_NOT_FOUND.
        if (kernel.GetProcessId(GetCurrentProcess()) != 0 || GetLastError() != ERROR_CALL_NOT_IMPLEMENTED) return 1;
        // type starts at 7 so the check shows a failed call leaves it unwritten.
        DWORD type = 7;
        SetLastError(0);
        if (kernel.GetProductInfo(10, 0, 0, 0, &type) || GetLastError() != ERROR_CALL_NOT_IMPLEMENTED || type != 7)
            return 2;
        SetLastError(0);
        if (kernel.GetUserGeoID(GEOCLASS_NATION) != GEOID_NOT_AVAILABLE || GetLastError() != ERROR_CALL_NOT_IMPLEMENTED)
            return 3;
    }
    // Two rounds of three functions give 2 × 3 = 6 lookups.
    return kernel.m_lookups == 6 ? 0 : 4;  // nothing found is nothing kept: every call looks again
}

int LazySlotsBindOnceAndCallThrough() {
    CountingKernel kernel(false);
    // After the first round the count stays at 3 through the next two, so later calls use the
    // bound functions.
    for (int round = 0; round < 3; ++round) {
        if (kernel.GetProcessId(GetCurrentProcess()) != GetCurrentProcessId()) return 1;
        DWORD type = 0;
        if (!kernel.GetProductInfo(10, 0, 0, 0, &type) || type != PRODUCT_PROFESSIONAL) return 2;
        if (kernel.GetUserGeoID(GEOCLASS_NATION) != 244) return 3;
        if (kernel.m_lookups != 3) return 4;  // one lookup per function, on its first call
    }
    // The cache is process-wide: another facade object finds the functions bound.
    CountingKernel other(true);
    // other lacks every function and still answers, with no lookup of its own.
    if (other.GetProcessId(GetCurrentProcess()) != GetCurrentProcessId() || other.m_lookups != 0) return 5;
    return 0;
}

TEST(FacadeLazyDeathTest, LazyKernelSlotsFailEveryTimeWhenTheKernelLibraryLacksThem) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // std::_Exit ends the child at once with the function's result, without destructors or atexit
    // handlers; ExitedWithCode(0) passes only if every check held, and a nonzero code tells which
    // failed. The empty pattern puts no demand on the output.
    EXPECT_EXIT(std::_Exit(LazySlotsOfAKernelWithoutThem()), ::testing::ExitedWithCode(0), "");
}

TEST(FacadeLazyDeathTest, LazyKernelSlotsBindToThePlatformOnceAndCallThrough) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(std::_Exit(LazySlotsBindOnceAndCallThrough()), ::testing::ExitedWithCode(0), "");
}

TEST_F(FacadeTest, LazyKernelSlotsThroughTheProcessWideFacade) {
    // The process-wide facade answers with the same values as the bound functions in the child
    // runs.
    EXPECT_EQ(g_pKernelApi->GetProcessId(GetCurrentProcess()), GetCurrentProcessId());
    DWORD type = 0;
    EXPECT_TRUE(g_pKernelApi->GetProductInfo(10, 0, 0, 0, &type));
    EXPECT_EQ(type, PRODUCT_PROFESSIONAL);
    EXPECT_EQ(g_pKernelApi->GetUserGeoID(GEOCLASS_NATION), 244);
    // A handle that names no process fails as the platform's function does.
    SetLastError(0);
    EXPECT_EQ(g_pKernelApi->GetProcessId(reinterpret_cast<HANDLE>(uintptr_t{0x1234})), 0u);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
}

TEST_F(FacadeTest, KernelForwardsResultsAndLastErrors) {
    // A manual-reset event created unsignalled times out at once; after SetEvent a wait for all of
    // one handle returns WAIT_OBJECT_0. The second CloseHandle on the closed handle fails, and its
    // ERROR_INVALID_HANDLE comes through the facade.
    HANDLE event = g_pKernelApi->CreateEventW(nullptr, TRUE, FALSE, nullptr);
    ASSERT_NE(event, nullptr);
    EXPECT_EQ(g_pKernelApi->WaitForSingleObject(event, 0), WAIT_TIMEOUT);
    EXPECT_TRUE(g_pKernelApi->SetEvent(event));
    EXPECT_EQ(g_pKernelApi->WaitForMultipleObjects(1, &event, TRUE, 0), WAIT_OBJECT_0);
    EXPECT_TRUE(g_pKernelApi->CloseHandle(event));
    SetLastError(0);
    EXPECT_FALSE(g_pKernelApi->CloseHandle(event));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);

    SetLastError(0);
    // The missing file's ERROR_FILE_NOT_FOUND reaches the caller unchanged.
    EXPECT_EQ(g_pKernelApi->GetFileAttributesW(u"C:\\missing.txt"), INVALID_FILE_ATTRIBUTES);
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
    EXPECT_TRUE(g_pKernelApi->CreateDirectoryW(u"C:\\made", nullptr));
    EXPECT_NE(g_pKernelApi->GetFileAttributesW(u"C:\\made") & FILE_ATTRIBUTE_DIRECTORY, 0u);

    OSVERSIONINFOEXW version{};
    version.dwOSVersionInfoSize = sizeof(version);
    ASSERT_TRUE(g_pKernelApi->GetVersionExW(reinterpret_cast<LPOSVERSIONINFOW>(&version)));
    EXPECT_EQ(version.dwMajorVersion, 10u);

    char source[] = "abc", target[4] = {};
    // Four bytes copy the terminator too; memcpy returns its destination.
    EXPECT_EQ(g_pKernelApi->memcpy(target, source, 4), target);
    EXPECT_STREQ(target, "abc");

    HLOCAL block = g_pKernelApi->LocalAlloc(LPTR, 16);
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(g_pKernelApi->LocalFree(block), nullptr);
    EXPECT_EQ(g_pKernelApi->GetCurrentProcessId(), GetCurrentProcessId());
}

TEST_F(FacadeTest, RegistryAndShellForward) {
    HKEY key = nullptr;
    DWORD disposition = 0;
    // Registry calls return their status as the result, not through the last error: the DWORD 42
    // makes a round trip through a created key, then a key never made gives ERROR_FILE_NOT_FOUND.
    ASSERT_EQ(g_pRegistryApi->RegCreateKeyExW(HKEY_CURRENT_USER, u"Software\\ZQ\\Facade", 0, nullptr, 0,
                                              KEY_ALL_ACCESS, nullptr, &key, &disposition),
              ERROR_SUCCESS);
    // size goes in as the buffer size and comes back as the number of bytes read.
    DWORD value = 42, read = 0, size = sizeof(read), type = 0;
    EXPECT_EQ(g_pRegistryApi->RegSetValueExW(key, u"Answer", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value),
                                             sizeof(value)),
              ERROR_SUCCESS);
    EXPECT_EQ(g_pRegistryApi->RegQueryValueExW(key, u"Answer", nullptr, &type, reinterpret_cast<LPBYTE>(&read), &size),
              ERROR_SUCCESS);
    EXPECT_EQ(read, 42u);
    EXPECT_EQ(type, static_cast<DWORD>(REG_DWORD));
    EXPECT_EQ(g_pRegistryApi->RegCloseKey(key), ERROR_SUCCESS);
    HKEY missing = nullptr;
    EXPECT_EQ(g_pRegistryApi->RegOpenKeyExW(HKEY_CURRENT_USER, u"Software\\ZQ\\Missing", 0, KEY_READ, &missing),
              static_cast<LSTATUS>(ERROR_FILE_NOT_FOUND));

    WCHAR path[MAX_PATH] = {};
    EXPECT_EQ(g_pShellApi->SHGetFolderPathW(nullptr, CSIDL_COMMON_APPDATA, nullptr, 0, path), S_OK);
    EXPECT_EQ(std::u16string(path), u"C:\\ProgramData");
}

TEST_F(FacadeTest, ShellRecordsRequestsAndAnswersAsScripted) {
    // With nothing scripted ShellExecuteW answers 42, above 32, which ShellExecute reports as
    // success. Once SetAnswers is called, the Ex call fails with ERROR_FILE_NOT_FOUND and no
    // process handle. Requests() keeps every call in order with the file it named.
    HINSTANCE result = g_pShellApi->ShellExecuteW(nullptr, u"open", u"C:\\Windows\\notepad.exe", nullptr, nullptr,
                                                 SW_SHOW);
    EXPECT_EQ(reinterpret_cast<INT_PTR>(result), 42);
    plat::shell::SetAnswers({ERROR_FILE_NOT_FOUND, SE_ERR_FNF});
    SHELLEXECUTEINFOW info{};
    info.cbSize = sizeof(info);
    info.lpFile = u"C:\\Windows\\notepad.exe";
    SetLastError(0);
    EXPECT_FALSE(g_pShellApi->ShellExecuteExW(&info));
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(info.hProcess, nullptr);
    std::vector<plat::shell::Request> requests = plat::shell::Requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].call, "ShellExecuteW");
    EXPECT_EQ(requests[1].call, "ShellExecuteExW");
    EXPECT_EQ(requests[1].file, u"C:\\Windows\\notepad.exe");
}

// A COM object that counts its references.
class Counted : public IUnknown {
public:
    // Only IID_IUnknown is answered, and out is left alone otherwise. Release never deletes, as
    // the object lives on the stack; m_refs starts at 1 for the one who made it.
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
        if (!IsEqualIID(riid, IID_IUnknown)) return E_NOINTERFACE;
        *out = this;
        AddRef();
        return S_OK;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++m_refs; }
    ULONG STDMETHODCALLTYPE Release() override { return --m_refs; }
    ULONG m_refs = 1;
};

TEST_F(FacadeTest, ComHelpers) {
    // A null interface gives E_INVALIDARG; otherwise the result is Release's own count, here 1
    // after the AddRef took it to 2.
    EXPECT_EQ(g_pComApi->ReleaseInterface(nullptr), E_INVALIDARG);
    Counted object;
    object.AddRef();
    EXPECT_EQ(g_pComApi->ReleaseInterface(&object), 1);  // Release's own result

    VARIANT destination;
    VariantInit(&destination);
    // The copy takes a reference of its own, from 1 to 2, which VariantClear gives back.
    EXPECT_EQ(g_pComApi->InterfaceToVariant(&object, &destination), S_OK);
    EXPECT_EQ(destination.vt, VT_UNKNOWN);
    EXPECT_EQ(destination.punkVal, &object);
    EXPECT_EQ(object.m_refs, 2u);  // the destination holds one reference
    EXPECT_EQ(VariantClear(&destination), S_OK);
    EXPECT_EQ(object.m_refs, 1u);

    // A failed copy throws; a null destination is not written through, a real one is marked.
    try {
        g_pComApi->InterfaceToVariant(&object, nullptr);
        ADD_FAILURE() << "no exception";
    } catch (const CComFailure& failure) {
        EXPECT_EQ(failure.Error(), E_INVALIDARG);
    }
    destination.vt = 0x7FF;  // a type that cannot be cleared, so the copy fails
    try {
        g_pComApi->InterfaceToVariant(&object, &destination);
        ADD_FAILURE() << "no exception";
    } catch (const CComFailure& failure) {
        EXPECT_EQ(failure.Error(), DISP_E_BADVARTYPE);
    }
    // After a failed copy the destination holds VT_ERROR with scode set to the HRESULT that was
    // thrown.
    EXPECT_EQ(destination.vt, VT_ERROR);
    EXPECT_EQ(destination.scode, DISP_E_BADVARTYPE);
    EXPECT_EQ(object.m_refs, 1u);  // the temporary's reference was given back both times

    GUID a{}, b{};
    EXPECT_EQ(g_pComApi->CoCreateGuid(&a), S_OK);
    EXPECT_EQ(g_pComApi->CoCreateGuid(&b), S_OK);
    EXPECT_FALSE(IsEqualGUID(a, b));
    // The top four bits of Data3 are the GUID version, and 4 marks a randomly generated one.
    EXPECT_EQ(a.Data3 >> 12, 4);
    LPSTREAM stream = nullptr;
    // With a null handle the stream allocates its own memory, and TRUE frees it when the last
    // reference is released.
    ASSERT_EQ(g_pComApi->CreateStreamOnHGlobal(nullptr, TRUE, &stream), S_OK);
    ASSERT_NE(stream, nullptr);
    ULONG written = 0;
    EXPECT_EQ(stream->Write("abc", 3, &written), S_OK);
    EXPECT_EQ(written, 3u);
    stream->Release();
}

TEST_F(FacadeTest, SecurityConvertsDescriptorsButHasNoTokens) {
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    // WD is a trustee alias that SDDL knows and XX is not, so the second string fails with
    // ERROR_INVALID_PARAMETER; the converted descriptor is freed with LocalFree, which returns
    // null on success.
    ASSERT_TRUE(g_pSecurityApi->ConvertStringSecurityDescriptorToSecurityDescriptorW(u"D:(A;;GA;;;WD)",
                                                                                    SDDL_REVISION_1, &descriptor,
                                                                                    nullptr));
    EXPECT_EQ(LocalFree(reinterpret_cast<HLOCAL>(descriptor)), nullptr);
    SetLastError(0);
    EXPECT_FALSE(g_pSecurityApi->ConvertStringSecurityDescriptorToSecurityDescriptorW(u"D:(A;;GA;;;XX)",
                                                                                     SDDL_REVISION_1, &descriptor,
                                                                                     nullptr));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);

    SECURITY_DESCRIPTOR absolute;
    EXPECT_TRUE(g_pSecurityApi->InitializeSecurityDescriptor(&absolute, SECURITY_DESCRIPTOR_REVISION));
    // A present DACL given as null makes a null DACL; dacl starts non-null so the read-back shows
    // it was written as null.
    EXPECT_TRUE(g_pSecurityApi->SetSecurityDescriptorDacl(&absolute, TRUE, nullptr, FALSE));
    BOOL present = FALSE, defaulted = TRUE;
    PACL dacl = reinterpret_cast<PACL>(&absolute);
    EXPECT_TRUE(GetSecurityDescriptorDacl(&absolute, &present, &dacl, &defaulted));
    EXPECT_TRUE(present);
    EXPECT_EQ(dacl, nullptr);

    // The process's own token can be queried; changing it is not stood in.
    HANDLE token = INVALID_HANDLE_VALUE;
    // Both the security and the kernel facade open the process token.
    ASSERT_TRUE(g_pSecurityApi->OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token));
    EXPECT_TRUE(CloseHandle(token));
    ASSERT_TRUE(g_pKernelApi->OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token));
    EXPECT_TRUE(CloseHandle(token));
    SetLastError(0);
    EXPECT_FALSE(g_pKernelApi->CheckTokenMembership(nullptr, nullptr, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_CALL_NOT_IMPLEMENTED);
}

TEST_F(FacadeTest, FamiliesNotStoodInYetFailInTheirOwnWay) {
    // The spooler is stood in: an unknown printer does not open; the default printer is not there yet.
    HANDLE printer = INVALID_HANDLE_VALUE;
    SetLastError(0);
    // const_cast because OpenPrinterW takes a non-const name.
    EXPECT_FALSE(g_pSpoolerApi->OpenPrinterW(const_cast<LPWSTR>(u"QV-4400"), &printer, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PRINTER_NAME);
    WCHAR name[64] = {};
    DWORD chars = 64;
    SetLastError(0);
    EXPECT_FALSE(g_pSpoolerApi->GetDefaultPrinterW(name, &chars));
    EXPECT_EQ(GetLastError(), ERROR_CALL_NOT_IMPLEMENTED);
    // Without a seeded state the spooler has no ports.
    DWORD needed = 7, returned = 7;
    EXPECT_TRUE(g_pSpoolerApi->EnumPortsW(nullptr, 2, nullptr, 0, &needed, &returned));
    EXPECT_EQ(needed, 0u);
    EXPECT_EQ(returned, 0u);

    SetLastError(0);
    EXPECT_EQ(g_pSetupApi->SetupOpenInfFileW(u"a.inf", nullptr, INF_STYLE_WIN4, nullptr), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_CALL_NOT_IMPLEMENTED);
    // Configuration-manager calls report through their CONFIGRET result, not the last error.
    EXPECT_EQ(g_pSetupApi->CM_Disable_DevNode(1, CM_DISABLE_POLITE), CR_CALL_NOT_IMPLEMENTED);
    // The device tree is stood in: an empty one has no nodes.
    DEVINST node = 0;
    EXPECT_EQ(g_pSetupApi->CM_Locate_DevNodeW(&node, nullptr, CM_LOCATE_DEVNODE_NORMAL), CR_NO_SUCH_DEVNODE);

    ULONG size = 0;  // adapters are stood in (the host's interfaces): a size query
    // With a null buffer the call reports ERROR_BUFFER_OVERFLOW and writes the size it needs into
    // size.
    EXPECT_EQ(g_pIPHelperApi->GetAdaptersAddresses(0, 0, nullptr, nullptr, &size), ERROR_BUFFER_OVERFLOW);
    EXPECT_GT(size, 0u);
    EXPECT_EQ(g_pIPHelperApi->IcmpCreateFile(), INVALID_HANDLE_VALUE);

    HCRYPTPROV provider = 0;  // the verify-context provider is stood in; certificate stores are not
    EXPECT_TRUE(g_pCryptApi->CryptAcquireContextW(&provider, nullptr, nullptr, PROV_RSA_FULL, CRYPT_VERIFYCONTEXT));
    EXPECT_TRUE(g_pCryptApi->CryptReleaseContext(provider, 0));
    SetLastError(0);
    EXPECT_EQ(g_pCryptApi->CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0, CERT_SYSTEM_STORE_LOCAL_MACHINE, u"ROOT"),
              nullptr);
    EXPECT_EQ(GetLastError(), ERROR_CALL_NOT_IMPLEMENTED);
}

TEST_F(FacadeTest, WinSockForwards) {
    WSADATA data{};
    ASSERT_EQ(g_pWinSockApi->WSAStartup(MAKEWORD(2, 2), &data), 0);
    SOCKET s = g_pWinSockApi->WSASocketW(AF_INET, SOCK_STREAM, IPPROTO_TCP, nullptr, 0, 0);
    EXPECT_NE(s, INVALID_SOCKET);
    EXPECT_EQ(g_pWinSockApi->closesocket(s), 0);
    // send on INVALID_SOCKET fails, and WSAGetLastError gives WSAENOTSOCK.
    EXPECT_EQ(g_pWinSockApi->send(INVALID_SOCKET, "x", 1, 0), SOCKET_ERROR);
    EXPECT_EQ(g_pWinSockApi->WSAGetLastError(), WSAENOTSOCK);
    // result starts non-null so ASSERT_NE shows getaddrinfo wrote it; the numeric host needs no
    // name lookup.
    PADDRINFOA result = reinterpret_cast<PADDRINFOA>(&data);
    EXPECT_EQ(g_pWinSockApi->getaddrinfo("127.0.0.1", "80", nullptr, &result), 0);
    ASSERT_NE(result, nullptr);
    EXPECT_EQ(result->ai_family, AF_INET);
    g_pWinSockApi->freeaddrinfo(result);
    EXPECT_EQ(g_pWinSockApi->WSACleanup(), 0);
    // One startup allows one cleanup: the second fails with WSANOTINITIALISED.
    EXPECT_EQ(g_pWinSockApi->WSACleanup(), SOCKET_ERROR);
    EXPECT_EQ(g_pWinSockApi->WSAGetLastError(), WSANOTINITIALISED);
}

TEST_F(FacadeTest, UserMessagesAndWaits) {
    // Registered messages lie at 0xC000 or above, and names are compared without regard to case;
    // an empty name gives 0 with ERROR_INVALID_PARAMETER.
    UINT first = g_pUserApi->RegisterWindowMessageW(u"QVStatusChanged");
    EXPECT_GE(first, 0xC000u);
    EXPECT_EQ(g_pUserApi->RegisterWindowMessageW(u"qvstatuschanged"), first);
    EXPECT_NE(g_pUserApi->RegisterWindowMessageW(u"QVOther"), first);
    SetLastError(0);
    EXPECT_EQ(g_pUserApi->RegisterWindowMessageW(u""), 0u);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);

    MSG message{};
    EXPECT_FALSE(g_pUserApi->PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE));
    // The event is manual-reset and starts signalled, so the zero-timeout wait sees it; after
    // ResetEvent the 10 ms wait times out. The Ex form is reached through the kernel facade.
    HANDLE event = CreateEventW(nullptr, TRUE, TRUE, nullptr);
    EXPECT_EQ(g_pUserApi->MsgWaitForMultipleObjects(1, &event, FALSE, 0, QS_ALLINPUT), WAIT_OBJECT_0);
    ResetEvent(event);
    EXPECT_EQ(g_pKernelApi->MsgWaitForMultipleObjectsEx(1, &event, 10, QS_ALLINPUT, 0), WAIT_TIMEOUT);
    CloseHandle(event);
    SetLastError(0);
    EXPECT_FALSE(g_pUserApi->AllowSetForegroundWindow(ASFW_ANY));
    EXPECT_EQ(GetLastError(), ERROR_CALL_NOT_IMPLEMENTED);
}

}  // namespace
