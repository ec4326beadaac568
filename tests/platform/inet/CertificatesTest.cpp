// CryptoAPI certificate contexts and CryptHashPublicKeyInfo against what the openssl tool says of
// the same certificates.
#include "tests/platform/inet/InetPeers.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <cctype>

using namespace qvtest;

namespace {

// Every test fails at once if the peer set reports an error, and that error text is printed.
class CertificatesTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(Peers().error.empty()) << Peers().error; }

    // Converts the named PEM certificate to DER and creates a context from it. The result is
    // nullptr on failure, and a non-null context must be freed with CertFreeCertificateContext.
    PCCERT_CONTEXT Load(const std::string& name) {
        std::vector<unsigned char> der = CertificateDer(Peers().Cert(name));
        return CertCreateCertificateContext(X509_ASN_ENCODING, der.data(), DWORD(der.size()));
    }
};

// Drops trailing whitespace, such as the newline that ends shell output, so the text compares
// equal to computed strings.
std::string Trimmed(std::string text) {
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.pop_back();
    return text;
}

// The hash covers the DER form of the subject public key info, which is what openssl pkey -pubin
// -outform DER prints, so both sides digest the same bytes.
TEST_F(CertificatesTest, PublicKeyHashesMatchOpenssl) {
    struct Case {
        const char* cert;
        ALG_ID algorithm;
        const char* digest;  // openssl dgst name
    };
    // A zero algorithm id must give the same result as SHA-1.
    const Case cases[] = {
        {"good", CALG_SHA_256, "sha256"}, {"ec", CALG_SHA_256, "sha256"}, {"self", CALG_SHA1, "sha1"},
        {"self", 0, "sha1"},  // the default
        {"ec", CALG_MD5, "md5"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.cert) + " " + c.digest);
        PCCERT_CONTEXT cert = Load(c.cert);
        ASSERT_NE(cert, nullptr);
        const std::string pem = Peers().Cert(c.cert);
        std::string expected =
            Shell("/usr/bin/openssl x509 -in '" + pem +
                  "' -pubkey -noout | /usr/bin/openssl pkey -pubin -outform DER | /usr/bin/openssl dgst -" + c.digest +
                  " -r");
        // The -r output puts the hex digest first and then a space, so only the text before the
        // first space is kept.
        expected = expected.substr(0, expected.find(' '));
        // 64 bytes is large enough for every digest in the table; size goes in as the buffer's
        // capacity and comes out as the hash length.
        BYTE hash[64] = {};
        DWORD size = sizeof(hash);
        ASSERT_TRUE(CryptHashPublicKeyInfo(0, c.algorithm, 0, X509_ASN_ENCODING, &cert->pCertInfo->SubjectPublicKeyInfo,
                                           hash, &size));
        EXPECT_EQ(Hex(hash, size), expected);
        if (c.algorithm == CALG_SHA_256) {
            EXPECT_EQ(Hex(hash, size), OpensslSpkiSha256(pem));
        }
        EXPECT_TRUE(CertFreeCertificateContext(cert));
    }
}

// A null buffer reports the needed size, 32 for SHA-256. A 31-byte buffer fails with
// ERROR_MORE_DATA and still reports 32.
TEST_F(CertificatesTest, HashSizingAndRefusals) {
    PCCERT_CONTEXT cert = Load("good");
    ASSERT_NE(cert, nullptr);
    CERT_PUBLIC_KEY_INFO* info = &cert->pCertInfo->SubjectPublicKeyInfo;
    DWORD size = 0;
    ASSERT_TRUE(CryptHashPublicKeyInfo(0, CALG_SHA_256, 0, X509_ASN_ENCODING, info, nullptr, &size));
    EXPECT_EQ(size, 32u);
    BYTE small[31];
    size = sizeof(small);
    EXPECT_FALSE(CryptHashPublicKeyInfo(0, CALG_SHA_256, 0, X509_ASN_ENCODING, info, small, &size));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_MORE_DATA));
    EXPECT_EQ(size, 32u);
    BYTE hash[32];
    size = sizeof(hash);
    EXPECT_FALSE(CryptHashPublicKeyInfo(0, 0x660E /* an AES id */, 0, X509_ASN_ENCODING, info, hash, &size));
    EXPECT_EQ(GetLastError(), DWORD(NTE_BAD_ALGID));
    // A copy of the key info with its algorithm field set to a string that is not an OID must be
    // refused; only the failure is checked, not the error code.
    CERT_PUBLIC_KEY_INFO broken = *info;
    char notAnOid[] = "rsa-please";
    broken.Algorithm.pszObjId = notAnOid;
    EXPECT_FALSE(CryptHashPublicKeyInfo(0, CALG_SHA_256, 0, X509_ASN_ENCODING, &broken, hash, &size));
    CertFreeCertificateContext(cert);
}

