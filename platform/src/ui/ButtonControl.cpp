// The BUTTON control: push buttons (the default one drawn with a heavier border), check boxes and
// group boxes; a click (mouse, space bar or BM_CLICK) tells the parent with BN_CLICKED.
#include <windows.h>

#include "GdiInternal.h"
#include "UiInternal.h"

namespace plat::ui {
namespace {

// Per-window button state, attached as window->control at WM_NCCREATE. pushed is the pressed look
// held during a mouse or space-bar press. check holds whatever BM_SETCHECK or a click stored.
// Describe adds a line only when check is nonzero.
struct ButtonState : ControlState {
    bool pushed = false;
    UINT check = BST_UNCHECKED;
    void Describe(std::u16string& out) const override {
        if (check) out += u"    checked\n";
    }
};

// Must be called with UserLock held. Gives null when the window is gone or its control state is
// not a ButtonState.
ButtonState* StateLocked(HWND hwnd) {
    Window* window = FindWindowLocked(hwnd, true);
    return window ? dynamic_cast<ButtonState*>(window->control.get()) : nullptr;
}

// The button type comes from the style's BS_TYPEMASK bits, which BM_SETSTYLE can replace at run
// time.
DWORD Kind(HWND hwnd) { return static_cast<DWORD>(GetWindowLongW(hwnd, GWL_STYLE)) & BS_TYPEMASK; }

// Auto check boxes toggle and auto radio buttons always become checked. Plain check boxes and
// radio buttons keep their state for the parent to set with BM_SETCHECK. The lock scope closes
// before the repaint and the parent notification, so the parent's WM_COMMAND handler runs without
// it held.
void Clicked(HWND hwnd) {
    DWORD kind = Kind(hwnd);
    if (kind == BS_AUTOCHECKBOX || kind == BS_AUTORADIOBUTTON) {
        std::lock_guard<std::recursive_mutex> guard(UserLock());
        if (ButtonState* state = StateLocked(hwnd))
            state->check = kind == BS_AUTORADIOBUTTON ? BST_CHECKED : (state->check ? BST_UNCHECKED : BST_CHECKED);
    }
    InvalidateRect(hwnd, nullptr, TRUE);
    SendMessageW(GetParent(hwnd), WM_COMMAND, MAKELONG(GetDlgCtrlID(hwnd), BN_CLICKED), reinterpret_cast<LPARAM>(hwnd));
}

// Returns early when nothing changes, so autorepeated space-bar key-downs do not repaint each
// time.
void SetPushed(HWND hwnd, bool pushed) {
    {
        std::lock_guard<std::recursive_mutex> guard(UserLock());
        ButtonState* state = StateLocked(hwnd);
        if (!state || state->pushed == pushed) return;
        state->pushed = pushed;
    }
    InvalidateRect(hwnd, nullptr, TRUE);
}

// Copies pushed and check under the lock, then draws with the lock released.
void Paint(HWND hwnd) {
    PAINTSTRUCT paint;
    HDC dc = BeginPaint(hwnd, &paint);
    if (!dc) return;
    ControlLook look = LookOf(hwnd);
    bool pushed = false;
    UINT check = 0;
    {
        std::lock_guard<std::recursive_mutex> guard(UserLock());
        if (ButtonState* state = StateLocked(hwnd)) {
            pushed = state->pushed;
            check = state->check;
        }
    }
    DWORD style = look.style;
    HFONT font = look.font;
    bool enabled = look.enabled;
    const std::u16string& text = look.text;
    const RECT& client = look.client;
    bool focused = GetFocus() == hwnd;
    // The parent may supply a brush through WM_CTLCOLORBTN. Group boxes and check boxes fill with
    // it only when it is non-null; push buttons always use the 3D colours.
    HBRUSH brush = RequestColours(hwnd, look.parent, WM_CTLCOLORBTN, dc);
    HGDIOBJ oldFont = font ? SelectObject(dc, font) : nullptr;
    SetBkMode(dc, TRANSPARENT);
    SetTextColor(dc, GetSysColor(enabled ? COLOR_BTNTEXT : COLOR_GRAYTEXT));
    DWORD kind = style & BS_TYPEMASK;
    if (kind == BS_PUSHBUTTON || kind == BS_DEFPUSHBUTTON) {
        // A pressed push button is filled lighter than an idle one.
        FillRect(dc, &client, GetSysColorBrush(pushed ? COLOR_3DLIGHT : COLOR_3DFACE));
        HBRUSH edge = GetSysColorBrush(kind == BS_DEFPUSHBUTTON ? COLOR_HIGHLIGHT : COLOR_BTNSHADOW);
        FrameRect(dc, &client, edge);
        // The default push button gets a second frame one pixel inside the first, drawn in the
        // highlight colour.
        if (kind == BS_DEFPUSHBUTTON) {
            RECT inner = client;
            InflateRect(&inner, -1, -1);
            FrameRect(dc, &inner, edge);
        }
        RECT area = client;
        DrawTextInternal(dc, text, area, DT_CENTER | DT_VCENTER | DT_SINGLELINE);
        if (focused) {
            RECT focus = client;
            InflateRect(&focus, -3, -3);
            DrawFocusRect(dc, &focus);
        }
    } else if (kind == BS_GROUPBOX) {
        if (brush) FillRect(dc, &client, brush);
        // The frame starts 7 pixels down, so its top line runs through the 16-pixel band where the
        // label sits.
        RECT frame{client.left, client.top + 7, client.right, client.bottom};
        FrameRect(dc, &frame, GetSysColorBrush(COLOR_BTNSHADOW));
        RECT label{client.left + 8, client.top, client.right - 8, client.top + 16};
        SetBkMode(dc, OPAQUE);
        SetBkColor(dc, GetSysColor(COLOR_3DFACE));
        // Measures the text first, then trims label.right, so the opaque background covers only
        // the text and the frame line stays visible on either side.
        RECT measured = label;
        DrawTextInternal(dc, text, measured, DT_SINGLELINE | DT_CALCRECT);
        label.right = measured.right;
        DrawTextInternal(dc, text, label, DT_SINGLELINE);
    } else {
        // check boxes and radio buttons: a box, its mark, the text beside it
        if (brush) FillRect(dc, &client, brush);
        // A 13-pixel box centred on client.bottom. With bottom 20 the box spans 3 to 16.
        int size = 13;
        RECT box{client.left, (client.bottom - size) / 2, client.left + size, (client.bottom - size) / 2 + size};
        FillRect(dc, &box, GetSysColorBrush(COLOR_WINDOW));
        FrameRect(dc, &box, GetSysColorBrush(COLOR_BTNSHADOW));
        if (check) {
            RECT mark = box;
            // The mark is the box shrunk by 3 on each side, a 7 by 7 square. It is drawn for any
            // nonzero check value.
            InflateRect(&mark, -3, -3);
            FillRect(dc, &mark, GetSysColorBrush(COLOR_WINDOWTEXT));
        }
        RECT area{box.right + 4, client.top, client.right, client.bottom};
        DrawTextInternal(dc, text, area, DT_VCENTER | DT_SINGLELINE);
        if (focused) DrawFocusRect(dc, &area);
    }
    // Restores the DC's previous font before EndPaint releases the DC.
    if (oldFont) SelectObject(dc, oldFont);
    EndPaint(hwnd, &paint);
}

}  // namespace

LRESULT CALLBACK ButtonProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    LRESULT common = 0;
    // Shared control handling gets the first chance. Its result is returned when it takes the
    // message.
    if (CommonControlMessage(hwnd, message, wParam, lParam, common)) return common;
    switch (message) {
        case WM_NCCREATE: {
            std::lock_guard<std::recursive_mutex> guard(UserLock());
            // The state exists from WM_NCCREATE on, before any later message that reads it through
            // StateLocked.
            if (Window* window = FindWindowLocked(hwnd)) window->control = std::make_unique<ButtonState>();
            return DefWindowProcW(hwnd, message, wParam, lParam);
        }
        case WM_GETDLGCODE: {
            DWORD kind = Kind(hwnd);
            // These codes steer IsDialogMessageW. For a push button, Enter clicks the focused
            // button itself; group boxes report as static.
            if (kind == BS_DEFPUSHBUTTON) return DLGC_BUTTON | DLGC_DEFPUSHBUTTON;
            if (kind == BS_PUSHBUTTON) return DLGC_BUTTON | DLGC_UNDEFPUSHBUTTON;
            if (kind == BS_GROUPBOX) return DLGC_STATIC;
            if (kind == BS_RADIOBUTTON || kind == BS_AUTORADIOBUTTON) return DLGC_BUTTON | DLGC_RADIOBUTTON;
            return DLGC_BUTTON;
        }
        case WM_NCHITTEST:
            // HTTRANSPARENT lets mouse input pass through a group box to the windows under it.
            return Kind(hwnd) == BS_GROUPBOX ? HTTRANSPARENT : DefWindowProcW(hwnd, message, wParam, lParam);
        case BM_SETSTYLE: {
            {
                std::lock_guard<std::recursive_mutex> guard(UserLock());
                if (Window* window = FindWindowLocked(hwnd))
                    window->style = (window->style & ~BS_TYPEMASK) | (static_cast<DWORD>(wParam) & BS_TYPEMASK);
            }
            if (lParam) InvalidateRect(hwnd, nullptr, TRUE);
            return 0;
        }
        case BM_GETCHECK: {
            std::lock_guard<std::recursive_mutex> guard(UserLock());
            ButtonState* state = StateLocked(hwnd);
            return state ? state->check : 0;
        }
        case BM_SETCHECK: {
            {
                std::lock_guard<std::recursive_mutex> guard(UserLock());
                // wParam is stored unchanged, so any nonzero value shows as checked when painted.
                if (ButtonState* state = StateLocked(hwnd)) state->check = static_cast<UINT>(wParam);
            }
            InvalidateRect(hwnd, nullptr, TRUE);
            return 0;
        }
        case BM_GETSTATE: {
            std::lock_guard<std::recursive_mutex> guard(UserLock());
            ButtonState* state = StateLocked(hwnd);
            if (!state) return 0;
            // BM_GETSTATE combines the check value with the pushed and focus flags.
            return state->check | (state->pushed ? BST_PUSHED : 0) | (GetFocus() == hwnd ? BST_FOCUS : 0);
        }
        case BM_CLICK:
            // A disabled button ignores BM_CLICK.
            if (IsWindowEnabled(hwnd)) Clicked(hwnd);
            return 0;
        case WM_LBUTTONDOWN:
            SetFocus(hwnd);
            // Capturing the mouse makes the button-up arrive here even when released outside the
            // button.
            SetCapture(hwnd);
            SetPushed(hwnd, true);
            return 0;
        case WM_LBUTTONUP: {
            bool wasPushed = false;
            {
                std::lock_guard<std::recursive_mutex> guard(UserLock());
                ButtonState* state = StateLocked(hwnd);
                wasPushed = state && state->pushed;
            }
            if (GetCapture() == hwnd) ReleaseCapture();
            SetPushed(hwnd, false);
            RECT client;
            GetClientRect(hwnd, &client);
            // Coordinates are signed 16-bit, so a release left of or above the button is negative
            // and fails PtInRect. A click needs the press to have started here and the release to
            // land inside.
            POINT at{static_cast<short>(LOWORD(lParam)), static_cast<short>(HIWORD(lParam))};
            if (wasPushed && PtInRect(&client, at)) Clicked(hwnd);
            return 0;
        }
        case WM_KEYDOWN:
            if (wParam == VK_SPACE) SetPushed(hwnd, true);
            return 0;
        case WM_KEYUP:
            if (wParam == VK_SPACE) {
                SetPushed(hwnd, false);
                // Releasing the space bar both un-presses and clicks the button.
                Clicked(hwnd);
            }
            return 0;
        case WM_SETFOCUS:
        // Focus changes repaint so the focus rectangle appears or disappears.
        case WM_KILLFOCUS: InvalidateRect(hwnd, nullptr, TRUE); return 0;
        // Paint fills its own background, so erasing is reported as already done.
        case WM_ERASEBKGND: return 1;
        case WM_PAINT: Paint(hwnd); return 0;
        default: return DefWindowProcW(hwnd, message, wParam, lParam);
    }
}

}  // namespace plat::ui
