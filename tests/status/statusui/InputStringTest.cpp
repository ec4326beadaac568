// The argument text of the status interface: pairs ended by ";" or ",", keys without regard to
// letter case, and texts a hostile or broken caller may send.
#include "status/statusui/InputString.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace {

using Pairs = std::vector<std::pair<std::u16string, std::u16string>>;

Pairs Decompose(const std::u16string& text) {
    QVUtils::InputMap map;
    map.insert_or_assign(u"STALE", u"left from before");
    QVUtils::DecomposeInputString(text.c_str(), map);
    return Pairs(map.begin(), map.end());
}

TEST(InputStringTest, PairsAndHostileTexts) {
    const std::u16string longValue(100000, u'v');
    struct Case {
        std::u16string text;
        Pairs pairs;  // in the map's order (letter case ignored)
    } cases[] = {
        {u"FRIENDLYNAME=P1;JOBID=12;SERIALNUMBER=S1;DOCNAME=D;MONITORNAME=M;CALLSTATE=PRIMARY;",
         {{u"CALLSTATE", u"PRIMARY"}, {u"DOCNAME", u"D"}, {u"FRIENDLYNAME", u"P1"}, {u"JOBID", u"12"},
          {u"MONITORNAME", u"M"}, {u"SERIALNUMBER", u"S1"}}},
        {u"A=1,B=2;D=3", {{u"A", u"1"}, {u"B", u"2"}, {u"D", u"3"}}},
        // a comma in a value cuts it; the rest up to the next "=" becomes the next key
        {u"DOCNAME=a,b;JOBID=5;", {{u"b;JOBID", u"5"}, {u"DOCNAME", u"a"}}},
        {u"A=1;trailing text", {{u"A", u"1"}}},
        {u"a=1;A=2;", {{u"a", u"2"}}},  // a repeated key replaces the value, whatever its case
        {u" K = v ;", {{u" K ", u" v "}}},  // nothing is trimmed
        {u"k==v;x=", {{u"k", u"=v"}, {u"x", u""}}},
        {u"A=1;;B=2", {{u";B", u"2"}, {u"A", u"1"}}},
        {u"", {}},
        {u";;;,,,", {}},
        {u"=", {{u"", u""}}},
        {u"=;=,=", {{u"", u""}}},
        {u"K=\r\n\t\x1F\xFFFF\xD800;", {{u"K", u"\r\n\t\x1F\xFFFF\xD800"}}},
        {u"LONG=" + longValue, {{u"LONG", longValue}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.text.begin(), c.text.begin() + std::min<size_t>(c.text.size(), 40)));
        EXPECT_EQ(Decompose(c.text), c.pairs);
    }
    QVUtils::InputMap map;
    QVUtils::DecomposeInputString(u"friendlyname=P;jobid=5;", map);
    EXPECT_EQ(map[u"FRIENDLYNAME"], u"P");
    EXPECT_EQ(map[u"JOBID"], u"5");
    QVUtils::DecomposeInputString(nullptr, map);
    EXPECT_TRUE(map.empty());
}

TEST(InputStringTest, ExtractDataReturnsThePositionAfterThePair) {
    const std::u16string text = u"A=1,B=2";
    std::u16string key = u"old", value = u"old";
    const WCHAR* next = QVUtils::ExtractData(text.c_str(), key, value);
    EXPECT_EQ(next, text.c_str() + 4);
    EXPECT_EQ(key, u"A");
    EXPECT_EQ(value, u"1");
    next = QVUtils::ExtractData(next, key, value);
    EXPECT_EQ(next, text.c_str() + text.size());  // the value ran to the end: the end of the text
    EXPECT_EQ(QVUtils::ExtractData(next, key, value), nullptr);
    EXPECT_EQ(key, u"");
    EXPECT_EQ(value, u"");
    EXPECT_EQ(QVUtils::ExtractData(nullptr, key, value), nullptr);
    key = u"old";
    EXPECT_EQ(QVUtils::ExtractData(u"no pair here", key, value), nullptr);
    EXPECT_EQ(key, u"");
}

}  // namespace
