// MD5 digests through the crypto facade, and the response value of HTTP Digest authentication.
#pragma once

#include <windows.h>

#include <string>

namespace QVUtils {

// One MD5 computation at a time over a CryptoAPI hash. Thread-bound: one object per thread.
//
// The Digest constructor computes the response of RFC 2617 (algorithm MD5). A required text that
// is null, longer than the 1024-byte conversion buffer or not convertible to code page 1252 gives
// no digest (empty hex text) and GetResult() E_INVALIDARG, so a caller never sends a response
// computed from an input that was silently replaced by an empty one.
class MD5 {
public:
    // A fresh hash, for Update/Finalize.
    MD5();
    // The Digest response. `method` null stands for "GET", `nonceCount` null for "00000001".
    // For qop "auth-int" the hash of the entity body (`body`, `bodyLength` bytes; null for none)
    // is part of HA2.
    MD5(const WCHAR* nonce, const WCHAR* cnonce, const WCHAR* userName, const WCHAR* realm, const WCHAR* password,
        const WCHAR* qop, const WCHAR* uri, const WCHAR* method, const WCHAR* nonceCount,
        const BYTE* body = nullptr, DWORD bodyLength = 0);
    virtual ~MD5();
    MD5(const MD5&) = delete;
    MD5& operator=(const MD5&) = delete;

    void Reset();
    void Update(const char* data, unsigned int length);
    void Finalize();

    // The 16 digest bytes as 32 lower-case hex digits; empty until finalised.
    std::string GetHexDigestA() const;
    std::u16string GetHexDigest() const;

    // S_OK once a digest is finalised; E_INVALIDARG for a refused Digest input; a failure of the
    // crypto provider as an HRESULT; S_FALSE while a hash is open and not yet finalised.
    HRESULT GetResult() const;

    static constexpr DWORD kMaxInputBytes = 1024;  // conversion buffer, terminator included

private:
    bool ComputeDigest(const WCHAR* nonce, const WCHAR* cnonce, const WCHAR* userName, const WCHAR* realm,
                       const WCHAR* password, const WCHAR* qop, const WCHAR* uri, const WCHAR* method,
                       const WCHAR* nonceCount, const BYTE* body, DWORD bodyLength);
    void UpdateText(const std::string& text);

    bool m_finalised;
    bool m_dataAdded;
    BYTE m_digest[16];
    HCRYPTHASH m_hash;
    HCRYPTPROV m_provider;
    HRESULT m_error;  // the first failure since the last Reset (S_OK: none)
};

}  // namespace QVUtils
