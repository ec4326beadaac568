// The scanner object's sessions and lock: OpenScannerSession, CloseScannerSession, LockScanner,
// UnlockScanner, and the device's registry parameters.
#include "scanner/object/GlyxoRestScanner.h"

#include "foundation/utils/SxSConfig.h"
#include "scanner/log2/CallTracer.h"

#include <cstring>

namespace {

// The device class whose registry key holds one subkey per device index; ResolveDeviceIndex,
// FindMatchingIndex and InitEngineForSession each open it with SetupDiOpenClassRegKey and close it
// themselves.
DEFINE_GUID(GUID_DEVCLASS_IMAGE, 0x6BDD1FC6, 0x810F, 0x11D0, 0xBE, 0xC7, 0x08, 0x00, 0x2B, 0xE2, 0x09, 0x2F);

// Engine failure codes that InitEngineForSession translates: the first two become
// GERR_SCANNER_NOT_FOUND, the third GERR_CANCEL_PRESSED, and any other failure GERR_UNKNOWN.
constexpr HRESULT kDeviceNotFound = static_cast<HRESULT>(0x83E8E8FAu);
constexpr HRESULT kDeviceNotInstalled = static_cast<HRESULT>(0x83E8E8F8u);
constexpr HRESULT kCancelled = static_cast<HRESULT>(0x83E8FFFEu);

// Registry names are read into buffers of this many characters: a value or key name of up to 260
// characters fits with its terminator.
constexpr DWORD kNameChars = 261;

// A string value of `key` of at most kNameChars - 1 characters (its terminator fits the buffer).
LONG ReadString(HKEY key, const WCHAR* name, std::u16string& value) {
    // The buffer has one element more than RegQueryValueExW is allowed to fill, so that last
    // element always stays zero.
    WCHAR buffer[kNameChars + 1] = {};
    DWORD bytes = kNameChars * sizeof(WCHAR);
    DWORD type = 0;
    // A value longer than the buffer makes RegQueryValueExW fail with ERROR_MORE_DATA, which is
    // passed back unchanged and leaves value untouched.
    LONG status = RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(buffer), &bytes);
    if (status != ERROR_SUCCESS) return status;
    if (type != REG_SZ && type != REG_EXPAND_SZ) return ERROR_INVALID_DATA;
    // Stored data may or may not end in a terminator, so the read characters are taken and then
    // cut at the first zero. For example, "ABC" stored with its terminator gives bytes 8, so four
    // characters are taken and then resized to 3.
    std::u16string text(buffer, std::min<size_t>(bytes / sizeof(WCHAR), kNameChars));
    text.resize(std::u16string(text.c_str()).size());  // up to the first terminator
    // Data of 261 non-zero characters has no room for a terminator, so it gives size 261 > 260 and
    // is rejected.
    if (text.size() > kNameChars - 1) return ERROR_MORE_DATA;
    // The output is assigned only on success, so callers that store it in members keep the earlier
    // value when a read fails.
    value = std::move(text);
    return ERROR_SUCCESS;
}

// Returns an empty string when there is no log. Otherwise it returns the log's name as GetName
// writes it into a MAX_PATH buffer; OpenScannerSession passes this name to OpenSession.
std::u16string LogNameOf(CLog2* log) {
    if (!log) return {};
    WCHAR name[MAX_PATH] = {};
    log->GetName(MAX_PATH, name);
    return name;
}

}  // namespace

CGlyxoRestScanner::CGlyxoRestScanner() = default;

CGlyxoRestScanner::~CGlyxoRestScanner() = default;

// Every engine call below checks m_pEngine for null. A null engine makes the first open of an
// index fail with E_POINTER and GERR_UNKNOWN.
void CGlyxoRestScanner::SetParts(CLog2* log, QVRestScan::IRestScan2* engine, CBaseStiHandler* stiHandler) {
    m_pLog = log;
    m_pEngine = engine;
    m_pStiHandler = stiHandler;
}

// For each index this object still has open, the engine's walk-up session is closed and the engine
// deinitialised once per map entry, not once per count. All entries are then dropped, and with no
// engine they are only dropped.
void CGlyxoRestScanner::ReleaseEngineSessions() {
    CAutoCriticalSection guard(&m_engineSection);
    if (m_pEngine)
        for (const auto& entry : m_ownOpens) {
            (void)entry;
            m_pEngine->CloseWalkupScanSession();
            m_pEngine->Deinit();
        }
    m_ownOpens.clear();
}

