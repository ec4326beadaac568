// The file that the concurrency tests of the profile functions rewrite, and its check.
#include "tests/platform/ini/IniChecks.h"

#include <windows.h>

#include <vector>

namespace initest {

std::string TestFileText(bool longHead) {
    std::string text = "[Head]\r\nGrow=" + std::string(longHead ? 5000 : 1, 'g') + "\r\n[Fill]\r\n";
    for (int i = 0; i < kFillKeys; ++i) text += "Key" + std::to_string(i) + "=value of key " + std::to_string(i) + "\r\n";
    return text + "[Tail]\r\nLast=ok\r\n";
}

bool ReadsWhole(const std::u16string& path) {
    std::vector<WCHAR> lines(kFillKeys * 40);
    DWORD n = GetPrivateProfileSectionW(u"Fill", lines.data(), DWORD(lines.size()), path.c_str());
    int count = 0;
    for (DWORD i = 0; i < n; ++i) count += lines[i] == 0 ? 1 : 0;
    return count == kFillKeys;
}

}  // namespace initest
