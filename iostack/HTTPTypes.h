// Shared types of the HTTP client: header map, methods, authentication schemes, the caller's
// content buffer and the exchange callbacks.
#pragma once

#include <windows.h>

#include <map>
#include <string>

namespace QVIOStack {

// Header name to value, ordered by ordinal comparison of the names (exact case).
typedef std::map<std::u16string, std::u16string> HTTPHeaderMap;

enum HTTPRequestMethod : LONG {
    HTTPRequestMethod_GET = 0,
    HTTPRequestMethod_PUT = 1,
    HTTPRequestMethod_POST = 2,
    HTTPRequestMethod_DELETE = 3,
    HTTPRequestMethod_HEAD = 4,
};

enum HTTPAuthScheme : LONG {
    HTTPAuthScheme_None = 0,
    HTTPAuthScheme_Basic = 1,
    HTTPAuthScheme_Digest = 2,
    HTTPAuthScheme_DigestAuth = 3,
    HTTPAuthScheme_DigestAuthInt = 4,
};

// A receive buffer owned by the caller: the client writes at pBuffer + ulUsed and advances
// ulUsed; a read-content callback may replace all three fields to give fresh room.
struct ContentBuffer {
    BYTE* pBuffer;
    ULONG ulSize;
    ULONG ulUsed;
};

// Called after every write with the bytes just written.
typedef void (*SendStatusCallback)(const BYTE* data, ULONG count, void* param);
// Called after every read from the connection with the bytes just read.
typedef void (*ReadStatusCallback)(const BYTE* data, ULONG count, void* param);
// Called after body bytes were stored; false stops the exchange.
typedef bool (*ReadContentCallback)(ContentBuffer* buffer, void* param);

}  // namespace QVIOStack
