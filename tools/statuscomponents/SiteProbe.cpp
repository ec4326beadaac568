// A stand-in for the outside installation matcher siteprobe.dll, scripted through the platform
// root. IsPathAMatch(printer, kind, bin folder) reads "siteprobe.txt" in the installation's folder
// (the bin folder's parent): a line with the printer's name (letter case ignored) or "*" answers
// yes; a line "uninstall" makes the installation's bin folder vanish (its files and itself) before
// the answer, as an uninstall racing the question would. Each call is appended to
// C:\siteprobe\log.txt as "<bin folder>|<printer>|<kind>|yes" (or "no").
#include <windows.h>

#include "tools/statuscomponents/ComponentFiles.h"

#include "platform/text.h"

#include <sstream>
#include <string>

namespace {

std::u16string Parent(const std::u16string& path) {
    const size_t slash = path.find_last_of(u'\\');
    return slash == std::u16string::npos ? std::u16string() : path.substr(0, slash);
}

void RemoveFolder(const std::u16string& folder) {
    WIN32_FIND_DATAW entry;
    HANDLE find = FindFirstFileW((folder + u"\\*").c_str(), &entry);
    if (find != INVALID_HANDLE_VALUE) {
        do {
            if (!(entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) DeleteFileW((folder + u"\\" + entry.cFileName).c_str());
        } while (FindNextFileW(find, &entry));
        FindClose(find);
    }
    RemoveDirectoryW(folder.c_str());
}

}  // namespace

extern "C" __attribute__((visibility("default"))) BOOL IsPathAMatch(LPCWSTR printer, int kind, LPCWSTR folder) {
    const std::u16string bin = folder ? folder : u"";
    const std::string name = printer ? plat::Utf16ToUtf8(printer) : std::string();
    bool yes = false, uninstall = false;
    std::istringstream lines(qvstatus::ReadText(Parent(bin) + u"\\siteprobe.txt"));
    for (std::string line; std::getline(lines, line);) {
        while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.pop_back();
        if (line == "uninstall") uninstall = true;
        else if (line == "*" || plat::ToUpper(plat::Utf8ToUtf16(line)) == plat::ToUpper(plat::Utf8ToUtf16(name)))
            yes = true;
    }
    if (uninstall) RemoveFolder(bin);
    qvstatus::AppendLine(u"C:\\siteprobe\\log.txt",
                         plat::Utf16ToUtf8(bin) + "|" + name + "|" + std::to_string(kind) + "|" + (yes ? "yes" : "no"));
    return yes ? TRUE : FALSE;
}
