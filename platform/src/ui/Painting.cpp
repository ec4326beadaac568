// Painting: what needs painting and in which order, BeginPaint/EndPaint, window DCs, the
// top-level pictures and their frames (border and caption).
#include "GdiInternal.h"
#include "UiInternal.h"

#include <algorithm>

namespace plat::ui {
namespace {

// Parents before children, children bottom of the z order first: the order Windows paints in.
HWND FirstToPaintLocked(Window* window) {
    // A hidden window ends the search for its whole subtree: it returns null without looking at
    // its children, even children that have needsPaint set.
    if (!window->visible) return nullptr;
    // A window that needs paint is returned before any of its descendants are looked at, so a
    // parent is always painted before its children.
    if (window->needsPaint) return window->hwnd;
    // Children are walked from the back of the children list. Following the order stated above,
    // the last entry is the bottom of the z order, so it is tried first.
    for (auto it = window->children.rbegin(); it != window->children.rend(); ++it) {
        // A handle in children that no longer names a window is skipped, and the search goes on
        // with its siblings.
        Window* child = FindWindowLocked(*it);
        if (!child) continue;
        if (HWND found = FirstToPaintLocked(child)) return found;
    }
    return nullptr;
}

}  // namespace

// Called with the user lock held. It marks this window and every descendant that can still be
// found, whether visible or not. The erase flag is only ever set here, never cleared, so an
// earlier erase request survives a later invalidation without erase.
void InvalidateLocked(Window* window, bool erase) {
    window->needsPaint = true;
    if (erase) window->needsErase = true;
    for (HWND child : window->children)
        if (Window* c = FindWindowLocked(child)) InvalidateLocked(c, erase);
    // Runs at every level of the recursion, so the owning thread is woken once for each
    // invalidated window. Its message loop then finds the work through NextWindowToPaint.
    WakeThread(window->threadId);
}

// Only top-level windows of the given thread are examined, in the order AllWindowsLocked gives. A
// pending frame on a visible top-level window is reported before any client area inside it.
HWND NextWindowToPaint(DWORD threadId) {
    std::lock_guard<std::recursive_mutex> guard(UserLock());
    for (Window* window : AllWindowsLocked()) {
        // Child windows are reached through FirstToPaintLocked, not here. Windows being destroyed
        // and windows of other threads are skipped.
        if (window->threadId != threadId || window->parent || window->destroying) continue;
        // Returning the top-level handle is enough to get the frame drawn: BeginPaint on it calls
        // DrawFrameLocked first, because framePending is set.
        if (window->framePending && window->visible) return window->hwnd;
        if (HWND found = FirstToPaintLocked(window)) return found;
    }
    return nullptr;
}

// The surface is rebuilt only when the size changes. Each side is clamped to at least 1, so a
// rectangle with left 10 and right 10 gives a surface 1 pixel wide. A new surface starts filled
// with the face colour, and framePending and pictureChanged are set so the frame is drawn again
// and the picture is written out again.
void ResizePictureLocked(Window* window) {
    int width = std::max<LONG>(1, window->rect.right - window->rect.left);
    int height = std::max<LONG>(1, window->rect.bottom - window->rect.top);
    if (window->surface && cairo_image_surface_get_width(window->surface) == width &&
        cairo_image_surface_get_height(window->surface) == height)
        return;
    if (window->surface) cairo_surface_destroy(window->surface);
    window->surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, width, height);
    cairo_t* cr = cairo_create(window->surface);
    SetSourceColour(cr, GetSysColor(COLOR_3DFACE));
    cairo_paint(cr);
    cairo_destroy(cr);
    window->framePending = true;
    window->pictureChanged = true;
}

