// The call tracer's exit lines: levels, results, driver error names, sessions; indentation that
// follows every traced call even when its lines are not written.
#include "scanner/contract/DriverErrors.h"
#include "scanner/log2/CallTracer.h"
#include "tests/scanner/log2/Log2TestSupport.h"

#include <gmock/gmock.h>


namespace {

using log2test::Log2Test;
using ::testing::HasSubstr;
using ::testing::Not;

// Keeps only entry lines (+++) and exit lines (---), so messages, banners and blank lines do not
// shift the indices the tests check.
std::vector<std::string> Traced(const std::vector<std::string>& lines) {
    std::vector<std::string> out;
    for (const std::string& line : lines)
        if (line.find("+++") != std::string::npos || line.find("---") != std::string::npos) out.push_back(line);
    return out;
}

struct ExitCase {
    HRESULT hr;
    // When false, no code pointer is passed and the exit line has no code part.
    bool hasCode;
    ULONG code;
    // A session of 0 drops the SessionID field. With a code it also prints "extended error=(n)" in
    // place of the error name.
    DWORD session;
    const char* expected;  // the exit line up to ": LogTick(ms): "
};

TEST_F(Log2Test, ExitLinesCarryResultCodeAndNames) {
    SeedWriting();
    CLog2 log(u"TestLog");
    // A failing HRESULT adds "ERROR: ". An HRESULT with a known name shows it in parentheses. A
    // code with no name, such as 555, is shown as "error string not defined".
    const ExitCase cases[] = {
        {S_OK, true, 0, 0x2a, "---CGlyxoRestScanner::StartScan : SessionID=0x2a :  hr=0x0, GlyxoError=none (0)"},
        {S_OK, true, 4, 0x2a,
         "---CGlyxoRestScanner::StartScan : SessionID=0x2a :  hr=0x0, GlyxoError=GERR_SCANNER_NOT_LOCKED (4)"},
        {E_FAIL, true, 9, 1, "---CGlyxoRestScanner::StartScan : SessionID=0x1 :  ERROR: hr=0x80004005, "
                             "GlyxoError=GERR_UNKNOWN (9)"},
        {static_cast<HRESULT>(0x8004000C), true, 323, 1,
         "---CGlyxoRestScanner::StartScan : SessionID=0x1 :  ERROR: hr=0x8004000c "
         "(GLYXO_E_SNF_REDISCOVERY_NO_NETWORK_DATA), GlyxoError=GERR_BUSY (TMA) (323)"},
        {S_OK, true, 555, 1,
         "---CGlyxoRestScanner::StartScan : SessionID=0x1 :  hr=0x0, GlyxoError=error string not defined (555)"},
        {S_OK, true, 7, 0, "---CGlyxoRestScanner::StartScan :  hr=0x0, extended error=(7)"},
        {static_cast<HRESULT>(0x80070005), false, 0, 3,
         "---CGlyxoRestScanner::StartScan : SessionID=0x3 :  ERROR: hr=0x80070005"},
    };
    for (const ExitCase& c : cases) {
        ULONG code = c.code;
        {
            // The tracer receives a pointer to code. The inner block ends its lifetime, which
            // writes the exit line, before the lines are read. The assignment sets the result that
            // the exit line reports.
            CHRESULT2 trace(&log, u"CGlyxoRestScanner::StartScan", c.session, c.hasCode ? &code : nullptr, 0);
            trace = c.hr;
        }
        std::vector<std::string> lines = Traced(Lines());
        ASSERT_GE(lines.size(), 2u);
        const std::string& exit = lines.back();
        EXPECT_EQ(exit.substr(0, exit.find(": LogTick(ms): ")), c.expected);
        // Timing values vary, so the tail after the fixed prefix is only matched by pattern.
        EXPECT_THAT(exit, ::testing::MatchesRegex(".*: LogTick\\(ms\\): [0-9]+, Elapsed: [0-9]+ms"));
        // Each case deletes the file so that Lines() on the next pass holds only that case's entry
        // and exit.
        DeleteFileW(u"C:\\logs\\driver.log");
    }
}

TEST_F(Log2Test, EntryLineShowsSessionTimeAndText) {
    SeedWriting();
    CLog2 log(u"TestLog");
    { CHRESULT2 trace(&log, u"CScannerLock2::Lock", 0x10, nullptr, 0x4); }
    { CHRESULT2 trace(&log, u"CGlyxoRestScanner::OpenScannerSession", u"dev 1", 0, nullptr, 0); }
    std::vector<std::string> lines = Traced(Lines());
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_THAT(lines[0], ::testing::MatchesRegex("\\+\\+\\+CScannerLock2::Lock : SessionID=0x10 : "
                                                  "[0-9]+/[0-9]+/[0-9]+ [0-9]+:[0-9]+:[0-9]+\\.[0-9]+, "
                                                  "LogTick\\(ms\\): [0-9]+"));
    EXPECT_THAT(lines[2], ::testing::StartsWith("+++CGlyxoRestScanner::OpenScannerSession(dev 1) : "));
    // an exit line ends with an empty line
    std::vector<std::string> all = Lines();
    // Searches all lines, not just the filtered ones, so the line right after the first exit can
    // be checked for the empty line.
    auto exit = std::find(all.begin(), all.end(), lines[1]);
    ASSERT_NE(exit, all.end());
    ASSERT_NE(exit + 1, all.end());
    EXPECT_EQ(*(exit + 1), "");
}

TEST_F(Log2Test, ErrorClassAloneSuppressesEntriesButKeepsIndentation) {
    CreateDirectoryW(u"C:\\logs", nullptr);
    // Only level 0x80000000 is enabled, so no entry line is written. The inner exit is still
    // written because S_OK with a code counts as the error class.
    Seed("\"LogEnabled\"=dword:1\n\"LogLevel\"=dword:80000000\n\"LogDestination\"=dword:1\n"
         "\"LogFile\"=\"C:\\\\logs\\\\driver.log\"\n");
    CLog2 log(u"TestLog");
    ULONG code = 0;
    {
        CHRESULT2 outer(&log, u"COuter::Run", 1, &code, 0);
        ULONG innerCode = GERR_SCANNER_NOT_LOCKED;
        {
            CHRESULT2 inner(&log, u"CInner::Run", 1, &innerCode, 0);  // S_OK with a code: error class
        }
        log.LogMessage(0x80000040, u"error %d", 1);
    }
    std::vector<std::string> lines = Lines();
    std::vector<std::string> written;
    for (const std::string& line : lines)
        if (!line.empty() && line.rfind("****", 0) != 0) written.push_back(line);
    ASSERT_EQ(written.size(), 2u);
    // The five leading spaces come from the outer tracer. Its entry is not written, yet it still
    // raised the indentation for what follows.
    EXPECT_THAT(written[0], ::testing::StartsWith("     ---CInner::Run : SessionID=0x1 :  hr=0x0, "
                                                  "GlyxoError=GERR_SCANNER_NOT_LOCKED (4)"));
    EXPECT_EQ(written[1], "     error 1");
    EXPECT_THAT(lines, Not(::testing::Contains(HasSubstr("+++"))));
    // After both tracers end, the indentation counter must be back at zero even though no entry
    // line was written.
    EXPECT_EQ(InterlockedCompareExchange(&g_lLogIndent, 0, 0), 0);
}

TEST(CallTracer, WithoutALogNothingIsWrittenAndIndentationStays) {
    LONG before = InterlockedCompareExchange(&g_lLogIndent, 0, 0);
    {
        // With a null log, the tracer changes neither the shared indentation nor the output, but
        // it still keeps and returns the assigned result.
        CHRESULT2 trace(nullptr, u"CNoLog::Run", 1, nullptr, 0);
        EXPECT_EQ(InterlockedCompareExchange(&g_lLogIndent, 0, 0), before);
        trace = E_FAIL;
        EXPECT_EQ(static_cast<HRESULT>(trace), E_FAIL);
    }
    EXPECT_EQ(InterlockedCompareExchange(&g_lLogIndent, 0, 0), before);
}

}  // namespace
