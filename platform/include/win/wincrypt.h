// CryptoAPI declarations the crypt facade names: providers, hashes, data protection and
// certificate stores. Stood in: the verify-context provider (PROV_RSA_FULL) with MD5 hashes
// (over OpenSSL). Data protection and certificate stores fail with ERROR_CALL_NOT_IMPLEMENTED
// (CertOpenStore: null).
#pragma once

#include "win/types.h"

typedef ULONG_PTR HCRYPTPROV;
typedef ULONG_PTR HCRYPTKEY;
typedef ULONG_PTR HCRYPTHASH;
typedef ULONG_PTR HCRYPTPROV_LEGACY;
typedef void* HCERTSTORE;
typedef UINT ALG_ID;
typedef struct _CERT_CONTEXT CERT_CONTEXT;  // defined with the family
typedef const CERT_CONTEXT* PCCERT_CONTEXT;

typedef struct _CRYPTOAPI_BLOB {
    DWORD cbData;
    BYTE* pbData;
} DATA_BLOB, *PDATA_BLOB, CRYPT_DATA_BLOB, *PCRYPT_DATA_BLOB;

typedef struct _CRYPTPROTECT_PROMPTSTRUCT {
    DWORD cbSize;
    DWORD dwPromptFlags;
    HWND hwndApp;
    LPCWSTR szPrompt;
} CRYPTPROTECT_PROMPTSTRUCT, *PCRYPTPROTECT_PROMPTSTRUCT;

#define PROV_RSA_FULL 1
#define CRYPT_VERIFYCONTEXT 0xF0000000u
#define CALG_MD5 0x00008003u
#define HP_ALGID 0x0001u
#define HP_HASHVAL 0x0002u
#define HP_HASHSIZE 0x0004u
#define X509_ASN_ENCODING 0x00000001u
#define PKCS_7_ASN_ENCODING 0x00010000u
#define CERT_STORE_PROV_SYSTEM_W (reinterpret_cast<LPCSTR>(10))
#define CERT_SYSTEM_STORE_LOCAL_MACHINE 0x00020000u
#define CERT_STORE_ADD_REPLACE_EXISTING 3
#define CRYPTPROTECT_UI_FORBIDDEN 0x1u
#ifndef NTE_BAD_UID
#define NTE_BAD_UID ((HRESULT)0x80090001u)
#endif
#ifndef NTE_BAD_HASH
#define NTE_BAD_HASH ((HRESULT)0x80090002u)
#endif
#ifndef NTE_BAD_KEY
#define NTE_BAD_KEY ((HRESULT)0x80090003u)
#endif
#ifndef NTE_BAD_FLAGS
#define NTE_BAD_FLAGS ((HRESULT)0x80090009u)
#endif
#ifndef NTE_BAD_TYPE
#define NTE_BAD_TYPE ((HRESULT)0x8009000Au)
#endif
#ifndef NTE_BAD_HASH_STATE
#define NTE_BAD_HASH_STATE ((HRESULT)0x8009000Bu)
#endif
#ifndef NTE_BAD_KEYSET
#define NTE_BAD_KEYSET ((HRESULT)0x80090016u)
#endif
#ifndef NTE_KEYSET_NOT_DEF
#define NTE_KEYSET_NOT_DEF ((HRESULT)0x80090019u)
#endif
#ifndef NTE_BAD_ALGID
#define NTE_BAD_ALGID ((HRESULT)0x80090008u)
#endif
#ifndef NTE_PROV_TYPE_NOT_DEF
#define NTE_PROV_TYPE_NOT_DEF ((HRESULT)0x80090017u)
#endif

BOOL CryptUnprotectData(DATA_BLOB* pDataIn, LPWSTR* ppszDataDescr, DATA_BLOB* pOptionalEntropy, PVOID pvReserved,
                        CRYPTPROTECT_PROMPTSTRUCT* pPromptStruct, DWORD dwFlags, DATA_BLOB* pDataOut);
// Only the verify context of PROV_RSA_FULL (no container; provider name null or one of the
// Microsoft base/enhanced/strong names): no key container exists here, so any other request fails
// (NTE_BAD_KEYSET, NTE_PROV_TYPE_NOT_DEF, NTE_KEYSET_NOT_DEF, NTE_BAD_FLAGS).
// Hashes: CALG_MD5 only (else NTE_BAD_ALGID); HP_ALGID, HP_HASHSIZE and HP_HASHVAL (a short
// buffer: ERROR_MORE_DATA with the size needed; a null buffer gives the size); once the value was
// read, CryptHashData fails with NTE_BAD_HASH_STATE. An unknown provider handle gives NTE_BAD_UID,
// an unknown hash handle NTE_BAD_HASH. A hash stays usable after its provider is released.
BOOL CryptAcquireContextW(HCRYPTPROV* phProv, LPCWSTR szContainer, LPCWSTR szProvider, DWORD dwProvType,
                          DWORD dwFlags);
BOOL CryptCreateHash(HCRYPTPROV hProv, ALG_ID Algid, HCRYPTKEY hKey, DWORD dwFlags, HCRYPTHASH* phHash);
BOOL CryptHashData(HCRYPTHASH hHash, const BYTE* pbData, DWORD dwDataLen, DWORD dwFlags);
BOOL CryptGetHashParam(HCRYPTHASH hHash, DWORD dwParam, BYTE* pbData, DWORD* pdwDataLen, DWORD dwFlags);
BOOL CryptDestroyHash(HCRYPTHASH hHash);
BOOL CryptReleaseContext(HCRYPTPROV hProv, DWORD dwFlags);
HCERTSTORE CertOpenStore(LPCSTR lpszStoreProvider, DWORD dwEncodingType, HCRYPTPROV_LEGACY hCryptProv, DWORD dwFlags,
                         const void* pvPara);
BOOL CertAddEncodedCertificateToStore(HCERTSTORE hCertStore, DWORD dwCertEncodingType, const BYTE* pbCertEncoded,
                                      DWORD cbCertEncoded, DWORD dwAddDisposition, PCCERT_CONTEXT* ppCertContext);
BOOL CertDeleteCertificateFromStore(PCCERT_CONTEXT pCertContext);
BOOL CertCloseStore(HCERTSTORE hCertStore, DWORD dwFlags);
