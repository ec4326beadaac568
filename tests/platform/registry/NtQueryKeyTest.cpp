// NtQueryKey, bound by name from "ntdll.dll": the kernel's name of an open key.
#include <windows.h>

#include "tests/support/ScopedRoot.h"
#include "win/winternl.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

namespace {

using NtQueryKeyFn = NTSTATUS(NTAPI*)(HANDLE, KEY_INFORMATION_CLASS, PVOID, ULONG, PULONG);

TEST(NtQueryKey, GivesTheKernelNameOfAKey) {
    qvtest::ScopedRoot root;
    HMODULE ntdll = LoadLibraryW(u"ntdll.dll");
    ASSERT_NE(ntdll, nullptr);
    // The function is looked up by name in the loaded module; a null result stops the test.
    auto query = reinterpret_cast<NtQueryKeyFn>(GetProcAddress(ntdll, "NtQueryKey"));
    ASSERT_NE(query, nullptr);

    // The expected kernel names show where each hive lands: HKEY_CLASSES_ROOT under the machine's
    // SOFTWARE\Classes, and HKEY_CURRENT_USER under \REGISTRY\USER followed by a user SID.
    const struct {
        HKEY hive;
        const char16_t* path;
        std::u16string expected;
    } cases[] = {
        {HKEY_LOCAL_MACHINE, u"System\\CurrentControlSet\\Control\\Class\\{6BDD1FC6-810F-11D0-BEC7-08002BE2092F}\\0003",
         u"\\REGISTRY\\MACHINE\\System\\CurrentControlSet\\Control\\Class\\{6BDD1FC6-810F-11D0-BEC7-08002BE2092F}\\0003"},
        {HKEY_CURRENT_USER, u"Software\\ZQ", u"\\REGISTRY\\USER\\S-1-5-21-0-0-0-1000\\Software\\ZQ"},
        {HKEY_CLASSES_ROOT, u"CLSID", u"\\REGISTRY\\MACHINE\\SOFTWARE\\Classes\\CLSID"},
    };
    for (const auto& c : cases) {
        HKEY key = nullptr;
        ASSERT_EQ(RegCreateKeyExW(c.hive, c.path, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr), ERROR_SUCCESS);
        HANDLE handle = reinterpret_cast<HANDLE>(key);
        // The caller asks for the size first, then reads the name into a buffer of that size.
        ULONG needed = 0;
        ASSERT_EQ(query(handle, KeyNameInformation, nullptr, 0, &needed), STATUS_BUFFER_TOO_SMALL);
        // The size is the 4-byte NameLength field plus two bytes per character, with no
        // terminator. For example, \REGISTRY\MACHINE\SOFTWARE\Classes\CLSID has 40 characters, so
        // it needs 84 bytes.
        ASSERT_EQ(needed, 4 + c.expected.size() * 2);
        std::vector<BYTE> buffer(needed + 2);
        ASSERT_EQ(query(handle, KeyNameInformation, buffer.data(), needed, &needed), STATUS_SUCCESS);
        auto* info = reinterpret_cast<KEY_NAME_INFORMATION*>(buffer.data());
        // NameLength counts bytes, so it is halved to give the character count.
        EXPECT_EQ(std::u16string(info->Name, info->NameLength / 2), c.expected);
        // A short buffer: as much as fits, and the whole length.
        std::fill(buffer.begin(), buffer.end(), BYTE{0});
        // With 10 bytes, only the 4-byte length and 3 characters fit (6 bytes).
        // STATUS_BUFFER_OVERFLOW still leaves the full NameLength and those first characters in
        // the buffer.
        ASSERT_EQ(query(handle, KeyNameInformation, buffer.data(), 10, &needed), STATUS_BUFFER_OVERFLOW);
        EXPECT_EQ(info->NameLength, c.expected.size() * 2);
        EXPECT_EQ(std::u16string(info->Name, 3), c.expected.substr(0, 3));
        // Any class other than KeyNameInformation returns STATUS_NOT_IMPLEMENTED.
        EXPECT_EQ(query(handle, KeyBasicInformation, buffer.data(), needed, &needed), STATUS_NOT_IMPLEMENTED);
        RegCloseKey(key);
    }
    ULONG needed = 0;
    // A value that is not an open key gives STATUS_INVALID_HANDLE.
    EXPECT_EQ(query(reinterpret_cast<HANDLE>(uintptr_t{0x7777}), KeyNameInformation, nullptr, 0, &needed),
              STATUS_INVALID_HANDLE);
    FreeLibrary(ntdll);
}

}  // namespace
