// The rundll32 stand-in: its command line taken apart, the entry it calls, and the program started
// by CreateProcessW as the language monitor starts the status interface.
#include <windows.h>

#include "platform/machine.h"
#include "platform/text.h"
#include "tests/support/ScopedRoot.h"
#include "tools/rundll32/RunDll.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

namespace {

// Before each test the rundll32 program and the echo library are installed on the platform root
// held by m_root; every install must report 0 or the test stops.
class RunDllTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(plat::machine::InstallProgram(u"C:\\Windows\\System32\\RunDLL32.exe", QVTEST_RUNDLL_PROGRAM), 0u);
        ASSERT_EQ(plat::machine::InstallProgram(u"C:\\Program Files\\Qv\\echo.dll", QVTEST_ECHO_LIBRARY), 0u);
        // The System32 copy is the one the command line in TheProgramHandsTheTextOnUnchanged
        // names.
        ASSERT_EQ(plat::machine::InstallProgram(u"C:\\Windows\\System32\\echo.dll", QVTEST_ECHO_LIBRARY), 0u);
    }
    // Reads C:\echo.txt through the root's drives/c directory; the library recreates that file on
    // each call, so it holds only the last entry's text.
    std::string Echoed() {
        std::ifstream in(m_root.Path() + "/drives/c/echo.txt");
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }
    qvtest::ScopedRoot m_root;
};

// Quotes keep a comma inside the library path, the text after the entry is kept as written down to
// trailing blanks, and the first token is skipped, quoted or not; a missing comma, an empty
// library or an empty entry fails.
TEST(RunDllCommandLine, NamesTheLibraryTheEntryAndTheTextAsWritten) {
    struct Case {
        const char16_t* line;
        bool ok;
        const char* library;
        const char* entry;
        const char* text;
    } cases[] = {
        {u"RunDLL32.exe C:\\x\\printwatch.dll,RunDLLEntry FRIENDLYNAME=P 1;JOBID=7;", true, "C:\\x\\printwatch.dll",
         "RunDLLEntry", "FRIENDLYNAME=P 1;JOBID=7;"},
        {u"rundll32 \"C:\\Program Files\\a,b.dll\",Entry   \"quoted\"  kept  ", true, "C:\\Program Files\\a,b.dll",
         "Entry", "\"quoted\"  kept  "},
        {u"\"C:\\Windows\\System32\\RunDLL32.exe\" lib.dll,Entry", true, "lib.dll", "Entry", ""},
        {u"RunDLL32.exe lib.dll", false, "", "", ""},
        {u"RunDLL32.exe lib.dll, text", false, "", "", ""},
        {u"RunDLL32.exe ,Entry text", false, "", "", ""},
        {u"RunDLL32.exe", false, "", "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(plat::Utf16ToUtf8(c.line));
        qvtools::RunDllCommand command;
        ASSERT_EQ(qvtools::ParseRunDllCommandLine(c.line, command), c.ok);
        if (!c.ok) continue;
        EXPECT_EQ(plat::Utf16ToUtf8(command.library), c.library);
        EXPECT_EQ(command.entry, c.entry);
        EXPECT_EQ(plat::Utf16ToUtf8(command.text), c.text);
    }
}

TEST_F(RunDllTest, TheWideEntryIsPreferredAndTheNarrowOneIsTheFallback) {
    // The entry is named "Echo", yet the output starts "EchoW", so the W-suffixed export wins; the
    // show argument arrives as 10.
    qvtools::RunDllCommand command{u"C:\\Program Files\\Qv\\echo.dll", "Echo", u"a \u00e9 b"};
    EXPECT_EQ(qvtools::RunDll(command), 0u);
    // The é reaches the file as the UTF-8 bytes C3 A9.
    EXPECT_EQ(Echoed(), "EchoW 10|a \xc3\xa9 b|");
    command.entry = "NarrowOnly";
    EXPECT_EQ(qvtools::RunDll(command), 0u);
    // NarrowOnly has no W form, so the narrow entry gets the text, and é survives the library's
    // Cp1252 conversion.
    EXPECT_EQ(Echoed(), "NarrowOnly|a \xc3\xa9 b|");
    command.entry = "Missing";
    EXPECT_EQ(qvtools::RunDll(command), static_cast<DWORD>(ERROR_PROC_NOT_FOUND));
    command.library = u"C:\\Program Files\\Qv\\missing.dll";
    EXPECT_EQ(qvtools::RunDll(command), static_cast<DWORD>(ERROR_MOD_NOT_FOUND));
}

TEST_F(RunDllTest, TheProgramHandsTheTextOnUnchanged) {
    // The status interface's start: the whole payload, blanks and all, reaches the entry.
    std::u16string line =
        u"RunDLL32.exe C:\\Windows\\System32\\echo.dll,Echo FRIENDLYNAME=P 1;JOBID=7;DOCNAME=a  \"b\"\\;";
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION info{};
    // CreateProcessW may write into the command-line buffer, so it gets a mutable u16string's
    // data.
    ASSERT_TRUE(CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &info));
    ASSERT_EQ(WaitForSingleObject(info.hProcess, 20000), WAIT_OBJECT_0);
    // Starts at 99 so that an exit code left unread cannot pass as 0.
    DWORD code = 99;
    EXPECT_TRUE(GetExitCodeProcess(info.hProcess, &code));
    EXPECT_EQ(code, 0u);
    CloseHandle(info.hThread);
    CloseHandle(info.hProcess);
    EXPECT_EQ(Echoed(), "EchoW 10|FRIENDLYNAME=P 1;JOBID=7;DOCNAME=a  \"b\"\\;|");
}

}  // namespace
