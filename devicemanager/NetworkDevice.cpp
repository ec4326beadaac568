// The network device: its record, its INI file, its initialisation (by name, by copy, from a
// discovered device, from its file), its functions from the file and the device nodes, and its
// rediscovery.
#include "devicemanager/NetworkDevice.h"

#include "devicemanager/DevNode.h"
#include "devicemanager/DeviceDiscovery.h"
#include "devicemanager/DeviceManagerLog.h"
#include "devicemanager/PrintUtil.h"
#include "devicemanager/RegUtil.h"
#include "foundation/logging/LogFunction.h"
#include "foundation/utils/FileUtils.h"
#include "foundation/utils/KernelObjectUtils.h"
#include "foundation/utils/NetworkUtils.h"
#include "foundation/utils/PathUtils.h"
#include "foundation/utils/Progress.h"
#include "foundation/utils/StringUtils.h"
#include "foundation/utils/SxSConfig.h"
#include "foundation/winapi/KernelApi.h"
#include "foundation/winapi/SpoolerApi.h"

#include <cstring>
#include <list>
#include <memory>
#include <new>
#include <vector>

namespace QVDeviceManager {

namespace {

// Log source passed to every CLogFunction in this file, so each function's entry and result are
// logged under one file name.
QVLogging::CLogSourceFile g_sourceFile(u"NetworkDevice");

// Section of the device's INI file that holds its identity, its address, its three flags and its
// network type; the function sections (PrinterInfo, FaxInfo, ScannerInfo, ConfigInfo) sit beside
// it.
constexpr WCHAR kDeviceInfo[] = u"DeviceInfo";
// Registry key of the port monitor's ports, ending in a backslash so that GetPortAddress can
// append a port name and read that port's HostName and IPAddress values.
constexpr WCHAR kPortsKey[] = u"SYSTEM\\CurrentControlSet\\Control\\Print\\Monitors\\ZQ Standard TCP/IP Port\\Ports\\";

// The standard TCP/IP port monitor's port data, level 1, as "GetConfigInfo" answers it.
constexpr DWORD kConfigInfoInputBytes = 132;
// Size of the output buffer that GetPortAddress hands to GetConfigInfo; FieldAt reads the two
// address texts out of it at the byte offsets and widths below.
constexpr DWORD kPortData1Bytes = 964;
// Offsets count bytes from the buffer's start and widths count UTF-16 units: the host field ends
// at 144 + 2 × 49 = 242 and the IP field at 378 + 2 × 16 = 410, both inside the 964 bytes.
constexpr DWORD kPortData1HostAddressOffset = 144;
constexpr DWORD kPortData1HostAddressChars = 49;
constexpr DWORD kPortData1IPAddressOffset = 378;
constexpr DWORD kPortData1IPAddressChars = 16;

// Null becomes empty text, so a discovered device's getters that may return null can be compared,
// checked and stored without further tests.
std::u16string Text(LPCWSTR text) {
    return text ? std::u16string(text) : std::u16string();
}

// Ordinal comparison that ignores letter case, with no locale rules; the explicit lengths make
// embedded NULs count as characters.
bool EqualsNoCase(const std::u16string& a, const std::u16string& b) {
    return CompareStringOrdinal(a.data(), static_cast<int>(a.size()), b.data(), static_cast<int>(b.size()), TRUE) ==
           CSTR_EQUAL;
}

// A prefix longer than the text fails before substr is reached. Example: "urn:uuid:ab" starts with
// "URN:UUID:".
bool StartsWithNoCase(const std::u16string& text, const std::u16string& prefix) {
    return text.size() >= prefix.size() && EqualsNoCase(text.substr(0, prefix.size()), prefix);
}

// Tries every window of the part's length, left to right. An empty part matches at index 0, so it
// is found in any text, even an empty one.
bool ContainsNoCase(const std::u16string& text, const std::u16string& part) {
    if (part.size() > text.size()) return false;
    for (size_t i = 0; i + part.size() <= text.size(); ++i)
        if (EqualsNoCase(text.substr(i, part.size()), part)) return true;
    return false;
}

// The device node an instance ID read from the INI file names; no node for a text that cannot be
// an instance ID (too long for the configuration manager, or with control characters).
CDevNode NodeOf(const std::u16string& instanceId) {
    // An empty ID, or one of MAX_DEVICE_ID_LEN units or more, gives a default-constructed node
    // instead of reaching the configuration manager.
    if (instanceId.empty() || instanceId.size() >= MAX_DEVICE_ID_LEN) return CDevNode();
    // Control characters are units below 0x20 and DEL (0x7F).
    for (WCHAR c : instanceId)
        if (c < 0x20 || c == 0x7F) return CDevNode();
    return CDevNode(instanceId.c_str());
}

// The imaging-device class of the scanner node.
constexpr GUID kImageClass = {0x6BDD1FC6, 0x810F, 0x11D0, {0xBE, 0xC7, 0x08, 0x00, 0x2B, 0xE2, 0x09, 0x2F}};

// The file's name without its folder and its ".ini".
std::u16string FileBaseName(const std::u16string& path) {
    // Either separator may end the folder part; a path without one is taken whole as the name.
    const size_t slash = path.find_last_of(u"\\/");
    std::u16string name = slash == std::u16string::npos ? path : path.substr(slash + 1);
    // The extension is matched without regard to case. Example:
    // "C:\data\NetworkDevices\ABC123.INI" gives "ABC123"; "ABC123.txt" stays as it is.
    if (name.size() >= 4 && EqualsNoCase(name.substr(name.size() - 4), u".ini")) name.resize(name.size() - 4);
    return name;
}

// A text of at most `chars` UTF-16 units at a byte offset, cut at its first NUL.
std::u16string FieldAt(const BYTE* bytes, DWORD offset, DWORD chars) {
    // The caller must keep offset + 2 × chars within the buffer; nothing here checks the bounds.
    std::u16string text;
    for (DWORD i = 0; i < chars; ++i) {
        // Each unit is built little-endian from two bytes, low byte first. A zero unit ends the
        // text, so a field that holds no NUL gives exactly `chars` units.
        WCHAR c = static_cast<WCHAR>(bytes[offset + 2 * i] | (bytes[offset + 2 * i + 1] << 8));
        if (!c) break;
        text.push_back(c);
    }
    return text;
}

}  // namespace

// ---- the notification sink ----

CFunctionDiscoveryNotificationWrapper::CFunctionDiscoveryNotificationWrapper() {
    // Parallel arrays pair each handle member with its event name, so one loop creates all three.
    HANDLE* events[] = {&m_hOperationSuccess, &m_hOperationTimedOut, &m_hUnknownError};
    const WCHAR* names[] = {u"FDOperationSuccess", u"FDOperationTimedOut", u"FDUnknownErrorEvent"};
    for (int i = 0; i < 3; ++i) {
        *events[i] = QVWinApi::g_pKernelApi->CreateEventW(nullptr, FALSE, TRUE, names[i]);
        // The event is created signalled (and auto-reset), and CreateEventW opens an existing
        // event of the same name instead of making a new one; the reset makes each event start
        // unsignalled either way. A failed create leaves a null handle.
        if (*events[i]) QVWinApi::g_pKernelApi->ResetEvent(*events[i]);
    }
}

// Closes only the handles that were actually created; a null handle from a failed create is
// skipped.
CFunctionDiscoveryNotificationWrapper::~CFunctionDiscoveryNotificationWrapper() {
    for (HANDLE event : {m_hOperationSuccess, m_hOperationTimedOut, m_hUnknownError})
        if (event) QVWinApi::g_pKernelApi->CloseHandle(event);
}

// A null out pointer gives E_INVALIDARG. IUnknown and the notification interface both answer with
// the same pointer and take a reference; any other interface clears the out pointer.
STDMETHODIMP CFunctionDiscoveryNotificationWrapper::QueryInterface(REFIID riid, void** object) {
    if (!object) return E_INVALIDARG;
    if (riid == IID_IUnknown || riid == IID_IFunctionDiscoveryNotification) {
        *object = static_cast<IFunctionDiscoveryNotification*>(this);
        AddRef();
        return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
}

STDMETHODIMP_(ULONG) CFunctionDiscoveryNotificationWrapper::AddRef() {
    // The interlocked increment keeps the count atomic when several threads add references.
    return static_cast<ULONG>(InterlockedIncrement(&m_lRefCount));
}

STDMETHODIMP_(ULONG) CFunctionDiscoveryNotificationWrapper::Release() {
    // Only decrements and returns the new count; the object is never deleted here, so its lifetime
    // is its owner's scope, whatever the count reaches.
    return static_cast<ULONG>(InterlockedDecrement(&m_lRefCount));
}


// ---- the progress adapter of rediscovery ----

class CNetworkDevice::CDeviceDiscoveryProgress : public IDeviceDiscoveryCallback {
public:
    // Borrows the progress object without owning it; it may be null.
    explicit CDeviceDiscoveryProgress(QVUtils::IProgress* progress) : m_pProgress(progress) {}
    // The add, remove, complete and failed events are only logged on entry; none of them changes
    // state here, so only OnSearchProgress affects the search.
    void OnAddDevice(IDevice*) override { Entered(u"QVDeviceManager::CNetworkDevice::CDeviceDiscoveryProgress::OnAddDevice"); }
    void OnRemoveDevice(IDevice*) override {
        Entered(u"QVDeviceManager::CNetworkDevice::CDeviceDiscoveryProgress::OnRemoveDevice");
    }
    void OnSearchComplete() override {
        Entered(u"QVDeviceManager::CNetworkDevice::CDeviceDiscoveryProgress::OnSearchComplete");
    }
    void OnSearchFailed(HRESULT) override {
        Entered(u"QVDeviceManager::CNetworkDevice::CDeviceDiscoveryProgress::OnSearchFailed");
    }
    // Forwards the percentage and message to the progress object. With no progress object it
    // answers true, acting like a progress that never cancels the search.
    bool OnSearchProgress(double percent, DWORD messageId) override {
        return m_pProgress ? m_pProgress->Report(percent, messageId) : true;
    }

private:
    // The log object is built and destroyed at once, so each call logs only that the named
    // callback was entered.
    static void Entered(const WCHAR* name) {
        QVLogging::CLogFunction log(DeviceManagerLogModule(), &g_sourceFile, name, __LINE__);
    }
    // Borrowed, not owned; may be null.
    QVUtils::IProgress* m_pProgress;
};

// ---- construction and names ----

CNetworkDevice::CNetworkDevice() = default;

// The members release whatever they hold; nothing else is freed here.
CNetworkDevice::~CNetworkDevice() = default;

// Built on the first call and reused afterwards: the application data directory joined with
// "NetworkDevices". Every device's INI file lives here, named after its serial number.
const std::u16string& CNetworkDevice::GetNetworkDevicesFolder() {
    static const std::u16string folder =
        QVUtils::CPathUtils::Combine(QVUtils::CPathUtils::GetQuorvelDataDirectory(), u"NetworkDevices");
    return folder;
}

// Rejects empty, ".", any "..", control characters, both separators and the colon, so that folder
// + name + ".ini" cannot leave the devices folder. Example: "ABC123" passes; "..\x", "a/b" and
// "C:x" fail.
bool CNetworkDevice::IsFileNameSafe(const std::u16string& name) {
    if (name.empty() || name == u"." || name.find(u"..") != std::u16string::npos) return false;
    for (WCHAR c : name)
        if (c < 0x20 || c == 0x7F || c == u'\\' || c == u'/' || c == u':') return false;
    return true;
}

// True for any unit below 0x20 or equal to DEL; such a text would break the INI file's lines.
bool CNetworkDevice::HasControlCharacter(const std::u16string& text) {
    for (WCHAR c : text)
        if (c < 0x20 || c == 0x7F) return true;
    return false;
}

// Looser than IsFileNameSafe: '/' and ':' are allowed, but a backslash is not, since the name is
// appended to kPortsKey. Example: "a\b" would read the key "...\Ports\a\b" instead of the port's
// own key.
bool CNetworkDevice::IsPortNameSafe(const std::u16string& name) {
    if (name.empty()) return false;
    for (WCHAR c : name)
        if (c < 0x20 || c == 0x7F || c == u'\\') return false;
    return true;
}

// The base reset runs first and then every network field is cleared; multicast goes back to its
// default of true. m_bForceSearchByAddress and m_bDefaultToSearchByIP are not touched here.
void CNetworkDevice::Reset() {
    CDeviceT<INetworkDevice>::Reset();
    m_bOnline = false;
    m_sGUID.clear();
    m_sMAC.clear();
    m_sHostName.clear();
    m_sIPAddress.clear();
    m_eNetworkType = NetworkType_Unknown;
    m_sPrinterInstanceID.clear();
    m_sPrinterPortName.clear();
    m_sFaxInstanceID.clear();
    m_sFaxPortName.clear();
    m_sScannerInstanceID.clear();
    m_sConfigPortNumber.clear();
    m_bOffSubNet = false;
    m_bMulticastEnabled = true;
    m_bLoadedFromFile = false;
    ResetReferenceCount();
}

// Installed means the INI file the record is bound to exists. A record never bound to a file
// (empty name) is not installed.
bool CNetworkDevice::IsInstalled() {
    std::u16string path = m_pIniFile->GetFileName();
    return !path.empty() && QVUtils::CFileUtils::FileExists(path);
}

void CNetworkDevice::SetOnline(bool online) {
    m_bOnline = online;
}

// When set, Refresh searches by address (IP and host name) instead of by ID.
void CNetworkDevice::SetForceSearchByAddress(bool force) {
    m_bForceSearchByAddress = force;
}

// ---- initialisation ----

HRESULT CNetworkDevice::Init(LPCWSTR name, QVUtils::IProgress* progress) {
    // Every return assigns log.m_hr, so the logger records the result this call returns.
    QVLogging::CLogFunction log(DeviceManagerLogModule(), &g_sourceFile, u"QVDeviceManager::CNetworkDevice::Init", __LINE__);
    // A null or empty name is refused before any file or registry access.
    if (!name || !*name) return log.m_hr = DMError_InvalidArg;
    try {
        const std::u16string portName(name);
        HRESULT hr = DMError_NotFound;
        // A name that could reach outside the folder is no device's file: go on as without one.
        if (IsFileNameSafe(portName)) {
            hr = InitFromFile(QVUtils::CPathUtils::Combine(GetNetworkDevicesFolder(), portName + u".ini"), nullptr, progress);
            // Otherwise hr keeps InitFromFile's failure, which is returned if no address can be
            // found for the port.
            if (hr == 0) return log.m_hr = 0;
        } else {
            log.Log(QVLogging::LOG_WARNING, __LINE__, u"Name unfit as a file name: %s", portName);
        }
        // The name is next used as a registry subkey and in the spooler's port handle name.
        if (!IsPortNameSafe(portName)) return log.m_hr = DMError_InvalidArg;

        std::u16string host, ip;
        // Reads the port's address from the registry, or else from the port monitor; both outputs
        // stay empty when neither gives one.
        GetPortAddress(portName, host, ip);
        // A DNS lookup is needed only when the port gives a host but no IP address.
        if (ip.empty() && !host.empty()) {
            std::u16string ipv4;
            std::vector<std::u16string> ipv6;
            QVUtils::CNetworkUtils::GetIpAddrByHost(host, ipv4, ipv6);
            // An IPv4 address when there is one, else the last IPv6 address.
            if (!ipv4.empty())
                ip = ipv4;
            else if (!ipv6.empty())
                ip = ipv6.back();
            if (!ip.empty()) log.Log(QVLogging::LOG_INFO, __LINE__, u"DNS lookup: %s to %s", host, ip);
        }
        log.Log(QVLogging::LOG_INFO, __LINE__, u"Resolved IP address: %s", ip);
        // No address: the result is InitFromFile's failure, or DMError_NotFound when the name was
        // unfit as a file name.
        if (ip.empty()) return log.m_hr = hr;

        // Temporary device that receives the search result; it is copied into this record and
        // freed at the end of the scope.
        auto found = std::make_unique<CNetworkDevice>();
        CDeviceDiscovery discovery(nullptr);
        hr = discovery.SearchByAddress(ip.c_str(), found.get());
        if (hr == 0) {
            log.Log(QVLogging::LOG_INFO, __LINE__, u"Rediscovered device by address.");
            // The copy replaces identity, address and functions. The serial number then becomes
            // the port name, so a later Refresh or SetIPAddress re-initialises by that same name,
            // and the record is forced to search by address because it was found that way.
            Init(*found);
            m_sSerialNumber = portName;
            m_bForceSearchByAddress = true;
        }
        // Zero on success, otherwise the search's failure.
        return log.m_hr = hr;
    } catch (const std::bad_alloc&) {
        return log.m_hr = DMError_OutOfMemory;
    }
}

void CNetworkDevice::GetPortAddress(const std::u16string& name, std::u16string& host, std::u16string& ip) {
    QVLogging::CLogFunction log(DeviceManagerLogModule(), &g_sourceFile, u"QVDeviceManager::CNetworkDevice::GetPortAddress",
                                __LINE__);
    // Each port has its own subkey under kPortsKey.
    const std::u16string key = kPortsKey + name;
    std::u16string value;
    // Each value is read on its own: a failed read leaves host or ip exactly as passed in.
    if (CRegUtil::GetValue(key.c_str(), u"HostName", value) == 0) host = value;
    // The IPAddress read starts from empty text, not from the host name just read.
    value.clear();
    if (CRegUtil::GetValue(key.c_str(), u"IPAddress", value) == 0) ip = value;
    // Either registry value is enough; the port monitor is queried only when both are missing.
    if (!host.empty() || !ip.empty()) return;

    log.Log(QVLogging::LOG_INFO, __LINE__, u"Try XcvPort on %s", name);
    // ",XcvPort " followed by the port name is the spooler's form for opening a port monitor's
    // data channel for one port.
    std::u16string xcvName = u",XcvPort " + name;
    HANDLE xcv = nullptr;
    // If the open fails, the outputs stay empty and there is no handle to close.
    if (!QVWinApi::g_pSpoolerApi->OpenPrinterW(xcvName.data(), &xcv, nullptr) || !xcv) return;
    log.Log(QVLogging::LOG_INFO, __LINE__, u"OpenPrinter to XcvPort succeeded");
    DWORD isDiscoveryPort = 0, needed = 0, status = 0;
    // The first query asks whether this is a discovery port; only a successful call, a success
    // status and an answer of exactly 1 skip the configuration query.
    if (QVWinApi::g_pSpoolerApi->XcvDataW(xcv, u"IsZQDiscoPort", nullptr, 0, reinterpret_cast<PBYTE>(&isDiscoveryPort),
                                          sizeof(isDiscoveryPort), &needed, &status) &&
        status == ERROR_SUCCESS && isDiscoveryPort == 1) {
        // A discovery port yields no address here, so host and ip stay empty.
        log.Log(QVLogging::LOG_INFO, __LINE__, u"%s is an ZQ discovery port", name);
    } else {
        // The input is zeroed and the version, 1, is written at byte 128.
        BYTE input[kConfigInfoInputBytes] = {};
        const DWORD version = 1;
        std::memcpy(input + 128, &version, sizeof(version));
        std::vector<BYTE> output(kPortData1Bytes, 0);
        // At most 63 units of the port name go to the start of the zero-filled output. The rest
        // stays zero, so the name is NUL-terminated; a 70-unit name is cut to 63.
        const size_t nameChars = std::min<size_t>(name.size(), 63);
        std::memcpy(output.data(), name.data(), nameChars * sizeof(WCHAR));
        if (QVWinApi::g_pSpoolerApi->XcvDataW(xcv, u"GetConfigInfo", input, sizeof(input), output.data(),
                                              static_cast<DWORD>(output.size()), &needed, &status) &&
            status == ERROR_SUCCESS) {
            log.Log(QVLogging::LOG_INFO, __LINE__, u"XcvData GetConfigInfo succeeded");
            // Each field is cut at its first NUL; an empty field leaves the caller's host or ip
            // unchanged.
            std::u16string hostAddress = FieldAt(output.data(), kPortData1HostAddressOffset, kPortData1HostAddressChars);
            std::u16string ipAddress = FieldAt(output.data(), kPortData1IPAddressOffset, kPortData1IPAddressChars);
            if (!hostAddress.empty()) host = hostAddress;
            if (!ipAddress.empty()) ip = ipAddress;
        }
    }
    // After a successful open the handle is closed on every path; a failed close is only logged.
    if (!QVWinApi::g_pSpoolerApi->ClosePrinter(xcv)) log.Log(QVLogging::LOG_ERROR, __LINE__, u"ClosePrinter to XcvPort failed.");
}

HRESULT CNetworkDevice::Init(const CNetworkDevice& source) {
    QVLogging::CLogFunction log(DeviceManagerLogModule(), &g_sourceFile, u"QVDeviceManager::CNetworkDevice::Init(copy)",
                                __LINE__);
    // The getters are non-const virtual methods, hence the cast; the source is only read.
    CNetworkDevice& other = const_cast<CNetworkDevice&>(source);
    m_sModelName = other.GetModelName();
    m_sSerialNumber = other.GetSerialNumber();
    m_sGUID = other.GetGUID();
    m_sMAC = other.GetMAC();
    m_sHostName = other.GetHostName();
    m_sIPAddress = other.GetIPAddress();
    m_eNetworkType = other.GetNetworkType();
    m_bOffSubNet = other.m_bOffSubNet;
    m_bForceSearchByAddress = other.m_bForceSearchByAddress;
    // The functions are rebuilt from what the source supports, with empty names and the address
    // just copied; m_sIPAddress must be assigned before this loop.
    DeleteFunctions();
    for (FunctionType type : {FunctionType_Print, FunctionType_Scan, FunctionType_ConfigurationChannel, FunctionType_Fax})
        if (other.SupportsFunction(type)) SetFunction(type, u"", u"", m_sIPAddress.c_str());
    // A copy is marked online without checking the source's own state.
    m_bOnline = true;
    return log.m_hr = 0;
}

HRESULT CNetworkDevice::Init(QVDiscovery::IDiscoveredDevice* discovered, QVUtils::IProgress* progress) {
    QVLogging::CLogFunction log(DeviceManagerLogModule(), &g_sourceFile,
                                u"QVDeviceManager::CNetworkDevice::Init(discovered)", __LINE__);
    // The ID is required: it is compared with the file's GUID and the record's GUID.
    if (!discovered || !discovered->GetID() || !*discovered->GetID()) return log.m_hr = DMError_InvalidArg;
    try {
        const std::u16string serialNumber = Text(discovered->GetSerialNumber());
        log.Log(QVLogging::LOG_INFO, __LINE__, u"Serial number: %s", serialNumber);
        // The serial number names the device's file, and the texts may reach the file: refuse a
        // device whose file name would be shared or lie outside the folder, and texts that would
        // break the file's lines.
        if (!IsFileNameSafe(serialNumber)) {
            // Example: a serial number "..\x" or "A:B" would put the file outside the devices
            // folder or give it an odd name.
            log.Log(QVLogging::LOG_ERROR, __LINE__, u"Discovered device refused: serial number unfit as a file name");
            return log.m_hr = DMError_InvalidArg;
        }
        // A null text counts as empty and passes; only control characters refuse the device.
        for (LPCWSTR text : {discovered->GetID(), discovered->GetMAC(), discovered->GetHostName(), discovered->GetIPAddress(),
                             discovered->GetManufacturer(), discovered->GetModelName()}) {
            if (HasControlCharacter(Text(text))) {
                log.Log(QVLogging::LOG_ERROR, __LINE__, u"Discovered device refused: a text holds control characters");
                return log.m_hr = DMError_InvalidArg;
            }
        }
        // A rediscovery of this very device (its ID) keeps the record's serial number and so its
        // file: an answer naming another serial number must not re-point the record elsewhere.
        const std::u16string kept = m_sSerialNumber;
        // Keep applies when the record already has a serial number and a GUID, the found ID
        // matches the GUID (ignoring case) and the serial number differs. Example: record "ABC"
        // with GUID "urn:uuid:x", answer ID "URN:UUID:X" with serial "DEF" gives the file ABC.ini.
        const bool keep = !kept.empty() && !m_sGUID.empty() && EqualsNoCase(m_sGUID, Text(discovered->GetID())) &&
                          !EqualsNoCase(kept, serialNumber);
        if (keep) {
            log.Log(QVLogging::LOG_WARNING, __LINE__, u"Rediscovered device keeps its serial number %s", kept);
            // A kept serial number may come from Init by name (a port name that passed only
            // IsPortNameSafe), so it is checked again as a file name.
            if (!IsFileNameSafe(kept)) return log.m_hr = DMError_InvalidArg;
        }
        const std::u16string fileName = keep ? kept : serialNumber;
        // InitFromFile resets the record and may set the serial number from the file or from the
        // found device.
        HRESULT hr = InitFromFile(QVUtils::CPathUtils::Combine(GetNetworkDevicesFolder(), fileName + u".ini"), discovered,
                                  progress);
        // Restores the kept serial number after the reset, so the record still names its own file.
        if (keep) m_sSerialNumber = kept;
        return log.m_hr = hr;
    } catch (const std::bad_alloc&) {
        return log.m_hr = DMError_OutOfMemory;
    }
}

HRESULT CNetworkDevice::InitFromFile(const std::u16string& path, QVDiscovery::IDiscoveredDevice* discovered,
                                     QVUtils::IProgress* progress) {
    QVLogging::CLogFunction log(DeviceManagerLogModule(), &g_sourceFile, u"QVDeviceManager::CNetworkDevice::InitFromFile",
                                __LINE__);
    try {
        // The file of a found device's serial number is that device's only when it names the found
        // device's ID: another device's record never loads for it (nor is written from it).
        if (discovered && !path.empty()) {
            // A separate file object is used so the check runs before Reset clears this record and
            // rebinds m_pIniFile.
            QVUtils::CIniFile file;
            std::u16string guid;
            if (file.SetFileName(path) && file.ReadString(kDeviceInfo, u"GUID", guid) &&
                !EqualsNoCase(guid, Text(discovered->GetID()))) {
                log.Log(QVLogging::LOG_ERROR, __LINE__, u"%s is the record of another device", path);
                return log.m_hr = DMError_InvalidArg;
            }
        }
        QVUtils::CProgressAggregator aggregator(progress, 1);
        // After the reset no value of the previous record survives; a failure from here on leaves
        // the record cleared or partly filled.
        Reset();
        // An empty path or a failed bind gives DMError_InvalidArg.
        if (path.empty() || !m_pIniFile->SetFileName(path)) return log.m_hr = DMError_InvalidArg;
        // A false answer from the progress cancels the call.
        if (!aggregator.ReportMessage(0)) return log.m_hr = DMError_Cancelled;
        // With a loaded file, the found device's address, host name and network type replace the
        // file's values; the functions then come from the file's sections and the device nodes.
        if (LoadDeviceInfo()) {
            m_bLoadedFromFile = true;
            if (discovered) {
                if (LPCWSTR ip = discovered->GetIPAddress()) {
                    m_sIPAddress = ip;
                    m_bOffSubNet = !QVUtils::CNetworkUtils::IsOnSubnet(m_sIPAddress);
                }
                if (LPCWSTR host = discovered->GetHostName()) m_sHostName = host;
                DWORD type = discovered->GetNetworkType();
                // Only the values 1 and 2 are cast to NetworkType; any other value, such as 3,
                // gives NetworkType_Unknown.
                m_eNetworkType = type == 1 || type == 2 ? NetworkType(type) : NetworkType_Unknown;
            }
            // Each loader is independent: a missing section drops only that function, and its
            // failure is only logged.
            if (LoadPrinterInfo()) log.Log(QVLogging::LOG_INFO, __LINE__, u"LoadPrinterInfo succeeded");
            if (LoadFaxInfo()) log.Log(QVLogging::LOG_INFO, __LINE__, u"LoadFaxInfo succeeded");
            if (LoadScannerInfo()) log.Log(QVLogging::LOG_INFO, __LINE__, u"LoadScannerInfo succeeded");
            if (LoadConfigInfo()) log.Log(QVLogging::LOG_INFO, __LINE__, u"LoadConfigInfo succeeded");
        } else if (!discovered) {
            return log.m_hr = DMError_NotFound;
        } else {
            // A new record is built from the found device alone; nothing is written to a file
            // here.
            if (LPCWSTR serial = discovered->GetSerialNumber()) m_sSerialNumber = serial;
            if (LPCWSTR model = discovered->GetModelName(); model && *model) {
                m_sModelName = model;
                const std::u16string manufacturer = Text(discovered->GetManufacturer());
                // The manufacturer is prefixed unless the model already starts with it and a
                // space. Example: "Acme" and "X200" give "Acme X200"; "acme X200" stays as it is.
                if (!manufacturer.empty() && !StartsWithNoCase(m_sModelName, manufacturer + u" "))
                    m_sModelName = manufacturer + u" " + m_sModelName;
            }
            if (LPCWSTR id = discovered->GetID()) m_sGUID = id;
            if (LPCWSTR mac = discovered->GetMAC()) m_sMAC = mac;
            if (LPCWSTR host = discovered->GetHostName()) m_sHostName = host;
            if (LPCWSTR ip = discovered->GetIPAddress()) {
                m_sIPAddress = ip;
                m_bOffSubNet = !QVUtils::CNetworkUtils::IsOnSubnet(m_sIPAddress);
            }
            DWORD type = discovered->GetNetworkType();
            m_eNetworkType = type == 1 || type == 2 ? NetworkType(type) : NetworkType_Unknown;
            // The functions come from the service bits, all at the found IP address.
            AddDiscoveredFunctions(discovered->GetServices());
        }
        // Online only when a search found the device; a record loaded from its file alone is
        // offline.
        m_bOnline = discovered != nullptr;
        // An empty configured model accepts any device. On a mismatch the record stays filled but
        // the call answers DMError_WrongModel.
        const std::u16string configModel = QVUtils::CSxSConfig::GetModelName();
        if (!configModel.empty() && !EqualsNoCase(configModel, m_sModelName)) return log.m_hr = DMError_WrongModel;
        // Second progress check; cancelling here also leaves the record filled.
        if (!aggregator.NextStep(0)) return log.m_hr = DMError_Cancelled;
        return log.m_hr = 0;
    } catch (const std::bad_alloc&) {
        return log.m_hr = DMError_OutOfMemory;
    }
}

// Names are empty and the address is the record's IP address. A services value of 0 gives both the
// print and the configuration channel functions.
void CNetworkDevice::AddDiscoveredFunctions(DWORD services) {
    const LPCWSTR address = m_sIPAddress.c_str();
    if ((services & QVDiscovery::DS_Print) || services == 0) SetFunction(FunctionType_Print, u"", u"", address);
    if (services & QVDiscovery::DS_Scan) SetFunction(FunctionType_Scan, u"", u"", address);
    if ((services & QVDiscovery::DS_ConfigurationChannel) || services == 0)
        SetFunction(FunctionType_ConfigurationChannel, u"", u"", address);
    if (services & QVDiscovery::DS_Fax) SetFunction(FunctionType_Fax, u"", u"", address);
}

// ---- the INI file ----

bool CNetworkDevice::LoadDeviceInfo() {
    QVLogging::CLogFunction log(DeviceManagerLogModule(), &g_sourceFile, u"QVDeviceManager::CNetworkDevice::LoadDeviceInfo",
                                __LINE__);
    QVUtils::IIniFile* ini = m_pIniFile;
    // All six keys must be present, and they are read straight into the members; any missing key
    // fails the load.
    if (!ini->ReadString(kDeviceInfo, u"SerialNumber", m_sSerialNumber) ||
        !ini->ReadString(kDeviceInfo, u"ModelName", m_sModelName) || !ini->ReadString(kDeviceInfo, u"GUID", m_sGUID) ||
        !ini->ReadString(kDeviceInfo, u"MAC", m_sMAC) || !ini->ReadString(kDeviceInfo, u"HostName", m_sHostName) ||
        !ini->ReadString(kDeviceInfo, u"IPAddress", m_sIPAddress))
        return false;
    // The serial number names the file and becomes port names: the file's own name, and safe as
    // both (a copy of another device's record under another name loads as nothing).
    if (!IsFileNameSafe(m_sSerialNumber) || !IsPortNameSafe(m_sSerialNumber) ||
        !EqualsNoCase(m_sSerialNumber, FileBaseName(ini->GetFileName()))) {
        // Example: the file ABC.ini holding SerialNumber "DEF" is refused, as is a serial number
        // holding a backslash.
        log.Log(QVLogging::LOG_ERROR, __LINE__, u"Serial number %s unfit for the file %s", m_sSerialNumber,
                ini->GetFileName());
        return false;
    }
    // A flag reads as set or not; a missing or empty value fails the load.
    std::u16string text;
    // Each flag key must be present before it is parsed; GetBool then fills the members, and its
    // own result is not checked.
    for (const WCHAR* key : {u"OffSubNet", u"MulticastEnabled", u"DefaultToSearchByIP"}) {
        text.clear();
        if (!ini->ReadString(kDeviceInfo, key, text)) return false;
    }
    ini->GetBool(kDeviceInfo, u"OffSubNet", m_bOffSubNet);
    ini->GetBool(kDeviceInfo, u"MulticastEnabled", m_bMulticastEnabled);
    ini->GetBool(kDeviceInfo, u"DefaultToSearchByIP", m_bDefaultToSearchByIP);
    // "WSDInstall" is not read: the install always writes "false", so a "true" was written by
    // someone else, and only a WSD installation in this run makes the print function a WSD one.
    text.clear();
    // Any other text, or a missing key, leaves NetworkType_Unknown from the reset.
    if (ini->ReadString(kDeviceInfo, u"NetworkType", text)) {
        if (text == u"Ethernet")
            m_eNetworkType = NetworkType_Ethernet;
        else if (text == u"Wireless")
            m_eNetworkType = NetworkType_Wireless;
    }
    // The container ID follows the GUID just loaded.
    DeriveContainerID();
    return true;
}

bool CNetworkDevice::SaveDeviceInfo() {
    QVLogging::CLogFunction log(DeviceManagerLogModule(), &g_sourceFile, u"QVDeviceManager::CNetworkDevice::SaveDeviceInfo",
                                __LINE__);
    QVUtils::IIniFile* ini = m_pIniFile;
    // An existing file must belong to this GUID; for a new file the devices folder is created
    // first, and a failure to create it stops the save.
    if (QVUtils::CFileUtils::FileExists(ini->GetFileName())) {
        // One device's identity and address are never written into another device's record.
        std::u16string guid;
        // A file without a GUID key is overwritten.
        if (ini->ReadString(kDeviceInfo, u"GUID", guid) && !EqualsNoCase(guid, m_sGUID)) {
            log.Log(QVLogging::LOG_ERROR, __LINE__, u"%s is the record of another device", ini->GetFileName());
            return false;
        }
    } else if (!QVUtils::CFileUtils::CreateDirectoryW(GetNetworkDevicesFolder())) {
        return false;
    }
    // Any other network type is written as "Unknown", which LoadDeviceInfo reads back as
    // NetworkType_Unknown.
    const WCHAR* networkType = m_eNetworkType == NetworkType_Ethernet   ? u"Ethernet"
                               : m_eNetworkType == NetworkType_Wireless ? u"Wireless"
                                                                        : u"Unknown";
    // The writes stop at the first failure, so earlier keys may already be written. WSDInstall is
    // always written as false.
    if (!ini->WriteText(kDeviceInfo, u"SerialNumber", m_sSerialNumber) ||
        !ini->WriteText(kDeviceInfo, u"ModelName", m_sModelName) || !ini->WriteText(kDeviceInfo, u"GUID", m_sGUID) ||
        !ini->WriteText(kDeviceInfo, u"MAC", m_sMAC) || !ini->WriteText(kDeviceInfo, u"HostName", m_sHostName) ||
        !ini->WriteText(kDeviceInfo, u"IPAddress", m_sIPAddress) ||
        !ini->WriteText(kDeviceInfo, u"NetworkType", networkType) || !ini->WriteBool(kDeviceInfo, u"WSDInstall", false) ||
        !ini->WriteBool(kDeviceInfo, u"OffSubNet", m_bOffSubNet) ||
        !ini->WriteBool(kDeviceInfo, u"MulticastEnabled", m_bMulticastEnabled) ||
        !ini->WriteBool(kDeviceInfo, u"DefaultToSearchByIP", m_bDefaultToSearchByIP))
        return false;
    // Re-derived because the GUID may have changed since the last load.
    DeriveContainerID();
    return true;
}

void CNetworkDevice::DeriveContainerID() {
    // Before Windows 7 the container ID is left as it is. Example: "urn:uuid:abc" (prefix matched
    // ignoring case) gives "{abc}"; a GUID without the prefix is only wrapped in braces.
    if (!QVUtils::CKernelObjectUtils::IsWindows7OrLater()) return;
    std::u16string guid = m_sGUID;
    if (StartsWithNoCase(guid, u"urn:uuid:")) guid = guid.substr(9);
    m_sContainerID = u"{" + guid + u"}";
}

bool CNetworkDevice::IsOwnNode(const CDevNode& node, const WCHAR* keyword) {
    std::u16string id;
    // Only a root-enumerated node (instance ID starting "ROOT\") whose instance ID can be read
    // qualifies.
    if (!node.GetInstanceID(id) || !StartsWithNoCase(id, u"ROOT\\")) return false;
    std::list<std::u16string> hardwareIds;
    if (!node.GetRegistryPropertyList(CM_DRP_HARDWAREID, hardwareIds)) return false;
    // The node must list the hardware ID built from the model name and the function keyword;
    // letter case is ignored in the comparison.
    const std::u16string expected = HardwareId(ModelText(m_sModelName), keyword);
    for (const std::u16string& hardwareId : hardwareIds)
        if (EqualsNoCase(hardwareId, expected)) return true;
    return false;
}

bool CNetworkDevice::ReloadInstallation() {
    QVLogging::CLogFunction log(DeviceManagerLogModule(), &g_sourceFile,
                                u"QVDeviceManager::CNetworkDevice::ReloadInstallation", __LINE__);
    QVUtils::IIniFile* ini = m_pIniFile;
    // Refused unless the record came from its file, so sections are never merged into a record
    // built from discovery alone.
    if (!m_bLoadedFromFile) {
        log.Log(QVLogging::LOG_ERROR, __LINE__, u"The record was not loaded from %s", ini->GetFileName());
        return false;
    }
    std::u16string serialNumber, guid;
    // A key that is present but different refuses the reload; missing keys pass.
    if ((ini->ReadString(kDeviceInfo, u"SerialNumber", serialNumber) && !EqualsNoCase(serialNumber, m_sSerialNumber)) ||
        (ini->ReadString(kDeviceInfo, u"GUID", guid) && !EqualsNoCase(guid, m_sGUID))) {
        log.Log(QVLogging::LOG_ERROR, __LINE__, u"%s is the record of another device", ini->GetFileName());
        return false;
    }
    // A section the file does not list leaves the record's own values (a step of this run that
    // could not write its section is still undone).
    std::u16string id;
    // Each section is checked first because the loaders drop their function when the key is
    // missing.
    if (ini->ReadString(u"PrinterInfo", u"DeviceInstanceId", id)) LoadPrinterInfo();
    if (ini->ReadString(u"FaxInfo", u"DeviceInstanceId", id)) LoadFaxInfo();
    if (ini->ReadString(u"ScannerInfo", u"DeviceInstanceId", id)) LoadScannerInfo();
    return true;
}

void CNetworkDevice::InitFunction(FunctionType type, const std::u16string& friendlyName, const std::u16string& driverName,
                                  const std::u16string& address) {
    // An existing function is re-initialised in place, so the pointers GetFunction already handed
    // out stay valid; otherwise a new one is created.
    if (IDeviceFunction* function = m_pFunctions[type].get())
        function->Init(friendlyName.c_str(), driverName.c_str(), address.c_str());
    else
        SetFunction(type, friendlyName.c_str(), driverName.c_str(), address.c_str());
}

// ---- the function loaders ----

bool CNetworkDevice::LoadPrinterInfo() {
    QVLogging::CLogFunction log(DeviceManagerLogModule(), &g_sourceFile, u"QVDeviceManager::CNetworkDevice::LoadPrinterInfo",
                                __LINE__);
    // No section means no print function: it is removed from the table.
    if (!m_pIniFile->ReadString(u"PrinterInfo", u"DeviceInstanceId", m_sPrinterInstanceID)) {
        m_pFunctions[FunctionType_Print].reset();
        return false;
    }
    // An unfit ID gives a default node, whose queries then fail and leave the texts empty.
    const CDevNode node = NodeOf(m_sPrinterInstanceID);
    std::u16string port;
    node.GetPortName(port);
    m_sPrinterPortName = port;
    // The node still belongs to this device: a WSD queue's node by its container, any other is the
    // node the install made, on the port named after the serial number.
    bool belongs = false;
    // The WSD flag decides which test applies; it is not read from the file.
    if (m_bWsdInstall) {
        std::u16string container;
        // The node's ContainerID must contain the record's container ID, ignoring letter case.
        belongs = node.GetEnumValue(u"ContainerID", container) && ContainsNoCase(container, m_sContainerID);
    } else {
        // Example: serial number "ABC123" requires the port "ABC123" (any case) on a root node
        // listing the print hardware ID.
        belongs = IsOwnNode(node, u"PRINT") && !m_sSerialNumber.empty() &&
                  EqualsNoCase(m_sPrinterPortName, m_sSerialNumber);
    }
    std::u16string printerName, driverName;
    if (belongs) {
        CPrintUtil::FindPrinterName(m_sPrinterInstanceID.c_str(), printerName);
        node.GetDriverValue(u"DriverDesc", driverName);
    } else {
        // A node that is not this device's: its ID and port are forgotten and an install problem
        // is flagged, but the function stays, with empty names.
        m_sPrinterInstanceID.clear();
        m_sPrinterPortName.clear();
        m_bInstallProblem = true;
    }
    // In either case the function carries the device's IP address.
    InitFunction(FunctionType_Print, printerName, driverName, m_sIPAddress);
    return true;
}

bool CNetworkDevice::LoadFaxInfo() {
    QVLogging::CLogFunction log(DeviceManagerLogModule(), &g_sourceFile, u"QVDeviceManager::CNetworkDevice::LoadFaxInfo",
                                __LINE__);
    if (!m_pIniFile->ReadString(u"FaxInfo", u"DeviceInstanceId", m_sFaxInstanceID)) {
        m_pFunctions[FunctionType_Fax].reset();
        return false;
    }
    const CDevNode node = NodeOf(m_sFaxInstanceID);
    std::u16string port;
    node.GetPortName(port);
    m_sFaxPortName = port;
    // The node the install made, on the port it names: the serial number and "_FAX", whole.
    std::u16string printerName, driverName;
    // Example: serial number "ABC123" requires the port "ABC123_FAX", the whole name and not
    // merely its start.
    if (IsOwnNode(node, u"FAX") && !m_sSerialNumber.empty() && EqualsNoCase(m_sFaxPortName, m_sSerialNumber + u"_FAX")) {
        CPrintUtil::FindPrinterName(m_sFaxInstanceID.c_str(), printerName);
        node.GetDriverValue(u"DriverDesc", driverName);
    } else {
        m_sFaxInstanceID.clear();
        m_sFaxPortName.clear();
        m_bInstallProblem = true;
    }
    InitFunction(FunctionType_Fax, printerName, driverName, m_sIPAddress);
    return true;
}

bool CNetworkDevice::LoadScannerInfo() {
    QVLogging::CLogFunction log(DeviceManagerLogModule(), &g_sourceFile, u"QVDeviceManager::CNetworkDevice::LoadScannerInfo",
                                __LINE__);
    if (!m_pIniFile->ReadString(u"ScannerInfo", u"DeviceInstanceId", m_sScannerInstanceID)) {
        m_pFunctions[FunctionType_Scan].reset();
        return false;
    }
    const CDevNode node = NodeOf(m_sScannerInstanceID);
    // The node the install made: an imaging node whose device data name this device's GUID (the
    // address values are not compared: they keep the install's address when the device moves).
    GUID nodeClass{};
    std::u16string driverKey, guid;
    // The chain stops at the first failed step. An empty record GUID never matches, so a device
    // without a GUID cannot own a scanner node.
    const bool owned = IsOwnNode(node, u"SCAN") && node.GetClassGuid(nodeClass) && nodeClass == kImageClass &&
                       node.GetDriverKeyPath(driverKey) &&
                       CRegUtil::GetValue((driverKey + u"\\DeviceData").c_str(), u"GUID", guid) == 0 &&
                       !m_sGUID.empty() && EqualsNoCase(guid, m_sGUID);
    std::u16string friendlyName, driverName;
    if (owned) {
        node.GetDriverValue(u"FriendlyName", friendlyName);
        node.GetDriverValue(u"DriverDesc", driverName);
    } else {
        // The scanner has no port, so only its ID is forgotten; an install problem is flagged.
        m_sScannerInstanceID.clear();
        m_bInstallProblem = true;
    }
    InitFunction(FunctionType_Scan, friendlyName, driverName, m_sIPAddress);
    return true;
}

bool CNetworkDevice::LoadConfigInfo() {
    QVLogging::CLogFunction log(DeviceManagerLogModule(), &g_sourceFile, u"QVDeviceManager::CNetworkDevice::LoadConfigInfo",
                                __LINE__);
    // The configuration channel needs only the section's PortNumber key.
    if (!m_pIniFile->ReadString(u"ConfigInfo", u"PortNumber", m_sConfigPortNumber)) {
        m_pFunctions[FunctionType_ConfigurationChannel].reset();
        return false;
    }
    std::u16string host, port, address;
    // A port carried by the stored address wins over the file's port number. If the address cannot
    // be split, the function gets an empty address.
    if (QVUtils::CStringUtils::SplitHostAndPort(m_sIPAddress, host, port)) {
        if (port.empty()) port = m_sConfigPortNumber;
        // An IPv6 host is put in brackets before the port, as in "[host]:port"; any other host is
        // joined as "host:port".
        address = QVUtils::CStringUtils::IsIPv6Address(host) ? u"[" + host + u"]:" + port : host + u":" + port;
    }
    // The model name serves as both the friendly name and the driver name.
    InitFunction(FunctionType_ConfigurationChannel, m_sModelName, m_sModelName, address);
    return true;
}

// ---- setters that persist, and rediscovery ----

HRESULT CNetworkDevice::SetIPAddress(LPCWSTR address) {
    QVLogging::CLogFunction log(DeviceManagerLogModule(), &g_sourceFile, u"QVDeviceManager::CNetworkDevice::SetIPAddress",
                                __LINE__);
    // A null or empty address is refused and the record is left unchanged.
    if (!address || !*address) return log.m_hr = DMError_InvalidArg;
    try {
        m_sIPAddress = address;
        // The off-subnet flag follows the new address, which decides how Refresh searches.
        m_bOffSubNet = !QVUtils::CNetworkUtils::IsOnSubnet(m_sIPAddress);
        // A device without a file keeps the change in memory only.
        if (!IsInstalled()) return log.m_hr = 0;
        if (!SaveDeviceInfo()) {
            log.Log(QVLogging::LOG_ERROR, __LINE__, u"SaveDeviceInfo failed");
            return log.m_hr = DMError_Unexpected;
        }
        // A copy is passed because Init resets the record, which would otherwise change the text
        // it is reading.
        const std::u16string serialNumber = m_sSerialNumber;
        // Reloads by name through the file just saved, so the functions and nodes are re-derived
        // with the new address.
        return log.m_hr = Init(serialNumber.c_str(), nullptr);
    } catch (const std::bad_alloc&) {
        return log.m_hr = DMError_OutOfMemory;
    }
}

HRESULT CNetworkDevice::SetHostName(LPCWSTR hostName) {
    QVLogging::CLogFunction log(DeviceManagerLogModule(), &g_sourceFile, u"QVDeviceManager::CNetworkDevice::SetHostName",
                                __LINE__);
    // Same rules as SetIPAddress, except that the subnet flag is left as it is.
    if (!hostName || !*hostName) return log.m_hr = DMError_InvalidArg;
    try {
        m_sHostName = hostName;
        if (!IsInstalled()) return log.m_hr = 0;
        if (!SaveDeviceInfo()) {
            log.Log(QVLogging::LOG_ERROR, __LINE__, u"SaveDeviceInfo failed");
            return log.m_hr = DMError_Unexpected;
        }
        const std::u16string serialNumber = m_sSerialNumber;
        return log.m_hr = Init(serialNumber.c_str(), nullptr);
    } catch (const std::bad_alloc&) {
        return log.m_hr = DMError_OutOfMemory;
    }
}

// Saves the flag when the device has a file; unlike the address setters it does not reload, and a
// failed save is only logged.
void CNetworkDevice::SetMulticastEnabled(bool enabled) {
    QVLogging::CLogFunction log(DeviceManagerLogModule(), &g_sourceFile,
                                u"QVDeviceManager::CNetworkDevice::SetMulticastEnabled", __LINE__);
    m_bMulticastEnabled = enabled;
    if (!IsInstalled()) return;
    if (SaveDeviceInfo())
        log.Log(QVLogging::LOG_INFO, __LINE__, u"SetMulticastEnabled -- SavedDeviceInfo");
    else
        log.Log(QVLogging::LOG_ERROR, __LINE__, u"SetMulticastEnabled -- SaveDeviceInfo failed");
}

HRESULT CNetworkDevice::Refresh(QVUtils::IProgress* progress) {
    QVLogging::CLogFunction log(DeviceManagerLogModule(), &g_sourceFile, u"QVDeviceManager::CNetworkDevice::Refresh",
                                __LINE__);
    try {
        QVUtils::CProgressAggregator aggregator(progress, 1);
        // A false answer from the progress cancels before any search.
        if (!aggregator.ReportMessage(4)) return log.m_hr = DMError_Cancelled;
        HRESULT hr = DMError_NotFound;
        // The search is by ID only on the subnet, with multicast on and no forced address search;
        // otherwise by address, at most two searches.
        if (!m_bOffSubNet && m_bMulticastEnabled && !m_bForceSearchByAddress) {
            CDeviceDiscoveryProgress callback(&aggregator);
            CDeviceDiscovery discovery(&callback);
            // The search is handed this record to fill, so the ID is passed from a copy rather
            // than from the member.
            const std::u16string guid = m_sGUID;
            hr = discovery.SearchById(guid.c_str(), this);
        } else {
            // A nested two-step aggregator gives each address search its own step.
            QVUtils::CProgressAggregator steps(&aggregator, 2);
            CDeviceDiscoveryProgress callback(&steps);
            // Example: with DefaultToSearchByIP set, the IP address is tried first and the host
            // name second; otherwise the reverse.
            const std::u16string first = m_bDefaultToSearchByIP ? m_sIPAddress : m_sHostName;
            const std::u16string second = m_bDefaultToSearchByIP ? m_sHostName : m_sIPAddress;
            {
                // Each search has its own discovery object, freed before the second search starts.
                CDeviceDiscovery discovery(&callback);
                hr = discovery.SearchByAddress(first.c_str(), this);
            }
            if (hr != 0) {
                // Moving to the second step can cancel the refresh.
                if (!steps.NextStep(0)) return log.m_hr = DMError_Cancelled;
                CDeviceDiscovery discovery(&callback);
                hr = discovery.SearchByAddress(second.c_str(), this);
            }
        }
        if (hr == 0) return log.m_hr = 0;
        // On failure an installed device is reloaded from its file, so the record returns to its
        // saved state; a failed reload is only logged.
        if (IsInstalled()) {
            const std::u16string serialNumber = m_sSerialNumber;
            if (Init(serialNumber.c_str(), nullptr) != 0) log.Log(QVLogging::LOG_WARNING, __LINE__, u"Init failed");
        }
        // Whatever the reload did, a failed search leaves the device offline, and the search's
        // result is returned.
        m_bOnline = false;
        return log.m_hr = hr;
    } catch (const std::bad_alloc&) {
        return log.m_hr = DMError_OutOfMemory;
    }
}

}  // namespace QVDeviceManager
