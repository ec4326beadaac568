// CryptoAPI: the verify-context provider with MD5 hashes over OpenSSL's libcrypto; data
// protection and certificate stores are not stood in (ERROR_CALL_NOT_IMPLEMENTED).
#include <windows.h>

#include <openssl/evp.h>

#include <map>
#include <memory>
#include <mutex>

namespace {

// An MD5 digest is 16 bytes, and HP_HASHSIZE reports this figure.
constexpr DWORD kMd5Size = 16;

// One MD5 computation. Its own mutex serialises updates and finalisation, so the table lock is
// never held while hashing. Once the digest has been read, finished is set and value keeps it.
struct HashObject {
    std::mutex lock;
    EVP_MD_CTX* context = nullptr;
    bool finished = false;
    BYTE value[kMd5Size] = {};
    ~HashObject() {
        if (context) EVP_MD_CTX_free(context);
    }
};

// Providers and hashes live in one process-wide table; their handles are small counters that are
// never reused, so a stale handle is recognised as unknown.
struct CryptTable {
    std::mutex lock;
    // Providers and hashes draw from this one counter starting at 0x100, so a provider handle
    // never equals a hash handle.
    ULONG_PTR next = 0x100;
    // Only the key's presence counts, and the value stored is always true.
    std::map<ULONG_PTR, bool> providers;
    // Shared ownership lets a call that found a hash keep using it even if CryptDestroyHash erases
    // the entry at the same moment.
    std::map<ULONG_PTR, std::shared_ptr<HashObject>> hashes;
};

CryptTable& Table() {
    static CryptTable* table = new CryptTable;  // outlives every static destructor
    return *table;
}

BOOL Fail(DWORD error) {
    SetLastError(error);
    return FALSE;
}

// NTE_* codes are HRESULTs, and they are reported through the thread's last error as DWORDs.
BOOL FailHr(HRESULT hr) { return Fail(static_cast<DWORD>(hr)); }

// Copies the shared pointer under the table lock; callers then lock the hash's own mutex.
std::shared_ptr<HashObject> FindHash(HCRYPTHASH hHash) {
    CryptTable& table = Table();
    std::lock_guard<std::mutex> guard(table.lock);
    auto it = table.hashes.find(hHash);
    return it == table.hashes.end() ? nullptr : it->second;
}

// A case-insensitive match against three provider names; CryptAcquireContextW skips this check
// when no name is given.
bool IsKnownProviderName(LPCWSTR name) {
    static const WCHAR* const kNames[] = {
        u"Microsoft Base Cryptographic Provider v1.0",
        u"Microsoft Enhanced Cryptographic Provider v1.0",
        u"Microsoft Strong Cryptographic Provider",
    };
    for (const WCHAR* known : kNames) {
        if (lstrcmpiW(name, known) == 0) return true;
    }
    return false;
}

}  // namespace

BOOL CryptUnprotectData(DATA_BLOB*, LPWSTR*, DATA_BLOB*, PVOID, CRYPTPROTECT_PROMPTSTRUCT*, DWORD, DATA_BLOB*) {
    SetLastError(ERROR_CALL_NOT_IMPLEMENTED);
    return FALSE;
}

BOOL CryptAcquireContextW(HCRYPTPROV* phProv, LPCWSTR szContainer, LPCWSTR szProvider, DWORD dwProvType,
                          DWORD dwFlags) {
    if (!phProv) return Fail(ERROR_INVALID_PARAMETER);
    if (dwProvType != PROV_RSA_FULL) return FailHr(NTE_PROV_TYPE_NOT_DEF);
    if (szProvider && !IsKnownProviderName(szProvider)) return FailHr(NTE_KEYSET_NOT_DEF);
    // Only CRYPT_VERIFYCONTEXT on its own is accepted. For example, CRYPT_VERIFYCONTEXT |
    // CRYPT_SILENT gives NTE_BAD_FLAGS, and CRYPT_NEWKEYSET alone gives NTE_BAD_KEYSET.
    if (dwFlags != CRYPT_VERIFYCONTEXT) {
        // Key containers do not exist here; the flags that would open or make one are refused.
        return FailHr((dwFlags & CRYPT_VERIFYCONTEXT) ? NTE_BAD_FLAGS : NTE_BAD_KEYSET);
    }
    // A verify context accepts a null or empty container name, and any other name fails.
    if (szContainer && szContainer[0] != 0) return FailHr(NTE_BAD_FLAGS);
    CryptTable& table = Table();
    std::lock_guard<std::mutex> guard(table.lock);
    ULONG_PTR handle = table.next++;
    table.providers[handle] = true;
    *phProv = handle;
    return TRUE;
}

BOOL CryptCreateHash(HCRYPTPROV hProv, ALG_ID Algid, HCRYPTKEY hKey, DWORD dwFlags, HCRYPTHASH* phHash) {
    {
        // The provider check runs in its own scope, so the table lock is released before the
        // OpenSSL setup and taken again to insert the hash.
        CryptTable& table = Table();
        std::lock_guard<std::mutex> guard(table.lock);
        if (table.providers.find(hProv) == table.providers.end()) return FailHr(NTE_BAD_UID);
    }
    if (!phHash) return Fail(ERROR_INVALID_PARAMETER);
    if (Algid != CALG_MD5) return FailHr(NTE_BAD_ALGID);
    if (hKey != 0) return FailHr(NTE_BAD_KEY);
    if (dwFlags != 0) return FailHr(NTE_BAD_FLAGS);

    auto hash = std::make_shared<HashObject>();
    hash->context = EVP_MD_CTX_new();
    // On failure the HashObject is dropped here, and its destructor frees any context already
    // made.
    if (!hash->context || EVP_DigestInit_ex(hash->context, EVP_md5(), nullptr) != 1) {
        return Fail(ERROR_NOT_ENOUGH_MEMORY);
    }
    CryptTable& table = Table();
    std::lock_guard<std::mutex> guard(table.lock);
    ULONG_PTR handle = table.next++;
    table.hashes[handle] = std::move(hash);
    *phHash = handle;
    return TRUE;
}

