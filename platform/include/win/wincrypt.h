// CryptoAPI declarations the crypt facade names: providers, hashes, certificates, data protection
// and certificate stores. Stood in: the verify-context provider (PROV_RSA_FULL) with MD5 hashes
// (over OpenSSL), certificate and chain contexts (made by the WinINet stand-in from a server's
// certificates), CryptHashPublicKeyInfo. Data protection and certificate stores fail with
// ERROR_CALL_NOT_IMPLEMENTED (CertOpenStore: null).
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
} DATA_BLOB, *PDATA_BLOB, CRYPT_DATA_BLOB, *PCRYPT_DATA_BLOB, CRYPT_INTEGER_BLOB, *PCRYPT_INTEGER_BLOB,
    CRYPT_UINT_BLOB, *PCRYPT_UINT_BLOB, CRYPT_OBJID_BLOB, *PCRYPT_OBJID_BLOB, CERT_NAME_BLOB, *PCERT_NAME_BLOB,
    CERT_RDN_VALUE_BLOB, *PCERT_RDN_VALUE_BLOB, CERT_BLOB, *PCERT_BLOB, CRL_BLOB, *PCRL_BLOB, CRYPT_HASH_BLOB,
    *PCRYPT_HASH_BLOB, CRYPT_DIGEST_BLOB, *PCRYPT_DIGEST_BLOB, CRYPT_DER_BLOB, *PCRYPT_DER_BLOB, CRYPT_ATTR_BLOB,
    *PCRYPT_ATTR_BLOB;

// ---- certificates (X.509 as decoded records) ----
typedef struct _CRYPT_BIT_BLOB {
    DWORD cbData;
    BYTE* pbData;
    DWORD cUnusedBits;
} CRYPT_BIT_BLOB, *PCRYPT_BIT_BLOB;

typedef struct _CRYPT_ALGORITHM_IDENTIFIER {
    LPSTR pszObjId;  // dotted OID text, e.g. "1.2.840.113549.1.1.1"
    CRYPT_OBJID_BLOB Parameters;  // DER of the parameters; empty when absent
} CRYPT_ALGORITHM_IDENTIFIER, *PCRYPT_ALGORITHM_IDENTIFIER;

typedef struct _CERT_PUBLIC_KEY_INFO {
    CRYPT_ALGORITHM_IDENTIFIER Algorithm;
    CRYPT_BIT_BLOB PublicKey;
} CERT_PUBLIC_KEY_INFO, *PCERT_PUBLIC_KEY_INFO;

typedef struct _CERT_EXTENSION {
    LPSTR pszObjId;
    BOOL fCritical;
    CRYPT_OBJID_BLOB Value;
} CERT_EXTENSION, *PCERT_EXTENSION;
typedef const CERT_EXTENSION* PCCERT_EXTENSION;

// Integer blobs (SerialNumber) are little-endian, as CryptoAPI keeps them; name blobs are the DER
// of the X.509 Name.
typedef struct _CERT_INFO {
    DWORD dwVersion;  // CERT_V1, CERT_V2 or CERT_V3
    CRYPT_INTEGER_BLOB SerialNumber;
    CRYPT_ALGORITHM_IDENTIFIER SignatureAlgorithm;
    CERT_NAME_BLOB Issuer;
    FILETIME NotBefore;
    FILETIME NotAfter;
    CERT_NAME_BLOB Subject;
    CERT_PUBLIC_KEY_INFO SubjectPublicKeyInfo;
    CRYPT_BIT_BLOB IssuerUniqueId;
    CRYPT_BIT_BLOB SubjectUniqueId;
    DWORD cExtension;
    PCERT_EXTENSION rgExtension;
} CERT_INFO, *PCERT_INFO;

struct _CERT_CONTEXT {
    DWORD dwCertEncodingType;
    BYTE* pbCertEncoded;
    DWORD cbCertEncoded;
    PCERT_INFO pCertInfo;
    HCERTSTORE hCertStore;  // always null here (no stores)
};
typedef CERT_CONTEXT* PCERT_CONTEXT;

typedef struct _CERT_TRUST_STATUS {
    DWORD dwErrorStatus;
    DWORD dwInfoStatus;
} CERT_TRUST_STATUS, *PCERT_TRUST_STATUS;

