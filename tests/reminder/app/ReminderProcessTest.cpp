// discprompt as a person meets it: the program run as a process from an installation under the
// test's root, driven by the window runtime's input script; its exit code, languages and log.
#include <gtest/gtest.h>

#include <windows.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "platform/regseed.h"
#include "platform/root.h"
#include "platform/shellseed.h"
#include "platform/text.h"
#include "tests/reminder/app/ReminderFixture.h"
#include "tests/support/BinaryFiles.h"
#include "tests/support/ChildProcess.h"

namespace {

// A process's exit status keeps the low 8 bits of its code: 1602 ends as 66.
const int kUserExit = 1602 & 0xFF;

class ReminderProcessTest : public qvtest::ReminderFixture {
protected:
    void SetUp() override {
        ReminderFixture::SetUp();
        // a copy, not a link: the program finds its installation from its own path
        std::string bin = plat::RootFolder() + "/drives/c/Program Files/Morvant/Reminder/bin";
        std::filesystem::create_directories(bin);
        m_program = bin + "/discprompt";
        std::filesystem::copy_file(QVTEST_DISCPROMPT, m_program);
    }
    // Runs discprompt with the arguments (and the environment settings) under the script; its exit
    // status.
    int Run(const std::string& script, const std::vector<std::string>& arguments = {},
            const std::vector<std::string>& settings = {}) {
        ui.Script(script);
        std::vector<std::string> args{m_program};
        args.insert(args.end(), arguments.begin(), arguments.end());
        return qvtest::RunWithRoot(args, root.Path(), settings);
    }
    void Logging() {
        CreateDirectoryW(u"C:\\logs", nullptr);
        ASSERT_FALSE(plat::SeedRegistryUtf8("REGEDIT4\n[HKEY_CURRENT_USER\\Software\\ZQ\\QV\\Logging]\n"
                                            "\"LogFileName\"=\"C:\\\\logs\\\\reminder.log\"\n"
                                            "\"LogCategories\"=dword:10000ff0\n\"LogInfoDetailLevel\"=dword:0000000f\n"));
    }

private:
    std::string m_program;
};

TEST_F(ReminderProcessTest, OkOrEnterEndsWithZeroAndEscapeWith1602) {
    struct Case {
        const char* script;
        int exitStatus;
    } cases[] = {
        {"click 1\n", 0},
        {"key ENTER\n", 0},  // the OK button is the default button and has the focus
        {"key ESCAPE\n", kUserExit},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.script);
        EXPECT_EQ(Run(c.script), c.exitStatus) << ui.Read("script.log");
    }
}

// pango sorts fonts on threads of its own, which nothing waits for when no fallback font is needed.
// One still sorting when the dialog has ended (as when it started late on a busy machine) is
// waited for before the program ends; under AddressSanitizer what it built would otherwise be
// reported as leaked and end the program with a failure.
TEST_F(ReminderProcessTest, AFontSortStillRunningWhenTheDialogEndsIsWaitedFor) {
    std::vector<std::string> settings = qvtest::PreloadSettings(QVTEST_SLOW_FONT_SORT);
    settings.push_back("QV_SLOW_SORT_MS=1500");
    settings.push_back("QV_SORT_LOG=" + ui.Path("sorts.log"));
    EXPECT_EQ(Run("click 1\n", {}, settings), 0) << ui.Read("script.log");
    std::istringstream log(ui.Read("sorts.log"));
    int begun = 0, ended = 0;
    for (std::string line; std::getline(log, line);) (line == "sort" ? begun : ended) += 1;
    EXPECT_GT(begun, 0);
    EXPECT_EQ(ended, begun);
}

TEST_F(ReminderProcessTest, TheLangIdSwitchShowsKoreanAndTheLogNamesTheModelAndTheScreen) {
    Logging();
    EXPECT_EQ(Run("snapshot korean\nkey ESCAPE\n", {"/langid", "1042"}), kUserExit) << ui.Read("script.log");
    std::string state = ui.Read("snapshots/korean.txt");
    // the caption and the button in Korean
    EXPECT_NE(state.find("class \"#32770\" text \"\xEB\xAA\xA8\xEB\xA5\xB4\xEB\xB0\x98\xED\x8A\xB8\""),
              std::string::npos)
        << state;
    EXPECT_NE(state.find("control 1 class \"Button\" text \"\xED\x99\x95\xEC\x9D\xB8\""), std::string::npos);
    qvtest::KeepForReview(ui.Path("snapshots/korean.png"), "discprompt_korean.png");
    // the shutdown message carries the installation's model name
    std::string log = qvtest::ReadLogText(u"C:\\logs\\reminder.log");
    EXPECT_NE(log.find("GetWmShutdownMessage(Test Model)"), std::string::npos) << log;
    EXPECT_NE(log.find("Screen id: 0"), std::string::npos);
    EXPECT_NE(log.find("Return: 2"), std::string::npos) << log;
}

TEST_F(ReminderProcessTest, TheLinkOpensTheAddressInTheDefaultBrowserAndTheDialogStaysOpen) {
    // the user's default browser, started through the desktop shell
    ASSERT_EQ(DWORD(ERROR_SUCCESS), plat::shell::RegisterDesktopServer(plat::Utf8ToUtf16(QVTEST_SHELL_SERVER)));
    ASSERT_FALSE(plat::SeedRegistryUtf8(
        "REGEDIT4\n"
        "[HKEY_CURRENT_USER\\Software\\Microsoft\\Windows\\Shell\\Associations\\UrlAssociations\\http\\"
        "UserChoice]\n\"Progid\"=\"MorvantTestBrowser\"\n"
        "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Classes\\MorvantTestBrowser\\shell\\open\\command]\n"
        "@=\"\\\"C:\\\\Browser\\\\browser.exe\\\" -osint -url \\\"%1\\\"\"\n"));
    // Tab from the OK button to the link and Enter, then a click on the link; OK ends it
    EXPECT_EQ(Run("key TAB\nkey ENTER\nclick 3008 link 0\nsnapshot after-link\nclick 1\n"), 0)
        << ui.Read("script.log");
    std::vector<plat::shell::Request> requests = plat::shell::Requests();
    ASSERT_EQ(requests.size(), 2u);
    for (const plat::shell::Request& r : requests) {
        EXPECT_EQ(r.call, "IShellDispatch2::ShellExecute");
        EXPECT_EQ(r.file, u"\"C:\\Browser\\browser.exe\"");
        EXPECT_EQ(r.parameters, u"www.morvant.example");
        EXPECT_EQ(r.verb, u"open");
        EXPECT_NE(r.process, GetCurrentProcessId());
    }
    std::string after = ui.Read("snapshots/after-link.txt");
    EXPECT_NE(after.find("shown"), std::string::npos) << after;
    EXPECT_NE(Block(after, "control 3008").find("focus"), std::string::npos) << after;
}

}  // namespace
