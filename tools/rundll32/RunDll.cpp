// The rundll32 stand-in: parsing its command line and calling the named export.
#include "tools/rundll32/RunDll.h"

#include "platform/text.h"

#include <vector>

namespace qvtools {
namespace {

typedef void(CALLBACK* RunDllEntryW)(HWND, HINSTANCE, LPWSTR, int);
typedef void(CALLBACK* RunDllEntryA)(HWND, HINSTANCE, LPSTR, int);
constexpr int kShowDefault = 10;  // SW_SHOWDEFAULT

bool IsBlank(char16_t c) { return c == u' ' || c == u'\t'; }

// Skips a token that may be quoted; returns the index after it.
size_t SkipToken(std::u16string_view line, size_t i) {
    bool quoted = false;
    for (; i < line.size(); ++i) {
        if (line[i] == u'"') quoted = !quoted;
        else if (!quoted && IsBlank(line[i])) break;
    }
    return i;
}

}  // namespace

bool ParseRunDllCommandLine(std::u16string_view line, RunDllCommand& command) {
    size_t i = 0;
    while (i < line.size() && IsBlank(line[i])) ++i;
    i = SkipToken(line, i);  // the program name
    while (i < line.size() && IsBlank(line[i])) ++i;
    // The library runs to the first comma outside quotes; the entry from there to a blank.
    std::u16string library;
    bool quoted = false;
    for (; i < line.size(); ++i) {
        char16_t c = line[i];
        if (c == u'"') {
            quoted = !quoted;
            continue;
        }
        if (!quoted && (c == u',' || IsBlank(c))) break;
        library += c;
    }
    if (library.empty() || i >= line.size() || line[i] != u',') return false;
    ++i;
    size_t entryStart = i;
    while (i < line.size() && !IsBlank(line[i])) ++i;
    if (i == entryStart) return false;
    command.library = library;
    command.entry = plat::Utf16ToUtf8(line.substr(entryStart, i - entryStart));
    while (i < line.size() && IsBlank(line[i])) ++i;
    command.text = std::u16string(line.substr(i));
    return true;
}

DWORD RunDll(const RunDllCommand& command) {
    HMODULE module = LoadLibraryW(command.library.c_str());
    if (!module) return ERROR_MOD_NOT_FOUND;
    DWORD result = ERROR_SUCCESS;
    if (auto wide = reinterpret_cast<RunDllEntryW>(GetProcAddress(module, (command.entry + "W").c_str()))) {
        std::vector<WCHAR> text(command.text.begin(), command.text.end());
        text.push_back(0);
        wide(nullptr, module, text.data(), kShowDefault);
    } else if (auto narrow = reinterpret_cast<RunDllEntryA>(GetProcAddress(module, command.entry.c_str()))) {
        std::string text = plat::Utf16ToCp1252(command.text);
        narrow(nullptr, module, text.data(), kShowDefault);
    } else {
        result = ERROR_PROC_NOT_FOUND;
    }
    FreeLibrary(module);
    return result;
}

}  // namespace qvtools
