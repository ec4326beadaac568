// The STATIC control: text (with the alignment, wrapping and prefix styles) and pictures
// (SS_BITMAP, keeping its own copy of the bitmap set with STM_SETIMAGE), drawn over the brush its
// parent answers to WM_CTLCOLORSTATIC.
#include <windows.h>

#include <cstdio>
#include <cstring>

#include "GdiInternal.h"
#include "UiInternal.h"

namespace plat::ui {
namespace {

// image is the handle the caller passed, returned by STM_GETIMAGE and as the previous image; copy
// is what gets painted.
struct StaticState : ControlState {
    HBITMAP image = nullptr;  // what the caller set
    HBITMAP copy = nullptr;   // the control's own copy, drawn and deleted by the control
    ~StaticState() override {
        // Only the copy is deleted. The caller's bitmap stays the caller's.
        if (copy) DeleteObject(copy);
    }
    void Describe(std::u16string& out) const override {
        // Without a copy, the control adds no line to the state text.
        if (!copy) return;
        BITMAP info{};
        GetObjectW(copy, sizeof info, &info);
        char text[64];
        std::snprintf(text, sizeof text, "    image %ldx%ld (own copy)\n", static_cast<long>(info.bmWidth),
                      static_cast<long>(info.bmHeight));
        // Widens byte by byte, which holds because the formatted text is ASCII only.
        out += std::u16string(text, text + std::strlen(text));
    }
};

StaticState* StateLocked(HWND hwnd) {
    Window* window = FindWindowLocked(hwnd, true);
    // Null when the handle is not a window, or when its control state is of another type.
    return window ? dynamic_cast<StaticState*>(window->control.get()) : nullptr;
}

// BeginPaint runs first, so needsPaint is cleared and any erase is done before drawing. The bitmap
// copy is read under the lock, and the background comes from the brush RequestColours obtains for
// WM_CTLCOLORSTATIC.
void Paint(HWND hwnd) {
    PAINTSTRUCT paint;
    HDC dc = BeginPaint(hwnd, &paint);
    if (!dc) return;
    ControlLook look = LookOf(hwnd);
    HBITMAP image = nullptr;
    {
        std::lock_guard<std::recursive_mutex> guard(UserLock());
        if (StaticState* state = StateLocked(hwnd)) image = state->copy;
    }
    DWORD style = look.style;
    const RECT& client = look.client;
    HBRUSH brush = RequestColours(hwnd, look.parent, WM_CTLCOLORSTATIC, dc);
    DWORD type = style & SS_TYPEMASK;
    // Every type except SS_BLACKRECT gets the parent's brush as background; SS_BLACKRECT is filled
    // black below instead. Types with no branch below show only this background.
    if (brush && type != SS_BLACKRECT) FillRect(dc, &client, brush);
    if (type == SS_BITMAP) {
        if (image) {
            BITMAP info{};
            GetObjectW(image, sizeof info, &info);
            int x = 0, y = 0;
            // Example: a 100x50 client with a 40x20 bitmap gives x 30 and y 15. A bitmap larger
            // than the client gives negative offsets and is clipped on both sides.
            if (style & SS_CENTERIMAGE) {
                x = (client.right - info.bmWidth) / 2;
                y = (client.bottom - info.bmHeight) / 2;
            }
            HDC memory = CreateCompatibleDC(dc);
            HGDIOBJ old = SelectObject(memory, image);
            // Blends with the bitmap's per-pixel alpha at full constant alpha, so fully
            // transparent pixels leave the background showing.
            BLENDFUNCTION blend{AC_SRC_OVER, 0, 255, AC_SRC_ALPHA};
            AlphaBlend(dc, x, y, info.bmWidth, info.bmHeight, memory, 0, 0, info.bmWidth, info.bmHeight, blend);
            SelectObject(memory, old);
            DeleteDC(memory);
        }
    } else if (type == SS_BLACKRECT) {
        FillRect(dc, &client, static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH)));
    } else if (type == SS_LEFT || type == SS_CENTER || type == SS_RIGHT || type == SS_SIMPLE ||
               type == SS_LEFTNOWORDWRAP) {
        UINT format = DT_EXPANDTABS;
        bool rtl = (look.exStyle & WS_EX_LAYOUTRTL) != 0;
        if (type == SS_CENTER) format |= DT_CENTER | DT_WORDBREAK;
        // In a right-to-left layout, left and right are swapped: SS_RIGHT draws with DT_LEFT, and
        // SS_LEFT draws with DT_RIGHT.
        if (type == SS_RIGHT) format |= (rtl ? DT_LEFT : DT_RIGHT) | DT_WORDBREAK;
        if (type == SS_LEFT) format |= (rtl ? DT_RIGHT : DT_LEFT) | DT_WORDBREAK;
        if (rtl) format |= DT_RTLREADING;
        // SS_SIMPLE and SS_LEFTNOWORDWRAP never wrap and draw a single line.
        if (type == SS_SIMPLE || type == SS_LEFTNOWORDWRAP) format |= DT_SINGLELINE;
        if (style & SS_NOPREFIX) format |= DT_NOPREFIX;
        // SS_CENTERIMAGE on a text type other than SS_SIMPLE turns off wrapping and centres one
        // line vertically.
        if ((style & SS_CENTERIMAGE) && type != SS_SIMPLE) format = (format & ~DT_WORDBREAK) | DT_SINGLELINE | DT_VCENTER;
        HGDIOBJ oldFont = look.font ? SelectObject(dc, look.font) : nullptr;
        // Disabled controls draw in the gray-text colour instead of the text colour the parent
        // set.
        if (!look.enabled) SetTextColor(dc, GetSysColor(COLOR_GRAYTEXT));
        // DrawTextInternal takes the rectangle by reference, so it is given a copy and look.client
        // is left unchanged.
        RECT area = client;
        DrawTextInternal(dc, look.text, area, format);
        if (oldFont) SelectObject(dc, oldFont);
    }
    EndPaint(hwnd, &paint);
}

}  // namespace

