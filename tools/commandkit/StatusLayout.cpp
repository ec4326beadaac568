// The status interface and the outside components' stand-ins in the platform root.
#include "tools/commandkit/StatusLayout.h"

#include <windows.h>

#include "platform/machine.h"
#include "platform/root.h"
#include "platform/text.h"

#include <filesystem>
#include <fstream>
#include <sstream>

namespace qvkit {

namespace {

// For example, name u"Suite" gives the maker's folder under C:\Program Files followed by "\Suite".
std::u16string Installation(const std::u16string& name) { return u"C:\\Program Files\\Morvant\\" + name; }

// CREATE_ALWAYS makes the file or empties an existing one. Share mode 0 allows no other opener
// meanwhile. True only when the write succeeded and every byte went out.
bool WriteWhole(const std::u16string& path, const std::string& text) {
    HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    DWORD written = 0;
    const BOOL ok = WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
    CloseHandle(file);
    return ok && written == text.size();
}

// InstallProgram's nonzero result is failure, and its number goes into the message.
bool Install(const std::u16string& windowsPath, const std::string& host, std::string& error) {
    if (DWORD failed = plat::machine::InstallProgram(windowsPath, host)) {
        error = "cannot put " + plat::Utf16ToUtf8(windowsPath) + " in place: " + std::to_string(failed);
        return false;
    }
    return true;
}

}  // namespace

// The && chain stops at the first program that cannot be put in place. Its message names that
// file, and the ones before it stay installed.
bool InstallStatusInterface(const StatusPrograms& programs, std::string& error) {
    return Install(u"C:\\Windows\\System32\\RunDLL32.exe", programs.rundll32, error) &&
           Install(u"C:\\Windows\\System32\\AsyncUiHost.exe", programs.asyncUiHost, error) &&
           Install(u"C:\\Windows\\System32\\printwatch.dll", programs.printwatch, error);
}

std::u16string BinFolder(const std::u16string& name) { return Installation(name) + u"\\bin"; }

bool InstallComponents(const std::u16string& name, const std::string& probeLines, const StatusPrograms& programs,
                       std::string& error, unsigned parts, const std::string& config) {
    const std::u16string bin = BinFolder(name);
    // The parts are installed before the folders below are made. Each CreateDirectoryW result is
    // ignored, so a folder that already exists does no harm.
    if ((parts & kJobHerald) && !Install(bin + u"\\jobherald.dll", programs.jobHerald, error)) return false;
    if ((parts & kSiteProbe) && !Install(bin + u"\\siteprobe.dll", programs.siteProbe, error)) return false;
    CreateDirectoryW(u"C:\\Program Files", nullptr);
    CreateDirectoryW(u"C:\\Program Files\\Morvant", nullptr);
    CreateDirectoryW(Installation(name).c_str(), nullptr);
    // With parts == kBinFolder alone, the installation gets an empty bin folder and no component.
    if (parts & kBinFolder) CreateDirectoryW(bin.c_str(), nullptr);
    // siteprobe.txt is always written, even empty when probeLines is. config.ini is written only
    // for a non-empty config.
    if (!WriteWhole(Installation(name) + u"\\siteprobe.txt", probeLines) ||
        (!config.empty() && !WriteWhole(Installation(name) + u"\\config.ini", config))) {
        error = "cannot write the installation's files";
        return false;
    }
    return true;
}

// Written through the Windows path C:\jobherald. JobHeraldLog reads the same folder through the
// root's drives/c. Both results here are ignored.
void ScriptJobHerald(const std::string& lines) {
    CreateDirectoryW(u"C:\\jobherald", nullptr);
    WriteWhole(u"C:\\jobherald\\script.txt", lines);
}

// A missing log gives an empty vector, because the first getline already fails.
std::vector<std::string> JobHeraldLog() {
    std::ifstream in(plat::RootFolder() + "/drives/c/jobherald/log.txt");
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

std::string UiFolder() { return plat::RootFolder() + "/ui"; }

// trunc replaces any earlier script. Failures to make the folder or write are ignored.
void WriteUiScript(const std::string& steps) {
    std::error_code ec;
    std::filesystem::create_directories(UiFolder(), ec);
    std::ofstream out(UiFolder() + "/script", std::ios::trunc);
    out << steps;
}

// Read in binary so the bytes come back unchanged. A file that does not open yields an empty
// string.
std::string ReadUiFile(const std::string& relative) {
    std::ifstream in(UiFolder() + "/" + relative, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Each "[MessageBoxW]" line starts a record. Empty lines, and lines before the first header, are
// skipped.
std::vector<std::vector<std::string>> MessageBoxRecords() {
    std::vector<std::vector<std::string>> records;
    std::istringstream log(ReadUiFile("messagebox.log"));
    for (std::string line; std::getline(log, line);) {
        if (line == "[MessageBoxW]") {
            records.emplace_back();
        } else if (!line.empty() && !records.empty()) {
            std::string field;
            for (size_t i = 0; i < line.size(); ++i) {
                // A backslash takes the next character: "n" gives a newline, "r" gives a carriage
                // return, any other character gives itself. For example, "text=a\nb" becomes
                // "text=a", a newline, then "b". A lone backslash at the end of a line is kept as
                // is.
                if (line[i] != '\\' || i + 1 == line.size()) {
                    field += line[i];
                    continue;
                }
                const char escaped = line[++i];
                field += escaped == 'n' ? '\n' : escaped == 'r' ? '\r' : escaped;
            }
            records.back().push_back(field);
        }
    }
    return records;
}

}  // namespace qvkit
