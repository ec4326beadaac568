// CryptoAPI certificate and chain contexts decoded with OpenSSL, and CryptHashPublicKeyInfo.
#include "CertContexts.h"

#include <openssl/asn1.h>
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <atomic>
#include <ctime>
#include <deque>
#include <mutex>
#include <string>
#include <unordered_map>

namespace {

// A certificate context and everything its pointers reach; reference counted.
struct CertHolder {
    // Its address is both the handle given to callers and the registry key, so a holder is never
    // moved once registered.
    CERT_CONTEXT context{};
    // context.pCertInfo points here; its blobs and texts point into buffers, strings and
    // extensions.
    CERT_INFO info{};
    // A private copy of the caller's DER, which pbCertEncoded points at, so the caller's buffer
    // need not outlive the context.
    std::vector<BYTE> der;
    std::deque<std::vector<BYTE>> buffers;  // deques keep the addresses of their elements
    std::deque<std::string> strings;
    // Filled completely before Decode takes its data pointer for rgExtension, so later growth
    // cannot move it.
    std::vector<CERT_EXTENSION> extensions;
    // Starts at one for the reference create hands out; it is changed under the registry lock.
    std::atomic<long> references{1};

    // Copies the bytes and returns a pointer that lasts as long as the holder; an empty copy
    // yields null so a zero-length blob carries no pointer.
    BYTE* Keep(const unsigned char* data, size_t size) {
        buffers.emplace_back(data, data + size);
        return buffers.back().empty() ? nullptr : buffers.back().data();
    }
    LPSTR KeepText(const std::string& text) {
        strings.push_back(text);
        return strings.back().data();
    }
};

// Owns the chain context and everything it reaches: context.rgpChain points at simplePointer,
// which points at simple, whose rgpElement points at elementPointers, which point into elements.
struct ChainHolder {
    CERT_CHAIN_CONTEXT context{};
    CERT_SIMPLE_CHAIN simple{};
    PCERT_SIMPLE_CHAIN simplePointer = nullptr;
    std::vector<CERT_CHAIN_ELEMENT> elements;
    std::vector<PCERT_CHAIN_ELEMENT> elementPointers;
    std::atomic<long> references{1};
};

// Every live context, so a stale or foreign pointer is refused instead of followed.
struct Registry {
    std::mutex lock;
    std::unordered_map<const CERT_CONTEXT*, CertHolder*> certificates;
    std::unordered_map<const CERT_CHAIN_CONTEXT*, ChainHolder*> chains;
};

// Created on first use and shared by every lookup, so all access goes through its mutex.
Registry& Contexts() {
    static Registry* registry = new Registry;  // outlives every static destructor
    return *registry;
}

// The last argument 1 forces the dotted numeric form rather than a name. The return is the full
// length needed, so a result that does not fit in 128 bytes is fetched again: length 150 gives a
// 151-byte buffer, then a resize to 150. Failure gives empty text.
std::string OidText(const ASN1_OBJECT* object) {
    char text[128];
    int length = OBJ_obj2txt(text, sizeof(text), object, 1);
    if (length <= 0) return std::string();
    if (size_t(length) < sizeof(text)) return std::string(text, size_t(length));
    std::string big(size_t(length) + 1, '\0');
    OBJ_obj2txt(big.data(), int(big.size()), object, 1);
    big.resize(size_t(length));
    return big;
}

// Lets the encoder allocate, copies the DER into the holder and frees OpenSSL's buffer; on failure
// the blob keeps its zeroed state.
template <class T, class Encode>
void KeepDer(CertHolder& holder, CRYPT_DATA_BLOB& blob, const T* value, Encode encode) {
    unsigned char* out = nullptr;
    int size = encode(value, &out);
    if (size > 0 && out) {
        blob.pbData = holder.Keep(out, size_t(size));
        blob.cbData = DWORD(size);
    }
    OPENSSL_free(out);
}

// The DER of an algorithm's parameters (empty when absent), as CryptoAPI keeps them.
void KeepParameters(CertHolder& holder, CRYPT_OBJID_BLOB& blob, int type, const void* value) {
    // Absent parameters leave the blob empty; present ones, even a NULL, are stored as full DER.
    if (type == V_ASN1_UNDEF) return;
    ASN1_TYPE* any = ASN1_TYPE_new();
    if (!any) return;
    if (ASN1_TYPE_set1(any, type, value) == 1) {
        KeepDer(holder, blob, any, [](const ASN1_TYPE* a, unsigned char** out) { return i2d_ASN1_TYPE(a, out); });
    }
    ASN1_TYPE_free(any);
}

void KeepAlgorithm(CertHolder& holder, CRYPT_ALGORITHM_IDENTIFIER& target, const X509_ALGOR* algorithm) {
    const ASN1_OBJECT* object = nullptr;
    int type = V_ASN1_UNDEF;
    const void* value = nullptr;
    X509_ALGOR_get0(&object, &type, &value, algorithm);
    target.pszObjId = holder.KeepText(OidText(object));
    KeepParameters(holder, target.Parameters, type, value);
}

// Converts to 100-nanosecond ticks since the FILETIME epoch; an unreadable time gives an all-zero
// FILETIME.
FILETIME FileTimeOf(const ASN1_TIME* time) {
    FILETIME result{};
    std::tm parts{};
    if (!time || ASN1_TIME_to_tm(time, &parts) != 1) return result;
    int64_t seconds = int64_t(timegm(&parts));
    // Shifts Unix seconds onto the FILETIME epoch and scales by 10,000,000 ticks per second, so
    // second 0 becomes 116444736000000000 ticks.
    int64_t ticks = (seconds + 11644473600LL) * 10000000LL;
    // Times before the FILETIME epoch are clamped to zero.
    if (ticks < 0) ticks = 0;
    result.dwLowDateTime = DWORD(uint64_t(ticks) & 0xFFFFFFFFu);
    result.dwHighDateTime = DWORD(uint64_t(ticks) >> 32);
    return result;
}

void KeepBits(CertHolder& holder, CRYPT_BIT_BLOB& target, const ASN1_BIT_STRING* bits) {
    if (!bits) return;
    target.pbData = holder.Keep(ASN1_STRING_get0_data(bits), size_t(ASN1_STRING_length(bits)));
    target.cbData = DWORD(ASN1_STRING_length(bits));
    // Unused bits are always reported as zero.
    target.cUnusedBits = 0;
}

// Returns an unregistered holder with one reference, or null when the DER does not parse.
CertHolder* Decode(const BYTE* der, DWORD size) {
    const unsigned char* p = der;
    X509* cert = d2i_X509(nullptr, &p, long(size));
    if (!cert) return nullptr;
    // Trailing bytes after the certificate are refused, not ignored.
    if (p != der + size) {
        X509_free(cert);
        return nullptr;
    }
    auto* holder = new CertHolder;
    holder->der.assign(der, der + size);
    CERT_INFO& info = holder->info;
    // OpenSSL's version is zero-based, which matches CryptoAPI's numbering: v3 gives 2.
    info.dwVersion = DWORD(X509_get_version(cert));

    // The serial number little-endian, as CryptoAPI keeps integers.
    const ASN1_INTEGER* serial = X509_get0_serialNumber(cert);
    unsigned char* encoded = nullptr;
    int encodedSize = i2d_ASN1_INTEGER(serial, &encoded);
    // More than 2 bytes means at least one content octet after the tag and the length.
    if (encodedSize > 2 && encoded) {
        // Skip the tag and the length octets.
        size_t at = 1;
        size_t length = encoded[at++];
        // In long form the low bits count the length octets that follow, and they are skipped too:
        // 02 81 90 ... puts the content at offset 3.
        if (length & 0x80) at += length & 0x7F;
        std::vector<BYTE> content(encoded + at, encoded + encodedSize);
        // CryptoAPI wants the least significant byte first: DER 02 02 01 00 gives content 01 00,
        // kept as 00 01. A leading sign octet stays, so 0x80 is kept as 80 00.
        std::vector<BYTE> reversed(content.rbegin(), content.rend());
        info.SerialNumber.pbData = holder->Keep(reversed.data(), reversed.size());
        info.SerialNumber.cbData = DWORD(reversed.size());
    }
    OPENSSL_free(encoded);

    KeepAlgorithm(*holder, info.SignatureAlgorithm, X509_get0_tbs_sigalg(cert));
    KeepDer(*holder, info.Issuer, X509_get_issuer_name(cert),
            [](const X509_NAME* n, unsigned char** out) { return i2d_X509_NAME(n, out); });
    KeepDer(*holder, info.Subject, X509_get_subject_name(cert),
            [](const X509_NAME* n, unsigned char** out) { return i2d_X509_NAME(n, out); });
    info.NotBefore = FileTimeOf(X509_get0_notBefore(cert));
    info.NotAfter = FileTimeOf(X509_get0_notAfter(cert));

    ASN1_OBJECT* keyObject = nullptr;
    const unsigned char* keyBytes = nullptr;
    int keyLength = 0;
    X509_ALGOR* keyAlgorithm = nullptr;
    // keyBytes points inside cert and is copied before X509_free below.
    if (X509_PUBKEY_get0_param(&keyObject, &keyBytes, &keyLength, &keyAlgorithm, X509_get_X509_PUBKEY(cert)) == 1) {
        KeepAlgorithm(*holder, info.SubjectPublicKeyInfo.Algorithm, keyAlgorithm);
        info.SubjectPublicKeyInfo.PublicKey.pbData = holder->Keep(keyBytes, size_t(keyLength));
        info.SubjectPublicKeyInfo.PublicKey.cbData = DWORD(keyLength);
    }

    const ASN1_BIT_STRING* issuerUid = nullptr;
    const ASN1_BIT_STRING* subjectUid = nullptr;
    X509_get0_uids(cert, &issuerUid, &subjectUid);
    KeepBits(*holder, info.IssuerUniqueId, issuerUid);
    KeepBits(*holder, info.SubjectUniqueId, subjectUid);

    const int count = X509_get_ext_count(cert);
    for (int i = 0; i < count; ++i) {
        X509_EXTENSION* extension = X509_get_ext(cert, i);
        CERT_EXTENSION item{};
        item.pszObjId = holder->KeepText(OidText(X509_EXTENSION_get_object(extension)));
        item.fCritical = X509_EXTENSION_get_critical(extension) ? TRUE : FALSE;
        const ASN1_OCTET_STRING* value = X509_EXTENSION_get_data(extension);
        // The extension value is the inner DER of the OCTET STRING, copied so it outlives cert.
        item.Value.pbData = holder->Keep(ASN1_STRING_get0_data(value), size_t(ASN1_STRING_length(value)));
        item.Value.cbData = DWORD(ASN1_STRING_length(value));
        holder->extensions.push_back(item);
    }
    info.cExtension = DWORD(holder->extensions.size());
    info.rgExtension = holder->extensions.empty() ? nullptr : holder->extensions.data();
    // Every pointer in info now targets holder storage, so freeing the parsed certificate leaves
    // the context intact.
    X509_free(cert);

    holder->context.dwCertEncodingType = X509_ASN_ENCODING | PKCS_7_ASN_ENCODING;
    holder->context.pbCertEncoded = holder->der.data();
    holder->context.cbCertEncoded = DWORD(holder->der.size());
    holder->context.pCertInfo = &holder->info;
    holder->context.hCertStore = nullptr;
    return holder;
}

// The holder's reference passes to the caller, and the registry only records it.
PCCERT_CONTEXT Register(CertHolder* holder) {
    Registry& registry = Contexts();
    std::lock_guard<std::mutex> guard(registry.lock);
    registry.certificates[&holder->context] = holder;
    return &holder->context;
}

// DER length octets.
void AppendLength(std::vector<BYTE>& out, size_t length) {
    // Short form below 0x80; otherwise the minimal big-endian octets follow a count byte: 300
    // becomes 82 01 2C.
    if (length < 0x80) {
        out.push_back(BYTE(length));
        return;
    }
    BYTE octets[sizeof(size_t)];
    int count = 0;
    for (size_t l = length; l; l >>= 8) octets[count++] = BYTE(l & 0xFF);
    out.push_back(BYTE(0x80 | count));
    while (count) out.push_back(octets[--count]);
}

void AppendTagged(std::vector<BYTE>& out, BYTE tag, const std::vector<BYTE>& content) {
    out.push_back(tag);
    AppendLength(out, content.size());
    out.insert(out.end(), content.begin(), content.end());
}

BOOL Fail(DWORD error) {
    SetLastError(error);
    return FALSE;
}

}  // namespace

