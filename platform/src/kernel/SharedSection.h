// A block of memory shared between processes (inside the platform layer): the state of a named
// kernel object, or the bytes of a file mapping.
//
// A named section is the file <root>/kobjects/<Global|Local>/<escaped name>, mapped with
// MAP_SHARED. Its first page is a header (what kind of object holds the name, the object's state
// with process-shared robust pthread mutexes); a file mapping's bytes follow from offset 4096.
// Every process that holds the section keeps a shared flock on its file; creation, opening and
// removal happen under an exclusive flock on <root>/kobjects/.lock. When the last holder lets go,
// the file is removed, so a name lives exactly as long as some process holds it (as on Windows);
// a file left by a process that died is recognised (nobody holds its flock) and replaced.
// An unnamed section is a memfd with no header.
// Thread-safe: the object is immutable after opening; the header's fields are guarded by its own
// process-shared mutexes.
#pragma once

#include "win/types.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <pthread.h>
#include <string>

namespace plat {

enum class SectionKind : uint32_t { Event = 1, Mutex = 2, Semaphore = 3, Mapping = 4 };

struct SectionHeader {
    uint32_t magic;
    uint32_t kind;             // SectionKind
    uint64_t dataSize;         // bytes of a file mapping
    uint32_t protect;          // a file mapping's PAGE_* protection
    pthread_mutex_t state;     // guards signaled, manualReset, count, maximum
    pthread_mutex_t owner;     // a mutex object itself: robust, recursive
    uint32_t signaled;         // event
    uint32_t manualReset;      // event
    int32_t count;             // semaphore
    int32_t maximum;           // semaphore
    uint32_t ownerPid;         // mutex: owner's process and thread, owner's recursion, guarded by `owner`
    uint32_t ownerTid;
    uint32_t recursion;
    uint32_t abandonedPending; // the owner died; reported to the next one to take it
};

class SharedSection {
public:
    static constexpr uint64_t kHeaderBytes = 4096;

    // The file of a name ("Global\x", "Local\x", "x"), or false with *error set
    // (ERROR_INVALID_NAME, ERROR_PATH_NOT_FOUND, ERROR_FILENAME_EXCED_RANGE).
    static bool PathOfName(const std::u16string& name, std::string* path, DWORD* error);

    // Opens the section of `path`, or (create) makes it with `dataSize` bytes after the header and
    // calls `init` on the new header. Null with *error: ERROR_FILE_NOT_FOUND (open of a missing
    // name), ERROR_INVALID_HANDLE (the name holds another kind), others for system failures.
    static std::shared_ptr<SharedSection> OpenNamed(const std::string& path, SectionKind kind, bool create,
                                                    uint64_t dataSize,
                                                    const std::function<void(SectionHeader&)>& init, bool* existed,
                                                    DWORD* error);
    // An unnamed block of `dataSize` zero bytes.
    static std::shared_ptr<SharedSection> CreateAnonymous(uint64_t dataSize, DWORD* error);

    ~SharedSection();
    SharedSection(const SharedSection&) = delete;
    SharedSection& operator=(const SharedSection&) = delete;

    SectionHeader* Header() const { return m_header; }  // null for an unnamed section
    int Fd() const { return m_fd; }
    uint64_t DataOffset() const { return m_header ? kHeaderBytes : 0; }
    uint64_t DataSize() const { return m_dataSize; }

private:
    SharedSection() = default;

    std::string m_path;  // empty when unnamed
    int m_fd = -1;
    SectionHeader* m_header = nullptr;
    uint64_t m_dataSize = 0;
};

// Locks a header's state mutex, repairing it when a process died holding it.
class SectionStateLock {
public:
    explicit SectionStateLock(SectionHeader* header);
    ~SectionStateLock();
    SectionStateLock(const SectionStateLock&) = delete;
    SectionStateLock& operator=(const SectionStateLock&) = delete;

private:
    SectionHeader* m_header;
};

}  // namespace plat
