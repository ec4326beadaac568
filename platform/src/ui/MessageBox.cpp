// MessageBoxW: every call is recorded in <root>/ui/messagebox.log (caption, text, type, buttons,
// answer); the answer comes from the input script, or from the person with QV_UI=window. The box
// itself is a dialog of the runtime made from a template in memory.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "GdiInternal.h"
#include "UiInternal.h"
#include "platform/root.h"
#include "platform/text.h"

namespace plat::ui {
namespace {

struct ButtonSet {
    const char* name;
    std::vector<int> ids;
};

// Only the bits under MB_TYPEMASK count; MB_OK and any unlisted value give a single OK button, so
// the list is never empty.
ButtonSet ButtonsOf(UINT type) {
    switch (type & MB_TYPEMASK) {
        case MB_OKCANCEL: return {"OKCANCEL", {IDOK, IDCANCEL}};
        case MB_ABORTRETRYIGNORE: return {"ABORTRETRYIGNORE", {IDABORT, IDRETRY, IDIGNORE}};
        case MB_YESNOCANCEL: return {"YESNOCANCEL", {IDYES, IDNO, IDCANCEL}};
        case MB_YESNO: return {"YESNO", {IDYES, IDNO}};
        case MB_RETRYCANCEL: return {"RETRYCANCEL", {IDRETRY, IDCANCEL}};
        case MB_CANCELTRYCONTINUE: return {"CANCELTRYCONTINUE", {IDCANCEL, IDTRYAGAIN, IDCONTINUE}};
        default: return {"OK", {IDOK}};
    }
}

const char16_t* ButtonText(int id) {
    switch (id) {
        case IDOK: return u"OK";
        case IDCANCEL: return u"Cancel";
        case IDABORT: return u"&Abort";
        case IDRETRY: return u"&Retry";
        case IDIGNORE: return u"&Ignore";
        case IDYES: return u"&Yes";
        case IDNO: return u"&No";
        case IDTRYAGAIN: return u"&Try Again";
        case IDCONTINUE: return u"&Continue";
        default: return u"";
    }
}

// The table is indexed by the ID value itself, so an answer of 0 logs as "0" and any value outside
// 0 to 11 logs as "?".
const char* AnswerName(int id) {
    static const char* const kNames[] = {"0",      "IDOK",   "IDCANCEL", "IDABORT",   "IDRETRY",   "IDIGNORE",
                                         "IDYES",  "IDNO",   "IDCLOSE",  "IDHELP",    "IDTRYAGAIN", "IDCONTINUE"};
    return id >= 0 && id <= 11 ? kNames[id] : "?";
}

const char* IconOf(UINT type) {
    switch (type & MB_ICONMASK) {
        case MB_ICONHAND: return "ERROR";
        case MB_ICONQUESTION: return "QUESTION";
        case MB_ICONEXCLAMATION: return "WARNING";
        case MB_ICONASTERISK: return "INFORMATION";
        default: return "NONE";
    }
}

// Keeps each field on one line of the log; the backslash is doubled so that a literal "\n" in the
// text stays distinct from an escaped line break.
std::string Escaped(const std::u16string& text) {
    std::string out;
    for (char c : plat::Utf16ToUtf8(text)) {
        if (c == '\\') out += "\\\\";
        else if (c == '\n') out += "\\n";
        else if (c == '\r') out += "\\r";
        else out += c;
    }
    return out;
}

void Record(const std::u16string& caption, const std::u16string& text, UINT type, int answer) {
    char header[64];
    std::snprintf(header, sizeof header, "[MessageBoxW]\nprocess=%u\n", static_cast<unsigned>(GetCurrentProcessId()));
    char typeText[96];
    std::snprintf(typeText, sizeof typeText, "type=0x%08X\nbuttons=%s\nicon=%s\nanswer=%s\n\n", type,
                  ButtonsOf(type).name, IconOf(type), AnswerName(answer));
    std::string record = header + ("caption=" + Escaped(caption) + "\n") + ("text=" + Escaped(text) + "\n") + typeText;
    std::string folder = plat::RootFolder() + "/ui";
    ::mkdir(folder.c_str(), 0777);
    int fd = ::open((folder + "/messagebox.log").c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0666);
    // A failed mkdir or open drops the record silently; the answer returned to the caller is
    // unaffected.
    if (fd < 0) return;
    // one write per record, so that records of several processes do not interleave
    ssize_t written = ::write(fd, record.data(), record.size());
    (void)written;
    ::close(fd);
}

// A dialog template in memory, built item by item (the extended layout).
class TemplateWriter {
public:
    void Word(uint32_t v) {
        bytes.push_back(static_cast<uint8_t>(v));
        bytes.push_back(static_cast<uint8_t>(v >> 8));
    }
    void Dword(uint32_t v) {
        Word(v & 0xFFFF);
        Word(v >> 16);
    }
    void Text(const std::u16string& text) {
        for (char16_t c : text) Word(c);
        Word(0);
    }
    // Pads to a 4-byte boundary counted from the start of `bytes`, where every item of an extended
    // template must begin.
    void Align() {
        while (bytes.size() % 4) bytes.push_back(0);
    }
    // Per item: help id 0, the styles, position and size, a 32-bit id, 0xFFFF plus a predefined
    // class atom (0x0080 button, 0x0082 static), the title, and 0 for no creation data.
    void Item(DWORD style, DWORD exStyle, RECT units, DWORD id, uint16_t atom, const std::u16string& text) {
        Align();
        Dword(0);
        Dword(exStyle);
        Dword(style | WS_CHILD | WS_VISIBLE);
        Word(static_cast<uint16_t>(units.left));
        Word(static_cast<uint16_t>(units.top));
        Word(static_cast<uint16_t>(units.right - units.left));
        Word(static_cast<uint16_t>(units.bottom - units.top));
        Dword(id);
        Word(0xFFFF);
        Word(atom);
        Text(text);
        Word(0);
    }
    std::vector<uint8_t> bytes;
};

// Lives on MessageBoxW's stack; BoxProc reaches it through the dialog's lParam and DWLP_USER,
// which holds because DialogBoxIndirectParamW returns only after the dialog ends.
struct BoxInfo {
    UINT type;
    std::vector<int> buttons;
};

INT_PTR CALLBACK BoxProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_INITDIALOG) {
        auto* info = reinterpret_cast<BoxInfo*>(lParam);
        SetWindowLongPtrW(hwnd, DWLP_USER, lParam);
        {
            std::lock_guard<std::recursive_mutex> guard(UserLock());
            if (Window* window = FindWindowLocked(hwnd)) window->dialog->messageBox = true;
        }
        // The MB_DEFMASK bits shifted by 8 give the default button's index (MB_DEFBUTTON2 gives
        // 1), clamped to the last button, so MB_DEFBUTTON3 on a YESNO box picks No.
        size_t index = std::min<size_t>((info->type & MB_DEFMASK) >> 8, info->buttons.size() - 1);
        SetFocus(GetDlgItem(hwnd, info->buttons[index]));
        return FALSE;
    }
    if (message == WM_COMMAND && HIWORD(wParam) == BN_CLICKED) {
        auto* info = reinterpret_cast<BoxInfo*>(GetWindowLongPtrW(hwnd, DWLP_USER));
        int id = LOWORD(wParam);
        const auto& ids = info->buttons;
        bool present = std::find(ids.begin(), ids.end(), id) != ids.end();
        // Escape (IDCANCEL) answers the box's Cancel button, or OK in a box that has only OK
        if (id == IDCANCEL && !present && ids.size() == 1 && ids[0] == IDOK) id = IDOK, present = true;
        // A click with any other id leaves the box open; TRUE marks the command handled either
        // way.
        if (present) EndDialog(hwnd, id);
        return TRUE;
    }
    return FALSE;
}

}  // namespace

}  // namespace plat::ui

