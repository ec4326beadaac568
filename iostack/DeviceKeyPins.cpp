// Device key pins: hashing a server's public key and keeping the first one seen per device.
#include "iostack/DeviceKeyPins.h"

#include "foundation/winapi/RegistryApi.h"

using QVWinApi::g_pRegistryApi;

namespace QVIOStack {
namespace {

bool IsLowerHex(const std::u16string& text) {
    if (text.size() != CDeviceKeyPins::kHashDigits) return false;
    for (WCHAR c : text)
        if (!((c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f'))) return false;
    return true;
}

// The stored value: ERROR_SUCCESS with the text, ERROR_FILE_NOT_FOUND when there is none, or
// another code when the value is there but is no short REG_SZ.
LSTATUS QueryPin(const std::u16string& identity, std::u16string& value) {
    value.clear();
    HKEY key = nullptr;
    LSTATUS status = g_pRegistryApi->RegOpenKeyExW(HKEY_LOCAL_MACHINE, CDeviceKeyPins::kKeyPath, 0, KEY_READ, &key);
    if (status != ERROR_SUCCESS) return status;
    WCHAR text[CDeviceKeyPins::kHashDigits + 8] = {};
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
    return QueryPin(identity, value) == ERROR_SUCCESS ? value : std::u16string();
}

CDeviceKeyPins::Verdict CDeviceKeyPins::Check(const std::u16string& identity, const std::u16string& hex,
                                              LSTATUS& storeError) {
    storeError = ERROR_SUCCESS;
    std::u16string pinned;
    LSTATUS status = QueryPin(identity, pinned);
    if (status == ERROR_SUCCESS) return IsLowerHex(pinned) && pinned == hex ? Verdict::Matched : Verdict::Mismatched;
    // A value that is there but unreadable (wrong type, too long) is a pin we cannot match.
    if (status != ERROR_FILE_NOT_FOUND) return Verdict::Mismatched;

    HKEY key = nullptr;
    status = g_pRegistryApi->RegCreateKeyExW(HKEY_LOCAL_MACHINE, kKeyPath, 0, nullptr, 0, KEY_READ | KEY_WRITE,
                                             nullptr, &key, nullptr);
    if (status == ERROR_SUCCESS) {
        status = g_pRegistryApi->RegSetValueExW(key, identity.c_str(), 0, REG_SZ,
                                                reinterpret_cast<const BYTE*>(hex.c_str()),
                                                DWORD((hex.size() + 1) * sizeof(WCHAR)));
        g_pRegistryApi->RegCloseKey(key);
    }
    storeError = status;
    return status == ERROR_SUCCESS ? Verdict::Pinned : Verdict::Unstored;
}

}  // namespace QVIOStack
