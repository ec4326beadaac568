// The crypto facade: forwarding to the Windows functions.
#include "foundation/winapi/CryptApi.h"

namespace QVWinApi {

// The decrypted bytes come back in pDataOut->pbData in memory Windows allocates, and the caller
// frees it with LocalFree; the same holds for *ppszDataDescr when it is requested.
BOOL CCryptApi::CryptUnprotectData(DATA_BLOB* pDataIn, LPWSTR* ppszDataDescr, DATA_BLOB* pOptionalEntropy, PVOID pvReserved, CRYPTPROTECT_PROMPTSTRUCT* pPromptStruct, DWORD dwFlags, DATA_BLOB* pDataOut) {
    return ::CryptUnprotectData(pDataIn, ppszDataDescr, pOptionalEntropy, pvReserved, pPromptStruct, dwFlags, pDataOut);
}

// FALSE with NTE_BAD_KEYSET from GetLastError means the named key container does not exist; a
// handle written to *phProv must later be passed to CryptReleaseContext.
BOOL CCryptApi::CryptAcquireContextW(HCRYPTPROV* phProv, LPCWSTR szContainer, LPCWSTR szProvider, DWORD dwProvType, DWORD dwFlags) {
    return ::CryptAcquireContextW(phProv, szContainer, szProvider, dwProvType, dwFlags);
}

BOOL CCryptApi::CryptCreateHash(HCRYPTPROV hProv, ALG_ID Algid, HCRYPTKEY hKey, DWORD dwFlags, HCRYPTHASH* phHash) {
    return ::CryptCreateHash(hProv, Algid, hKey, dwFlags, phHash);
}

BOOL CCryptApi::CryptHashData(HCRYPTHASH hHash, const BYTE* pbData, DWORD dwDataLen, DWORD dwFlags) {
    return ::CryptHashData(hHash, pbData, dwDataLen, dwFlags);
}

// With HP_HASHVAL, *pdwDataLen is in and out: pass the buffer size and get back the bytes written,
// for example 20 for a SHA-1 hash; after this the hash accepts no more data.
BOOL CCryptApi::CryptGetHashParam(HCRYPTHASH hHash, DWORD dwParam, BYTE* pbData, DWORD* pdwDataLen, DWORD dwFlags) {
    return ::CryptGetHashParam(hHash, dwParam, pbData, pdwDataLen, dwFlags);
}

BOOL CCryptApi::CryptDestroyHash(HCRYPTHASH hHash) {
    return ::CryptDestroyHash(hHash);
}

BOOL CCryptApi::CryptReleaseContext(HCRYPTPROV hProv, DWORD dwFlags) {
    return ::CryptReleaseContext(hProv, dwFlags);
}

HCERTSTORE CCryptApi::CertOpenStore(LPCSTR lpszStoreProvider, DWORD dwEncodingType, HCRYPTPROV_LEGACY hCryptProv, DWORD dwFlags, const void* pvPara) {
    return ::CertOpenStore(lpszStoreProvider, dwEncodingType, hCryptProv, dwFlags, pvPara);
}

BOOL CCryptApi::CertAddEncodedCertificateToStore(HCERTSTORE hCertStore, DWORD dwCertEncodingType, const BYTE* pbCertEncoded, DWORD cbCertEncoded, DWORD dwAddDisposition, PCCERT_CONTEXT* ppCertContext) {
    return ::CertAddEncodedCertificateToStore(hCertStore, dwCertEncodingType, pbCertEncoded, cbCertEncoded, dwAddDisposition, ppCertContext);
}

// Windows frees pCertContext whether or not the delete succeeds, so the caller must not free or
// use it afterwards.
BOOL CCryptApi::CertDeleteCertificateFromStore(PCCERT_CONTEXT pCertContext) {
    return ::CertDeleteCertificateFromStore(pCertContext);
}

BOOL CCryptApi::CertCloseStore(HCERTSTORE hCertStore, DWORD dwFlags) {
    return ::CertCloseStore(hCertStore, dwFlags);
}

namespace {
CCryptApi g_instance;
}  // namespace

// The address of a static object is a constant, so this pointer is set by constant initialization
// and is already valid when static constructors in other files run.
ICryptApi* g_pCryptApi = &g_instance;

}  // namespace QVWinApi