typedef struct _CTL_USAGE {
    DWORD cUsageIdentifier;
    LPSTR* rgpszUsageIdentifier;
} CTL_USAGE, *PCTL_USAGE, CERT_ENHKEY_USAGE, *PCERT_ENHKEY_USAGE;

typedef struct _CERT_REVOCATION_INFO CERT_REVOCATION_INFO, *PCERT_REVOCATION_INFO;  // never filled here
typedef struct _CERT_TRUST_LIST_INFO CERT_TRUST_LIST_INFO, *PCERT_TRUST_LIST_INFO;  // never filled here

typedef struct _CERT_CHAIN_ELEMENT {
    DWORD cbSize;
    PCCERT_CONTEXT pCertContext;
    CERT_TRUST_STATUS TrustStatus;
    PCERT_REVOCATION_INFO pRevocationInfo;
    PCERT_ENHKEY_USAGE pIssuanceUsage;
    PCERT_ENHKEY_USAGE pApplicationUsage;
    LPCWSTR pwszExtendedErrorInfo;
} CERT_CHAIN_ELEMENT, *PCERT_CHAIN_ELEMENT;
typedef const CERT_CHAIN_ELEMENT* PCCERT_CHAIN_ELEMENT;

typedef struct _CERT_SIMPLE_CHAIN {
    DWORD cbSize;
    CERT_TRUST_STATUS TrustStatus;
    DWORD cElement;
    PCERT_CHAIN_ELEMENT* rgpElement;  // [0] is the end (leaf) certificate
    PCERT_TRUST_LIST_INFO pTrustListInfo;
    BOOL fHasRevocationFreshnessTime;
    DWORD dwRevocationFreshnessTime;
} CERT_SIMPLE_CHAIN, *PCERT_SIMPLE_CHAIN;
typedef const CERT_SIMPLE_CHAIN* PCCERT_SIMPLE_CHAIN;

typedef struct _CERT_CHAIN_CONTEXT CERT_CHAIN_CONTEXT, *PCERT_CHAIN_CONTEXT;
typedef const CERT_CHAIN_CONTEXT* PCCERT_CHAIN_CONTEXT;
struct _CERT_CHAIN_CONTEXT {
    DWORD cbSize;
    CERT_TRUST_STATUS TrustStatus;
    DWORD cChain;
    PCERT_SIMPLE_CHAIN* rgpChain;
    DWORD cLowerQualityChainContext;
    PCCERT_CHAIN_CONTEXT* rgpLowerQualityChainContext;
    BOOL fHasRevocationFreshnessTime;
    DWORD dwRevocationFreshnessTime;
    DWORD dwCreateFlags;
    GUID ChainId;
};

static_assert(sizeof(void*) != 8 || sizeof(CRYPT_BIT_BLOB) == 24, "CRYPT_BIT_BLOB layout");
static_assert(sizeof(void*) != 8 || sizeof(CERT_PUBLIC_KEY_INFO) == 48, "CERT_PUBLIC_KEY_INFO layout");
static_assert(sizeof(void*) != 8 || sizeof(CERT_INFO) == 208, "CERT_INFO layout");
static_assert(sizeof(void*) != 8 || sizeof(CERT_CONTEXT) == 40, "CERT_CONTEXT layout");
static_assert(sizeof(void*) != 8 || sizeof(CERT_CHAIN_ELEMENT) == 56, "CERT_CHAIN_ELEMENT layout");
static_assert(sizeof(void*) != 8 || sizeof(CERT_CHAIN_CONTEXT) == 72, "CERT_CHAIN_CONTEXT layout");

typedef struct _CRYPTPROTECT_PROMPTSTRUCT {
    DWORD cbSize;
    DWORD dwPromptFlags;
    HWND hwndApp;
    LPCWSTR szPrompt;
} CRYPTPROTECT_PROMPTSTRUCT, *PCRYPTPROTECT_PROMPTSTRUCT;

