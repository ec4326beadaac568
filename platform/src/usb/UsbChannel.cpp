// USB device interface paths opened as channels to a test device's endpoint under the root.
#include "platform/usbchannel.h"

#include "UsbControl.h"
#include "UsbHost.h"
#include "../io/StreamObject.h"

#include "platform/handles.h"
#include "platform/root.h"
#include "platform/text.h"
#include "win/thread.h"

#include <openssl/evp.h>

#include <cerrno>
#include <memory>
#include <string>

namespace plat::usb {
namespace {

// Lower-case prefix that a device interface path must start with; IsUsbInterfacePath folds only
// A–Z before comparing, so "\\?\USB#VID_1234" matches.
constexpr std::u16string_view kPrefix = u"\\\\?\\usb#";

// The lock file, the data socket and the control socket of one path all sit in this folder under
// the same digest name.
std::string EndpointFolder() { return RootFolder() + "/usb"; }

// The endpoint's file name: a digest of the path with letter case ignored (Windows compares
// device interface paths so), short enough for any root.
bool EndpointName(std::u16string_view path, std::string& name) {
    // Folding case before hashing makes two spellings that differ only in ASCII case reach the
    // same endpoint; letters outside A–Z are left unchanged.
    std::u16string lower(path);
    for (auto& c : lower)
        if (c >= u'A' && c <= u'Z') c = char16_t(c - u'A' + u'a');
    std::string utf8 = Utf16ToUtf8(lower);
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    // A failed digest yields false, which the callers report as ERROR_NOT_ENOUGH_MEMORY.
    if (!EVP_Digest(utf8.data(), utf8.size(), digest, &size, EVP_sha256(), nullptr)) return false;
    static const char kHex[] = "0123456789abcdef";
    name.clear();
    // Keeps the first 16 digest bytes as 32 hex characters, high nibble first: a byte 0xA7 becomes
    // "a7". The `i < size` test stops early should the digest be shorter.
    for (unsigned int i = 0; i < 16 && i < size; ++i) {
        name.push_back(kHex[digest[i] >> 4]);
        name.push_back(kHex[digest[i] & 15]);
    }
    return true;
}

// Turns the errno of a host call into a Windows error. EWOULDBLOCK comes from a lock already held,
// so it becomes a sharing violation; any errno not listed becomes ERROR_GEN_FAILURE.
DWORD ErrorOfErrno(int err) {
    switch (err) {
    case ENOENT:
    // Neither a socket file nor a listener is present: the device is reported as not found.
    case ECONNREFUSED: return ERROR_FILE_NOT_FOUND;
    case EWOULDBLOCK: return ERROR_SHARING_VIOLATION;
    case EACCES:
    case EPERM: return ERROR_ACCESS_DENIED;
    case ETIMEDOUT: return ERROR_TIMEOUT;
    case EMFILE:
    case ENFILE: return ERROR_TOO_MANY_OPEN_FILES;
    default: return ERROR_GEN_FAILURE;
    }
}

// Sets the last error and returns INVALID_HANDLE_VALUE, so each failing open ends in one
// statement.
HANDLE Fail(DWORD error) {
    SetLastError(error);
    return INVALID_HANDLE_VALUE;
}

// The host's end: a stream that also holds the path's open lock until it is closed, and passes
// device control requests on to the device's control endpoint.
class ChannelObject : public io::StreamObject, public DeviceControlTarget {
public:
    // `fd` is the connected data socket, read and written through StreamObject. `lockFd` keeps the
    // path's exclusive lock for the life of the object, so a second open of the same path fails
    // with ERROR_SHARING_VIOLATION.
    ChannelObject(int fd, int lockFd, std::string folder, std::string name)
        : StreamObject(fd), m_lockFd(lockFd), m_folder(std::move(folder)), m_name(std::move(name)) {
        SetEmptyReadAfter(kEmptyReadAfterMs);
    }
    // Closing the lock descriptor releases the lock, and the path can then be opened again.
    ~ChannelObject() override { HostClose(m_lockFd); }
    BOOL DeviceControl(DWORD code, LPVOID in, DWORD inSize, LPVOID out, DWORD outSize, LPDWORD returned,
                       LPOVERLAPPED overlapped) override {
        // Control requests do not travel on the data stream. Each one opens a fresh connection to
        // the control socket that has the same folder and name.
        return ChannelDeviceControl(m_folder, m_name, code, in, inSize, out, outSize, returned, overlapped);
    }

private:
    int m_lockFd;
    std::string m_folder;
    std::string m_name;
};

// The device's listening data socket; AcceptUsbChannel takes host connections from it.
class EndpointObject : public KernelObject {
public:
    EndpointObject(int fd, std::string folder, std::string name)
        : m_fd(fd), m_folder(std::move(folder)), m_name(std::move(name)) {}
    // Removing the socket file first means later opens of the path find nothing to connect to.
    ~EndpointObject() override {
        HostRemove(m_folder, m_name + ".sock");
        HostClose(m_fd);
    }
    const char* Kind() const override { return "usb endpoint"; }
    int Fd() const { return m_fd; }

private:
    int m_fd;
    std::string m_folder;
    std::string m_name;
};

}  // namespace

// Lets UsbControl.cpp name the control socket with the same folder and digest as the data socket.
bool EndpointOf(std::u16string_view path, std::string& folder, std::string& name) {
    folder = EndpointFolder();
    return EndpointName(path, name);
}

bool IsUsbInterfacePath(std::u16string_view path) {
    // The path must be strictly longer than the prefix, so the bare prefix is rejected.
    if (path.size() <= kPrefix.size()) return false;
    for (size_t i = 0; i < kPrefix.size(); ++i) {
        char16_t c = path[i];
        if (c >= u'A' && c <= u'Z') c = char16_t(c - u'A' + u'a');
        if (c != kPrefix[i]) return false;
    }
    return true;
}

// The lock is taken before connecting, so a path that is already open fails before any connection
// reaches the device.
HANDLE OpenUsbChannel(std::u16string_view path, DWORD access, DWORD disposition) {
    (void)access;  // the channel is always read and written
    // Only dispositions that open an existing device are accepted; CREATE_NEW and the others give
    // ERROR_ACCESS_DENIED.
    if (disposition != OPEN_EXISTING && disposition != OPEN_ALWAYS) return Fail(ERROR_ACCESS_DENIED);
    std::string name;
    if (!EndpointName(path, name)) return Fail(ERROR_NOT_ENOUGH_MEMORY);
    std::string folder = EndpointFolder();
    int lockFd = HostLockFile(folder, name + ".lock");
    if (lockFd < 0) return Fail(ErrorOfErrno(errno));
    int fd = HostConnect(folder, name + ".sock");
    if (fd < 0) {
        // The error is taken before HostClose, which could overwrite errno.
        DWORD error = ErrorOfErrno(errno);
        HostClose(lockFd);
        return Fail(error);
    }
    // The lock descriptor is passed on to the channel object; from here on, the object releases it
    // when it is destroyed.
    HANDLE handle = InsertHandle(std::make_shared<ChannelObject>(fd, lockFd, folder, name));
    SetLastError(ERROR_SUCCESS);
    return handle;
}

// HostListen first removes any socket file left at the name, so a second endpoint for the same
// path takes its place.
HANDLE CreateUsbEndpoint(LPCWSTR interfacePath) {
    if (!interfacePath || !IsUsbInterfacePath(interfacePath)) return Fail(ERROR_INVALID_NAME);
    std::string name;
    if (!EndpointName(interfacePath, name)) return Fail(ERROR_NOT_ENOUGH_MEMORY);
    std::string folder = EndpointFolder();
    int fd = HostListen(folder, name + ".sock");
    if (fd < 0) return Fail(ErrorOfErrno(errno));
    return InsertHandle(std::make_shared<EndpointObject>(fd, folder, name));
}

HANDLE AcceptUsbChannel(HANDLE endpoint, DWORD timeoutMs) {
    auto object = LookupHandleAs<EndpointObject>(endpoint);
    if (!object) return Fail(ERROR_INVALID_HANDLE);
    // INFINITE becomes -1, poll's wait without limit. Other values are capped to fit an int:
    // 0xFFFFFFFE becomes 2147483647.
    int timeout = timeoutMs == INFINITE ? -1 : int(std::min<DWORD>(timeoutMs, 0x7FFFFFFF));
    int fd = HostAccept(object->Fd(), timeout);
    // A timeout arrives as ETIMEDOUT and is reported as ERROR_TIMEOUT.
    if (fd < 0) return Fail(ErrorOfErrno(errno));
    // The device's end is a plain stream, with no lock and no forwarding of control requests.
    return InsertHandle(std::make_shared<io::StreamObject>(fd));
}

}  // namespace plat::usb