namespace plat::crypt {

// Each element holds one reference to its certificate context, which the chain's final free
// releases.
PCCERT_CHAIN_CONTEXT CreateChainContext(const std::vector<ChainElementSource>& sources) {
    if (sources.empty()) {
        SetLastError(static_cast<DWORD>(E_INVALIDARG));
        return nullptr;
    }
    auto* chain = new ChainHolder;
    // Sized before the loop so element addresses stay fixed while pointers to them are taken
    // below.
    chain->elements.resize(sources.size());
    DWORD errors = 0;
    for (size_t i = 0; i < sources.size(); ++i) {
        CertHolder* holder = Decode(sources[i].der, sources[i].size);
        if (!holder) {
            // Drops the references taken for elements already registered; element i has none,
            // because its decode failed.
            for (size_t j = 0; j < i; ++j) CertFreeCertificateContext(chain->elements[j].pCertContext);
            delete chain;
            SetLastError(static_cast<DWORD>(CRYPT_E_ASN1_BADTAG));
            return nullptr;
        }
        CERT_CHAIN_ELEMENT& element = chain->elements[i];
        element.cbSize = sizeof(CERT_CHAIN_ELEMENT);
        element.pCertContext = Register(holder);
        element.TrustStatus.dwErrorStatus = sources[i].errorStatus;
        element.TrustStatus.dwInfoStatus = sources[i].infoStatus;
        // The chain status is the union of the elements' error bits: 0x1 and 0x8 give 0x9.
        errors |= sources[i].errorStatus;
    }
    // Taken after elements is complete, so these pointers stay valid.
    for (CERT_CHAIN_ELEMENT& element : chain->elements) chain->elementPointers.push_back(&element);
    chain->simple.cbSize = sizeof(CERT_SIMPLE_CHAIN);
    chain->simple.TrustStatus.dwErrorStatus = errors;
    chain->simple.cElement = DWORD(chain->elements.size());
    chain->simple.rgpElement = chain->elementPointers.data();
    chain->simplePointer = &chain->simple;
    chain->context.cbSize = sizeof(CERT_CHAIN_CONTEXT);
    chain->context.TrustStatus.dwErrorStatus = errors;
    chain->context.cChain = 1;
    chain->context.rgpChain = &chain->simplePointer;
    Registry& registry = Contexts();
    std::lock_guard<std::mutex> guard(registry.lock);
    registry.chains[&chain->context] = chain;
    return &chain->context;
}

}  // namespace plat::crypt

