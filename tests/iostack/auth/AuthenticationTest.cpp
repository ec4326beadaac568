// The challenge reader, the qop choice, the Base64 encoder and the "Authorization" value, checked
// against RFC 2617's own example and an independent computation of the Digest response.
#include "iostack/Base64.h"
#include "iostack/HTTPAuthentication.h"
#include "iostack/HTTPNavigateParams.h"
#include "iostack/IOErrors.h"

#include "foundation/utils/Md5.h"
#include "tests/support/ScopedRoot.h"

#include <gtest/gtest.h>

using namespace QVIOStack;

namespace {

// The challenge from RFC 2617's example. Reading it must keep its realm, nonce and opaque exactly
// as given.
const char16_t kRfcChallenge[] =
    u"Digest realm=\"testrealm@host.com\", qop=\"auth,auth-int\", "
    u"nonce=\"dcd98b7102dd2f0e8b11d0f600bfb0c093\", opaque=\"5ccc069c403ebaf9f0171e9517f40e41\"";

// An independent MD5 of narrow text as lowercase hex, used to rebuild Digest values the code under
// test should produce.
std::string Md5Hex(const std::string& text) {
    QVUtils::MD5 md5;
    md5.Update(text.data(), unsigned(text.size()));
    md5.Finalize();
    return md5.GetHexDigestA();
}

// Repeats the text the given number of times; a count of zero or less gives an empty string.
std::u16string Repeat(const char16_t* text, int times) {
    std::u16string out;
    while (times-- > 0) out += text;
    return out;
}

// Each UTF-16 unit is converted to char, so only ASCII text comes out as written; the result is
// used for messages and comparisons of ASCII values.
std::string Narrow(const std::u16string& text) { return std::string(text.begin(), text.end()); }

class AuthenticationTest : public ::testing::Test {
protected:
    qvtest::ScopedRoot m_root;
};

// The RFC's user, password and cnonce must give the RFC's response 6629fae4..., with qop auth
// chosen out of "auth,auth-int".
TEST_F(AuthenticationTest, Rfc2617ExampleKeepsItsNonceAndGivesItsResponse) {
    CHTTPNavigateParams params;
    ASSERT_TRUE(CHTTPAuthentication::ReadChallenge(kRfcChallenge, &params));
    EXPECT_EQ(params.GetAuthScheme(), HTTPAuthScheme_DigestAuth);
    EXPECT_EQ(std::u16string(params.GetRealm()), u"testrealm@host.com");
    EXPECT_EQ(std::u16string(params.GetNonce()), u"dcd98b7102dd2f0e8b11d0f600bfb0c093");
    EXPECT_EQ(std::u16string(params.GetOpaque()), u"5ccc069c403ebaf9f0171e9517f40e41");

    params.SetUserName(u"Mufasa");
    params.SetPassword(u"Circle Of Life");
    params.SetCNonce(u"0a4f113b");
    std::u16string value;
    ASSERT_EQ(CHTTPAuthentication::BuildAuthorization(&params, u"/dir/index.html", value), S_OK);
    EXPECT_EQ(value,
              u"Digest username=\"Mufasa\", realm=\"testrealm@host.com\", "
              u"nonce=\"dcd98b7102dd2f0e8b11d0f600bfb0c093\", uri=\"/dir/index.html\", algorithm=MD5, qop=auth, "
              u"nc=00000001, cnonce=\"0a4f113b\", response=\"6629fae49393a05397450978507c4ef1\", "
              u"opaque=\"5ccc069c403ebaf9f0171e9517f40e41\"");
    // The next request counts on.
    ASSERT_EQ(CHTTPAuthentication::BuildAuthorization(&params, u"/dir/index.html", value), S_OK);
    EXPECT_NE(value.find(u"nc=00000002"), std::u16string::npos);
}

// Parameter names are lowercased, and quoted values are unescaped and may hold commas and "=". The
// last of two duplicates wins, and entries without a name or without "=" are dropped. An unclosed
// quote runs to the end, and empty text gives an empty map.
TEST_F(AuthenticationTest, ParametersHonourQuoting) {
    struct Case {
        const char16_t* text;
        std::map<std::u16string, std::u16string> expected;
    } cases[] = {
        {u"realm=\"a,b=c\", nonce=\"n\"", {{u"realm", u"a,b=c"}, {u"nonce", u"n"}}},
        {u"Realm=\"say \\\"hi\\\"\",NONCE=tok , stale=false", {{u"realm", u"say \"hi\""}, {u"nonce", u"tok"}, {u"stale", u"false"}}},
        {u"nonce=\"1\", nonce=\"2\"", {{u"nonce", u"2"}}},
        {u"junk, realm=r, =x, qop=", {{u"realm", u"r"}, {u"qop", u""}}},
        {u"realm=\"never closed", {{u"realm", u"never closed"}}},
        {u"", {}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(CHTTPAuthentication::ParseParameters(c.text), c.expected) << Narrow(c.text);
}

// "auth" in any letter case and at any position picks DigestAuth, while auth-int without auth
// picks DigestAuthInt. An empty qop, or a token such as "authx" that only begins with auth, leaves
// plain Digest.
TEST_F(AuthenticationTest, QopPrefersAuth) {
    struct Case {
        const char16_t* qop;
        LONG scheme;
    } cases[] = {
        {u"auth", HTTPAuthScheme_DigestAuth},
        {u"auth,auth-int", HTTPAuthScheme_DigestAuth},
        {u"auth-int, auth", HTTPAuthScheme_DigestAuth},
        {u"AUTH", HTTPAuthScheme_DigestAuth},
        {u"auth-int", HTTPAuthScheme_DigestAuthInt},
        {u"auth-int, other", HTTPAuthScheme_DigestAuthInt},
        {u"", HTTPAuthScheme_Digest},
        {u"authx", HTTPAuthScheme_Digest},
    };
    for (const Case& c : cases) EXPECT_EQ(CHTTPAuthentication::SchemeForQop(c.qop), c.scheme) << Narrow(c.qop);
}

TEST_F(AuthenticationTest, ChallengesThatAreNotAnswered) {
    // Bare Basic or Digest words, empty text, Negotiate and NTLM are all refused and leave the
    // scheme at None. The scheme word itself is matched in any case, as "basic" shows.
    for (const char16_t* challenge : {u"Negotiate abc", u"Basic", u"Digest", u"", u"NTLM"}) {
        CHTTPNavigateParams params;
        EXPECT_FALSE(CHTTPAuthentication::ReadChallenge(challenge, &params)) << Narrow(challenge);
        EXPECT_EQ(params.GetAuthScheme(), HTTPAuthScheme_None);
    }
    CHTTPNavigateParams basic;
    EXPECT_TRUE(CHTTPAuthentication::ReadChallenge(u"basic realm=\"x\"", &basic));
    EXPECT_EQ(basic.GetAuthScheme(), HTTPAuthScheme_Basic);
    // Digest without qop: no qop, nc or cnonce parameter.
    CHTTPNavigateParams plain;
    ASSERT_TRUE(CHTTPAuthentication::ReadChallenge(u"Digest realm=\"r\", nonce=\"n\"", &plain));
    EXPECT_EQ(plain.GetAuthScheme(), HTTPAuthScheme_Digest);
    std::u16string value;
    ASSERT_EQ(CHTTPAuthentication::BuildAuthorization(&plain, u"/x", value), S_OK);
    EXPECT_EQ(value.find(u"qop="), std::u16string::npos);
    EXPECT_EQ(value.find(u"nc="), std::u16string::npos);
    EXPECT_EQ(value.find(u"cnonce="), std::u16string::npos);
    // The challenge carried no opaque, so none is sent back.
    EXPECT_EQ(value.find(u"opaque="), std::u16string::npos);
}

TEST_F(AuthenticationTest, Base64IsOneLine) {
    struct Case {
        std::u16string text;
        std::u16string encoded;
    } cases[] = {
        {u"", u""},
        {u"f", u"Zg=="},
        {u"fo", u"Zm8="},
        {u"foo", u"Zm9v"},
        {u"Aladdin:open sesame", u"QWxhZGRpbjpvcGVuIHNlc2FtZQ=="},
        {u"\u0141", u"QQ=="},  // one byte per character: the low 8 bits
        {std::u16string(57, u'a'), Repeat(u"YWFh", 19)},  // a whole 76-character line
        {std::u16string(100, u'a'), Repeat(u"YWFh", 33) + u"YQ=="},
    };
    // Every encoding is a single line with no break, even at 57 bytes (76 characters) and at 100
    // bytes (33 groups of "aaa", then "YQ=="). GetLength counts the terminator.
    for (const Case& c : cases) {
        QVCrypt::CBase64<WCHAR> base64(c.text.c_str());
        ASSERT_NE(base64.GetText(), nullptr);
        std::u16string encoded = base64.GetText();
        EXPECT_EQ(encoded, c.encoded);
        EXPECT_EQ(base64.GetLength(), encoded.size() + 1);
    }
}

TEST_F(AuthenticationTest, BasicValueWithLongCredentialsHasNoLineBreak) {
    CHTTPNavigateParams params;
    params.SetAuthScheme(HTTPAuthScheme_Basic);
    params.SetUserName(std::u16string(40, u'u').c_str());
    params.SetPassword(std::u16string(40, u'p').c_str());
    std::u16string value;
    ASSERT_EQ(CHTTPAuthentication::BuildAuthorization(&params, u"/x", value), S_OK);
    QVCrypt::CBase64<WCHAR> expected((std::u16string(40, u'u') + u":" + std::u16string(40, u'p')).c_str());
    EXPECT_EQ(value, std::u16string(u"Basic ") + expected.GetText());
    // The credentials are 40 + 1 + 40 = 81 bytes, which make 27 groups of three and so 108 Base64
    // characters, after the 6 of "Basic ".
    EXPECT_EQ(value.size(), 6u + 108u);
    EXPECT_EQ(value.find_first_of(u"\r\n"), std::u16string::npos);
    // An empty password still carries the colon.
    params.SetUserName(u"admin");
    params.SetPassword(u"");
    ASSERT_EQ(CHTTPAuthentication::BuildAuthorization(&params, u"/x", value), S_OK);
    // "admin:" is 6 bytes, which encode to the 8 characters "YWRtaW46".
    EXPECT_EQ(value, u"Basic YWRtaW46");
}

TEST_F(AuthenticationTest, AuthIntCoversTheBody) {
    CHTTPNavigateParams params;
    ASSERT_TRUE(CHTTPAuthentication::ReadChallenge(u"Digest realm=\"r\", nonce=\"n\", qop=\"auth-int\"", &params));
    ASSERT_EQ(params.GetAuthScheme(), HTTPAuthScheme_DigestAuthInt);
    params.SetUserName(u"u");
    params.SetPassword(u"p");
    params.SetCNonce(u"c");
    params.SetHTTPRequestMethod(HTTPRequestMethod_PUT);
    const char body[] = "<job/>";
    params.SetData(body);
    // 6 is the length of "<job/>" without its terminator.
    params.SetDataLength(6, false);
    std::u16string value;
    ASSERT_EQ(CHTTPAuthentication::BuildAuthorization(&params, u"/r/jobs", value), S_OK);
    // With auth-int, HA2 takes in the MD5 of the body: HA1 = MD5(user:realm:password), HA2 =
    // MD5(method:uri:MD5(body)), and the response is MD5(HA1:nonce:nc:cnonce:qop:HA2).
    std::string ha1 = Md5Hex("u:r:p");
    std::string ha2 = Md5Hex("PUT:/r/jobs:" + Md5Hex("<job/>"));
    std::string response = Md5Hex(ha1 + ":n:00000001:c:auth-int:" + ha2);
    EXPECT_NE(value.find(u"qop=auth-int, nc=00000001"), std::u16string::npos) << Narrow(value);
    EXPECT_NE(Narrow(value).find("response=\"" + response + "\""), std::string::npos) << Narrow(value);
}

// Text the wire cannot carry as given builds no value: it would be sent (and hashed) as "?" or
// as other characters than the ones given.
TEST_F(AuthenticationTest, TextOutsideTheWireCharactersBuildsNoValue) {
    struct Case {
        const char* what;
        LONG scheme;
        const char16_t* user;
        const char16_t* password;
        const char16_t* realm;
        const char16_t* nonce;
        HRESULT expected;
    } cases[] = {
        {"Digest user U+0100", HTTPAuthScheme_DigestAuth, u"Ren\u0100", u"p", u"r", u"n", Error_InvalidArg},
        {"Digest password U+4E16", HTTPAuthScheme_Digest, u"u", u"\u4e16", u"r", u"n", Error_InvalidArg},
        {"Digest realm U+2212", HTTPAuthScheme_DigestAuth, u"u", u"p", u"a\u2212b", u"n", Error_InvalidArg},
        {"Digest nonce U+0101", HTTPAuthScheme_DigestAuth, u"u", u"p", u"r", u"n\u0101", Error_InvalidArg},
        {"Digest with code page 1252 text", HTTPAuthScheme_DigestAuth, u"Ren\u00e9", u"\u20ac", u"r", u"n", S_OK},
        {"Basic user U+0100", HTTPAuthScheme_Basic, u"\u0100", u"p", u"", u"", Error_InvalidArg},
        {"Basic password U+20AC", HTTPAuthScheme_Basic, u"u", u"\u20ac", u"", u"", Error_InvalidArg},
        {"Basic with Latin-1 text", HTTPAuthScheme_Basic, u"Ren\u00e9", u"p", u"", u"", S_OK},
    };
    for (const Case& c : cases) {
        CHTTPNavigateParams params;
        params.SetAuthScheme(c.scheme);
        params.SetUserName(c.user);
        params.SetPassword(c.password);
        params.SetRealm(c.realm);
        params.SetNonce(c.nonce);
        // The value starts out non-empty, so the check sees that a failure empties it instead of
        // leaving old text behind.
        std::u16string value = u"stale";
        EXPECT_EQ(CHTTPAuthentication::BuildAuthorization(&params, u"/x", value), c.expected) << c.what;
        EXPECT_EQ(value.empty(), c.expected != S_OK) << c.what;
    }
    // Latin-1 goes out as its single bytes: "Ren\xe9:p".
    CHTTPNavigateParams basic;
    basic.SetAuthScheme(HTTPAuthScheme_Basic);
    basic.SetUserName(u"Ren\u00e9");
    basic.SetPassword(u"p");
    std::u16string value;
    ASSERT_EQ(CHTTPAuthentication::BuildAuthorization(&basic, u"/x", value), S_OK);
    // "Ren\xe9:p" is 6 bytes, which encode to the 8 characters "UmVu6Tpw".
    EXPECT_EQ(value, u"Basic UmVu6Tpw");
}

TEST_F(AuthenticationTest, ALongInputBuildsNoValue) {
    struct Case {
        const char* what;
        std::u16string nonce;
        std::u16string user;
        std::u16string target;
    } cases[] = {
        {"nonce", std::u16string(1024, u'n'), u"u", u"/x"},
        {"user", u"n", std::u16string(2000, u'u'), u"/x"},
        {"uri", u"n", u"u", u"/" + std::u16string(1100, u'x')},
    };
    for (const Case& c : cases) {
        CHTTPNavigateParams params;
        params.SetAuthScheme(HTTPAuthScheme_DigestAuth);
        params.SetNonce(c.nonce.c_str());
        params.SetUserName(c.user.c_str());
        std::u16string value = u"stale";
        EXPECT_EQ(CHTTPAuthentication::BuildAuthorization(&params, c.target, value), Error_InvalidArg) << c.what;
        EXPECT_TRUE(value.empty()) << c.what;
    }
    // One byte under the buffer still works.
    CHTTPNavigateParams params;
    params.SetAuthScheme(HTTPAuthScheme_DigestAuth);
    params.SetNonce(std::u16string(1023, u'n').c_str());
    std::u16string value;
    EXPECT_EQ(CHTTPAuthentication::BuildAuthorization(&params, u"/x", value), S_OK);
}

}  // namespace

namespace {

// The challenges of raw headers, hostile ones included: each is its scheme word, a blank and its
// parameters, and nothing outside the header's "WWW-Authenticate" lines counts.
TEST(ChallengeSplitTest, RawHeadersGiveTheirChallenges) {
    using List = std::vector<std::u16string>;
    // Across these cases, header names match in any case and folded lines are joined. Bare LF line
    // ends are accepted, and Latin-1 bytes become the same code points. Quoted commas never split
    // a challenge, and text after the blank line, or on lines named otherwise, is ignored.
    struct Case {
        const char* what;
        std::string raw;
        List expected;
    } cases[] = {
        {"empty", "", {}},
        {"status line only", "HTTP/1.1 401 Unauthorized\r\n\r\n", {}},
        {"one line, two challenges",
         "HTTP/1.1 401 X\r\nWWW-Authenticate: Basic realm=\"a, b\", Digest realm=\"r\", nonce=\"n\"\r\n\r\n",
         {u"Basic realm=\"a, b\"", u"Digest realm=\"r\", nonce=\"n\""}},
        {"two lines, name in any case",
         "HTTP/1.1 401 X\r\nwww-authenticate: Digest nonce=\"1\"\r\nContent-Length: 0\r\n"
         "WWW-AUTHENTICATE: Basic realm=x\r\n\r\n",
         {u"Digest nonce=\"1\"", u"Basic realm=x"}},
        {"folded continuation", "HTTP/1.1 401 X\r\nWWW-Authenticate: Digest realm=\"r\",\r\n  nonce=\"n\"\r\n\r\n",
         {u"Digest realm=\"r\", nonce=\"n\""}},
        {"bare words and token68", "HTTP/1.1 401 X\r\nWWW-Authenticate: Negotiate, NTLM abc==, Basic\r\n\r\n",
         {u"Negotiate", u"NTLM abc==", u"Basic"}},
        {"blanks around =", "HTTP/1.1 401 X\r\nWWW-Authenticate: Digest realm = \"r\" , nonce=n\r\n\r\n",
         {u"Digest realm = \"r\", nonce=n"}},
        {"quote never closed", "HTTP/1.1 401 X\r\nWWW-Authenticate: Digest realm=\"r, Basic x=y\r\n\r\n",
         {u"Digest realm=\"r, Basic x=y"}},
        {"escaped quote", "HTTP/1.1 401 X\r\nWWW-Authenticate: Digest realm=\"a\\\", Basic b=c\", nonce=n\r\n\r\n",
         {u"Digest realm=\"a\\\", Basic b=c\", nonce=n"}},
        {"parameters before any scheme are dropped",
         "HTTP/1.1 401 X\r\nWWW-Authenticate: realm=x, =y, ,, Basic realm=z\r\n\r\n", {u"Basic realm=z"}},
        {"lines after the header do not count",
         "HTTP/1.1 401 X\r\nX: 1\r\n\r\nWWW-Authenticate: Basic realm=body\r\n", {}},
        {"no colon, empty value, other names",
         "HTTP/1.1 401 X\r\nWWW-Authenticate\r\nWWW-Authenticate:\r\nWWW-Authenticate-X: Basic a=b\r\n\r\n", {}},
        {"bare LF line ends", "HTTP/1.1 401 X\nWWW-Authenticate: Basic realm=x\n\n", {u"Basic realm=x"}},
        {"Latin-1 byte in a value", "HTTP/1.1 401 X\r\nWWW-Authenticate: Basic realm=\"R\xe9\"\r\n\r\n",
         {u"Basic realm=\"R\u00e9\""}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(CHTTPAuthentication::SplitChallenges(c.raw), c.expected) << c.what;

    // Many challenges in one value stay linear and complete.
    std::string many = "HTTP/1.1 401 X\r\nWWW-Authenticate: ";
    for (int i = 0; i < 2000; ++i) many += "Basic realm=r, ";
    many += "Digest nonce=\"last\"\r\n\r\n";
    List split = CHTTPAuthentication::SplitChallenges(many);
    ASSERT_EQ(split.size(), 2001u);
    EXPECT_EQ(split.back(), u"Digest nonce=\"last\"");
    CHTTPNavigateParams params;
    ASSERT_TRUE(CHTTPAuthentication::ReadChallenges(many, &params));
    EXPECT_EQ(params.GetAuthScheme(), HTTPAuthScheme_Digest);
    EXPECT_EQ(std::u16string(params.GetNonce()), u"last");
}

}  // namespace
