// The dialog framework on a test dialog of its own: localised and pseudo-localised texts, the bold
// font, the ping and shutdown messages, right-to-left templates, the background picture behind the
// dialog and its static controls, and the window colour without GDI+.
#include <gtest/gtest.h>

#include <afxwin.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "foundation/utils/SxSConfig.h"
#include "platform/regseed.h"
#include "platform/root.h"
#include "reminder/ui/GraphicUtils.h"
#include "reminder/ui/QVImageDialog.h"
#include "tests/support/ScopedRoot.h"
#include "tests/support/UiFixture.h"

namespace {

// The colours looked for in snapshots: the picture's two halves, the replacement image, and the
// plain window colour used when there is no GDI+.
const COLORREF kBlue = RGB(180, 210, 240), kYellow = RGB(245, 235, 160), kPurple = RGB(150, 40, 150);
const COLORREF kWhite = RGB(255, 255, 255);
// The registered message id stays 0 until the first CTestDialog is constructed; OnReplace is only
// reached once it is set.
UINT g_replace = 0;

class CTestDialog : public QVMfcUi::CQVImageDialog {
public:
    // A language of 0 keeps whatever m_langId the base class chose.
    explicit CTestDialog(LANGID language = 0) {
        if (language) m_langId = language;
        if (!g_replace) g_replace = RegisterWindowMessageW(u"QVTEST_REPLACE_IMAGE");
    }
    // pictureSet records whether the PNG was put on static 3010, and texts counts the calls to
    // SetTexts.
    bool pictureSet = false;
    int texts = 0;
    LANGID Language() const { return m_langId; }

