// Device control requests of the USB channel stand-in: the host's request goes to the device's
// control endpoint (a local stream socket "<digest>.ctl.sock" beside the data endpoint), one
// connection per request.
//
// Request: code, input size, output size (each 32-bit little-endian), then the input.
// Answer: the Windows error, the answer's size (at most the output size), then the answer.
#include "UsbControl.h"

#include "UsbHost.h"

#include "platform/handles.h"
#include "platform/usbchannel.h"
#include "../io/StreamObject.h"

#include <cerrno>
#include <cstring>

#ifndef ERROR_SEM_TIMEOUT
// Defined here only when the included headers lack it.
#define ERROR_SEM_TIMEOUT 121u
#endif

namespace plat::usb {
namespace {

// Appended to the digest name, so the control socket sits beside the ".sock" data socket.
constexpr const char* kControlSuffix = ".ctl.sock";

// Writes the value little-endian: 0x01020304 is stored as the bytes 04 03 02 01.
void PutU32(BYTE* at, DWORD value) {
    for (int i = 0; i < 4; ++i) at[i] = static_cast<BYTE>(value >> (8 * i));
}

// Reads back what PutU32 wrote.
DWORD GetU32(const BYTE* at) {
    return DWORD(at[0]) | DWORD(at[1]) << 8 | DWORD(at[2]) << 16 | DWORD(at[3]) << 24;
}

BOOL Fail(DWORD error) {
    SetLastError(error);
    return FALSE;
}

// The device's listening control socket. ServeUsbControl accepts one request from it per call, and
// the destructor removes the socket file.
class ControlEndpointObject : public KernelObject {
public:
    ControlEndpointObject(int fd, std::string folder, std::string name)
        : m_fd(fd), m_folder(std::move(folder)), m_name(std::move(name)) {}
    ~ControlEndpointObject() override {
        HostRemove(m_folder, m_name + kControlSuffix);
        HostClose(m_fd);
    }
    const char* Kind() const override { return "usb control endpoint"; }
    int Fd() const { return m_fd; }

private:
    int m_fd;
    std::string m_folder;
    std::string m_name;
};

// Closes a descriptor when it goes out of scope.
struct FdCloser {
    // Lets every return path close the connection of a single request.
    int fd;
    ~FdCloser() { HostClose(fd); }
};

}  // namespace

BOOL ChannelDeviceControl(const std::string& folder, const std::string& name, DWORD code, LPVOID in, DWORD inSize,
                          LPVOID out, DWORD outSize, LPDWORD returned, LPOVERLAPPED overlapped) {
    // The same input bound is checked again by ServeUsbControl, which refuses larger requests.
    if ((!in && inSize) || (!out && outSize) || inSize > kMaxControlBytes) return Fail(ERROR_INVALID_PARAMETER);
    // At least one place must be given to report the answer's byte count.
    if (!returned && !overlapped) return Fail(ERROR_INVALID_PARAMETER);
    int fd = HostConnect(folder, name + kControlSuffix);
    // When no control endpoint listens, the device does not handle control requests, so the result
    // is ERROR_NOT_SUPPORTED rather than a general failure.
    if (fd < 0) return Fail(errno == ENOENT || errno == ECONNREFUSED ? ERROR_NOT_SUPPORTED : ERROR_GEN_FAILURE);
    FdCloser closer{fd};
    // A 12-byte header followed by the input: code 0x22 with 3 input bytes and 16 output bytes
    // makes a 15-byte request.
    std::vector<BYTE> request(12 + inSize);
    PutU32(request.data(), code);
    PutU32(request.data() + 4, inSize);
    PutU32(request.data() + 8, outSize);
    if (inSize) std::memcpy(request.data() + 12, in, inSize);
    BYTE head[8];
    // Each send or receive gets its own kControlAnswerMs limit, so one request can wait up to
    // three times that long in total.
    if (!HostSendAll(fd, request.data(), request.size(), kControlAnswerMs) ||
        !HostRecvAll(fd, head, sizeof head, kControlAnswerMs)) {
        // A timeout is reported as ERROR_SEM_TIMEOUT; every other transport failure becomes
        // ERROR_GEN_FAILURE.
        return Fail(errno == ETIMEDOUT ? ERROR_SEM_TIMEOUT : ERROR_GEN_FAILURE);
    }
    const DWORD error = GetU32(head);
    const DWORD size = GetU32(head + 4);
    // An answer larger than the caller's buffer would overrun `out`, so it is refused before any
    // of it is read.
    if (size > outSize) return Fail(ERROR_GEN_FAILURE);  // the device broke the exchange
    // The answer is read before the device's error is checked. The server clears its output on an
    // error, so the size is then 0 and nothing is read.
    if (size && !HostRecvAll(fd, out, size, kControlAnswerMs)) {
        return Fail(errno == ETIMEDOUT ? ERROR_SEM_TIMEOUT : ERROR_GEN_FAILURE);
    }
    // The device's own error becomes the last error, and `returned` is not written.
    if (error != ERROR_SUCCESS) return Fail(error);
    if (returned) *returned = size;
    // The overlapped record is completed before the call returns. The release store of Internal
    // comes after InternalHigh, so a thread that sees success also sees the count.
    if (overlapped) {
        overlapped->InternalHigh = size;
        __atomic_store_n(&overlapped->Internal, io::kStatusSuccess, __ATOMIC_RELEASE);
        if (overlapped->hEvent) SetEvent(overlapped->hEvent);
    }
    return TRUE;
}

HANDLE CreateUsbControlEndpoint(LPCWSTR interfacePath) {
    std::string folder, name;
    if (!interfacePath || !IsUsbInterfacePath(interfacePath)) {
        SetLastError(ERROR_INVALID_NAME);
        return INVALID_HANDLE_VALUE;
    }
    if (!EndpointOf(interfacePath, folder, name)) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return INVALID_HANDLE_VALUE;
    }
    int fd = HostListen(folder, name + kControlSuffix);
    if (fd < 0) {
        // Access errors keep their meaning; every other failure to listen becomes
        // ERROR_GEN_FAILURE.
        SetLastError(errno == EACCES || errno == EPERM ? ERROR_ACCESS_DENIED : ERROR_GEN_FAILURE);
        return INVALID_HANDLE_VALUE;
    }
    return InsertHandle(std::make_shared<ControlEndpointObject>(fd, folder, name));
}

