// Hostile documents: each one loads cleanly or fails with the parser's reason; nothing is expanded,
// fetched or read from outside the bytes given.
#include "altova/Exception.h"
#include "altova/XmlRuntime.h"

#include <gtest/gtest.h>

#include <string>

namespace {

std::string Nested(int depth) {
    std::string text;
    for (int i = 0; i < depth; ++i) text += "<a>";
    for (int i = 0; i < depth; ++i) text += "</a>";
    return text;
}

std::string ManyAttributes(int count) {
    std::string text = "<r";
    for (int i = 0; i < count; ++i) text += " a" + std::to_string(i) + "=\"1\"";
    return text + "/>";
}

std::string Utf16(const std::string& ascii) {
    std::string out = "\xFF\xFE";
    for (char c : ascii) {
        out.push_back(c);
        out.push_back('\0');
    }
    return out;
}

const char kLaughs[] =
    "<?xml version=\"1.0\"?><!DOCTYPE lolz [<!ENTITY lol \"lol\">"
    "<!ENTITY lol2 \"&lol;&lol;&lol;&lol;&lol;&lol;&lol;&lol;&lol;&lol;\">"
    "<!ENTITY lol3 \"&lol2;&lol2;&lol2;&lol2;&lol2;&lol2;&lol2;&lol2;&lol2;&lol2;\">"
    "<!ENTITY lol4 \"&lol3;&lol3;&lol3;&lol3;&lol3;&lol3;&lol3;&lol3;&lol3;&lol3;\">"
    "<!ENTITY lol5 \"&lol4;&lol4;&lol4;&lol4;&lol4;&lol4;&lol4;&lol4;&lol4;&lol4;\">"
    "<!ENTITY lol6 \"&lol5;&lol5;&lol5;&lol5;&lol5;&lol5;&lol5;&lol5;&lol5;&lol5;\">"
    "<!ENTITY lol7 \"&lol6;&lol6;&lol6;&lol6;&lol6;&lol6;&lol6;&lol6;&lol6;&lol6;\">"
    "<!ENTITY lol8 \"&lol7;&lol7;&lol7;&lol7;&lol7;&lol7;&lol7;&lol7;&lol7;&lol7;\">"
    "<!ENTITY lol9 \"&lol8;&lol8;&lol8;&lol8;&lol8;&lol8;&lol8;&lol8;&lol8;&lol8;\">]><lolz>&lol9;</lolz>";

struct Case {
    const char* name;
    std::string bytes;
    bool loads;
    const char16_t* reasonPart;  // part of the error text, or null
};

TEST(HostileXml, EachCaseLoadsOrFailsCleanly) {
    const Case cases[] = {
        {"billion laughs", kLaughs, false, u"DTD is prohibited."},
        {"external entity",
         "<!DOCTYPE r [<!ENTITY x SYSTEM \"file:///etc/passwd\">]><r>&x;</r>", false, u"DTD is prohibited."},
        {"external DTD over the network", "<!DOCTYPE r SYSTEM \"http://127.0.0.1:9/x.dtd\"><r/>", false,
         u"DTD is prohibited."},
        {"parameter entities", "<!DOCTYPE r [<!ENTITY % p SYSTEM \"http://127.0.0.1:9/p\"> %p;]><r/>", false,
         u"DTD is prohibited."},
        {"undeclared entity", "<r>&x;</r>", false, u"x"},
        {"deep nesting", Nested(100000), false, nullptr},
        {"nesting within the limit", Nested(200), true, nullptr},
        {"huge attribute count", ManyAttributes(50000), false, u"more attributes than the parser accepts"},
        {"huge attribute count in UTF-16", Utf16(ManyAttributes(300)), false, u"more attributes"},
        {"attributes within the limit", ManyAttributes(256), true, nullptr},
        {"equal signs in values and comments", "<!-- " + std::string(400, '=') + " --><r a=\"" + std::string(400, '=') + "\"/>", true, nullptr},
        {"ISO-2022 declared", "<?xml version=\"1.0\" encoding=\"ISO-2022-JP\"?><r/>", false, u"encoding is not supported"},
        {"UTF-7 declared", "<?xml version='1.0' encoding='utf-7'?><r/>", false, u"encoding is not supported"},
        {"UCS-4", std::string("\0\0\0<\0\0\0r\0\0\0/\0\0\0>", 16), false, u"encoding is not supported"},
        {"duplicate attribute", "<r a=\"1\" a=\"2\"/>", false, nullptr},
        {"unbound prefix", "<x:r/>", false, nullptr},
        {"unknown declared encoding", "<?xml version=\"1.0\" encoding=\"x-no-such\"?><r/>", false, nullptr},
        {"invalid UTF-8", "<r>\xFF\xFE\xC3</r>", false, nullptr},
        {"UTF-16 declared, UTF-8 given", "<?xml version=\"1.0\" encoding=\"UTF-16\"?><r/>", false, nullptr},
        {"truncated element", "<r><a>text</a", false, nullptr},
        {"truncated in a character", "<r>\xC3", false, nullptr},
        {"truncated UTF-16", std::string("\xFF\xFE<\0r\0/", 7), false, nullptr},
        {"only a byte-order mark", "\xEF\xBB\xBF", false, nullptr},
        {"zero byte inside", std::string("<r>a\0b</r>", 10), false, nullptr},
        {"two roots", "<a/><b/>", false, nullptr},
        {"text outside the root", "<a/>text", false, nullptr},
        {"large text", "<r>" + std::string(1 << 20, 'x') + "</r>", true, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        try {
            auto doc = altova::xml::LoadDocument(reinterpret_cast<const BYTE*>(c.bytes.data()), c.bytes.size());
            EXPECT_TRUE(c.loads);
            EXPECT_TRUE(altova::xml::FirstElementChild(doc).p != nullptr);
        } catch (const altova::DataSourceUnavailableException& e) {
            EXPECT_FALSE(c.loads) << e.what();
            EXPECT_NE(e.message().find(u"bytes"), std::u16string::npos);
            if (c.reasonPart) {
                EXPECT_NE(e.message().find(c.reasonPart), std::u16string::npos) << e.what();
            }
        }
    }
}

}  // namespace
