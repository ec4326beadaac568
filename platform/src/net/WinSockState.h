// Shared helpers of the WinSock functions: start-up state, socket lookup, failure results.
#pragma once

#include "SocketObject.h"

#include <memory>

namespace plat::net {

// True while WSAStartup has been called more often than WSACleanup.
bool Started();
// The socket object of a SOCKET, null when it is none.
std::shared_ptr<SocketObject> LookupSocket(SOCKET s);
// Sets the WinSock error as the last error and returns SOCKET_ERROR.
inline int Fail(int code) {
    SetLastError(DWORD(code));
    return SOCKET_ERROR;
}

}  // namespace plat::net