BOOL CryptHashData(HCRYPTHASH hHash, const BYTE* pbData, DWORD dwDataLen, DWORD dwFlags) {
    auto hash = FindHash(hHash);
    if (!hash) return FailHr(NTE_BAD_HASH);
    if (dwFlags != 0) return FailHr(NTE_BAD_FLAGS);
    // A null buffer is allowed only with a zero length, and zero-length data is accepted without
    // touching the digest.
    if (!pbData && dwDataLen != 0) return Fail(ERROR_INVALID_PARAMETER);
    std::lock_guard<std::mutex> guard(hash->lock);
    // Once the digest has been read, the hash takes no more data.
    if (hash->finished) return FailHr(NTE_BAD_HASH_STATE);
    if (dwDataLen != 0 && EVP_DigestUpdate(hash->context, pbData, dwDataLen) != 1) {
        return FailHr(NTE_BAD_HASH_STATE);
    }
    return TRUE;
}

// Callers may query the size first. A null pbData returns the size. A short buffer gets the size
// and ERROR_MORE_DATA, for example 8 bytes for HP_HASHVAL gives back 16, and the hash stays open.
// Only a full buffer finalises.
BOOL CryptGetHashParam(HCRYPTHASH hHash, DWORD dwParam, BYTE* pbData, DWORD* pdwDataLen, DWORD dwFlags) {
    auto hash = FindHash(hHash);
    if (!hash) return FailHr(NTE_BAD_HASH);
    if (dwFlags != 0) return FailHr(NTE_BAD_FLAGS);
    if (!pdwDataLen) return Fail(ERROR_INVALID_PARAMETER);

    DWORD number = 0;
    const BYTE* source = nullptr;
    DWORD size = 0;
    std::lock_guard<std::mutex> guard(hash->lock);
    switch (dwParam) {
    case HP_ALGID:
        number = CALG_MD5;
        source = reinterpret_cast<const BYTE*>(&number);
        size = sizeof(number);
        break;
    case HP_HASHSIZE:
        number = kMd5Size;
        source = reinterpret_cast<const BYTE*>(&number);
        size = sizeof(number);
        break;
    case HP_HASHVAL:
        source = hash->value;
        size = kMd5Size;
        break;
    default:
        return FailHr(NTE_BAD_TYPE);
    }
    if (!pbData) {
        *pdwDataLen = size;
        return TRUE;
    }
    if (*pdwDataLen < size) {
        *pdwDataLen = size;
        return Fail(ERROR_MORE_DATA);
    }
    // Finalises only on the first read of the value; later reads copy the stored digest.
    if (dwParam == HP_HASHVAL && !hash->finished) {
        unsigned int written = 0;
        if (EVP_DigestFinal_ex(hash->context, hash->value, &written) != 1 || written != kMd5Size) {
            return FailHr(NTE_BAD_HASH_STATE);
        }
        hash->finished = true;
    }
    for (DWORD i = 0; i < size; ++i) pbData[i] = source[i];
    *pdwDataLen = size;
    return TRUE;
}

BOOL CryptDestroyHash(HCRYPTHASH hHash) {
    CryptTable& table = Table();
    std::shared_ptr<HashObject> released;  // freed outside the table lock
    // Declared after released, the guard unlocks first on every return, so the last reference to
    // the HashObject is dropped outside the table lock.
    std::lock_guard<std::mutex> guard(table.lock);
    auto it = table.hashes.find(hHash);
    if (it == table.hashes.end()) return FailHr(NTE_BAD_HASH);
    released = std::move(it->second);
    table.hashes.erase(it);
    return TRUE;
}

BOOL CryptReleaseContext(HCRYPTPROV hProv, DWORD dwFlags) {
    if (dwFlags != 0) return FailHr(NTE_BAD_FLAGS);
    CryptTable& table = Table();
    std::lock_guard<std::mutex> guard(table.lock);
    // An unknown or already released handle gives NTE_BAD_UID.
    if (table.providers.erase(hProv) == 0) return FailHr(NTE_BAD_UID);
    return TRUE;
}

// Returns a null store, so callers that test the handle see the failure.
HCERTSTORE CertOpenStore(LPCSTR, DWORD, HCRYPTPROV_LEGACY, DWORD, const void*) {
    SetLastError(ERROR_CALL_NOT_IMPLEMENTED);
    return nullptr;
}

BOOL CertAddEncodedCertificateToStore(HCERTSTORE, DWORD, const BYTE*, DWORD, DWORD, PCCERT_CONTEXT*) {
    SetLastError(ERROR_CALL_NOT_IMPLEMENTED);
    return FALSE;
}

BOOL CertDeleteCertificateFromStore(PCCERT_CONTEXT) {
    SetLastError(ERROR_CALL_NOT_IMPLEMENTED);
    return FALSE;
}

BOOL CertCloseStore(HCERTSTORE, DWORD) {
    SetLastError(ERROR_CALL_NOT_IMPLEMENTED);
    return FALSE;
}
