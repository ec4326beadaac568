// The Reg* functions: values of every type, error codes, enumeration, last-write times, the
// merged classes view, and many threads writing at once.
#include <windows.h>

#include "platform/regstamp.h"
#include "platform/root.h"
#include "platform/unique_hkey.h"
#include "tests/platform/registry/RegistryTestUtil.h"
#include "tests/support/ScopedRoot.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <functional>
#include <thread>

using namespace regtest;

namespace {

// Each test gets a fresh fixture and with it a ScopedRoot member; its Path() is the folder holding
// the registry file, which the tests that reload or damage that file use.
class RegistryApi : public ::testing::Test {
protected:
    qvtest::ScopedRoot m_root;
};

// Writes one value of each type, including the key's unnamed default value, then reads them back
// under differently cased names to check type, size and content.
TEST_F(RegistryApi, ValuesOfEveryTypeComeBackWithTheirTypeAndSize) {
    auto key = Create(HKEY_CURRENT_USER, u"Software\\ZQ\\QV\\Logging");
    const BYTE binary[] = {0, 1, 2, 0xFF};
    const ULONGLONG qword = 0x1122334455667788ull;
    // The literal has an embedded terminator plus the implicit one, so sizeof covers "one", "two"
    // and the closing double terminator: 9 char16_t, 18 bytes.
    const char16_t multi[] = u"one\0two\0";
    ASSERT_EQ(ERROR_SUCCESS, SetString(key.get(), u"LogFileName", u"%TEMP%\\qv.log"));
    ASSERT_EQ(ERROR_SUCCESS, SetString(key.get(), u"Expand", u"%TEMP%", REG_EXPAND_SZ));
    ASSERT_EQ(ERROR_SUCCESS, SetDword(key.get(), u"LogCategories", 0xFFFFFFFFu));
    ASSERT_EQ(ERROR_SUCCESS, RegSetValueExW(key.get(), u"Bin", 0, REG_BINARY, binary, sizeof(binary)));
    // REG_QWORD data is the eight bytes of the integer in memory order, which is why the read-back
    // is compared bytewise with memcmp.
    ASSERT_EQ(ERROR_SUCCESS, RegSetValueExW(key.get(), u"Q", 0, REG_QWORD, reinterpret_cast<const BYTE*>(&qword), 8));
    ASSERT_EQ(ERROR_SUCCESS, RegSetValueExW(key.get(), u"Multi", 0, REG_MULTI_SZ, reinterpret_cast<const BYTE*>(multi), sizeof(multi)));
    ASSERT_EQ(ERROR_SUCCESS, SetString(key.get(), u"", u"default"));

    // A string's size counts bytes with the terminator; the size query needs no buffer.
    DWORD type = 0, size = 0;
    // The name is given in lower case although it was set as LogFileName, so this also checks that
    // value lookup ignores case.
    ASSERT_EQ(ERROR_SUCCESS, RegQueryValueExW(key.get(), u"logfilename", nullptr, &type, nullptr, &size));
    EXPECT_EQ(REG_SZ, type);
    // "%TEMP%\qv.log" has 13 characters; with the terminator that is 14 char16_t, 28 bytes.
    EXPECT_EQ(14u * 2, size);
    // The REG_SZ text comes back exactly as stored, with %TEMP% left unexpanded.
    EXPECT_EQ(u"%TEMP%\\qv.log", Query(key.get(), u"LOGFILENAME").Text());
    EXPECT_EQ(REG_EXPAND_SZ, Query(key.get(), u"Expand").type);
    Read dword = Query(key.get(), u"LogCategories");
    EXPECT_EQ(REG_DWORD, dword.type);
    EXPECT_EQ(4u, dword.data.size());
    EXPECT_EQ(0xFFFFFFFFu, dword.Dword());
    EXPECT_EQ(std::vector<BYTE>(binary, binary + 4), Query(key.get(), u"Bin").data);
    Read q = Query(key.get(), u"Q");
    EXPECT_EQ(REG_QWORD, q.type);
    EXPECT_EQ(0, std::memcmp(q.data.data(), &qword, 8));
    // Only the size is checked: all 18 bytes, both terminators included, are kept.
    EXPECT_EQ(sizeof(multi), Query(key.get(), u"Multi").data.size());
    // The empty name addresses the key's default value.
    EXPECT_EQ(u"default", Query(key.get(), u"").Text());

    // Replacing a value keeps one value; names keep the case they were first given.
    ASSERT_EQ(ERROR_SUCCESS, SetDword(key.get(), u"LOGCATEGORIES", 0));
    DWORD values = 0;
    ASSERT_EQ(ERROR_SUCCESS, RegQueryInfoKeyW(key.get(), nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &values,
                                              nullptr, nullptr, nullptr, nullptr));
    // Seven: the six named values plus the default one; the write just before, under an upper-case
    // name, replaced LogCategories rather than adding an eighth.
    EXPECT_EQ(7u, values);
    WCHAR name[64];
    DWORD nameLength = 64;
    // Index 2 is LogCategories because values enumerate in the order they were first created, and
    // the name keeps its first casing after the rewrite as LOGCATEGORIES.
    ASSERT_EQ(ERROR_SUCCESS, RegEnumValueW(key.get(), 2, name, &nameLength, nullptr, &type, nullptr, nullptr));
    EXPECT_EQ(u"LogCategories", std::u16string(name, nameLength));
    EXPECT_EQ(0u, Query(key.get(), u"LogCategories").Dword());
}

// Runs a table of calls that mostly fail and checks each return code, then checks what failed
// calls leave in their out-parameters and how a handle behaves after closing.
TEST_F(RegistryApi, ErrorCodes) {
    auto key = Create(HKEY_CURRENT_USER, u"Software\\T");
    // Child gets a subkey so that deleting Child has to fail in the table below.
    Create(key.get(), u"Child\\Grandchild");
    ASSERT_EQ(ERROR_SUCCESS, SetString(key.get(), u"S", u"text"));
    plat::unique_hkey readOnly, writeOnly, doomed;
    // readOnly and writeOnly refer to the same key as key but with narrower rights; a null subkey
    // name reopens key itself.
    ASSERT_EQ(ERROR_SUCCESS, RegOpenKeyExW(HKEY_CURRENT_USER, u"Software\\T", 0, KEY_READ, readOnly.put()));
    ASSERT_EQ(ERROR_SUCCESS, RegOpenKeyExW(key.get(), nullptr, 0, KEY_SET_VALUE, writeOnly.put()));
    // doomed keeps an open handle to a key deleted on the next line through a lower-case name, for
    // the ERROR_KEY_DELETED cases.
    doomed = Create(key.get(), u"Doomed");
    ASSERT_EQ(ERROR_SUCCESS, RegDeleteKeyW(key.get(), u"doomed"));
    HKEY bogus = reinterpret_cast<HKEY>(static_cast<uintptr_t>(0x7770));
    // out starts non-null so the check after the table can show that failed calls wrote null into
    // it.
    HKEY out = reinterpret_cast<HKEY>(static_cast<uintptr_t>(1));
    BYTE buffer[4];
    DWORD size = sizeof(buffer);
    // Three characters hold the value name S with its terminator but not the subkey name Child,
    // which decides the two index-0 enumeration outcomes below.
    WCHAR name[3];
    DWORD nameLength = 3;

    // Each case names itself in the failure message; every lambda captures by reference and shares
    // size, nameLength and out, so cases that need a particular size or length set it first.
    struct Case {
        const char* what;
        std::function<LONG()> call;
        LONG expected;
    } cases[] = {
        {"open a missing key", [&] { return RegOpenKeyExW(HKEY_CURRENT_USER, u"Software\\Missing\\Deeper", 0, KEY_READ, &out); }, ERROR_FILE_NOT_FOUND},
        {"open without a result slot", [&] { return RegOpenKeyExW(key.get(), u"Child", 0, KEY_READ, nullptr); }, ERROR_INVALID_PARAMETER},
        {"open below an unknown handle", [&] { return RegOpenKeyExW(bogus, u"Child", 0, KEY_READ, &out); }, ERROR_INVALID_HANDLE},
        {"open with a leading backslash", [&] { return RegOpenKeyExW(key.get(), u"\\Child", 0, KEY_READ, &out); }, ERROR_BAD_PATHNAME},
        {"query a missing value", [&] { return RegQueryValueExW(key.get(), u"Nope", nullptr, nullptr, nullptr, &size); }, ERROR_FILE_NOT_FOUND},
        {"query with data but no size", [&] { return RegQueryValueExW(key.get(), u"S", nullptr, nullptr, buffer, nullptr); }, ERROR_INVALID_PARAMETER},
        {"query into too small a buffer", [&] { size = sizeof(buffer); return RegQueryValueExW(key.get(), u"S", nullptr, nullptr, buffer, &size); }, ERROR_MORE_DATA},
        {"query through a write-only key", [&] { return RegQueryValueExW(writeOnly.get(), u"S", nullptr, nullptr, nullptr, &size); }, ERROR_ACCESS_DENIED},
        {"set through a read-only key", [&] { return SetDword(readOnly.get(), u"X", 1); }, ERROR_ACCESS_DENIED},
        {"create below a read-only key", [&] { return RegCreateKeyExW(readOnly.get(), u"New", 0, nullptr, 0, KEY_READ, nullptr, &out, nullptr); }, ERROR_ACCESS_DENIED},
        {"delete a key that has subkeys", [&] { return RegDeleteKeyW(key.get(), u"Child"); }, ERROR_ACCESS_DENIED},
        {"delete a hive", [&] { return RegDeleteKeyW(HKEY_CURRENT_USER, u""); }, ERROR_ACCESS_DENIED},
        {"delete a missing key", [&] { return RegDeleteKeyW(key.get(), u"Nope"); }, ERROR_FILE_NOT_FOUND},
        {"delete a missing value", [&] { return RegDeleteValueW(key.get(), u"Nope"); }, ERROR_FILE_NOT_FOUND},
        {"enumerate past the end", [&] { nameLength = 3; return RegEnumKeyExW(key.get(), 1, name, &nameLength, nullptr, nullptr, nullptr, nullptr); }, ERROR_NO_MORE_ITEMS},
        {"enumerate into too short a name", [&] { nameLength = 3; return RegEnumKeyExW(key.get(), 0, name, &nameLength, nullptr, nullptr, nullptr, nullptr); }, ERROR_MORE_DATA},
        {"enumerate values past the end", [&] { nameLength = 3; return RegEnumValueW(key.get(), 1, name, &nameLength, nullptr, nullptr, nullptr, nullptr); }, ERROR_NO_MORE_ITEMS},
        {"enumerate a value into too small a buffer", [&] { nameLength = 3; size = 2; return RegEnumValueW(key.get(), 0, name, &nameLength, nullptr, nullptr, buffer, &size); }, ERROR_MORE_DATA},
        {"delete a missing tree", [&] { return RegDeleteTreeW(key.get(), u"Nope"); }, ERROR_FILE_NOT_FOUND},
        {"set through a key deleted meanwhile", [&] { return SetDword(doomed.get(), u"X", 1); }, ERROR_KEY_DELETED},
        {"query a key deleted meanwhile", [&] { return RegQueryValueExW(doomed.get(), u"X", nullptr, nullptr, nullptr, &size); }, ERROR_KEY_DELETED},
        {"create a name over 255 characters", [&] { return RegCreateKeyExW(key.get(), std::u16string(256, u'n').c_str(), 0, nullptr, 0, KEY_READ, nullptr, &out, nullptr); }, ERROR_INVALID_PARAMETER},
        {"create deeper than 512 levels", [&] { std::u16string deep; for (int i = 0; i < 511; ++i) deep += u"d\\"; return RegCreateKeyExW(key.get(), deep.c_str(), 0, nullptr, 0, KEY_READ, nullptr, &out, nullptr); }, ERROR_INVALID_PARAMETER},
        {"close an unknown handle", [&] { return RegCloseKey(bogus); }, ERROR_INVALID_HANDLE},
        {"close a predefined key", [&] { return RegCloseKey(HKEY_CURRENT_USER); }, ERROR_SUCCESS},
    };
    // Cases run in table order; none changes the tree, since every write, create and delete in the
    // table is meant to fail.
    for (const Case& c : cases) EXPECT_EQ(c.expected, c.call()) << c.what;

    // Null here means the failed calls overwrote the non-null start value.
    EXPECT_EQ(nullptr, out) << "a failed open clears the result";
    // Two bytes cannot hold the 10 bytes of S.
    size = 2;
    ASSERT_EQ(ERROR_MORE_DATA, RegQueryValueExW(key.get(), u"S", nullptr, nullptr, buffer, &size));
    // "text" is 4 characters plus terminator, 5 char16_t, 10 bytes.
    EXPECT_EQ(10u, size) << "ERROR_MORE_DATA reports the size needed";

    HKEY closed = nullptr;
    ASSERT_EQ(ERROR_SUCCESS, RegOpenKeyExW(key.get(), u"Child", 0, KEY_READ, &closed));
    EXPECT_EQ(ERROR_SUCCESS, RegCloseKey(closed));
    // Closing the same handle a second time is reported as an unknown handle.
    EXPECT_EQ(ERROR_INVALID_HANDLE, RegCloseKey(closed));
}

// Checks case-insensitive create and open, sorted subkey enumeration, the longest-name count, and
// both forms of RegDeleteTreeW.
TEST_F(RegistryApi, KeysAreCaseInsensitiveAndEnumerateInNameOrder) {
    auto parent = Create(HKEY_LOCAL_MACHINE, u"Software\\Vendor");
    DWORD disposition = 0;
    plat::unique_hkey k;
    ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExW(parent.get(), u"beta", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, k.put(), &disposition));
    EXPECT_EQ(REG_CREATED_NEW_KEY, disposition);
    // The same name in other case opens the existing key; only the disposition tells the two calls
    // apart.
    ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExW(parent.get(), u"BETA", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, k.put(), &disposition));
    EXPECT_EQ(REG_OPENED_EXISTING_KEY, disposition);
    Create(parent.get(), u"Alpha");
    Create(parent.get(), u"gamma\\deep\\deeper");
    // Sorted without regard to case and listed in the case each name was created with; only gamma,
    // the first level of gamma\deep\deeper, appears.
    EXPECT_EQ((std::vector<std::u16string>{u"Alpha", u"beta", u"gamma"}), Subkeys(parent.get()));
    // Mixed case and a trailing backslash still find gamma's subkey deep.
    ASSERT_EQ(ERROR_SUCCESS, RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\vendor\\GAMMA\\Deep\\", 0, KEY_READ, k.put()));

    DWORD subkeys = 0, maxName = 0;
    ASSERT_EQ(ERROR_SUCCESS, RegQueryInfoKeyW(parent.get(), nullptr, nullptr, nullptr, &subkeys, &maxName, nullptr,
                                              nullptr, nullptr, nullptr, nullptr, nullptr));
    EXPECT_EQ(3u, subkeys);
    // maxName counts characters without the terminator; Alpha and gamma both have 5.
    EXPECT_EQ(5u, maxName);

    // A tree goes at once; with no subkey named, the key is emptied and stays.
    ASSERT_EQ(ERROR_SUCCESS, RegDeleteTreeW(parent.get(), u"Gamma"));
    // Deleting gamma by the name Gamma removed its subkeys as well, which a plain RegDeleteKeyW
    // refuses to do.
    EXPECT_EQ(ERROR_FILE_NOT_FOUND, RegOpenKeyExW(parent.get(), u"gamma\\deep", 0, KEY_READ, k.put()));
    ASSERT_EQ(ERROR_SUCCESS, SetDword(parent.get(), u"V", 1));
    // V is set first so the checks below show that values go as well as subkeys.
    ASSERT_EQ(ERROR_SUCCESS, RegDeleteTreeW(parent.get(), nullptr));
    EXPECT_TRUE(Subkeys(parent.get()).empty());
    EXPECT_EQ(ERROR_FILE_NOT_FOUND, Query(parent.get(), u"V").error);
    EXPECT_EQ(ERROR_SUCCESS, RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"Software\\Vendor", 0, KEY_READ, k.put()));
}

