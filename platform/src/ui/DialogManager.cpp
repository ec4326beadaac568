// The dialog manager: dialogs made from templates (dialog units from the template's font), the
// modal loop, the default dialog procedure and the dialog keyboard (Tab, Enter, Escape).
#include <windows.h>

#include <algorithm>

#include "GdiInternal.h"
#include "UiInternal.h"
#include "platform/dialogtemplate.h"

namespace plat::ui {
namespace {

// A template handed over without a known size may be read this far at most.
constexpr size_t kUnknownTemplateSize = 64 * 1024;

// Ordinal ids become atoms. Text ids are copied into the caller's storage, so the pointer stays
// valid only as long as that string does.
LPCWSTR ClassName(const TemplateId& id, std::u16string& storage) {
    if (id.isOrdinal) return MAKEINTATOM(id.ordinal);
    storage = id.text;
    return storage.c_str();
}

// A point size of 0x7FFF selects DefaultGuiFont. Otherwise points become a negative pixel height
// at 96 DPI: 9 points gives -MulDiv(9, 96, 72) = -12. The face name is cut to LF_FACESIZE - 1
// units so the zero-initialised array stays terminated.
HFONT MakeTemplateFont(const DialogTemplateInfo& info) {
    LOGFONTW font{};
    if (info.pointSize == 0x7FFF) {
        font = DefaultGuiFont();
    } else {
        font.lfHeight = -MulDiv(info.pointSize, 96, 72);
        font.lfWeight = info.weight;
        font.lfItalic = info.italic;
        font.lfCharSet = info.charset;
        std::u16string face = info.face;
        // DS_SHELLFONT asks for the shell's dialog face
        if ((info.style & DS_SHELLFONT) == DS_SHELLFONT && face == u"MS Shell Dlg") face = u"MS Shell Dlg 2";
        size_t n = std::min<size_t>(face.size(), LF_FACESIZE - 1);
        std::copy(face.begin(), face.begin() + static_cast<long>(n), font.lfFaceName);
    }
    return CreateFontIndirectW(&font);
}

// Four horizontal dialog units span one base width and eight vertical units one base height. With
// base 6x13, x 40 maps to 60 pixels and y 16 to 26.
RECT DialogUnitsToPixels(const RECT& units, SIZE base) {
    return RECT{MulDiv(units.left, base.cx, 4), MulDiv(units.top, base.cy, 8), MulDiv(units.right, base.cx, 4),
                MulDiv(units.bottom, base.cy, 8)};
}

// A control is a tab stop only if it is a tab stop, visible and enabled all at once.
bool IsTabStop(HWND hwnd) {
    LONG style = GetWindowLongW(hwnd, GWL_STYLE);
    return (style & WS_TABSTOP) && (style & WS_VISIBLE) && !(style & WS_DISABLED);
}

// Walks children in z-order and gives the first tab stop, or null.
HWND FirstTabStop(HWND dialog) {
    for (HWND child = GetWindow(dialog, GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT))
        if (IsTabStop(child)) return child;
    return nullptr;
}

DialogState* StateOf(Window* window) { return window ? window->dialog.get() : nullptr; }

// An id stored by DM_SETDEFID wins. Otherwise the first child whose WM_GETDLGCODE reports
// DLGC_DEFPUSHBUTTON is used, and 0 when none does. The lock is released before the children are
// queried.
int DefaultButtonId(HWND dialog) {
    {
        std::lock_guard<std::recursive_mutex> guard(UserLock());
        DialogState* state = StateOf(FindWindowLocked(dialog));
        if (state && state->defaultId) return state->defaultId;
    }
    for (HWND child = GetWindow(dialog, GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT)) {
        if (SendMessageW(child, WM_GETDLGCODE, 0, 0) & DLGC_DEFPUSHBUTTON) return GetDlgCtrlID(child);
    }
    return 0;
}

// A missing control still produces WM_COMMAND with a null lParam, so IDOK and IDCANCEL reach the
// dialog procedure without such buttons. Only a disabled button blocks it.
void Click(HWND dialog, int id) {
    HWND button = GetDlgItem(dialog, id);
    if (button && !IsWindowEnabled(button)) return;
    SendMessageW(dialog, WM_COMMAND, MAKELONG(id, BN_CLICKED), reinterpret_cast<LPARAM>(button));
}

}  // namespace

HWND CreateDialogFromTemplate(HINSTANCE instance, const void* data, HWND owner, DLGPROC proc, LPARAM param,
                              bool modal) {
    DialogTemplateInfo info;
    // TemplateExtent limits how much of the template may be read.
    if (!ParseDialogTemplate(data, TemplateExtent(data, kUnknownTemplateSize), info)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    HFONT font = info.hasFont ? MakeTemplateFont(info) : nullptr;
    // Base units come from the template font when it has one, otherwise from the system dialog
    // base units.
    SIZE base = font ? FontBaseUnits(font) : SIZE{LOWORD(GetDialogBaseUnits()), HIWORD(GetDialogBaseUnits())};
    RECT client = DialogUnitsToPixels(RECT{info.x, info.y, info.x + info.cx, info.y + info.cy}, base);
    // WS_VISIBLE is removed so the dialog stays hidden while controls are created and
    // WM_INITDIALOG runs; it is shown at the end if the template asked for it. DS_SETFONT is kept
    // only for child dialogs.
    DWORD style = info.style & ~(WS_VISIBLE | DS_SETFONT);
    if (style & WS_CHILD) style |= info.style & DS_SETFONT;
    if ((info.style & DS_MODALFRAME) && !(style & WS_CHILD)) style |= WS_DLGFRAME;
    // AdjustWindowRectEx grows the client size into a window size. Its negative left and top then
    // shift the position so the client area lands where the template placed it.
    RECT frame{0, 0, client.right - client.left, client.bottom - client.top};
    AdjustWindowRectEx(&frame, style, FALSE, info.exStyle);
    int width = frame.right - frame.left, height = frame.bottom - frame.top;
    POINT at{client.left + frame.left, client.top + frame.top};
    // DS_CENTER centres on the screen. Otherwise the template position is relative to the owner's
    // client origin, unless DS_ABSALIGN is set or the dialog is a child.
    if (info.style & DS_CENTER) {
        at = POINT{(ScreenWidth() - width) / 2, (ScreenHeight() - height) / 2};
    } else if (owner && !(info.style & DS_ABSALIGN) && !(style & WS_CHILD)) {
        POINT origin{0, 0};
        ClientToScreen(owner, &origin);
        at.x += origin.x;
        at.y += origin.y;
    }
    std::u16string classStorage;
    LPCWSTR windowClass = info.windowClass.Empty() ? MAKEINTATOM(32770) : ClassName(info.windowClass, classStorage);
    HWND dialog = CreateWindowExW(info.exStyle, windowClass, info.title.c_str(), style, at.x, at.y, width, height, owner,
                                  nullptr, instance, nullptr);
    if (!dialog) {
        if (font) DeleteObject(font);
        return nullptr;
    }
    {
        // The dialog state is attached before any control is created or WM_INITDIALOG is sent,
        // because both paths read it. ownsFont records that the font was made here.
        std::lock_guard<std::recursive_mutex> guard(UserLock());
        Window* window = FindWindowLocked(dialog);
        window->dialog = std::make_unique<DialogState>();
        window->dialog->proc = proc;
        window->dialog->font = font;
        window->dialog->ownsFont = font != nullptr;
        window->dialog->baseUnits = base;
        window->dialog->modal = modal;
    }
    // DefDlgProcW reads the dialog procedure back from DWLP_DLGPROC.
    SetWindowLongPtrW(dialog, DWLP_DLGPROC, reinterpret_cast<LONG_PTR>(proc));
    if (font) SendMessageW(dialog, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
    for (const DialogItem& item : info.items) {
        RECT r = DialogUnitsToPixels(RECT{item.x, item.y, item.x + item.cx, item.y + item.cy}, base);
        std::u16string itemClass, text;
        LPCWSTR className = ClassName(item.windowClass, itemClass);
        // Ordinal text is passed as 0xFFFF followed by the ordinal.
        if (item.text.isOrdinal) {
            text.push_back(u'\xFFFF');
            text.push_back(static_cast<char16_t>(item.text.ordinal));
        } else {
            text = item.text.text;
        }
        HWND control = CreateWindowExW(item.exStyle, className, text.c_str(), item.style | WS_CHILD, r.left, r.top,
                                       r.right - r.left, r.bottom - r.top, dialog,
                                       reinterpret_cast<HMENU>(static_cast<UINT_PTR>(item.id)), instance,
                                       item.creationData.empty() ? nullptr : const_cast<uint8_t*>(item.creationData.data()));
        // With DS_NOFAILCREATE a failed control is skipped. Otherwise the whole dialog is
        // destroyed and creation fails.
        if (!control) {
            if (info.style & DS_NOFAILCREATE) continue;
            DestroyWindow(dialog);
            return nullptr;
        }
        if (font) SendMessageW(control, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
    }
    HWND candidate = FirstTabStop(dialog);
    // WM_INITDIALOG is offered the first tab stop. A nonzero reply sets focus to it, but only if
    // it still exists, since the procedure may have destroyed it.
    if (SendMessageW(dialog, WM_INITDIALOG, reinterpret_cast<WPARAM>(candidate), param) && candidate &&
        IsWindow(candidate))
        SetFocus(candidate);
    if (IsWindow(dialog) && (info.style & WS_VISIBLE)) ShowWindow(dialog, SW_SHOWNORMAL);
    // The procedure may have destroyed the dialog during WM_INITDIALOG, which then counts as
    // failure.
    return IsWindow(dialog) ? dialog : nullptr;
}

INT_PTR RunModal(HWND dialog, HWND owner) {
    // Reports whether the dialog has ended and copies its result. A dialog whose state is gone
    // counts as ended, leaving result at its last value.
    auto ended = [&](INT_PTR& result) {
        std::lock_guard<std::recursive_mutex> guard(UserLock());
        DialogState* state = StateOf(FindWindowLocked(dialog));
        if (!state) return true;
        result = state->result;
        return state->ended;
    };
    INT_PTR result = 0;
    bool ownerEnabled = owner && IsWindowEnabled(owner);
    // If EndDialog already ran during WM_INITDIALOG, the dialog is never shown and the owner never
    // disabled.
    if (!ended(result)) {
        if (ownerEnabled) EnableWindow(owner, FALSE);
        ShowWindow(dialog, SW_SHOWNORMAL);
        SetForegroundWindow(dialog);
        while (!ended(result)) {
            MSG msg;
            // When GetModalMessage fails the loop stops, and result holds whatever the state last
            // gave, 0 if EndDialog never ran.
            if (!GetModalMessage(msg)) break;
            // IsDialogMessageW dispatches the messages it accepts itself. Only messages for other
            // windows are dispatched here.
            if (!IsDialogMessageW(dialog, &msg)) {
                TranslateMessage(&msg);
                DispatchMessageW(&msg);
            }
        }
        // The owner is re-enabled only if it was enabled before and still exists, and before the
        // dialog is destroyed.
        if (ownerEnabled && IsWindow(owner)) EnableWindow(owner, TRUE);
    }
    if (IsWindow(dialog)) DestroyWindow(dialog);
    if (owner && IsWindow(owner)) SetActiveWindow(owner);
    return result;
}

}  // namespace plat::ui

using namespace plat::ui;

INT_PTR DialogBoxIndirectParamW(HINSTANCE hInstance, LPCDLGTEMPLATEW hDialogTemplate, HWND hWndParent,
                                DLGPROC lpDialogFunc, LPARAM dwInitParam) {
    HWND owner = hWndParent;
    if (owner) {
        // a dialog is owned by the top-level window of the window it is given
        while (GetWindowLongW(owner, GWL_STYLE) & WS_CHILD) owner = GetParent(owner);
    }
    HWND dialog = CreateDialogFromTemplate(hInstance, hDialogTemplate, owner, lpDialogFunc, dwInitParam, true);
    if (!dialog) return -1;
    return RunModal(dialog, owner);
}

INT_PTR DialogBoxParamW(HINSTANCE hInstance, LPCWSTR lpTemplateName, HWND hWndParent, DLGPROC lpDialogFunc,
                        LPARAM dwInitParam) {
    HRSRC resource = FindResourceW(hInstance, lpTemplateName, RT_DIALOG);
    // A missing resource gives -1, matching DialogBoxIndirectParamW's failure value.
    if (!resource) return -1;
    const void* data = LockResource(LoadResource(hInstance, resource));
    return DialogBoxIndirectParamW(hInstance, static_cast<LPCDLGTEMPLATEW>(data), hWndParent, lpDialogFunc,
                                   dwInitParam);
}

HWND CreateDialogIndirectParamW(HINSTANCE hInstance, LPCDLGTEMPLATEW lpTemplate, HWND hWndParent,
                                DLGPROC lpDialogFunc, LPARAM dwInitParam) {
    return CreateDialogFromTemplate(hInstance, lpTemplate, hWndParent, lpDialogFunc, dwInitParam, false);
}

HWND CreateDialogParamW(HINSTANCE hInstance, LPCWSTR lpTemplateName, HWND hWndParent, DLGPROC lpDialogFunc,
                        LPARAM dwInitParam) {
    HRSRC resource = FindResourceW(hInstance, lpTemplateName, RT_DIALOG);
    // The modeless variant reports a missing resource as null, not -1.
    if (!resource) return nullptr;
    const void* data = LockResource(LoadResource(hInstance, resource));
    return CreateDialogIndirectParamW(hInstance, static_cast<LPCDLGTEMPLATEW>(data), hWndParent, lpDialogFunc,
                                      dwInitParam);
}

// Only marks the dialog as ended. RunModal destroys it once its loop sees the flag. Fails for
// windows without dialog state.
BOOL EndDialog(HWND hDlg, INT_PTR nResult) {
    std::lock_guard<std::recursive_mutex> guard(UserLock());
    DialogState* state = StateOf(FindWindowLocked(hDlg));
    if (!state) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    state->ended = true;
    state->result = nResult;
    // a message, so that the modal loop looks at the dialog again
    PostMessageW(hDlg, WM_NULL, 0, 0);
    return TRUE;
}

// The dialog procedure runs first. DWLP_MSGRESULT is cleared beforehand, so a handled message
// returns what the procedure stored there, except colour messages and WM_INITDIALOG, which return
// the procedure's own value. A zero reply falls through to the default handling below.
LRESULT DefDlgProcW(HWND hDlg, UINT Msg, WPARAM wParam, LPARAM lParam) {
    DLGPROC proc = reinterpret_cast<DLGPROC>(GetWindowLongPtrW(hDlg, DWLP_DLGPROC));
    if (proc) {
        SetWindowLongPtrW(hDlg, DWLP_MSGRESULT, 0);
        INT_PTR handled = proc(hDlg, Msg, wParam, lParam);
        if (handled) {
            if ((Msg >= WM_CTLCOLORMSGBOX && Msg <= WM_CTLCOLORSTATIC) || Msg == WM_INITDIALOG) return handled;
            return GetWindowLongPtrW(hDlg, DWLP_MSGRESULT);
        }
    }
    switch (Msg) {
        case WM_ERASEBKGND: {
            HDC dc = reinterpret_cast<HDC>(wParam);
            // The brush comes from the dialog's own WM_CTLCOLORDLG reply, and the colours in use
            // are recorded on the window. The client area is filled only when the brush is
            // non-null, and the erase always reports done.
            HBRUSH brush = reinterpret_cast<HBRUSH>(
                SendMessageW(hDlg, WM_CTLCOLORDLG, wParam, reinterpret_cast<LPARAM>(hDlg)));
            {
                std::lock_guard<std::recursive_mutex> guard(UserLock());
                if (Window* window = FindWindowLocked(hDlg)) {
                    window->colours.known = true;
                    window->colours.message = WM_CTLCOLORDLG;
                    window->colours.brush = DescribeBrush(brush);
                    window->colours.textColour = GetTextColor(dc);
                    window->colours.backgroundMode = GetBkMode(dc);
                }
            }
            if (brush) {
                RECT client;
                GetClientRect(hDlg, &client);
                FillRect(dc, &client, brush);
            }
            return 1;
        }
        // Closing acts like clicking Cancel, which a disabled IDCANCEL button blocks.
        case WM_CLOSE: Click(hDlg, IDCANCEL); return 0;
        case WM_GETFONT: {
            std::lock_guard<std::recursive_mutex> guard(UserLock());
            DialogState* state = StateOf(FindWindowLocked(hDlg));
            // WM_GETFONT answers from the font recorded in the dialog state at creation.
            return state ? reinterpret_cast<LRESULT>(state->font) : 0;
        }
        case WM_SETFONT: {
            std::lock_guard<std::recursive_mutex> guard(UserLock());
            if (Window* window = FindWindowLocked(hDlg)) window->font = reinterpret_cast<HFONT>(wParam);
            return 0;
        }
        case DM_GETDEFID: {
            int id = DefaultButtonId(hDlg);
            // DC_HASDEFID goes in the high word. 0 means no default button.
            return id ? MAKELONG(id, DC_HASDEFID) : 0;
        }
        case DM_SETDEFID: {
            // The old default is read before the new id is stored. The old button is restyled as a
            // plain push button, then the new one as the default, each with a repaint.
            int old = DefaultButtonId(hDlg);
            {
                std::lock_guard<std::recursive_mutex> guard(UserLock());
                if (DialogState* state = StateOf(FindWindowLocked(hDlg))) state->defaultId = static_cast<int>(wParam);
            }
            if (HWND button = old ? GetDlgItem(hDlg, old) : nullptr) SendMessageW(button, BM_SETSTYLE, BS_PUSHBUTTON, TRUE);
            if (HWND button = GetDlgItem(hDlg, static_cast<int>(wParam)))
                SendMessageW(button, BM_SETSTYLE, BS_DEFPUSHBUTTON, TRUE);
            return TRUE;
        }
        case WM_NEXTDLGCTL: {
            // A nonzero lParam means wParam is the control to focus. Otherwise a nonzero wParam
            // moves backwards through the tab order.
            HWND next = lParam ? reinterpret_cast<HWND>(wParam) : GetNextDlgTabItem(hDlg, GetFocus(), wParam != 0);
            if (next) SetFocus(next);
            return 0;
        }
        case WM_ACTIVATE:
            // Deactivation remembers the focused child. Activation falls through to restore it.
            if (LOWORD(wParam) == WA_INACTIVE) {
                HWND focus = GetFocus();
                std::lock_guard<std::recursive_mutex> guard(UserLock());
                if (DialogState* state = StateOf(FindWindowLocked(hDlg)))
                    if (focus && IsChild(hDlg, focus)) state->lastFocus = focus;
                return 0;
            }
            [[fallthrough]];
        case WM_SETFOCUS: {
            HWND restore = nullptr;
            {
                std::lock_guard<std::recursive_mutex> guard(UserLock());
                if (DialogState* state = StateOf(FindWindowLocked(hDlg))) restore = state->lastFocus;
            }
            // A remembered control that was destroyed or is not a child falls back to the first
            // tab stop. Focus that is already inside the dialog is left alone.
            if (!restore || !IsWindow(restore) || !IsChild(hDlg, restore)) restore = FirstTabStop(hDlg);
            HWND focus = GetFocus();
            if (restore && !(focus && IsChild(hDlg, focus))) SetFocus(restore);
            return 0;
        }
        default: return DefWindowProcW(hDlg, Msg, wParam, lParam);
    }
}

HWND GetNextDlgTabItem(HWND hDlg, HWND hCtl, BOOL bPrevious) {
    std::vector<HWND> stops;
    for (HWND child = GetWindow(hDlg, GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT))
        if (IsTabStop(child) || child == hCtl) stops.push_back(child);
    if (stops.empty()) return nullptr;
    auto at = std::find(stops.begin(), stops.end(), hCtl);
    size_t n = stops.size();
    // An unknown hCtl starts at n - 1 going forward or 0 going back, so the first step lands on
    // the first or last stop. With stops A, B, C and hCtl C, forward gives (2 + 1) % 3 = 0, which
    // is A. If nothing is a tab stop, hCtl comes back.
    size_t start = at == stops.end() ? (bPrevious ? 0 : n - 1) : static_cast<size_t>(at - stops.begin());
    for (size_t step = 1; step <= n; ++step) {
        size_t index = bPrevious ? (start + n - step) % n : (start + step) % n;
        if (IsTabStop(stops[index])) return stops[index];
    }
    return hCtl;
}

BOOL IsDialogMessageW(HWND hDlg, LPMSG lpMsg) {
    // Only messages for the dialog or its descendants are accepted.
    if (!lpMsg || !hDlg || (lpMsg->hwnd != hDlg && !IsChild(hDlg, lpMsg->hwnd))) return FALSE;
    if (lpMsg->message == WM_KEYDOWN || lpMsg->message == WM_CHAR) {
        // The target control sees the message through WM_GETDLGCODE. DLGC_WANTMESSAGE keeps every
        // key for the control.
        LRESULT code = SendMessageW(lpMsg->hwnd, WM_GETDLGCODE, lpMsg->wParam, reinterpret_cast<LPARAM>(lpMsg));
        bool wants = (code & DLGC_WANTMESSAGE) != 0;
        WPARAM key = lpMsg->wParam;
        if (lpMsg->message == WM_KEYDOWN && !wants) {
            if (key == VK_TAB && !(code & DLGC_WANTTAB)) {
                // The high bit of GetKeyState reports Shift held, which makes Tab move backwards.
                bool back = (GetKeyState(VK_SHIFT) & 0x8000) != 0;
                SendMessageW(hDlg, WM_NEXTDLGCTL, back ? 1 : 0, 0);
                return TRUE;
            }
            if (key == VK_RETURN) {
                // Enter on a push button clicks that button. Otherwise it clicks the default
                // button, or IDOK when there is none.
                int id = (code & (DLGC_DEFPUSHBUTTON | DLGC_UNDEFPUSHBUTTON)) ? GetDlgCtrlID(lpMsg->hwnd)
                                                                               : LOWORD(SendMessageW(hDlg, DM_GETDEFID, 0, 0));
                if (!id) id = IDOK;
                Click(hDlg, id);
                return TRUE;
            }
            if (key == VK_ESCAPE) {
                Click(hDlg, IDCANCEL);
                return TRUE;
            }
        }
        // The WM_CHAR that follows Enter, Tab or Escape is swallowed so the control never receives
        // it.
        if (lpMsg->message == WM_CHAR && !wants && (key == u'\r' || key == u'\t' || key == 0x1B)) return TRUE;
    }
    // Every other accepted message is translated and dispatched here, so TRUE is returned and the
    // caller must not dispatch it again.
    TranslateMessage(lpMsg);
    DispatchMessageW(lpMsg);
    return TRUE;
}

// Uses the base units recorded when the dialog was created, so it fails for windows the dialog
// manager did not make.
BOOL MapDialogRect(HWND hDlg, LPRECT lpRect) {
    if (!lpRect) return FALSE;
    SIZE base{};
    {
        std::lock_guard<std::recursive_mutex> guard(UserLock());
        DialogState* state = StateOf(FindWindowLocked(hDlg));
        if (!state) {
            SetLastError(ERROR_INVALID_WINDOW_HANDLE);
            return FALSE;
        }
        base = state->baseUnits;
    }
    *lpRect = DialogUnitsToPixels(*lpRect, base);
    return TRUE;
}
