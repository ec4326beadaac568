// The driver log's writers: banner, indentation, narrow file text, the format limit, the size
// check and roll-over, the debugger destination and the module line.
#include "scanner/log2/CallTracer.h"
#include "scanner/log2/Log2.h"
#include "tests/scanner/log2/Log2TestSupport.h"

#include "platform/debugsink.h"
#include "platform/text.h"

#include <gmock/gmock.h>

#include <thread>

namespace {

using log2test::Exists;
using log2test::Log2Test;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// Lower-case hexadecimal without a prefix, matching the digits after "0x" in a banner.
std::string Hex(DWORD value) { return plat::Format("%x", value); }

// Lines that are not part of a banner.
std::vector<std::string> Content(const std::vector<std::string>& lines) {
    std::vector<std::string> out;
    for (const std::string& line : lines)
        if (!line.empty() && line.rfind("****", 0) != 0) out.push_back(line);
    return out;
}

TEST_F(Log2Test, ANewThreadGetsABannerWithProcessAndThreadOnOneLine) {
    SeedWriting();
    // The log is created on the main thread but first written from another, so the banner must
    // name the writing thread, not the creating one.
    CLog2 log(u"TestLog");
    DWORD thread = 0;
    std::thread writer([&] {
        thread = GetCurrentThreadId();
        log.LogMessage(u"first %d", 1);
        log.LogMessage(u"second %d", 2);  // same writer: no banner
    });
    writer.join();
    WCHAR program[MAX_PATH] = {};
    GetModuleFileNameW(nullptr, program, MAX_PATH);
    std::string banner = "**** PID=0x" + Hex(GetCurrentProcessId()) + "(" + plat::Utf16ToUtf8(program) +
                         "), TID=0x" + Hex(thread) + " ****";
    // The banner is a blank line, a row of stars, the PID and TID line, another row and a blank
    // line, all before the first message.
    EXPECT_THAT(Lines(), ElementsAre("", "**********************************", banner,
                                     "**********************************", "", "first 1", "second 2"));
}

// Each open traced call adds five spaces to every line written inside it, and its own +++ and ---
// lines sit at the depth of the enclosing call.
TEST_F(Log2Test, TracedCallsIndentTheLinesBetween) {
    SeedWriting();
    CLog2 log(u"TestLog");
    log.LogText(u"outside");
    {
        CHRESULT2 outer(&log, u"COuter::Run", 0, nullptr, 0);
        log.LogText(u"one deep");
        {
            CHRESULT2 inner(&log, u"CInner::Run", 0, nullptr, 0);
            // A message with its own level mask is still written here because the configured level
            // is all ones.
            log.LogMessage(0x10000040, u"two %s", u"deep");
        }
    }
    log.LogText(u"outside again");
    std::vector<std::string> lines = Content(Lines());
    ASSERT_EQ(lines.size(), 8u);
    EXPECT_EQ(lines[0], "outside");
    EXPECT_THAT(lines[1], StartsWith("+++COuter::Run : "));
    EXPECT_EQ(lines[2], "     one deep");
    EXPECT_THAT(lines[3], StartsWith("     +++CInner::Run : "));
    EXPECT_EQ(lines[4], "          two deep");
    EXPECT_THAT(lines[5], StartsWith("     ---CInner::Run :  hr=0x0"));
    EXPECT_THAT(lines[6], StartsWith("---COuter::Run :  hr=0x0"));
    EXPECT_EQ(lines[7], "outside again");
}

TEST_F(Log2Test, WideCharactersBecomeOneQuestionMarkAndTheLineStaysWhole) {
    SeedWriting();
    CLog2 log(u"TestLog");
    // The é fits in narrow text and stays byte 0xE9, the euro sign becomes one question mark, and
    // the surrogate pair of the emoji becomes a single one, not two.
    log.LogMessage(u"caf\u00E9 \u20AC %s end", u"\U0001F600x");
    log.LogText(u"next");
    EXPECT_THAT(Content(Lines()), ElementsAre("caf\xE9 ? ?x end", "next"));
}

TEST_F(Log2Test, FormattedTextIsCutAtTheFormatLimit) {
    SeedWriting();
    CLog2 log(u"TestLog");
    std::u16string huge(20000, u'z');
    log.LogMessage(u"%s", huge);
    // A fragment writes no line end, so the text after it continues the same line.
    log.LogFragment(u"frag %d ", 1);
    log.LogText(u"continued");
    std::vector<std::string> lines = Content(Lines());
    // The oversized message yields one line of kFormatLimit - 1 characters, one short of the limit
    // for the terminator; the rest is dropped rather than spilling into a second line.
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], std::string(CLog2::kFormatLimit - 1, 'z'));
    EXPECT_EQ(lines[1], "frag 1 continued");
}

