// Preloaded into discprompt by its tests: fontconfig's FcFontSetSort, which pango calls on threads
// of its own, takes QV_SLOW_SORT_MS longer, as on a busy machine where those threads start late.
// Each call writes "sort" to the file QV_SORT_LOG as it begins and "sorted" once it has returned,
// so a test can tell whether the program ended before a sort did. Every other call is the
// library's.
#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

namespace {

void Note(const char* text) {
    const char* path = std::getenv("QV_SORT_LOG");
    if (!path) return;
    int fd = ::open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) return;
    ssize_t written = ::write(fd, text, std::strlen(text));
    (void)written;
    ::close(fd);
}

}  // namespace

// fontconfig's own declaration, with its types left opaque
extern "C" void* FcFontSetSort(void* config, void** sets, int nsets, void* pattern, int trim, void* charset,
                               void* result) {
    using Sort = void* (*)(void*, void**, int, void*, int, void*, void*);
    static Sort next = reinterpret_cast<Sort>(::dlsym(RTLD_NEXT, "FcFontSetSort"));
    Note("sort\n");
    const char* ms = std::getenv("QV_SLOW_SORT_MS");
    if (ms) ::usleep(static_cast<useconds_t>(std::atoi(ms)) * 1000);
    void* sorted = next(config, sets, nsets, pattern, trim, charset, result);
    Note("sorted\n");
    return sorted;
}