// Compares last-write times of a key and its parent before and after each kind of operation.
TEST_F(RegistryApi, LastWriteTimeMovesOnlyWhenTheKeyChanges) {
    auto module = Create(HKEY_CURRENT_USER, u"Software\\ZQ\\QV\\Logging\\app.exe\\Utils");
    auto source = Create(module.get(), u"logmodule.cpp");
    ULONGLONG moduleTime = LastWrite(module.get());
    ULONGLONG sourceTime = LastWrite(source.get());

    // Reading, opening and re-creating an existing key change nothing.
    Query(source.get(), u"LogOptions");
    Subkeys(module.get());
    // A differently cased name, so this opens the existing key instead of adding one.
    Create(module.get(), u"LogModule.cpp");
    plat::unique_hkey again;
    ASSERT_EQ(ERROR_SUCCESS, RegOpenKeyExW(module.get(), u"logmodule.cpp", 0, KEY_READ, again.put()));
    EXPECT_EQ(moduleTime, LastWrite(module.get()));
    EXPECT_EQ(sourceTime, LastWrite(source.get()));

    // A value moves the key's own time, not its parent's.
    ASSERT_EQ(ERROR_SUCCESS, SetDword(source.get(), u"LogInfoDetailLevel", 3));
    ULONGLONG afterValue = LastWrite(source.get());
    EXPECT_GT(afterValue, sourceTime);
    // Writing a value under source leaves module's time unchanged.
    EXPECT_EQ(moduleTime, LastWrite(module.get()));
    FILETIME enumerated{};
    WCHAR name[64];
    DWORD length = 64;
    ASSERT_EQ(ERROR_SUCCESS, RegEnumKeyExW(module.get(), 0, name, &length, nullptr, nullptr, nullptr, &enumerated));
    // Index 0 is logmodule.cpp, module's only subkey here; joining the FILETIME's high and low
    // halves gives the same 64-bit number LastWrite returned.
    EXPECT_EQ(afterValue, (ULONGLONG(enumerated.dwHighDateTime) << 32) | enumerated.dwLowDateTime);

    // A new or deleted subkey moves the parent; so does a deleted value.
    Create(module.get(), u"other.cpp");
    ULONGLONG afterSubkey = LastWrite(module.get());
    EXPECT_GT(afterSubkey, moduleTime);
    ASSERT_EQ(ERROR_SUCCESS, RegDeleteKeyW(module.get(), u"other.cpp"));
    // Deleting the subkey moves the parent's time again, past the time set by creating it.
    EXPECT_GT(LastWrite(module.get()), afterSubkey);
    ASSERT_EQ(ERROR_SUCCESS, RegDeleteValueW(source.get(), u"LogInfoDetailLevel"));
    EXPECT_GT(LastWrite(source.get()), afterValue);
}

