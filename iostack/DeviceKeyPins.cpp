// Device key pins: hashing a server's public key and keeping the first one seen per device.
#include "iostack/DeviceKeyPins.h"

#include "foundation/winapi/RegistryApi.h"

using QVWinApi::g_pRegistryApi;

namespace QVIOStack {
namespace {

const HKEY kHives[] = {HKEY_LOCAL_MACHINE, HKEY_CURRENT_USER};

bool IsLowerHex(std::u16string_view text) {
    if (text.size() != CDeviceKeyPins::kHashDigits) return false;
    for (WCHAR c : text)
        if (!((c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f'))) return false;
    return true;
}

// What a stored value says: a first-use pin, a trusted mark, or nothing usable. `key` is the
// hash it names.
enum class Kind { Pin, Trusted, Unusable };

Kind KindOf(const std::u16string& value, std::u16string& key) {
    key.clear();
    if (IsLowerHex(value)) {
        key = value;
        return Kind::Pin;
    }
    const std::u16string_view prefix = CDeviceKeyPins::kTrustedPrefix;
    if (value.size() == prefix.size() + CDeviceKeyPins::kHashDigits && value.compare(0, prefix.size(), prefix) == 0 &&
        IsLowerHex(std::u16string_view(value).substr(prefix.size()))) {
        key = value.substr(prefix.size());
        return Kind::Trusted;
    }
    return Kind::Unusable;
}

// The value in one hive: ERROR_SUCCESS with the text, ERROR_FILE_NOT_FOUND when there is none, or
// another code when the value is there but is no short REG_SZ (or the key cannot be read).
LSTATUS QueryHive(HKEY hive, const std::u16string& identity, std::u16string& value) {
    value.clear();
    HKEY key = nullptr;
    LSTATUS status = g_pRegistryApi->RegOpenKeyExW(hive, CDeviceKeyPins::kKeyPath, 0, KEY_READ, &key);
    if (status != ERROR_SUCCESS) return status == ERROR_PATH_NOT_FOUND ? ERROR_FILE_NOT_FOUND : status;
    WCHAR text[CDeviceKeyPins::kHashDigits + 16] = {};
    DWORD type = 0;
    DWORD bytes = sizeof text - sizeof(WCHAR);  // room for a terminator the value may lack
    status = g_pRegistryApi->RegQueryValueExW(key, identity.c_str(), nullptr, &type, reinterpret_cast<BYTE*>(text),
                                              &bytes);
    g_pRegistryApi->RegCloseKey(key);
    if (status != ERROR_SUCCESS) return status;
    if (type != REG_SZ) return ERROR_INVALID_DATA;
    value.assign(text, bytes / sizeof(WCHAR));
    while (!value.empty() && value.back() == u'\0') value.pop_back();
    return ERROR_SUCCESS;
}

// The value as lookups see it: the machine's, else the user's. ERROR_SUCCESS with the text and
// the hive it came from; ERROR_FILE_NOT_FOUND when neither hive has one; another code when a
// value is there but cannot be read. A machine key that cannot be opened at all (access) does
// not hide the user's value.
LSTATUS QueryPin(const std::u16string& identity, std::u16string& value, HKEY& hive) {
    hive = nullptr;
    LSTATUS status = QueryHive(HKEY_LOCAL_MACHINE, identity, value);
    if (status == ERROR_SUCCESS) hive = HKEY_LOCAL_MACHINE;
    if (status != ERROR_FILE_NOT_FOUND && status != ERROR_ACCESS_DENIED) return status;
    status = QueryHive(HKEY_CURRENT_USER, identity, value);
    if (status == ERROR_SUCCESS) hive = HKEY_CURRENT_USER;
    return status == ERROR_ACCESS_DENIED ? ERROR_FILE_NOT_FOUND : status;
}

LSTATUS StoreIn(HKEY hive, const std::u16string& identity, const std::u16string& text) {
    HKEY key = nullptr;
    LSTATUS status = g_pRegistryApi->RegCreateKeyExW(hive, CDeviceKeyPins::kKeyPath, 0, nullptr, 0,
                                                     KEY_READ | KEY_WRITE, nullptr, &key, nullptr);
    if (status != ERROR_SUCCESS) return status;
    status = g_pRegistryApi->RegSetValueExW(key, identity.c_str(), 0, REG_SZ,
                                            reinterpret_cast<const BYTE*>(text.c_str()),
                                            DWORD((text.size() + 1) * sizeof(WCHAR)));
    g_pRegistryApi->RegCloseKey(key);
    return status;
}

// A new value: in the machine hive, else in the user's. The last refusal when neither took it.
LSTATUS StoreNew(const std::u16string& identity, const std::u16string& text) {
    LSTATUS status = ERROR_SUCCESS;
    for (HKEY hive : kHives) {
        status = StoreIn(hive, identity, text);
        if (status == ERROR_SUCCESS) return status;
    }
    return status;
}

}  // namespace

HRESULT CDeviceKeyPins::HashLeafKey(PCCERT_CHAIN_CONTEXT chain, std::u16string& hex) {
    hex.clear();
    if (!chain || chain->cChain == 0 || !chain->rgpChain || !chain->rgpChain[0]) return E_INVALIDARG;
    PCCERT_SIMPLE_CHAIN simple = chain->rgpChain[0];
    if (simple->cElement == 0 || !simple->rgpElement || !simple->rgpElement[0]) return E_INVALIDARG;
    PCCERT_CONTEXT leaf = simple->rgpElement[0]->pCertContext;
    if (!leaf || !leaf->pCertInfo) return E_INVALIDARG;
    BYTE hash[32] = {};
    DWORD length = sizeof hash;
    if (!CryptHashPublicKeyInfo(0, CALG_SHA_256, 0, X509_ASN_ENCODING, &leaf->pCertInfo->SubjectPublicKeyInfo, hash,
                                &length)) {
        DWORD error = GetLastError();
        return error ? HRESULT_FROM_WIN32(error) : E_FAIL;
    }
    if (length != sizeof hash) return E_FAIL;
    static const char16_t kDigits[] = u"0123456789abcdef";
    for (BYTE b : hash) {
        hex += kDigits[b >> 4];
        hex += kDigits[b & 0xF];
    }
    return S_OK;
}

std::u16string CDeviceKeyPins::Identity(const std::u16string& serialNumber, const std::u16string& host,
                                        const std::u16string& port, bool ipv6) {
    if (!serialNumber.empty()) return serialNumber;
    return (ipv6 ? u"[" + host + u"]" : host) + u":" + port;
}

std::u16string CDeviceKeyPins::Read(const std::u16string& identity) {
    std::u16string value;
    HKEY hive = nullptr;
    return QueryPin(identity, value, hive) == ERROR_SUCCESS ? value : std::u16string();
}

CDeviceKeyPins::Verdict CDeviceKeyPins::Check(const std::u16string& identity, const std::u16string& hex,
                                              LSTATUS& storeError) {
    storeError = ERROR_SUCCESS;
    std::u16string stored;
    HKEY hive = nullptr;
    LSTATUS status = QueryPin(identity, stored, hive);
    if (status == ERROR_SUCCESS) {
        std::u16string key;
        // A trusted mark names the key the trust store vouched for: that key stays accepted under
        // any certificate; any other needs the trust store again.
        return KindOf(stored, key) != Kind::Unusable && IsLowerHex(hex) && key == hex ? Verdict::Matched
                                                                                      : Verdict::Mismatched;
    }
    // A value that is there but unreadable (wrong type, too long) is a pin we cannot match.
    if (status != ERROR_FILE_NOT_FOUND) return Verdict::Mismatched;
    storeError = StoreNew(identity, hex);
    return storeError == ERROR_SUCCESS ? Verdict::Pinned : Verdict::Unstored;
}

CDeviceKeyPins::Record CDeviceKeyPins::RecordTrusted(const std::u16string& identity, const std::u16string& hex,
                                                     LSTATUS& storeError) {
    storeError = ERROR_SUCCESS;
    const std::u16string mark = std::u16string(kTrustedPrefix) + hex;
    std::u16string stored;
    HKEY hive = nullptr;
    LSTATUS status = QueryPin(identity, stored, hive);
    if (status == ERROR_FILE_NOT_FOUND) {
        storeError = StoreNew(identity, mark);
        return storeError == ERROR_SUCCESS ? Record::Recorded : Record::Unstored;
    }
    if (status != ERROR_SUCCESS) return Record::Kept;  // unreadable: it refuses untrusted keys as it is
    std::u16string key;
    if (KindOf(stored, key) != Kind::Trusted || key == hex) return Record::Kept;
    // A renewed certificate with a new key: the mark follows it, in the hive it is read from.
    storeError = StoreIn(hive, identity, mark);
    return storeError == ERROR_SUCCESS ? Record::Recorded : Record::Unstored;
}

}  // namespace QVIOStack
