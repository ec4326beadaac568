// "USB Monitor": USB ports over the platform's USB channel, found through the device tree.
#include "tools/spooler/UsbPortMonitor.h"

#include "platform/unique_handle.h"
#include "platform/unique_hkey.h"
#include "win/setupapi.h"

#include <mutex>
#include <vector>

namespace qvspool {

namespace {

constexpr GUID kUsbPrintInterface = {0x28D78FAD, 0x5A12, 0x11D1, {0xAE, 0x5B, 0x00, 0x00, 0xF8, 0x03, 0xA8, 0xC2}};
constexpr const WCHAR* kEnum = u"System\\CurrentControlSet\\Enum";

BOOL Fail(DWORD error) {
    SetLastError(error);
    return FALSE;
}

// Collects the names of the key's direct subkeys in enumeration order; the first index at which
// RegEnumKeyExW fails ends the list, which includes a name that does not fit the 256-character
// buffer.
std::vector<std::u16string> SubKeys(HKEY key) {
    std::vector<std::u16string> names;
    WCHAR name[256];
    for (DWORD i = 0;; ++i) {
        // RegEnumKeyExW overwrites the count with the name's length, without its terminator, so it
        // is reset on each pass and then used as the length of the copied name.
        DWORD chars = 256;
        if (RegEnumKeyExW(key, i, name, &chars, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
        names.emplace_back(name, chars);
    }
    return names;
}

// Reads one REG_SZ value under HKEY_LOCAL_MACHINE; a missing key, a missing value, another type or
// a text too long for the buffer all give an empty string.
std::u16string TextValue(const std::u16string& keyPath, const WCHAR* value) {
    WCHAR text[512] = {};
    // Offers one character less than the zeroed buffer holds, so the text stays terminated even
    // when the stored value fills the rest.
    DWORD bytes = sizeof(text) - sizeof(WCHAR);
    if (RegGetValueW(HKEY_LOCAL_MACHINE, keyPath.c_str(), value, RRF_RT_REG_SZ, nullptr, text, &bytes) !=
        ERROR_SUCCESS) {
        return {};
    }
    return text;
}

// Every node "<enumerator>\<device>\<instance>" under an enumerator.
std::vector<std::u16string> Nodes(const std::u16string& enumerator) {
    std::vector<std::u16string> nodes;
    HKEY root = nullptr;
    // A missing or unreadable enumerator key gives an empty list; a device key that cannot be
    // opened is skipped and the walk goes on.
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, (std::u16string(kEnum) + u"\\" + enumerator).c_str(), 0, KEY_READ, &root) !=
        ERROR_SUCCESS) {
        return nodes;
    }
    plat::unique_hkey owned(root);
    for (const std::u16string& device : SubKeys(root)) {
        HKEY deviceKey = nullptr;
        if (RegOpenKeyExW(root, device.c_str(), 0, KEY_READ, &deviceKey) != ERROR_SUCCESS) continue;
        plat::unique_hkey ownedDevice(deviceKey);
        for (const std::u16string& instance : SubKeys(deviceKey)) nodes.push_back(enumerator + u"\\" + device + u"\\" + instance);
    }
    return nodes;
}

// Returns the text after the last backslash, for example "7&1a2b&0&USB001" from
// "USBPRINT\Dev\7&1a2b&0&USB001"; with no backslash, npos + 1 wraps to 0 and the whole node is
// returned.
std::u16string InstancePart(const std::u16string& node) { return node.substr(node.rfind(u'\\') + 1); }

std::u16string InterfaceOf(const std::u16string& instanceId) {
    // Passing the node as the enumerator filter, together with DIGCF_PRESENT, limits the set to
    // that device's interfaces of this class while the device is attached.
    HDEVINFO set = SetupDiGetClassDevsW(&kUsbPrintInterface, instanceId.c_str(), nullptr,
                                        DIGCF_DEVICEINTERFACE | DIGCF_PRESENT);
    if (set == INVALID_HANDLE_VALUE) return {};
    std::u16string path;
    SP_DEVICE_INTERFACE_DATA data{};
    data.cbSize = sizeof(data);
    // Only the first interface, at index 0, is used.
    if (SetupDiEnumDeviceInterfaces(set, nullptr, &kUsbPrintInterface, 0, &data)) {
        DWORD needed = 0;
        // This first call only learns the size needed for the detail structure; it is expected to
        // fail.
        SetupDiGetDeviceInterfaceDetailW(set, &data, nullptr, 0, &needed, nullptr);
        // The size must cover at least the fixed header, and sizes of 4096 bytes or more are
        // refused.
        if (needed >= sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W) && needed < 4096) {
            std::vector<BYTE> buffer(needed);
            auto* detail = reinterpret_cast<SP_DEVICE_INTERFACE_DETAIL_DATA_W*>(buffer.data());
            // cbSize is the size of the fixed structure, not of the buffer, as SetupDi requires.
            detail->cbSize = sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W);
            if (SetupDiGetDeviceInterfaceDetailW(set, &data, detail, needed, nullptr, nullptr)) path = detail->DevicePath;
        }
    }
    SetupDiDestroyDeviceInfoList(set);
    return path;
}

}  // namespace

