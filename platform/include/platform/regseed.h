// Seeding the registry from .reg text ("REGEDIT4" or "Windows Registry Editor Version 5.00").
//
// Understood: [key] sections under HKEY_LOCAL_MACHINE, HKEY_CURRENT_USER, HKEY_CLASSES_ROOT and
// HKEY_USERS, [-key] deletion of a whole tree, "name"="text" and @="text" (escapes \\ and \"),
// dword:, hex:, hex(N): (hex(2) REG_EXPAND_SZ, hex(7) REG_MULTI_SZ, hex(b) REG_QWORD, hex(0)
// REG_NONE ...), "name"=- deletion, ';' comments and lines continued with a trailing backslash.
// In REGEDIT4 text the bytes of hex(2) and hex(7) are ANSI characters; in version 5 text they are
// UTF-16. Reentrant: the parser holds no state; seeding goes through the Reg* functions.
#pragma once

#include "win/registry.h"

#include <string>
#include <string_view>
#include <vector>

namespace plat {

struct RegSeedError {
    LONG code = ERROR_SUCCESS;  // ERROR_INVALID_DATA for malformed text, else the Reg* error
    unsigned line = 0;          // 1-based line of the text, 0 when none applies
    std::string message;        // for the log: "line 7: ..."
    explicit operator bool() const { return code != ERROR_SUCCESS; }
};

struct RegSeedOp {
    enum Kind { CreateKey, DeleteKey, SetValue, DeleteValue };
    Kind kind = CreateKey;
    HKEY root = nullptr;
    std::u16string subKey;  // below root; may be empty (the hive itself)
    std::u16string name;    // value name; empty for the default value
    DWORD type = REG_NONE;
    std::vector<BYTE> data;
    unsigned line = 0;
};

// Parses the text into operations without touching the registry. On error, ops holds what was
// parsed before the faulty line.
RegSeedError ParseRegText(std::u16string_view text, std::vector<RegSeedOp>& ops);

// Parses the whole text first, then applies it; malformed text changes nothing.
RegSeedError SeedRegistry(std::u16string_view text);
// The same for UTF-8 text (a leading byte-order mark is skipped).
RegSeedError SeedRegistryUtf8(std::string_view text);
// A .reg file (UTF-16LE with its byte-order mark, or UTF-8/ASCII).
RegSeedError SeedRegistryFromFile(const std::string& path);

}  // namespace plat
