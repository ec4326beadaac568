// The kernel object behind a file handle: one host descriptor (its own open file description).
#pragma once

#include "platform/handles.h"
#include "win/fileapi.h"

#include <string>

namespace plat::files {

// Thread-safe: the descriptor's position is kept by the host, reads and writes are single
// system calls. Destroying the object closes the descriptor, which drops its share records.
class FileObject : public KernelObject {
public:
    FileObject(int fd, std::string host, DWORD access, DWORD flags, bool directory);
    ~FileObject() override;
    FileObject(const FileObject&) = delete;
    FileObject& operator=(const FileObject&) = delete;

    const char* Kind() const override { return "file"; }

    int Fd() const { return m_fd; }
    const std::string& HostPath() const { return m_host; }
    bool CanRead() const;
    bool CanWrite() const;
    bool Overlapped() const { return (m_flags & FILE_FLAG_OVERLAPPED) != 0; }
    bool Directory() const { return m_directory; }

private:
    int m_fd;
    std::string m_host;
    DWORD m_access;
    DWORD m_flags;
    bool m_directory;
};

}  // namespace plat::files
