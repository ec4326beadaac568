// The host's BSD socket calls behind WinSock, kept apart from the Windows headers: this header and
// HostNet.cpp see neither <windows.h> nor each other's records. Addresses cross this bridge in the
// Windows byte layout (family 2 or 23 first); results are WinSock error codes (0 = success).
// Stateless functions: thread-safe.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace plat::net::host {

constexpr int kWouldBlock = 10035;

// A new non-blocking, close-on-exec stream or datagram socket of Windows family/type/protocol.
int Socket(int winFamily, int winType, int protocol, int* fd);
// connect() on the non-blocking descriptor: 0, kWouldBlock while it is under way, or the error.
int Connect(int fd, const void* winAddr, int length);
int Bind(int fd, const void* winAddr, int length);
int Listen(int fd, int backlog);
// A new non-blocking descriptor, or kWouldBlock. The peer address (Windows layout) when asked.
int Accept(int fd, int* newFd, void* winAddr, int* length);
int SockName(int fd, bool peer, void* winAddr, int* length);
// Windows flags; *count receives the bytes moved. A receive of 0 bytes is the peer's close.
int Send(int fd, const void* data, size_t size, int winFlags, size_t* count);
int Recv(int fd, void* data, size_t size, int winFlags, size_t* count);
int SetOption(int fd, int winLevel, int winName, const void* value, int length);
int GetOption(int fd, int winLevel, int winName, void* value, int* length);
int Shutdown(int fd, int winHow);
// The pending error of the descriptor (SO_ERROR) as a WinSock code.
int PendingError(int fd);
// The bytes of a stream socket's send queue that the peer has not acknowledged (SIOCOUTQ).
int UnacknowledgedBytes(int fd, uint32_t* bytes);

// What poll() says of a descriptor.
enum PollBits : unsigned { kReadable = 1, kWritable = 2, kHangUp = 4, kError = 8 };
// Waits up to timeoutMs (-1: no limit) for the descriptor to become readable or writable (or to
// fail); the PollBits seen, 0 on timeout.
unsigned WaitFor(int fd, bool write, int timeoutMs);
// For a readable stream socket: 1 when data waits, 0 at the peer's orderly close, else a WinSock error.
int PeekState(int fd);

// Numeric address text, no names: IPv4 "a.b.c.d" or IPv6 with an optional "%scope" (a number).
// Fills a Windows-layout address (port 0) of winFamily (AF_UNSPEC 0 takes either); false when the
// text is no such address.
bool ParseNumeric(const std::string& text, int winFamily, void* winAddr, int* length);
// "a.b.c.d" or the IPv6 form (with "%scope" when the scope id is not 0). Empty when not IPv4/IPv6.
std::string FormatNumeric(const void* winAddr, int length);
// The address bytes of inet_pton/inet_ntop (4 or 16 bytes).
bool ParseRaw(int winFamily, const std::string& text, void* bytes);
std::string FormatRaw(int winFamily, const void* bytes);

// One answer of the resolver in Windows terms.
struct Resolved {
    int flags;
    int family;
    int socktype;
    int protocol;
    std::vector<unsigned char> address;  // Windows layout
    std::string canonicalName;
};
// The resolver with Windows hints (flags, family, socktype, protocol); 0 or an EAI_* WinSock code.
int Resolve(const char* node, const char* service, const int* winHints, std::vector<Resolved>* results);

}  // namespace plat::net::host