PCCERT_CONTEXT CertCreateCertificateContext(DWORD dwCertEncodingType, const BYTE* pbCertEncoded, DWORD cbCertEncoded) {
    // Only the X.509 flag is checked; other encoding bits are ignored.
    if (!(dwCertEncodingType & X509_ASN_ENCODING) || !pbCertEncoded || cbCertEncoded == 0) {
        SetLastError(static_cast<DWORD>(E_INVALIDARG));
        return nullptr;
    }
    CertHolder* holder = Decode(pbCertEncoded, cbCertEncoded);
    if (!holder) {
        SetLastError(static_cast<DWORD>(CRYPT_E_ASN1_BADTAG));
        return nullptr;
    }
    return Register(holder);
}

// The registry lookup refuses pointers that are unknown or already freed; on success the same
// pointer comes back with one more reference.
PCCERT_CONTEXT CertDuplicateCertificateContext(PCCERT_CONTEXT pCertContext) {
    if (!pCertContext) return nullptr;
    Registry& registry = Contexts();
    std::lock_guard<std::mutex> guard(registry.lock);
    auto it = registry.certificates.find(pCertContext);
    if (it == registry.certificates.end()) {
        SetLastError(static_cast<DWORD>(E_INVALIDARG));
        return nullptr;
    }
    it->second->references.fetch_add(1);
    return pCertContext;
}

