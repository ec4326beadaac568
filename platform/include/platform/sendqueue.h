// What a connected stream socket's peer has not acknowledged yet: a stand-in for what a Windows
// port monitor learns of a connection from the TCP stack. Windows offers no ioctlsocket command for
// it (FIONBIO, FIONREAD and SIOCATMARK only), and the TCP_INFO record of WSAIoctl(SIO_TCP_INFO)
// counts only the bytes in flight, not those still queued; so this is a helper of its own, shaped
// as ioctlsocket is.
#pragma once

#include "win/winsock2.h"

namespace plat::net {

// The bytes of the socket's send queue that the peer has not acknowledged: those not sent yet and
// those sent and not acknowledged; the end of sending (shutdown SD_SEND) counts one. The count
// keeps its value after the connection is reset or fails, so it tells then how much of what was
// sent the peer's side never took. 0, or SOCKET_ERROR with the WinSock error as the last error:
// WSANOTINITIALISED, WSAENOTSOCK, WSAEFAULT (null count), WSAEOPNOTSUPP (not a stream socket),
// WSAEINVAL (a listening socket). Thread-safe.
int GetUnacknowledgedBytes(SOCKET s, ULONG* bytes);

}  // namespace plat::net