using namespace plat::ui;

int MessageBoxW(HWND hWnd, LPCWSTR lpText, LPCWSTR lpCaption, UINT uType) {
    std::u16string text = lpText ? lpText : u"";
    std::u16string caption = lpCaption ? lpCaption : u"Error";
    if (!DisplayEnabled()) {
        int answer = 0;
        bool steps = false;
        // With no script steps the answer is IDOK, and a scripted answer is used as given; when
        // steps exist but none yields an answer, the code goes on to build and show the dialog.
        if (TakeMessageBoxAnswer(answer, steps) || !steps) {
            if (!steps) answer = IDOK;
            Record(caption, text, uType, answer);
            return answer;
        }
    }
    BoxInfo info{uType, ButtonsOf(uType).ids};
    // the layout in dialog units of the message font: the text wraps at about 260 units
    HFONT font = static_cast<HFONT>(GetStockObject(DEFAULT_GUI_FONT));
    SIZE base = FontBaseUnits(font);
    HDC dc = CreateCompatibleDC(nullptr);
    SelectObject(dc, font);
    // 260 dialog units in pixels are 260 * base.cx / 4, so with base.cx 8 the text wraps at 520
    // pixels; DT_CALCRECT then stores the wrapped size in measure.
    RECT measure{0, 0, MulDiv(260, base.cx, 4), 0};
    DrawTextW(dc, text.c_str(), -1, &measure, DT_CALCRECT | DT_WORDBREAK | DT_NOPREFIX | DT_EXPANDTABS);
    DeleteDC(dc);
    // Back to dialog units plus a margin: 300 pixels at base.cx 8 give 150 + 2 = 152 units of
    // width, never less than 60.
    int textWidth = std::max<int>(60, MulDiv(measure.right, 4, base.cx) + 2);
    int textHeight = std::max<int>(8, MulDiv(measure.bottom, 8, base.cy) + 1);
    // Buttons are 50 units wide with 6 units between them, so three buttons take 3 * 56 - 6 = 162.
    int buttonsWidth = static_cast<int>(info.buttons.size()) * 56 - 6;
    int width = std::max(textWidth, buttonsWidth) + 20;
    // Text starts 10 units from the top, buttons end 7 units above the bottom, and 11 units
    // separate the text from the buttons.
    int height = textHeight + 14 + 14 + 14;
    bool rtl = (uType & MB_RTLREADING) != 0;
    TemplateWriter out;
    // The DLGTEMPLATEEX header in its fixed order; DS_SETFONT requires the font fields that follow
    // the title.
    out.Word(1);
    out.Word(0xFFFF);
    out.Dword(0);
    out.Dword(rtl ? WS_EX_RTLREADING : 0);
    out.Dword(WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME | DS_SETFONT | DS_CENTER);
    // The item count must match the Item calls below: the text plus one item per button.
    out.Word(static_cast<uint32_t>(info.buttons.size() + 1));
    out.Word(0);
    out.Word(0);
    out.Word(static_cast<uint32_t>(width));
    out.Word(static_cast<uint32_t>(height));
    out.Word(0);
    out.Word(0);
    out.Text(caption);
    out.Word(8);
    out.Word(FW_NORMAL);
    out.bytes.push_back(0);
    out.bytes.push_back(DEFAULT_CHARSET);
    out.Text(u"MS Shell Dlg");
    DWORD align = (uType & MB_RIGHT) ? SS_RIGHT : SS_LEFT;
    // SS_NOPREFIX shows "&" literally, matching the DT_NOPREFIX measurement; 0xFFFF is the id
    // given to the static text.
    out.Item(align | SS_NOPREFIX, 0, RECT{10, 10, 10 + textWidth, 10 + textHeight}, 0xFFFF, 0x0082, text);
    int x = width - 10 - buttonsWidth, y = height - 7 - 14;
    size_t defaultIndex = std::min<size_t>((uType & MB_DEFMASK) >> 8, info.buttons.size() - 1);
    for (size_t i = 0; i < info.buttons.size(); ++i) {
        DWORD style = (i == defaultIndex ? BS_DEFPUSHBUTTON : BS_PUSHBUTTON) | WS_TABSTOP;
        out.Item(style, 0, RECT{x, y, x + 50, y + 14}, static_cast<DWORD>(info.buttons[i]), 0x0080,
                 ButtonText(info.buttons[i]));
        x += 56;
    }
    INT_PTR answer = DialogBoxIndirectParamW(nullptr, reinterpret_cast<LPCDLGTEMPLATEW>(out.bytes.data()), hWnd, BoxProc,
                                             reinterpret_cast<LPARAM>(&info));
    // Zero or negative results, including a failed dialog, are returned and logged as 0.
    int result = answer > 0 ? static_cast<int>(answer) : 0;
    Record(caption, text, uType, result);
    return result;
}
