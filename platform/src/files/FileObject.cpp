// The kernel object behind a file handle.
#include "FileObject.h"

#include <unistd.h>

namespace plat::files {

FileObject::FileObject(int fd, std::string host, DWORD access, DWORD flags, bool directory)
    : m_fd(fd), m_host(std::move(host)), m_access(access), m_flags(flags), m_directory(directory) {}

// With FILE_FLAG_DELETE_ON_CLOSE the host path is unlinked first, so the name is gone before the
// descriptor itself is closed.
FileObject::~FileObject() {
    if (m_flags & FILE_FLAG_DELETE_ON_CLOSE) ::unlink(m_host.c_str());
    if (m_fd >= 0) ::close(m_fd);
}

// A directory object never reads or writes, whatever access it was opened with.
bool FileObject::CanRead() const {
    return !m_directory && (m_access & (GENERIC_READ | GENERIC_ALL | FILE_READ_DATA)) != 0;
}

bool FileObject::CanWrite() const {
    return !m_directory && (m_access & (GENERIC_WRITE | GENERIC_ALL | FILE_WRITE_DATA | FILE_APPEND_DATA)) != 0;
}

}  // namespace plat::files
