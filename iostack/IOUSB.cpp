// The USB device connection: the channel walk over the device's functions, the cross-process
// channel lock, and the read buffer of the printer interface.
#include "iostack/IOUSB.h"

#include "devicemanager/DeviceManagerErrors.h"
#include "foundation/logging/LogFunction.h"
#include "foundation/utils/StringUtils.h"
#include "iostack/IOErrors.h"

#include <algorithm>
#include <cstring>
#include <new>

using QVLogging::CLogFunction;
using QVLogging::LOG_ERROR;
using QVLogging::LOG_INFO;
using QVLogging::LOG_WARNING;
using QVUtils::CProgressAggregator;

namespace QVIOStack {
namespace {

// Function-local static, so the log module is built on first use rather than during static
// initialisation of this file.
QVLogging::CLogModule* IOUSBLogModule() {
    static QVLogging::CLogModule s_module(u"IOUSB", __DATE__, __TIME__, nullptr, 30);
    return &s_module;
}

QVLogging::CLogSourceFile s_sourceFile(u"IOUSB");

// Log flags shared by every message in Read, so the read path's logging can be switched as one
// group.
constexpr DWORD kReadLogFlags = LOG_INFO | 7;

// The USB printer device interface class.
constexpr GUID kUsbPrintInterface = {0x28D78FAD, 0x5A12, 0x11D1, {0xAE, 0x5B, 0x00, 0x00, 0xF8, 0x03, 0xA8, 0xC2}};

// Declares a local named log in the calling method, which is why every method here can write to
// log.m_hr and log.Log without declaring it.
#define IOUSB_LOG(name) CLogFunction log(IOUSBLogModule(), &s_sourceFile, name, __LINE__)

// Folds only ASCII A to Z and leaves every other character unchanged; this is enough for comparing
// GUID text and device paths.
std::u16string Lower(std::u16string text) {
    for (auto& c : text)
        if (c >= u'A' && c <= u'Z') c = char16_t(c - u'A' + u'a');
    return text;
}

// Case-insensitive substring test: the path counts as a printer interface if the text form of the
// GUID appears anywhere in it. If GuidToString fails, the answer is false, so no read buffer is
// allocated.
bool IsPrinterInterface(const std::u16string& path) {
    std::u16string guid;
    if (!QVUtils::CStringUtils::GuidToString(kUsbPrintInterface, guid)) return false;
    return Lower(path).find(Lower(guid)) != std::u16string::npos;
}

// The security descriptor of the lock object: Everyone may only wait on it.
class CLockDescriptor {
public:
    // Frees in reverse order of Build. Any part that Build never reached is still null and is
    // skipped, so an early return from Build leaks nothing.
    ~CLockDescriptor() {
        if (m_descriptor) LocalFree(static_cast<HLOCAL>(m_descriptor));
        if (m_acl) LocalFree(reinterpret_cast<HLOCAL>(m_acl));
        if (m_sid) FreeSid(m_sid);
    }
    // Builds a DACL whose only entry grants the world SID just SYNCHRONIZE. A later CreateEventW
    // on the same name from another opener asks for more access than that and gets
    // ERROR_ACCESS_DENIED, which LockChannelObject treats as busy. The object must stay alive
    // until CreateEventW returns.
    bool Build(CLogFunction& log) {
        SID_IDENTIFIER_AUTHORITY world = SECURITY_WORLD_SID_AUTHORITY;
        if (!AllocateAndInitializeSid(&world, 1, SECURITY_WORLD_RID, 0, 0, 0, 0, 0, 0, 0, &m_sid)) {
            log.Log(LOG_ERROR, __LINE__, u"AllocateandINitializeSid failed with error (%d)", int(GetLastError()));
            return false;
        }
        EXPLICIT_ACCESS_W access{};
        access.grfAccessPermissions = SYNCHRONIZE;
        access.grfAccessMode = SET_ACCESS;
        access.grfInheritance = NO_INHERITANCE;
        access.Trustee.TrusteeForm = TRUSTEE_IS_SID;
        access.Trustee.TrusteeType = TRUSTEE_IS_WELL_KNOWN_GROUP;
        access.Trustee.ptstrName = static_cast<LPWSTR>(m_sid);
        DWORD error = SetEntriesInAclW(1, &access, nullptr, &m_acl);
        if (error != ERROR_SUCCESS) {
            log.Log(LOG_ERROR, __LINE__, u"SetEntriesinACL failed with error (%d)", int(error));
            return false;
        }
        // The descriptor stores a pointer to m_acl rather than a copy, so the ACL must live as
        // long as the descriptor; the destructor frees both together.
        m_descriptor = reinterpret_cast<PSECURITY_DESCRIPTOR>(LocalAlloc(LPTR, SECURITY_DESCRIPTOR_MIN_LENGTH));
        if (!m_descriptor) {
            log.Log(LOG_ERROR, __LINE__, u"LocalAlloc failed with error (%d)", int(GetLastError()));
            return false;
        }
        if (!InitializeSecurityDescriptor(m_descriptor, SECURITY_DESCRIPTOR_REVISION)) {
            log.Log(LOG_ERROR, __LINE__, u"InitializeSecurityDescriptor failed with error (%d)", int(GetLastError()));
            return false;
        }
        if (!SetSecurityDescriptorDacl(m_descriptor, TRUE, m_acl, FALSE)) {
            log.Log(LOG_ERROR, __LINE__, u"SetSecurityDescriptorDacl failed with error (%d)", int(GetLastError()));
            return false;
        }
        return true;
    }
    PSECURITY_DESCRIPTOR Get() const { return m_descriptor; }

private:
    PSID m_sid = nullptr;
    PACL m_acl = nullptr;
    PSECURITY_DESCRIPTOR m_descriptor = nullptr;
};

}  // namespace

// Hands out at most what is still unread. For example, with filled 100, consumed 60 and size 64, n
// is 40 and consumed becomes 100, leaving the buffer empty.
ULONG CIOUSB::ShadowBuffer::CopyData(BYTE* out, ULONG size) {
    ULONG n = std::min(size, filled - consumed);
    if (n) std::memcpy(out, data + consumed, n);
    consumed += n;
    return n;
}

// Zeroing all three counters makes Read see an inactive buffer (null data) and keeps filled equal
// to consumed.
void CIOUSB::ShadowBuffer::Free() {
    delete[] data;
    data = nullptr;
    capacity = consumed = filled = 0;
}

CIOUSB::CIOUSB() : CIOCommon(0, kReadTimeout, kWriteTimeout) {
    IOUSB_LOG(u"QVIOStack::CIOUSB::CIOUSB");
    // Auto-reset and initially clear. IsOpen treats a signalled state as a channel failure. If
    // creation fails, m_hErrorEvent keeps its default, and IsOpen then reports open based only on
    // the handle.
    HANDLE event = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    if (!event)
        log.Log(LOG_ERROR, __LINE__, u"Unable to create event (%d)", int(GetLastError()));
    else
        m_hErrorEvent = event;
}

CIOUSB::~CIOUSB() {
    Cleanup();
    m_shadowBuffer.Free();
}

// The secure flag is ignored. The copy is initialised the same way as this object: from the device
// and function list when there is one, otherwise from the channel path. On failure it is deleted
// directly because no reference has been taken yet.
IDeviceConnection* CIOUSB::Clone(bool) {
    IOUSB_LOG(u"QVIOStack::CIOUSB::Clone");
    CIOUSB* clone = new (std::nothrow) CIOUSB();
    if (!clone) return nullptr;
    HRESULT hr = m_device ? clone->Initialize(m_device, m_functionTypes) : clone->Initialize(m_channelPath.c_str());
    if (FAILED(hr)) {
        delete clone;
        return nullptr;
    }
    clone->AddRef();
    return clone;
}

// Keeps only the requested function types that the USB device can supply, in the caller's order;
// LockChannel later tries them in that order. Fails when none remain.
HRESULT CIOUSB::Initialize(QVDeviceManager::IDevice* device, FunctionTypeList functionTypes) {
    IOUSB_LOG(u"QVIOStack::CIOUSB::Initialize");
    QVDeviceManager::IUSBDevice* usb = nullptr;
    if (!device || functionTypes.empty() || FAILED(device->GetUSBDevice(&usb)) || !usb)
        return log.m_hr = IOError_Fail;
    m_device = usb;
    m_functionTypes.clear();
    for (QVDeviceManager::FunctionType type : functionTypes) {
        QVDeviceManager::IDeviceFunction* function = nullptr;
        if (SUCCEEDED(usb->GetFunction(type, &function))) m_functionTypes.push_back(type);
    }
    if (m_functionTypes.empty()) return log.m_hr = IOError_Fail;
    m_currentFunctionType = QVDeviceManager::FunctionType(0);
    return log.m_hr = 0;
}

// Clearing m_device makes Open skip the device refresh and the channel-lock walk and open the path
// directly.
HRESULT CIOUSB::Initialize(const WCHAR* address) {
    IOUSB_LOG(u"QVIOStack::CIOUSB::Initialize");
    m_device = nullptr;
    m_currentFunctionType = QVDeviceManager::FunctionType(0);
    return log.m_hr = Init(address);
}

// Cleanup runs first, so any channel, session count and channel lock from a previous path are
// released before the path changes. The shadow buffer is recreated only for printer-interface
// paths; other paths read straight through CIOCommon.
HRESULT CIOUSB::Init(const WCHAR* path) {
    IOUSB_LOG(u"QVIOStack::CIOUSB::Init");
    if (!path || !*path) return log.m_hr = IOError_Fail;
    Cleanup();
    m_channelPath = path;
    m_shadowBuffer.Free();
    if (IsPrinterInterface(m_channelPath)) {
        m_shadowBuffer.data = new (std::nothrow) BYTE[kShadowBufferSize];
        if (!m_shadowBuffer.data) return log.m_hr = IOError_Fail;
        m_shadowBuffer.capacity = kShadowBufferSize;
    }
    return log.m_hr = 0;
}

// Always fails, because this connection carries raw bytes and has no HTTP navigation.
HRESULT CIOUSB::Navigate(IHTTPNavigateParams*, IHTTPClient*, QVUtils::IProgress*) { return IOError_Fail; }

const WCHAR* CIOUSB::GetServiceAddress() { return m_channelPath.empty() ? nullptr : m_channelPath.c_str(); }

std::u16string CIOUSB::LockName(const std::u16string& path) {
    std::u16string name = u"Global\\" + path;
    std::replace(name.begin() + 7, name.end(), u'\\', u'#');
    return name;
}

// Share mode 0 asks for exclusive access, so a second opener of the same path fails with a sharing
// violation or access denied. Overlapped mode is why Close can use CancelIo on the handle.
HANDLE CIOUSB::OpenChannelFile(DWORD& error) const {
    HANDLE file = CreateFileW(m_channelPath.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                              FILE_FLAG_OVERLAPPED, nullptr);
    error = file == INVALID_HANDLE_VALUE ? GetLastError() : ERROR_SUCCESS;
    return file;
}

// Reference-counted open under m_openLock. If the held handle is still healthy, Open only adds a
// session. Otherwise it refreshes the device, locks a channel and opens its file, with the
// progress split into two steps. Any failure ends in Cleanup, which drops the session count, the
// handle and the channel lock together.
HRESULT CIOUSB::Open(QVUtils::IProgress* progress) {
    IOUSB_LOG(u"QVIOStack::CIOUSB::Open");
    CProgressAggregator aggregator(progress, 2);
    EnterCriticalSection(&m_openLock);
    // A handle whose error event has fired is closed here, so the code below opens a fresh one
    // instead of adding a session to a broken channel.
    if (HoldsChannel() && !IsOpen()) {
        CloseHandle(m_hIO);
        m_hIO = INVALID_HANDLE_VALUE;
    }
    if (HoldsChannel()) {
        // A held handle with no sessions breaks the counting rule; the count restarts at 0, so
        // this Open makes it 1.
        if (m_lSessionCount <= 0) {
            log.Log(LOG_ERROR, __LINE__, u"Open called, m_hio != INVALID_HANDLE_VALUE, but m_lSessionCount = %d",
                    int(m_lSessionCount));
            m_lSessionCount = 0;
        }
        ++m_lSessionCount;
        log.Log(LOG_INFO | 1, __LINE__, u"Open success, session count %d", int(m_lSessionCount));
        LeaveCriticalSection(&m_openLock);
        return log.m_hr = 0;
    }
    HRESULT hr = 0;
    if (m_device) {
        hr = m_device->Refresh(&aggregator);
        if (FAILED(hr)) {
            log.Log(LOG_ERROR, __LINE__, u"Failed to refresh device (%d)", int(hr));
            hr = MapDeviceManagerError(hr);
        } else if (!aggregator.NextStep(0)) {
            hr = IOError_Aborted;
        } else {
            QVDeviceManager::IDeviceFunction* function = nullptr;
            hr = LockChannel(&function);
        }
    }
    if (hr == 0) {
        if (m_channelPath.empty()) {
            hr = IOError_Fail;
        } else if (!aggregator.NextStep(0)) {
            hr = IOError_Aborted;
        } else {
            DWORD error = ERROR_SUCCESS;
            HANDLE file = OpenChannelFile(error);
            if (file != INVALID_HANDLE_VALUE) {
                m_hIO = file;
                ++m_lSessionCount;
                log.Log(LOG_INFO | 1, __LINE__, u"Open success, session count %d", int(m_lSessionCount));
                // Clears any failure signalled on the previous handle, so IsOpen does not report
                // the new channel as broken.
                if (m_hErrorEvent != INVALID_HANDLE_VALUE) ResetEvent(m_hErrorEvent);
            } else {
                log.Log(LOG_ERROR, __LINE__, u"CreateFile failed with err = %d", int(error));
                hr = IOError_Fail;
            }
        }
    }
    if (hr != 0) Cleanup();
    LeaveCriticalSection(&m_openLock);
    return log.m_hr = hr;
}

// Walks the function types in order. For each one it loads the function's address as the channel
// path, takes the named lock object, and then test-opens the file. The first function where all
// three succeed stays locked and is returned. Otherwise the result of the last attempt is
// returned, for example busy if the last function was held by another opener.
HRESULT CIOUSB::LockChannel(QVDeviceManager::IDeviceFunction** function) {
    IOUSB_LOG(u"QVIOStack::CIOUSB::LockChannel");
    if (!function || !m_device) return log.m_hr = IOError_Fail;
    *function = nullptr;
    HRESULT hr = IOError_Fail;
    for (QVDeviceManager::FunctionType type : m_functionTypes) {
        QVDeviceManager::IDeviceFunction* found = nullptr;
        HRESULT got = m_device->GetFunction(type, &found);
        // The device reports no functions at all, so the walk stops at once instead of trying the
        // remaining types.
        if (got == QVDeviceManager::DMError_NoFunctions) return log.m_hr = Error_DeviceNotInstalled;
        if (FAILED(got) || !found) continue;
        hr = Init(found->GetAddress().c_str());
        if (FAILED(hr)) continue;
        std::u16string name = LockName(m_channelPath);
        hr = LockChannelObject(name.c_str());
        if (FAILED(hr)) continue;
        DWORD error = ERROR_SUCCESS;
        HANDLE test = OpenChannelFile(error);
        // The test handle is closed straight away because Open makes its own handle. The channel
        // lock object stays held in m_channelLock.
        if (test != INVALID_HANDLE_VALUE) {
            CloseHandle(test);
            m_currentFunctionType = type;
            *function = found;
            return log.m_hr = 0;
        }
        log.Log(LOG_ERROR, __LINE__, u"CreateFile failed with err = %d", int(error));
        UnlockChannelObject();
        // Nothing is locked now: a channel that another opener holds is busy (the client
        // retries); any other failure is not.
        hr = (error == ERROR_SHARING_VIOLATION || error == ERROR_ACCESS_DENIED) ? IOError_ChannelBusy : IOError_Fail;
    }
    return log.m_hr = hr;
}

// The named event is used only for its existence, as a cross-process lock: whoever creates the
// name owns the channel until the handle is closed. Any handle left from an earlier lock is closed
// first so it is not leaked.
HRESULT CIOUSB::LockChannelObject(const WCHAR* name) {
    IOUSB_LOG(u"QVIOStack::CIOUSB::LockChannelObject");
    if (m_channelLock) {
        log.Log(LOG_ERROR, __LINE__, u"Entered MutexThread with a non-NULL mutex handle!");
        CloseHandle(m_channelLock);
        m_channelLock = nullptr;
    }
    CLockDescriptor descriptor;
    if (!descriptor.Build(log)) return log.m_hr = IOError_Fail;
    SECURITY_ATTRIBUTES attributes{sizeof attributes, descriptor.Get(), FALSE};
    HANDLE lock = CreateEventW(&attributes, FALSE, TRUE, name);
    // Read immediately, because CreateEventW also sets ERROR_ALREADY_EXISTS when it succeeds by
    // opening an existing object.
    DWORD error = GetLastError();
    if (!lock) {
        log.Log(LOG_ERROR, __LINE__, u"CreateMutex failed with error (%d)", int(error));
        // Only a name that exists and is closed to us is held elsewhere.
        return log.m_hr = error == ERROR_ACCESS_DENIED ? IOError_ChannelBusy : IOError_Fail;
    }
    // Another process or connection already holds this channel's name, so the handle just opened
    // is given up.
    if (error == ERROR_ALREADY_EXISTS) {
        log.Log(LOG_ERROR, __LINE__, u"CreateMutex failed with error ERROR_ALREADY_EXISTS");
        CloseHandle(lock);
        return log.m_hr = IOError_ChannelBusy;
    }
    m_channelLock = lock;
    return log.m_hr = 0;
}

void CIOUSB::UnlockChannelObject() {
    IOUSB_LOG(u"QVIOStack::CIOUSB::UnlockChannelObject");
    if (m_channelLock) {
        CloseHandle(m_channelLock);
        m_channelLock = nullptr;
    }
}

// The zero wait polls without blocking. Because the event is auto-reset, a poll that finds it
// signalled also clears it.
bool CIOUSB::IsOpen() {
    IOUSB_LOG(u"QVIOStack::CIOUSB::IsOpen");
    if (!HoldsChannel()) return false;
    if (m_hErrorEvent == INVALID_HANDLE_VALUE || !m_hErrorEvent) return true;
    return WaitForSingleObject(m_hErrorEvent, 0) != WAIT_OBJECT_0;
}

// Each Close undoes one Open. Only when the count reaches 0 is pending I/O cancelled, the handle
// closed and the channel lock released. Calling Close with no handle and a count of 0 still
// releases the lock, which Cleanup relies on.
HRESULT CIOUSB::Close() {
    IOUSB_LOG(u"QVIOStack::CIOUSB::Close");
    EnterCriticalSection(&m_openLock);
    if (HoldsChannel()) {
        --m_lSessionCount;
        log.Log(LOG_INFO, __LINE__,
                u"Close entered with valid m_hIO handle.  SessionCount has been decremented to %d",
                int(m_lSessionCount));
        if (m_lSessionCount < 0) {
            log.Log(LOG_ERROR, __LINE__,
                    u"Entered CIOUSB::Close with a valid IO handle, but m_lSessionCount now equals %d",
                    int(m_lSessionCount));
            m_lSessionCount = 0;
        }
    }
    if (m_lSessionCount == 0) {
        if (HoldsChannel()) {
            CancelIo(m_hIO);
            if (!CloseHandle(m_hIO)) log.Log(LOG_WARNING, __LINE__, u"CloseHandle failed with error = %d", int(GetLastError()));
            m_hIO = INVALID_HANDLE_VALUE;
        }
        UnlockChannelObject();
    }
    LeaveCriticalSection(&m_openLock);
    return log.m_hr = 0;
}

// Forcing the count to 0 makes the nested Close release everything, however many sessions were
// open. The critical section is entered again inside Close, which Windows allows for the same
// thread.
void CIOUSB::Cleanup() {
    IOUSB_LOG(u"QVIOStack::CIOUSB::Cleanup");
    EnterCriticalSection(&m_openLock);
    m_lSessionCount = 0;
    Close();
    LeaveCriticalSection(&m_openLock);
}

// On the printer interface, small reads go through the shadow buffer. A caller asking for fewer
// bytes than its capacity gets them from one full-size device read, and the rest is kept for later
// calls. Requests as large as the capacity bypass the buffer once it is empty.
HRESULT CIOUSB::Read(PVOID pBuffer, ULONG ulBufferSize, ULONG* pulBytesRead, QVUtils::IProgress* progress) {
    IOUSB_LOG(u"QVIOStack::CIOUSB::Read");
    if (!pBuffer || !pulBytesRead) {
        log.Log(kReadLogFlags, __LINE__, u"CIOUSB::Read called with NULL pointer(s).");
        return log.m_hr = IOError_Fail;
    }
    *pulBytesRead = 0;
    if (!m_shadowBuffer.data) {
        log.Log(kReadLogFlags, __LINE__, u"CIOUSB::Read: shadow buffer not active, delegating call to base class");
        return log.m_hr = CIOCommon::Read(pBuffer, ulBufferSize, pulBytesRead, progress);
    }
    // Unread bytes are served first, even to a caller whose buffer is large, so the data keeps its
    // order.
    if (m_shadowBuffer.filled != m_shadowBuffer.consumed) {
        log.Log(kReadLogFlags, __LINE__, u"CIOUSB::Read: using shadow buffer to satisfy request");
    } else if (ulBufferSize >= m_shadowBuffer.capacity) {
        log.Log(kReadLogFlags, __LINE__, u"CIOUSB::Read: requested size sufficient, delegating call to base class");
        return log.m_hr = CIOCommon::Read(pBuffer, ulBufferSize, pulBytesRead, progress);
    } else {
        log.Log(kReadLogFlags, __LINE__, u"CIOUSB::Read: filling shadow buffer");
        // Reset before the device read, so a failed read leaves the buffer empty rather than
        // exposing stale bytes.
        m_shadowBuffer.consumed = m_shadowBuffer.filled = 0;
        ULONG filled = 0;
        HRESULT hr = CIOCommon::Read(m_shadowBuffer.data, m_shadowBuffer.capacity, &filled, progress);
        if (FAILED(hr)) return log.m_hr = hr;
        if (filled > m_shadowBuffer.capacity) return log.m_hr = IOError_Fail;
        m_shadowBuffer.filled = filled;
    }
    *pulBytesRead = m_shadowBuffer.CopyData(static_cast<BYTE*>(pBuffer), ulBufferSize);
    return log.m_hr = 0;
}

}  // namespace QVIOStack
