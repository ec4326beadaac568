// The dialog template reader and the link control's markup, on well-formed and hostile input.
#include <gtest/gtest.h>
#include <windows.h>

#include <vector>

#include "platform/dialogtemplate.h"
#include "platform/linkmarkup.h"
#include "tests/platform/ui/ui_test.h"

namespace {

// Copies a dialog template into a vector of exactly the resource's size, so each parse reads its
// own allocation.
std::vector<uint8_t> Resource(int id) {
    HRSRC found = FindResourceW(nullptr, MAKEINTRESOURCEW(id), RT_DIALOG);
    const auto* data = static_cast<const uint8_t*>(LockResource(LoadResource(nullptr, found)));
    return std::vector<uint8_t>(data, data + SizeofResource(nullptr, found));
}

TEST(TemplateTest, BothLayoutsReadAsTheResourceCompilerWroteThem) {
    plat::ui::DialogTemplateInfo info;
    std::vector<uint8_t> extended = Resource(IDD_CONTROLS);
    ASSERT_TRUE(plat::ui::ParseDialogTemplate(extended.data(), extended.size(), info));
    EXPECT_TRUE(info.extended);
    EXPECT_EQ(info.style, DS_SETFONT | DS_MODALFRAME | DS_CENTER | WS_POPUP | WS_CAPTION);
    EXPECT_EQ(info.title, u"Controls");
    EXPECT_EQ(info.face, u"Microsoft Sans Serif");
    EXPECT_EQ(info.pointSize, 9);
    ASSERT_EQ(info.items.size(), 6u);
    EXPECT_EQ(info.items[0].style, BS_DEFPUSHBUTTON | WS_TABSTOP | WS_CHILD | WS_VISIBLE);
    EXPECT_TRUE(info.items[0].windowClass.isOrdinal);
    // 0x80 is the ordinal of the predefined Button class, which is how a push button's class is
    // written in a template.
    EXPECT_EQ(info.items[0].windowClass.ordinal, 0x80);
    // A class without a predefined ordinal is kept by its name.
    EXPECT_EQ(info.items[4].windowClass.text, u"SysLink");
    // SS_TYPEMASK separates a static control's type from its other style bits.
    EXPECT_EQ(info.items[5].style & SS_TYPEMASK, static_cast<DWORD>(SS_BITMAP));
    std::vector<uint8_t> plain = Resource(IDD_PLAIN);
    ASSERT_TRUE(plat::ui::ParseDialogTemplate(plain.data(), plain.size(), info));
    EXPECT_FALSE(info.extended);
    EXPECT_EQ(info.x, 10);
    EXPECT_EQ(info.items[1].id, static_cast<uint32_t>(IDC_TEXT));
    EXPECT_EQ(info.items[1].style & SS_TYPEMASK, static_cast<DWORD>(SS_RIGHT));
    // the extended style sits at byte 4 of the plain layout and byte 8 of the extended one
    EXPECT_EQ(plain[4] | (plain[5] << 8), 0);
    // Bytes 2 and 3 of the extended layout hold its 0xFFFF signature; words are little-endian, so
    // the low byte comes first.
    EXPECT_EQ(extended[2] | (extended[3] << 8), 0xFFFF);
}

TEST(TemplateTest, HostileTemplatesAreRefusedWithoutReadingPastTheirEnd) {
    std::vector<uint8_t> good = Resource(IDD_CONTROLS);
    plat::ui::DialogTemplateInfo info;
    // every cut of a good template is refused (each is its own allocation, so ASan sees overreads)
    for (size_t size = 0; size < good.size() - 1; ++size) {
        // Every size from 0 up to two bytes short of the whole template is tried, and the size is
        // printed with any failure.
        std::vector<uint8_t> cut(good.begin(), good.begin() + static_cast<long>(size));
        EXPECT_FALSE(plat::ui::ParseDialogTemplate(cut.data(), cut.size(), info)) << size;
    }
    // The first case is extended (version 1, signature 0xFFFF) and claims 65535 items at bytes 16
    // and 17; the second has a title with no terminating zero; the third is plain, and its 0xFFFF
    // at byte 18 says a menu ordinal follows, but the bytes end there.
    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
    } cases[] = {
        {"65535 items in 26 bytes", {0x01, 0, 0xFF, 0xFF, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF, 0, 0, 0, 0,
                                     0, 0, 0, 0}},
        {"an unterminated title", {0x01, 0, 0xFF, 0xFF, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                   0, 0, 0, 'T', 0, 'i', 0}},
        {"an ordinal menu cut short", {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF}},
    };
    for (const Case& c : cases)
        EXPECT_FALSE(plat::ui::ParseDialogTemplate(c.bytes.data(), c.bytes.size(), info)) << c.what;
    // A null pointer is refused even when the size is nonzero.
    EXPECT_FALSE(plat::ui::ParseDialogTemplate(nullptr, 100, info));
}

TEST(TemplateTest, LinkMarkup) {
    // Each case gives the markup, the text left once the links are taken out, and each link's URL
    // in order; markup that does not form a complete link stays as text.
    struct Case {
        const char16_t* markup;
        const char16_t* text;
        std::vector<std::u16string> urls;
    } cases[] = {
        {u"Go to <a href=\"http://x.test\">x</a>.", u"Go to x.", {u"http://x.test"}},
        {u"<A HREF='a' ID=\"one\">first</A><a>second</a>", u"firstsecond", {u"a", u""}},
        {u"<a href=plain>bare</a>", u"bare", {u"plain"}},
        {u"<a href=\"open>text", u"<a href=\"open>text", {}},       // an unterminated value
        {u"<a href=\"u\">no end", u"<a href=\"u\">no end", {}},      // no </a>: text
        {u"<abbr>x</abbr> <a>in<a>ner</a>", u"<abbr>x</abbr> in<a>ner", {u""}},
        {u"< a>not a tag</a>", u"< a>not a tag</a>", {}},
    };
    // Tag and attribute names match in any case, values may be in double, single or no quotes, and
    // an <a> without href gives an empty URL. A link ends at its first </a>, so a nested <a> stays
    // in the text.
    for (const Case& c : cases) {
        plat::ui::LinkMarkup markup = plat::ui::ParseLinkMarkup(c.markup);
        EXPECT_EQ(markup.text, c.text);
        // The first five characters of the markup name the failing case.
        ASSERT_EQ(markup.items.size(), c.urls.size()) << std::string(c.markup, c.markup + 5);
        for (size_t i = 0; i < c.urls.size(); ++i) EXPECT_EQ(markup.items[i].url, c.urls[i]);
    }
    // A 3000-character URL and a 100-character id are cut to fit a link item.
    plat::ui::LinkMarkup ids = plat::ui::ParseLinkMarkup(u"<a href=\"" + std::u16string(3000, u'u') + u"\" id=\"" +
                                                         std::u16string(100, u'i') + u"\">t</a>");
    ASSERT_EQ(ids.items.size(), 1u);
    // 2083 and 47 are the lengths of the URL and id buffers of a common-controls link item, less
    // their terminators.
    EXPECT_EQ(ids.items[0].url.size(), 2083u);  // what a link item can carry
    EXPECT_EQ(ids.items[0].id.size(), 47u);
    // begin and end index the link's text within markup.text, with end excluded.
    EXPECT_EQ(ids.text.substr(ids.items[0].begin, ids.items[0].end - ids.items[0].begin), u"t");
}

}  // namespace