// Keys under HKEY_CLASSES_ROOT come from both Software\Classes trees; the test checks which side
// wins for a shared key and where new keys are stored.
TEST_F(RegistryApi, ClassesRootMergesUserOverMachine) {
    auto machine = Create(HKEY_LOCAL_MACHINE, u"Software\\Classes\\Shared");
    auto user = Create(HKEY_CURRENT_USER, u"Software\\Classes\\Shared");
    Create(HKEY_LOCAL_MACHINE, u"Software\\Classes\\MachineOnly");
    Create(HKEY_CURRENT_USER, u"Software\\Classes\\UserOnly");
    ASSERT_EQ(ERROR_SUCCESS, SetString(machine.get(), u"", u"machine"));
    ASSERT_EQ(ERROR_SUCCESS, SetString(machine.get(), u"OnlyHere", u"m"));
    ASSERT_EQ(ERROR_SUCCESS, SetString(user.get(), u"", u"user"));

    plat::unique_hkey shared;
    ASSERT_EQ(ERROR_SUCCESS, RegOpenKeyExW(HKEY_CLASSES_ROOT, u"shared", 0, KEY_READ, shared.put()));
    // Both sides set Shared's default value; the user side wins.
    EXPECT_EQ(u"user", Query(shared.get(), u"").Text());
    // A value set only on the machine side still shows through the merged key.
    EXPECT_EQ(u"m", Query(shared.get(), u"OnlyHere").Text());
    // Enumeration gives the union of both sides' subkeys, sorted, with Shared listed once.
    EXPECT_EQ((std::vector<std::u16string>{u"MachineOnly", u"Shared", u"UserOnly"}), Subkeys(HKEY_CLASSES_ROOT));

    // New keys under the merged view land on the machine side.
    auto fresh = Create(HKEY_CLASSES_ROOT, u"CLSID\\{X}\\InprocServer32");
    ASSERT_EQ(ERROR_SUCCESS, SetString(fresh.get(), u"", u"/lib/server.so"));
    plat::unique_hkey check;
    ASSERT_EQ(ERROR_SUCCESS, RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"Software\\Classes\\CLSID\\{X}\\InprocServer32", 0,
                                           KEY_READ, check.put()));
    EXPECT_EQ(u"/lib/server.so", Query(check.get(), u"").Text());
}