    // The base OnInitDialog runs first. Then the background picture is chosen by layout direction
    // (3007 for right-to-left, 3006 otherwise), control 3005 is made bold, and the PNG is put on
    // static 3010.
    BOOL OnInitDialog() override {
        BOOL result = CQVImageDialog::OnInitDialog();
        SetImage(IsRightToLeft() ? 3007 : 3006);
        SetBoldFont(3005);
        pictureSet = QVMfcUi::SetStaticPngImage(this, GetDlgItem(3010));
        return result;
    }
    // String 9999 has no entry; the tests expect control 3011 to show "Unknown String ID: 9999".
    void SetTexts() override {
        ++texts;
        SetWindowText(LoadLocalizedString(100).c_str());
        SetDlgItemText(3005, LoadLocalizedString(101).c_str());
        SetDlgItemText(3006, LoadLocalizedString(102).c_str());
        SetDlgItemText(3011, LoadLocalizedString(9999).c_str());
        SetDlgItemText(IDOK, LoadLocalizedString(103).c_str());
    }
    // Invalidate forces a repaint, and the tests expect the background to be rebuilt from image
    // 3008 on that repaint.
    afx_msg LRESULT OnReplace(WPARAM, LPARAM) {
        SetImage(3008);
        Invalidate();
        return 0;
    }

private:
    // If the resource cannot be opened as a stream, nothing is set. Without GDI+ the stream is
    // opened and then only released. The Image is deleted as soon as SetBackgroundImage returns.
    void SetImage(UINT id) {
        HRSRC resource = FindResourceW(nullptr, MAKEINTRESOURCEW(id), u"PNG");
        IStream* stream = nullptr;
        if (!QVMfcUi::LoadResourceStream(nullptr, resource, &stream)) return;
        if (IsGdiplusAvailable()) {
            Gdiplus::Image* image = new Gdiplus::Image(stream);
            SetBackgroundImage(image);
            delete image;
        }
        stream->Release();
    }
    DECLARE_MESSAGE_MAP()
};

BEGIN_MESSAGE_MAP(CTestDialog, QVMfcUi::CQVImageDialog)
ON_REGISTERED_MESSAGE(g_replace, &CTestDialog::OnReplace)
END_MESSAGE_MAP()

// Where a window's client area lies in the picture: found in the state text after `header`.
struct Place {
    int x = 0, y = 0, width = 0, height = 0;
};

// Finds the header, then the first "client " after it, and reads "client WxH picture X,Y". For
// example, "client 300x200 picture 8,30" gives width 300, height 200, x 8, y 30. A missing header,
// or fields that do not parse, leave zeros.
Place PlaceOf(const std::string& state, const std::string& header) {
    Place place;
    size_t at = state.find(header);
    if (at == std::string::npos) return place;
    at = state.find("client ", at);
    if (at != std::string::npos)
        std::sscanf(state.c_str() + at, "client %dx%d picture %d,%d", &place.width, &place.height, &place.x, &place.y);
    return place;
}

// The lines of a control's block in the state text.
std::string BlockOf(const std::string& state, const std::string& header) {
    // The block runs from the header to the next "\n  control " line, or to the end of the text.
    size_t at = state.find(header);
    if (at == std::string::npos) return std::string();
    size_t end = state.find("\n  control ", at + 1);
    return state.substr(at, end == std::string::npos ? std::string::npos : end - at);
}

class DialogFrameworkTest : public ::testing::Test {
protected:
    void SetUp() override {
        // CreateDirectoryW makes one level at a time, so each parent is created first. Failures
        // for folders that already exist are ignored.
        CreateDirectoryW(u"C:\\Program Files", nullptr);
        CreateDirectoryW(u"C:\\Program Files\\Morvant", nullptr);
        CreateDirectoryW(u"C:\\Program Files\\Morvant\\ReminderTest", nullptr);
        // The model name has two spaces; the shutdown message name checked later depends on them.
        WritePrivateProfileStringW(u"DeviceInfo", u"ModelName", u"Test  Model",
                                   u"C:\\Program Files\\Morvant\\ReminderTest\\config.ini");
        QVUtils::CSxSConfig::SetSxSProductFolder(u"ReminderTest");
    }
    void UiTesting(const char* values) {
        // The seed text is prefixed with the UITesting key. A nonzero return fails the test.
        ASSERT_FALSE(plat::SeedRegistryUtf8(std::string("REGEDIT4\n[HKEY_CURRENT_USER\\SOFTWARE\\ZQ\\QV\\UITesting]\n") +
                                            values));
    }
    // Runs the dialog with a snapshot named `name` taken once it shows, then Escape.
    std::string RunAndSnapshot(CTestDialog& dialog, const std::string& name, INT_PTR* result = nullptr) {
        // Escape ends DoModal with IDCANCEL after the snapshot, so the caller gets the dialog's
        // state while it is shown.
        ui.Script("snapshot " + name + "\nkey ESCAPE\n");
        INT_PTR answer = dialog.DoModal();
        if (result) *result = answer;
        return ui.Read("snapshots/" + name + ".txt");
    }
    qvtest::ScopedRoot root;
    qvtest::UiFiles ui;
};

TEST_F(DialogFrameworkTest, TextsBoldFontFlashAndPicture) {
    CTestDialog dialog;
    INT_PTR result = 0;
    std::string state = RunAndSnapshot(dialog, "english", &result);
    EXPECT_EQ(result, IDCANCEL);
    // SetTexts runs exactly once during initialisation.
    EXPECT_EQ(dialog.texts, 1);
    EXPECT_NE(state.find("class \"#32770\" text \"Reminder test\""), std::string::npos) << state;
    EXPECT_NE(state.find("control 3006 class \"Static\" text \"Paragraph\""), std::string::npos);
    EXPECT_NE(state.find("control 3011 class \"Static\" text \"Unknown String ID: 9999\""), std::string::npos);
    EXPECT_NE(state.find("control 1 class \"Button\" text \"OK\""), std::string::npos);
    // Only control 3005 is bold (weight 700); its neighbour 3006 keeps the normal weight of 400.
    EXPECT_NE(BlockOf(state, "control 3005").find("weight 700"), std::string::npos) << BlockOf(state, "control 3005");
    EXPECT_NE(BlockOf(state, "control 3006").find("weight 400"), std::string::npos);
    // flashing until it comes to the foreground, which it then does
    EXPECT_NE(state.find("flash 0x0000000F count 0"), std::string::npos);
    EXPECT_TRUE(dialog.pictureSet);
    EXPECT_NE(BlockOf(state, "control 3010").find("image 40x24 (own copy)"), std::string::npos);
    // the dialog's own brush is the whole picture; the static's is its own part of it
    Place client = PlaceOf(state, "window ");
    Place paragraph = PlaceOf(state, "control 3006");
    char brush[64];
    // The dialog's pattern brush must match the client size exactly; the static's brush must match
    // its own size.
    std::snprintf(brush, sizeof brush, "brush pattern %dx%d", client.width, client.height);
    EXPECT_NE(state.find(std::string("colours WM_CTLCOLORDLG ") + brush), std::string::npos) << state;
    std::snprintf(brush, sizeof brush, "brush pattern %dx%d text #000000 mode transparent", paragraph.width,
                  paragraph.height);
    EXPECT_NE(BlockOf(state, "control 3006").find(brush), std::string::npos) << BlockOf(state, "control 3006");
    qvtest::Picture picture(ui.Path("snapshots/english.png"));
    ASSERT_TRUE(picture.Loaded());
    // stretched over the whole client area: the halves, and the logo in the upper right corner
    EXPECT_TRUE(qvtest::Near(picture.Pixel(client.x + client.width / 4, client.y + client.height * 3 / 4), kBlue));
    EXPECT_TRUE(qvtest::Near(picture.Pixel(client.x + client.width * 3 / 4, client.y + client.height * 3 / 4), kYellow));
    // A point 3 pixels in from the right edge and 2 down from the top falls on the logo.
    EXPECT_TRUE(qvtest::Near(picture.Pixel(client.x + client.width - 3, client.y + 2), RGB(20, 40, 120)));
    // the static straddles the middle: below its text it shows the picture behind it, both sides
    int middle = client.x + client.width / 2, below = paragraph.y + paragraph.height - 3;
    EXPECT_TRUE(qvtest::Near(picture.Pixel(middle - 4, below), kBlue)) << std::hex << picture.Pixel(middle - 4, below);
    EXPECT_TRUE(qvtest::Near(picture.Pixel(middle + 4, below), kYellow)) << std::hex << picture.Pixel(middle + 4, below);
    qvtest::KeepForReview(ui.Path("snapshots/english.png"), "reminder_ui_english.png");
}

TEST_F(DialogFrameworkTest, KoreanAndPseudoStrings) {
    struct Case {
        const char* values;
        const char* name;
        const char* caption;
        const char* button;
    } cases[] = {
        {"\"On\"=dword:00000001\n\"LangID\"=dword:00000412\n", "korean", "\xEC\x95\x8C\xEB\xA6\xBC \xEC\x8B\x9C\xED\x97\x98",
         "\xED\x99\x95\xEC\x9D\xB8"},
        {"\"On\"=dword:00000001\n\"UsePseudoStrings\"=dword:00000001\n", "pseudo", "{___ Reminder test ___}",
         "{_ OK _}"},
        {"\"On\"=dword:00000001\n\"UsePseudoStrings\"=dword:00000001\n\"LangID\"=dword:00000412\n", "pseudo-korean",
         "{ \xEC\x95\x8C\xEB\xA6\xBC \xEC\x8B\x9C\xED\x97\x98 }", "{ \xED\x99\x95\xEC\x9D\xB8 }"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets a new root. SetUp is called again so the config file and product folder
        // exist in it before the registry is seeded.
        qvtest::ScopedRoot fresh;
        SetUp();
        UiTesting(c.values);
        CTestDialog dialog;
        std::string state = RunAndSnapshot(dialog, c.name);
        EXPECT_NE(state.find(std::string("class \"#32770\" text \"") + c.caption + "\""), std::string::npos) << state;
        EXPECT_NE(state.find(std::string("control 1 class \"Button\" text \"") + c.button + "\""), std::string::npos);
        // a missing string is not pseudo-localised
        EXPECT_NE(state.find("text \"Unknown String ID: 9999\""), std::string::npos);
        qvtest::KeepForReview(ui.Path(std::string("snapshots/") + c.name + ".png"),
                              std::string("reminder_ui_") + c.name + ".png");
    }
}

// The ping's reply, as a test window receives it; the window then sends the shutdown message to
// the dialog that replied and keeps its answer.
MSG g_reply;
// -1 marks "not sent"; 0 after the run proves the receiver's shutdown send reached the dialog.
LRESULT g_shutdownAnswer = -1;
// Any message at or above WM_APP is taken as the ping's reply. Its wParam is treated as the
// dialog's window, and the shutdown message is sent to it synchronously.
LRESULT CALLBACK Receiver(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message >= WM_APP) {
        g_reply = MSG{hwnd, message, wParam, lParam, 0, {}};
        g_shutdownAnswer = SendMessageW(reinterpret_cast<HWND>(wParam), QVMfcUi::CQVDialog::s_shutdownMessage, 0, 0);
    }
    return DefWindowProcW(hwnd, message, wParam, lParam);
}

TEST_F(DialogFrameworkTest, PingRepliesWithWindowAndLanguageAndShutdownKeepsTheDialogOpen) {
    // A 1x1 popup that is never shown, used only to receive the reply.
    WNDCLASSEXW c{};
    c.cbSize = sizeof c;
    c.lpfnWndProc = Receiver;
    c.lpszClassName = u"ReminderTestReceiver";
    RegisterClassExW(&c);
    HWND receiver = CreateWindowExW(0, u"ReminderTestReceiver", u"", WS_POPUP, 0, 0, 1, 1, nullptr, nullptr, nullptr,
                                    nullptr);
    CTestDialog dialog;
    EXPECT_EQ(QVUtils::CSxSConfig::GetModelName(), u"Test  Model");
    // Spaces in the model name become underscores, so "Test  Model" gives "Test__Model".
    EXPECT_EQ(QVMfcUi::CQVDialog::s_shutdownMessage, RegisterWindowMessageW(u"WM_ZQ_SHUTDOWN_MESSAGE_Test__Model"));
    EXPECT_EQ(QVMfcUi::CQVDialog::s_pingMessage, RegisterWindowMessageW(u"WM_QVDIALOG_PING"));
    char script[256];
    // The ping is posted with the receiver's handle as wParam and the reply message WM_APP + 7 as
    // lParam. The script then sends the shutdown message itself, takes a snapshot and presses
    // Enter, which closes the dialog with IDOK.
    std::snprintf(script, sizeof script,
                  "post \"WM_QVDIALOG_PING\" %llu %u\nsend %u 0 0\nsnapshot after-shutdown\nkey ENTER\n",
                  static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(receiver)), WM_APP + 7,
                  QVMfcUi::CQVDialog::s_shutdownMessage);
    ui.Script(script);
    g_reply = MSG{};
    g_shutdownAnswer = -1;
    EXPECT_EQ(dialog.DoModal(), IDOK) << ui.Read("script.log");
    // The dialog answers 0 to the shutdown message and, as the snapshot shows, is still displayed
    // afterwards.
    EXPECT_EQ(g_shutdownAnswer, 0);
    EXPECT_EQ(g_reply.hwnd, receiver);
    EXPECT_EQ(g_reply.message, static_cast<UINT>(WM_APP + 7));
    EXPECT_NE(g_reply.wParam, 0u);  // the dialog's window
    // The reply's lParam carries the dialog's language.
    EXPECT_EQ(g_reply.lParam, static_cast<LPARAM>(dialog.Language()));
    EXPECT_NE(ui.Read("snapshots/after-shutdown.txt").find("shown"), std::string::npos);
    DestroyWindow(receiver);
}

