// Tests of the line format and the file writer: prefixes, tags, levels, indentation, size limits.
#include "tests/foundation/logging/LogTestSupport.h"

#include "platform/debugsink.h"

#include <gmock/gmock.h>

#include <algorithm>
#include <map>
#include <thread>

using namespace QVLogging;
using ::testing::ElementsAre;
using ::testing::MatchesRegex;
using ::testing::_;

namespace {

CLogSourceFile g_source(u"LogWriterTest.cpp");

class WriterTest : public qvtest::LogTest {
protected:
    // The dwords are written as eight hex digits. The file name must already have its backslashes
    // doubled for .reg, and an empty name leaves no file.
    void Configure(DWORD categories, DWORD options = 0, DWORD level = 0,
                   const std::string& file = "C:\\\\logs\\\\test.log") {
        // The three value lines take 95 characters at most, so 200 bytes cannot truncate them.
        char values[200];
        snprintf(values, sizeof(values),
                 "\"LogCategories\"=dword:%08x\n\"LogOptions\"=dword:%08x\n\"LogInfoDetailLevel\"=dword:%08x\n",
                 categories, options, level);
        Seed(RootKey() + "\"LogFileName\"=\"" + file + "\"\n" + values);
    }
    // One scope with one error line inside, the entry at line 42.
    void OneScope() {
        CLogFunction log(&m_module, &g_source, u"QVTest::CFoo::Bar", 42);
    }