BOOL ServeUsbControl(HANDLE controlEndpoint, DWORD timeoutMs, const UsbControlAnswer& answer) {
    auto endpoint = LookupHandleAs<ControlEndpointObject>(controlEndpoint);
    // An empty answer function is reported the same way as a bad handle.
    if (!endpoint || !answer) return Fail(ERROR_INVALID_HANDLE);
    int timeout = timeoutMs == INFINITE ? -1 : int(std::min<DWORD>(timeoutMs, 0x7FFFFFFF));
    int fd = HostAccept(endpoint->Fd(), timeout);
    // Here a timeout is ERROR_TIMEOUT, whereas the host's side reports ERROR_SEM_TIMEOUT.
    if (fd < 0) return Fail(errno == ETIMEDOUT ? ERROR_TIMEOUT : ERROR_GEN_FAILURE);
    FdCloser closer{fd};
    BYTE head[12];
    if (!HostRecvAll(fd, head, sizeof head, kControlAnswerMs)) return Fail(ERROR_GEN_FAILURE);
    const DWORD code = GetU32(head), inSize = GetU32(head + 4), outSize = GetU32(head + 8);
    // A request with too much input is rejected before the buffer is allocated. No reply is sent,
    // so the host's read finds the connection closed and fails with ERROR_GEN_FAILURE.
    if (inSize > kMaxControlBytes) return Fail(ERROR_INVALID_DATA);
    std::vector<BYTE> input(inSize);
    if (inSize && !HostRecvAll(fd, input.data(), inSize, kControlAnswerMs)) return Fail(ERROR_GEN_FAILURE);
    std::vector<BYTE> output;
    DWORD error = answer(code, input, outSize, output);
    // A failed answer carries no data.
    if (error != ERROR_SUCCESS) output.clear();
    // The output is cut to the size the host offered: an answer of 10 bytes for 4 offered sends
    // the first 4, which passes the host's size check.
    if (output.size() > outSize) output.resize(outSize);
    std::vector<BYTE> reply(8 + output.size());
    PutU32(reply.data(), error);
    PutU32(reply.data() + 4, static_cast<DWORD>(output.size()));
    if (!output.empty()) std::memcpy(reply.data() + 8, output.data(), output.size());
    if (!HostSendAll(fd, reply.data(), reply.size(), kControlAnswerMs)) return Fail(ERROR_GEN_FAILURE);
    return TRUE;
}

}  // namespace plat::usb
