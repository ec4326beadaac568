// CommandLineToArgvW: a command line split into arguments by the shell's rules.
#include <cstring>
#include <string>
#include <vector>

#include "win/heapmem.h"
#include "win/module.h"
#include "win/shellapi.h"
#include "win/thread.h"

namespace {

bool Blank(char16_t c) { return c == u' ' || c == u'\t'; }

std::vector<std::u16string> Split(const char16_t* line) {
    std::vector<std::u16string> arguments;
    const char16_t* p = line;
    // the program's name: no escapes, quotes only group
    std::u16string program;
    if (*p == u'"') {
        for (++p; *p && *p != u'"'; ++p) program.push_back(*p);
        if (*p) ++p;
    } else {
        for (; *p && !Blank(*p); ++p) program.push_back(*p);
    }
    arguments.push_back(program);
    for (;;) {
        while (Blank(*p)) ++p;
        if (!*p) break;
        std::u16string argument;
        bool quoted = false;
        while (*p && (quoted || !Blank(*p))) {
            if (*p == u'\\') {
                size_t slashes = 0;
                while (*p == u'\\') ++slashes, ++p;
                if (*p == u'"') {
                    argument.append(slashes / 2, u'\\');
                    if (slashes % 2) {
                        argument.push_back(u'"');
                        ++p;
                    }
                } else {
                    argument.append(slashes, u'\\');
                }
                continue;
            }
            if (*p == u'"') {
                if (quoted && p[1] == u'"') {
                    argument.push_back(u'"');  // "" inside quotes
                    p += 2;
                    continue;
                }
                quoted = !quoted;
                ++p;
                continue;
            }
            argument.push_back(*p++);
        }
        arguments.push_back(argument);
    }
    return arguments;
}

}  // namespace

LPWSTR* CommandLineToArgvW(LPCWSTR lpCmdLine, int* pNumArgs) {
    if (!pNumArgs) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    std::vector<std::u16string> arguments;
    if (!lpCmdLine || !*lpCmdLine) {
        WCHAR path[MAX_PATH] = {};
        GetModuleFileNameW(nullptr, path, MAX_PATH);
        arguments.push_back(path);
    } else {
        arguments = Split(lpCmdLine);
    }
    size_t characters = 0;
    for (const auto& argument : arguments) characters += argument.size() + 1;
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
