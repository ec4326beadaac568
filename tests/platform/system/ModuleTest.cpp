// Tests of the module functions: file names, handles from addresses, loading and symbols.
#include <gtest/gtest.h>

#include <windows.h>

#include <string>

#include "platform/text.h"
#include "win/module.h"
#include "win/process.h"
#include "win/processenv.h"
#include "win/security.h"
#include "win/sysinfo.h"

namespace {

// The result is the number of characters stored, without the terminator when the name fits.
std::u16string ModuleFileName(HMODULE module) {
    WCHAR buf[1024];
    DWORD n = GetModuleFileNameW(module, buf, 1024);
    return std::u16string(buf, n);
}

// If no '/' is found, npos + 1 wraps to 0 and the whole path is returned.
std::u16string BaseName(const std::u16string& path) { return path.substr(path.find_last_of(u'/') + 1); }

TEST(Module, AddressInsideWinplatNamesItsLibrary) {
    HMODULE module = nullptr;
    // FROM_ADDRESS reads the name argument as an address inside the module; UNCHANGED_REFCOUNT
    // takes no reference, so no FreeLibrary follows.
    ASSERT_TRUE(GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                                   reinterpret_cast<LPCWSTR>(&GetModuleFileNameW), &module));
    ASSERT_NE(nullptr, module);
    std::u16string path = ModuleFileName(module);
    EXPECT_EQ(u"libwinplat.so", BaseName(path));
    EXPECT_EQ(module, GetModuleHandleW(u"LIBWINPLAT.SO"));  // base names ignore case

    // an address in the program is the program
    static int inProgram = 0;
    // The address of a static variable lies in the program's own image.
    ASSERT_TRUE(GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                                   reinterpret_cast<LPCWSTR>(&inProgram), &module));
    EXPECT_EQ(GetModuleHandleW(nullptr), module);

    SetLastError(0);
    // Address 16 lies in no module, so the call fails and still writes nullptr to module.
    EXPECT_FALSE(GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS, reinterpret_cast<LPCWSTR>(uintptr_t{16}), &module));
    EXPECT_EQ(nullptr, module);
    EXPECT_EQ(ERROR_MOD_NOT_FOUND, GetLastError());
    EXPECT_EQ(nullptr, GetModuleHandleW(u"no-such-module.so"));
    EXPECT_EQ(ERROR_MOD_NOT_FOUND, GetLastError());
}

TEST(Module, ProgramFileNameAndShortBuffer) {
    std::u16string program = ModuleFileName(nullptr);
    EXPECT_EQ(u"platform_system_test", BaseName(program));
    EXPECT_EQ(program, ModuleFileName(GetModuleHandleW(nullptr)));

    // a short buffer gets the truncated, terminated name, the result is its size
    WCHAR small[6];
    SetLastError(0);
    // A 6-character buffer gets 5 characters and the terminator; the result equals the buffer size
    // and the error is ERROR_INSUFFICIENT_BUFFER.
    EXPECT_EQ(6u, GetModuleFileNameW(nullptr, small, 6));
    EXPECT_EQ(ERROR_INSUFFICIENT_BUFFER, GetLastError());
    EXPECT_EQ(program.substr(0, 5), std::u16string(small));

    char narrow[1024];
    DWORD n = GetModuleFileNameA(nullptr, narrow, sizeof narrow);
    // The test expects the narrow name to have as many chars as the wide one.
    EXPECT_EQ(program.size(), n);

    // the command line starts with the program as started
    std::u16string line = GetCommandLineW();
    EXPECT_NE(std::u16string::npos, line.find(u"platform_system_test"));
}

TEST(Module, LoadLibraryAndProcAddress) {
    // The path macro is UTF-8 and is converted to UTF-16 for the wide call.
    std::u16string path = plat::Utf8ToUtf16(QV_VERSIONED_TWO_PATH);
    HMODULE lib = LoadLibraryW(path.c_str());
    ASSERT_NE(nullptr, lib);
    EXPECT_EQ(path, ModuleFileName(lib));
    // GetProcAddress returns a generic FARPROC, which is cast to the export's real type before
    // calling.
    auto marker = reinterpret_cast<int (*)()>(GetProcAddress(lib, "QvVersionedTwoMarker"));
    ASSERT_NE(nullptr, marker);
    EXPECT_EQ(2, marker());
    SetLastError(0);
    EXPECT_EQ(nullptr, GetProcAddress(lib, "NoSuchExport"));
    EXPECT_EQ(ERROR_PROC_NOT_FOUND, GetLastError());
    // a reference taken by GetModuleHandleExW keeps the library after the first FreeLibrary
    HMODULE again = nullptr;
    // Flags 0 take a second reference on the same module.
    ASSERT_TRUE(GetModuleHandleExW(0, path.c_str(), &again));
    EXPECT_EQ(lib, again);
    EXPECT_TRUE(FreeLibrary(lib));
    EXPECT_EQ(lib, GetModuleHandleW(path.c_str()));
    EXPECT_TRUE(FreeLibrary(again));

    SetLastError(0);
    EXPECT_EQ(nullptr, LoadLibraryW(u"/no/such/library.so"));
    EXPECT_EQ(ERROR_MOD_NOT_FOUND, GetLastError());
    // 0x1000 is not a loaded module handle, so FreeLibrary fails with ERROR_INVALID_HANDLE.
    EXPECT_FALSE(FreeLibrary(reinterpret_cast<HMODULE>(uintptr_t{0x1000})));
    EXPECT_EQ(ERROR_INVALID_HANDLE, GetLastError());
}

