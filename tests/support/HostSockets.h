// The host's TCP sockets as /proc/net lists them, and the sockets a process holds: for tests that
// check who listens or is connected where.
#pragma once

#include <sys/types.h>

#include <set>
#include <string>
#include <vector>

namespace qvtest {

// One socket of /proc/net/tcp or tcp6. Addresses as the table writes them: the address's words
// in hex ("0100007F" for 127.0.0.1), a colon and the port in hex.
struct HostTcpSocket {
    std::string local;
    std::string remote;
    std::string state;  // "0A" listening, "01" connected
    std::string inode;

    int RemotePort() const;
};

// Every TCP socket of the host, IPv4 and IPv6. Reentrant.
std::vector<HostTcpSocket> HostTcpSockets();
// The inodes of the sockets process `pid` has open (0: this process); empty once it has ended.
// Reentrant.
std::set<std::string> SocketsHeldBy(pid_t pid);
// `host`:`port` ("127.0.0.1", "::1", "0.0.0.0", "::") as the tables write a socket's address.
std::string HostTableAddress(const std::string& host, int port);

}  // namespace qvtest
