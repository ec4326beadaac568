// The emulator's request log: one line per request, answer and received body, written at once.
//
// Lines (fields separated by a tab; a tab, line break, control character, "%" or byte above 0x7E
// inside a field is written as %XX):
//   REQ  <seq> <peer port> <method> <target> <If-None-Match> <Content-Length> <Transfer-Encoding>
//        <Content-Type>
//   ANS  <seq> <status> <sized|chunked|empty> <body bytes>
//   BODY <seq> <bytes received>
// <seq> counts requests from 1. A REQ line is written before the request's body is read, so a
// test sees the request even when the answer never comes.
#pragma once

#include <atomic>
#include <string>
#include <vector>

namespace qvemu {

// Thread-safe: each line goes to the file with one append write.
class RequestLog {
public:
    explicit RequestLog(const std::string& path);  // an empty path: nothing is written
    ~RequestLog();
    RequestLog(const RequestLog&) = delete;
    RequestLog& operator=(const RequestLog&) = delete;

    bool Ok() const { return m_path.empty() || m_fd >= 0; }
    unsigned long NextSeq() { return ++m_seq; }
    void Write(const std::vector<std::string>& fields);

    static std::string Escape(const std::string& field);

private:
    std::string m_path;
    int m_fd = -1;
    std::atomic<unsigned long> m_seq{0};
};

}  // namespace qvemu