    CLogModule m_module{u"TestMod", "Dec 14 2026", "12:00:00", nullptr, 30};
};

TEST_F(WriterTest, TagsComeInTheirFixedOrder) {
    // The detail level 15 admits the information line of level 3. Each line lists its tags in one
    // fixed order whatever the order of the flags, and LOG_RETURN alone adds no tag.
    Configure(0xF7FFFFFF, 0, 15);
    const DWORD flags[] = {LOG_EXCEPTION | LOG_ERROR | LOG_WARNING, LOG_INFO | 3,     LOG_STATUS | LOG_DEBUG,
                           0x3000,                                  LOG_LOCK | LOG_INPUT_PARAMS, LOG_RETURN,
                           LOG_HEADER | LOG_ERROR_LINE | LOG_ENTRY | LOG_EXIT};
    for (DWORD f : flags) m_module.Log(nullptr, f, u"x%d", 1);
    EXPECT_THAT(Lines(), ElementsAre("(EX) (##) (WN) x1", "(I3) x1", "(ST) (DB) x1", "(M3) x1", "(LK) (IP) x1", "x1",
                                     "(++) (->) (<-) (**) x1"));
}

TEST_F(WriterTest, LineWithEmptyTextStillEnds) {
    Configure(0x80);
    // The empty text leaves "(##) " with its blank, and the line end still comes, so "next" starts
    // a line of its own.
    m_module.Log(nullptr, LOG_ERROR, u"%s", u"");
    m_module.Log(nullptr, LOG_ERROR, u"next");
    EXPECT_THAT(Lines(), ElementsAre("(##) ", "(##) next"));
}

TEST_F(WriterTest, TagsAreTheCallFlagsWithinTheCategories) {
    Configure(0x80 | 0x20);
    // WARNING is outside the categories, so it adds no tag to a line that passes through its other
    // flags; alone it is filtered.
    m_module.Log(nullptr, LOG_ERROR | LOG_WARNING | LOG_EXCEPTION, u"both");
    m_module.Log(nullptr, LOG_WARNING, u"filtered");
    EXPECT_THAT(Lines(), ElementsAre("(EX) (##) both"));
}

struct LevelCase {
    DWORD level;
    DWORD categories;
    std::vector<std::string> lines;
};

class LevelTest : public WriterTest, public ::testing::WithParamInterface<LevelCase> {};

TEST_P(LevelTest, InformationLinesUpToTheLevel) {
    Configure(GetParam().categories, 0, GetParam().level);
    // The level is or-ed into the low bits of the flags.
    for (DWORD level = 0; level <= 4; ++level) m_module.Log(nullptr, LOG_INFO | level, u"level %lu", level);
    EXPECT_EQ(Lines(), GetParam().lines);
}

// Level 0 shows only with the category 0x10. Any level above the detail level is filtered, such as
// level 4 at detail 3.
INSTANTIATE_TEST_SUITE_P(
    Levels, LevelTest,
    ::testing::Values(LevelCase{0, 0, {}},
                      // Categories always hold 0xF, so levels 1 to 15 pass the category test;
                      // without the category 0x10 the lines carry no information tag.
                      LevelCase{3, 0, {"level 1", "level 2", "level 3"}},
                      LevelCase{2, 0x10, {"(I0) level 0", "(I1) level 1", "(I2) level 2"}},
                      LevelCase{15, 0x10, {"(I0) level 0", "(I1) level 1", "(I2) level 2", "(I3) level 3",
                                           "(I4) level 4"}}));

struct PrefixCase {
    DWORD options;
    const char* entry;
    const char* exit;
};

class PrefixTest : public WriterTest, public ::testing::WithParamInterface<PrefixCase> {};

TEST_P(PrefixTest, OptionsMakeThePrefix) {
    // 0xC00 admits just the entry and exit lines of OneScope, so exactly two lines are expected.
    Configure(0xC00, GetParam().options);
    OneScope();
    std::vector<std::string> lines = Lines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_THAT(lines[0], MatchesRegex(GetParam().entry));
    EXPECT_THAT(lines[1], MatchesRegex(GetParam().exit));
}

// An exit pattern of ".*" leaves the exit line unchecked. In the 0x10000000 case the exit's figure
// is below 10 ms, since the scope is empty.
INSTANTIATE_TEST_SUITE_P(
    Options, PrefixTest,
    ::testing::Values(
        PrefixCase{0x0E000000, "[0-9]{2}:[0-9]{2}:[0-9]{2} \\[[0-9]+\\] \\{tid: 0x[0-9A-F]{4,}\\} \\(->\\) CFoo::Bar",
                   "[0-9]{2}:[0-9]{2}:[0-9]{2} \\[[0-9]+\\] \\{tid: 0x[0-9A-F]{4,}\\} \\(<-\\) CFoo::Bar"},
        PrefixCase{0x01000000, "[0-9]{4}/[0-9]{2}/[0-9]{2} \\(->\\) CFoo::Bar", ".*"},
        PrefixCase{0x03800000, "[0-9]{14}\\(->\\) CFoo::Bar", ".*"},
        // The counter, then the source line, or six blanks for line 0 (every exit line).
        PrefixCase{0x20000000, "[0-9]{10} 0042: \\(->\\) CFoo::Bar", "[0-9]{10}       \\(<-\\) CFoo::Bar"},
        PrefixCase{0x20800000, ":[0-9]{10} 0042: \\(->\\) CFoo::Bar", ".*"},
        PrefixCase{0x10000000, "\\([0-9]{6,} ms\\) \\(->\\) CFoo::Bar", "\\(00000[0-9] ms\\) \\(<-\\) CFoo::Bar"},
        PrefixCase{0x00400000, "\\(->\\) CFoo::Bar", "\\(<-\\) CFoo::Bar \\(Dur: [0-9]+ us\\) "}));

TEST_F(WriterTest, DebuggerGetsPrefixIndentationTextAndLineEnd) {
    // No file name is given, so the debugger capture is the only output. Only the line flagged
    // LOG_TO_DEBUGGER reaches it, indented two blanks for the open scope. The entry and exit lines
    // and the other error do not reach it.
    Configure(0x8000C80, 0x200000, 0, "");
    plat::debug::Capture capture;
    {
        CLogFunction outer(&m_module, &g_source, u"QVTest::CFoo::Outer", 1);
        outer.Log(LOG_ERROR, 2, u"not for the debugger");
        outer.Log(LOG_ERROR | LOG_TO_DEBUGGER, 3, u"for the debugger");
    }
    EXPECT_EQ(qvtest::Narrow(capture.Take()), std::string("(##) ") + "  " + "for the debugger" + "\r\n");
    // With option 0x80000 every line goes there (a new module reads the new settings at once).
    Configure(0xC80, 0x80000, 0, "");
    CLogModule other(u"Other", "d", "t", nullptr, 30);
    other.Log(nullptr, LOG_ERROR, u"module line");
    EXPECT_EQ(qvtest::Narrow(capture.Take()), "(##) module line\r\n");
}

TEST_F(WriterTest, IndentationFollowsTheNesting) {
    // Option 0x200000 indents by two blanks per open scope. Entry and exit lines stand at the
    // depth of their enclosing scopes, and body lines one step deeper.
    Configure(0xC80, 0x200000);
    {
        CLogFunction outer(&m_module, &g_source, u"QVTest::CFoo::Outer", 1);
        {
            CLogFunction inner(&m_module, &g_source, u"QVTest::CFoo::Inner", 2);
            inner.Log(LOG_ERROR, 3, u"inside");
        }
        outer.Log(LOG_ERROR, 4, u"after");
    }
    EXPECT_THAT(Lines(), ElementsAre("(->) CFoo::Outer", "(->)   CFoo::Inner", "(##)     inside",
                                     "(<-)   CFoo::Inner", "(##)   after", "(<-) CFoo::Outer"));
}

TEST_F(WriterTest, ThreadsSharingAModuleWriteWholeLines) {
    Configure(0xC80);
    const int threads = 4;
    const int count = 100;
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t)
        workers.emplace_back([this, t] {
            CLogFunction log(&m_module, &g_source, u"QVTest::CFoo::Worker", 1);
            for (int i = 0; i < count; ++i) log.Log(LOG_ERROR, 2, u"thread %d line %03d", t, i);
        });
    for (auto& worker : workers) worker.join();
    std::vector<std::string> lines = Lines();
    // 4 threads each write an entry line, 100 lines and an exit line: 408 lines in all.
    ASSERT_EQ(lines.size(), static_cast<size_t>(threads * (count + 2)));
    std::vector<int> next(threads, 0);
    for (const std::string& line : lines) {
        if (line == "(->) CFoo::Worker" || line == "(<-) CFoo::Worker") continue;
        int t = -1;
        int i = -1;
        // A line split or mixed with another thread's would fail this parse, and next[t] checks
        // that each thread's lines keep their order.
        ASSERT_EQ(sscanf(line.c_str(), "(##) thread %d line %d", &t, &i), 2) << line;
        ASSERT_TRUE(t >= 0 && t < threads) << line;
        EXPECT_EQ(i, next[t]++) << line;
    }
}

