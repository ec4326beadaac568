// One device node: identity, properties, registry values, interface paths, drive letter, relations.
#include "devicemanager/DevNode.h"

#include "devicemanager/DeviceManagerLog.h"
#include "devicemanager/RegUtil.h"
#include "foundation/logging/LogFunction.h"
#include "foundation/winapi/RegistryApi.h"
#include "foundation/winapi/SetupApi.h"

#include <cstring>
#include <vector>

namespace QVDeviceManager {

namespace {

// Source tag for the log entries written by GetDevicePath.
QVLogging::CLogSourceFile g_sourceFile(u"DevNode");

// Relative key paths; CRegUtil resolves them, and GetDriverKeyPath appends the driver name to the
// class key.
constexpr const char16_t* kEnumKey = u"System\\CurrentControlSet\\Enum";
constexpr const char16_t* kClassKey = u"System\\CurrentControlSet\\Control\\Class";
// The interfaces DriveOfInterface asks for, volume first and disk as fallback.
constexpr GUID kVolumeInterface = {0x53F5630D, 0xB6BF, 0x11D0, {0x94, 0xF2, 0x00, 0xA0, 0xC9, 0x1E, 0xFB, 0x8B}};
constexpr GUID kDiskInterface = {0x53F56307, 0xB6BF, 0x11D0, {0x94, 0xF2, 0x00, 0xA0, 0xC9, 0x1E, 0xFB, 0x8B}};

// Only ASCII capitals are folded, so 'Q' becomes 'q' while letters outside A..Z must match
// exactly.
char16_t Fold(char16_t c) { return c >= u'A' && c <= u'Z' ? char16_t(c + 32) : c; }

bool EqualNoCase(std::u16string_view a, std::u16string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (Fold(a[i]) != Fold(b[i])) return false;
    return true;
}

// Slides a window of the part's length along the text; a part longer than the text can never
// match.
bool ContainsNoCase(std::u16string_view text, std::u16string_view part) {
    if (part.size() > text.size()) return false;
    for (size_t i = 0; i + part.size() <= text.size(); ++i)
        if (EqualNoCase(text.substr(i, part.size()), part)) return true;
    return false;
}

// "{%8x-%4x-%4x-%2x%2x-%2x%2x%2x%2x%2x%2x}": every field must convert.
bool ParseGuid(std::u16string_view text, GUID& guid) {
    size_t pos = 0;
    auto literal = [&](char16_t c) { return pos < text.size() && text[pos++] == c; };
    // Reads up to width hex digits and stops at the first non-hex character; one digit is enough,
    // so "{A-..." sets Data1 to 10 and the next literal must follow at once.
    auto field = [&](int width, unsigned long& out) {
        out = 0;
        int digits = 0;
        while (digits < width && pos < text.size()) {
            char16_t c = text[pos];
            int v = c >= u'0' && c <= u'9' ? c - u'0' : Fold(c) >= u'a' && Fold(c) <= u'f' ? Fold(c) - u'a' + 10 : -1;
            if (v < 0) break;
            out = (out << 4) | unsigned(v);
            ++pos;
            ++digits;
        }
        return digits > 0;
    };
    unsigned long v[11];
    // Separators are checked between the fields; the two Data4 bytes before the fourth dash have
    // no dash between them.
    if (!literal(u'{') || !field(8, v[0]) || !literal(u'-') || !field(4, v[1]) || !literal(u'-') || !field(4, v[2]) ||
        !literal(u'-') || !field(2, v[3]) || !field(2, v[4]) || !literal(u'-'))
        return false;
    for (int i = 5; i < 11; ++i)
        if (!field(2, v[i])) return false;
    // Text after the closing brace is not looked at.
    if (!literal(u'}')) return false;
    guid.Data1 = DWORD(v[0]);
    guid.Data2 = WORD(v[1]);
    guid.Data3 = WORD(v[2]);
    // v[3] to v[10] are the eight Data4 bytes, in text order.
    for (int i = 0; i < 8; ++i) guid.Data4[i] = BYTE(v[3 + i]);
    return true;
}

// A property read in two calls: the size (CR_BUFFER_SMALL with the expected type), then the data.
bool ReadProperty(DEVINST handle, ULONG property, ULONG expectedType, std::vector<BYTE>& data) {
    QVWinApi::ISetupApi* setup = QVWinApi::g_pSetupApi;
    ULONG type = 0, size = 0;
    // The first call passes no buffer and must report CR_BUFFER_SMALL; any other result, a wrong
    // type or a zero size ends the read.
    if (setup->CM_Get_DevNode_Registry_PropertyW(handle, property, &type, nullptr, &size, 0) != CR_BUFFER_SMALL ||
        type != expectedType || size == 0)
        return false;
    data.assign(size, 0);
    ULONG got = size;
    if (setup->CM_Get_DevNode_Registry_PropertyW(handle, property, &type, data.data(), &got, 0) != CR_SUCCESS ||
        type != expectedType || got > size)
        return false;
    data.resize(got);
    return true;
}

std::u16string TextOf(const std::vector<BYTE>& data) {
    // Two bytes per character, so an odd trailing byte is dropped: 7 bytes give 3 characters.
    std::u16string text(data.size() / 2, u'\0');
    if (!text.empty()) std::memcpy(text.data(), data.data(), text.size() * 2);
    return text;
}

}  // namespace

bool MatchesParentIdPrefix(const std::u16string& instancePart, const std::u16string& prefix) {
    // The instance part must start with the prefix, compared without case, and carry '&' right
    // after it: prefix "7&ab" matches "7&AB&0" but not "7&abc" or "7&ab" itself; an empty prefix
    // never matches.
    return !prefix.empty() && instancePart.size() > prefix.size() && instancePart[prefix.size()] == u'&' &&
           EqualNoCase(std::u16string_view(instancePart).substr(0, prefix.size()), prefix);
}

CDevNode::CDevNode(LPCWSTR instanceId) {
    if (!instanceId) return;
    std::u16string id(instanceId);
    DEVINST handle = 0;
    // CM_LOCATE_DEVNODE_PHANTOM also finds nodes not present now; a null id or a failed lookup
    // leaves m_handle untouched.
    if (QVWinApi::g_pSetupApi->CM_Locate_DevNodeW(&handle, id.data(), CM_LOCATE_DEVNODE_PHANTOM) == CR_SUCCESS)
        m_handle = handle;
}

bool CDevNode::Exists() const {
    std::u16string id;
    // A node exists while its instance ID can still be read from its handle.
    return GetInstanceID(id);
}

bool CDevNode::GetInstanceID(std::u16string& id) const {
    if (!m_handle) return false;
    char16_t buffer[MAX_DEVICE_ID_LEN] = {};
    if (QVWinApi::g_pSetupApi->CM_Get_Device_IDW(m_handle, buffer, MAX_DEVICE_ID_LEN, 0) != CR_SUCCESS) return false;
    // Forces termination, so a full buffer still yields a bounded string.
    buffer[MAX_DEVICE_ID_LEN - 1] = 0;
    id = buffer;
    return true;
}

bool CDevNode::GetDeviceIDPart(std::u16string& part) const {
    std::u16string id;
    if (!GetInstanceID(id)) return false;
    // The split is at the last backslash: "A\B\C" gives "A\B" here and "C" from GetInstancePart;
    // with no backslash this fails while GetInstancePart returns the whole id.
    size_t slash = id.rfind(u'\\');
    if (slash == std::u16string::npos) return false;
    part = id.substr(0, slash);
    return true;
}

bool CDevNode::GetInstancePart(std::u16string& part) const {
    std::u16string id;
    if (!GetInstanceID(id)) return false;
    size_t slash = id.rfind(u'\\');
    part = slash == std::u16string::npos ? id : id.substr(slash + 1);
    return true;
}

bool CDevNode::GetClassGuid(GUID& guid) const {
    std::u16string text;
    GUID parsed{};
    if (!GetRegistryProperty(CM_DRP_CLASSGUID, text) || !ParseGuid(text, parsed)) return false;
    guid = parsed;
    return true;
}

bool CDevNode::GetRegistryProperty(ULONG property, std::u16string& value) const {
    std::vector<BYTE> data;
    if (!ReadProperty(m_handle, property, REG_SZ, data)) return false;
    std::u16string text = TextOf(data);
    // The value is cut at its first NUL, so the terminator and anything after it are not kept.
    size_t end = text.find(u'\0');
    if (end != std::u16string::npos) text.resize(end);
    value = text;
    return true;
}

bool CDevNode::GetRegistryPropertyList(ULONG property, std::list<std::u16string>& values) const {
    std::vector<BYTE> data;
    if (!ReadProperty(m_handle, property, REG_MULTI_SZ, data)) return false;
    std::u16string text = TextOf(data);
    std::list<std::u16string> strings;
    size_t start = 0;
    // Strings are taken up to each NUL; a last string without a terminator is still kept.
    while (start < text.size()) {
        size_t end = text.find(u'\0', start);
        if (end == std::u16string::npos) end = text.size();
        if (end == start) break;  // the empty string ends the list
        strings.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    values = std::move(strings);
    return true;
}

bool CDevNode::GetRegistryPropertyDword(ULONG property, DWORD& value) const {
    QVWinApi::ISetupApi* setup = QVWinApi::g_pSetupApi;
    ULONG type = 0, size = sizeof(DWORD);
    DWORD data = 0;
    // A single call into a four-byte buffer; a missing handle, any other type or any other size
    // gives false and leaves value unchanged.
    if (!m_handle || setup->CM_Get_DevNode_Registry_PropertyW(m_handle, property, &type, &data, &size, 0) != CR_SUCCESS ||
        type != REG_DWORD || size != sizeof(DWORD))
        return false;
    value = data;
    return true;
}

bool CDevNode::EnumKeyPath(std::u16string& path) const {
    std::u16string id;
    if (!GetInstanceID(id)) return false;
    path = std::u16string(kEnumKey) + u"\\" + id;
    return true;
}

bool CDevNode::GetEnumValue(LPCWSTR name, std::u16string& value) const {
    std::u16string path, text;
    if (!EnumKeyPath(path) || FAILED(CRegUtil::GetValue(path.c_str(), name, text))) return false;
    value = text;
    return true;
}

// Both values come from the Device Parameters subkey under the node's Enum key.
bool CDevNode::GetDeviceParameter(LPCWSTR name, DWORD& value) const {
    std::u16string path;
    DWORD number = 0;
    if (!EnumKeyPath(path) || FAILED(CRegUtil::GetValue((path + u"\\Device Parameters").c_str(), name, number)))
        return false;
    value = number;
    return true;
}

bool CDevNode::GetPortName(std::u16string& portName) const {
    std::u16string path, text;
    if (!EnumKeyPath(path) || FAILED(CRegUtil::GetValue((path + u"\\Device Parameters").c_str(), u"PortName", text)))
        return false;
    portName = text;
    return true;
}

bool CDevNode::GetDriverKeyPath(std::u16string& path) const {
    std::u16string driver, matching;
    // The driver name is needed first; an empty one gives no key path.
    if (!GetRegistryProperty(CM_DRP_DRIVER, driver) || driver.empty()) return false;
    std::u16string key = std::u16string(kClassKey) + u"\\" + driver;
    if (FAILED(CRegUtil::GetValue(key.c_str(), u"MatchingDeviceId", matching))) return false;
    // The class key counts only when its MatchingDeviceId equals one of the node's hardware IDs
    // or, failing that, compatible IDs, compared without case; a list that cannot be read is
    // skipped.
    for (ULONG property : {ULONG(CM_DRP_HARDWAREID), ULONG(CM_DRP_COMPATIBLEIDS)}) {
        std::list<std::u16string> ids;
        if (!GetRegistryPropertyList(property, ids)) continue;
        for (const auto& id : ids)
            if (EqualNoCase(id, matching)) {
                path = key;
                return true;
            }
    }
    return false;
}

bool CDevNode::GetDriverValue(LPCWSTR name, std::u16string& value) const {
    std::u16string key, text;
    if (!GetDriverKeyPath(key) || FAILED(CRegUtil::GetValue(key.c_str(), name, text))) return false;
    value = text;
    return true;
}

bool CDevNode::GetDevicePath(const GUID& interfaceClass, std::u16string& path) const {
    QVLogging::CLogFunction log(DeviceManagerLogModule(), &g_sourceFile, u"QVDeviceManager::CDevNode::GetDevicePath",
                                __LINE__);
    std::u16string id;
    if (!GetInstanceID(id)) return false;
    QVWinApi::ISetupApi* setup = QVWinApi::g_pSetupApi;
    // The set holds only this instance's interfaces of the given class, and only the first of them
    // (index 0) is used.
    HDEVINFO set = setup->SetupDiGetClassDevsW(&interfaceClass, id.c_str(), nullptr, DIGCF_DEVICEINTERFACE);
    if (set == INVALID_HANDLE_VALUE) return false;
    bool found = false;
    SP_DEVICE_INTERFACE_DATA itf{};
    itf.cbSize = sizeof(itf);
    if (setup->SetupDiEnumDeviceInterfaces(set, nullptr, &interfaceClass, 0, &itf)) {
        DWORD needed = 0;
        // The sizing call must fail with ERROR_INSUFFICIENT_BUFFER; the size must hold at least
        // the detail header and stay under 64 KiB.
        if (!setup->SetupDiGetDeviceInterfaceDetailW(set, &itf, nullptr, 0, &needed, nullptr) &&
            GetLastError() == ERROR_INSUFFICIENT_BUFFER && needed >= sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W) &&
            needed < 0x10000) {
            // uint64_t elements align the detail struct, with one spare element: needed 100 gives
            // 13 elements, 104 bytes.
            std::vector<uint64_t> buffer(needed / sizeof(uint64_t) + 1);
            auto* detail = reinterpret_cast<PSP_DEVICE_INTERFACE_DETAIL_DATA_W>(buffer.data());
            detail->cbSize = sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W);
            if (setup->SetupDiGetDeviceInterfaceDetailW(set, &itf, detail, needed, nullptr, nullptr)) {
                // The path is cut at its first NUL within the returned size, or kept at full
                // length if none is there.
                const size_t room = (needed - offsetof(SP_DEVICE_INTERFACE_DETAIL_DATA_W, DevicePath)) / sizeof(WCHAR);
                path.assign(detail->DevicePath, std::u16string_view(detail->DevicePath, room).find(u'\0') == std::u16string_view::npos
                                                    ? room
                                                    : std::u16string_view(detail->DevicePath, room).find(u'\0'));
                found = true;
            }
        }
    }
    // The info set is destroyed on every path once created; a failed destroy is only logged and
    // does not change the result.
    if (!setup->SetupDiDestroyDeviceInfoList(set))
        log.Log(QVLogging::LOG_ERROR, __LINE__, u"DestroyDeviceInfoList failed with err = %d", GetLastError());
    return found;
}

