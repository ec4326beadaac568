// What the commands share, without a device: command lines read with getopt_long (the messages
// the kit words for what getopt_long refuses, operands, optional values) and the cleanup keeper of
// a command that dies without cleaning up: the process group it was told of ended first (a process
// of it that writes into the command's temporary folder until it is ended), then that folder
// removed; and a command that cleaned up itself.
#include "tools/commandkit/CleanupKeeper.h"
#include "tools/commandkit/CommandLine.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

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
    char pattern[] = "/tmp/qvkeeper-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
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

}  // namespace
