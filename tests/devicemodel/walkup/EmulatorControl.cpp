// A control request to the device emulator over a plain loopback socket (kept apart from the
// platform's Windows headers).
#include "tests/devicemodel/walkup/EmulatorControl.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>

namespace qvtest {

int PostToEmulator(int port, const std::string& target) {
    // A failed socket returns -1 before anything else is set up.
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) return -1;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    ::inet_pton(AF_INET, "127.0.0.1", &address.sin_addr);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    const std::string request = "POST " + target + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                                "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
    size_t sent = 0;
    // send may take only part of the buffer, so the loop resends the remainder; a failed send
    // stops sending but the answer is still read.
    while (sent < request.size()) {
        ssize_t n = ::send(fd, request.data() + sent, request.size() - sent, 0);
        if (n <= 0) break;
        sent += static_cast<size_t>(n);
    }
    std::string answer;
    char buffer[1024];
    for (;;) {
        ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        // Reading stops at end of stream or once more than 65536 bytes have been kept; the status
        // sits in the first bytes anyway.
        if (n <= 0 || answer.size() > 65536) break;
        answer.append(buffer, static_cast<size_t>(n));
    }
    ::close(fd);
    // The answer must start with "HTTP/1.1 " and hold at least three more characters; for
    // "HTTP/1.1 200 OK", substr(9, 3) is "200", which gives 200.
    if (answer.compare(0, 9, "HTTP/1.1 ") != 0 || answer.size() < 12) return -1;
    return std::atoi(answer.substr(9, 3).c_str());
}

}  // namespace qvtest