TEST_F(Log2Test, SizeIsCheckedEvery102WritesAndRollOverKeepsTheConfiguredFiles) {
    SeedWriting("\"LogSizeKB\"=dword:00000001\n\"LogRollCount\"=dword:00000002\n");
    CLog2 log(u"TestLog");
    // This empty text is write 1; the loop below adds 100, so 101 writes of about 38 bytes each
    // pass 1 KB without a check, and the 102nd triggers the size check and the roll.
    log.LogText(u"");  // the banner's line: one write
    std::string text(30, 'x');
    for (int i = 1; i < 101; ++i) log.LogText(plat::Format(u"%04d %S", i, text).c_str());
    EXPECT_FALSE(Exists(u"C:\\logs\\driver.log.1"));  // 101 writes: no check yet, though over 1 KB
    log.LogText(u"line 102");
    ASSERT_TRUE(Exists(u"C:\\logs\\driver.log.1"));
    // After rolling, the current file is renamed away and not created again until the next write.
    EXPECT_FALSE(Exists(u"C:\\logs\\driver.log"));
    std::vector<std::string> rolled = log2test::ReadLines(u"C:\\logs\\driver.log.1");
    ASSERT_GE(rolled.size(), 3u);
    EXPECT_EQ(rolled[rolled.size() - 3], "line 102");
    EXPECT_EQ(rolled[rolled.size() - 2], "");  // the line's own end, then one more
    // 1024 is the configured LogSizeKB of 1 in bytes.
    EXPECT_THAT(rolled.back(), StartsWith("Time To Roll!! RollSize= 1024 , Current Log Size= "));

    // Each round of 102 writes reaches another check and rolls again; with a roll count of 2 only
    // .1 and .2 remain, the oldest being dropped rather than becoming .3.
    for (int round = 0; round < 3; ++round) {
        for (int i = 0; i < 102; ++i) log.LogText(plat::Format(u"round %d %04d %S", round, i, text).c_str());
        EXPECT_TRUE(Exists(u"C:\\logs\\driver.log.1"));
        EXPECT_FALSE(Exists(u"C:\\logs\\driver.log.3"));
    }
    EXPECT_TRUE(Exists(u"C:\\logs\\driver.log.2"));
    // The newest rolled file holds the last round.
    EXPECT_THAT(log2test::ReadLines(u"C:\\logs\\driver.log.1")[0], StartsWith("round 2 "));
}

// A roll count of 0 from the configuration file would stop roll-over for good (the log file
// could never be renamed onto the first rolled file again); it counts as 1.
TEST_F(Log2Test, RollCountZeroFromTheFileStillRollsOver) {
    // The configuration file lies beside the test program, in C:\, and no registry key exists to
    // take precedence over it.
    CreateDirectoryW(u"C:\\logs", nullptr);
    log2test::WriteFileText(u"C:\\TestLog.config", "LogEnabled 1 LogDestination 1 LogSizeKB 1 LogRollCount 0 "
                                                   "LogLevel ffffffff\nLogFile C:\\logs\\driver.log\n");
    CLog2 log(u"TestLog");
    std::string text(40, 'y');
    // 510 writes are five checks' worth; each line is 47 bytes (4 digits, a space, 40 letters, CR
    // LF), so every check finds more than 1 KB and rolls.
    for (int i = 0; i < 102 * 5; ++i) log.LogText(plat::Format(u"%04d %S", i, text).c_str());
    EXPECT_TRUE(Exists(u"C:\\logs\\driver.log.1"));
    // A roll count of 1 keeps only .1, each roll replacing it.
    EXPECT_FALSE(Exists(u"C:\\logs\\driver.log.2"));
    // Every roll-over started the log anew: it never holds more than one check's worth.
    EXPECT_LE(log2test::ReadBytes(u"C:\\logs\\driver.log").size(), 102u * 50u);
}

