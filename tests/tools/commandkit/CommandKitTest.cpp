// What the commands share, without a device: command lines read with getopt_long (the messages
// the kit words for what getopt_long refuses, operands, optional values); the cleanup keeper of
// a command that dies without cleaning up: the process group it was told of ended first (a process
// of it that writes into the command's temporary folder until it is ended), then that folder
// removed; and a command that cleaned up itself; the outputs' checks (a table of targets, the room
// on the disk); the interrupts (the host cancel sent from the watching thread, also for a signal
// that came before it started, the grace period, a second signal, signals started ignored, a full
// standard error; also run under ThreadSanitizer).
#include "tests/support/ProgramRun.h"
#include "tools/commandkit/CleanupKeeper.h"
#include "tools/commandkit/CommandLine.h"
#include "tools/commandkit/Interrupts.h"
#include "tools/commandkit/OutputFile.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using qvkit::Interrupts;

TEST(CommandLine, WhatGetoptRefusesIsNamed) {
    using qvkit::Argument;
    const std::vector<qvkit::OptionSpec> specs = {
        {"batch", 'b', Argument::Optional}, {"batch-count", 0, Argument::Required},
        {"batch-start", 0, Argument::Required}, {"list", 'L', Argument::None}, {"mode", 0, Argument::Required},
    };
    const struct {
        std::vector<std::string> args;
        const char* error;  // null: accepted
    } rows[] = {
        {{"--batch-"}, "option --batch- is ambiguous (--batch-count, --batch-start)"},
        {{"--bogus=1"}, "unknown option --bogus"},
        {{"-q"}, "unknown option -q"},
        {{"-Lq"}, "unknown option -q"},
        {{"--mode"}, "option --mode needs a value"},
        {{"--list=yes"}, "option --list takes no value"},
        {{"--batch", "x", "--mo=Gray", "-Lbp%d", "--", "-L"}, nullptr},
    };
    for (const auto& row : rows) {
        std::string joined;
        for (const std::string& arg : row.args) joined += " [" + arg + "]";
        SCOPED_TRACE(joined);
        std::vector<qvkit::GivenOption> options;
        std::vector<std::string> operands;
        std::string error;
        EXPECT_EQ(qvkit::ReadCommandLine(row.args, specs, options, operands, error), row.error == nullptr);
        EXPECT_EQ(error, row.error ? row.error : "");
    }
    // Operands in order (also after "--"), names in full, an optional value only attached.
    std::vector<qvkit::GivenOption> options;
    std::vector<std::string> operands;
    std::string error;
    ASSERT_TRUE(qvkit::ReadCommandLine({"--batch", "x", "--mo=Gray", "-Lbp%d", "--", "-L"}, specs, options, operands,
                                       error));
    EXPECT_EQ(operands, (std::vector<std::string>{"x", "-L"}));
    ASSERT_EQ(options.size(), 4u);
    EXPECT_EQ(options[0].name, "--batch");
    EXPECT_FALSE(options[0].hasValue);
    EXPECT_EQ(options[1].name, "--mode");
    EXPECT_EQ(options[1].value, "Gray");
    EXPECT_EQ(options[2].name, "-L");
    EXPECT_EQ(options[3].name, "-b");
    EXPECT_EQ(options[3].value, "p%d");
    EXPECT_EQ(qvkit::BadValue(options[1], "Color or Lineart"), "option --mode: 'Gray' is not Color or Lineart");
}

// A command played by a child of the test: it leads a process group, starts its keeper, starts a
// process of its group that writes into the command's temporary folder every few milliseconds
// (making it again when it is gone), tells the test the folder and that process, and then either
// dies by SIGKILL or cleans up itself.
struct Command {
    pid_t pid = -1;
    pid_t writer = -1;
    std::string folder;
};