void DrawFrameLocked(Window* window) {
    // framePending is cleared before the early returns, so a window with no surface or no inset is
    // not reported by NextWindowToPaint again and again.
    window->framePending = false;
    if (!window->surface) return;
    int width = window->rect.right - window->rect.left, height = window->rect.bottom - window->rect.top;
    const RECT& inset = window->inset;
    // An all-zero inset means the window has no frame; the picture is left as it is.
    if (inset.left == 0 && inset.top == 0 && inset.right == 0 && inset.bottom == 0) return;
    cairo_t* cr = cairo_create(window->surface);
    // the frame: the window's outline, and the face colour between it and the client area
    cairo_rectangle(cr, 0, 0, width, height);
    cairo_rectangle(cr, inset.left, inset.top, width - inset.left - inset.right, height - inset.top - inset.bottom);
    // Under the even-odd rule the two rectangles cancel where they overlap. With width 200, height
    // 100 and an inset of 4 on every side, only the 4-pixel ring around the 192x92 client area is
    // filled.
    cairo_set_fill_rule(cr, CAIRO_FILL_RULE_EVEN_ODD);
    SetSourceColour(cr, GetSysColor(COLOR_3DFACE));
    cairo_fill(cr);
    // The winding rule is put back so the outline stroke below follows the default rule.
    cairo_set_fill_rule(cr, CAIRO_FILL_RULE_WINDING);
    SetSourceColour(cr, GetSysColor(COLOR_WINDOWFRAME));
    cairo_set_line_width(cr, 1);
    // The half-pixel offset centres the 1-pixel line on the outermost row and column of pixels, so
    // it covers exactly those pixels and does not blur across two.
    cairo_rectangle(cr, 0.5, 0.5, width - 1, height - 1);
    cairo_stroke(cr);
    // The whole WS_CAPTION mask must match, so a style that has only some of its bits gets no
    // caption.
    if ((window->style & WS_CAPTION) == WS_CAPTION) {
        bool active = ActiveOfThreadLocked(window->threadId) == window->hwnd;
        // The left inset is used as the caption's margin on the top and on both sides.
        int edge = inset.left;
        SetSourceColour(cr, GetSysColor(active ? COLOR_ACTIVECAPTION : COLOR_INACTIVECAPTION));
        // The caption band is 22 pixels tall and starts at the edge.
        cairo_rectangle(cr, edge, edge, width - 2 * edge, 23 - 1);
        cairo_fill(cr);
        // The cairo context is destroyed before a DC is made on the same surface. Each branch
        // destroys it exactly once.
        cairo_destroy(cr);
        // the caption text, in the small caption font
        HDC dc = MakeWindowDC(window->hwnd, true);
        HFONT font = static_cast<HFONT>(GetStockObject(DEFAULT_GUI_FONT));
        SelectObject(dc, font);
        SetBkMode(dc, TRANSPARENT);
        SetTextColor(dc, GetSysColor(COLOR_CAPTIONTEXT));
        // The text sits 6 pixels in from each side of the band. With width 200 and edge 4, it
        // spans x 10 to 190 and y 4 to 26.
        RECT caption{edge + 6, edge, width - edge - 6, edge + 23 - 1};
        UINT format = DT_SINGLELINE | DT_VCENTER | DT_NOPREFIX | DT_END_ELLIPSIS;
        if (window->exStyle & WS_EX_LAYOUTRTL) format |= DT_RIGHT | DT_RTLREADING;
        DrawTextInternal(dc, window->text, caption, format);
        DeleteDC(dc);
    } else {
        cairo_destroy(cr);
    }
    // Reached only when a frame was drawn; the early returns above leave pictureChanged as it was.
    window->pictureChanged = true;
}

}  // namespace plat::ui

using namespace plat::ui;

HDC GetDC(HWND hWnd) {
    // A null handle is not rejected and goes to MakeWindowDC as it is. Only a non-null handle that
    // is not a window fails.
    if (hWnd && !IsWindow(hWnd)) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return nullptr;
    }
    return MakeWindowDC(hWnd, false);
}

HDC GetWindowDC(HWND hWnd) {
    if (hWnd && !IsWindow(hWnd)) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return nullptr;
    }
    return MakeWindowDC(hWnd, true);
}

int ReleaseDC(HWND, HDC hDC) {
    auto dc = LookupDC(hDC);
    // The window argument is ignored. DCs of the Memory kind, and unknown handles, return 0 and
    // are not deleted.
    if (!dc || dc->kind == DeviceContext::Memory) return 0;
    return DeleteDC(hDC) ? 1 : 0;
}

