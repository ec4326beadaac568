// Windows share modes between handles and processes, kept as byte-range locks on the file.
//
// Every open that takes part records what it does and what it denies as shared (read) locks on
// six bytes far beyond any real data; a new open asks the kernel whether another open file
// description holds a lock on the byte it conflicts with. Open-file-description locks conflict
// between descriptions of the same process too, so one scheme serves handles and processes.
#include "ShareModes.h"

#include "HostFiles.h"
#include "platform/paths.h"
#include "platform/root.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace plat::files {
namespace {

constexpr off_t kBase = off_t(0x7FFFFFFF00000000LL);
enum Slot : off_t { HasRead = 0, HasWrite = 1, HasDelete = 2, DeniesRead = 3, DeniesWrite = 4, DeniesDelete = 5 };

bool HeldByOther(int fd, Slot slot) {
    struct flock fl {};
    fl.l_type = F_WRLCK;
    fl.l_whence = SEEK_SET;
    fl.l_start = kBase + slot;
    fl.l_len = 1;
    if (::fcntl(fd, F_OFD_GETLK, &fl) != 0) return false;
    return fl.l_type != F_UNLCK;
}

bool Record(int fd, Slot slot) {
    struct flock fl {};
    fl.l_type = F_RDLCK;
    fl.l_whence = SEEK_SET;
    fl.l_start = kBase + slot;
    fl.l_len = 1;
    return ::fcntl(fd, F_OFD_SETLK, &fl) == 0;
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
    std::string folder = RootFolder() + "/locks";
    const std::string gate = folder + "/files.gate";
    m_fd = ::open(gate.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    if (m_fd < 0 && errno == ENOENT && MakeHostFolders(folder))
        m_fd = ::open(gate.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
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
    if (m_fd >= 0) ::close(m_fd);  // closing the description releases its lock
}

DWORD CheckAndRecordShare(int fd, const ShareRequest& r, bool record) {
    if (!r.Takes()) return ERROR_SUCCESS;
    if ((r.read && HeldByOther(fd, DeniesRead)) || (r.write && HeldByOther(fd, DeniesWrite)) ||
        (r.del && HeldByOther(fd, DeniesDelete)) || (!r.shareRead && HeldByOther(fd, HasRead)) ||
        (!r.shareWrite && HeldByOther(fd, HasWrite)) || (!r.shareDelete && HeldByOther(fd, HasDelete)))
        return ERROR_SHARING_VIOLATION;
    if (!record) return ERROR_SUCCESS;
    bool ok = (!r.read || Record(fd, HasRead)) && (!r.write || Record(fd, HasWrite)) &&
              (!r.del || Record(fd, HasDelete)) && (r.shareRead || Record(fd, DeniesRead)) &&
              (r.shareWrite || Record(fd, DeniesWrite)) && (r.shareDelete || Record(fd, DeniesDelete));
    return ok ? ERROR_SUCCESS : ERROR_SHARING_VIOLATION;
}

}  // namespace plat::files