class CPlainTemplateDialog : public CTestDialog {
public:
    explicit CPlainTemplateDialog(LANGID language) : CTestDialog(language) { m_lpszTemplateName = MAKEINTRESOURCEW(4004); }
};

TEST_F(DialogFrameworkTest, ArabicAndHebrewRunFromATemplateInMemoryWithTheRightToLeftBit) {
    // The loaded template is kept so its bytes can be checked after the right-to-left runs.
    HRSRC resource = FindResourceW(nullptr, MAKEINTRESOURCEW(3004), RT_DIALOG);
    const auto* original = static_cast<const BYTE*>(LockResource(LoadResource(nullptr, resource)));
    for (LANGID language : {LANGID(0x0401), LANGID(0x040D)}) {
        CTestDialog extended(language);
        // For both Arabic (0x0401) and Hebrew (0x040D), each template shows WS_EX_LAYOUTRTL
        // (0x00400000).
        EXPECT_NE(RunAndSnapshot(extended, "rtl").find("exstyle 0x00400000"), std::string::npos);
        CPlainTemplateDialog plain(language);
        EXPECT_NE(RunAndSnapshot(plain, "rtl-plain").find("exstyle 0x00400000"), std::string::npos);
        EXPECT_EQ(plain.m_lpszTemplateName, MAKEINTRESOURCEW(4004));  // restored after the run
    }
    // Bytes 8 to 11, read as a little-endian value, are still zero after the runs.
    EXPECT_EQ(original[8] | original[9] << 8 | original[10] << 16 | original[11] << 24, 0);  // the resource stays
    qvtest::KeepForReview(ui.Path("snapshots/rtl.png"), "reminder_ui_rtl.png");
    CTestDialog english;
    // An English dialog keeps no extended style bits.
    EXPECT_NE(RunAndSnapshot(english, "ltr").find("exstyle 0x00000000"), std::string::npos);
}

