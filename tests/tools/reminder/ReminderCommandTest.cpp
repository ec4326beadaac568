// The reminder command run as a person runs it: --help; without a display, and with a DISPLAY where
// no X server answers, the dialog is drawn headless at once, its picture saved and Escape ending it;
// the command ends with discprompt's status (1602, 66 in a process status), also when started with
// SIGCHLD ignored, and leaves no root. A
// reminder killed while its dialog shows on an X desktop leaves neither a process nor a window.
#include "tests/platform/ui/XvfbServer.h"
#include "tests/support/ProgramRun.h"
#include "tools/commandkit/EmulatorChild.h"

#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

using ReminderCommand = qvtest::ProgramTest;

TEST_F(ReminderCommand, WithoutAnAnsweringDisplayThePictureIsSavedAndTheStatusIsDiscpromptsOwn) {
    // A display number no X server serves here.
    std::string unanswered = ":4711";
    while (fs::exists("/tmp/.X11-unix/X" + unanswered.substr(1))) unanswered += "1";
    struct Row {
        std::string display;  // "-DISPLAY": none
        std::string says;
        std::vector<int> ignored = {};  // started with these ignored (a caller's SIGCHLD passed on through exec)
    } rows[] = {
        {"-DISPLAY", "reminder: no display; the dialog's picture is in reminder.png\n"},
        {"DISPLAY=" + unanswered, "reminder: no X server answers at DISPLAY=" + unanswered + "\n"},
        {"-DISPLAY", "reminder: no display; the dialog's picture is in reminder.png\n", {SIGCHLD}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.display + (row.ignored.empty() ? "" : ", SIGCHLD ignored"));
        fs::remove(m_dir + "/reminder.png");
        const qvtest::ProgramEnd end =
            qvtest::RunProgram({QVTEST_REMINDER_PROGRAM}, m_dir, {row.display, TmpSetting()}, 120000, row.ignored);
        EXPECT_EQ(end.status, 66) << end.out << end.err;
        EXPECT_NE(end.out.find(row.says), std::string::npos) << end.out;
        EXPECT_NE(end.out.find("reminder: discprompt exited with 66"), std::string::npos) << end.out;
        std::ifstream picture(m_dir + "/reminder.png", std::ios::binary);
        char magic[4] = {};
        picture.read(magic, 4);
        EXPECT_EQ(std::string(magic, 4), "\x89PNG");
        EXPECT_TRUE(fs::is_empty(m_tmp));
    }
    const std::vector<qvtest::CommandRow> help = {
        {{"--help"}, 0, "Usage: reminder", true},
        {{"/langid", "1042", "--help"}, 0, "Exit status: discprompt's, 0 (OK) or 66", true},
    };
    qvtest::CheckCommandRows(QVTEST_REMINDER_PROGRAM, help, m_dir, {TmpSetting()});
}

// reminder killed by SIGTERM and by SIGKILL while discprompt's dialog shows on an X desktop (an
// Xvfb of the test's own): its keeper ends discprompt, so that the dialog goes, and removes the
// root; no process that was started with the command's TMPDIR is left.
TEST_F(ReminderCommand, AKilledReminderLeavesNoDialogAndNoProcess) {
    qvtest::XvfbServer server;
    std::string error;
    ASSERT_TRUE(server.Start(error)) << error;
    // A client that stays, as on a desktop: an X server whose last client leaves resets itself, and
    // one that connects meanwhile (discprompt after the command's look at the display) is refused.
    Display* desktop = XOpenDisplay(server.Display().c_str());
    ASSERT_NE(desktop, nullptr);
    // A window that goes while its size is asked for (the killed dialog's) is no error of the test.
    XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
    for (int signal : {SIGTERM, SIGKILL}) {
        SCOPED_TRACE(strsignal(signal));
        const std::string out = m_dir + "/reminder.out";
        const pid_t pid = qvtest::StartProgram({QVTEST_REMINDER_PROGRAM}, m_dir, out,
                                               {"DISPLAY=" + server.Display(), TmpSetting()});
        ASSERT_GT(pid, 0);
        // The dialog shows, from discprompt on the command's root.
        bool shows = false;
        for (const auto deadline = Clock::now() + std::chrono::seconds(60); !shows && Clock::now() < deadline;) {
            bool discprompt = false;
            for (const std::string& process : qvtest::ProcessesWith(m_tmp))
                discprompt |= process.size() > 11 && process.compare(process.size() - 11, 11, "/discprompt") == 0;
            shows = discprompt && !server.MappedWindows().empty();
            if (!shows) std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        EXPECT_TRUE(shows) << qvkit::ReadWholeFile(out);
        ::kill(pid, signal);
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signal) << status;
        // The keeper acts after the command's end (a SIGTERM'd command waits for it).
        std::vector<std::string> left;
        std::vector<std::string> windows;
        for (const auto deadline = Clock::now() + std::chrono::seconds(30); Clock::now() < deadline;) {
            left = qvtest::ProcessesWith(m_tmp);
            windows = server.MappedWindows();
            if (left.empty() && windows.empty() && fs::is_empty(m_tmp)) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        EXPECT_TRUE(left.empty()) << left.front();
        EXPECT_TRUE(windows.empty()) << windows.front();
        EXPECT_TRUE(fs::is_empty(m_tmp));
        // What a failed run left, for the next row.
        for (const std::string& process : left) ::kill(std::stoi(process), SIGKILL);
        std::error_code ec;
        for (const auto& entry : fs::directory_iterator(m_tmp, ec)) fs::remove_all(entry.path(), ec);
    }
    XCloseDisplay(desktop);
}

}  // namespace
