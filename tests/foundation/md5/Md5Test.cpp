// MD5 digests and the HTTP Digest response: the RFC vectors, the qop forms and refused inputs.
#include "foundation/utils/Md5.h"
#include "foundation/winapi/CryptApi.h"
#include "tests/support/ScopedRoot.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <string>

using QVUtils::MD5;

namespace {

std::string HexOf(const std::string& data) {
    MD5 md5;
    md5.Update(data.data(), static_cast<unsigned int>(data.size()));
    md5.Finalize();
    return md5.GetHexDigestA();
}

class Md5Test : public ::testing::Test {
protected:
    qvtest::ScopedRoot m_root;
};

TEST_F(Md5Test, Rfc1321TestSuite) {
    const struct {
        const char* input;
        const char* digest;
    } cases[] = {
        {"", "d41d8cd98f00b204e9800998ecf8427e"},
        {"a", "0cc175b9c0f1b6a831c399e269772661"},
        {"abc", "900150983cd24fb0d6963f7d28e17f72"},
        {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
        {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "d174ab98d277d9f5a5611c2c9f419d9f"},
        {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
         "57edf4a22be3c955ac49da2e2107b67a"},
    };
    for (const auto& c : cases) {
        MD5 md5;
        // Before Finalize the object reports S_FALSE and an empty hex digest, so a caller can tell
        // "not computed yet" apart from a failure.
        EXPECT_EQ(md5.GetHexDigestA(), "") << "not finalised yet";
        EXPECT_EQ(md5.GetResult(), S_FALSE);
        md5.Update(c.input, static_cast<unsigned int>(strlen(c.input)));
        md5.Finalize();
        EXPECT_EQ(md5.GetResult(), S_OK) << c.input;
        EXPECT_EQ(md5.GetHexDigestA(), c.digest) << c.input;
        // The UTF-16 digest is the same 32 characters widened one by one, which works because hex
        // digits are ASCII.
        EXPECT_EQ(md5.GetHexDigest(), std::u16string(c.digest, c.digest + 32)) << c.input;
    }
}

// Update calls add up ("ab" then "c" gives the digest of "abc"). Finalize can be called twice.
// Update after Finalize leaves the digest as it is. Reset goes back to the unfinalised state.
TEST_F(Md5Test, ResetStartsAFreshHashAndFinalizeIsKept) {
    MD5 md5;
    md5.Update("ab", 2);
    md5.Update("c", 1);  // pieces add up
    md5.Finalize();
    md5.Finalize();  // a second call keeps the digest
    EXPECT_EQ(md5.GetHexDigestA(), "900150983cd24fb0d6963f7d28e17f72");
    md5.Update("more", 4);  // refused by the closed hash; the digest stays
    EXPECT_EQ(md5.GetHexDigestA(), "900150983cd24fb0d6963f7d28e17f72");
    // After Reset the digest reads empty again, as it did before the first Finalize, and the
    // following Update/Finalize pair starts from no input.
    md5.Reset();
    EXPECT_EQ(md5.GetHexDigestA(), "");
    md5.Update("a", 1);
    md5.Finalize();
    EXPECT_EQ(md5.GetHexDigestA(), "0cc175b9c0f1b6a831c399e269772661");
}

TEST_F(Md5Test, DigestResponsesOfTheRfcExamples) {
    // RFC 2617, section 3.5.
    MD5 rfc2617(u"dcd98b7102dd2f0e8b11d0f600bfb0c093", u"0a4f113b", u"Mufasa", u"testrealm@host.com",
                u"Circle Of Life", u"auth", u"/dir/index.html", u"GET", u"00000001");
    // The response form of MD5 is complete once the constructor returns: GetResult is S_OK and the
    // digest is ready without any Update or Finalize call.
    EXPECT_EQ(rfc2617.GetResult(), S_OK);
    EXPECT_EQ(rfc2617.GetHexDigest(), u"6629fae49393a05397450978507c4ef1");

    // RFC 7616, section 3.9.1 (MD5).
    MD5 rfc7616(u"7ypf/xlj9XXwfDPEoM4URrv/xwf94BcCAzFZH4GiTo0v", u"f2/wE4q74E6zIJEtWaHKaf5wv/H5QzzpXusqGemxURZJ",
                u"Mufasa", u"http-auth@example.org", u"Circle of Life", u"auth", u"/dir/index.html", u"GET",
                u"00000001");
    EXPECT_EQ(rfc7616.GetHexDigestA(), "8ca523f5e9506fed4657c9700eebdbec");

    // Null method and null nonce count stand for "GET" and "00000001".
    MD5 defaults(u"dcd98b7102dd2f0e8b11d0f600bfb0c093", u"0a4f113b", u"Mufasa", u"testrealm@host.com",
                 u"Circle Of Life", u"auth", u"/dir/index.html", nullptr, nullptr);
    // This gives the same value as the explicit call above, so passing nullptr for the method and
    // the nonce count is the same as passing "GET" and "00000001".
    EXPECT_EQ(defaults.GetHexDigest(), u"6629fae49393a05397450978507c4ef1");
}

// Each expectation is built from its parts. HA1 is MD5 of user:realm:password. HA2 is MD5 of
// method:uri, with ":" and MD5(body) appended for auth-int. The response is MD5 of HA1 and nonce,
// with nonce count, cnonce and qop inserted before HA2 when a qop is given.
TEST_F(Md5Test, QopFormsOfTheResponse) {
    const std::string ha1 = HexOf("user:realm:pw");
    const std::string body = "<ScanSettings/>";
    const struct {
        const char* name;
        const WCHAR* qop;
        const WCHAR* method;
        std::string expected;
    } cases[] = {
        {"no qop (RFC 2069)", u"", u"GET", HexOf(ha1 + ":n0nce:" + HexOf("GET:/Scan/Jobs"))},
        {"empty method", u"", u"", HexOf(ha1 + ":n0nce:" + HexOf(":/Scan/Jobs"))},
        {"auth", u"auth", u"POST", HexOf(ha1 + ":n0nce:0000000a:c1:auth:" + HexOf("POST:/Scan/Jobs"))},
        {"auth-int hashes the body", u"auth-int", u"POST",
         HexOf(ha1 + ":n0nce:0000000a:c1:auth-int:" + HexOf("POST:/Scan/Jobs:" + HexOf(body)))},
    };
    for (const auto& c : cases) {
        // As the expectations show, the arguments are nonce, cnonce, user, realm, password, qop,
        // uri, method and nonce count, then a body pointer and length. Only the auth-int case
        // folds the body into HA2.
        MD5 md5(u"n0nce", u"c1", u"user", u"realm", u"pw", c.qop, u"/Scan/Jobs", c.method, u"0000000a",
                reinterpret_cast<const BYTE*>(body.data()), static_cast<DWORD>(body.size()));
        EXPECT_EQ(md5.GetResult(), S_OK) << c.name;
        EXPECT_EQ(md5.GetHexDigestA(), c.expected) << c.name;
    }
    // auth-int without a body hashes the empty entity.
    MD5 empty(u"n0nce", u"c1", u"user", u"realm", u"pw", u"auth-int", u"/x", u"GET", u"00000001");
    // Without a body argument, auth-int puts the digest of zero bytes into HA2.
    EXPECT_EQ(empty.GetHexDigestA(),
              HexOf(ha1 + ":n0nce:00000001:c1:auth-int:" + HexOf("GET:/x:" + HexOf(""))));
}

TEST_F(Md5Test, TextIsHashedInCodePage1252) {
    // U+00E9 and U+20AC become the single bytes 0xE9 and 0x80.
    MD5 md5(u"n", u"c", u"Ren\u00e9", u"r", u"\u20ac", u"", u"/", u"GET", nullptr);
    // The user is "René", the password is "€" and the qop is empty, so the short form
    // MD5(HA1:nonce:HA2) applies and the null nonce count plays no part.
    EXPECT_EQ(md5.GetHexDigestA(), HexOf(HexOf("Ren\xe9:r:\x80") + ":n:" + HexOf("GET:/")));
}

// The limit on converted fields is 1024 bytes including the terminator, so 1023 single-byte
// characters are accepted and 1024 are refused.
TEST_F(Md5Test, RefusedInputsGiveNoResponse) {
    const std::u16string fits(1023, u'x');    // 1023 bytes and the terminator fill the buffer
    const std::u16string tooLong(1024, u'x');
    MD5 atLimit(u"n", u"c", u"u", u"r", fits.c_str(), u"auth", u"/", u"GET", nullptr);
    EXPECT_EQ(atLimit.GetResult(), S_OK);
    // A successful response is 32 lowercase hex characters.
    EXPECT_EQ(atLimit.GetHexDigestA().size(), 32u);

    const struct {
        const char* name;
        const WCHAR* password;
        const WCHAR* realm;
        const WCHAR* uri;
    } cases[] = {
        {"null realm", u"pw", nullptr, u"/"},
        {"null password", nullptr, u"r", u"/"},
        {"password of 1024 bytes", tooLong.c_str(), u"r", u"/"},
        {"uri of 1024 bytes", u"pw", u"r", tooLong.c_str()},
        // Characters code page 1252 lacks would be hashed as "?" (or a best-fit look-alike).
        {"password with U+0100", u"p\u0100w", u"r", u"/"},
        {"realm with U+4E16", u"pw", u"\u4e16", u"/"},
        {"password with U+2212 (best fit would give '-')", u"a\u2212b", u"r", u"/"},
        {"uri with a surrogate pair", u"pw", u"r", u"/\U0001F600"},
    };
    // Every refused input leaves the hex digest empty and reports E_INVALIDARG instead of hashing
    // an incomplete or lossy conversion.
    for (const auto& c : cases) {
        MD5 md5(u"n", u"c", u"u", c.realm, c.password, u"auth", c.uri, u"GET", nullptr);
        EXPECT_EQ(md5.GetHexDigest(), u"") << c.name;
        EXPECT_EQ(md5.GetResult(), E_INVALIDARG) << c.name;
    }
}

// A provider that is not there: no hash, no digest, and the provider's error is reported.
class NoProviderCryptApi : public QVWinApi::CCryptApi {
public:
    // Fails with one fixed error code so the test can check that the MD5 object passes that exact
    // code on as its result.
    BOOL CryptAcquireContextW(HCRYPTPROV*, LPCWSTR, LPCWSTR, DWORD, DWORD) override {
        SetLastError(static_cast<DWORD>(NTE_PROV_TYPE_NOT_DEF));
        return FALSE;
    }
};

TEST_F(Md5Test, WithoutAProviderNothingIsComputed) {
    NoProviderCryptApi fake;
    // g_pCryptApi is shared by the whole process. It is swapped for the fake here and restored
    // below, so later tests get the saved API back.
    QVWinApi::ICryptApi* saved = QVWinApi::g_pCryptApi;
    QVWinApi::g_pCryptApi = &fake;
    {
        // Both MD5 objects are created and destroyed inside this block, while the fake is still
        // installed.
        MD5 md5;
        md5.Update("abc", 3);
        md5.Finalize();
        EXPECT_EQ(md5.GetHexDigestA(), "");
        // The provider's last error becomes the result itself, not a generic failure code.
        EXPECT_EQ(md5.GetResult(), NTE_PROV_TYPE_NOT_DEF);
        MD5 digest(u"n", u"c", u"u", u"r", u"p", u"auth", u"/", nullptr, nullptr);
        EXPECT_EQ(digest.GetHexDigest(), u"");
        EXPECT_TRUE(FAILED(digest.GetResult()));
    }
    // Only EXPECT checks come before this point, so the restore is always reached.
    QVWinApi::g_pCryptApi = saved;
}

}  // namespace
