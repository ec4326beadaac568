// Byte-stream handles over host descriptors for the overlapped I/O of win/ioapi.h (inside the
// platform layer and for tests).
#pragma once

#include <windows.h>

namespace plat::io {

// Takes ownership of a connected stream descriptor (socket, pipe end) and makes a handle for
// ReadFile/WriteFile, overlapped or not; INVALID_HANDLE_VALUE (descriptor closed) on failure.
HANDLE CreateStreamHandle(int fd);
// Two connected stream handles (a local socket pair): what one writes the other reads. A closed
// end makes the other's reads complete with zero bytes. False with the last error on failure.
bool CreateStreamPair(HANDLE* first, HANDLE* second);

// The dispatch from ReadFile/WriteFile of the files family: true when the handle is a stream
// handle, with the call's result in `result`.
bool StreamReadFile(HANDLE handle, LPVOID buffer, DWORD size, LPDWORD read, LPOVERLAPPED overlapped, BOOL& result);
bool StreamWriteFile(HANDLE handle, LPCVOID buffer, DWORD size, LPDWORD written, LPOVERLAPPED overlapped,
                     BOOL& result);

}  // namespace plat::io
