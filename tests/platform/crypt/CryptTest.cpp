// CryptoAPI stand-in: the verify-context provider, MD5 hashes and their failure codes.
#include "tests/support/ScopedRoot.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <string>

namespace {

// Two lowercase digits per byte, high nibble first, so the byte 0xAB becomes "ab".
std::string Hex(const BYTE* bytes, DWORD size) {
    static const char digits[] = "0123456789abcdef";
    std::string text;
    for (DWORD i = 0; i < size; ++i) {
        text.push_back(digits[bytes[i] >> 4]);
        text.push_back(digits[bytes[i] & 15]);
    }
    return text;
}

class CryptTest : public ::testing::Test {
protected:
    // Each test starts with a verify-context provider. TearDown's EXPECT_TRUE also checks that the
    // handle was still valid when the test ended.
    void SetUp() override {
        ASSERT_TRUE(CryptAcquireContextW(&m_provider, nullptr, nullptr, PROV_RSA_FULL, CRYPT_VERIFYCONTEXT));
    }
    void TearDown() override { EXPECT_TRUE(CryptReleaseContext(m_provider, 0)); }

    qvtest::ScopedRoot m_root;
    HCRYPTPROV m_provider = 0;
};

TEST_F(CryptTest, AcquireAcceptsOnlyTheVerifyContext) {
    struct Case {
        const char* name;
        const WCHAR* container;
        const WCHAR* provider;
        DWORD type;
        DWORD flags;
        // The error is the value GetLastError must hold when the call fails.
        DWORD error;  // 0: success
    } cases[] = {
        {"default provider", nullptr, nullptr, PROV_RSA_FULL, CRYPT_VERIFYCONTEXT, 0},
        {"base provider by name", nullptr, u"microsoft base cryptographic provider v1.0", PROV_RSA_FULL,
         CRYPT_VERIFYCONTEXT, 0},
        {"unknown provider", nullptr, u"Other Provider", PROV_RSA_FULL, CRYPT_VERIFYCONTEXT,
         static_cast<DWORD>(NTE_KEYSET_NOT_DEF)},
        {"other type", nullptr, nullptr, 24, CRYPT_VERIFYCONTEXT, static_cast<DWORD>(NTE_PROV_TYPE_NOT_DEF)},
        {"key container", nullptr, nullptr, PROV_RSA_FULL, 0, static_cast<DWORD>(NTE_BAD_KEYSET)},
        {"extra flag", nullptr, nullptr, PROV_RSA_FULL, CRYPT_VERIFYCONTEXT | 0x8, static_cast<DWORD>(NTE_BAD_FLAGS)},
        {"named container", u"box", nullptr, PROV_RSA_FULL, CRYPT_VERIFYCONTEXT, static_cast<DWORD>(NTE_BAD_FLAGS)},
    };
    for (const Case& c : cases) {
        HCRYPTPROV provider = 0;
        // The last error is cleared first, so the check reads the error from this call alone.
        SetLastError(0);
        BOOL ok = CryptAcquireContextW(&provider, c.container, c.provider, c.type, c.flags);
        EXPECT_EQ(ok != FALSE, c.error == 0) << c.name;
        // A successful context is released at once, so no case leaks one into the next.
        if (ok) {
            EXPECT_NE(provider, 0u) << c.name;
            EXPECT_TRUE(CryptReleaseContext(provider, 0)) << c.name;
        } else {
            EXPECT_EQ(GetLastError(), c.error) << c.name;
        }
    }
}

TEST_F(CryptTest, Md5OfTheMillionAFedInPieces) {
    HCRYPTHASH hash = 0;
    ASSERT_TRUE(CryptCreateHash(m_provider, CALG_MD5, 0, 0, &hash));
    std::string block(1000, 'a');
    // 1000 updates of 1000 bytes give 1,000,000 'a' bytes. Feeding them in pieces must give the
    // same digest as a single update.
    for (int i = 0; i < 1000; ++i) {
        ASSERT_TRUE(CryptHashData(hash, reinterpret_cast<const BYTE*>(block.data()), 1000, 0));
    }
    // Null data with a length of 0 is accepted and leaves the digest unchanged.
    ASSERT_TRUE(CryptHashData(hash, nullptr, 0, 0));  // an empty update changes nothing
    BYTE value[16] = {};
    DWORD size = sizeof(value);
    ASSERT_TRUE(CryptGetHashParam(hash, HP_HASHVAL, value, &size, 0));
    EXPECT_EQ(size, 16u);
    EXPECT_EQ(Hex(value, size), "7707d6ae4e027c70eea2a935c2296f21");
    EXPECT_TRUE(CryptDestroyHash(hash));
}

TEST_F(CryptTest, HashParametersAndTheirBuffers) {
    HCRYPTHASH hash = 0;
    ASSERT_TRUE(CryptCreateHash(m_provider, CALG_MD5, 0, 0, &hash));
    ASSERT_TRUE(CryptHashData(hash, reinterpret_cast<const BYTE*>("abc"), 3, 0));

    // HP_HASHSIZE and HP_ALGID are read as DWORDs. The call updates size, so it is reset before
    // the second read.
    DWORD number = 0, size = sizeof(number);
    ASSERT_TRUE(CryptGetHashParam(hash, HP_HASHSIZE, reinterpret_cast<BYTE*>(&number), &size, 0));
    EXPECT_EQ(number, 16u);
    size = sizeof(number);
    ASSERT_TRUE(CryptGetHashParam(hash, HP_ALGID, reinterpret_cast<BYTE*>(&number), &size, 0));
    EXPECT_EQ(number, CALG_MD5);

    // A null buffer with size 0 is a size query: it succeeds and reports 16.
    size = 0;
    ASSERT_TRUE(CryptGetHashParam(hash, HP_HASHVAL, nullptr, &size, 0));  // size query
    EXPECT_EQ(size, 16u);
    BYTE value[16] = {};
    // An 8-byte buffer is too small. The call fails with ERROR_MORE_DATA and sets the size to the
    // 16 bytes needed.
    size = 8;
    SetLastError(0);
    EXPECT_FALSE(CryptGetHashParam(hash, HP_HASHVAL, value, &size, 0));
    EXPECT_EQ(GetLastError(), ERROR_MORE_DATA);
    EXPECT_EQ(size, 16u);
    // The short buffer did not close the hash: more data still counts.
    ASSERT_TRUE(CryptHashData(hash, reinterpret_cast<const BYTE*>("d"), 1, 0));
    size = sizeof(value);
    ASSERT_TRUE(CryptGetHashParam(hash, HP_HASHVAL, value, &size, 0));
    EXPECT_EQ(Hex(value, 16), "e2fc714c4727ee9395f324cd2e7f331f");  // "abcd"

    // Once read, the value is fixed: it reads again, and more data is refused.
    BYTE again[16] = {};
    size = sizeof(again);
    ASSERT_TRUE(CryptGetHashParam(hash, HP_HASHVAL, again, &size, 0));
    EXPECT_EQ(Hex(again, 16), Hex(value, 16));
    SetLastError(0);
    // Once the value has been read successfully, more data is refused with NTE_BAD_HASH_STATE.
    EXPECT_FALSE(CryptHashData(hash, reinterpret_cast<const BYTE*>("e"), 1, 0));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(NTE_BAD_HASH_STATE));

