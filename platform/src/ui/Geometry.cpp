// Where windows are and which one has the keyboard: rectangles and coordinates (with mirrored
// right-to-left layouts), placement and z order, showing, focus, activation, capture, flashing and
// the screen's metrics.
#include <windows.h>

#include <algorithm>
#include <map>

#include "UiInternal.h"

namespace plat::ui {
namespace {

// A fixed screen size, reported through ScreenWidth, ScreenHeight and GetSystemMetrics.
constexpr LONG kScreenWidth = 1280;
constexpr LONG kScreenHeight = 1024;

// Focus, active window and capture for one thread, keyed by thread id in Inputs(). Calls that use
// operator[] create an entry on first use.
struct ThreadInput {
    HWND focus = nullptr;
    HWND active = nullptr;
    HWND capture = nullptr;
};

// User lock held for all of these.
std::map<DWORD, ThreadInput>& Inputs() {
    // Allocated once and never freed, so the map outlives the destructors of other statics.
    static auto* inputs = new std::map<DWORD, ThreadInput>();
    return *inputs;
}
// Holds top-level windows only, with index 0 on top. A window enters the list when it is raised,
// and SetWindowPos with HWND_BOTTOM moves it to the end.
std::vector<HWND>& ZOrder() {  // top-level windows, top first
    static auto* order = new std::vector<HWND>();
    return *order;
}
// One foreground window for the whole process. Activation and SetForegroundWindow set it, and
// ForgetWindowLocked clears it.
HWND g_foreground = nullptr;

// A top-level window's rect is in screen coordinates, so its client origin is the rect plus the
// inset. A child's rect is in its parent's client coordinates and is added to the parent's origin.
// Under a right-to-left parent, x is mirrored: with a client width of 300 and a child spanning
// 10..110, x becomes 190. If the parent is missing, the result is (0, 0).
POINT ScreenOfClientLocked(Window* window) {
    if (!window->parent) return POINT{window->rect.left + window->inset.left, window->rect.top + window->inset.top};
    Window* parent = FindWindowLocked(window->parent, true);
    if (!parent) return POINT{0, 0};
    POINT origin = ScreenOfClientLocked(parent);
    LONG x = (parent->exStyle & WS_EX_LAYOUTRTL) ? parent->ClientWidth() - window->rect.right : window->rect.left;
    return POINT{origin.x + x + window->inset.left, origin.y + window->rect.top + window->inset.top};
}

// An empty overlap is clamped to zero size at its left or top edge, never inverted.
RECT Intersect(const RECT& a, const RECT& b) {
    RECT r{std::max(a.left, b.left), std::max(a.top, b.top), std::min(a.right, b.right), std::min(a.bottom, b.bottom)};
    if (r.right < r.left) r.right = r.left;
    if (r.bottom < r.top) r.bottom = r.top;
    return r;
}

// Removes any existing entry before inserting at the front, so each window appears once.
void RaiseLocked(HWND hwnd) {
    auto& order = ZOrder();
    order.erase(std::remove(order.begin(), order.end(), hwnd), order.end());
    order.insert(order.begin(), hwnd);
}

// Flashing stops on reaching the front only when every FLASHW_TIMERNOFG bit is set. Otherwise the
// remaining count is kept.
void StopFlashLocked(Window* window) {
    if (window && (window->flashFlags & FLASHW_TIMERNOFG) == FLASHW_TIMERNOFG) window->flashCount = 0;
}

}  // namespace

LONG ScreenWidth() { return kScreenWidth; }
LONG ScreenHeight() { return kScreenHeight; }

// Gives the client origin relative to the top-level window's outer rect. For example, a top-level
// rect at (100, 100) and a client at screen (108, 131) give (8, 31).
POINT ClientOriginLocked(Window* window) {
    Window* top = TopLevelLocked(window);
    POINT screen = ScreenOfClientLocked(window);
    return POINT{screen.x - top->rect.left, screen.y - top->rect.top};
}

// Starts from a 2^20 square and intersects it with the client rect of the window and of each
// ancestor, all in top-level coordinates. A window scrolled fully out of its parents comes out
// empty.
RECT VisibleClientLocked(Window* window) {
    RECT visible{0, 0, 1 << 20, 1 << 20};
    for (Window* w = window; w; w = w->parent ? FindWindowLocked(w->parent, true) : nullptr) {
        POINT origin = ClientOriginLocked(w);
        visible = Intersect(visible, RECT{origin.x, origin.y, origin.x + w->ClientWidth(), origin.y + w->ClientHeight()});
    }
    return visible;
}

// A missing thread entry gives null without creating one, unlike the operator[] calls elsewhere.
HWND FocusOfThreadLocked(DWORD threadId) {
    auto found = Inputs().find(threadId);
    return found == Inputs().end() ? nullptr : found->second.focus;
}

HWND ActiveOfThreadLocked(DWORD threadId) {
    auto found = Inputs().find(threadId);
    return found == Inputs().end() ? nullptr : found->second.active;
}

int ZIndexLocked(HWND topLevel) {
    auto& order = ZOrder();
    auto at = std::find(order.begin(), order.end(), topLevel);
    return at == order.end() ? -1 : static_cast<int>(at - order.begin());
}

bool IsForegroundLocked(HWND hwnd) { return g_foreground == hwnd; }

// Clears the window from every thread's focus, active window and capture, from the z order and
// from the foreground, so no stale handle is handed out later.
void ForgetWindowLocked(HWND hwnd) {
    for (auto& [thread, input] : Inputs()) {
        if (input.focus == hwnd) input.focus = nullptr;
        if (input.active == hwnd) input.active = nullptr;
        if (input.capture == hwnd) input.capture = nullptr;
    }
    auto& order = ZOrder();
    order.erase(std::remove(order.begin(), order.end(), hwnd), order.end());
    if (g_foreground == hwnd) g_foreground = nullptr;
}

}  // namespace plat::ui