// Checks the A functions against wide names holding a non-ASCII character, and RegGetValueW type
// filters, expansion and terminator handling.
TEST_F(RegistryApi, NarrowFormsAndGetValue) {
    auto key = Create(HKEY_CURRENT_USER, u"Software\\Caf\u00E9");
    ASSERT_EQ(ERROR_SUCCESS, SetString(key.get(), u"Name", u"na\u00EFve"));
    ASSERT_EQ(ERROR_SUCCESS, SetString(key.get(), u"Path", u"%QV_REGTEST_DIR%\\x", REG_EXPAND_SZ));
    ASSERT_EQ(ERROR_SUCCESS, SetDword(key.get(), u"D", 7));
    // Stores 6 bytes: the three characters of "abc" without their terminator.
    ASSERT_EQ(ERROR_SUCCESS, RegSetValueExW(key.get(), u"Unterminated", 0, REG_SZ, reinterpret_cast<const BYTE*>(u"abc"), 6));

    plat::unique_hkey narrow;
    ASSERT_EQ(ERROR_SUCCESS, RegOpenKeyExA(HKEY_CURRENT_USER, "Software\\Caf\xE9", 0, KEY_READ, narrow.put()));
    char text[16] = {};
    DWORD size = sizeof(text), type = 0;
    ASSERT_EQ(ERROR_SUCCESS, RegQueryValueExA(narrow.get(), "Name", nullptr, &type, reinterpret_cast<BYTE*>(text), &size));
    // The narrow text takes one byte per character here: 5 characters plus terminator is 6.
    EXPECT_EQ(6u, size);
    EXPECT_STREQ("na\xEFve", text);

    ::setenv("QV_REGTEST_DIR", "/data", 1);
    WCHAR wide[64];
    size = sizeof(wide);
    // RRF_RT_REG_SZ without RRF_NOEXPAND accepts the REG_EXPAND_SZ value, expands it and reports
    // its type as REG_SZ.
    ASSERT_EQ(ERROR_SUCCESS, RegGetValueW(HKEY_CURRENT_USER, u"Software\\Caf\u00E9", u"Path", RRF_RT_REG_SZ, &type, wide, &size));
    EXPECT_EQ(REG_SZ, type);
    EXPECT_EQ(std::u16string(u"/data\\x"), wide);
    size = sizeof(wide);
    // A null subkey reads from key itself; with RRF_NOEXPAND the stored text comes back
    // unexpanded.
    ASSERT_EQ(ERROR_SUCCESS, RegGetValueW(key.get(), nullptr, u"Path", RRF_RT_REG_EXPAND_SZ | RRF_NOEXPAND, &type, wide, &size));
    EXPECT_EQ(std::u16string(u"%QV_REGTEST_DIR%\\x"), wide);
    size = sizeof(wide);
    ASSERT_EQ(ERROR_SUCCESS, RegGetValueW(key.get(), nullptr, u"Unterminated", RRF_RT_REG_SZ, nullptr, wide, &size));
    // Six stored bytes plus a two-byte terminator: 4 char16_t.
    EXPECT_EQ(8u, size) << "the terminator the stored text lacked is added";
    EXPECT_EQ(std::u16string(u"abc"), wide);
    size = sizeof(wide);
    // D is a REG_DWORD, which the REG_SZ filter excludes.
    EXPECT_EQ(ERROR_UNSUPPORTED_TYPE, RegGetValueW(key.get(), nullptr, u"D", RRF_RT_REG_SZ, nullptr, wide, &size));
    // Asking for REG_EXPAND_SZ without RRF_NOEXPAND is refused as a parameter error.
    EXPECT_EQ(ERROR_INVALID_PARAMETER, RegGetValueW(key.get(), nullptr, u"Path", RRF_RT_REG_EXPAND_SZ, nullptr, wide, &size));
}