// Fails with GERR_INVALID_SESSION when the handle finds no record or a record that is not valid.
// With needLock set, it also requires that the caller holds the session lock. Every caller here
// passes false.
ScannerSessionRef CGlyxoRestScanner::CheckSession(ULONG hSession, bool needLock, ULONG* pdwErrorCode) {
    ScannerSessionRef session = CScannerSessionRecord::FindSessionByHandle(hSession);
    if (!session || !session->IsValid()) {
        if (pdwErrorCode) *pdwErrorCode = GERR_INVALID_SESSION;
        return nullptr;
    }
    if (needLock && !session->GetLock().IsLockedByCaller()) {
        if (pdwErrorCode) *pdwErrorCode = GERR_SCANNER_NOT_LOCKED;
        return nullptr;
    }
    return session;
}

// ---- device index ----

std::u16string CGlyxoRestScanner::ResolveDeviceIndex(const WCHAR* deviceName) {
    // A null or empty name gives an empty index, which OpenScannerSession reports as an invalid
    // parameter.
    if (!deviceName || !deviceName[0]) return {};
    HKEY classKey = SetupDiOpenClassRegKey(&GUID_DEVCLASS_IMAGE, KEY_READ);
    if (classKey != reinterpret_cast<HKEY>(INVALID_HANDLE_VALUE)) {
        HKEY indexKey = nullptr;
        bool isIndex = std::u16string_view(deviceName).find(u'\\') == std::u16string_view::npos &&
                       RegOpenKeyExW(classKey, deviceName, 0, KEY_READ, &indexKey) == ERROR_SUCCESS;
        if (indexKey) RegCloseKey(indexKey);
        RegCloseKey(classKey);
        if (isIndex) {
            if (m_pLog) m_pLog->LogMessage(u"Index is valid, using %s as STI index", deviceName);
            return deviceName;
        }
    }
    return FindMatchingIndex(deviceName);
}

// Walks the subkeys in enumeration order and compares each one's CreateFileName with deviceName
// exactly, including case. The first match wins, and the result is empty when nothing matches or
// the class key cannot be opened.
std::u16string CGlyxoRestScanner::FindMatchingIndex(const WCHAR* deviceName) {
    HKEY classKey = SetupDiOpenClassRegKey(&GUID_DEVCLASS_IMAGE, KEY_ENUMERATE_SUB_KEYS | KEY_READ);
    if (classKey == reinterpret_cast<HKEY>(INVALID_HANDLE_VALUE)) {
        if (m_pLog) m_pLog->LogText(u"Error: unable to open imaging key");
        return {};
    }
    std::u16string match;
    for (DWORD i = 0;; ++i) {
        WCHAR name[kNameChars] = {};
        DWORD chars = kNameChars;
        LONG status = RegEnumKeyExW(classKey, i, name, &chars, nullptr, nullptr, nullptr, nullptr);
        if (status == ERROR_NO_MORE_ITEMS) break;
        // Any enumeration error other than the end skips only index i; the loop ends only at
        // ERROR_NO_MORE_ITEMS or at a match.
        if (status != ERROR_SUCCESS) continue;  // a name that does not fit: not a device index
        HKEY indexKey = nullptr;
        if (RegOpenKeyExW(classKey, name, 0, KEY_READ, &indexKey) != ERROR_SUCCESS) continue;
        std::u16string createFileName;
        if (ReadString(indexKey, u"CreateFileName", createFileName) != ERROR_SUCCESS) {
            if (m_pLog) m_pLog->LogMessage(u"Failed query of CreateFileName for index %s", name);
        } else {
            if (m_pLog)
                m_pLog->LogMessage(u"Index %s, CFN %s, registry CFN %s", name, deviceName, createFileName.c_str());
            if (createFileName == deviceName) {
                if (m_pLog) m_pLog->LogMessage(u"Match CreateFileName value at index %s", name);
                match = name;
            }
        }
        RegCloseKey(indexKey);
        if (!match.empty()) break;
    }
    RegCloseKey(classKey);
    return match;
}

// ---- registry parameters ----

