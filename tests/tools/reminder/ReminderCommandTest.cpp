// The reminder command run as a person runs it: --help; without a display, and with a DISPLAY where
// no X server answers, the dialog is drawn headless at once, its picture saved and Escape ending it;
// the command ends with discprompt's status (1602, 66 in a process status) and leaves no root.
#include "tests/support/ProgramRun.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

using ReminderCommand = qvtest::ProgramTest;

TEST_F(ReminderCommand, WithoutAnAnsweringDisplayThePictureIsSavedAndTheStatusIsDiscpromptsOwn) {
    // A display number no X server serves here.
    std::string unanswered = ":4711";
    while (fs::exists("/tmp/.X11-unix/X" + unanswered.substr(1))) unanswered += "1";
    struct Row {
        std::string display;  // "-DISPLAY": none
        std::string says;
    } rows[] = {
        {"-DISPLAY", "reminder: no display; the dialog's picture is in reminder.png\n"},
        {"DISPLAY=" + unanswered, "reminder: no X server answers at DISPLAY=" + unanswered + "\n"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.display);
        fs::remove(m_dir + "/reminder.png");
        const qvtest::ProgramEnd end =
            qvtest::RunProgram({QVTEST_REMINDER_PROGRAM}, m_dir, {row.display, TmpSetting()});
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

}  // namespace
