// The emulator's request log: one line per request, answer and received body, written at once.
#include "tools/emulator/RequestLog.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>

namespace qvemu {

RequestLog::RequestLog(const std::string& path) : m_path(path) {
    if (!m_path.empty()) m_fd = ::open(m_path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
}

RequestLog::~RequestLog() {
    if (m_fd >= 0) ::close(m_fd);
}

std::string RequestLog::Escape(const std::string& field) {
    std::string out;
    for (unsigned char c : field) {
        if (c < 0x20 || c > 0x7e || c == '%') {
            char hex[4];
            std::snprintf(hex, sizeof hex, "%%%02X", c);
            out += hex;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

void RequestLog::Write(const std::vector<std::string>& fields) {
    if (m_fd < 0) return;
    std::string line;
    for (size_t i = 0; i < fields.size(); ++i) {
        if (i) line += '\t';
        line += Escape(fields[i]);
    }
    line += '\n';
    // One write of an O_APPEND file: lines of different threads never interleave.
    ssize_t written = ::write(m_fd, line.data(), line.size());
    (void)written;
}

}  // namespace qvemu