// A size of 4194304 KB or more must not wrap the 32-bit byte limit to a small number.
TEST_F(Log2Test, HugeSizeFromTheFileDoesNotWrapTheLimit) {
    CreateDirectoryW(u"C:\\logs", nullptr);
    // 4194305 KB is 4294968320 bytes, which wrapped to 32 bits would be 1024; 250 lines of 47
    // bytes would then have rolled at the first check after 102 writes.
    log2test::WriteFileText(u"C:\\TestLog.config", "LogEnabled 1 LogDestination 1 LogSizeKB 4194305 LogRollCount 2 "
                                                   "LogLevel ffffffff\nLogFile C:\\logs\\driver.log\n");
    CLog2 log(u"TestLog");
    std::string text(40, 'y');
    for (int i = 0; i < 250; ++i) log.LogText(plat::Format(u"%04d %S", i, text).c_str());
    EXPECT_FALSE(Exists(u"C:\\logs\\driver.log.1"));
    EXPECT_EQ(Content(Lines()).size(), 250u);
}

TEST_F(Log2Test, DebuggerDestinationAloneWritesNoFile) {
    // Destination 2 sends text to the debugger sink only, and the capture collects what reaches
    // it.
    Seed("\"LogEnabled\"=dword:1\n\"LogLevel\"=dword:ffffffff\n\"LogDestination\"=dword:2\n"
         "\"LogFile\"=\"C:\\\\logs\\\\driver.log\"\n");
    CreateDirectoryW(u"C:\\logs", nullptr);
    plat::debug::Capture capture;
    CLog2 log(u"TestLog");
    log.LogMessage(u"to the debugger %d", 7);
    EXPECT_THAT(plat::Utf16ToUtf8(capture.Take()), HasSubstr("to the debugger 7\n"));
    EXPECT_FALSE(Exists(u"C:\\logs\\driver.log"));
}

TEST_F(Log2Test, UnopenableLogFileLosesTheLineQuietly) {
    // Destination 3 writes to both places; the file's folder does not exist, yet the debugger
    // still gets the line and the call does not fail.
    Seed("\"LogEnabled\"=dword:1\n\"LogLevel\"=dword:ffffffff\n\"LogDestination\"=dword:3\n"
         "\"LogFile\"=\"C:\\\\missing\\\\driver.log\"\n");
    plat::debug::Capture capture;
    CLog2 log(u"TestLog");
    log.LogText(u"still to the debugger");
    EXPECT_THAT(plat::Utf16ToUtf8(capture.Take()), HasSubstr("still to the debugger"));
}

TEST_F(Log2Test, ModuleLineNamesTheLibraryAndItsVersion) {
    SeedWriting();
    CLog2 log(u"TestLog");
    WCHAR program[MAX_PATH] = {};
    GetModuleFileNameW(nullptr, program, MAX_PATH);  // the log is linked into this program
    EXPECT_EQ(CLog2::GetModuleInfoText(), u"Module: " + std::u16string(program) + u", Version: 1.2.3.4");
    // LogModuleInfo(0) writes the same text GetModuleInfoText returns, as one line.
    log.LogModuleInfo(0);
    EXPECT_THAT(Content(Lines()), ElementsAre("Module: " + plat::Utf16ToUtf8(program) + ", Version: 1.2.3.4"));
}

TEST_F(Log2Test, PendingLinesAreWrittenByTheDestructor) {
    SeedWriting();
    {
        CLog2 log(u"TestLog");
        // The newline inside the text ends the line, but nothing is written until the log is
        // destroyed at the end of this scope.
        CLog2Line* line = log.BeginLine();
        ASSERT_NE(line, nullptr);
        *line << u"left open\n";
    }
    EXPECT_THAT(Content(Lines()), ElementsAre("left open"));
}

}  // namespace