bool CDevNode::DriveOfInterface(std::u16string& drive) const {
    std::u16string path;
    if (!GetDevicePath(kVolumeInterface, path) && !GetDevicePath(kDiskInterface, path)) return false;
    // The "\\?\" prefix is dropped so the rest of the interface path can be looked for inside the
    // mounted-device values.
    if (path.rfind(u"\\\\?\\", 0) == 0) path.erase(0, 4);
    QVWinApi::IRegistryApi* registry = QVWinApi::g_pRegistryApi;
    HKEY key = nullptr;
    if (registry->RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"SYSTEM\\MountedDevices", 0, KEY_READ, &key) != ERROR_SUCCESS)
        return false;
    bool found = false;
    // Letters are tried from A to Z, and the first value holding the path wins.
    for (char16_t letter = u'A'; letter <= u'Z' && !found; ++letter) {
        std::u16string name = u"\\DosDevices\\";
        name += letter;
        name += u':';
        DWORD type = 0, size = 0;
        if (registry->RegQueryValueExW(key, name.c_str(), nullptr, &type, nullptr, &size) != ERROR_SUCCESS ||
            type != REG_BINARY || size == 0 || size > 0x10000)
            continue;
        // Two spare zero bytes follow the data, and the text is cut at its first NUL before the
        // search.
        std::vector<BYTE> data(size + 2, 0);
        DWORD got = size;
        if (registry->RegQueryValueExW(key, name.c_str(), nullptr, &type, data.data(), &got) != ERROR_SUCCESS ||
            type != REG_BINARY || got > size)
            continue;
        std::u16string text(got / 2, u'\0');
        if (!text.empty()) std::memcpy(text.data(), data.data(), text.size() * 2);
        text.resize(std::u16string_view(text).find(u'\0') == std::u16string_view::npos ? text.size()
                                                                                          : text.find(u'\0'));
        if (ContainsNoCase(text, path)) {
            // The last two characters of "\DosDevices\X:" give "X:".
            drive = name.substr(name.size() - 2);
            found = true;
        }
    }
    registry->RegCloseKey(key);
    return found;
}

