// MD5 digests through the crypto facade, and the response value of HTTP Digest authentication.
#include "foundation/utils/Md5.h"

#include "foundation/winapi/CryptApi.h"

#include <cstring>

namespace QVUtils {

namespace {

// Lowercase digits, the form Digest authentication compares.
const char kHexDigits[] = "0123456789abcdef";

HRESULT LastErrorAsHResult() {
    DWORD error = GetLastError();
    // A failure without a recorded error still becomes E_FAIL, never S_OK.
    return error == 0 ? E_FAIL : HRESULT_FROM_WIN32(error);
}

// The text in code page 1252 without its terminator; false when it does not fit the conversion
// buffer (terminator included) or holds a character the code page lacks (it would be hashed as
// "?", or as a look-alike by best-fit mapping, and the response would be wrong).
bool ToCodePage1252(const WCHAR* text, std::string& out) {
    // The buffer holds at most kMaxInputBytes bytes, the terminator included.
    char buffer[MD5::kMaxInputBytes];
    BOOL usedDefault = FALSE;
    // A length of -1 converts the terminator too, and counts it in the result.
    int written = WideCharToMultiByte(1252, WC_NO_BEST_FIT_CHARS, text, -1, buffer, sizeof(buffer), nullptr,
                                      &usedDefault);
    // 0 is returned when the buffer is too small; usedDefault is set when a character has no
    // code-page equivalent.
    if (written <= 0 || usedDefault) return false;
    // Drops the counted terminator; an empty text gives 1 and an empty result.
    out.assign(buffer, static_cast<size_t>(written - 1));
    return true;
}

}  // namespace

// Handles start at 0 so Reset has nothing stale to release.
MD5::MD5()
    : m_finalised(false), m_dataAdded(false), m_digest{}, m_hash(0), m_provider(0), m_error(S_OK) {
    Reset();
}

MD5::MD5(const WCHAR* nonce, const WCHAR* cnonce, const WCHAR* userName, const WCHAR* realm,
         const WCHAR* password, const WCHAR* qop, const WCHAR* uri, const WCHAR* method,
         const WCHAR* nonceCount, const BYTE* body, DWORD bodyLength)
    : m_finalised(false), m_dataAdded(false), m_digest{}, m_hash(0), m_provider(0), m_error(S_OK) {
    Reset();
    if (!ComputeDigest(nonce, cnonce, userName, realm, password, qop, uri, method, nonceCount, body, bodyLength)) {
        // An earlier stage such as HA1 may already be finalised; clearing the flag stops GetResult
        // from giving S_OK and GetHexDigest from giving that partial digest.
        m_finalised = false;
        if (m_error == S_OK) m_error = E_INVALIDARG;
    }
}

MD5::~MD5() {
    // The hash is destroyed before the provider it was created from is released.
    if (m_hash) QVWinApi::g_pCryptApi->CryptDestroyHash(m_hash);
    if (m_provider) QVWinApi::g_pCryptApi->CryptReleaseContext(m_provider, 0);
}

// Discards any partial or finished digest and starts a new MD5 hash; ComputeDigest calls it before
// every new digest.
void MD5::Reset() {
    m_finalised = false;
    m_dataAdded = false;
    m_error = S_OK;
    if (m_hash) {
        QVWinApi::g_pCryptApi->CryptDestroyHash(m_hash);
        m_hash = 0;
    }
    if (m_provider) {
        QVWinApi::g_pCryptApi->CryptReleaseContext(m_provider, 0);
        m_provider = 0;
    }
    // CRYPT_VERIFYCONTEXT needs no key container, which is enough for hashing.
    if (!QVWinApi::g_pCryptApi->CryptAcquireContextW(&m_provider, nullptr, nullptr, PROV_RSA_FULL,
                                                     CRYPT_VERIFYCONTEXT)) {
        m_provider = 0;
        m_error = LastErrorAsHResult();
        return;
    }
    if (!QVWinApi::g_pCryptApi->CryptCreateHash(m_provider, CALG_MD5, 0, 0, &m_hash)) {
        m_hash = 0;
        m_error = LastErrorAsHResult();
    }
}

void MD5::Update(const char* data, unsigned int length) {
    // Without a hash the data is dropped; Reset has already recorded the error.
    if (!m_hash) return;
    if (QVWinApi::g_pCryptApi->CryptHashData(m_hash, reinterpret_cast<const BYTE*>(data), length, 0)) {
        m_dataAdded = true;
    } else if (m_error == S_OK) {
        m_error = LastErrorAsHResult();
    }
}

void MD5::Finalize() {
    // A finished digest is read only once; calling again leaves it unchanged.
    if (m_finalised || !m_hash) return;
    DWORD length = sizeof(m_digest);
    if (QVWinApi::g_pCryptApi->CryptGetHashParam(m_hash, HP_HASHVAL, m_digest, &length, 0) &&
        length == sizeof(m_digest)) {
        m_finalised = true;
    } else if (m_error == S_OK) {
        m_error = LastErrorAsHResult();
    }
}

std::string MD5::GetHexDigestA() const {
    std::string text;
    if (!m_finalised) return text;
    text.reserve(32);
    for (BYTE b : m_digest) {
        // High nibble first: the byte 0xA5 gives "a5", so 16 bytes give 32 characters.
        text.push_back(kHexDigits[b >> 4]);
        text.push_back(kHexDigits[b & 0x0F]);
    }
    return text;
}

std::u16string MD5::GetHexDigest() const {
    std::string narrow = GetHexDigestA();
    // The digits are ASCII, so widening each char gives the same text.
    return std::u16string(narrow.begin(), narrow.end());
}

HRESULT MD5::GetResult() const {
    if (m_finalised) return S_OK;
    if (m_error != S_OK) return m_error;
    // S_FALSE: a hash is ready but no digest has been finished yet.
    return m_hash ? S_FALSE : E_FAIL;
}

void MD5::UpdateText(const std::string& text) {
    Update(text.data(), static_cast<unsigned int>(text.size()));
}

bool MD5::ComputeDigest(const WCHAR* nonce, const WCHAR* cnonce, const WCHAR* userName, const WCHAR* realm,
                        const WCHAR* password, const WCHAR* qop, const WCHAR* uri, const WCHAR* method,
                        const WCHAR* nonceCount, const BYTE* body, DWORD bodyLength) {
    // Null for any of these fails; a missing method or nonce count is defaulted instead.
    if (!nonce || !cnonce || !userName || !realm || !password || !qop || !uri) return false;
    if (!method) method = u"GET";
    if (!nonceCount) nonceCount = u"00000001";

    std::string aNonce, aCnonce, aUser, aRealm, aPassword, aQop, aUri, aMethod, aCount;
    // Every text is converted before any hashing, so a bad character fails before a hash is
    // touched.
    if (!ToCodePage1252(nonce, aNonce) || !ToCodePage1252(cnonce, aCnonce) || !ToCodePage1252(userName, aUser) ||
        !ToCodePage1252(realm, aRealm) || !ToCodePage1252(password, aPassword) || !ToCodePage1252(qop, aQop) ||
        !ToCodePage1252(uri, aUri) || !ToCodePage1252(method, aMethod) || !ToCodePage1252(nonceCount, aCount)) {
        return false;
    }

    // HA1 = MD5(user ":" realm ":" password)
    UpdateText(aUser);
    Update(":", 1);
    UpdateText(aRealm);
    Update(":", 1);
    UpdateText(aPassword);
    Finalize();
    std::string ha1 = GetHexDigestA();
    // Empty means Finalize failed.
    if (ha1.empty()) return false;

    // HA2 = MD5(method ":" uri), with ":" MD5(body) for qop "auth-int"
    std::string bodyHash;
    // The qop is compared exactly, so "AUTH-INT" does not count.
    if (aQop == "auth-int") {
        Reset();
        // A zero-length body hashes empty input and may then be null.
        if (bodyLength != 0) {
            if (!body) return false;
            Update(reinterpret_cast<const char*>(body), bodyLength);
        }
        Finalize();
        bodyHash = GetHexDigestA();
        if (bodyHash.empty()) return false;
    }
    Reset();
    UpdateText(aMethod);
    Update(":", 1);
    UpdateText(aUri);
    // Non-empty only for "auth-int".
    if (!bodyHash.empty()) {
        Update(":", 1);
        UpdateText(bodyHash);
    }
    Finalize();
    std::string ha2 = GetHexDigestA();
    if (ha2.empty()) return false;

    // response = MD5(HA1 ":" nonce ":" [nc ":" cnonce ":" qop ":"] HA2)
    Reset();
    UpdateText(ha1);
    Update(":", 1);
    UpdateText(aNonce);
    Update(":", 1);
    // With an empty qop the response is MD5(HA1 ":" nonce ":" HA2), and the nonce count and cnonce
    // are not used.
    if (!aQop.empty()) {
        UpdateText(aCount);
        Update(":", 1);
        UpdateText(aCnonce);
        Update(":", 1);
        UpdateText(aQop);
        Update(":", 1);
    }
    UpdateText(ha2);
    Finalize();
    // On success the object's digest is the response, which GetHexDigest gives.
    return m_finalised && m_error == S_OK;
}

}  // namespace QVUtils
