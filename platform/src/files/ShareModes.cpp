// Windows share modes between handles and processes, kept as byte-range locks on the file.
//
// Every open that takes part records what it does and what it denies as shared (read) locks on
// six bytes far beyond any real data; a new open asks the kernel whether another open file
// description holds a lock on the bytes it conflicts with (a run of adjacent bytes in one call). Open-file-description locks conflict
// between descriptions of the same process too, so one scheme serves handles and processes.
#include "ShareModes.h"

#include "HostFiles.h"
#include "platform/paths.h"
#include "platform/root.h"

#include <cerrno>
#include <fcntl.h>
#include <mutex>
#include <pthread.h>
#include <string>
#include <unistd.h>

namespace plat::files {
namespace {

constexpr off_t kBase = off_t(0x7FFFFFFF00000000LL);
// In this order, an exclusive open for writing (the log files' open) asks about one run of slots
// (HasRead ... DeniesWrite) and records one (HasWrite ... DeniesDelete).
enum Slot : off_t { HasRead = 0, HasDelete = 1, HasWrite = 2, DeniesWrite = 3, DeniesRead = 4, DeniesDelete = 5 };

// Whether another open file description holds a lock on any byte of slots [first, first + count).
bool HeldByOther(int fd, off_t first, off_t count) {
    struct flock fl {};
    fl.l_type = F_WRLCK;
    fl.l_whence = SEEK_SET;
    fl.l_start = kBase + first;
    fl.l_len = count;
    if (::fcntl(fd, F_OFD_GETLK, &fl) != 0) return false;
    return fl.l_type != F_UNLCK;
}

bool Record(int fd, off_t first, off_t count) {
    struct flock fl {};
    fl.l_type = F_RDLCK;
    fl.l_whence = SEEK_SET;
    fl.l_start = kBase + first;
    fl.l_len = count;
    return ::fcntl(fd, F_OFD_SETLK, &fl) == 0;
}

// Calls fn(first, count) for each run of adjacent slots set in `slots` (bit n: slot n); stops at
// the first call that returns false.
template <class Fn>
bool ForEachRun(unsigned slots, Fn&& fn) {
    for (off_t slot = 0; slot <= DeniesDelete;) {
        if (!(slots & (1u << slot))) {
            ++slot;
            continue;
        }
        off_t end = slot;
        while (end <= DeniesDelete && (slots & (1u << end))) ++end;
        if (!fn(slot, end - slot)) return false;
        slot = end;
    }
    return true;
}

// The gate file of the root this process uses, opened once (again after a change of root); its
// lock is taken and released under `lock`, since threads of one process share the description and
// its lock. A forked child drops the description it inherited (its lock is its parent's) and opens
// one of its own.
struct GateFile {
    std::mutex lock;
    std::string root;
    int fd = -1;
};

GateFile* g_gate = nullptr;

void LockGateForFork() { g_gate->lock.lock(); }
void UnlockGateAfterFork() { g_gate->lock.unlock(); }
void DropGateInChild() {
    if (g_gate->fd >= 0) ::close(g_gate->fd);
    g_gate->fd = -1;
    g_gate->lock.unlock();
}

GateFile& Gate() {
    static const bool made = [] {
        g_gate = new GateFile();  // used until the process ends
        return ::pthread_atfork(&LockGateForFork, &UnlockGateAfterFork, &DropGateInChild) == 0;
    }();
    (void)made;
    return *g_gate;
}

void CloseGate() {
    GateFile& gate = Gate();
    std::lock_guard<std::mutex> guard(gate.lock);
    if (gate.fd >= 0) ::close(gate.fd);
    gate.fd = -1;
    gate.root.clear();
}

struct GateResetRegistrar {
    GateResetRegistrar() { RegisterRootResetHook(&CloseGate); }
} g_gateResetRegistrar;

int OpenGateFile(const std::string& root) {
    std::string folder = root + "/locks";
    const std::string gate = folder + "/files.gate";
    int fd = ::open(gate.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0 && errno == ENOENT && MakeHostFolders(folder)) fd = ::open(gate.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    return fd;
}

}  // namespace

ShareRequest ShareRequest::From(DWORD access, DWORD share) {
    ShareRequest r;
    bool all = (access & GENERIC_ALL) != 0;
    r.read = all || (access & (GENERIC_READ | FILE_READ_DATA | FILE_EXECUTE | GENERIC_EXECUTE)) != 0;
    r.write = all || (access & (GENERIC_WRITE | FILE_WRITE_DATA | FILE_APPEND_DATA)) != 0;
    r.del = all || (access & DELETE) != 0;
    r.shareRead = (share & FILE_SHARE_READ) != 0;
    r.shareWrite = (share & FILE_SHARE_WRITE) != 0;
    r.shareDelete = (share & FILE_SHARE_DELETE) != 0;
    return r;
}

ShareGate::ShareGate() {
    GateFile& gate = Gate();
    gate.lock.lock();
    const std::string root = RootFolder();
    if (gate.fd >= 0 && gate.root != root) {
        ::close(gate.fd);
        gate.fd = -1;
    }
    if (gate.fd < 0) {
        gate.fd = OpenGateFile(root);
        gate.root = root;
    }
    m_fd = gate.fd;
    if (m_fd < 0) return;  // without a gate the check still works, only less atomically
    struct flock fl {};
    fl.l_type = F_WRLCK;
    fl.l_whence = SEEK_SET;
    fl.l_start = 0;
    fl.l_len = 1;
    while (::fcntl(m_fd, F_OFD_SETLKW, &fl) != 0 && errno == EINTR) {
    }
}

ShareGate::~ShareGate() {
    if (m_fd >= 0) {
        struct flock fl {};
        fl.l_type = F_UNLCK;
        fl.l_whence = SEEK_SET;
        fl.l_start = 0;
        fl.l_len = 1;
        ::fcntl(m_fd, F_OFD_SETLK, &fl);
    }
    Gate().lock.unlock();
}

DWORD CheckAndRecordShare(int fd, const ShareRequest& r, bool record) {
    if (!r.Takes()) return ERROR_SUCCESS;
    // The slots whose holders this open conflicts with, and the slots it records; adjacent slots
    // are asked about and recorded in one call.
    const unsigned conflicts = (r.read ? 1u << DeniesRead : 0) | (r.write ? 1u << DeniesWrite : 0) |
                               (r.del ? 1u << DeniesDelete : 0) | (r.shareRead ? 0 : 1u << HasRead) |
                               (r.shareWrite ? 0 : 1u << HasWrite) | (r.shareDelete ? 0 : 1u << HasDelete);
    if (!ForEachRun(conflicts, [&](off_t first, off_t count) { return !HeldByOther(fd, first, count); }))
        return ERROR_SHARING_VIOLATION;
    if (!record) return ERROR_SUCCESS;
    const unsigned records = (r.read ? 1u << HasRead : 0) | (r.write ? 1u << HasWrite : 0) |
                             (r.del ? 1u << HasDelete : 0) | (r.shareRead ? 0 : 1u << DeniesRead) |
                             (r.shareWrite ? 0 : 1u << DeniesWrite) | (r.shareDelete ? 0 : 1u << DeniesDelete);
    return ForEachRun(records, [&](off_t first, off_t count) { return Record(fd, first, count); })
               ? ERROR_SUCCESS
               : ERROR_SHARING_VIOLATION;
}

}  // namespace plat::files