HRESULT CGlyxoRestScanner::GatherDeviceParameters(HKEY deviceKey) {
    // FriendlyName is required and its absence returns E_FAIL. CreateFileName is optional, and a
    // failed read keeps m_portName as it was. A missing DeviceData key still succeeds, while a
    // DeviceData key without a readable ProductFolder fails. m_friendlyName is already replaced
    // before the later failures.
    static const WCHAR* const kFunction = u"CGlyxoRestScanner::GatherDeviceParameters";
    std::u16string friendlyName;
    if (LONG status = ReadString(deviceKey, u"FriendlyName", friendlyName); status != ERROR_SUCCESS) {
        if (m_pLog) m_pLog->LogMessage(u"%s Error: Failed to read %s. lResult=%d", kFunction, u"FriendlyName", status);
        return E_FAIL;
    }
    m_friendlyName = friendlyName;
    if (m_pLog) {
        m_pLog->LogMessage(u"%s %s: %s", kFunction, u"FriendlyName", m_friendlyName.c_str());
        m_pLog->LogMessage(u"%s CHECKING FriendlyName=%s", kFunction, m_friendlyName.c_str());
    }
    std::u16string portName;
    if (LONG status = ReadString(deviceKey, u"CreateFileName", portName); status != ERROR_SUCCESS) {
        if (m_pLog)
            m_pLog->LogMessage(u"%s Note: Failed to read %s but ok. lResult=%d", kFunction, u"CreateFileName", status);
    } else {
        m_portName = portName;
    }
    HKEY dataKey = nullptr;
    if (LONG status = RegOpenKeyExW(deviceKey, u"DeviceData", 0, KEY_READ, &dataKey); status != ERROR_SUCCESS) {
        if (m_pLog) m_pLog->LogMessage(u"%s Failed to open %s key. lResult=%d", kFunction, u"DeviceData", status);
        // Success here leaves m_productFolder unchanged, so InitForRestScan passes the earlier
        // folder, or an empty one if none was read, to SetSxSProductFolder.
        return S_OK;
    }
    std::u16string productFolder;
    // dataKey is closed before the status is checked, so it is released on both the success and
    // the failure path.
    LONG status = ReadString(dataKey, u"ProductFolder", productFolder);
    RegCloseKey(dataKey);
    if (status != ERROR_SUCCESS) {
        if (m_pLog) m_pLog->LogMessage(u"%s Failed to read %s. lResult=%d", kFunction, u"ProductFolder", status);
        return E_FAIL;
    }
    m_productFolder = productFolder;
    if (m_pLog) m_pLog->LogMessage(u"%s: Finished hr=0x%08X", kFunction, S_OK);
    return S_OK;
}

// The order matters: parameters are read first, then the product folder is set in the side-by-side
// configuration, and only then is the engine given the friendly name. The folder is set even when
// m_pEngine turns out to be null.
HRESULT CGlyxoRestScanner::InitForRestScan(HKEY deviceKey) {
    static const WCHAR* const kFunction = u"CGlyxoRestScanner::InitForRestScan";
    HRESULT hr = GatherDeviceParameters(deviceKey);
    if (FAILED(hr)) {
        if (m_pLog) m_pLog->LogMessage(u"%s Error gather device params", kFunction);
        return hr;
    }
    QVUtils::CSxSConfig::SetSxSProductFolder(m_productFolder);
    if (m_pLog) m_pLog->LogMessage(u"%s DataFolder: %s", kFunction, QVUtils::CSxSConfig::GetDataFolder().c_str());
    if (!m_pEngine) return E_POINTER;
    hr = m_pEngine->SetFriendlyName(m_friendlyName.c_str());
    if (FAILED(hr)) {
        if (m_pLog)
            m_pLog->LogMessage(u"%s: SetFriendlyName failed with 0x%08X on friendly name %s", kFunction, hr,
                               m_friendlyName.c_str());
        return hr;
    }
    if (m_pLog) m_pLog->LogMessage(u"%s friendly name was set", kFunction);
    return S_OK;
}

// ---- sessions ----