// Six threads each write and read back 40 values through their own handle, then the cached view is
// dropped and the values are read back from the file.
TEST_F(RegistryApi, ThreadsWritingAtOnceLoseNothingAndTheFileKeepsIt) {
    auto key = Create(HKEY_CURRENT_USER, u"Software\\Threads");
    std::vector<std::thread> threads;
    for (int t = 0; t < 6; ++t) {
        threads.emplace_back([t] {
            plat::unique_hkey own;
            ASSERT_EQ(ERROR_SUCCESS, RegOpenKeyExW(HKEY_CURRENT_USER, u"Software\\Threads", 0, KEY_ALL_ACCESS, own.put()));
            for (int i = 0; i < 40; ++i) {
                // Names run t0_00 to t5_39 (thread digit, underscore, two-digit index), so all 240
                // are distinct.
                std::u16string name = {u't', char16_t(u'0' + t), u'_', char16_t(u'0' + i / 10), char16_t(u'0' + i % 10)};
                ASSERT_EQ(ERROR_SUCCESS, SetDword(own.get(), name, DWORD(i)));
                // Reading right after writing checks that each thread sees its own write while the
                // others are still writing.
                ASSERT_EQ(DWORD(i), Query(own.get(), name).Dword());
            }
        });
    }
    for (auto& thread : threads) thread.join();
    // Taken after every thread has joined, so no write falls between this and the reload.
    uint64_t stamp = plat::RegistryChangeStamp();
    EXPECT_NE(0u, stamp);

    // Dropping the cached view reads everything back from the file.
    plat::SetRootFolder(m_root.Path());
    DWORD values = 0;
    ASSERT_EQ(ERROR_SUCCESS, RegQueryInfoKeyW(key.get(), nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &values,
                                              nullptr, nullptr, nullptr, nullptr));
    // 6 threads times 40 values.
    EXPECT_EQ(240u, values);
    // Written as t5_39; the upper-case T still finds it.
    EXPECT_EQ(39u, Query(key.get(), u"T5_39").Dword());
    EXPECT_NE(stamp, plat::RegistryChangeStamp()) << "a new root is a new stamp";
    uint64_t before = plat::RegistryChangeStamp();
    ASSERT_EQ(ERROR_SUCCESS, SetDword(key.get(), u"more", 1));
    // A write under the reloaded root moves the stamp too.
    EXPECT_NE(before, plat::RegistryChangeStamp());
}

