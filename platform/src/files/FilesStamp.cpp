// FilesChangeStamp: the files of a folder that match a pattern, with their identities and times,
// from one listing and one stat each.
#include "platform/filestamp.h"

#include "HostFiles.h"
#include "Wildcard.h"

#include "platform/paths.h"
#include "platform/text.h"

#include <algorithm>
#include <dirent.h>
#include <sys/stat.h>

namespace plat::files {

namespace {

uint64_t Ticks(const struct timespec& t) {
    const FILETIME time = ToFileTime(t);
    return uint64_t(time.dwHighDateTime) << 32 | time.dwLowDateTime;
}

}  // namespace

FilesStamp FilesChangeStamp(std::u16string_view folder, std::u16string_view pattern) {
    FilesStamp stamp;
    std::string host;
    if (pattern.empty() || plat::MapToHostPath(folder, host) != ERROR_SUCCESS) return stamp;
    DIR* dir = ::opendir(host.c_str());
    if (!dir) return stamp;
    if (host.back() != '/') host += '/';
    std::vector<std::pair<std::u16string, StampedFile>> found;  // by the name in upper case
    while (dirent* entry = ::readdir(dir)) {
        const std::string_view hostName(entry->d_name);
        if (hostName == "." || hostName == "..") continue;
        std::u16string name = plat::Utf8ToUtf16(hostName);
        // Names FindFirstFileW would not list, and entries gone or dangling by now, are not files
        // of the folder.
        struct stat st;
        if (name.size() >= MAX_PATH || !MatchWildcard(pattern, name) ||
            ::stat((host + std::string(hostName)).c_str(), &st) != 0 || S_ISDIR(st.st_mode))
            continue;
        StampedFile file{std::move(name), uint64_t(st.st_dev), uint64_t(st.st_ino),
                         S_ISREG(st.st_mode) ? uint64_t(st.st_size) : 0, Ticks(st.st_mtim), Ticks(st.st_ctim)};
        found.emplace_back(plat::ToUpper(file.name), std::move(file));
    }
    ::closedir(dir);
    std::sort(found.begin(), found.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    stamp.files.reserve(found.size());
    for (auto& [key, file] : found) stamp.files.push_back(std::move(file));
    stamp.valid = true;
    return stamp;
}

}  // namespace plat::files
