// The request parameters: header map and its text forms, nonce count, client nonce, method text.
#include "iostack/HTTPNavigateParams.h"

#include "tests/support/ScopedRoot.h"

#include <gtest/gtest.h>

#include <set>

using QVIOStack::CHTTPNavigateParams;

namespace {

class HTTPNavigateParamsTest : public ::testing::Test {
protected:
    qvtest::ScopedRoot m_root;
    CHTTPNavigateParams m_params;
};

TEST_F(HTTPNavigateParamsTest, FreshObject) {
    // A fresh object has no extra headers, the GET method with its trailing space, zero flags and
    // no data.
    EXPECT_EQ(std::u16string(m_params.GetExtraHeaders()), u"");
    std::u16string method;
    EXPECT_TRUE(m_params.GetHTTPMethodText(method));
    EXPECT_EQ(method, u"GET ");
    EXPECT_EQ(m_params.GetFlags(), 0u);
    EXPECT_EQ(m_params.GetData(), nullptr);
}

TEST_F(HTTPNavigateParamsTest, MethodTexts) {
    const char16_t* expected[] = {u"GET ", u"PUT ", u"POST ", u"DELETE ", u"HEAD "};
    // Method codes 0 to 4 map in order to the five texts.
    for (LONG m = 0; m < 5; ++m) {
        m_params.SetHTTPRequestMethod(m);
        std::u16string text;
        EXPECT_TRUE(m_params.GetHTTPMethodText(text));
        EXPECT_EQ(text, expected[m]);
    }
    // Out-of-range codes, above and below, return false and leave the output string unchanged.
    for (LONG bad : {5, 7, -1}) {
        m_params.SetHTTPRequestMethod(bad);
        std::u16string text = u"kept";
        EXPECT_FALSE(m_params.GetHTTPMethodText(text));
        EXPECT_EQ(text, u"kept");
    }
}

TEST_F(HTTPNavigateParamsTest, HeaderTextParsingAndRendering) {
    // The spaces after the colon are dropped, and the quotes stay part of the value.
    m_params.SetExtraHeaders(u"If-None-Match:  \"abc\"");
    ASSERT_NE(m_params.GetExtraHeader(u"If-None-Match"), nullptr);
    EXPECT_EQ(std::u16string(m_params.GetExtraHeader(u"If-None-Match")), u"\"abc\"");

    // A later call with non-empty text keeps existing entries, so the missing If-None-Match entry
    // below shows that a null text clears the map.
    m_params.SetExtraHeaders(nullptr);
    // The line with no colon is dropped. AddExtraHeader then replaces A's value rather than adding
    // a second A.
    m_params.SetExtraHeaders(u"A: 1\r\nno colon line\r\nB: 2\r\n");
    m_params.AddExtraHeader(u"A", u"new");
    EXPECT_EQ(std::u16string(m_params.GetExtraHeaders()), u"A: new\r\nB: 2\r\n");

    // Existing entries stay unless the text names them again; names are exact-case.
    m_params.AddExtraHeader(u"HOST", u"h");
    // A non-empty text merges into the map: B is replaced, while A and HOST stay.
    m_params.SetExtraHeaders(u"B: 3");
    EXPECT_EQ(std::u16string(m_params.GetExtraHeaders()), u"A: new\r\nB: 3\r\nHOST: h\r\n");
    EXPECT_EQ(m_params.GetExtraHeader(u"host"), nullptr);
    // Unlike non-empty text, an empty text clears every entry.
    m_params.SetExtraHeaders(u"");
    EXPECT_EQ(std::u16string(m_params.GetExtraHeaders()), u"");
}

TEST_F(HTTPNavigateParamsTest, DataLengthFlagThroughNullPointer) {
    m_params.SetDataLength(42, true);
    // A null flag pointer is accepted and only the length is returned.
    EXPECT_EQ(m_params.GetDataLength(nullptr), 42u);
    bool unknown = false;
    EXPECT_EQ(m_params.GetDataLength(&unknown), 42u);
    EXPECT_TRUE(unknown);
}

TEST_F(HTTPNavigateParamsTest, NonceCountIsEightHexDigits) {
    EXPECT_EQ(std::u16string(m_params.IncrNonceCount()), u"00000001");
    EXPECT_EQ(std::u16string(m_params.IncrNonceCount()), u"00000002");
    EXPECT_EQ(std::u16string(m_params.IncrNonceCount()), u"00000003");
    m_params.ResetNonceCount();
    EXPECT_EQ(std::u16string(m_params.IncrNonceCount()), u"00000001");
    // After the reset gives 1, the loop adds 25 more calls to reach 26. The next call gives 27,
    // which is 0x1b in lowercase and zero-padded to eight digits.
    for (int i = 1; i < 26; ++i) m_params.IncrNonceCount();
    EXPECT_EQ(std::u16string(m_params.IncrNonceCount()), u"0000001b");
}

TEST_F(HTTPNavigateParamsTest, ClientNonceIsRandomHexAndStable) {
    std::set<std::u16string> seen;
    for (int i = 0; i < 20; ++i) {
        // Each object's nonce is read twice to show it is fixed once made.
        CHTTPNavigateParams params;
        std::u16string first = params.GetCNonce();
        EXPECT_EQ(std::u16string(params.GetCNonce()), first);
        EXPECT_FALSE(first.empty());
        // A nonce never starts with '0'.
        EXPECT_NE(first[0], u'0');
        for (char16_t c : first) EXPECT_TRUE((c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f')) << char(c);
        seen.insert(first);
    }
    EXPECT_EQ(seen.size(), 20u);  // not the tick count, which objects made together would share
    // An explicit value replaces the random one.
    m_params.SetCNonce(u"fixed");
    EXPECT_EQ(std::u16string(m_params.GetCNonce()), u"fixed");
}

TEST_F(HTTPNavigateParamsTest, NullTextsEmptyOrKeep) {
    m_params.SetURI(u"/a");
    // A null URI empties the stored value.
    m_params.SetURI(nullptr);
    EXPECT_EQ(std::u16string(m_params.GetURI()), u"");
    m_params.SetRealm(u"r");
    // A null realm keeps the earlier value instead.
    m_params.SetRealm(nullptr);
    EXPECT_EQ(std::u16string(m_params.GetRealm()), u"r");
}

}  // namespace
