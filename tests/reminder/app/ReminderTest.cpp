// The reminder's objects in this process: the business logic's exit codes and re-entry guard, the
// user-interface object's screens, the reminder dialog's texts, pictures, link and right-to-left
// form, and the application object's exit code.
#include <gtest/gtest.h>

#include <afxwin.h>

#include <cstdio>
#include <vector>

#include "foundation/utils/SxSConfig.h"
#include "reminder/app/ZQInstallerBusinessLogic.h"
#include "reminder/app/ZQInstallerExeApp.h"
#include "reminder/app/ZQInstallerUI.h"
#include "reminder/ui/ZQInstallerDlg.h"
#include "tests/reminder/app/ReminderFixture.h"

namespace {

using QVDownloader::IZQInstallerBusinessLogic;
using QVDownloader::IZQInstallerUI;

class ReminderTest : public qvtest::ReminderFixture {
protected:
    void SetUp() override {
        ReminderFixture::SetUp();
        QVUtils::CSxSConfig::SetSxSProductFolder(u"Reminder");
    }
    // Runs the dialog under the script, with a snapshot `name` once it shows; its state text.
    std::string Run(CDialog& dialog, const std::string& name, const std::string& rest, INT_PTR* result = nullptr) {
        ui.Script("snapshot " + name + "\n" + rest);
        INT_PTR answer = dialog.DoModal();
        if (result) *result = answer;
        return ui.Read("snapshots/" + name + ".txt");
    }
};

// A user-interface object that answers what it is told, and may call back into its owner.
class FakeUI : public IZQInstallerUI {
public:
    int Display(IZQInstallerBusinessLogic* owner, int screenId) override {
        calls.push_back({owner, screenId});
        if (reenter) nested.push_back(owner->Run(this));
        return answer;
    }
    int answer = IDOK;
    bool reenter = false;
    std::vector<std::pair<IZQInstallerBusinessLogic*, int>> calls;
    std::vector<int> nested;
};

TEST_F(ReminderTest, RunShowsScreenZeroAndOnlyOkEndsWithZero) {
    struct Case {
        int modalResult;
        int exitCode;
    } cases[] = {{IDOK, 0}, {IDCANCEL, 1602}, {-1, 1602}, {ERROR_INVALID_PARAMETER, 1602}, {ERROR_ALREADY_EXISTS, 1602}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.modalResult);
        QVDownloader::CZQInstallerBusinessLogic logic;
        FakeUI fake;
        fake.answer = c.modalResult;
        EXPECT_EQ(logic.Run(&fake), c.exitCode);
        ASSERT_EQ(fake.calls.size(), 1u);
        EXPECT_EQ(fake.calls[0].first, &logic);
        EXPECT_EQ(fake.calls[0].second, 0);
    }
    QVDownloader::CZQInstallerBusinessLogic logic;
    EXPECT_EQ(logic.Run(nullptr), ERROR_INVALID_PARAMETER);
}

TEST_F(ReminderTest, RunEnteredFromInsideTheModalLoopAnswers183AndShowsNothing) {
    QVDownloader::CZQInstallerBusinessLogic logic;
    FakeUI fake;
    fake.reenter = true;
    EXPECT_EQ(logic.Run(&fake), 0);
    EXPECT_EQ(fake.nested, std::vector<int>{ERROR_ALREADY_EXISTS});
    EXPECT_EQ(fake.calls.size(), 1u);
    // the guard is lifted when Run returns
    fake.reenter = false;
    EXPECT_EQ(logic.Run(&fake), 0);
    EXPECT_EQ(fake.calls.size(), 2u);
}

// An owner that records the addresses it is asked to open and, while the dialog is shown, asks the
// user-interface object for screens again.
class RecordingOwner : public IZQInstallerBusinessLogic {
public:
    explicit RecordingOwner(QVDownloader::CZQInstallerUI* ui = nullptr) : m_ui(ui) {}
    int Run(IZQInstallerUI*) override { return 0; }
    int LaunchURL(const std::u16string& url) override {
        urls.push_back(url);
        if (m_ui) {
            nested.push_back(m_ui->Display(this, 0));
            nested.push_back(m_ui->Display(this, 1));
        }
        return 0;
    }
    std::vector<std::u16string> urls;
    std::vector<int> nested;

private:
    QVDownloader::CZQInstallerUI* m_ui;
};

