// Dialogs from templates, driven by the input script: buttons, the keyboard, the link control,
// the state text and the picture.
#include <gtest/gtest.h>
#include <windows.h>

#include "win/commctrl.h"

#include "tests/platform/ui/ui_test.h"
#include "tests/support/ScopedRoot.h"
#include "tests/support/UiFixture.h"

namespace {

// What a test dialog saw.
struct Seen {
    std::vector<std::pair<int, int>> commands;  // id, code
    std::vector<std::pair<UINT, std::u16string>> links;  // notification, address
    // Set in WM_INITDIALOG so the test can check afterwards that the window is gone.
    HWND dialog = nullptr;
};

INT_PTR CALLBACK RecordingProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    // This pointer is null until WM_INITDIALOG stores the lParam from Run, so the command and
    // notify cases depend on arriving after that message.
    Seen* seen = reinterpret_cast<Seen*>(GetWindowLongPtrW(hwnd, DWLP_USER));
    switch (message) {
        case WM_INITDIALOG:
            SetWindowLongPtrW(hwnd, DWLP_USER, lParam);
            reinterpret_cast<Seen*>(lParam)->dialog = hwnd;
            return TRUE;
        case WM_COMMAND:
            seen->commands.emplace_back(LOWORD(wParam), HIWORD(wParam));
            // OK and Cancel end the dialog with their own id as the result; other commands are
            // only recorded.
            if (LOWORD(wParam) == IDOK || LOWORD(wParam) == IDCANCEL) EndDialog(hwnd, LOWORD(wParam));
            return TRUE;
        case WM_NOTIFY: {
            auto* link = reinterpret_cast<NMLINK*>(lParam);
            // Every WM_NOTIFY is read as an NMLINK, but only clicks and Enter are recorded.
            if (link->hdr.code == NM_CLICK || link->hdr.code == NM_RETURN)
                seen->links.emplace_back(link->hdr.code, link->item.szUrl);
            return TRUE;
        }
        default: return FALSE;
    }
}

class DialogTest : public ::testing::Test {
protected:
    INT_PTR Run(int id, Seen& seen) {
        // Passes the record as the init parameter; the return value is what EndDialog was given.
        return DialogBoxParamW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(id), nullptr, RecordingProc,
                               reinterpret_cast<LPARAM>(&seen));
    }
    qvtest::ScopedRoot root;
    qvtest::UiFiles ui;
};

TEST_F(DialogTest, ButtonsAndKeysEndTheDialog) {
    // OK has the focus first, so one TAB reaches Cancel; TAB, TAB, SHIFT+TAB also ends on Cancel.
    struct Case {
        const char* script;
        INT_PTR result;
    } cases[] = {
        {"click 1\n", IDOK},
        {"click 2\n", IDCANCEL},
        {"key ESCAPE\n", IDCANCEL},
        {"key ENTER\n", IDOK},                     // the default button
        {"key TAB\nkey SPACE\n", IDCANCEL},                     // the space bar presses the focused button
        {"key TAB\nkey TAB\nkey SHIFT+TAB\nkey ENTER\n", IDCANCEL},  // and so does Enter
        {"close\n", IDCANCEL},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.script);
        qvtest::ScopedRoot fresh;
        ui.Script(c.script);
        Seen seen;
        EXPECT_EQ(Run(IDD_CONTROLS, seen), c.result) << ui.Read("script.log");
        // The dialog window must already be destroyed when the run returns.
        EXPECT_FALSE(IsWindow(seen.dialog));
    }
}

TEST_F(DialogTest, LinkClickAndEnterNotifyWithTheAddressAndTheDialogStaysOpen) {
    // OK has the focus first; the link control is the fourth tab stop
    ui.Script("key TAB\nkey TAB\nkey TAB\nkey ENTER\nclick 1003 link 1\nkey SHIFT+TAB\nkey ENTER\n"
              "snapshot after-links\nkey ESCAPE\n");
    Seen seen;
    // Escape ends the dialog with IDCANCEL, which shows that no link activation closed it.
    EXPECT_EQ(Run(IDD_CONTROLS, seen), IDCANCEL) << ui.Read("script.log");
    // The three notifications are Enter on the first link, a click on link 1 of control 1003, and
    // Enter after Shift+Tab moves focus back to the first link.
    ASSERT_EQ(seen.links.size(), 3u) << ui.Read("script.log");
    EXPECT_EQ(seen.links[0], std::make_pair(NM_RETURN, std::u16string(u"https://example.test/a")));
    EXPECT_EQ(seen.links[1], std::make_pair(NM_CLICK, std::u16string(u"https://example.test/b")));
    EXPECT_EQ(seen.links[2], std::make_pair(NM_RETURN, std::u16string(u"https://example.test/a")));
    // Link activation sends no WM_COMMAND, so any command recorded must be the final Cancel.
    EXPECT_TRUE(seen.commands.empty() || seen.commands.back().first == IDCANCEL);
    std::string state = ui.Read("snapshots/after-links.txt");
    EXPECT_NE(state.find("link 0 href \"https://example.test/a\" text \"the first\""), std::string::npos) << state;
}

TEST_F(DialogTest, StateTextAndPictureDescribeTheDialog) {
    ui.Script("snapshot shown\nkey ESCAPE\n");
    Seen seen;
    Run(IDD_CONTROLS, seen);
    std::string state = ui.Read("snapshots/shown.txt");
    EXPECT_NE(state.find("class \"#32770\" text \"Controls\""), std::string::npos) << state;
    EXPECT_NE(state.find("control 1 class \"Button\" text \"OK\""), std::string::npos) << state;
    // The template font is reported together with the font that replaced it.
    EXPECT_NE(state.find("\"Microsoft Sans Serif\" height -12 weight 400 -> \"DejaVu Sans\""), std::string::npos) << state;
    qvtest::Picture picture(ui.Path("snapshots/shown.png"));
    ASSERT_TRUE(picture.Loaded());
    // The picture is only checked for loading, then kept under a fixed name.
    qvtest::KeepForReview(ui.Path("snapshots/shown.png"), "platform_ui_controls.png");
}

}  // namespace
