// Message boxes: recorded in the root, answered by the script (or IDOK without one); a headless
// modal loop that gets no more input closes its window.
#include <gtest/gtest.h>
#include <windows.h>

#include "platform/clock.h"
#include "tests/platform/ui/ui_test.h"
#include "tests/support/ScopedRoot.h"
#include "tests/support/UiFixture.h"

namespace {

class MessageBoxTest : public ::testing::Test {
protected:
    qvtest::ScopedRoot root;
    qvtest::UiFiles ui;
};

TEST_F(MessageBoxTest, WithoutAScriptTheAnswerIsOkAndTheCallIsRecorded) {
    EXPECT_EQ(MessageBoxW(nullptr, u"Line one\nLine \\two", u"Caption", MB_YESNO | MB_ICONQUESTION), IDOK);
    std::string log = ui.Read("messagebox.log");
    EXPECT_NE(log.find("caption=Caption\ntext=Line one\\nLine \\\\two\ntype=0x00000024\nbuttons=YESNO\n"
                       "icon=QUESTION\nanswer=IDOK\n"),
              std::string::npos)
        << log;
}

TEST_F(MessageBoxTest, TheScriptAnswersOrPressesTheDrawnButtons) {
    struct Case {
        const char* script;
        UINT type;
        int answer;
    } cases[] = {
        {"answer IDNO\n", MB_YESNO, IDNO},
        {"click 6\n", MB_YESNOCANCEL, IDYES},
        {"key ESCAPE\n", MB_YESNOCANCEL, IDCANCEL},
        {"key ESCAPE\n", MB_OK, IDOK},                     // no Cancel button: Escape is OK
        {"key ENTER\n", MB_OKCANCEL | MB_DEFBUTTON2, IDCANCEL},  // the default button
        {"snapshot box\nanswer IDRETRY\n", MB_RETRYCANCEL | MB_RTLREADING | MB_RIGHT, IDRETRY},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.script);
        qvtest::ScopedRoot fresh;
        ui.Script(c.script);
        EXPECT_EQ(MessageBoxW(nullptr, u"Text", u"Caption", c.type), c.answer) << ui.Read("script.log");
        if (c.answer == IDRETRY) {
            std::string box = ui.Read("snapshots/box.txt");
            EXPECT_NE(box.find("control 4 class \"Button\" text \"&Retry\""), std::string::npos) << box;
            EXPECT_NE(box.find("style 0x50000082"), std::string::npos) << box;  // right-aligned, no prefixes
        }
    }
}

INT_PTR CALLBACK Silent(HWND, UINT message, WPARAM, LPARAM) { return message == WM_INITDIALOG; }

TEST_F(MessageBoxTest, AHeadlessDialogWithoutInputIsClosedWhenIdle) {
    plat::clock::VirtualClock clock(1000);
    // the dialog procedure handles nothing: the close asks for IDCANCEL, which it ignores, so the
    // runtime ends the dialog itself at the next idle time
    INT_PTR result = DialogBoxParamW(nullptr, MAKEINTRESOURCEW(IDD_PLAIN), nullptr, Silent, 0);
    EXPECT_EQ(result, IDCANCEL);
    EXPECT_NE(ui.Read("script.log").find("input ran out"), std::string::npos);
}

}  // namespace