using namespace plat::ui;

// A negative client size is reported as 0. The error code tells a bad window apart from a null
// rect.
BOOL GetClientRect(HWND hWnd, LPRECT lpRect) {
    std::lock_guard<std::recursive_mutex> guard(UserLock());
    Window* window = FindWindowLocked(hWnd, true);
    if (!window || !lpRect) {
        SetLastError(window ? ERROR_INVALID_PARAMETER : ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    *lpRect = RECT{0, 0, std::max(0, window->ClientWidth()), std::max(0, window->ClientHeight())};
    return TRUE;
}

BOOL GetWindowRect(HWND hWnd, LPRECT lpRect) {
    std::lock_guard<std::recursive_mutex> guard(UserLock());
    Window* window = FindWindowLocked(hWnd, true);
    if (!window || !lpRect) {
        SetLastError(window ? ERROR_INVALID_PARAMETER : ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    // The outer top-left is the client origin minus the inset, so a child under a right-to-left
    // parent gets its mirrored x.
    POINT client = ScreenOfClientLocked(window);
    LONG width = window->rect.right - window->rect.left, height = window->rect.bottom - window->rect.top;
    lpRect->left = client.x - window->inset.left;
    lpRect->top = client.y - window->inset.top;
    lpRect->right = lpRect->left + width;
    lpRect->bottom = lpRect->top + height;
    return TRUE;
}

// Updates the rect and z order under the user lock, then sends show, move, size and activation
// messages only after the lock is released.
BOOL SetWindowPos(HWND hWnd, HWND hWndInsertAfter, int X, int Y, int cx, int cy, UINT uFlags) {
    bool moved = false, sized = false, topLevel = false;
    int clientWidth = 0, clientHeight = 0;
    {
        std::lock_guard<std::recursive_mutex> guard(UserLock());
        Window* window = FindWindowLocked(hWnd);
        if (!window) {
            SetLastError(ERROR_INVALID_WINDOW_HANDLE);
            return FALSE;
        }
        topLevel = !window->parent;
        RECT r = window->rect;
        // Moves only when the position differs. OffsetRect keeps the width and height.
        if (!(uFlags & SWP_NOMOVE) && (X != r.left || Y != r.top)) {
            OffsetRect(&r, X - r.left, Y - r.top);
            moved = true;
        }
        if (!(uFlags & SWP_NOSIZE) && (cx != r.right - r.left || cy != r.bottom - r.top)) {
            r.right = r.left + std::max(0, cx);
            // A negative size is clamped to 0. For example, cx of -5 gives width 0.
            r.bottom = r.top + std::max(0, cy);
            sized = true;
        }
        window->rect = r;
        // Only top-level windows have a picture that needs resizing.
        if (sized && topLevel) ResizePictureLocked(window);
        if (!(uFlags & SWP_NOZORDER)) {
            if (topLevel) {
                // For top-level windows, HWND_BOTTOM moves to the end and every other insert-after
                // value raises to the top.
                if (hWndInsertAfter == HWND_BOTTOM) {
                    auto& order = ZOrder();
                    order.erase(std::remove(order.begin(), order.end(), hWnd), order.end());
                    order.push_back(hWnd);
                } else {
                    RaiseLocked(hWnd);
                }
            } else if (Window* parent = FindWindowLocked(window->parent)) {
                auto& list = parent->children;
                list.erase(std::remove(list.begin(), list.end(), hWnd), list.end());
                if (hWndInsertAfter == HWND_BOTTOM) {
                    list.push_back(hWnd);
                } else if (hWndInsertAfter == HWND_TOP || hWndInsertAfter == HWND_TOPMOST) {
                    list.insert(list.begin(), hWnd);
                } else {
                    auto at = std::find(list.begin(), list.end(), hWndInsertAfter);
                    list.insert(at == list.end() ? list.end() : at + 1, hWnd);
                }
            }
        }
        // Read under the lock for the WM_SIZE sent later.
        clientWidth = window->ClientWidth();
        clientHeight = window->ClientHeight();
        // Repaints the whole top-level window after a move, a resize or any z-order request, even
        // one that changed nothing.
        if (!(uFlags & SWP_NOREDRAW) && (moved || sized || !(uFlags & SWP_NOZORDER))) {
            Window* top = TopLevelLocked(window);
            top->framePending = true;
            InvalidateLocked(top, true);
        }
    }
    if (uFlags & SWP_SHOWWINDOW) ShowWindow(hWnd, (uFlags & SWP_NOACTIVATE) ? SW_SHOWNA : SW_SHOW);
    if (uFlags & SWP_HIDEWINDOW) ShowWindow(hWnd, SW_HIDE);
    if (moved) SendMessageW(hWnd, WM_MOVE, 0, 0);
    // Width goes in the low word and height in the high word. For example, 640x480 gives
    // 0x01E00280.
    if (sized) SendMessageW(hWnd, WM_SIZE, 0, MAKELONG(clientWidth, clientHeight));
    if (topLevel && !(uFlags & SWP_NOACTIVATE) && IsWindowVisible(hWnd)) SetActiveWindow(hWnd);
    return TRUE;
}

// Never changes the z order or activates. bRepaint FALSE adds SWP_NOREDRAW.
BOOL MoveWindow(HWND hWnd, int X, int Y, int nWidth, int nHeight, BOOL bRepaint) {
    return SetWindowPos(hWnd, nullptr, X, Y, nWidth, nHeight,
                        SWP_NOZORDER | SWP_NOACTIVATE | (bRepaint ? 0u : SWP_NOREDRAW));
}

// Keeps position and size. Because SWP_NOACTIVATE is absent, a visible top-level window is also
// activated.
BOOL BringWindowToTop(HWND hWnd) { return SetWindowPos(hWnd, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE); }

// A null handle stands for the screen, with origin (0, 0). The offset is from minus to, and both
// words of the return value are 16-bit: dx of -10 gives low word 0xFFF6. Last error is set to
// success, so a zero offset can be told apart from a failure.
int MapWindowPoints(HWND hWndFrom, HWND hWndTo, LPPOINT lpPoints, UINT cPoints) {
    std::lock_guard<std::recursive_mutex> guard(UserLock());
    POINT from{0, 0}, to{0, 0};
    if (hWndFrom) {
        Window* window = FindWindowLocked(hWndFrom, true);
        if (!window) {
            SetLastError(ERROR_INVALID_WINDOW_HANDLE);
            return 0;
        }
        from = ScreenOfClientLocked(window);
    }
    if (hWndTo) {
        Window* window = FindWindowLocked(hWndTo, true);
        if (!window) {
            SetLastError(ERROR_INVALID_WINDOW_HANDLE);
            return 0;
        }
        to = ScreenOfClientLocked(window);
    }
    LONG dx = from.x - to.x, dy = from.y - to.y;
    for (UINT i = 0; lpPoints && i < cPoints; ++i) {
        lpPoints[i].x += dx;
        lpPoints[i].y += dy;
    }
    SetLastError(ERROR_SUCCESS);
    return static_cast<int>(MAKELONG(static_cast<WORD>(dx), static_cast<WORD>(dy)));
}

BOOL ClientToScreen(HWND hWnd, LPPOINT lpPoint) {
    // Checks the window first, because MapWindowPoints returns 0 both on failure and for a zero
    // offset.
    if (!IsWindow(hWnd) || !lpPoint) return FALSE;
    MapWindowPoints(hWnd, nullptr, lpPoint, 1);
    return TRUE;
}

BOOL ScreenToClient(HWND hWnd, LPPOINT lpPoint) {
    if (!IsWindow(hWnd) || !lpPoint) return FALSE;
    MapWindowPoints(nullptr, hWnd, lpPoint, 1);
    return TRUE;
}

// The frame is 8 for thick, 3 for dialog and 1 for border, plus 2 for a client edge and 1 for a
// static edge. A caption adds 23 at the top. WS_OVERLAPPEDWINDOW around 0,0,100,100 gives
// -8,-31,108,108.
BOOL AdjustWindowRectEx(LPRECT lpRect, DWORD dwStyle, BOOL, DWORD dwExStyle) {
    if (!lpRect) return FALSE;
    int edge = 0;
    if (dwStyle & WS_THICKFRAME)
        edge = 8;
    else if ((dwStyle & WS_DLGFRAME) || (dwExStyle & WS_EX_DLGMODALFRAME))
        edge = 3;
    else if (dwStyle & WS_BORDER)
        edge = 1;
    if (dwExStyle & WS_EX_CLIENTEDGE) edge += 2;
    if (dwExStyle & WS_EX_STATICEDGE) edge += 1;
    InflateRect(lpRect, edge, edge);
    if ((dwStyle & WS_CAPTION) == WS_CAPTION) lpRect->top -= 23;
    return TRUE;
}

// The point is in the parent's client coordinates and must lie in the client area. Returns the
// first child in list order whose window rect holds it, hidden or not, and otherwise the parent
// itself.
HWND ChildWindowFromPoint(HWND hWndParent, POINT Point) {
    std::lock_guard<std::recursive_mutex> guard(UserLock());
    Window* parent = FindWindowLocked(hWndParent);
    if (!parent) return nullptr;
    RECT client{0, 0, parent->ClientWidth(), parent->ClientHeight()};
    if (!PtInRect(&client, Point)) return nullptr;
    for (HWND child : parent->children) {
        RECT r;
        GetWindowRect(child, &r);
        POINT screen = Point;
        ClientToScreen(hWndParent, &screen);
        if (PtInRect(&r, screen)) return child;
    }
    return hWndParent;
}

HWND WindowFromPoint(POINT Point) {
    // the topmost shown window under the point, then its deepest child that does not let the
    // point through (HTTRANSPARENT, as static controls do)
    HWND found = nullptr;
    {
        std::lock_guard<std::recursive_mutex> guard(UserLock());
        // Scans from the top of the z order and skips hidden windows.
        for (HWND top : ZOrder()) {
            Window* window = FindWindowLocked(top);
            if (!window || !window->visible) continue;
            RECT r;
            GetWindowRect(top, &r);
            if (PtInRect(&r, Point)) {
                found = top;
                break;
            }
        }
    }
    if (!found) return nullptr;
    // Each round copies the children under the lock, then releases it before sending WM_NCHITTEST,
    // which runs window code. The loop stops when no visible, non-transparent child holds the
    // point.
    for (;;) {
        HWND deeper = nullptr;
        std::vector<HWND> children;
        {
            std::lock_guard<std::recursive_mutex> guard(UserLock());
            Window* window = FindWindowLocked(found);
            if (!window) break;
            children = window->children;
        }
        for (HWND child : children) {
            if (!IsWindowVisible(child)) continue;
            RECT r;
            GetWindowRect(child, &r);
            if (!PtInRect(&r, Point)) continue;
            if (SendMessageW(child, WM_NCHITTEST, 0, MAKELONG(Point.x, Point.y)) == HTTRANSPARENT) continue;
            deeper = child;
            break;
        }
        if (!deeper) break;
        found = deeper;
    }
    return found;
}

BOOL ShowWindow(HWND hWnd, int nCmdShow) {
    bool wasVisible = false, topLevel = false;
    // Every command except SW_HIDE counts as showing.
    bool show = nCmdShow != SW_HIDE;
    {
        std::lock_guard<std::recursive_mutex> guard(UserLock());
        Window* window = FindWindowLocked(hWnd);
        if (!window) {
            SetLastError(ERROR_INVALID_WINDOW_HANDLE);
            return FALSE;
        }
        wasVisible = window->visible;
        topLevel = !window->parent;
        // Returns the previous visibility. When nothing changes, it returns early and sends no
        // messages.
        if (wasVisible == show) return wasVisible;
    }
    SendMessageW(hWnd, WM_SHOWWINDOW, show ? TRUE : FALSE, 0);
    {
        std::lock_guard<std::recursive_mutex> guard(UserLock());
        // Looked up again, since the WM_SHOWWINDOW handler may have destroyed the window.
        Window* window = FindWindowLocked(hWnd);
        if (!window) return wasVisible;
        window->visible = show;
        window->everShown = window->everShown || show;
        if (show) {
            if (topLevel) {
                RaiseLocked(hWnd);
                window->framePending = true;
            }
            InvalidateLocked(window, true);
        } else if (!topLevel) {
            if (Window* parent = FindWindowLocked(window->parent)) InvalidateLocked(parent, true);
        }
    }
    if (topLevel) {
        if (show) {
            DisplayShow(hWnd);
            if (nCmdShow != SW_SHOWNA && nCmdShow != SW_SHOWNOACTIVATE) SetActiveWindow(hWnd);
        } else {
            DisplayHide(hWnd);
            bool wasActive = false;
            HWND owner = nullptr;
            {
                std::lock_guard<std::recursive_mutex> guard(UserLock());
                wasActive = ActiveOfThreadLocked(GetCurrentThreadId()) == hWnd;
                if (Window* window = FindWindowLocked(hWnd)) owner = window->owner;
            }
            // Hiding the active window activates its owner. A null owner leaves the thread with no
            // active window and clears focus.
            if (wasActive) SetActiveWindow(owner);
        }
    } else if (!show && GetFocus() == hWnd) {
        SetFocus(nullptr);
    }
    return wasVisible;
}

// Focus only goes to windows of the calling thread. Null clears focus.
HWND SetFocus(HWND hWnd) {
    DWORD me = GetCurrentThreadId();
    HWND old = nullptr, top = nullptr;
    {
        std::lock_guard<std::recursive_mutex> guard(UserLock());
        old = Inputs()[me].focus;
        if (hWnd) {
            Window* window = FindWindowLocked(hWnd);
            if (!window || window->threadId != me) {
                SetLastError(window ? ERROR_ACCESS_DENIED : ERROR_INVALID_WINDOW_HANDLE);
                return nullptr;
            }
            top = TopLevelLocked(window)->hwnd;
        }
    }
    if (hWnd == old) return old;
    // Activates the top-level window first, then reads focus again, since the WM_ACTIVATE handler
    // may already have moved it.
    if (top && GetActiveWindow() != top) {
        SetActiveWindow(top);
        std::lock_guard<std::recursive_mutex> guard(UserLock());
        old = Inputs()[me].focus;
        if (old == hWnd) return old;
    }
    {
        std::lock_guard<std::recursive_mutex> guard(UserLock());
        Inputs()[me].focus = hWnd;
        // Repaints both the old and the new focus window so each can redraw its focus state.
        if (Window* window = FindWindowLocked(old)) InvalidateLocked(window, true);
        if (Window* window = FindWindowLocked(hWnd)) InvalidateLocked(window, true);
    }
    // WM_KILLFOCUS goes to the old window before WM_SETFOCUS goes to the new one. Each is skipped
    // if its window is gone.
    if (old && IsWindow(old)) SendMessageW(old, WM_KILLFOCUS, reinterpret_cast<WPARAM>(hWnd), 0);
    if (hWnd && IsWindow(hWnd)) SendMessageW(hWnd, WM_SETFOCUS, reinterpret_cast<WPARAM>(old), 0);
    return old;
}

HWND GetFocus() {
    std::lock_guard<std::recursive_mutex> guard(UserLock());
    HWND focus = FocusOfThreadLocked(GetCurrentThreadId());
    // A destroyed window's handle is reported as null.
    return FindWindowLocked(focus) ? focus : nullptr;
}

HWND SetActiveWindow(HWND hWnd) {
    DWORD me = GetCurrentThreadId();
    HWND old = nullptr;
    {
        std::lock_guard<std::recursive_mutex> guard(UserLock());
        if (hWnd) {
            Window* window = FindWindowLocked(hWnd);
            if (!window || window->threadId != me) {
                SetLastError(window ? ERROR_ACCESS_DENIED : ERROR_INVALID_WINDOW_HANDLE);
                return nullptr;
            }
            // A child is replaced by its top-level window, so only top-level windows become
            // active.
            hWnd = TopLevelLocked(window)->hwnd;
        }
        old = Inputs()[me].active;
        if (old == hWnd) return old;
        Inputs()[me].active = hWnd;
        if (hWnd) {
            g_foreground = hWnd;
            StopFlashLocked(FindWindowLocked(hWnd));
        } else if (g_foreground == old) {
            g_foreground = nullptr;
        }
        for (HWND each : {old, hWnd}) {
            if (Window* window = FindWindowLocked(each)) {
                window->framePending = true;
                InvalidateLocked(window, false);
            }
        }
    }
    // WA_INACTIVE reaches the old window before WA_ACTIVE reaches the new one.
    if (old && IsWindow(old)) SendMessageW(old, WM_ACTIVATE, WA_INACTIVE, reinterpret_cast<LPARAM>(hWnd));
    if (hWnd) SendMessageW(hWnd, WM_ACTIVATE, WA_ACTIVE, reinterpret_cast<LPARAM>(old));
    if (!hWnd) SetFocus(nullptr);
    return old;
}

HWND GetActiveWindow() {
    std::lock_guard<std::recursive_mutex> guard(UserLock());
    HWND active = ActiveOfThreadLocked(GetCurrentThreadId());
    return FindWindowLocked(active) ? active : nullptr;
}

BOOL SetForegroundWindow(HWND hWnd) {
    // A thread id of 0 means the handle is not a window.
    DWORD owner = GetWindowThreadProcessId(hWnd, nullptr);
    if (!owner) return FALSE;
    if (owner == GetCurrentThreadId()) {
        SetActiveWindow(hWnd);
    } else {
        std::lock_guard<std::recursive_mutex> guard(UserLock());
        g_foreground = hWnd;
        StopFlashLocked(FindWindowLocked(hWnd));
    }
    std::lock_guard<std::recursive_mutex> guard(UserLock());
    RaiseLocked(hWnd);
    return TRUE;
}

HWND GetForegroundWindow() {
    std::lock_guard<std::recursive_mutex> guard(UserLock());
    return FindWindowLocked(g_foreground) ? g_foreground : nullptr;
}

HWND SetCapture(HWND hWnd) {
    std::lock_guard<std::recursive_mutex> guard(UserLock());
    HWND old = Inputs()[GetCurrentThreadId()].capture;
    // An unknown handle clears capture. Unlike ReleaseCapture, no WM_CAPTURECHANGED is sent.
    Inputs()[GetCurrentThreadId()].capture = FindWindowLocked(hWnd) ? hWnd : nullptr;
    return old;
}

BOOL ReleaseCapture() {
    HWND old = nullptr;
    {
        std::lock_guard<std::recursive_mutex> guard(UserLock());
        old = Inputs()[GetCurrentThreadId()].capture;
        Inputs()[GetCurrentThreadId()].capture = nullptr;
    }
    // Always returns TRUE, even when nothing was captured.
    if (old && IsWindow(old)) SendMessageW(old, WM_CAPTURECHANGED, 0, 0);
    return TRUE;
}

HWND GetCapture() {
    std::lock_guard<std::recursive_mutex> guard(UserLock());
    return Inputs()[GetCurrentThreadId()].capture;
}

BOOL FlashWindowEx(PFLASHWINFO pfwi) {
    if (!pfwi || pfwi->cbSize != sizeof(FLASHWINFO)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    std::lock_guard<std::recursive_mutex> guard(UserLock());
    Window* window = FindWindowLocked(pfwi->hwnd);
    if (!window) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    // Returns whether the window was foreground before the call. If it was and the flags hold
    // FLASHW_TIMERNOFG, the new flash is stopped at once.
    bool wasActive = g_foreground == pfwi->hwnd;
    window->flashFlags = pfwi->dwFlags;
    // a count of 0 with a timer flag flashes until stopped (or the window comes to the front)
    window->flashCount = pfwi->dwFlags == FLASHW_STOP ? 0 : (pfwi->uCount ? pfwi->uCount : 0xFFFFFFFFu);
    if (wasActive) StopFlashLocked(window);
    return wasActive ? TRUE : FALSE;
}

// Uses the same sizes as AdjustWindowRectEx. Unknown indexes give 0.
int GetSystemMetrics(int nIndex) {
    switch (nIndex) {
        case SM_CXSCREEN: return kScreenWidth;
        case SM_CYSCREEN: return kScreenHeight;
        case SM_CYCAPTION: return 23;
        case SM_CXBORDER:
        case SM_CYBORDER: return 1;
        case SM_CXDLGFRAME:
        case SM_CYDLGFRAME: return 3;
        case SM_CXEDGE:
        case SM_CYEDGE: return 2;
        case SM_CXICON:
        case SM_CYICON: return 32;
        case SM_CXSMICON:
        case SM_CYSMICON: return 16;
        default: return 0;
    }
}

BOOL SetRect(LPRECT lprc, int xLeft, int yTop, int xRight, int yBottom) {
    if (!lprc) return FALSE;
    *lprc = RECT{xLeft, yTop, xRight, yBottom};
    return TRUE;
}

BOOL SetRectEmpty(LPRECT lprc) { return SetRect(lprc, 0, 0, 0, 0); }

BOOL CopyRect(LPRECT lprcDst, const RECT* lprcSrc) {
    if (!lprcDst || !lprcSrc) return FALSE;
    *lprcDst = *lprcSrc;
    return TRUE;
}

BOOL OffsetRect(LPRECT lprc, int dx, int dy) {
    if (!lprc) return FALSE;
    lprc->left += dx, lprc->right += dx, lprc->top += dy, lprc->bottom += dy;
    return TRUE;
}

BOOL InflateRect(LPRECT lprc, int dx, int dy) {
    if (!lprc) return FALSE;
    lprc->left -= dx, lprc->right += dx, lprc->top -= dy, lprc->bottom += dy;
    return TRUE;
}

// A null pointer counts as empty, and so does a zero or negative width or height.
BOOL IsRectEmpty(const RECT* lprc) { return !lprc || lprc->right <= lprc->left || lprc->bottom <= lprc->top; }

BOOL IntersectRect(LPRECT lprcDst, const RECT* a, const RECT* b) {
    if (!lprcDst || !a || !b) return FALSE;
    RECT r{std::max(a->left, b->left), std::max(a->top, b->top), std::min(a->right, b->right),
           std::min(a->bottom, b->bottom)};
    // No overlap clears the destination and returns FALSE.
    if (IsRectEmpty(&r)) {
        SetRectEmpty(lprcDst);
        return FALSE;
    }
    *lprcDst = r;
    return TRUE;
}

BOOL PtInRect(const RECT* lprc, POINT pt) {
    // Right and bottom are exclusive. For example, 0,0,10,10 holds (9, 9) but not (10, 5).
    return lprc && pt.x >= lprc->left && pt.x < lprc->right && pt.y >= lprc->top && pt.y < lprc->bottom;
}
