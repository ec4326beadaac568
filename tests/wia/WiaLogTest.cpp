// The WIA driver's log: function trace lines and their nesting, HRESULT and property names, value
// names, the transfer-context dump and the item type line.
#include "tests/wia/WiaTestLog.h"
#include "wia/FunctionTrace.h"
#include "wia/WiaLogLines.h"
#include "wia/WiaNames.h"

#include <gmock/gmock.h>

#include <algorithm>

namespace {

using ::testing::MatchesRegex;
using wiatest::WiaLogTest;

// Keeps only the trace lines, the entries marked +++ and the exits marked ---, dropping blank
// lines, information lines and anything else the log holds.
std::vector<std::string> Traced(const std::vector<std::string>& lines) {
    std::vector<std::string> out;
    for (const std::string& line : lines)
        if (line.find("+++") != std::string::npos || line.find("---") != std::string::npos) out.push_back(line);
    return out;
}

// An exit line up to its times.
std::string Exit(const std::string& line) { return line.substr(0, line.find(" : Elapsed: ")); }

TEST_F(WiaLogTest, TraceLinesNestAndEndWithTheirResult) {
    {
        ZQWIA::FunctionTrace outer(u"ZQWIA::CZQWiaMiniDrv2::drvAcquireItemData");
        {
            ZQWIA::FunctionTrace inner(u"Inner");
            // Each nested trace shows one kind of result: a known HRESULT, an HRESULT with no
            // name, a bool, and no Return call at all.
            inner.Return(E_INVALIDARG);
        }
        {
            ZQWIA::FunctionTrace unknown(u"Unknown");
            unknown.Return(static_cast<HRESULT>(0x80991234));
        }
        {
            ZQWIA::FunctionTrace flag(u"Flag");
            flag.Return(false);
        }
        { ZQWIA::FunctionTrace plain(u"Plain"); }
        outer.Return(S_OK);
    }
    std::vector<std::string> lines = Traced(Lines());
    // Five traces, each with an entry and an exit line: the outer entry at 0, each inner pair in
    // turn (1/2, 3/4, 5/6, 7/8), and the outer exit at 9.
    ASSERT_EQ(lines.size(), 10u);
    // The tail of every entry line: a date and a time with fractional seconds, then a millisecond
    // tick.
    const char* entry = " : [0-9]+/[0-9]+/[0-9]+ [0-9]+:[0-9]+:[0-9]+\\.[0-9]+, LogTick\\(ms\\): [0-9]+";
    EXPECT_THAT(lines[0], MatchesRegex(std::string("\\+\\+\\+ZQWIA::CZQWiaMiniDrv2::drvAcquireItemData") + entry));
    // One level of nesting indents by five spaces; the outer trace starts at the margin.
    EXPECT_THAT(lines[1], MatchesRegex(std::string("     \\+\\+\\+Inner") + entry));
    // Exit cuts off the timing tail so the result can be compared exactly: E_INVALIDARG prints as
    // its hex value 0x80070057 followed by its name.
    EXPECT_EQ(Exit(lines[2]), "     ---Inner : hr=0x80070057 (E_INVALIDARG)");
    EXPECT_THAT(lines[2], MatchesRegex(".* : Elapsed: [0-9]+ms, LogTick\\(ms\\): [0-9]+"));
    // An HRESULT with no name keeps its hex value and is labelled Unknown.
    EXPECT_EQ(Exit(lines[4]), "     ---Unknown : hr=0x80991234 (Unknown)");
    // A bool result prints as FALSE, with no hr= part.
    EXPECT_EQ(Exit(lines[6]), "     ---Flag : FALSE");
    // Without a Return call, the exit line carries only the function's name.
    EXPECT_EQ(Exit(lines[8]), "     ---Plain");
    // S_OK prints as 0x0, without leading zeros.
    EXPECT_EQ(Exit(lines[9]), "---ZQWIA::CZQWiaMiniDrv2::drvAcquireItemData : hr=0x0 (S_OK)");
    // Every exit line is followed by an empty line.
    std::vector<std::string> all = Lines();
    // Searched in the full log, because Traced drops the blank lines this check needs.
    auto exit = std::find(all.begin(), all.end(), lines[9]);
    ASSERT_NE(exit + 1, all.end());
    EXPECT_EQ(*(exit + 1), "");
}

TEST_F(WiaLogTest, DisabledTraceLevelStillMovesTheIndentation) {
    // Only the information level is on, so neither trace writes a line.
    SeedLog(ZQWIA::kWiaLogInfo);  // information only, no trace lines
    {
        ZQWIA::FunctionTrace outer(u"Outer");
        ZQWIA::FunctionTrace inner(u"Inner");
        // Written after ten spaces: both traces still add their five-space levels even though
        // their lines are off.
        ZQWIA::WiaLog(ZQWIA::kWiaLogInfo, u"inside %d", 2);
    }
    // Back at the margin once both traces have left their scope.
    ZQWIA::WiaLog(ZQWIA::kWiaLogInfo, u"outside");
    std::vector<std::string> lines = Lines();
    EXPECT_TRUE(Traced(lines).empty());
    EXPECT_TRUE(HasLine("          inside 2"));
    EXPECT_TRUE(HasLine("outside"));
}

TEST(WiaNames, PropertiesValuesAndResults) {
    // An id with no name prints as Unknown Property followed by its decimal id in parentheses.
    EXPECT_EQ(ZQWIA::PropertyName(99999), u"Unknown Property(99999)");
    EXPECT_EQ(ZQWIA::PropertyName(38920), u"Unknown Property(38920)");  // the private ones are not named
    EXPECT_EQ(ZQWIA::PropertyName(WIA_IPS_XRES), u"WIA_IPS_XRES");
    EXPECT_EQ(ZQWIA::PropertyName(3104), u"WIA_DPS_MIN_HORIZONTAL_SHEET_FEED_SIZE");  // the first of two
    // The id right after it has a name of its own.
    EXPECT_EQ(ZQWIA::PropertyName(3105), u"WIA_DPS_MIN_VERTICAL_SHEET_FEED_SIZE");

    // Flag properties name each set bit, each followed by a space. Enumerations give one name with
    // no trailing space. A value with no match gives unknown, except that intent 0 is named
    // WIA_INTENT_NONE. An id with no value names, such as WIA_IPS_XRES, gives an empty string.
    const struct {
        PROPID id;
        LONG value;
        const char16_t* names;
    } cases[] = {
        {WIA_IPS_CUR_INTENT, 0x10004, u"WIA_INTENT_IMAGE_TYPE_TEXT WIA_INTENT_MINIMIZE_SIZE "},
        {WIA_IPS_CUR_INTENT, 0, u"WIA_INTENT_NONE"},
        {WIA_DPS_DOCUMENT_HANDLING_CAPABILITIES, 0x27, u"FLAT FEED DUP DETECT_FEED "},
        {WIA_DPS_DOCUMENT_HANDLING_STATUS, 0x31, u"FEED_READY PAPER_JAM PATH_COVER_UP "},
        {WIA_DPS_DOCUMENT_HANDLING_SELECT, 0x24, u"DUPLEX FRONT_ONLY "},
        {WIA_DPS_DOCUMENT_HANDLING_STATUS, 0, u"unknown"},
        {WIA_DPS_PAGE_SIZE, 100, u"WIA_PAGE_AUTO"},
        {WIA_DPS_PREVIEW, 1, u"WIA_PREVIEW_SCAN"},
        {WIA_DPS_SHOW_PREVIEW_CONTROL, 1, u"WIA_DONT_SHOW_PREVIEW_CONTROL"},
        {WIA_IPA_DATATYPE, 3, u"WIA_DATA_COLOR"},
        {WIA_IPA_DATATYPE, 9, u"unknown"},
        {WIA_IPA_COMPRESSION, 5, u"WIA_COMPRESSION_JPEG"},
        {WIA_IPA_TYMED, 128, u"TYMED_CALLBACK"},
        {WIA_IPS_XRES, 300, u""},
    };
    for (const auto& c : cases) EXPECT_EQ(ZQWIA::ValueNames(c.id, c.value), c.names) << c.id << " " << c.value;

    // Result names come from the global log object, which covers WIA status and error codes as
    // well as common HRESULTs.
    EXPECT_EQ(std::u16string(ZQWIA::g_pWiaLog->GetHResultName(E_INVALIDARG)), u"E_INVALIDARG");
    EXPECT_EQ(std::u16string(ZQWIA::g_pWiaLog->GetHResultName(WIA_STATUS_SKIP_ITEM)), u"WIA_STATUS_SKIP_ITEM");
    EXPECT_EQ(std::u16string(ZQWIA::g_pWiaLog->GetHResultName(WIA_ERROR_EXCEPTION_IN_DRIVER)),
              u"WIA_ERROR_EXCEPTION_IN_DRIVER");
    EXPECT_EQ(std::u16string(ZQWIA::g_pWiaLog->GetHResultName(static_cast<HRESULT>(0x80991234))), u"Unknown");
    // GetName of 0 also yields Unknown.
    EXPECT_EQ(std::u16string(ZQWIA::g_pWiaLog->GetName(0)), u"Unknown");
}

TEST_F(WiaLogTest, TransferContextDumpAndItemType) {
    // Zero-initialised, with a few fields set so that their printed values can be checked by
    // index.
    MINIDRV_TRANSFER_CONTEXT mdtc{};
    mdtc.lSize = 1;
    mdtc.lYRes = 300;
    mdtc.tymed = TYMED_CALLBACK;
    mdtc.lPrevIfdOffset = -7;
    ZQWIA::DumpTransferContext(&mdtc);
    ZQWIA::LogItemType(WiaItemTypeRoot | WiaItemTypeFolder);
    ZQWIA::LogItemType(WiaItemTypeImage);
    std::vector<std::string> lines = Lines();
    std::vector<std::string> dump;
    // An rfind from position 0 is a prefix test, so only the dump lines are kept.
    for (const std::string& line : lines)
        if (line.rfind("pmdtc->", 0) == 0) dump.push_back(line);
    // One line per transfer-context field, 26 in all, in the fixed order the indexes below rely
    // on.
    ASSERT_EQ(dump.size(), 26u);
    EXPECT_EQ(dump[0], "pmdtc->lSize            = 1");
    // Some names are padded with a tab and spaces, so the exact text, tab included, is compared.
    EXPECT_EQ(dump[5], "pmdtc->lYRes\t           = 300");
    EXPECT_EQ(dump[7], "pmdtc->tymed\t           = 128");
    // Pointer fields are only checked to print something; their text is not fixed.
    EXPECT_THAT(dump[13], MatchesRegex("pmdtc->pBaseBuffer\t   = .+"));
    EXPECT_THAT(dump[18], MatchesRegex("pmdtc->pMiniDrvCallBack = .+"));
    // A negative field prints signed, as -7.
    EXPECT_EQ(dump[25], "pmdtc->lPrevIfdOffset   = -7");
    // Root combined with Folder logs as Root; a plain image item logs as Child.
    EXPECT_TRUE(HasLine("ItemType: Root"));
    EXPECT_TRUE(HasLine("ItemType: Child"));

    // Without the detail levels there is no dump.
    SeedLog(ZQWIA::kWiaLogInfo);
    // Deleting the file after re-seeding means the earlier dump cannot be what the check finds.
    ClearLog();
    ZQWIA::DumpTransferContext(&mdtc);
    EXPECT_TRUE(Lines().empty());
}

}  // namespace