// The frame is drawn, the flags are cleared and the picture is marked changed, all under the user
// lock. The DC is made and WM_ERASEBKGND is sent only after that scope ends, so the window
// procedure runs without this function holding the lock. rcPaint is always the whole client area.
HDC BeginPaint(HWND hWnd, LPPAINTSTRUCT lpPaint) {
    if (!lpPaint) return nullptr;
    bool erase = false;
    {
        std::lock_guard<std::recursive_mutex> guard(UserLock());
        Window* window = FindWindowLocked(hWnd);
        if (!window) {
            SetLastError(ERROR_INVALID_WINDOW_HANDLE);
            return nullptr;
        }
        Window* top = TopLevelLocked(window);
        // The frame belongs to the top-level window, so it is drawn even when the window being
        // painted is a child. This keeps the frame ahead of any client painting.
        if (top->framePending && top->visible) DrawFrameLocked(top);
        erase = window->needsErase;
        window->needsPaint = false;
        window->needsErase = false;
        // The picture is marked changed before the caller paints, so the next state write includes
        // whatever this paint draws.
        top->pictureChanged = true;
        *lpPaint = PAINTSTRUCT{};
        lpPaint->rcPaint = RECT{0, 0, window->ClientWidth(), window->ClientHeight()};
    }
    HDC dc = MakeWindowDC(hWnd, false);
    lpPaint->hdc = dc;
    // fErase ends TRUE only when erasing was due and WM_ERASEBKGND returned 0. For example, a
    // static control answers 1, so its fErase ends FALSE.
    lpPaint->fErase = TRUE;
    if (erase && SendMessageW(hWnd, WM_ERASEBKGND, reinterpret_cast<WPARAM>(dc), 0)) lpPaint->fErase = FALSE;
    if (!erase) lpPaint->fErase = FALSE;
    return dc;
}

BOOL EndPaint(HWND, const PAINTSTRUCT* lpPaint) {
    if (!lpPaint) return FALSE;
    // The DC is deleted whatever window is passed. The window needs no validation here, because
    // BeginPaint already cleared its flags.
    DeleteDC(lpPaint->hdc);
    return TRUE;
}

// The rectangle is ignored: the whole window and all its descendants are invalidated. A null
// handle invalidates every top-level window of every thread.
BOOL InvalidateRect(HWND hWnd, const RECT*, BOOL bErase) {
    std::lock_guard<std::recursive_mutex> guard(UserLock());
    if (!hWnd) {
        for (Window* window : AllWindowsLocked())
            if (!window->parent) InvalidateLocked(window, bErase != FALSE);
        return TRUE;
    }
    Window* window = FindWindowLocked(hWnd);
    if (!window) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    InvalidateLocked(window, bErase != FALSE);
    return TRUE;
}

// The rectangle is ignored, and only this window's own flags are cleared, not those of its
// children. An unknown handle returns FALSE without setting the last error.
BOOL ValidateRect(HWND hWnd, const RECT*) {
    std::lock_guard<std::recursive_mutex> guard(UserLock());
    Window* window = FindWindowLocked(hWnd);
    if (!window) return FALSE;
    window->needsPaint = false;
    window->needsErase = false;
    return TRUE;
}

// Only RDW_INVALIDATE, RDW_FRAME, RDW_ERASE and RDW_UPDATENOW are read, and the region is ignored.
// RDW_FRAME on its own also invalidates the client area.
BOOL RedrawWindow(HWND hWnd, const RECT* lprcUpdate, HRGN, UINT flags) {
    if (flags & (RDW_INVALIDATE | RDW_FRAME)) {
        if (!InvalidateRect(hWnd, lprcUpdate, (flags & RDW_ERASE) ? TRUE : FALSE)) return FALSE;
        if (flags & RDW_FRAME) {
            std::lock_guard<std::recursive_mutex> guard(UserLock());
            // The frame flag goes on the top-level window, since frames are drawn only there.
            if (Window* window = FindWindowLocked(hWnd)) TopLevelLocked(window)->framePending = true;
        }
    }
    if (flags & RDW_UPDATENOW) UpdateWindow(hWnd);
    return TRUE;
}

// Paints synchronously only when the window needs paint, is shown, and belongs to the calling
// thread. Otherwise it returns TRUE and leaves the painting to the message loop.
BOOL UpdateWindow(HWND hWnd) {
    bool paint = false;
    {
        std::lock_guard<std::recursive_mutex> guard(UserLock());
        Window* window = FindWindowLocked(hWnd);
        if (!window) {
            SetLastError(ERROR_INVALID_WINDOW_HANDLE);
            return FALSE;
        }
        paint = window->needsPaint && IsShownLocked(window) && window->threadId == GetCurrentThreadId();
    }
    // Sent after the lock scope ends, so the window procedure's own BeginPaint takes the lock
    // afresh.
    if (paint) SendMessageW(hWnd, WM_PAINT, 0, 0);
    return TRUE;
}
