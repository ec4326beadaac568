// QV_UI=window: the top-level windows also appear on the X11 desktop (cairo's Xlib surface) and
// take its mouse clicks and keys. The pictures are still drawn by the runtime; each idle moment
// copies them to the desktop. One thread reads the display's events and posts them as input to the
// windows' threads. Without a display (or without QV_UI=window) the runtime stays headless.
// the runtime's headers first: Xlib's macros (Status, Bool, None) must not reach them
#include "UiInternal.h"
#include "platform/text.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>
#include <cairo-xlib.h>
#include <poll.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <thread>

namespace plat::ui {

// Declared ahead of the anonymous namespace so that the event thread started in TheDesktop can
// call it.
void DeliverDesktopEvent(HWND hwnd, DWORD threadId, XEvent& event);

namespace {

// One X window per top-level window shown on the desktop. surface is a cairo Xlib surface of the
// size the window had when shown, and threadId is the window's owning thread, which receives its
// events.
struct DesktopWindow {
    ::Window id = 0;
    cairo_surface_t* surface = nullptr;
    int width = 0;
    int height = 0;
    DWORD threadId = 0;
};

// Thread-safe through its lock; Xlib is initialised for threads. Lock order: the runtime's user
// lock before the desktop's (presenting a window holds both), so nothing that takes the user lock
// runs under the desktop's.
struct Desktop {
    std::mutex lock;
    Display* display = nullptr;
    Atom deleteWindow = 0;
    // Keyed by the runtime's handle. The event thread finds a window by X id by scanning every
    // entry.
    std::map<HWND, DesktopWindow> windows;
};

// Created once on first call, through a function-local static. It stays null when QV_UI is not
// exactly "window" or no display opens, and that result is kept for the rest of the process.
Desktop* TheDesktop() {
    static Desktop* desktop = []() -> Desktop* {
        const char* mode = std::getenv("QV_UI");
        if (!mode || std::strcmp(mode, "window") != 0) return nullptr;
        // Must run before any other Xlib call, since the display is used both from the event
        // thread and from the callers of DisplayShow, DisplayHide and DisplayPresent.
        XInitThreads();
        Display* display = XOpenDisplay(nullptr);
        if (!display) {
            std::fprintf(stderr, "QV_UI=window: no X display can be opened; the windows stay headless\n");
            return nullptr;
        }
        auto* d = new Desktop();  // lives for the process
        d->display = display;
        // Registered on each window in DisplayShow, so that the window manager's close button
        // arrives as a ClientMessage.
        d->deleteWindow = XInternAtom(display, "WM_DELETE_WINDOW", False);
        // Detached and never ends. It waits up to 100 ms for the connection to become readable,
        // then drains every queued event.
        std::thread([d] {
            for (;;) {
                pollfd wait{ConnectionNumber(d->display), POLLIN, 0};
                ::poll(&wait, 1, 100);
                while (XPending(d->display)) {
                    XEvent event;
                    XNextEvent(d->display, &event);
                    HWND hwnd = nullptr;
                    DWORD threadId = 0;
                    {
                        std::lock_guard<std::mutex> guard(d->lock);
                        for (auto& [handle, shown] : d->windows) {
                            if (shown.id == event.xany.window) {
                                hwnd = handle;
                                threadId = shown.threadId;
                            }
                        }
                    }
                    // Events for X windows no longer in the map, such as one already hidden, are
                    // dropped.
                    if (!hwnd) continue;
                    DeliverDesktopEvent(hwnd, threadId, event);
                }
            }
        }).detach();
        return d;
    }();
    return desktop;
}

// Maps an X keysym to a virtual-key code, or 0 for keys with no mapping. Shift-Tab arrives as its
// own keysym, so it sets shift. Lower- and upper-case letters both map to 'A'..'Z'; for example,
// XK_c gives 'C'.
int VirtualKey(KeySym symbol, bool& shift) {
    switch (symbol) {
        case XK_ISO_Left_Tab: shift = true; return VK_TAB;
        case XK_Tab: return VK_TAB;
        case XK_Return:
        case XK_KP_Enter: return VK_RETURN;
        case XK_Escape: return VK_ESCAPE;
        case XK_space: return VK_SPACE;
        case XK_BackSpace: return VK_BACK;
        case XK_Left: return VK_LEFT;
        case XK_Right: return VK_RIGHT;
        case XK_Up: return VK_UP;
        case XK_Down: return VK_DOWN;
        case XK_Home: return VK_HOME;
        case XK_End: return VK_END;
        case XK_Shift_L:
        case XK_Shift_R: return VK_SHIFT;
        default: break;
    }
    if (symbol >= XK_a && symbol <= XK_z) return static_cast<int>(symbol - XK_a) + 'A';
    if (symbol >= XK_A && symbol <= XK_Z) return static_cast<int>(symbol - XK_A) + 'A';
    if (symbol >= XK_0 && symbol <= XK_9) return static_cast<int>(symbol - XK_0) + '0';
    return 0;
}

}  // namespace

// Expose only wakes the owning thread. A ClientMessage is posted as a close command. Only the left
// button and mapped keys become input.
void DeliverDesktopEvent(HWND hwnd, DWORD threadId, XEvent& event) {
    switch (event.type) {
        case Expose: WakeThread(threadId); break;
        case ClientMessage: PostMessageW(hwnd, WM_SYSCOMMAND, SC_CLOSE, 0); break;
        case ButtonPress:
        case ButtonRelease: {
            if (event.xbutton.button != Button1) break;
            RECT frame;
            GetWindowRect(hwnd, &frame);
            // X reports the click relative to the X window, which sits at the top-level's frame
            // origin. A frame left of 100 and x of 20 give a screen x of 120, and WindowFromPoint
            // then picks the deepest window there.
            POINT screen{frame.left + event.xbutton.x, frame.top + event.xbutton.y};
            HWND target = WindowFromPoint(screen);
            if (!target) break;
            bool enabled = true;
            // The click is dropped if the target or any of its ancestors is disabled.
            for (HWND w = target; w; w = GetParent(w)) enabled = enabled && IsWindowEnabled(w);
            if (!enabled) break;
            POINT client = screen;
            ScreenToClient(target, &client);
            // The client point is packed with x in the low word and y in the high word. A negative
            // coordinate wraps into its 16-bit two's-complement form.
            LPARAM at = MAKELONG(static_cast<WORD>(client.x), static_cast<WORD>(client.y));
            PostInput(target, event.type == ButtonPress ? WM_LBUTTONDOWN : WM_LBUTTONUP,
                      event.type == ButtonPress ? MK_LBUTTON : 0, at);
            break;
        }
        case KeyPress:
        case KeyRelease: {
            bool shift = false;
            // Index 0 looks up the unshifted keysym, so the shift state comes from the event's
            // modifier mask instead.
            int vk = VirtualKey(XLookupKeysym(&event.xkey, 0), shift);
            if (event.xkey.state & ShiftMask) shift = true;
            if (!vk) break;
            HWND focus = nullptr;
            {
                // Keys go to the owning thread's focus window, or to the top-level itself when
                // that focus no longer exists.
                std::lock_guard<std::recursive_mutex> guard(UserLock());
                focus = FocusOfThreadLocked(threadId);
                if (!FindWindowLocked(focus)) focus = hwnd;
            }
            bool press = event.type == KeyPress;
            // A shifted key other than Shift is wrapped in a synthetic Shift down and up, so the
            // receiver sees Shift held during the key.
            if (press && shift && vk != VK_SHIFT) PostInput(focus, WM_KEYDOWN, VK_SHIFT, 1);
            // The key-up lParam carries a repeat count of 1 with the previous-state and transition
            // bits set, as Win32 key-up messages do.
            PostInput(focus, press ? WM_KEYDOWN : WM_KEYUP, static_cast<WPARAM>(vk), press ? 1 : static_cast<LPARAM>(0xC0000001u));
            if (press && shift && vk != VK_SHIFT) PostInput(focus, WM_KEYUP, VK_SHIFT, static_cast<LPARAM>(0xC0000001u));
            break;
        }
        default: break;
    }
}

bool DisplayEnabled() { return TheDesktop() != nullptr; }

// The frame, caption and thread are read before the desktop lock is taken, in line with the lock
// order described on Desktop.
void DisplayShow(HWND topLevel) {
    Desktop* desktop = TheDesktop();
    if (!desktop) return;
    RECT frame;
    if (!GetWindowRect(topLevel, &frame)) return;
    WCHAR caption[256] = {};
    GetWindowTextW(topLevel, caption, 256);
    const DWORD threadId = GetWindowThreadProcessId(topLevel, nullptr);
    std::lock_guard<std::mutex> guard(desktop->lock);
    // Showing an already shown window does nothing, so its size and caption are not updated.
    if (desktop->windows.count(topLevel)) return;
    Display* display = desktop->display;
    int width = frame.right - frame.left, height = frame.bottom - frame.top;
    int screen = DefaultScreen(display);
    ::Window id = XCreateSimpleWindow(display, RootWindow(display, screen), frame.left, frame.top,
                                      static_cast<unsigned>(width), static_cast<unsigned>(height), 0, 0, 0);
    XSelectInput(display, id, ExposureMask | ButtonPressMask | ButtonReleaseMask | KeyPressMask | KeyReleaseMask);
    XSetWMProtocols(display, id, &desktop->deleteWindow, 1);
    XStoreName(display, id, plat::Utf16ToUtf8(caption).c_str());
    XSizeHints* hints = XAllocSizeHints();
    // Equal minimum and maximum sizes ask the window manager to keep the X window at the size of
    // its surface.
    hints->flags = PPosition | PMinSize | PMaxSize;
    hints->min_width = hints->max_width = width;
    hints->min_height = hints->max_height = height;
    XSetWMNormalHints(display, id, hints);
    XFree(hints);
    XMapWindow(display, id);
    DesktopWindow shown;
    shown.id = id;
    shown.width = width;
    shown.height = height;
    shown.threadId = threadId;
    shown.surface = cairo_xlib_surface_create(display, id, DefaultVisual(display, screen), width, height);
    desktop->windows[topLevel] = shown;
    XFlush(display);
}

// The cairo surface is destroyed before the X window it draws to.
void DisplayHide(HWND topLevel) {
    Desktop* desktop = TheDesktop();
    if (!desktop) return;
    std::lock_guard<std::mutex> guard(desktop->lock);
    auto found = desktop->windows.find(topLevel);
    if (found == desktop->windows.end()) return;
    cairo_surface_destroy(found->second.surface);
    XDestroyWindow(desktop->display, found->second.id);
    XFlush(desktop->display);
    desktop->windows.erase(found);
}

// Takes the user lock and then the desktop lock, in the required order. It paints the runtime's
// picture of the top-level onto its X window at (0, 0). Nothing happens when the window has no
// picture or is not shown.
void DisplayPresent(HWND topLevel) {
    Desktop* desktop = TheDesktop();
    if (!desktop) return;
    std::lock_guard<std::recursive_mutex> user(UserLock());
    Window* window = FindWindowLocked(topLevel);
    if (!window || !window->surface) return;
    std::lock_guard<std::mutex> guard(desktop->lock);
    auto found = desktop->windows.find(topLevel);
    if (found == desktop->windows.end()) return;
    cairo_t* cr = cairo_create(found->second.surface);
    cairo_set_source_surface(cr, window->surface, 0, 0);
    cairo_paint(cr);
    cairo_destroy(cr);
    cairo_surface_flush(found->second.surface);
    XFlush(desktop->display);
}

}  // namespace plat::ui