BOOL CertFreeCertificateContext(PCCERT_CONTEXT pCertContext) {
    if (!pCertContext) return TRUE;
    CertHolder* released = nullptr;
    {
        Registry& registry = Contexts();
        std::lock_guard<std::mutex> guard(registry.lock);
        auto it = registry.certificates.find(pCertContext);
        if (it == registry.certificates.end()) return Fail(static_cast<DWORD>(E_INVALIDARG));
        // The last reference removes the entry while still under the lock, so no concurrent
        // duplicate can find a holder about to be deleted.
        if (it->second->references.fetch_sub(1) == 1) {
            released = it->second;
            registry.certificates.erase(it);
        }
    }
    // Deleted outside the lock; null when other references remain.
    delete released;
    return TRUE;
}

PCCERT_CHAIN_CONTEXT CertDuplicateCertificateChain(PCCERT_CHAIN_CONTEXT pChainContext) {
    if (!pChainContext) return nullptr;
    Registry& registry = Contexts();
    std::lock_guard<std::mutex> guard(registry.lock);
    auto it = registry.chains.find(pChainContext);
    if (it == registry.chains.end()) {
        SetLastError(static_cast<DWORD>(E_INVALIDARG));
        return nullptr;
    }
    it->second->references.fetch_add(1);
    return pChainContext;
}

void CertFreeCertificateChain(PCCERT_CHAIN_CONTEXT pChainContext) {
    if (!pChainContext) return;
    ChainHolder* released = nullptr;
    {
        Registry& registry = Contexts();
        std::lock_guard<std::mutex> guard(registry.lock);
        auto it = registry.chains.find(pChainContext);
        // Unlike the certificate free, an unknown chain sets no error.
        if (it == registry.chains.end()) return;  // unknown: nothing to free
        if (it->second->references.fetch_sub(1) == 1) {
            released = it->second;
            registry.chains.erase(it);
        }
    }
    if (!released) return;
    // Runs after the lock is released, because CertFreeCertificateContext takes the same
    // non-recursive mutex.
    for (CERT_CHAIN_ELEMENT& element : released->elements) CertFreeCertificateContext(element.pCertContext);
    delete released;
}

