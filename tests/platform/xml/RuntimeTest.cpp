// The data-binding runtime: conversions by type, schema location, saving in named encodings.
#include "altova/Conversions.h"
#include "altova/Exception.h"
#include "altova/TypeBase.h"
#include "altova/XmlRuntime.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using altova::ConversionException;

// Surrounding spaces, tabs and line breaks are trimmed, and a sign and leading zeros are allowed.
// Inner spaces, hex, a decimal point, non-ASCII digits and values outside the int32 range throw.
TEST(AltovaConversions, IntegersFollowTheCollapseRule) {
    struct Case {
        const char16_t* text;
        int32_t value;
    };
    // -2147483647 - 1 is written that way because the literal 2147483648 does not fit in an int
    // before negation.
    for (const Case& c : {Case{u"2550", 2550}, Case{u" 2550 ", 2550}, Case{u"\t+7\r\n", 7}, Case{u"-0", 0},
                          Case{u"2147483647", 2147483647}, Case{u"-2147483648", -2147483647 - 1}, Case{u"007", 7}})
        EXPECT_EQ(altova::ParseInt(c.text), c.value) << std::string(c.text, c.text + std::char_traits<char16_t>::length(c.text));
    for (const char16_t* bad : {u"", u"  ", u"+", u"-", u"12a", u"1 2", u"2147483648", u"-2147483649", u"0x10",
                                u"1.0", u"99999999999999999999999", u"++1", u"\u0661"})
        EXPECT_THROW(altova::ParseInt(bad), ConversionException);
    // The int64 minimum parses with surrounding blanks, and one past the maximum throws.
    EXPECT_EQ(altova::ParseInt64(u" -9223372036854775808 "), INT64_MIN);
    EXPECT_THROW(altova::ParseInt64(u"9223372036854775808"), ConversionException);
    EXPECT_EQ(altova::ParseUnsignedInt(u"4294967295"), 4294967295u);
    // A negative value is refused rather than wrapped to a large unsigned value.
    EXPECT_THROW(altova::ParseUnsignedInt(u"-1"), ConversionException);
    // The conversion exception is one of the runtime's exceptions, with the text in its message.
    try {
        // Caught through the runtime's Exception base, which shows the conversion exception
        // derives from it.
        altova::ParseInt(u"abc");
        FAIL();
    } catch (const altova::Exception& e) {
        EXPECT_NE(e.message().find(u"abc"), std::u16string::npos);
    }
}

TEST(AltovaConversions, BooleansDecimalsAndFormatting) {
    // Only lowercase true and false, or 1 and 0, are accepted after trimming. "True" throws.
    EXPECT_TRUE(altova::ParseBoolean(u" true "));
    EXPECT_TRUE(altova::ParseBoolean(u"1"));
    EXPECT_FALSE(altova::ParseBoolean(u"0"));
    EXPECT_THROW(altova::ParseBoolean(u"True"), ConversionException);
    EXPECT_DOUBLE_EQ(altova::ParseDecimal(u" +1.5 "), 1.5);
    EXPECT_DOUBLE_EQ(altova::ParseDecimal(u".25"), 0.25);
    // Decimals take no exponent, and a lone point is refused, although ".25" is accepted.
    EXPECT_THROW(altova::ParseDecimal(u"1e5"), ConversionException);
    EXPECT_THROW(altova::ParseDecimal(u"."), ConversionException);
    EXPECT_EQ(altova::FormatInt(-42), u"-42");
    EXPECT_EQ(altova::FormatBoolean(false), u"false");
    EXPECT_EQ(altova::FormatDecimal(2.5), u"2.5");
    // Collapse trims the ends and turns each run of blanks into one space. Replace only turns each
    // tab into a space.
    EXPECT_EQ(altova::ApplyWhitespace(u"  a \t b  ", altova::kWhitespaceCollapse), u"a b");
    EXPECT_EQ(altova::ApplyWhitespace(u"a\tb", altova::kWhitespaceReplace), u"a b");
}

// A document class with no members, for the document operations.
class Doc : public altova::DocumentBase {
public:
    using DocumentBase::DocumentBase;
    // Copies the text into a byte vector for LoadNode. An empty text yields a Doc without a
    // document.
    static Doc Load(const std::string& text) {
        std::vector<BYTE> bytes(text.begin(), text.end());
        return Doc(LoadNode(bytes));
    }
    static Doc Create() { return Doc(CreateNode()); }
};

