// Script and log files of the outside status components' stand-ins.
#include "tools/statuscomponents/ComponentFiles.h"

#include <sstream>

namespace qvstatus {

namespace {

constexpr DWORD kMaxFileBytes = 64 * 1024;

// Returns the text before the last backslash, or an empty string when there is none.
std::u16string FolderOf(const std::u16string& path) {
    const size_t slash = path.find_last_of(u'\\');
    return slash == std::u16string::npos ? std::u16string() : path.substr(0, slash);
}

}  // namespace

std::string ReadText(const std::u16string& path) {
    HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0,
                              nullptr);
    if (file == INVALID_HANDLE_VALUE) return {};
    // Reads at most 64 KiB in one ReadFile; the rest of a longer file is dropped, and a failed
    // read gives an empty string.
    std::string text(kMaxFileBytes, '\0');
    DWORD read = 0;
    if (!ReadFile(file, text.data(), kMaxFileBytes, &read, nullptr)) read = 0;
    CloseHandle(file);
    text.resize(read);
    return text;
}

std::map<std::string, std::string> ReadScript(const std::u16string& path) {
    std::map<std::string, std::string> script;
    std::istringstream lines(ReadText(path));
    for (std::string line; std::getline(lines, line);) {
        while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.pop_back();
        const size_t equals = line.find('=');
        if (line.empty() || line[0] == '#' || equals == std::string::npos) continue;
        // When a key appears twice, the later line replaces the earlier one.
        script[line.substr(0, equals)] = line.substr(equals + 1);
    }
    return script;
}

void AppendLine(const std::u16string& path, const std::string& line) {
    // Creates only the last folder level; a failure, for example when the folder already exists,
    // is ignored and the open below decides.
    CreateDirectoryW(FolderOf(path).c_str(), nullptr);
    // FILE_APPEND_DATA with OPEN_ALWAYS creates the file if needed and puts every write at its
    // end.
    HANDLE file = CreateFileW(path.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS,
                              0, nullptr);
    if (file == INVALID_HANDLE_VALUE) return;
    const std::string text = line + "\n";
    DWORD written = 0;
    WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
    CloseHandle(file);
}

}  // namespace qvstatus
