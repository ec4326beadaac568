// The driver log across processes: two host processes that load the same log library write one
// log configured in the registry (banners at every change of writer, indentation, error names,
// roll-over keeping the configured files), a host program with its configuration file beside it,
// and a writer that outlives a lock holder killed while it waits.
#include "tests/scanner/log2/Log2TestSupport.h"

#include "platform/text.h"

#include <gmock/gmock.h>

#include <filesystem>
#include <functional>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

extern char** environ;

namespace {

using log2test::Exists;
using log2test::Log2Test;
using ::testing::Contains;
using ::testing::HasSubstr;

constexpr char kClsid[] = "{56B53965-9A6B-49AE-AD9C-7D3F4CB47074}";
// The longest a waiting writer may need once a dead holder's lock is free again.
constexpr DWORD kStepMs = 1000;

pid_t Spawn(const std::string& program, std::vector<std::string> args) {
    args.insert(args.begin(), {program, QVTEST_LOG2_LIBRARY});
    std::vector<char*> argv;
    for (auto& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    if (posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv.data(), environ) != 0) return -1;
    return pid;
}

int Wait(pid_t pid) {
    int status = 0;
    if (waitpid(pid, &status, 0) != pid) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string Hex(int value) { return plat::Format("%x", static_cast<DWORD>(value)); }

bool WaitFor(const std::function<bool()>& done, DWORD ms) {
    DWORD start = GetTickCount();
    while (!done()) {
        if (GetTickCount() - start > ms) return false;
        Sleep(10);
    }
    return true;
}

class Log2ProcessTest : public Log2Test {
protected:
    void SeedClsid(const std::string& more = "") {
        CreateDirectoryW(u"C:\\logs", nullptr);
        plat::RegSeedError error = plat::SeedRegistryUtf8(
            std::string("REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\Software\\Zantrel\\Ferrola\\Glyxo\\") + kClsid + "]\n" +
            "\"LogEnabled\"=dword:1\n\"LogLevel\"=dword:ffffffff\n\"LogDestination\"=dword:1\n"
            "\"LogFile\"=\"C:\\\\logs\\\\driver.log\"\n" +
            more);
        ASSERT_FALSE(error) << error.message;
    }
};

TEST_F(Log2ProcessTest, WritersTakingTurnsEachGetABanner) {
    SeedClsid();
    // A process that keeps the library, and with it the writer record, alive throughout.
    pid_t keeper = Spawn(QVTEST_LOG2_HELPER, {"hold", "C:\\logs\\other.log", "C:\\logs\\kept"});
    ASSERT_GT(keeper, 0);
    ASSERT_TRUE(WaitFor([] { return Exists(u"C:\\logs\\kept"); }, 30 * kStepMs));
    std::vector<pid_t> writers;
    for (const char* tag : {"alpha", "beta", "alpha"}) {
        pid_t pid = Spawn(QVTEST_LOG2_HELPER, {"write", kClsid, tag, "10"});
        ASSERT_GT(pid, 0);
        ASSERT_EQ(Wait(pid), 0);
        writers.push_back(pid);
    }
    std::vector<std::string> lines = Lines();
    std::vector<std::string> banners;
    for (const std::string& line : lines)
        if (line.rfind("**** PID=0x", 0) == 0) banners.push_back(line);
    ASSERT_EQ(banners.size(), 3u);
    for (size_t i = 0; i < 3; ++i)
        EXPECT_THAT(banners[i], HasSubstr("PID=0x" + Hex(writers[i]) + "(" QVTEST_LOG2_HELPER "), TID=0x"));

    // Every writer's first line follows its banner; nothing of another writer comes between.
    size_t writer = 0;
    std::string tag;
    for (size_t i = 0; i < lines.size(); ++i) {
        if (lines[i].rfind("**** PID=0x", 0) == 0) {
            tag = writer == 1 ? "beta" : "alpha";
            ++writer;
        }
        if (lines[i].find(" line ") != std::string::npos) {
            EXPECT_THAT(lines[i], HasSubstr(tag)) << i;
        }
    }
    EXPECT_THAT(lines, Contains("Module: " QVTEST_LOG2_LIBRARY ", Version: 1.0.24.7"));
    // The writer record is the library's, shared by every process that has it loaded.
    pid_t reader = Spawn(QVTEST_LOG2_HELPER, {"last", "C:\\logs\\last"});
    ASSERT_EQ(Wait(reader), 0);
    EXPECT_EQ(log2test::ReadBytes(u"C:\\logs\\last"), std::to_string(writers.back()));
    kill(keeper, SIGKILL);
    Wait(keeper);
    EXPECT_THAT(lines, Contains("     alpha line 3"));
    EXPECT_THAT(lines, Contains(HasSubstr(": SessionID=0x1 :  ERROR: hr=0x80004005, GlyxoError=GERR_ADF_JAMMED (100)")));
    EXPECT_THAT(lines, Contains(HasSubstr(": SessionID=0x1 :  hr=0x0, GlyxoError=none (0)")));
}

TEST_F(Log2ProcessTest, ConcurrentWritersRollOverKeepingTheConfiguredFiles) {
    SeedClsid("\"LogSizeKB\"=dword:4\n\"LogRollCount\"=dword:2\n");
    pid_t first = Spawn(QVTEST_LOG2_HELPER, {"write", kClsid, "alpha", "400"});
    pid_t second = Spawn(QVTEST_LOG2_HELPER, {"write", kClsid, "beta", "400"});
    ASSERT_EQ(Wait(first), 0);
    ASSERT_EQ(Wait(second), 0);
    EXPECT_TRUE(Exists(u"C:\\logs\\driver.log.1"));
    EXPECT_TRUE(Exists(u"C:\\logs\\driver.log.2"));
    EXPECT_FALSE(Exists(u"C:\\logs\\driver.log.3"));
    // Every line is whole: one writer's, never two run together.
    const std::string whole(
        "(\\*+|\\*\\*\\*\\* PID=0x[0-9a-f]+\\(.*\\), TID=0x[0-9a-f]+ \\*\\*\\*\\*|"
        "\\*\\*\\*\\* PID=0x[0-9a-f]+\\(.*\\) \\*\\*\\*\\*|\\*\\*\\*\\* TID=0x[0-9a-f]+ \\*\\*\\*\\*|"
        "Module: .*|\\+\\+\\+CTestWriter::Write : SessionID=0x1 : [0-9/: .]+, LogTick\\(ms\\): [0-9]+|"
        " *(alpha|beta) line [0-9]+|---CTestWriter::Write : .*Elapsed: [0-9]+ms|"
        "Time To Roll!! RollSize= 4096 , Current Log Size= [0-9]+)");
    for (const char16_t* file : {u"C:\\logs\\driver.log.2", u"C:\\logs\\driver.log.1", u"C:\\logs\\driver.log"}) {
        std::vector<std::string> lines = log2test::ReadLines(file);
        EXPECT_FALSE(lines.empty());
        for (const std::string& line : lines) {
            if (line.empty()) continue;
            EXPECT_THAT(line, ::testing::MatchesRegex(whole));
        }
    }
}

TEST_F(Log2ProcessTest, ConfigurationFileBesideTheHostProgram) {
    CreateDirectoryW(u"C:\\logs", nullptr);
    CreateDirectoryW(u"C:\\Tools", nullptr);
    std::string tools;
    ASSERT_EQ(plat::MapToHostPath(u"C:\\Tools", tools), ERROR_SUCCESS);
    std::filesystem::copy_file(QVTEST_LOG2_HELPER, tools + "/log2_helper");
    log2test::WriteFileText(u"C:\\Tools\\" + plat::Utf8ToUtf16(kClsid) + u".config",
                            "LogEnabled 1\nLogDestination 1\nLogLevel 10000042\nLogFile C:\\logs\\beside.log\n");
    pid_t pid = Spawn(tools + "/log2_helper", {"write", kClsid, "gamma", "3"});
    ASSERT_EQ(Wait(pid), 0);
    std::vector<std::string> lines = log2test::ReadLines(u"C:\\logs\\beside.log");
    EXPECT_THAT(lines, Contains("**** PID=0x" + Hex(pid) + "(C:\\Tools\\log2_helper), TID=0x" + Hex(pid) + " ****"));
    EXPECT_THAT(lines, Contains(HasSubstr("+++CTestWriter::Write : SessionID=0x1 : ")));
    // Level 0x10000042 holds messages and the trace, not the module line (0x8).
    EXPECT_THAT(lines, Contains("     gamma line 2"));
    EXPECT_THAT(lines, ::testing::Not(Contains(HasSubstr("Module: "))));
}

// A holder that dies with the log file's lock taken must not stall the writer waiting for it.
TEST_F(Log2ProcessTest, HolderKilledWhileAnotherProcessWaitsDoesNotStopIt) {
    SeedClsid();
    pid_t holder = Spawn(QVTEST_LOG2_HELPER, {"hold", "C:\\logs\\driver.log", "C:\\logs\\held"});
    ASSERT_GT(holder, 0);
    ASSERT_TRUE(WaitFor([] { return Exists(u"C:\\logs\\held"); }, 30 * kStepMs));

    pid_t writer = Spawn(QVTEST_LOG2_HELPER, {"write", kClsid, "delta", "1", "C:\\logs\\started"});
    ASSERT_GT(writer, 0);
    ASSERT_TRUE(WaitFor([] { return Exists(u"C:\\logs\\started"); }, 30 * kStepMs));
    Sleep(kStepMs / 4);
    EXPECT_FALSE(Exists(u"C:\\logs\\driver.log"));  // the writer waits for the lock

    kill(holder, SIGKILL);
    EXPECT_EQ(Wait(holder), -1);
    bool written = WaitFor(
        [this] {
            for (const std::string& line : Lines())
                if (line.find("delta line 0") != std::string::npos) return true;
            return false;
        },
        kStepMs);
    if (!written) kill(writer, SIGKILL);
    EXPECT_TRUE(written);
    EXPECT_EQ(Wait(writer), written ? 0 : -1);
}

}  // namespace