TEST_F(CertificatesTest, CertInfoIsFilledFromTheCertificate) {
    PCCERT_CONTEXT cert = Load("good");
    ASSERT_NE(cert, nullptr);
    const std::string pem = Peers().Cert("good");
    const CERT_INFO& info = *cert->pCertInfo;
    EXPECT_EQ(info.dwVersion, DWORD(CERT_V3));
    EXPECT_EQ(cert->dwCertEncodingType & X509_ASN_ENCODING, DWORD(X509_ASN_ENCODING));
    std::vector<unsigned char> der = CertificateDer(pem);
    // The context keeps an exact copy of the DER it was created from.
    EXPECT_EQ(std::vector<unsigned char>(cert->pbCertEncoded, cert->pbCertEncoded + cert->cbCertEncoded), der);

    // The serial number, little-endian in the blob.
    std::string serial = Trimmed(Shell("/usr/bin/openssl x509 -in '" + pem + "' -noout -serial"));
    serial = serial.substr(serial.find('=') + 1);
    std::string ours;
    // Walks the blob from its last byte to its first, so the little-endian bytes {0x34, 0x12}
    // become the big-endian text "3412" read as 0x1234.
    for (DWORD i = info.SerialNumber.cbData; i-- > 0;) ours += Hex(&info.SerialNumber.pbData[i], 1);
    for (char& c : serial) c = char(std::tolower(static_cast<unsigned char>(c)));
    while (ours.size() > serial.size() && ours.rfind("00", 0) == 0) ours.erase(0, 2);
    EXPECT_EQ(ours, serial);

    EXPECT_STREQ(info.SignatureAlgorithm.pszObjId, "1.2.840.113549.1.1.11");  // sha256WithRSAEncryption
    EXPECT_STREQ(info.SubjectPublicKeyInfo.Algorithm.pszObjId, szOID_RSA_RSA);
    // An RSA key's parameters are a DER NULL, the two bytes 05 00.
    ASSERT_EQ(info.SubjectPublicKeyInfo.Algorithm.Parameters.cbData, 2u);  // NULL
    EXPECT_EQ(info.SubjectPublicKeyInfo.Algorithm.Parameters.pbData[0], 0x05);

    // The names as DER: the issuer is the authority's subject.
    PCCERT_CONTEXT authority = Load("ca");
    ASSERT_NE(authority, nullptr);
    const CERT_NAME_BLOB& issuer = info.Issuer;
    const CERT_NAME_BLOB& caSubject = authority->pCertInfo->Subject;
    // Issuer and subject are compared as raw DER bytes, not as decoded names.
    EXPECT_EQ(std::string(issuer.pbData, issuer.pbData + issuer.cbData),
              std::string(caSubject.pbData, caSubject.pbData + caSubject.cbData));
    EXPECT_NE(std::string(info.Subject.pbData, info.Subject.pbData + info.Subject.cbData).find("localhost"),
              std::string::npos);

    // Validity: 30 days apart, the end as openssl prints it (compared by Unix seconds).
    auto seconds = [](FILETIME t) {
        // FILETIME counts 100-ns ticks since 1601. Dividing by 10^7 gives seconds, and subtracting
        // 11644473600 moves the origin to 1970, so 116444736000000000 ticks becomes 0.
        return int64_t(((uint64_t(t.dwHighDateTime) << 32) | t.dwLowDateTime) / 10000000ull) - 11644473600LL;
    };
    EXPECT_EQ(seconds(info.NotAfter) - seconds(info.NotBefore), 30 * 86400);
    // date -u -d turns openssl's printed end date into Unix seconds for an exact comparison.
    std::string end = Trimmed(Shell("date -u -d \"$(/usr/bin/openssl x509 -in '" + pem +
                                    "' -noout -enddate | cut -d= -f2)\" +%s"));
    EXPECT_EQ(std::to_string(seconds(info.NotAfter)), end);

    // The extensions, the alternative names among them.
    bool sawNames = false;
    for (DWORD i = 0; i < info.cExtension; ++i)
        sawNames = sawNames || std::string(info.rgExtension[i].pszObjId) == "2.5.29.17";
    EXPECT_TRUE(sawNames);
    CertFreeCertificateContext(authority);
    CertFreeCertificateContext(cert);
}

// CertDuplicateCertificateContext hands back the same pointer with one more reference, so two
// frees are needed before the context is released.
TEST_F(CertificatesTest, ContextsAreCountedAndBadInputRefused) {
    PCCERT_CONTEXT cert = Load("self");
    ASSERT_NE(cert, nullptr);
    EXPECT_EQ(CertDuplicateCertificateContext(cert), cert);
    EXPECT_TRUE(CertFreeCertificateContext(cert));
    EXPECT_EQ(cert->pCertInfo->dwVersion, DWORD(CERT_V3));  // still alive: one reference left
    EXPECT_TRUE(CertFreeCertificateContext(cert));
    EXPECT_FALSE(CertFreeCertificateContext(cert));  // gone: refused, not followed
    // Freeing a null context succeeds.
    EXPECT_TRUE(CertFreeCertificateContext(nullptr));

    std::vector<unsigned char> der = CertificateDer(Peers().Cert("self"));
    // The last error is cleared first, so the check below cannot pass on a code left over from an
    // earlier call.
    SetLastError(0);
    // DER cut short by one byte is refused with CRYPT_E_ASN1_BADTAG.
    EXPECT_EQ(CertCreateCertificateContext(X509_ASN_ENCODING, der.data(), DWORD(der.size() - 1)), nullptr);
    EXPECT_EQ(GetLastError(), DWORD(CRYPT_E_ASN1_BADTAG));
    const BYTE garbage[] = {0x30, 0x03, 0x02, 0x01, 0x01};
    // A short blob that is not a certificate is refused, as is a null pointer with zero length;
    // only the null result is checked for these two.
    EXPECT_EQ(CertCreateCertificateContext(X509_ASN_ENCODING, garbage, sizeof(garbage)), nullptr);
    EXPECT_EQ(CertCreateCertificateContext(X509_ASN_ENCODING, nullptr, 0), nullptr);
}

}  // namespace