TEST_F(ReminderTest, TheLinkByClickAndByTabAndEnterOpensTheAddressAndTheDialogStaysOpen) {
    QVDownloader::CZQInstallerUI userInterface;
    RecordingOwner owner(&userInterface);
    // the OK button has the focus first: Tab goes to the link
    ui.Script("key TAB\nkey ENTER\nclick 3008 link 0\nsnapshot after-link\nclick 1\n");
    EXPECT_EQ(userInterface.Display(&owner, 0), IDOK) << ui.Read("script.log");
    EXPECT_EQ(owner.urls, (std::vector<std::u16string>{u"www.morvant.example", u"www.morvant.example"}))
        << ui.Read("script.log");
    // a second Display of the shown screen answers 183, an unknown screen 87; no other dialog came
    EXPECT_EQ(owner.nested, (std::vector<int>{183, 87, 183, 87}));
    EXPECT_EQ(ui.WindowStates().size(), 1u);
    std::string after = ui.Read("snapshots/after-link.txt");
    EXPECT_NE(after.find("shown"), std::string::npos);
    EXPECT_NE(Block(after, "control 3008").find("focus"), std::string::npos) << after;
    // the screen is free again once its dialog has ended; unknown screens show nothing
    EXPECT_EQ(userInterface.Display(&owner, 7), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(userInterface.Display(&owner, -1), ERROR_INVALID_PARAMETER);
    ui.Script("key ESCAPE\n");
    EXPECT_EQ(userInterface.Display(&owner, 0), IDCANCEL);
    EXPECT_EQ(ui.WindowStates().size(), 2u);
}

TEST_F(ReminderTest, TextsPicturesAndFontsInEnglishKoreanAndPseudoStrings) {
    struct Case {
        const char* name;
        const char* values;
        const char* caption;
        const char* title;
        const char* button;
        const char* linkText;
    } cases[] = {
        {"english", "", "Morvant", "Your installation is not complete", "OK",
         "If you no longer have the CD, please visit <a href=\\\"www.morvant.example\\\">www.morvant.example</a>."},
        {"korean", "\"On\"=dword:00000001\n\"LangID\"=dword:00000412",
         "\xEB\xAA\xA8\xEB\xA5\xB4\xEB\xB0\x98\xED\x8A\xB8",
         "\xEC\x84\xA4\xEC\xB9\x98\xEA\xB0\x80 \xEC\x99\x84\xEB\xA3\x8C\xEB\x90\x98\xEC\xA7\x80 "
         "\xEC\x95\x8A\xEC\x9D\x8C",
         "\xED\x99\x95\xEC\x9D\xB8",
         "CD\xEA\xB0\x80 \xEC\x97\x86\xEB\x8B\xA4\xEB\xA9\xB4 <a href=\\\"www.morvant.example\\\">"
         "www.morvant.example</a> \xEB\xA5\xBC \xEB\xB0\xA9\xEB\xAC\xB8\xED\x95\x98\xEC\x8B\xAD\xEC\x8B\x9C\xEC\x98\xA4."},
        {"pseudo", "\"On\"=dword:00000001\n\"UsePseudoStrings\"=dword:00000001", "{_ Morvant _}",
         "{______  Your installation is not complete ______ }", "{_ OK _}", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        qvtest::ScopedRoot fresh;
        SetUp();
        if (*c.values) UiTesting(c.values);
        QVDownloader::CPlugAndPlayFinishDlg dialog;
        INT_PTR result = 0;
        std::string state = Run(dialog, c.name, "key ESCAPE\n", &result);
        EXPECT_EQ(result, IDCANCEL);
        EXPECT_NE(state.find(std::string("class \"#32770\" text \"") + c.caption + "\""), std::string::npos) << state;
        EXPECT_NE(state.find(std::string("control 3005 class \"Static\" text \"") + c.title + "\""), std::string::npos);
        EXPECT_NE(state.find(std::string("control 1 class \"Button\" text \"") + c.button + "\""), std::string::npos);
        if (c.linkText) {
            EXPECT_NE(state.find(std::string("control 3008 class \"SysLink\" text \"") + c.linkText + "\""),
                      std::string::npos);
        }
        // every text of the dialog comes from the string table, none is the template's own:
        // pseudo-localised, each is in braces
        const std::pair<const char*, const char*> templateTexts[] = {
            {"3005", "Title"}, {"3006", "Insert the CD"}, {"3007", "Paragraphs"}, {"3008", "Link"},
            {"3009", "Recommendation"}};
        for (const auto& [control, templateText] : templateTexts) {
            std::string block = Block(state, std::string("control ") + control);
            EXPECT_EQ(block.find(std::string("text \"") + templateText + "\""), std::string::npos) << block;
            EXPECT_EQ(block.find("Unknown String ID"), std::string::npos) << block;
            if (std::string(c.name) == "pseudo") {
                EXPECT_NE(block.find("text \"{"), std::string::npos) << block;
            }
        }
        EXPECT_NE(Block(state, "control 3008").find("link 0 href \"www.morvant.example\""), std::string::npos);
        EXPECT_NE(Block(state, "control 3011").find("text \"\""), std::string::npos);
        EXPECT_EQ(Block(state, "control 3011").find("image"), std::string::npos);
        EXPECT_NE(Block(state, "control 3010").find("image 379x246 (own copy)"), std::string::npos);
        EXPECT_NE(Block(state, "control 3005").find("weight 700"), std::string::npos);
        EXPECT_NE(Block(state, "control 3009").find("weight 700"), std::string::npos);
        EXPECT_NE(Block(state, "control 3007").find("weight 400"), std::string::npos);
        EXPECT_NE(state.find("flash 0x0000000F count 0"), std::string::npos);
        qvtest::KeepForReview(ui.Path(std::string("snapshots/") + c.name + ".png"),
                              std::string("reminder_") + c.name + ".png");
    }
}

// The reminder with a LANGID set on the dialog object, as the language map never gives it.
class CLanguageDialog : public QVDownloader::CPlugAndPlayFinishDlg {
public:
    explicit CLanguageDialog(LANGID language) { m_langId = language; }
};

// Where the window's client area lies in its picture, from its state text.
POINT ClientOrigin(const std::string& state) {
    POINT origin{-1, -1};
    size_t at = state.find("client ");
    if (at != std::string::npos) {
        int width = 0, height = 0, x = 0, y = 0;
        if (std::sscanf(state.c_str() + at, "client %dx%d picture %d,%d", &width, &height, &x, &y) == 4)
            origin = POINT{x, y};
    }
    return origin;
}

TEST_F(ReminderTest, ArabicUsesTheRightToLeftPictureAndTemplate) {
    // the logo's badge lies in the upper right corner of picture 3006 and the upper left of 3007
    const COLORREF kBadge = RGB(23, 46, 115);
    const POINT kRight{581, 64}, kLeft{31, 64};
    struct Case {
        LANGID language;
        const char* name;
        const char* exstyle;
        POINT badge, plain;
    } cases[] = {
        {0x0409, "ltr", "exstyle 0x00000000", kRight, kLeft},
        {0x0401, "rtl", "exstyle 0x00400000", kLeft, kRight},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CLanguageDialog dialog(c.language);
        std::string state = Run(dialog, c.name, "key ESCAPE\n");
        EXPECT_NE(state.find(c.exstyle), std::string::npos) << state;
        POINT origin = ClientOrigin(state);
        qvtest::Picture picture(ui.Path(std::string("snapshots/") + c.name + ".png"));
        ASSERT_TRUE(picture.Loaded());
        COLORREF badge = picture.Pixel(origin.x + c.badge.x, origin.y + c.badge.y);
        COLORREF plain = picture.Pixel(origin.x + c.plain.x, origin.y + c.plain.y);
        EXPECT_TRUE(qvtest::Near(badge, kBadge)) << std::hex << badge;
        EXPECT_FALSE(qvtest::Near(plain, kBadge)) << std::hex << plain;
    }
    qvtest::KeepForReview(ui.Path("snapshots/rtl.png"), "reminder_rtl.png");
}

TEST_F(ReminderTest, TheApplicationObjectEndsWithTheExitCodeOfRun) {
    struct Case {
        const char* script;
        int exitCode;
    } cases[] = {{"key ESCAPE\n", 1602}, {"key ENTER\n", 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.script);
        CZQInstallerExeApp app;
        ui.Script(c.script);
        EXPECT_FALSE(app.InitInstance());
        EXPECT_EQ(app.ExitInstance(), c.exitCode);
    }
}

}  // namespace