TEST_F(DialogFrameworkTest, ATemplateHandleIsPatchedInItsGlobalBlockButALoadedResourceIsNotWritten) {
    HRSRC resource = FindResourceW(nullptr, MAKEINTRESOURCEW(3004), RT_DIALOG);
    DWORD size = SizeofResource(nullptr, resource);
    // GMEM_FIXED makes the handle a pointer to writable memory holding a copy of the template.
    HGLOBAL block = GlobalAlloc(GMEM_FIXED, size);
    std::memcpy(GlobalLock(block), LockResource(LoadResource(nullptr, resource)), size);
    CTestDialog fromBlock(0x0401);
    // A null template name makes the dialog use m_hDialogTemplate instead.
    fromBlock.m_lpszTemplateName = nullptr;
    fromBlock.m_hDialogTemplate = block;
    EXPECT_NE(RunAndSnapshot(fromBlock, "block").find("exstyle 0x00400000"), std::string::npos);
    GlobalFree(block);
    // a handle from LoadResource names read-only data: the run fails instead of writing into it
    CTestDialog fromResource(0x0401);
    fromResource.m_lpszTemplateName = nullptr;
    fromResource.m_hDialogTemplate = LoadResource(nullptr, resource);
    // DoModal returns -1 for the resource handle.
    EXPECT_EQ(fromResource.DoModal(), -1);
    // modeless: the same rule
    CTestDialog modeless(0x040D);
    // CreateIndirect refuses the resource handle but accepts the writable copy, which gets the
    // right-to-left bit.
    EXPECT_FALSE(modeless.CreateIndirect(LoadResource(nullptr, resource)));
    HGLOBAL again = GlobalAlloc(GMEM_FIXED, size);
    std::memcpy(GlobalLock(again), LockResource(LoadResource(nullptr, resource)), size);
    ASSERT_TRUE(modeless.CreateIndirect(again));
    EXPECT_EQ(GetWindowLongW(modeless.m_hWnd, GWL_EXSTYLE) & WS_EX_LAYOUTRTL, static_cast<LONG>(WS_EX_LAYOUTRTL));
    modeless.DestroyWindow();
    GlobalFree(again);
}