// Reads an attribute in the XML Schema instance namespace from the first element child. It expects
// the attribute to exist and returns an empty string otherwise.
std::u16string RootAttribute(const Doc& doc, const std::u16string& local) {
    auto root = altova::xml::FirstElementChild(doc.GetNode());
    std::u16string value;
    EXPECT_TRUE(altova::xml::GetAttribute(root, altova::xml::kXsiNamespace, local, value));
    return value;
}

TEST(AltovaDocument, SchemaLocationNeedsARootAndFollowsItsNamespace) {
    Doc empty = Doc::Create();
    try {
        // With no root element, this throws InvalidOperationException with the exact message
        // checked below.
        empty.SetSchemaLocation(u"x.xsd");
        FAIL();
    } catch (const altova::InvalidOperationException& e) {
        EXPECT_EQ(e.message(), u"You have to add a root element before setting schema location.");
    }
    // A processing instruction and a comment come before the root, so FirstElementChild has to
    // pass over them.
    Doc withNs = Doc::Load("<?pi x?><!-- c --><s:Root xmlns:s=\"urn:scan\"/>");
    withNs.SetSchemaLocation(u"Scan Schema - 0.26.xsd");
    // With a namespace, the value is the namespace, one space, then the location with its own
    // spaces kept.
    EXPECT_EQ(RootAttribute(withNs, u"schemaLocation"), u"urn:scan Scan Schema - 0.26.xsd");
    Doc noNs = Doc::Load("<Root/>");
    noNs.SetSchemaLocation(u"a.xsd");
    // Without a namespace, the location goes alone into noNamespaceSchemaLocation.
    EXPECT_EQ(RootAttribute(noNs, u"noNamespaceSchemaLocation"), u"a.xsd");
    // Loading no bytes gives no document; releasing drops it.
    EXPECT_FALSE(Doc::Load("").HasDocument());
    EXPECT_TRUE(noNs.HasDocument());
    noNs.ReleaseDocument();
    EXPECT_FALSE(noNs.HasDocument());
}

TEST(AltovaDocument, SavesInTheNamedEncoding) {
    Doc doc = Doc::Load("<s:Root xmlns:s=\"urn:scan\"><s:A>\xC3\xA9</s:A></s:Root>");
    // With true, the output starts with the declaration and a newline, and children are indented
    // two spaces.
    auto utf8 = doc.SaveToBytes(true, u"UTF-8");
    std::string text(utf8.begin(), utf8.end());
    EXPECT_EQ(text.rfind("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<s:Root", 0), 0u) << text;
    EXPECT_NE(text.find("\n  <s:A>\xC3\xA9</s:A>"), std::string::npos) << text;

    // utf-16be writes no byte order mark, so the first unit is 00 followed by '<'.
    auto be = doc.SaveToBytes(false, u"utf-16be");
    ASSERT_GE(be.size(), 4u);
    EXPECT_EQ(be[0], 0x00);
    EXPECT_EQ(be[1], '<');
    // UTF-16 alone is written little-endian with the FF FE mark in front.
    auto le = doc.SaveToBytes(false, u"UTF-16");
    ASSERT_GE(le.size(), 4u);
    EXPECT_EQ(le[0], 0xFF);
    EXPECT_EQ(le[1], 0xFE);
    EXPECT_EQ(le[2], '<');
    EXPECT_EQ(le[3], 0x00);
    // Both read back as the same document.
    for (const auto* bytes : {&be, &le}) {
        // Both forms, with and without the mark, are read back to the same text.
        Doc again = Doc::Load(std::string(bytes->begin(), bytes->end()));
        auto root = altova::xml::FirstElementChild(again.GetNode());
        EXPECT_EQ(altova::xml::GetText(root), u"\u00e9");
    }
    // A one-byte encoding writes what it lacks as a character reference.
    Doc euro = Doc::Load("<R>\xE2\x82\xAC\xC3\xA9</R>");
    // A character ISO-8859-1 lacks becomes a decimal character reference, and one it has is
    // written as its single byte.
    auto latin1 = euro.SaveToBytes(false, u"ISO-8859-1");
    std::string latin(latin1.begin(), latin1.end());
    EXPECT_NE(latin.find("<R>&#8364;\xE9</R>"), std::string::npos) << latin;
    EXPECT_THROW(doc.SaveToBytes(false, u"no-such-encoding"), altova::DataTargetUnavailableException);
    // A name holding a quote and markup is refused like an unknown name.
    EXPECT_THROW(doc.SaveToBytes(false, u"UTF-8\"?><x"), altova::DataTargetUnavailableException);
}

}  // namespace