    SetLastError(0);
    // An unknown parameter id is refused with NTE_BAD_TYPE.
    EXPECT_FALSE(CryptGetHashParam(hash, 0x99, value, &size, 0));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(NTE_BAD_TYPE));
    EXPECT_TRUE(CryptDestroyHash(hash));
}

TEST_F(CryptTest, UnknownHandlesAndRefusedArguments) {
    HCRYPTHASH hash = 0;
    SetLastError(0);
    EXPECT_FALSE(CryptCreateHash(m_provider, 0x8004 /* SHA-1 */, 0, 0, &hash));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(NTE_BAD_ALGID));
    SetLastError(0);
    // The provider handle plus 1000 names no acquired context, so it is refused with NTE_BAD_UID.
    EXPECT_FALSE(CryptCreateHash(m_provider + 1000, CALG_MD5, 0, 0, &hash));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(NTE_BAD_UID));

    ASSERT_TRUE(CryptCreateHash(m_provider, CALG_MD5, 0, 0, &hash));
    SetLastError(0);
    // Null data with a nonzero length is refused with ERROR_INVALID_PARAMETER.
    EXPECT_FALSE(CryptHashData(hash, nullptr, 4, 0));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    ASSERT_TRUE(CryptDestroyHash(hash));

    // A destroyed hash is gone for every call.
    BYTE value[16];
    // hash still holds the destroyed handle, so each call below must fail with NTE_BAD_HASH,
    // including a second destroy.
    DWORD size = sizeof(value);
    SetLastError(0);
    EXPECT_FALSE(CryptHashData(hash, value, 1, 0));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(NTE_BAD_HASH));
    SetLastError(0);
    EXPECT_FALSE(CryptGetHashParam(hash, HP_HASHVAL, value, &size, 0));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(NTE_BAD_HASH));
    SetLastError(0);
    EXPECT_FALSE(CryptDestroyHash(hash));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(NTE_BAD_HASH));

    HCRYPTPROV other = 0;
    ASSERT_TRUE(CryptAcquireContextW(&other, nullptr, nullptr, PROV_RSA_FULL, CRYPT_VERIFYCONTEXT));
    ASSERT_TRUE(CryptReleaseContext(other, 0));
    SetLastError(0);
    // Releasing a context twice fails with NTE_BAD_UID.
    EXPECT_FALSE(CryptReleaseContext(other, 0));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(NTE_BAD_UID));
}

TEST_F(CryptTest, DataProtectionAndCertificateStoresAreNotStoodIn) {
    SetLastError(0);
    // Neither call is supported; each must fail with ERROR_CALL_NOT_IMPLEMENTED.
    EXPECT_EQ(CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0, CERT_SYSTEM_STORE_LOCAL_MACHINE, u"ROOT"), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_CALL_NOT_IMPLEMENTED);
    DATA_BLOB in{}, out{};
    SetLastError(0);
    EXPECT_FALSE(CryptUnprotectData(&in, nullptr, nullptr, nullptr, nullptr, 0, &out));
    EXPECT_EQ(GetLastError(), ERROR_CALL_NOT_IMPLEMENTED);
}

}  // namespace