bool CDevNode::GetDriveLetter(std::u16string& drive) const {
    // Down the first-child chain; the chain is bounded by the number of nodes of the snapshot.
    CDevNode node = *this;
    // The node itself is tried before its children, and only first children are followed; siblings
    // are never searched.
    for (int depth = 0; depth < 64; ++depth) {
        if (node.DriveOfInterface(drive)) return true;
        CDevNode child;
        if (!node.GetFirstChild(child)) return false;
        node = child;
    }
    return false;
}

bool CDevNode::GetParent(CDevNode& parent) const {
    CDevNodeCache* cache = DevNodeCache();
    if (!cache) return false;
    // The cache is refreshed before each relation lookup; without a cache there is no parent,
    // child or sibling.
    cache->RefreshMap(m_handle, nullptr, false);
    DEVINST handle = 0;
    if (!cache->GetParent(m_handle, handle)) return false;
    parent = CDevNode(handle);
    return true;
}

bool CDevNode::GetFirstChild(CDevNode& child) const {
    CDevNodeCache* cache = DevNodeCache();
    if (!cache) return false;
    cache->RefreshMap(m_handle, nullptr, false);
    DEVINST handle = 0;
    if (!cache->GetFirstChild(m_handle, handle)) return false;
    child = CDevNode(handle);
    return true;
}

bool CDevNode::GetNextSibling(CDevNode& sibling) const {
    CDevNodeCache* cache = DevNodeCache();
    if (!cache) return false;
    cache->RefreshMap(m_handle, nullptr, false);
    DEVINST handle = 0;
    if (!cache->GetNextSibling(m_handle, handle)) return false;
    sibling = CDevNode(handle);
    return true;
}

}  // namespace QVDeviceManager
