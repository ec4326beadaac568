// Hostile documents: each one loads cleanly or fails with the parser's reason; nothing is expanded,
// fetched or read from outside the bytes given.
#include "altova/Exception.h"
#include "altova/XmlRuntime.h"
#include "platform/text.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

// Builds depth nested empty a elements, 7 bytes per level. For example, 2 gives "<a><a></a></a>",
// and 100000 gives 700000 bytes.
std::string Nested(int depth) {
    std::string text;
    for (int i = 0; i < depth; ++i) text += "<a>";
    for (int i = 0; i < depth; ++i) text += "</a>";
    return text;
}

// Builds one element with count distinct attributes a0, a1, and so on, each with value "1". For
// example, 2 gives <r a0="1" a1="1"/>.
std::string ManyAttributes(int count) {
    std::string text = "<r";
    for (int i = 0; i < count; ++i) text += " a" + std::to_string(i) + "=\"1\"";
    return text + "/>";
}

// Prefixes the FF FE byte order mark and follows each character with a zero byte, giving UTF-16
// little-endian. This holds only for ASCII input.
std::string Utf16(const std::string& ascii) {
    std::string out = "\xFF\xFE";
    for (char c : ascii) {
        out.push_back(c);
        out.push_back('\0');
    }
    return out;
}

// Nine entity levels, each naming the one before ten times, so lol9 would stand for 10^8 copies of
// lol. The case expects the DOCTYPE itself to be refused, so none of it is expanded.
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

// One input with its expected outcome. Without reasonPart, only the failure itself is checked.
struct Case {
    const char* name;
    std::string bytes;
    bool loads;
    const char16_t* reasonPart;  // part of the error text, or null
};

TEST(HostileXml, EachCaseLoadsOrFailsCleanly) {
    // The four DOCTYPE forms all expect the same reason. Nesting 200 loads while 100000 fails.
    // Attribute counts of 256 load, but 300 fail even in UTF-16, so the attribute bound does not
    // depend on the encoding.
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
        // Traces the case's name so a failed expectation says which input caused it.
        SCOPED_TRACE(c.name);
        try {
            // Failure arrives as DataSourceUnavailableException. Any other exception escapes the
            // loop and fails the test.
            auto doc = altova::xml::LoadDocument(reinterpret_cast<const BYTE*>(c.bytes.data()), c.bytes.size());
            // Reaching here means the input loaded. That must be expected, and the document must
            // have an element.
            EXPECT_TRUE(c.loads);
            EXPECT_TRUE(altova::xml::FirstElementChild(doc).p != nullptr);
        } catch (const altova::DataSourceUnavailableException& e) {
            EXPECT_FALSE(c.loads) << e.what();
            // Every failure message, whatever the reason, is expected to mention bytes.
            EXPECT_NE(e.message().find(u"bytes"), std::u16string::npos);
            if (c.reasonPart) {
                // The reason is matched only when the case gives a part of it.
                EXPECT_NE(e.message().find(c.reasonPart), std::u16string::npos) << e.what();
            }
        }
    }
}