LRESULT CALLBACK StaticProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    LRESULT common = 0;
    // Messages handled in common for controls are answered first and never reach the switch.
    if (CommonControlMessage(hwnd, message, wParam, lParam, common)) return common;
    switch (message) {
        case WM_NCCREATE: {
            {
                std::lock_guard<std::recursive_mutex> guard(UserLock());
                // The state exists before DefWindowProcW runs, so STM_SETIMAGE works as soon as
                // creation finishes.
                if (Window* window = FindWindowLocked(hwnd)) window->control = std::make_unique<StaticState>();
            }
            auto* create = reinterpret_cast<CREATESTRUCTW*>(lParam);
            // A name whose first unit is 0xFFFF is the resource-ordinal form. It is replaced by an
            // empty text so the ordinal is not stored as the window text.
            if (create && create->lpszName && create->lpszName[0] == u'\xFFFF') {
                // an image named by resource number: bitmaps are set with STM_SETIMAGE here
                CREATESTRUCTW plain = *create;
                plain.lpszName = u"";
                return DefWindowProcW(hwnd, message, wParam, reinterpret_cast<LPARAM>(&plain));
            }
            return DefWindowProcW(hwnd, message, wParam, lParam);
        }
        case STM_SETIMAGE: {
            // Only IMAGE_BITMAP is handled; any other type returns 0 and changes nothing.
            if (wParam != IMAGE_BITMAP) return 0;
            HBITMAP given = reinterpret_cast<HBITMAP>(lParam);
            // The copy is made before the lock is taken. A null bitmap clears both the image and
            // the copy.
            HBITMAP copy = given ? static_cast<HBITMAP>(static_cast<void*>(CopyImage(given, IMAGE_BITMAP, 0, 0, 0)))
                                 : nullptr;
            HBITMAP previous = nullptr, oldCopy = nullptr;
            bool resize = false;
            {
                std::lock_guard<std::recursive_mutex> guard(UserLock());
                Window* window = FindWindowLocked(hwnd);
                StaticState* state = StateLocked(hwnd);
                if (!state) {
                    // With no static state, the new copy is deleted here, since nothing else will
                    // own it.
                    if (copy) DeleteObject(copy);
                    return 0;
                }
                previous = state->image;
                oldCopy = state->copy;
                state->image = given;
                state->copy = copy;
                // The control is resized to the bitmap unless SS_CENTERIMAGE or SS_REALSIZECONTROL
                // is set. For example, a 32x16 bitmap makes the window 32x16, at the same
                // position.
                resize = copy && !(window->style & (SS_CENTERIMAGE | SS_REALSIZECONTROL));
            }
            // The old copy is deleted after the lock is released, and only after the new copy is
            // in place.
            if (oldCopy) DeleteObject(oldCopy);
            if (resize) {
                BITMAP info{};
                GetObjectW(copy, sizeof info, &info);
                SetWindowPos(hwnd, nullptr, 0, 0, info.bmWidth, info.bmHeight,
                             SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
            }
            // Invalidates with erase; WM_ERASEBKGND returns 1, so Paint draws the background
            // itself.
            InvalidateRect(hwnd, nullptr, TRUE);
            // Returns the caller's earlier handle, never the control's copy.
            return reinterpret_cast<LRESULT>(previous);
        }
        case STM_GETIMAGE: {
            std::lock_guard<std::recursive_mutex> guard(UserLock());
            StaticState* state = StateLocked(hwnd);
            return state && wParam == IMAGE_BITMAP ? reinterpret_cast<LRESULT>(state->image) : 0;
        }
        case WM_NCHITTEST:
            // Without SS_NOTIFY the control is transparent to hit testing, so mouse input goes to
            // the window beneath it.
            return (GetWindowLongW(hwnd, GWL_STYLE) & SS_NOTIFY) ? HTCLIENT : HTTRANSPARENT;
        case WM_LBUTTONUP:
            // Clicks are reported on button release, and only when SS_NOTIFY is set.
            if (GetWindowLongW(hwnd, GWL_STYLE) & SS_NOTIFY)
                SendMessageW(GetParent(hwnd), WM_COMMAND, MAKELONG(GetDlgCtrlID(hwnd), STN_CLICKED),
                             reinterpret_cast<LPARAM>(hwnd));
            return 0;
        case WM_GETDLGCODE: return DLGC_STATIC;
        case WM_ERASEBKGND: return 1;  // the background is drawn with the text, from the parent's brush
        case WM_PAINT: Paint(hwnd); return 0;
        default: return DefWindowProcW(hwnd, message, wParam, lParam);
    }
}

}  // namespace plat::ui