// Full paths of the plain files in C:\logs; the result is empty when the folder cannot be listed.
std::vector<std::u16string> LogFolderFiles() {
    std::vector<std::u16string> names;
    WIN32_FIND_DATAW data;
    HANDLE find = FindFirstFileW(u"C:\\logs\\*", &data);
    if (find == INVALID_HANDLE_VALUE) return names;
    do {
        if (!(data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
            names.push_back(std::u16string(u"C:\\logs\\") + data.cFileName);
    } while (FindNextFileW(find, &data));
    FindClose(find);
    return names;
}

const char kLimitMessage[] = "*** FILE SIZE LIMIT REACHED, LOGGING DISABLED FOR TestMod MODULE ***";

TEST_F(WriterTest, SizeLimitStopsTheFile) {
    // Option 1 limits the file to 1 KB. Each line of 42 characters plus CRLF is 88 bytes in
    // UTF-16, so the twelfth line crosses the limit.
    Configure(0x80, 0x00000001);
    for (int i = 0; i < 40; ++i) m_module.Log(nullptr, LOG_ERROR, u"line %02d of a text long enough to fill", i);
    std::u16string text = qvtest::ReadLogText(u"C:\\logs\\test.log");
    std::vector<std::string> lines = Lines();
    ASSERT_FALSE(lines.empty());
    // sizeof counts the terminator, hence the +1 when taking the message's length from the end of
    // the last line.
    EXPECT_EQ(lines.back().substr(lines.back().size() - sizeof(kLimitMessage) + 1), kLimitMessage);
    // The limit is reached by the line that crosses 1 KB; nothing follows the message.
    size_t beforeMessage = (text.size() - (sizeof(kLimitMessage) - 1)) * 2;
    EXPECT_GE(beforeMessage, 1024u);
    EXPECT_LT(beforeMessage, 1024u + 100u);
    // After the limit even a new line leaves the file byte for byte the same.
    m_module.Log(nullptr, LOG_ERROR, u"more");
    EXPECT_EQ(qvtest::ReadLogText(u"C:\\logs\\test.log"), text);
}

// The lines of every file in C:\logs, keyed by the line "(##) line NN ..." each holds (files
// without such a line under "").
std::map<std::string, std::vector<std::string>> FilesByLine() {
    std::map<std::string, std::vector<std::string>> files;
    for (const auto& name : LogFolderFiles()) {
        std::vector<std::string> lines = qvtest::ReadLogLines(name);
        std::string key;
        for (const auto& line : lines)
            if (line.rfind("(##) line ", 0) == 0 && key.empty()) key = line;
        files[key] = lines;
    }
    return files;
}

void ExpectHeader(const std::vector<std::string>& lines) {
    ASSERT_GE(lines.size(), 6u);
    EXPECT_EQ(lines[0].rfind("(++) Module File Name: ", 0), 0u) << lines[0];
    EXPECT_EQ(lines[1].rfind("(++)     Command Line: ", 0), 0u) << lines[1];
    EXPECT_EQ(lines[2].rfind("(++)     File Version: ", 0), 0u) << lines[2];
    EXPECT_EQ(lines[3], "(++)       Process ID: [" + std::to_string(GetCurrentProcessId()) + "] ");
    EXPECT_EQ(lines[4].rfind("(++)         Built on: ", 0), 0u) << lines[4];
    // Every file of the roll-over tests is named from roll.log, so its header names a file
    // containing "rol".
    EXPECT_THAT(lines[5], MatchesRegex("\\(\\+\\+\\)    Log File Name: <.*rol.*>"));
}

// Whatever the length of the program's path and command line in the header: every line written
// is in a file that begins with a header block.
TEST_F(WriterTest, SizeLimitWithUniqueNamesAndRecreateRollsOver) {
    // Options 0x00030001 add unique names and recreation to the 1 KB limit. The loop stops as soon
    // as a second file appears, so the line count-1 is the one that opened it.
    Configure(0x40000080, 0x00030001, 0, "C:\\\\logs\\\\roll.log");
    CLogFunction log(&m_module, &g_source, u"QVTest::CFoo::Bar", 1);
    int count = 0;
    while (count < 100 && LogFolderFiles().size() < 2)
        log.Log(LOG_ERROR, 2, u"line %02d of a text long enough to fill", count++);

    std::vector<std::u16string> names = LogFolderFiles();
    ASSERT_EQ(names.size(), 2u);
    // Index 8 skips "C:\logs\", so the file part starts with "rol".
    for (const auto& name : names) EXPECT_EQ(qvtest::Narrow(name).substr(8, 3), "rol") << qvtest::Narrow(name);
    auto files = FilesByLine();
    ASSERT_EQ(files.count("(##) line 00 of a text long enough to fill"), 1u);
    std::vector<std::string> first = files["(##) line 00 of a text long enough to fill"];
    char last[80];
    snprintf(last, sizeof(last), "(##) line %02d of a text long enough to fill", count - 1);
    ASSERT_EQ(files.count(last), 1u);
    std::vector<std::string> second = files[last];

    ExpectHeader(first);
    EXPECT_EQ(first[4], "(++)         Built on: Dec 14 2026 12:00:00");
    EXPECT_EQ(first.back(), kLimitMessage);
    char beforeLast[80];
    snprintf(beforeLast, sizeof(beforeLast), "(##) line %02d of a text long enough to fill", count - 2);
    // The first file ends with the line count-2 and then the limit message.
    EXPECT_EQ(first[first.size() - 2], beforeLast);
    // The new file starts with a header block of its own, then the line that opened it, and the
    // limit message only when the header had filled it already.
    ExpectHeader(second);
    ASSERT_GE(second.size(), 7u);
    EXPECT_EQ(second[6], last);
    if (second.size() > 7) {
        EXPECT_THAT(second, ElementsAre(_, _, _, _, _, _, last, kLimitMessage));
    }
}

// A header block larger than the size limit (here through a long build stamp): after every
// roll-over the header and the first line go in whatever the limit, so no line is lost.
TEST_F(WriterTest, HeaderLargerThanTheLimitLosesNoLine) {
    Configure(0x40000080, 0x00030001, 0, "C:\\\\logs\\\\roll.log");
    // At 1400 bytes the header alone passes the limit, so each line rolls over to a new file.
    const std::string stamp(700, 'x');  // 1400 bytes in the file: more than 1 KB
    CLogModule module(u"TestMod", stamp.c_str(), "12:00:00", nullptr, 30);
    {
        CLogFunction log(&module, &g_source, u"QVTest::CFoo::Bar", 1);
        for (int i = 0; i < 3; ++i) log.Log(LOG_ERROR, 2, u"line %02d", i);
    }
    auto files = FilesByLine();
    ASSERT_EQ(files.size(), 3u);
    for (int i = 0; i < 3; ++i) {
        char line[40];
        snprintf(line, sizeof(line), "(##) line %02d", i);
        ASSERT_EQ(files.count(line), 1u) << line;
        const std::vector<std::string>& lines = files[line];
        ExpectHeader(lines);
        // Each file holds the header, its one line and the message.
        EXPECT_THAT(lines, ElementsAre(_, _, _, _, "(++)         Built on: " + stamp + " 12:00:00", _, line,
                                       kLimitMessage));
    }
}

// Lines queued while the file cannot be opened (its folder is missing: no retry) are bounded;
// the line that opens the queue in the file says how many of the oldest were dropped.
TEST_F(WriterTest, AFullQueueSaysHowManyLinesItDropped) {
    Configure(0x80, 0, 0, "C:\\\\logs\\\\later\\\\test.log");
    const int count = 10005;
    // 10005 lines are queued and the queue keeps the newest 10000, from 00005 to 10004. With the
    // start, dropped and end markers and the "after" line, that is 10004 lines.
    for (int i = 0; i < count; ++i) m_module.Log(nullptr, LOG_ERROR, u"queued %05d", i);
    ASSERT_TRUE(CreateDirectoryW(u"C:\\logs\\later", nullptr));
    // The folder now exists, so this line opens the file and the queue goes in ahead of it.
    m_module.Log(nullptr, LOG_ERROR, u"after");
    std::vector<std::string> lines = Lines(u"C:\\logs\\later\\test.log");
    ASSERT_EQ(lines.size(), 10004u);
    EXPECT_EQ(lines[0], "--- Queued Lines Start ---");
    EXPECT_EQ(lines[1], "--- 5 Queued Lines Dropped ---");
    EXPECT_EQ(lines[2], "(##) queued 00005");
    EXPECT_EQ(lines[10001], "(##) queued 10004");
    EXPECT_EQ(lines[10002], "--- Queued Lines End ---");
    EXPECT_EQ(lines[10003], "(##) after");
}

TEST_F(WriterTest, QueuedLinesGetALastTryWhenTheModuleGoes) {
    Configure(0x80, 0, 0, "C:\\\\logs\\\\later\\\\test.log");
    {
        CLogModule module(u"TestMod", "d", "t", nullptr, 30);
        // The folder is missing, so both lines are queued.
        module.Log(nullptr, LOG_ERROR, u"queued %d", 1);
        module.Log(nullptr, LOG_ERROR, u"queued %d", 2);
        // The folder appears before the module's destructor runs, and the destructor's last try
        // writes the queue with no dropped-lines marker.
        ASSERT_TRUE(CreateDirectoryW(u"C:\\logs\\later", nullptr));
    }
    EXPECT_THAT(Lines(u"C:\\logs\\later\\test.log"), ElementsAre("--- Queued Lines Start ---", "(##) queued 1",
                                                                "(##) queued 2", "--- Queued Lines End ---"));
}

}  // namespace