// The bounds a caller sets for documents known to be small (those of a device): documents at each
// bound load, documents one past it fail with a reason that names it, from bytes and from a file.
TEST(HostileXml, LoadLimitsStopDocumentsJustPastThem) {
    // kBytes is 4194304, kNodes is 100000 and kText is 1048576, passed in that order.
    constexpr ULONG kBytes = 4u << 20, kNodes = 100000, kText = 1u << 20;
    const XMLDOM_LOAD_LIMITS limits{kBytes, kNodes, kText};
    // Joins piece count times, reserving the space first, since some rows reach megabytes.
    auto repeat = [](const std::string& piece, size_t count) {
        std::string text;
        text.reserve(piece.size() * count);
        for (size_t i = 0; i < count; ++i) text += piece;
        return text;
    };
    // A root element of exactly `size` bytes: blanks inside its start tag make no node.
    auto sized = [](size_t size) { return "<r" + std::string(size - 4, ' ') + "/>"; };
    // Empty values keep the bytes small. Count 249 stays under the 256 attributes the previous
    // test allows and gives 250 nodes per element.
    auto elementWithAttributes = [](int count) {
        std::string text = "<a";
        for (int i = 0; i < count; ++i) text += " a" + std::to_string(i) + "=\"\"";
        return text + "/>";
    };
    // Two halves of 524288 plus the one character of &amp; make 1048577, one past kText. Text
    // joined across a reference is counted as one text.
    const std::string half(kText / 2, 'x');
    const char16_t* kMoreNodes = u"more nodes than the parser accepts";
    const char16_t* kLonger = u"longer than the parser accepts";
    // The root counts as a node: r with 99999 a loads, but with 100000 it makes 100001 and fails.
    // The other node rows also reach 100001: 400 elements of 250 nodes, 25000 elements of 1+3
    // nodes, 50000 element-text pairs, or 100000 comments or processing instructions.
    const Case cases[] = {
        {"bytes at the bound", sized(kBytes), true, nullptr},
        {"one byte past", sized(kBytes + 1), false, u"larger than the parser accepts"},
        {"elements at the bound", "<r>" + repeat("<a/>", kNodes - 1) + "</r>", true, nullptr},
        {"one element past", "<r>" + repeat("<a/>", kNodes) + "</r>", false, kMoreNodes},
        {"attributes count as nodes", "<r>" + repeat(elementWithAttributes(249), 400) + "</r>", false, kMoreNodes},
        {"namespace declarations count as nodes",
         "<r>" + repeat("<a xmlns:p=\"u\" xmlns:q=\"v\" xmlns:s=\"w\"/>", kNodes / 4) + "</r>", false, kMoreNodes},
        {"texts between elements count as nodes", "<r>" + repeat("<a/>x", kNodes / 2) + "</r>", false, kMoreNodes},
        {"comments count as nodes", "<r>" + repeat("<!---->", kNodes) + "</r>", false, kMoreNodes},
        {"processing instructions count as nodes", "<r>" + repeat("<?p?>", kNodes) + "</r>", false, kMoreNodes},
        {"text at the bound", "<r>" + std::string(kText, 'x') + "</r>", true, nullptr},
        {"text one byte past", "<r>" + std::string(kText + 1, 'x') + "</r>", false, kLonger},
        {"text of pieces joined by references", "<r>" + half + "&amp;" + half + "</r>", false, kLonger},
        {"texts apart at the bound", "<r>" + std::string(kText, 'x') + "<a/>" + std::string(kText, 'x') + "</r>",
         true, nullptr},
        {"CDATA one byte past", "<r><![CDATA[" + std::string(kText + 1, 'x') + "]]></r>", false, kLonger},
        {"attribute value one byte past", "<r a=\"" + std::string(kText + 1, 'x') + "\"/>", false, kLonger},
        {"comment one byte past", "<r><!--" + std::string(kText + 1, 'x') + "--></r>", false, kLonger},
        {"processing instruction one byte past", "<r><?p " + std::string(kText + 1, 'x') + "?></r>", false,
         kLonger},
    };
    // The random seed and the address of limits keep the temporary file's name apart between runs.
    const std::string file = (std::filesystem::temp_directory_path() /
                              ("qv-xml-limits-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
                               "-" + std::to_string(reinterpret_cast<uintptr_t>(&limits))))
                                 .string();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The byte bound is also the most of a file that is read; the others hold in the parse.
        const bool bytesRow = &c < cases + 2;
        // The temporary stream truncates, writes and closes within this statement, before the file
        // is loaded.
        if (bytesRow) std::ofstream(file, std::ios::binary | std::ios::trunc) << c.bytes;
        for (bool fromFile : {false, true}) {
            // Rows other than the byte rows are loaded from bytes only.
            if (fromFile && !bytesRow) continue;
            SCOPED_TRACE(fromFile ? "from a file" : "from bytes");
            try {
                // The path is converted to UTF-16 for the file overload, which takes the same
                // limits.
                auto doc = fromFile ? altova::xml::LoadDocument(plat::Utf8ToUtf16(file), &limits)
                                    : altova::xml::LoadDocument(reinterpret_cast<const BYTE*>(c.bytes.data()),
                                                                c.bytes.size(), &limits);
                EXPECT_TRUE(c.loads);
            } catch (const altova::DataSourceUnavailableException& e) {
                EXPECT_FALSE(c.loads) << e.what();
                if (c.reasonPart) {
                    EXPECT_NE(e.message().find(c.reasonPart), std::u16string::npos) << e.what();
                }
            }
        }
        // Without bounds of its own, the document loads (only the DOM's byte bound holds).
        EXPECT_NO_THROW(altova::xml::LoadDocument(reinterpret_cast<const BYTE*>(c.bytes.data()), c.bytes.size()));
    }
    std::filesystem::remove(file);

    // One byte past the DOM's own bound, with no limits passed.
    const std::string tooLarge(XMLDOM_MAX_DOCUMENT_BYTES + 1, ' ');
    try {
        altova::xml::LoadDocument(reinterpret_cast<const BYTE*>(tooLarge.data()), tooLarge.size());
        ADD_FAILURE() << "a document past the DOM's own bound loaded";
    } catch (const altova::DataSourceUnavailableException& e) {
        EXPECT_NE(e.message().find(u"larger than the parser accepts"), std::u16string::npos) << e.what();
    }
    // Bounds belong to a document of this DOM only.
    EXPECT_EQ(XMLDOMSetLoadLimits(nullptr, &limits), E_POINTER);
}

}  // namespace