HRESULT CGlyxoRestScanner::InitEngineForSession(const ScannerSessionRef& session, ULONG* pdwErrorCode) {
    // Callers must pass a non-null pdwErrorCode and must have checked m_pEngine. Every registry or
    // parameter failure reports GERR_INVALID_PARAMETER with E_FAIL.
    HKEY classKey = SetupDiOpenClassRegKey(&GUID_DEVCLASS_IMAGE, KEY_READ);
    if (classKey == reinterpret_cast<HKEY>(INVALID_HANDLE_VALUE)) {
        if (m_pLog) m_pLog->LogText(u"Can't open class reg key - returning error");
        *pdwErrorCode = GERR_INVALID_PARAMETER;
        return E_FAIL;
    }
    HKEY indexKey = nullptr;
    LONG status = RegOpenKeyExW(classKey, session->GetIndex(), 0, KEY_READ, &indexKey);
    if (status != ERROR_SUCCESS) {
        if (m_pLog) {
            WCHAR message[kNameChars] = {};
            // The system message is cut to kNameChars - 1 characters. Because the buffer is
            // zero-filled, the logged text is empty if FormatMessageW fails.
            FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                           static_cast<DWORD>(status), 0, message, kNameChars - 1, nullptr);
            m_pLog->LogMessage(u"Error '%s' opening registry key at GUID_DEVCLASS_IMAGE under index '%s'", message,
                               session->GetIndex());
        }
        RegCloseKey(classKey);
        *pdwErrorCode = GERR_INVALID_PARAMETER;
        return E_FAIL;
    }
    HRESULT hr = InitForRestScan(indexKey);
    // Both keys are closed before the engine calls, since the parameters are already copied into
    // members.
    RegCloseKey(indexKey);
    RegCloseKey(classKey);
    if (FAILED(hr)) {
        if (m_pLog) m_pLog->LogText(u"InitForRestScan failed - returning error");
        *pdwErrorCode = GERR_INVALID_PARAMETER;
        return E_FAIL;
    }

    // The flags record which steps took effect, so rollback undoes exactly those and in reverse
    // order.
    bool initialised = false, walkupOpen = false;
    hr = m_pEngine->Init();
    // Only an exact S_OK from Init counts. For example, if Init returns S_FALSE, initialised stays
    // false, so there is no Deinit, and the check below finds a success code and reports
    // GERR_UNKNOWN with E_FAIL. If OpenWalkupScanSession returns S_FALSE instead, the session is
    // closed and Deinit runs before the same E_FAIL.
    if (hr == S_OK) {
        initialised = true;
        hr = m_pEngine->OpenWalkupScanSession();
        walkupOpen = SUCCEEDED(hr);
    }
    if (hr == S_OK) return S_OK;

    if (m_pLog) m_pLog->LogText(u"ERROR: RestScan->Init failed to init device model - returning error");
    if (walkupOpen) m_pEngine->CloseWalkupScanSession();
    if (initialised) m_pEngine->Deinit();
    if (SUCCEEDED(hr)) {
        // A success other than S_OK is no open session: report a failure.
        *pdwErrorCode = GERR_UNKNOWN;
        return E_FAIL;
    }
    // A real failure code is returned to the caller unchanged; only the session error code is
    // translated.
    if (hr == kDeviceNotInstalled || hr == kDeviceNotFound)
        *pdwErrorCode = GERR_SCANNER_NOT_FOUND;
    else if (hr == kCancelled)
        *pdwErrorCode = GERR_CANCEL_PRESSED;
    else
        *pdwErrorCode = GERR_UNKNOWN;
    return hr;
}

