// Shared data sections of modules, as named mappings keyed by the module file's identity.
#include "platform/sharedsection.h"

#include <dlfcn.h>
#include <link.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <mutex>
#include <string>

#include "platform/format.h"
#include "platform/text.h"
#include "win/memmap.h"
#include "win/thread.h"

namespace plat::module {

// Every module loaded from the same file (the same device and inode) gets the same mapping name,
// so processes share the section. Within a process, each name is mapped once and later calls
// return the cached view; size matters only on the first call.
void* SharedSection(const void* address, const char16_t* name, size_t size) {
    if (!address || !name || size == 0) return nullptr;
    Dl_info info;
    if (!dladdr(address, &info) || !info.dli_fname) return nullptr;
    std::string file = info.dli_fname;
    // dladdr reports the program with an empty or bare name, so the program's path is read from
    // /proc/self/exe instead.
    if (file.empty() || file.find('/') == std::string::npos) {
        // the program itself
        char self[4096];
        ssize_t n = readlink("/proc/self/exe", self, sizeof(self) - 1);
        if (n <= 0) return nullptr;
        file.assign(self, static_cast<size_t>(n));
    }
    struct stat st;
    if (stat(file.c_str(), &st) != 0) return nullptr;
    // Example: name "cfg", device 0x803 and inode 0x1a2b give "qvsection-cfg-803-1a2b".
    std::u16string objectName =
        plat::Format(u"qvsection-%s-%I64x-%I64x", name, static_cast<unsigned long long>(st.st_dev),
                     static_cast<unsigned long long>(st.st_ino));

    static std::mutex s_lock;
    static std::map<std::u16string, void*> s_views;
    std::lock_guard<std::mutex> guard(s_lock);
    auto found = s_views.find(objectName);
    if (found != s_views.end()) return found->second;
    // Kept open for the life of the process, as the library's section would be.
    HANDLE mapping = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0,
                                        static_cast<DWORD>(size), objectName.c_str());
    if (!mapping) return nullptr;
    void* view = MapViewOfFile(mapping, FILE_MAP_ALL_ACCESS, 0, 0, size);
    // On failure the mapping is closed and nothing is cached, so a later call tries again.
    if (!view) {
        CloseHandle(mapping);
        return nullptr;
    }
    s_views.emplace(objectName, view);
    return view;
}

}  // namespace plat::module
