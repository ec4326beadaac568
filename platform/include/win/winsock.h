// The WinSock family of <windows.h>: sockets and name resolution (see win/winsock2.h and win/ws2tcpip.h).
#pragma once

#include "win/winsock2.h"
#include "win/ws2tcpip.h"
