// Tests with other processes: the golden log of the demo, two writers on one file, and lines
// queued while another process holds the file.
#include "tests/foundation/logging/LogTestSupport.h"

#include "platform/debugsink.h"

#include <gmock/gmock.h>

#include <spawn.h>
#include <sys/wait.h>

#include <cctype>
#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>

// Passed to posix_spawn so the child gets this process's environment.
extern char** environ;

using namespace QVLogging;
using ::testing::ElementsAre;

namespace {

CLogSourceFile g_source(u"LogProcessTest.cpp");

// Runs the demo program with the given arguments. The vector is taken by value so the pointers
// from data() stay valid through the call. Returns -1 when the spawn fails.
pid_t Spawn(std::vector<std::string> args) {
    args.insert(args.begin(), QVTEST_LOGGING_DEMO);
    std::vector<char*> argv;
    for (auto& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    if (posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return -1;
    return pid;
}

// Returns the child's exit code, or -1 when waitpid fails or the child did not exit normally.
int Wait(pid_t pid) {
    int status = 0;
    if (waitpid(pid, &status, 0) != pid) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Polls every 10 ms for up to 1000 tries, about 10 seconds.
bool WaitForFile(const std::u16string& path) {
    for (int i = 0; i < 1000; ++i) {
        if (GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES) return true;
        Sleep(10);
    }
    return false;
}

// Replaces the text between "from" and the next "to" (both kept) by "by".
void MaskBetween(std::string& line, const std::string& from, const std::string& to, const std::string& by) {
    // Only the first "from" counts. An empty "to" masks to the end of the line, and a "to" that is
    // not found leaves the line unchanged. Example: "(Dur: 123 us)" becomes "(Dur: N us)".
    size_t start = line.find(from);
    if (start == std::string::npos) return;
    start += from.size();
    size_t end = to.empty() ? line.size() : line.find(to, start);
    if (end != std::string::npos) line.replace(start, end - start, by);
}

// Replaces what differs between runs: times, ids, counters, durations and the header's
// program path and size, command line, build stamp and log path.
std::string Mask(std::string line) {
    // "HH:MM:SS " and the 10-digit microsecond counter open every line.
    const char shape[] = "99:99:99 9999999999 ";
    // sizeof counts the terminator, hence the -1 and i + 1. Each '9' must be a digit and every
    // other character must match exactly.
    bool timed = line.size() >= sizeof(shape) - 1;
    for (size_t i = 0; timed && i + 1 < sizeof(shape); ++i)
        timed = shape[i] == '9' ? isdigit(static_cast<unsigned char>(line[i])) != 0 : line[i] == shape[i];
    // Both texts are 20 characters, so "12:34:56 0000123456 (##) x" becomes "HH:MM:SS COUNTER___
    // (##) x".
    if (timed) line.replace(0, sizeof(shape) - 1, "HH:MM:SS COUNTER___ ");
    MaskBetween(line, "[", "] {tid: ", "PID");
    MaskBetween(line, "{tid: ", "}", "TID");
    MaskBetween(line, "(Dur: ", " us)", "N");
    MaskBetween(line, "Module File Name: ", "", "<program> (<size> bytes)");
    MaskBetween(line, "Command Line: ", "", "<command line>");
    MaskBetween(line, "Process ID: [", "] ", "PID");
    MaskBetween(line, "Built on: ", "", "<build stamp>");
    MaskBetween(line, "Log File Name: <", ">", "<log path>");
    return line;
}

TEST(LoggingDemo, LogMatchesTheGoldenFile) {
    qvtest::ScopedRoot root;
    CreateDirectoryW(u"C:\\logs", nullptr);
    plat::RegSeedError error = plat::SeedRegistryUtf8(
        "REGEDIT4\n\n[HKEY_CURRENT_USER\\Software\\ZQ\\QV\\Logging]\n"
        "\"LogFileName\"=\"C:\\\\logs\\\\demo.log\"\n\"LogCategories\"=dword:74000fff\n"
        "\"LogOptions\"=dword:2e610000\n\"LogInfoDetailLevel\"=dword:00000007\n");
    ASSERT_FALSE(error) << error.message;
    // With no arguments the demo writes C:\logs\demo.log from the settings seeded above.
    ASSERT_EQ(Wait(Spawn({})), 0);

    std::string masked;
    for (const std::string& line : qvtest::ReadLogLines(u"C:\\logs\\demo.log")) masked += Mask(line) + "\n";
    const std::string golden = QVTEST_GOLDEN_DIR "/logging_demo.golden";
    // With QVTEST_UPDATE_GOLDEN set, the golden file is rewritten from this run and the check
    // passes. The temporary stream closes at the end of the statement, before the read below.
    if (getenv("QVTEST_UPDATE_GOLDEN")) std::ofstream(golden, std::ios::binary) << masked;
    std::ifstream in(golden, std::ios::binary);
    std::stringstream expected;
    expected << in.rdbuf();
    EXPECT_EQ(masked, expected.str());
}

class ProcessTest : public qvtest::LogTest {
protected:
    ProcessTest() {
        // Only category 0x80, so the file gets Log lines and no entry or exit lines.
        Seed(RootKey() + "\"LogFileName\"=\"C:\\\\logs\\\\shared.log\"\n\"LogCategories\"=dword:00000080\n");
    }
};

TEST_F(ProcessTest, TwoWritersPutEveryLineWholeIntoOneFile) {
    const int count = 300;
    pid_t first = Spawn({"write", "alpha", std::to_string(count)});
    pid_t second = Spawn({"write", "beta", std::to_string(count)});
    ASSERT_EQ(Wait(first), 0);
    ASSERT_EQ(Wait(second), 0);

    std::vector<std::string> lines = Lines(u"C:\\logs\\shared.log");
    ASSERT_EQ(lines.size(), 2u * count);
    std::map<std::string, int> next;
    for (const std::string& line : lines) {
        char tag[16] = {};
        int number = -1;
        int length = 0;
        ASSERT_EQ(sscanf(line.c_str(), "(##) %15s line %4d%n", tag, &number, &length), 2) << line;
        ASSERT_EQ(static_cast<size_t>(length), line.size()) << line;
        ASSERT_TRUE(std::string(tag) == "alpha" || std::string(tag) == "beta") << line;
        // Each writer's lines arrive in its own order.
        EXPECT_EQ(number, next[tag]++) << line;
    }
    EXPECT_EQ(next["alpha"], count);
    EXPECT_EQ(next["beta"], count);
}

TEST_F(ProcessTest, LinesAreQueuedWhileAnotherProcessHoldsTheFile) {
    CLogModule module(u"TestMod", "d", "t", nullptr, 30);
    CLogFunction log(&module, &g_source, u"QVTest::CFoo::Bar", 1);
    log.Log(LOG_ERROR, 2, u"before");

    // The holder opens the log file, creates the ready file, and keeps the log file until the go
    // file appears.
    pid_t holder = Spawn({"hold", "C:\\logs\\shared.log", "C:\\logs\\ready", "C:\\logs\\go"});
    ASSERT_TRUE(WaitForFile(u"C:\\logs\\ready"));
    plat::debug::Capture capture;
    // These lines cannot reach the file; they are queued, and an "Unable to open log file" notice
    // goes to the debug output.
    log.Log(LOG_ERROR, 3, u"queued %d", 1);
    log.Log(LOG_ERROR, 4, u"queued %d", 2);
    std::string debugger = qvtest::Narrow(capture.Take());
    // Creating the go file lets the holder close the log file and exit. The next write, "after",
    // flushes the queue first, between the two marker lines.
    HANDLE go = CreateFileW(u"C:\\logs\\go", GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(go, INVALID_HANDLE_VALUE);
    CloseHandle(go);
    ASSERT_EQ(Wait(holder), 0);
    log.Log(LOG_ERROR, 5, u"after");

    EXPECT_THAT(Lines(u"C:\\logs\\shared.log"),
                ElementsAre("(##) before", "--- Queued Lines Start ---", "(##) queued 1", "(##) queued 2",
                            "--- Queued Lines End ---", "(##) after"));
    EXPECT_NE(debugger.find("Unable to open log file:\r\n<"), std::string::npos) << debugger;
    EXPECT_NE(debugger.find("shared.log>\r\n"), std::string::npos) << debugger;
}

// Two modules of one library log from two threads while another process holds the file: one
// module waiting for the file must not keep the other from its settings, so every line is
// queued and reaches the file afterwards.
TEST_F(ProcessTest, TwoModulesLoseNoLineWhileAnotherProcessHoldsTheFile) {
    CLogModule first(u"First", "d", "t", nullptr, 30);
    CLogModule second(u"Second", "d", "t", nullptr, 30);
    const int count = 4;
    {
        CLogFunction one(&first, &g_source, u"QVTest::CFoo::One", 1);
        one.Log(LOG_ERROR, 2, u"first before");
        CLogFunction two(&second, &g_source, u"QVTest::CFoo::Two", 1);
        two.Log(LOG_ERROR, 2, u"second before");

        pid_t holder = Spawn({"hold", "C:\\logs\\shared.log", "C:\\logs\\ready", "C:\\logs\\go"});
        ASSERT_TRUE(WaitForFile(u"C:\\logs\\ready"));
        // Both modules log at the same time while the file is held, so each one's queue must fill
        // without waiting on the other.
        std::thread other([&] {
            for (int i = 0; i < count; ++i) two.Log(LOG_ERROR, 3, u"second queued %d", i);
        });
        for (int i = 0; i < count; ++i) one.Log(LOG_ERROR, 3, u"first queued %d", i);
        other.join();
        HANDLE go =
            CreateFileW(u"C:\\logs\\go", GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
        ASSERT_NE(go, INVALID_HANDLE_VALUE);
        CloseHandle(go);
        ASSERT_EQ(Wait(holder), 0);
        one.Log(LOG_ERROR, 4, u"first after");
        two.Log(LOG_ERROR, 4, u"second after");
    }
    // Lines are grouped by their module prefix. Only each module's own order is checked, not how
    // the two modules interleave.
    std::vector<std::string> lines = Lines(u"C:\\logs\\shared.log");
    for (const char* module : {"first", "second"}) {
        std::vector<std::string> own;
        for (const std::string& line : lines)
            if (line.rfind(std::string("(##) ") + module + " ", 0) == 0) own.push_back(line);
        std::vector<std::string> expected = {std::string("(##) ") + module + " before"};
        for (int i = 0; i < count; ++i) expected.push_back("(##) " + std::string(module) + " queued " + std::to_string(i));
        expected.push_back(std::string("(##) ") + module + " after");
        EXPECT_EQ(own, expected);
    }
}

}  // namespace