// Any spelling of kernel32 or advapi32, with or without extension or the system directory,
// resolves to the one platform module.
TEST(Module, SystemLibrariesBoundByNameAreThePlatformItself) {
    HMODULE platform = nullptr;
    ASSERT_TRUE(GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                                   reinterpret_cast<LPCWSTR>(&GetProcAddress), &platform));
    for (const char16_t* name : {u"Kernel32.dll", u"KERNEL32.DLL", u"kernel32", u"advapi32.dll", u"AdvApi32",
                                 u"C:\\Windows\\System32\\kernel32.dll"}) {
        // Each load adds a reference that the FreeLibrary at the end of the loop body releases.
        HMODULE module = LoadLibraryW(name);
        EXPECT_EQ(platform, module) << plat::Utf16ToUtf8(name);
        EXPECT_EQ(platform, GetModuleHandleW(name));
        struct Bound {
            const char* name;
            FARPROC address;
        } bound[] = {
            {"GetProcessId", reinterpret_cast<FARPROC>(&GetProcessId)},
            {"GetProductInfo", reinterpret_cast<FARPROC>(&GetProductInfo)},
            {"GetUserGeoID", reinterpret_cast<FARPROC>(&GetUserGeoID)},
            {"ConvertStringSecurityDescriptorToSecurityDescriptorW",
             reinterpret_cast<FARPROC>(&ConvertStringSecurityDescriptorToSecurityDescriptorW)},
        };
        // Each bound name resolves to the same address as the function linked into the test.
        for (const Bound& b : bound) EXPECT_EQ(b.address, GetProcAddress(module, b.name)) << b.name;
        // Lookup matches names case-sensitively, so the lowercase spelling misses; only bound
        // names resolve.
        for (const char* missing : {"getprocessid", "NoSuchFunction", "CreateFileW"}) {
            SetLastError(0);
            EXPECT_EQ(nullptr, GetProcAddress(module, missing)) << missing;
            EXPECT_EQ(ERROR_PROC_NOT_FOUND, GetLastError());
        }
        EXPECT_TRUE(FreeLibrary(module));
    }
    EXPECT_NE(nullptr, GetModuleHandleW(u"kernel32.dll"));  // the platform stays loaded
    // Another base name, another directory or another library is not bound and fails with
    // ERROR_MOD_NOT_FOUND.
    for (const char16_t* other : {u"kernel33.dll", u"C:\\Other\\kernel32.dll", u"user32.dll"}) {
        SetLastError(0);
        EXPECT_EQ(nullptr, LoadLibraryW(other));
        EXPECT_EQ(ERROR_MOD_NOT_FOUND, GetLastError());
    }

    // The functions themselves.
    auto getProcessId = reinterpret_cast<DWORD (*)(HANDLE)>(GetProcAddress(platform, "GetProcessId"));
    ASSERT_NE(nullptr, getProcessId);
    EXPECT_EQ(GetCurrentProcessId(), getProcessId(GetCurrentProcess()));
    SetLastError(0);
    // A made-up handle gives 0 and ERROR_INVALID_HANDLE.
    EXPECT_EQ(0u, GetProcessId(reinterpret_cast<HANDLE>(uintptr_t{0x1234})));
    EXPECT_EQ(ERROR_INVALID_HANDLE, GetLastError());
    DWORD type = 0;
    EXPECT_TRUE(GetProductInfo(10, 0, 0, 0, &type));
    EXPECT_EQ(PRODUCT_PROFESSIONAL, type);
    // A null output pointer makes the call fail.
    EXPECT_FALSE(GetProductInfo(10, 0, 0, 0, nullptr));
    EXPECT_EQ(244, GetUserGeoID(GEOCLASS_NATION));
    // Class 14 is not answered and gives GEOID_NOT_AVAILABLE.
    EXPECT_EQ(GEOID_NOT_AVAILABLE, GetUserGeoID(14));
}

}  // namespace
