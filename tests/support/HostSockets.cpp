// The host's TCP sockets from /proc/net, and a process's from its descriptors.
#include "tests/support/HostSockets.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace qvtest {

// The port is the hex text after the last colon, so "0100007F:1F90" gives 8080; a text with no
// colon gives -1.
int HostTcpSocket::RemotePort() const {
    const size_t colon = remote.rfind(':');
    return colon == std::string::npos ? -1 : int(std::strtol(remote.c_str() + colon + 1, nullptr, 16));
}

std::vector<HostTcpSocket> HostTcpSockets() {
    std::vector<HostTcpSocket> sockets;
    // IPv4 sockets come first; a table that cannot be opened adds nothing, because its first
    // getline already fails.
    for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
        std::ifstream in(table);
        std::string line;
        std::getline(in, line);  // the titles
        while (std::getline(in, line)) {
            std::istringstream fields(line);
            HostTcpSocket s;
            std::string slot, queues, timer, retransmits, uid, timeout;
            // The skipped columns lie between the addresses and the inode, which is the tenth
            // field; a line that ends sooner fails the stream and is dropped.
            fields >> slot >> s.local >> s.remote >> s.state >> queues >> timer >> retransmits >> uid >> timeout >>
                s.inode;
            if (fields) sockets.push_back(s);
        }
    }
    return sockets;
}

std::set<std::string> SocketsHeldBy(pid_t pid) {
    std::set<std::string> inodes;
    // A pid of 0 reads /proc/self.
    const std::string folder = "/proc/" + (pid == 0 ? std::string("self") : std::to_string(pid)) + "/fd";
    std::error_code e;
    // Any error ends the listing quietly, so a process that has ended yields an empty set.
    for (std::filesystem::directory_iterator it(folder, e), end; !e && it != end; it.increment(e)) {
        std::error_code unread;
        const std::string target = std::filesystem::read_symlink(it->path(), unread).string();
        // For the target "socket:[12345]" (14 characters), substr(8, 5) keeps "12345"; the prefix
        // test runs first, so back() never sees an empty string.
        if (!unread && target.rfind("socket:[", 0) == 0 && target.back() == ']')
            inodes.insert(target.substr(8, target.size() - 9));
    }
    return inodes;
}

std::string HostTableAddress(const std::string& host, int port) {
    char text[48] = {};
    if (host.find(':') == std::string::npos) {
        in_addr a{};
        inet_pton(AF_INET, host.c_str(), &a);
        std::snprintf(text, sizeof text, "%08X:%04X", unsigned(a.s_addr), unsigned(port));
    } else {
        in6_addr a{};
        inet_pton(AF_INET6, host.c_str(), &a);
        uint32_t words[4];
        // The 16 address bytes are read as four 32-bit words, each printed as the host reads it,
        // matching the tcp6 table's layout.
        std::memcpy(words, &a, sizeof words);
        std::snprintf(text, sizeof text, "%08X%08X%08X%08X:%04X", unsigned(words[0]), unsigned(words[1]),
                      unsigned(words[2]), unsigned(words[3]), unsigned(port));
    }
    return text;
}

}  // namespace qvtest