Command StartCommand(const std::string& tmp, bool cleansUp) {
    int report[2];
    EXPECT_EQ(::pipe(report), 0);
    Command command;
    command.pid = ::fork();
    if (command.pid == 0) {
        ::close(report[0]);
        ::setenv("TMPDIR", tmp.c_str(), 1);
        ::setpgid(0, 0);
        qvkit::CleanupKeeper keeper;
        if (!keeper.Start()) ::_exit(3);
        keeper.EndGroup(::getpgrp());
        const std::string folder = std::getenv("TMPDIR");
        const pid_t writer = ::fork();
        if (writer == 0) {
            // As a program the command starts: nothing of the command's open (its keeper's socket).
            ::closefrom(3);
            for (;;) {
                std::error_code ec;
                fs::create_directories(folder + "/root", ec);
                std::ofstream(folder + "/root/log.txt", std::ios::app) << "a line\n";
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            }
        }
        const std::string text = folder + "\n" + std::to_string(writer) + "\n";
        if (::write(report[1], text.data(), text.size()) != static_cast<ssize_t>(text.size())) ::_exit(4);
        ::close(report[1]);
        if (!cleansUp) ::raise(SIGKILL);
        ::kill(writer, SIGKILL);
        ::waitpid(writer, nullptr, 0);
        fs::remove_all(folder + "/root");
        keeper.Done();
        ::_exit(0);
    }
    ::close(report[1]);
    std::string text;
    char buffer[512];
    for (ssize_t n; (n = ::read(report[0], buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<size_t>(n));
    ::close(report[0]);
    const size_t line = text.find('\n');
    if (line != std::string::npos) {
        command.folder = text.substr(0, line);
        command.writer = static_cast<pid_t>(std::atol(text.c_str() + line + 1));
    }
    return command;
}

// Whether the process runs (a zombie waiting for its parent does not).
bool Runs(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line)) return false;
    const size_t close = line.rfind(')');
    return close != std::string::npos && close + 2 < line.size() && line[close + 2] != 'Z' && line[close + 2] != 'X';
}