STDMETHODIMP CGlyxoRestScanner::OpenScannerSession(LPWSTR pszDevName, ULONG dwDevIOType, ULONG* phSession,
                                                   ULONG* pdwErrorCode) {
    static const WCHAR* const kFunction = u"CGlyxoRestScanner::OpenScannerSession";
    CHRESULT2 trace(m_pLog, kFunction, 0, pdwErrorCode, 0);
    if (m_pLog) {
        m_pLog->LogModuleInfo(LOG2_DEFAULT_LEVEL);
        m_pLog->LogMessage(
            u"GlyxoREST now only accepts the STI index OR a symbolic link for pwszDeviceId.  pwszDeviceId=%s",
            pszDevName ? pszDevName : u"");
    }
    // When either output pointer is null, nothing is written. Otherwise both are reset first, so
    // every failure path below leaves *phSession at 0.
    if (!phSession || !pdwErrorCode) return trace = E_POINTER;
    *phSession = 0;
    *pdwErrorCode = GERR_NONE;

    std::u16string index = ResolveDeviceIndex(pszDevName);
    if (index.empty()) {
        if (m_pLog) {
            m_pLog->LogMessage(u"Error: no index found with suffix of DeviceId='%s'", pszDevName ? pszDevName : u"");
            m_pLog->LogText(
                u"Invalid Device ID specfied. Must be either STI index OR a symbolic link (e.g. \\\\.\\usbscan0)");
        }
        *pdwErrorCode = GERR_INVALID_PARAMETER;
        return trace = E_FAIL;
    }

    std::u16string logName = LogNameOf(m_pLog);
    LONG openCount = 0;
    // OpenSession reports a count through openCount. The I/O type is stored only when that count
    // is 1, so later opens keep the type set by the first and read by LockScanner and
    // UnlockScanner.
    ScannerSessionRef session = CScannerSessionRecord::OpenSession(logName.c_str(), index.c_str(), openCount);
    if (!session) {
        *pdwErrorCode = GERR_OUT_OF_MEMORY;
        return trace = E_OUTOFMEMORY;
    }
    if (m_pLog) {
        m_pLog->LogMessage(u"CScannerSession::OpenSession says %d sessions open", openCount);
        m_pLog->LogMessage(u"Session ID is 0x%lx Device Index is %s", session->GetHandle(), session->GetIndex());
    }
    *phSession = session->GetHandle();
    if (openCount == 1) {
        // The state section guards the shared I/O type that LockScanner and UnlockScanner read.
        CAutoCriticalSection state(&session->StateSection());
        session->State().ioType = dwDevIOType;
    }

    // The object's own engine is initialised at the object's own first open of this session,
    // whoever opened the session first.
    CAutoCriticalSection guard(&m_engineSection);
    // operator[] inserts a zero count for a new index. On failure that entry is erased, because a
    // leftover entry would make ReleaseEngineSessions close and deinitialise the engine for an
    // index that never opened it.
    LONG& ownOpens = m_ownOpens[session->GetIndex()];
    if (ownOpens > 0) {
        ++ownOpens;
        if (m_pLog) {
            m_pLog->LogText(u"Note: A session is already open, no need to InitForRestScan");
            m_pLog->LogMessage(u"%s: Finished hr=0x%08X", kFunction, S_OK);
        }
        return trace = S_OK;
    }
    // With no engine, E_POINTER is returned, and GERR_UNKNOWN is set just below because
    // InitEngineForSession never ran.
    HRESULT hr = m_pEngine ? InitEngineForSession(session, pdwErrorCode) : E_POINTER;
    // Any result other than S_OK, success codes included, undoes this open: the count entry is
    // erased, the session record is closed and the handle is zeroed again.
    if (hr != S_OK) {
        if (!m_pEngine) *pdwErrorCode = GERR_UNKNOWN;
        m_ownOpens.erase(session->GetIndex());
        CScannerSessionRecord::CloseSession(session);
        *phSession = 0;
        return trace = hr;
    }
    // Nothing between the insertion and this line changes m_ownOpens, and m_engineSection is still
    // held, so the reference is still valid.
    ownOpens = 1;
    if (m_pLog) m_pLog->LogMessage(u"%s: Finished hr=0x%08X", kFunction, S_OK);
    return trace = S_OK;
}

// Each successful open is matched by one call here. For example, after two opens of one index, the
// first close lowers the count to 1 and the second tears the engine down. The session record is
// closed in every case, after m_engineSection has been released.
void CGlyxoRestScanner::CloseSessionOpen(const ScannerSessionRef& session) {
    static const WCHAR* const kFunction = u"CGlyxoRestScanner::CloseScannerSession";
    {
        CAutoCriticalSection guard(&m_engineSection);
        auto own = m_ownOpens.find(session->GetIndex());
        // An index with no entry in this object's map leaves the engine alone and only closes the
        // record.
        if (own != m_ownOpens.end() && --own->second <= 0) {
            m_ownOpens.erase(own);
            if (m_pEngine) {
                if (m_pLog) m_pLog->LogMessage(u"%s DeInitting RestScan", kFunction);
                m_pEngine->CloseWalkupScanSession();
                m_pEngine->Deinit();
            }
        }
    }
    // A zero return from CloseSession is what gets logged as the session being deleted.
    if (CScannerSessionRecord::CloseSession(session) == 0 && m_pLog)
        m_pLog->LogMessage(u"%s Deleting session", kFunction);
}

