// The search of CreateProcessW for the program a command line names.
#include "ProgramSearch.h"

#include "platform/paths.h"
#include "win/processenv.h"

#include <sys/stat.h>
#include <vector>

namespace plat::process {
namespace {

bool IsBlank(char16_t c) { return c == u' ' || c == u'\t'; }

// A backslash, slash or colon anywhere ("tools\a", "C:a") means Resolve checks the name as given
// and never searches.
bool HasFolder(std::u16string_view name) {
    return name.find_first_of(u"\\/:") != std::u16string_view::npos;
}

// ".exe" for a last part without an extension (one ending in "." keeps it as it is).
std::u16string WithExtension(std::u16string_view name) {
    // Only the last part is checked for a dot: "v1.2\tool" becomes "v1.2\tool.exe", while
    // "tool.cmd" and "tool." stay as they are.
    size_t slash = name.find_last_of(u"\\/");
    std::u16string_view last = slash == std::u16string_view::npos ? name : name.substr(slash + 1);
    std::u16string result(name);
    if (last.find(u'.') == std::u16string_view::npos) result += u".exe";
    return result;
}

// The host path of an existing regular file named by a Windows path.
DWORD RegularFile(const std::u16string& path, std::string& host) {
    std::string mapped;
    if (DWORD err = MapToHostPath(path, mapped); err != ERROR_SUCCESS) return err;
    struct stat st {};
    // A folder counts as not found; host is written only on success, so failed candidates leave
    // the caller's string untouched.
    if (::stat(mapped.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return ERROR_FILE_NOT_FOUND;
    host = mapped;
    return ERROR_SUCCESS;
}

std::vector<std::u16string> SearchFolders() {
    std::vector<std::u16string> folders = {ProgramFolder(), CurrentFolder(), u"C:\\Windows\\System32",
                                           u"C:\\Windows\\System", u"C:\\Windows"};
    // The first call gives the size with the terminator, the second the length without it; if PATH
    // grew in between, length is not below size and PATH is skipped.
    DWORD size = GetEnvironmentVariableW(u"PATH", nullptr, 0);
    if (size > 0) {
        std::u16string path(size, u'\0');
        DWORD length = GetEnvironmentVariableW(u"PATH", path.data(), size);
        path.resize(length < size ? length : 0);
        size_t start = 0;
        // Empty parts are skipped: "a;;b;" adds just "a" and "b" after the fixed folders.
        while (start <= path.size()) {
            size_t end = path.find(u';', start);
            if (end == std::u16string::npos) end = path.size();
            if (end > start) folders.push_back(path.substr(start, end - start));
            start = end + 1;
        }
    }
    return folders;
}

DWORD Resolve(std::u16string_view name, std::string& host) {
    if (name.empty()) return ERROR_FILE_NOT_FOUND;
    std::u16string file = WithExtension(name);
    if (HasFolder(name)) return RegularFile(file, host);
    for (const auto& folder : SearchFolders()) {
        std::u16string candidate = folder;
        if (!candidate.empty() && candidate.back() != u'\\' && candidate.back() != u'/') candidate += u'\\';
        candidate += file;
        // The first folder holding the file wins; per-candidate errors are dropped, so a search
        // ends only in success or ERROR_FILE_NOT_FOUND.
        if (RegularFile(candidate, host) == ERROR_SUCCESS) return ERROR_SUCCESS;
    }
    return ERROR_FILE_NOT_FOUND;
}

}  // namespace

DWORD FindProgram(const char16_t* applicationName, std::u16string_view commandLine, std::string& hostPath) {
    if (applicationName) return RegularFile(applicationName, hostPath);
    size_t i = 0;
    while (i < commandLine.size() && IsBlank(commandLine[i])) ++i;
    // A quoted token runs to its closing quote, or to the end when there is none: "\"C:\a b\x\"
    // -q" resolves "C:\a b\x".
    if (i < commandLine.size() && commandLine[i] == u'"') {
        size_t close = commandLine.find(u'"', i + 1);
        if (close == std::u16string_view::npos) close = commandLine.size();
        return Resolve(commandLine.substr(i + 1, close - i - 1), hostPath);
    }
    // Not found at all: the error of the first token alone.
    DWORD first = ERROR_SUCCESS;
    // end also reaches the size, so once the prefix up to every blank has been tried, the whole
    // remaining line is tried last.
    for (size_t end = i; end <= commandLine.size(); ++end) {
        if (end < commandLine.size() && !IsBlank(commandLine[end])) continue;
        // Reached only for an empty or all-blank command line.
        if (end == i) return ERROR_FILE_NOT_FOUND;
        DWORD err = Resolve(commandLine.substr(i, end - i), hostPath);
        if (err == ERROR_SUCCESS) return ERROR_SUCCESS;
        if (first == ERROR_SUCCESS) first = err;
    }
    return first;
}

}  // namespace plat::process