#define PROV_RSA_FULL 1
#define CRYPT_VERIFYCONTEXT 0xF0000000u
#define CALG_MD5 0x00008003u
#define CALG_SHA1 0x00008004u
#define CALG_SHA CALG_SHA1
#define CALG_SHA_256 0x0000800cu
#define CALG_SHA_384 0x0000800du
#define CALG_SHA_512 0x0000800eu
#define CERT_V1 0
#define CERT_V2 1
#define CERT_V3 2
#define szOID_RSA_RSA "1.2.840.113549.1.1.1"
#define szOID_ECC_PUBLIC_KEY "1.2.840.10045.2.1"
// CERT_TRUST_STATUS.dwErrorStatus
#define CERT_TRUST_NO_ERROR 0x00000000u
#define CERT_TRUST_IS_NOT_TIME_VALID 0x00000001u
#define CERT_TRUST_IS_NOT_TIME_NESTED 0x00000002u
#define CERT_TRUST_IS_REVOKED 0x00000004u
#define CERT_TRUST_IS_NOT_SIGNATURE_VALID 0x00000008u
#define CERT_TRUST_IS_NOT_VALID_FOR_USAGE 0x00000010u
#define CERT_TRUST_IS_UNTRUSTED_ROOT 0x00000020u
#define CERT_TRUST_REVOCATION_STATUS_UNKNOWN 0x00000040u
#define CERT_TRUST_IS_CYCLIC 0x00000080u
#define CERT_TRUST_INVALID_EXTENSION 0x00000100u
#define CERT_TRUST_INVALID_POLICY_CONSTRAINTS 0x00000200u
#define CERT_TRUST_INVALID_BASIC_CONSTRAINTS 0x00000400u
#define CERT_TRUST_INVALID_NAME_CONSTRAINTS 0x00000800u
#define CERT_TRUST_IS_PARTIAL_CHAIN 0x00010000u
// CERT_TRUST_STATUS.dwInfoStatus
#define CERT_TRUST_HAS_EXACT_MATCH_ISSUER 0x00000001u
#define CERT_TRUST_HAS_KEY_MATCH_ISSUER 0x00000002u
#define CERT_TRUST_HAS_NAME_MATCH_ISSUER 0x00000004u
#define CERT_TRUST_IS_SELF_SIGNED 0x00000008u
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
#ifndef CRYPT_E_ASN1_BADTAG
#define CRYPT_E_ASN1_BADTAG ((HRESULT)0x8009310Bu)
#endif
#ifndef CRYPT_E_ASN1_ERROR
#define CRYPT_E_ASN1_ERROR ((HRESULT)0x80093100u)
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

// Certificate contexts are reference counted: CertDuplicateCertificateContext adds a reference
// (and returns the same pointer), CertFreeCertificateContext drops one (null is accepted).
// CertCreateCertificateContext decodes a DER X.509 certificate (X509_ASN_ENCODING); a malformed one
// fails with CRYPT_E_ASN1_BADTAG.
PCCERT_CONTEXT CertCreateCertificateContext(DWORD dwCertEncodingType, const BYTE* pbCertEncoded, DWORD cbCertEncoded);
PCCERT_CONTEXT CertDuplicateCertificateContext(PCCERT_CONTEXT pCertContext);
BOOL CertFreeCertificateContext(PCCERT_CONTEXT pCertContext);
// Chain contexts are reference counted the same way; a chain holds a reference on each element's
// certificate context.
PCCERT_CHAIN_CONTEXT CertDuplicateCertificateChain(PCCERT_CHAIN_CONTEXT pChainContext);
void CertFreeCertificateChain(PCCERT_CHAIN_CONTEXT pChainContext);
// Hashes the DER encoding of the SubjectPublicKeyInfo built from pInfo's fields (algorithm OID,
// parameters, key bit string) with CALG_MD5, CALG_SHA1 (the default for Algid 0) or CALG_SHA_256.
// hCryptProv may be 0. A null pbComputedHash asks for the size; a short one gives ERROR_MORE_DATA.
BOOL CryptHashPublicKeyInfo(HCRYPTPROV_LEGACY hCryptProv, ALG_ID Algid, DWORD dwFlags, DWORD dwCertEncodingType,
                            PCERT_PUBLIC_KEY_INFO pInfo, BYTE* pbComputedHash, DWORD* pcbComputedHash);