// Closing does not require the caller to hold the lock, since CheckSession is called with needLock
// false.
STDMETHODIMP CGlyxoRestScanner::CloseScannerSession(ULONG hSession, ULONG* pdwErrorCode) {
    static const WCHAR* const kFunction = u"CGlyxoRestScanner::CloseScannerSession";
    CHRESULT2 trace(m_pLog, kFunction, hSession, pdwErrorCode, 0);
    if (!pdwErrorCode) return trace = E_POINTER;
    *pdwErrorCode = GERR_NONE;
    ScannerSessionRef session = CheckSession(hSession, false, pdwErrorCode);
    if (!session) return trace = E_FAIL;
    if (m_pLog) m_pLog->LogMessage(u"%s Closing session", kFunction);
    CloseSessionOpen(session);
    if (m_pLog) m_pLog->LogMessage(u"%s Finished", kFunction);
    return trace = S_OK;
}

// The session lock is taken first, with the given type and timeout, and the engine is locked only
// after that succeeds. The I/O type is read under the state section and released before
// m_engineSection is taken, so the two sections are never held together here.
STDMETHODIMP CGlyxoRestScanner::LockScanner(ULONG hSession, USHORT wLockType, ULONG dwTimeout, ULONG* pdwErrorCode) {
    static const WCHAR* const kFunction = u"CGlyxoRestScanner::LockScanner";
    CHRESULT2 trace(m_pLog, kFunction, hSession, pdwErrorCode, 0);
    if (!pdwErrorCode) return trace = E_POINTER;
    *pdwErrorCode = GERR_NONE;
    ScannerSessionRef session = CheckSession(hSession, false, pdwErrorCode);
    if (!session) return trace = E_FAIL;
    // A failed session lock reports GERR_SCANNER_LOCK_FAILED and leaves the engine unlocked.
    if (!session->GetLock().Lock(wLockType, dwTimeout)) {
        if (m_pLog) m_pLog->LogMessage(u"%s Can't lock scanner", kFunction);
        *pdwErrorCode = GERR_SCANNER_LOCK_FAILED;
        return trace = E_FAIL;
    }
    ULONG ioType;
    {
        CAutoCriticalSection state(&session->StateSection());
        ioType = session->State().ioType;
    }
    // A session whose stored I/O type is 1 locks only the session; any other value also locks the
    // engine.
    if (ioType != 1 && m_pEngine) {
        CAutoCriticalSection guard(&m_engineSection);
        m_pEngine->Lock();
    }
    return trace = S_OK;
}

// Mirrors LockScanner: the session lock is released first, then the engine is unlocked under the
// same I/O type rule.
STDMETHODIMP CGlyxoRestScanner::UnlockScanner(ULONG hSession, ULONG* pdwErrorCode) {
    static const WCHAR* const kFunction = u"CGlyxoRestScanner::UnlockScanner";
    CHRESULT2 trace(m_pLog, kFunction, hSession, pdwErrorCode, 0);
    if (!pdwErrorCode) return trace = E_POINTER;
    *pdwErrorCode = GERR_NONE;
    ScannerSessionRef session = CheckSession(hSession, false, pdwErrorCode);
    if (!session) return trace = E_FAIL;
    // When the session lock cannot be released, the engine is not unlocked either.
    if (!session->GetLock().Unlock()) {
        *pdwErrorCode = GERR_SCANNER_NOT_LOCKED;
        if (m_pLog) m_pLog->LogMessage(u"%s Can't unlock scanner", kFunction);
        return trace = E_FAIL;
    }
    ULONG ioType;
    {
        CAutoCriticalSection state(&session->StateSection());
        ioType = session->State().ioType;
    }
    // A session with I/O type 1 never locked the engine in LockScanner, so it does not unlock it
    // here.
    if (ioType != 1 && m_pEngine) {
        CAutoCriticalSection guard(&m_engineSection);
        m_pEngine->Unlock();
    }
    return trace = S_OK;
}