TEST(CleanupKeeper, EndsTheCommandsGroupThenRemovesItsFolder) {
    std::string pattern = (fs::temp_directory_path() / "qvkeeper-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    const std::string tmp = pattern;
    for (bool cleansUp : {false, true}) {
        SCOPED_TRACE(cleansUp ? "the command cleans up" : "the command is killed");
        const Command command = StartCommand(tmp, cleansUp);
        ASSERT_GT(command.writer, 0);
        // The keeper's folder, in the command's TMPDIR.
        EXPECT_EQ(fs::path(command.folder).parent_path(), fs::path(tmp));
        int status = 0;
        ASSERT_EQ(::waitpid(command.pid, &status, 0), command.pid);
        EXPECT_EQ(WIFSIGNALED(status), !cleansUp);
        // A hang guard: the keeper waits for the group at most 10 s.
        const auto deadline = Clock::now() + std::chrono::seconds(30);
        while ((Runs(command.writer) || fs::exists(command.folder)) && Clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        EXPECT_FALSE(Runs(command.writer)) << "the command's group was not ended";
        if (Runs(command.writer)) ::kill(command.writer, SIGKILL);
        EXPECT_FALSE(fs::exists(command.folder));
        // Nothing written back after the removal.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        EXPECT_TRUE(fs::is_empty(tmp));
    }
    fs::remove_all(tmp);
}

// Where a page may go, checked before any work: a missing folder, a folder named as a file, a
// terminal; a device for a command that writes to devices too, but not for one that writes files
// only; no disk has room for a page of an exbibyte.
TEST(OutputFile, TargetsAndRoomAreCheckedBeforeTheWork) {
    std::string pattern = (fs::temp_directory_path() / "qvoutput-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    const std::string dir = pattern;
    const int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(master, 0);
    ASSERT_EQ(::grantpt(master), 0);
    ASSERT_EQ(::unlockpt(master), 0);
    const std::string terminal = ::ptsname(master);
    const struct {
        std::string name;
        const char* target;  // CheckOutputTarget's message, null: accepted
        const char* file;    // CheckOutputFile's
    } rows[] = {
        {dir + "/new.png", nullptr, nullptr},
        {dir + "/missing/page.png", "does not exist", "does not exist"},
        {dir, "is a folder", "is a folder"},
        {"/dev/null", nullptr, "/dev/null is no file: acquire writes each page to a file of its own"},
        {terminal, "image data is not written to a terminal", "is no file"},
        {"", nullptr, "standard output is no file"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        std::string error;
        EXPECT_EQ(qvkit::CheckOutputTarget(row.name, error), row.target == nullptr) << error;
        EXPECT_NE(error.find(row.target ? row.target : ""), std::string::npos) << error;
        error.clear();
        EXPECT_EQ(qvkit::CheckOutputFile(row.name, "acquire", error), row.file == nullptr) << error;
        EXPECT_NE(error.find(row.file ? row.file : ""), std::string::npos) << error;
    }
    ::close(master);
    std::string error;
    EXPECT_TRUE(qvkit::CheckOutputSpace(dir + "/page.bmp", 1 << 20, error)) << error;
    EXPECT_FALSE(qvkit::CheckOutputSpace(dir + "/page.bmp", uint64_t(1) << 60, error));
    EXPECT_NE(error.find("the page may take up to 1.0 EiB, more than the "), std::string::npos) << error;
    EXPECT_NE(error.find("B free in " + dir + ": "), std::string::npos) << error;
    fs::remove_all(dir);
}

// Sizes in the unit that shows them, a page's rounded up and the room there is rounded down, so
// that a 65 kB page is no "1 MiB" and an empty disk no "0 MiB".
TEST(OutputFile, SizesAreShownInTheUnitThatShowsThem) {
    const struct {
        uint64_t bytes;
        const char* up;
        const char* down;
    } rows[] = {
        {0, "0 bytes", "0 bytes"},
        {1023, "1023 bytes", "1023 bytes"},
        {1024, "1.0 KiB", "1.0 KiB"},
        {65 * 1024 + 300, "65.3 KiB", "65.2 KiB"},
        {(uint64_t(1) << 20) - 1, "1024.0 KiB", "1023.9 KiB"},
        {uint64_t(3) << 30, "3.0 GiB", "3.0 GiB"},
        {uint64_t(1) << 60, "1.0 EiB", "1.0 EiB"},
        {~uint64_t(0), "16.0 EiB", "15.9 EiB"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.bytes);
        EXPECT_EQ(qvkit::SizeText(row.bytes, true), row.up);
        EXPECT_EQ(qvkit::SizeText(row.bytes, false), row.down);
    }
}

// The interrupts, with an end that records instead of ending the test.
std::atomic<int> g_ended{-1};
void RecordEnd(int status) { g_ended = status; }

template <typename Done>
bool WaitFor(Done done, int ms = 30000) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// The interrupts' signals at their default while a test raises them, whatever the test program was
// started with (a script's background job ignores SIGINT), and as they were afterwards.
class CommandInterrupts : public ::testing::Test {
protected:
    void SetUp() override {
        sigset_t signals;
        ::sigemptyset(&signals);
        for (size_t i = 0; i < kCount; ++i) {
            ::sigaction(kSignals[i], nullptr, &m_previous[i]);
            ::signal(kSignals[i], SIG_DFL);
            ::sigaddset(&signals, kSignals[i]);
        }
        ::sigprocmask(SIG_UNBLOCK, &signals, &m_mask);
    }
    void TearDown() override {
        for (size_t i = 0; i < kCount; ++i) ::sigaction(kSignals[i], &m_previous[i], nullptr);
        ::sigprocmask(SIG_SETMASK, &m_mask, nullptr);
    }

    static constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGPIPE};
    static constexpr size_t kCount = sizeof kSignals / sizeof kSignals[0];
    struct sigaction m_previous[kCount] = {};
    sigset_t m_mask{};
};

// The first signal, also a SIGPIPE that came before the watching thread started (while the
// command checked its output, before its keeper was forked). A SIGINT, SIGTERM or SIGHUP then ends
// the command at once: it has nothing to clean up yet, and no grace period would bound it.
TEST_F(CommandInterrupts, TheFirstSignalSendsTheCancelFromTheWatchingThread) {
    const struct {
        int signal;
        bool beforeTheWatch;
    } rows[] = {{SIGINT, false}, {SIGPIPE, true}, {SIGINT, true}, {SIGTERM, true}, {SIGHUP, true}};
    for (const auto& row : rows) {
        SCOPED_TRACE(std::string(strsignal(row.signal)) +
                     (row.beforeTheWatch ? ", before the watching thread starts" : ", while it watches"));
        const bool endsAtOnce = row.beforeTheWatch && row.signal != SIGPIPE;
        g_ended = -1;
        Interrupts interrupts(60000, &RecordEnd, "acquire", "acquisition");
        EXPECT_FALSE(Interrupts::Requested());
        std::atomic<bool> cancelled{false};
        std::thread::id sender;
        interrupts.SetCancel([&] {
            sender = std::this_thread::get_id();
            cancelled = true;
        });
        if (!row.beforeTheWatch) interrupts.StartWatching();
        ASSERT_EQ(::raise(row.signal), 0);
        EXPECT_TRUE(Interrupts::Requested());
        // In the handler itself.
        EXPECT_EQ(g_ended.load(), endsAtOnce ? 2 : -1);
        if (row.beforeTheWatch) interrupts.StartWatching();
        if (!endsAtOnce) {
            ASSERT_TRUE(WaitFor([&] { return cancelled.load(); }));
            EXPECT_NE(sender, std::this_thread::get_id());
        }
        EXPECT_EQ(Interrupts::FirstSignal(), row.signal);
        interrupts.SetCancel(nullptr);
        interrupts.Stopped();
        EXPECT_EQ(g_ended.load(), endsAtOnce ? 2 : -1);
    }
}

// A signal the command was started with ignored (`scan ... &` in a script ignores SIGINT, `nohup`
// SIGHUP) stays ignored, while the interrupts are installed and after; SIGPIPE is handled whatever:
// a closed output is no choice of the caller's. The cleanup keeper, forked meanwhile, keeps an
// ignored SIGTERM ignored and takes the default action of one that was not (its SigIgn mask).
TEST_F(CommandInterrupts, ASignalStartedIgnoredStaysIgnored) {
    for (int signal : {SIGINT, SIGTERM, SIGHUP, SIGPIPE}) {
        SCOPED_TRACE(strsignal(signal));
        g_ended = -1;
        struct sigaction previous {};
        ASSERT_EQ(::sigaction(signal, nullptr, &previous), 0);
        ::signal(signal, SIG_IGN);
        {
            Interrupts interrupts(60000, &RecordEnd, "scan", "scan");
            interrupts.StartWatching();
            ASSERT_EQ(::raise(signal), 0);
            EXPECT_EQ(Interrupts::Requested(), signal == SIGPIPE);
            interrupts.Stopped();
        }
        struct sigaction after {};
        ASSERT_EQ(::sigaction(signal, nullptr, &after), 0);
        EXPECT_EQ(after.sa_handler, SIG_IGN);
        ::sigaction(signal, &previous, nullptr);
        EXPECT_EQ(g_ended.load(), -1);
    }
    std::string pattern = (fs::temp_directory_path() / "qvkeeper-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    for (bool ignored : {false, true}) {
        SCOPED_TRACE(ignored ? "SIGTERM ignored" : "SIGTERM at its default");
        // A command in a child of the test: the keeper changes its TMPDIR and is its child. Its
        // status: 0 when its keeper ignores SIGTERM, 1 when it does not, 3 and up when unknown.
        const pid_t command = ::fork();
        if (command == 0) {
            ::setenv("TMPDIR", pattern.c_str(), 1);
            ::signal(SIGTERM, ignored ? SIG_IGN : SIG_DFL);
            Interrupts interrupts(60000, &RecordEnd, "scan", "scan");
            qvkit::CleanupKeeper keeper;
            if (!keeper.Start()) ::_exit(3);
            const std::string self = std::to_string(::getpid());
            std::ifstream children("/proc/" + self + "/task/" + self + "/children");
            long pid = 0;
            if (!(children >> pid)) ::_exit(4);
            // The keeper has set its dispositions before it names its folder, which Start waited for.
            std::ifstream status("/proc/" + std::to_string(pid) + "/status");
            std::string line;
            int code = 5;
            while (std::getline(status, line))
                if (line.rfind("SigIgn:", 0) == 0)
                    code = (std::stoull(line.substr(7), nullptr, 16) >> (SIGTERM - 1)) & 1 ? 0 : 1;
            keeper.Done();
            ::_exit(code);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(command, &status, 0), command);
        ASSERT_TRUE(WIFEXITED(status)) << status;
        EXPECT_EQ(WEXITSTATUS(status), ignored ? 0 : 1);
    }
    EXPECT_TRUE(fs::is_empty(pattern));
    fs::remove_all(pattern);
}

TEST_F(CommandInterrupts, ACommandThatDoesNotStopEndsAfterTheGrace) {
    g_ended = -1;
    Interrupts interrupts(50, &RecordEnd, "acquire", "acquisition");
    interrupts.StartWatching();
    bool called = false;
    interrupts.SetCancel([&] { called = true; });
    interrupts.SetCancel(nullptr);  // a cleared cancel is never sent
    ASSERT_EQ(::raise(SIGTERM), 0);
    EXPECT_TRUE(WaitFor([] { return g_ended.load() == 2; }));
    EXPECT_FALSE(called);
}

// Standard error a full pipe that nobody reads (`scan -p 2>pipe` once its progress lines filled
// it), or a full socket (a caller that hands the command a socket as its standard error: no
// description of the command's own that does not wait, only the look before the write): the lines
// about a signal wait for no reader, so that the cancel is sent and the command ends at the grace
// period's end, and a second signal ends it in the handler; the lines are dropped whole. Lines held
// at the output all the same are let go once the case has failed.
TEST_F(CommandInterrupts, AFullStandardErrorHoldsNeitherTheCancelNorTheEnd) {
    struct Row {
        bool socket, again;
    };
    for (const Row& row : {Row{false, false}, Row{false, true}, Row{true, false}, Row{true, true}}) {
        const auto [socket, again] = row;
        SCOPED_TRACE(socket ? "a socket" : "a pipe");
        SCOPED_TRACE(again ? "a second signal" : "the grace period's end");
        g_ended = -1;
        qvtest::FullPipe pipe(socket);
        const int saved = ::dup(STDERR_FILENO);
        ASSERT_GE(saved, 0);
        ::dup2(pipe.WriteEnd(), STDERR_FILENO);
        pipe.Started();
        std::atomic<bool> cancelled{false}, over{false};
        std::thread releaser;
        {
            Interrupts interrupts(again ? 60000 : 50, &RecordEnd, "scan", "scan");
            interrupts.StartWatching();
            interrupts.SetCancel([&] { cancelled = true; });
            ASSERT_EQ(::raise(SIGTERM), 0);
            // On a thread of its own, whose handler a held line would hold.
            std::thread second;
            if (again) second = std::thread([] { ::raise(SIGINT); });
            const bool ended = WaitFor([&] { return cancelled.load() && g_ended.load() == 2; });
            EXPECT_TRUE(ended) << "held at the full standard error";
            if (!ended)
                releaser = std::thread([&] {
                    while (!over) {
                        pipe.Release();
                        std::this_thread::sleep_for(std::chrono::milliseconds(5));
                    }
                });
            if (second.joinable()) second.join();
            interrupts.SetCancel(nullptr);
            interrupts.Stopped();
        }
        over = true;
        if (releaser.joinable()) releaser.join();
        ::dup2(saved, STDERR_FILENO);
        ::close(saved);
        EXPECT_EQ(pipe.Drain(), "");
    }
}

TEST_F(CommandInterrupts, ASecondSignalEndsAtOnceButARepeatedSigpipeDoesNot) {
    g_ended = -1;
    {
        Interrupts interrupts(60000, &RecordEnd, "acquire", "acquisition");
        ASSERT_EQ(::raise(SIGPIPE), 0);
        ASSERT_EQ(::raise(SIGPIPE), 0);
        EXPECT_EQ(g_ended.load(), -1);
        EXPECT_EQ(Interrupts::FirstSignal(), SIGPIPE);
        ASSERT_EQ(::raise(SIGHUP), 0);
        EXPECT_EQ(g_ended.load(), 2);  // in the handler itself
        interrupts.Stopped();
    }
    g_ended = -1;
    Interrupts interrupts(60000, &RecordEnd, "acquire", "acquisition");
    EXPECT_FALSE(Interrupts::Requested());
    ASSERT_EQ(::raise(SIGINT), 0);
    ASSERT_EQ(::raise(SIGINT), 0);
    EXPECT_EQ(g_ended.load(), 2);
    interrupts.Stopped();
}

}  // namespace
