// CommandLineToArgvW: a command line split into arguments by the shell's rules.
#include <cstring>
#include <string>
#include <vector>

#include "CommandLine.h"
#include "win/heapmem.h"
#include "win/module.h"
#include "win/shellapi.h"
#include "win/thread.h"

LPWSTR* CommandLineToArgvW(LPCWSTR lpCmdLine, int* pNumArgs) {
    // Without a place to store the count the result could not be used, so the call fails before
    // anything is allocated.
    if (!pNumArgs) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    std::vector<std::u16string> arguments;
    // A null or empty line yields one argument, the running module's path, rather than an empty
    // list.
    if (!lpCmdLine || !*lpCmdLine) {
        WCHAR path[MAX_PATH] = {};
        GetModuleFileNameW(nullptr, path, MAX_PATH);
        arguments.push_back(path);
    } else {
        arguments = plat::system::SplitArguments(lpCmdLine);
    }
    // Each argument needs its characters plus a terminator; for example, "a.exe" and "x" take 6 +
    // 2 = 8 WCHARs.
    size_t characters = 0;
    for (const auto& argument : arguments) characters += argument.size() + 1;
    // One LocalAlloc block holds the pointer table (one slot per argument plus a null end)
    // followed by the strings, so a single LocalFree releases everything.
    size_t table = (arguments.size() + 1) * sizeof(LPWSTR);
    auto* block = reinterpret_cast<uint8_t*>(LocalAlloc(LMEM_FIXED, table + characters * sizeof(WCHAR)));
    if (!block) return nullptr;
    auto** argv = reinterpret_cast<LPWSTR*>(block);
    auto* text = reinterpret_cast<WCHAR*>(block + table);
    for (size_t i = 0; i < arguments.size(); ++i) {
        argv[i] = text;
        std::memcpy(text, arguments[i].c_str(), (arguments[i].size() + 1) * sizeof(WCHAR));
        text += arguments[i].size() + 1;
    }
    argv[arguments.size()] = nullptr;
    *pNumArgs = static_cast<int>(arguments.size());
    return argv;
}