TEST_F(DialogFrameworkTest, WithoutGdiplusTheWindowColourIsBehindTheTexts) {
    std::filesystem::create_directories(plat::RootFolder() + "/system");
    // Listing Gdiplus.dll in this file is what the test expects to make IsGdiplusAvailable return
    // false.
    std::ofstream(plat::RootFolder() + "/system/missing-libraries") << "Gdiplus.dll\n";
    CTestDialog dialog;
    EXPECT_FALSE(dialog.IsGdiplusAvailable());
    std::string state = RunAndSnapshot(dialog, "no-gdiplus");
    EXPECT_FALSE(dialog.pictureSet);
    EXPECT_NE(state.find("colours WM_CTLCOLORDLG brush solid #FFFFFF"), std::string::npos) << state;
    EXPECT_NE(BlockOf(state, "control 3006").find("brush solid #FFFFFF text #000000 mode transparent"),
              std::string::npos);
    Place client = PlaceOf(state, "window ");
    qvtest::Picture picture(ui.Path("snapshots/no-gdiplus.png"));
    // An exact comparison: with a solid brush, no scaling blurs the colour.
    EXPECT_EQ(picture.Pixel(client.x + client.width / 4, client.y + client.height * 3 / 4), kWhite);
}

TEST_F(DialogFrameworkTest, ANewImageRebuildsTheBackgroundOnTheNextRepaint) {
    CTestDialog dialog;
    // The replace message is posted between the two snapshots, so the second one shows the repaint
    // that follows it.
    ui.Script("snapshot before\npost \"QVTEST_REPLACE_IMAGE\" 0 0\nsnapshot after\nkey ESCAPE\n");
    dialog.DoModal();
    Place client = PlaceOf(ui.Read("snapshots/after.txt"), "window ");
    // The same lower-left quarter point as in the first test, blue before the replacement and
    // purple after it.
    int x = client.x + client.width / 4, y = client.y + client.height * 3 / 4;
    EXPECT_TRUE(qvtest::Near(qvtest::Picture(ui.Path("snapshots/before.png")).Pixel(x, y), kBlue));
    EXPECT_TRUE(qvtest::Near(qvtest::Picture(ui.Path("snapshots/after.png")).Pixel(x, y), kPurple));
}