BOOL CryptHashPublicKeyInfo(HCRYPTPROV_LEGACY, ALG_ID Algid, DWORD dwFlags, DWORD dwCertEncodingType,
                            PCERT_PUBLIC_KEY_INFO pInfo, BYTE* pbComputedHash, DWORD* pcbComputedHash) {
    if (!pInfo || !pcbComputedHash || !pInfo->Algorithm.pszObjId) return Fail(static_cast<DWORD>(E_INVALIDARG));
    if (!(dwCertEncodingType & X509_ASN_ENCODING)) return Fail(static_cast<DWORD>(E_INVALIDARG));
    if (dwFlags != 0) return Fail(static_cast<DWORD>(NTE_BAD_FLAGS));
    const EVP_MD* digest = nullptr;
    // Algid 0 means SHA-1.
    switch (Algid == 0 ? CALG_SHA1 : Algid) {
    case CALG_MD5:
        digest = EVP_md5();
        break;
    case CALG_SHA1:
        digest = EVP_sha1();
        break;
    case CALG_SHA_256:
        digest = EVP_sha256();
        break;
    default:
        return Fail(static_cast<DWORD>(NTE_BAD_ALGID));
    }
    const DWORD hashSize = DWORD(EVP_MD_get_size(digest));
    // Rejects unused-bit counts above 7 and any non-zero length without data, so the copies below
    // read only given bytes.
    if (pInfo->PublicKey.cUnusedBits > 7 || (pInfo->PublicKey.cbData && !pInfo->PublicKey.pbData) ||
        (pInfo->Algorithm.Parameters.cbData && !pInfo->Algorithm.Parameters.pbData)) {
        return Fail(static_cast<DWORD>(E_INVALIDARG));
    }

    // SubjectPublicKeyInfo ::= SEQUENCE { SEQUENCE { OID, parameters }, BIT STRING }
    ASN1_OBJECT* object = OBJ_txt2obj(pInfo->Algorithm.pszObjId, 1);
    // The OID text is parsed only in numeric form.
    if (!object) return Fail(static_cast<DWORD>(CRYPT_E_ASN1_ERROR));
    std::vector<BYTE> algorithm;
    unsigned char* oid = nullptr;
    int oidSize = i2d_ASN1_OBJECT(object, &oid);
    ASN1_OBJECT_free(object);
    if (oidSize <= 0 || !oid) {
        OPENSSL_free(oid);
        return Fail(static_cast<DWORD>(CRYPT_E_ASN1_ERROR));
    }
    algorithm.assign(oid, oid + oidSize);
    OPENSSL_free(oid);
    const CRYPT_OBJID_BLOB& parameters = pInfo->Algorithm.Parameters;
    // The parameters are appended as stored, already DER-encoded, after the OID inside the
    // algorithm sequence.
    algorithm.insert(algorithm.end(), parameters.pbData, parameters.pbData + parameters.cbData);
    std::vector<BYTE> bits;
    // A BIT STRING's content starts with its unused-bit count, so a 65-byte key makes 66 content
    // bytes.
    bits.push_back(BYTE(pInfo->PublicKey.cUnusedBits));
    bits.insert(bits.end(), pInfo->PublicKey.pbData, pInfo->PublicKey.pbData + pInfo->PublicKey.cbData);
    std::vector<BYTE> content;
    AppendTagged(content, 0x30, algorithm);
    AppendTagged(content, 0x03, bits);
    std::vector<BYTE> encoded;
    // The outer sequence wraps both parts, and it is this encoding that is hashed.
    AppendTagged(encoded, 0x30, content);

    // With no output buffer only the size is reported, and the call succeeds.
    if (!pbComputedHash) {
        *pcbComputedHash = hashSize;
        return TRUE;
    }
    // A buffer that is too small gets the needed size and ERROR_MORE_DATA.
    if (*pcbComputedHash < hashSize) {
        *pcbComputedHash = hashSize;
        return Fail(ERROR_MORE_DATA);
    }
    // The count reported back is the digest's actual length.
    unsigned int made = 0;
    if (EVP_Digest(encoded.data(), encoded.size(), pbComputedHash, &made, digest, nullptr) != 1) {
        return Fail(static_cast<DWORD>(NTE_BAD_HASH_STATE));
    }
    *pcbComputedHash = made;
    return TRUE;
}
