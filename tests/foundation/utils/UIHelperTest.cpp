// The command line, the language map, pseudo-localised text, the UI-testing flags and the
// shutdown message.
#include <gtest/gtest.h>
#include <windows.h>

#include "foundation/utils/CommandLine.h"
#include "foundation/utils/LanguageMap.h"
#include "foundation/utils/ShutdownHelper.h"
#include "foundation/utils/UIHelper.h"
#include "platform/regseed.h"
#include "platform/text.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/ScopedRoot.h"

#include <algorithm>
#include <utility>
#include <vector>

namespace {

using QVUtils::CCommandLine;

// Arguments starting with "/" or "-" are switches, named by the text after that one mark and
// matched without regard to case; a switch takes the next argument as its value only if that
// argument is no switch, so "/b" before "-C" keeps an empty value.
TEST(CommandLineTest, SwitchesTakeTheNextPlainArgumentAsTheirValue) {
    CCommandLine line(u"prog.exe /a x /b -C y z /a w / -");
    EXPECT_EQ(line.GetProgramPath(), u"prog.exe");
    EXPECT_EQ(line.GetFirstArgument(), u"/a");
    EXPECT_EQ(line.GetArgumentText(), u"/a x /b -C y z /a w / -");
    std::u16string value;
    EXPECT_TRUE(line.GetValue(u"A", value));
    EXPECT_EQ(value, u"w");  // a later occurrence replaces the value
    EXPECT_TRUE(line.GetValue(u"b", value));
    EXPECT_EQ(value, u"");
    EXPECT_TRUE(line.GetValue(u"c", value));
    EXPECT_EQ(value, u"y");  // "z" follows a switch that has its value: ignored
    EXPECT_TRUE(line.HasSwitch(u"B"));
    EXPECT_EQ(line.GetSwitches().size(), 3u);  // a lone mark is no switch
    // Unescaped, the /path argument is "C:\\x\\" in quotes: the inner two backslashes stay two,
    // and the two before the closing quote give one, leaving C:\\x\.
    CCommandLine quoted(u"\"C:\\Program Files\\p.exe\" /user \"DOMAIN\\a b\" /path \"C:\\\\x\\\\\" \"q\"\"r\"");
    EXPECT_EQ(quoted.GetProgramPath(), u"C:\\Program Files\\p.exe");
    EXPECT_TRUE(quoted.GetValue(u"user", value));
    EXPECT_EQ(value, u"DOMAIN\\a b");
    EXPECT_TRUE(quoted.GetValue(u"path", value));
    EXPECT_EQ(value, u"C:\\\\x\\");  // two backslashes stay; two before a quote give one
    CCommandLine alone(u"prog.exe");
    EXPECT_EQ(alone.GetFirstArgument(), u"");
    EXPECT_TRUE(alone.GetSwitches().empty());
}

// Command lines a hostile or careless caller may give: nothing is read outside the text, and the
// switches follow the rules above.
TEST(CommandLineTest, HostileCommandLines) {
    // 5001 is 2 × 2500 + 1, so the flood ends in the odd case: 2500 backslashes and a literal
    // quote, and " /x" stays a separate switch.
    const std::u16string flood(5001, u'\\');
    const std::u16string longValue(40000, u'v');
    // Switches are expected in ascending name order, as GetSwitches yields them: "/ - // -- /a"
    // gives "-", "/", "a" although "//" comes first. An unterminated quote runs to the end of the
    // line as one argument, and tabs split like blanks.
    struct Case {
        std::u16string line;
        std::u16string firstArgument, argumentText;
        std::vector<std::pair<std::u16string, std::u16string>> switches;
    } cases[] = {
        {u"prog.exe \"unterminated /a x", u"unterminated /a x", u"unterminated /a x", {}},
        {u"prog.exe / - // -- /a", u"/", u"/ - // -- /a", {{u"-", u""}, {u"/", u""}, {u"a", u""}}},
        {u"prog.exe\t/a\tx\t/b", u"/a", u"/a\tx\t/b", {{u"a", u"x"}, {u"b", u""}}},
        // the first argument's text as split does not occur in the line: the whole line
        {u"prog.exe \"a\"\"b\" /c", u"a\"b", u"prog.exe \"a\"\"b\" /c", {{u"c", u""}}},
        {u"prog.exe /a \"x y\" /a= /b \"\"", u"/a", u"/a \"x y\" /a= /b \"\"",
         {{u"a", u"x y"}, {u"a=", u""}, {u"b", u""}}},
        // 2n + 1 backslashes before a quote: n of them and the quote itself
        {u"prog.exe " + flood + u"\" /x", flood.substr(0, 2500) + u"\"", flood.substr(0, 2500) + u"\" /x", {{u"x", u""}}},
        {u"prog.exe /v " + longValue, u"/v", u"/v " + longValue, {{u"v", longValue}}},
        {u"prog.exe", u"", u"", {}},
    };
    for (const Case& c : cases) {
        // Each char16_t is narrowed to a char, enough for these ASCII lines; min keeps short lines
        // such as "prog.exe" within bounds.
        SCOPED_TRACE(std::string(c.line.begin(), c.line.begin() + std::min<size_t>(c.line.size(), 40)));
        CCommandLine line(c.line);
        EXPECT_EQ(line.GetProgramPath(), u"prog.exe");
        EXPECT_EQ(line.GetFirstArgument(), c.firstArgument);
        EXPECT_EQ(line.GetArgumentText(), c.argumentText);
        const std::vector<std::pair<std::u16string, std::u16string>> switches(line.GetSwitches().begin(),
                                                                              line.GetSwitches().end());
        EXPECT_EQ(switches, c.switches);
    }
    // an empty line is the program's own path and nothing else
    CCommandLine empty(u"");
    EXPECT_FALSE(empty.GetProgramPath().empty());
    EXPECT_TRUE(empty.GetSwitches().empty());
    EXPECT_EQ(empty.GetArgumentText(), u"");
}

TEST(LanguageMapTest, EveryLanguageButKoreanIsEnglish) {
    qvtest::ScopedRoot root;
    // this program may be run again with /langid (below): the switch then decides
    CCommandLine line;
    std::u16string forced;
    // A CCommandLine built without text reads this process's own command line, where the test
    // below puts /langid for its child runs.
    bool switched = line.GetValue(u"langid", forced);
    LANGID korean = 1042;
    for (LANGID requested : {LANGID(1042), LANGID(1031), LANGID(2052), LANGID(0x0401), LANGID(0)}) {
        // With the switch, the forced language replaces each requested one: a run with 1042
        // expects 1042 five times, one with 1031 expects 1033 five times.
        LANGID expected = switched ? (_wtoi(forced.c_str()) == korean ? korean : 1033)
                                   : (requested == korean ? korean : 1033);
        EXPECT_EQ(QVUtils::CLanguageMap::MapLanguageID(requested), expected) << requested;
    }
}

TEST(LanguageMapTest, TheLangidSwitchReplacesTheRequestedLanguage) {
    if (CCommandLine().HasSwitch(u"langid")) return;  // this is the run below
    WCHAR self[MAX_PATH];
    GetModuleFileNameW(nullptr, self, MAX_PATH);
    std::string program = plat::Utf16ToUtf8(self);
    qvtest::ScopedRoot root;
    for (const char* language : {"1042", "1031"}) {
        // language[3] is '2' only for "1042", so that child gets "/langid" and the other
        // "-LANGID", covering both marks and a name in another case.
        EXPECT_EQ(qvtest::RunWithRoot({program, "--gtest_filter=LanguageMapTest.EveryLanguageButKoreanIsEnglish",
                                       language[3] == '2' ? "/langid" : "-LANGID", language},
                                      root.Path()),
                  0)
            << language;
    }
}

// Each line is wrapped in "{ " and " }", and text of several lines once more as a whole; line
// breaks stay outside the braces and a blank line becomes "{}". The filled form pads each side:
// one fill character for "A", three for the 13 characters of "Insert the CD".
TEST(UIHelperTest, PseudoLocalisedText) {
    struct Case {
        const char16_t* text;
        const char16_t* plain;
        const char16_t* filled;
    } cases[] = {
        {u"A", u"{ A }", u"{_ A _}"},
        {u"A\nB", u"{{ A }\n{ B }}", u"{{_ A _}\n{_ B _}}"},
        {u"A\n", u"{ A }\n", u"{_ A _}\n"},
        {u"A\r\n\r\nB\n", u"{{ A }\r\n{}\r\n{ B }}\n", u"{{_ A _}\r\n{}\r\n{_ B _}}\n"},
        {u"", u"", u""},
        {u"Insert the CD", u"{ Insert the CD }", u"{___ Insert the CD ___}"},
        {u"0123456789012345678901234567890123456789", u"{ 0123456789012345678901234567890123456789 }",
         u"{______ _ 0123456789012345678901234567890123456789 ______ _}"},  // 8 fill characters
    };
    QVUtils::CUIHelper helper;
    for (const Case& c : cases) {
        std::u16string text = c.text;
        helper.PseudoLocalize(text);
        EXPECT_EQ(text, c.plain);
        EXPECT_EQ(QVUtils::CUIHelper::PseudoLocalized(c.text, true), c.filled);
    }
}

TEST(UIHelperTest, TestingValuesAreReadOnlyWhenTestingIsOn) {
    // "On" counts only as the DWORD 1; a 0 or a string turns testing off and the other values are
    // ignored. LangID 0x412 is 1042 and is used only when no language was requested; with 1031
    // requested the result is 1033.
    struct Case {
        const char* values;  // REGEDIT4 values of the UITesting key, or null for no key
        LANGID requested;
        bool testing, pseudo;
        LANGID language;
    } cases[] = {
        {nullptr, 0, false, false, 1033},
        {"\"On\"=dword:00000000\n\"UsePseudoStrings\"=dword:00000001\n\"LangID\"=dword:00000412\n", 0, false, false, 1033},
        {"\"On\"=dword:00000001\n\"UsePseudoStrings\"=dword:00000001\n\"LangID\"=dword:00000412\n", 0, true, true, 1042},
        {"\"On\"=dword:00000001\n\"LangID\"=dword:00000412\n", 1031, true, false, 1033},  // a language was given
        {"\"On\"=\"1\"\n\"UsePseudoStrings\"=dword:00000001\n", 0, false, false, 1033},     // "On" is not a DWORD
    };
    for (const Case& c : cases) {
        qvtest::ScopedRoot root;
        if (c.values) {
            ASSERT_FALSE(plat::SeedRegistryUtf8(std::string("REGEDIT4\n[HKEY_CURRENT_USER\\SOFTWARE\\ZQ\\QV\\UITesting]\n") +
                                                c.values));
        }
        // Both flags start true so the cases show GetUIFlags clearing them, not just leaving them.
        bool testing = true, pseudo = true;
        LANGID language = c.requested;
        QVUtils::CUIHelper::GetUIFlags(testing, pseudo, language);
        EXPECT_EQ(testing, c.testing) << (c.values ? c.values : "no key");
        EXPECT_EQ(pseudo, c.pseudo) << (c.values ? c.values : "no key");
        // In a /langid child the forced language decides, so the language is checked only in the
        // plain run.
        if (!CCommandLine().HasSwitch(u"langid")) {
            EXPECT_EQ(language, c.language);
        }
    }
}

TEST(ShutdownHelperTest, TheMessageIsNamedAfterTheModelWithUnderscoresForBlanks) {
    // The name is the prefix plus the model with each blank turned into an underscore, one for
    // one; an empty model leaves the bare prefix. Equal names register the same message, so equal
    // ids mean equal names.
    UINT two = QVUtils::CShutdownHelper::GetWmShutdownMessage(u"Quorvel  4400");
    EXPECT_EQ(two, RegisterWindowMessageW(u"WM_ZQ_SHUTDOWN_MESSAGE_Quorvel__4400"));
    EXPECT_NE(two, RegisterWindowMessageW(u"WM_ZQ_SHUTDOWN_MESSAGE_Quorvel 4400"));
    EXPECT_EQ(QVUtils::CShutdownHelper::GetWmShutdownMessage(u""), RegisterWindowMessageW(u"WM_ZQ_SHUTDOWN_MESSAGE_"));
}

}  // namespace