// For each USBPRINT node whose PortName matches the port, ignoring case, the code searches the USB
// nodes for the parent and returns the first parent that has a printing interface.
std::u16string UsbPrintInterfaceOf(const std::u16string& portName) {
    for (const std::u16string& printNode : Nodes(u"USBPRINT")) {
        const std::u16string port =
            TextValue(std::u16string(kEnum) + u"\\" + printNode + u"\\Device Parameters", u"PortName");
        if (port.empty() || CompareStringOrdinal(port.c_str(), -1, portName.c_str(), -1, TRUE) != CSTR_EQUAL) continue;
        const std::u16string part = InstancePart(printNode);
        for (const std::u16string& node : Nodes(u"USB")) {
            const std::u16string prefix = TextValue(std::u16string(kEnum) + u"\\" + node, u"ParentIdPrefix");
            // The instance part must be longer than the prefix plus the '&' that follows it; for
            // example, the prefix "7&1a2b&0" matches the part "7&1a2b&0&USB001".
            if (prefix.empty() || part.size() <= prefix.size() + 1) continue;
            if (CompareStringOrdinal(part.substr(0, prefix.size()).c_str(), -1, prefix.c_str(), -1, TRUE) != CSTR_EQUAL ||
                part[prefix.size()] != u'&') {
                continue;
            }
            std::u16string path = InterfaceOf(node);
            if (!path.empty()) return path;
        }
    }
    return {};
}

class UsbPortMonitor::Port : public HostPort {
public:
    explicit Port(std::u16string name) : m_name(std::move(name)) {}
    ~Port() override {
        if (m_job != INVALID_HANDLE_VALUE) CloseHandle(m_job);
    }

    BOOL StartDoc(LPWSTR, DWORD, DWORD, LPBYTE) override {
        std::lock_guard<std::mutex> lock(m_lock);
        // A second StartDoc while a document is open reuses the open handle and does not reopen
        // the device.
        if (m_job != INVALID_HANDLE_VALUE) return TRUE;  // a document is open already
        m_job = OpenChannel();
        return m_job != INVALID_HANDLE_VALUE;
    }
    BOOL Write(LPBYTE buffer, DWORD size, LPDWORD written) override {
        *written = 0;
        if (m_job == INVALID_HANDLE_VALUE) return Fail(ERROR_INVALID_HANDLE);
        return Transfer(true, buffer, size, written);
    }
    BOOL Read(LPBYTE buffer, DWORD size, LPDWORD read) override {
        *read = 0;
        if (m_job == INVALID_HANDLE_VALUE) return Fail(ERROR_INVALID_HANDLE);
        return Transfer(false, buffer, size, read);
    }
    BOOL EndDoc() override {
        std::lock_guard<std::mutex> lock(m_lock);
        if (m_job != INVALID_HANDLE_VALUE) CloseHandle(m_job);
        m_job = INVALID_HANDLE_VALUE;
        return TRUE;
    }
    BOOL Query(DWORD controlId, LPWSTR valueName, LPWSTR in, DWORD inSize, LPWSTR out, DWORD outSize,
               LPDWORD returned) override {
        // Only a plain device control with a null value name is served.
        if (valueName) return Fail(ERROR_INVALID_PARAMETER);
        // One handle per device: the job's while a job runs, else one of the query's own.
        std::lock_guard<std::mutex> lock(m_lock);
        // The job's handle is reused because OpenChannel opens the device with no sharing, so a
        // second open would fail while a job holds it; the lock keeps EndDoc from closing that
        // handle during the call.
        HANDLE handle = m_job;
        plat::unique_handle own;
        if (handle == INVALID_HANDLE_VALUE) {
            handle = OpenChannel();
            if (handle == INVALID_HANDLE_VALUE) return FALSE;
            // A handle opened only for this query is closed when `own` leaves scope, after
            // DeviceIoControl has returned.
            own.reset(handle);
        }
        return DeviceIoControl(handle, controlId, in, inSize, out, outSize, returned, nullptr);
    }

private:
    HANDLE OpenChannel() {
        // The path is looked up on every open, so the port follows its device if the tree changes.
        const std::u16string path = UsbPrintInterfaceOf(m_name);
        if (path.empty()) {
            SetLastError(ERROR_FILE_NOT_FOUND);
            return INVALID_HANDLE_VALUE;
        }
        return CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                           FILE_FLAG_OVERLAPPED, nullptr);
    }
    // One overlapped transfer, given up after kTransferTimeoutMs.
    BOOL Transfer(bool write, LPBYTE buffer, DWORD size, LPDWORD done) {
        // A manual-reset event that starts unset; a synchronous completion also sets it, so the
        // single wait below covers both cases.
        plat::unique_handle event(CreateEventW(nullptr, TRUE, FALSE, nullptr));
        if (!event) return FALSE;
        OVERLAPPED overlapped{};
        overlapped.hEvent = event.get();
        BOOL started = write ? WriteFile(m_job, buffer, size, nullptr, &overlapped)
                             : ReadFile(m_job, buffer, size, nullptr, &overlapped);
        if (!started && GetLastError() != ERROR_IO_PENDING) return FALSE;
        if (WaitForSingleObject(event.get(), kTransferTimeoutMs) != WAIT_OBJECT_0) {
            // After cancelling, the code waits for the request to finish because the OVERLAPPED
            // structure and the event live on this stack frame and must outlive the I/O; the bytes
            // already moved are still reported through `done`.
            CancelIo(m_job);
            GetOverlappedResult(m_job, &overlapped, done, TRUE);
            return Fail(ERROR_TIMEOUT);
        }
        return GetOverlappedResult(m_job, &overlapped, done, TRUE);
    }

    std::u16string m_name;
    std::mutex m_lock;  // the handle, between the job's calls and the 1284 query
    HANDLE m_job = INVALID_HANDLE_VALUE;
};

HostPort* UsbPortMonitor::Open(const std::u16string& portName) { return new Port(portName); }

}  // namespace qvspool