// Replaces the registry file with three damaged forms in turn and checks that both opening a key
// and writing a value fail with ERROR_REGISTRY_CORRUPT.
TEST_F(RegistryApi, DamagedStorageIsReportedNotTrusted) {
    auto key = Create(HKEY_CURRENT_USER, u"Software\\Kept");
    ASSERT_EQ(ERROR_SUCCESS, SetString(key.get(), u"Name", u"a value long enough to cut"));
    std::string file = m_root.Path() + "/registry/hives.dat";
    std::string whole;
    {
        std::ifstream in(file, std::ios::binary);
        whole.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    // The file must be long enough for the cuts below to leave part of it.
    ASSERT_GT(whole.size(), 40u);
    // The whole file minus its last 7 bytes, a short unrelated text, and the first 8 bytes
    // followed by 64 bytes of 0xFF.
    for (const std::string& damaged : {whole.substr(0, whole.size() - 7), std::string("garbage"),
                                       whole.substr(0, 8) + std::string(64, '\xFF')}) {
        {
            // The inner scope closes the file before the registry reads it.
            std::ofstream out(file, std::ios::binary | std::ios::trunc);
            out << damaged;
        }
        plat::SetRootFolder(m_root.Path());  // forget the cached view
        plat::unique_hkey opened;
        EXPECT_EQ(ERROR_REGISTRY_CORRUPT, RegOpenKeyExW(HKEY_CURRENT_USER, u"Software\\Kept", 0, KEY_READ, opened.put()));
        // A write straight under the hive fails too, so damage is caught before any value is set.
        EXPECT_EQ(ERROR_REGISTRY_CORRUPT, SetDword(HKEY_CURRENT_USER, u"X", 1));
    }
}

}  // namespace