TEST_F(DialogFrameworkTest, ResultTextsAndRightToLeftMessageBoxes) {
    CTestDialog dialog;
    std::u16string text;
    struct Case {
        HRESULT code;
        const WCHAR* insert;
        const char16_t* expected;
    } cases[] = {
        {static_cast<HRESULT>(0x83E8FFFE), nullptr, u"Unknown String ID: 504"},
        {static_cast<HRESULT>(0x83E8FFF8), u"x", u"Unknown String ID: 511"},
        {0, nullptr, u"Unknown String ID: 508"},
        {ERROR_FILE_NOT_FOUND, nullptr, u"The system cannot find the file specified."},
        {static_cast<HRESULT>(0x80070005), nullptr, u"Access is denied."},
        {static_cast<HRESULT>(0xDEAD0001), nullptr, u"3735879681 (0xDEAD0001) error"},
    };
    for (const Case& c : cases) {
        // GetResultText reports success even when it falls back to placeholder or numeric text.
        EXPECT_TRUE(dialog.GetResultText(c.code, text, c.insert));
        EXPECT_EQ(text, c.expected);
    }
    CTestDialog arabic(0x0401);
    // The Arabic dialog adds MB_RIGHT | MB_RTLREADING (0x00180000) to MB_OK; the English one
    // leaves the type at 0.
    EXPECT_EQ(arabic.ShowMessageBox(u"text", u"caption", MB_OK), IDOK);
    EXPECT_EQ(dialog.ShowMessageBox(u"text", u"caption", MB_OK), IDOK);
    std::string log = ui.Read("messagebox.log");
    EXPECT_NE(log.find("type=0x00180000"), std::string::npos) << log;
    EXPECT_NE(log.find("type=0x00000000"), std::string::npos) << log;
}

TEST_F(DialogFrameworkTest, ResourceStreamsReplaceTheStreamTheyAreGiven) {
    HRSRC resource = FindResourceW(nullptr, MAKEINTRESOURCEW(3005), u"PNG");
    IStream* stream = nullptr;
    ASSERT_TRUE(QVMfcUi::LoadResourceStream(nullptr, resource, &stream));
    IStream* first = stream;
    // The extra reference keeps the first stream alive, so its count can be checked after it is
    // replaced.
    first->AddRef();
    ASSERT_TRUE(QVMfcUi::LoadResourceStream(nullptr, resource, &stream));
    EXPECT_NE(stream, first);
    EXPECT_EQ(first->Release(), 0u);  // the helper released its reference
    STATSTG info;
    stream->Stat(&info, STATFLAG_NONAME);
    // The new stream holds exactly the resource's bytes.
    EXPECT_EQ(info.cbSize.QuadPart, SizeofResource(nullptr, resource));
    EXPECT_FALSE(QVMfcUi::LoadResourceStream(nullptr, nullptr, &stream));
    stream->Release();
}

}  // namespace
