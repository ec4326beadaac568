// Windows: the table of windows, classes, creation and destruction, window bytes, texts,
// relations, the creation hook (WH_CBT) and the default window procedure.
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <map>

#include "UiInternal.h"

namespace plat::ui {
namespace {

// The process-wide records behind every handle: windows keyed by handle value, registered classes
// in registration order, and counters for the next handle, creation serial and class atom. Every
// field is read and changed only with the user lock held.
struct Tables {
    std::map<uintptr_t, std::shared_ptr<Window>> windows;
    std::vector<std::shared_ptr<WindowClass>> classes;
    // Handles step by 4 from here, so the first window gets this value and the second this plus 4;
    // handles are never reused.
    uintptr_t nextHandle = 0x20000;
    // Serials start at 1 and give AllWindowsLocked its creation order.
    uint64_t nextSerial = 1;
    // Atoms of application classes count up from here; the runtime's own classes get fixed atoms
    // in RegisterSystemClasses.
    ATOM nextAtom = 0xC000;
};

// Allocated once and never freed, so look-ups still work while other objects' static destructors
// run late in process exit.
Tables& State() {
    static auto* tables = new Tables();  // outlives static destructors
    return *tables;
}

// A WH_CBT hook as SetWindowsHookExW records it; hooks are kept oldest first and walked newest
// first.
struct Hook {
    HHOOK handle;
    HOOKPROC proc;
    DWORD threadId;  // 0: every thread of the process
};
std::vector<Hook>& Hooks() {
    static auto* hooks = new std::vector<Hook>();
    return *hooks;
}
// Hook handles come from this counter in steps of 4.
std::atomic<uintptr_t> g_nextHook{0x100};

// Folds only ASCII a to z, so class look-up ignores case for those letters alone: "Button" becomes
// "BUTTON", while other letters keep their case.
std::u16string Upper(std::u16string text) {
    for (char16_t& c : text)
        if (c >= u'a' && c <= u'z') c = static_cast<char16_t>(c - 32);
    return text;
}

// The non-client frame a style gives (SM_CYCAPTION 23, fixed frame 3, border 1, edges 2 and 1).
RECT FrameFor(DWORD style, DWORD exStyle, bool child) {
    // Picks one base edge by priority: a thick frame on a top-level window gives 8, else a dialog
    // frame 3, else a plain border 1. WS_CAPTION includes WS_BORDER and WS_DLGFRAME, so a caption
    // style takes the 3 branch unless a thick frame wins. Example: WS_OVERLAPPEDWINDOW gives 8 on
    // every side and 8 + 23 = 31 on top, so a 640 by 480 window has a 624 by 441 client area.
    int edge = 0;
    if ((style & WS_THICKFRAME) && !child)
        edge = 8;
    else if ((style & WS_DLGFRAME) || (exStyle & WS_EX_DLGMODALFRAME))
        edge = 3;
    else if (style & WS_BORDER)
        edge = 1;
    // The ex-style edges add to the base edge, so WS_EX_CLIENTEDGE on a plain bordered window
    // gives 1 + 2 = 3 on each side.
    if (exStyle & WS_EX_CLIENTEDGE) edge += 2;
    if (exStyle & WS_EX_STATICEDGE) edge += 1;
    RECT inset{edge, edge, edge, edge};
    // Both caption bits are required, so WS_DLGFRAME or WS_BORDER alone adds no caption height.
    if ((style & WS_CAPTION) == WS_CAPTION) inset.top += 23;
    return inset;
}

// Unlinks the window from its parent's child list. The parent is found even when flagged
// destroying, because a tree is erased after all its windows are flagged.
void RemoveFromParentLocked(Window* window) {
    if (!window->parent) return;
    Window* parent = FindWindowLocked(window->parent, true);
    if (!parent) return;
    auto& list = parent->children;
    list.erase(std::remove(list.begin(), list.end(), window->hwnd), list.end());
}

// Calls the thread's creation hooks, newest first; nonzero stops the creation.
LRESULT CallCbtHooks(int code, WPARAM wParam, LPARAM lParam) {
    // Matching hooks are collected under the lock and called outside it, since the user lock must
    // not be held while a hook runs.
    std::vector<Hook> hooks;
    {
        std::lock_guard<std::recursive_mutex> guard(UserLock());
        DWORD me = GetCurrentThreadId();
        for (auto it = Hooks().rbegin(); it != Hooks().rend(); ++it)
            if (it->threadId == 0 || it->threadId == me) hooks.push_back(*it);
    }
    // With no hook the answer is 0, which lets creation go on.
    if (hooks.empty()) return 0;
    // Only the newest hook is called here. It reaches older ones through CallNextHookEx, and its
    // return value decides for the whole chain.
    return hooks.front().proc(code, wParam, lParam);
}

// Removes a window and its descendants from the table without messages (user lock held).
void EraseLocked(Window* window) {
    // Iterates a copy, because erasing a child calls RemoveFromParentLocked, which edits this very
    // vector. Descendants go first, depth first, so no child stays in the table after its parent.
    for (HWND child : std::vector<HWND>(window->children)) {
        Window* childWindow = FindWindowLocked(child, true);
        if (childWindow) EraseLocked(childWindow);
    }
    RemoveFromParentLocked(window);
    ForgetWindowLocked(window->hwnd);
    // Dropping the table's reference destroys the Window unless the caller holds a shared_ptr. The
    // callers in this file keep one, so the object, its surface and its font outlive the erase.
    State().windows.erase(reinterpret_cast<uintptr_t>(window->hwnd));
}

}  // namespace

// A recursive mutex, so code already holding it can call functions that lock again, such as
// RegisterSystemClasses from FindClassLocked. Like the tables, it is never freed.
std::recursive_mutex& UserLock() {
    static auto* lock = new std::recursive_mutex();
    return *lock;
}

// Frees the top-level picture and, when the dialog made its template font, that font. Both go when
// the last shared_ptr to the window is released.
Window::~Window() {
    if (surface) cairo_surface_destroy(surface);
    if (dialog && dialog->ownsFont && dialog->font) DeleteObject(dialog->font);
}

// Requires the user lock. Windows flagged destroying are hidden from ordinary look-ups.
// DestroyWindow sets that flag after WM_DESTROY, and such windows stay reachable with
// evenDestroying until EraseLocked removes them.
Window* FindWindowLocked(HWND hwnd, bool evenDestroying) {
    auto& windows = State().windows;
    auto found = windows.find(reinterpret_cast<uintptr_t>(hwnd));
    if (found == windows.end()) return nullptr;
    if (found->second->destroying && !evenDestroying) return nullptr;
    return found->second.get();
}

// Unlike FindWindowLocked, this also returns windows being destroyed. The shared_ptr keeps the
// object alive after it is erased from the table.
std::shared_ptr<Window> FindWindowShared(HWND hwnd) {
    std::lock_guard<std::recursive_mutex> guard(UserLock());
    auto& windows = State().windows;
    auto found = windows.find(reinterpret_cast<uintptr_t>(hwnd));
    return found == windows.end() ? nullptr : found->second;
}

// Climbs parent links. If a parent handle no longer names a window, the last window found is
// returned rather than null.
Window* TopLevelLocked(Window* window) {
    while (window && window->parent) {
        Window* parent = FindWindowLocked(window->parent, true);
        if (!parent) break;
        window = parent;
    }
    return window;
}

// The map is ordered by handle value; the sort makes the creation serial decide the order instead.
std::vector<Window*> AllWindowsLocked() {
    std::vector<Window*> all;
    for (auto& [handle, window] : State().windows) all.push_back(window.get());
    std::sort(all.begin(), all.end(), [](Window* a, Window* b) { return a->serial < b->serial; });
    return all;
}

// A window counts as shown only when it and every ancestor have their visible flag set. An
// ancestor that cannot be found ends the climb as shown.
bool IsShownLocked(Window* window) {
    for (Window* w = window; w; w = w->parent ? FindWindowLocked(w->parent, true) : nullptr)
        if (!w->visible) return false;
    return true;
}

// Only top-level windows not being destroyed count; children's visible flags are ignored.
bool ThreadHasShownWindow(DWORD threadId) {
    std::lock_guard<std::recursive_mutex> guard(UserLock());
    for (auto& [handle, window] : State().windows)
        if (window->threadId == threadId && !window->parent && window->visible && !window->destroying) return true;
    return false;
}

// Erases every top-level window of the thread together with its descendants. The shared_ptrs
// gathered in keep hold those Window objects until after the lock is released.
void DropThreadWindows(DWORD threadId) {
    std::vector<std::shared_ptr<Window>> keep;  // destroyed after the lock is released
    {
        std::lock_guard<std::recursive_mutex> guard(UserLock());
        std::vector<Window*> mine;
        for (auto& [handle, window] : State().windows)
            if (window->threadId == threadId && !window->parent) mine.push_back(window.get());
        for (Window* window : mine) {
            for (auto& [handle, shared] : State().windows)
                if (shared->threadId == threadId) keep.push_back(shared);
            EraseLocked(window);
        }
    }
}

// Registers the runtime's classes on first use, so every look-up sees them. An integer atom
// matches by atom only. A name, compared after Upper, first matches an application class of the
// same instance (or of any instance when instance is null), then a runtime class of that name,
// then an application class of another instance.
std::shared_ptr<WindowClass> FindClassLocked(LPCWSTR name, HINSTANCE instance) {
    RegisterSystemClasses();
    auto& classes = State().classes;
    if (IS_INTRESOURCE(name)) {
        ATOM atom = static_cast<ATOM>(reinterpret_cast<ULONG_PTR>(name));
        for (auto& c : classes)
            if (c->atom == atom) return c;
        return nullptr;
    }
    std::u16string key = Upper(name);
    std::shared_ptr<WindowClass> system;
    for (auto& c : classes) {
        if (c->name != key) continue;
        if (c->system)
            system = c;
        else if (!instance || c->instance == instance)
            return c;
    }
    if (system) return system;
    for (auto& c : classes)
        if (c->name == key && !c->system) return c;
    return nullptr;
}

// Copies what a control paints while under the lock, so painting can run without it. An unknown or
// dying handle yields the defaults: enabled, empty text and zero rectangles.
ControlLook LookOf(HWND hwnd) {
    ControlLook look;
    std::lock_guard<std::recursive_mutex> guard(UserLock());
    if (Window* window = FindWindowLocked(hwnd)) {
        look.style = window->style;
        look.exStyle = window->exStyle;
        look.font = window->font;
        look.text = window->text;
        look.enabled = window->enabled;
        look.parent = window->parent;
        // The rectangle is in client coordinates, so it always starts at 0, 0.
        look.client = RECT{0, 0, window->ClientWidth(), window->ClientHeight()};
    }
    return look;
}

HBRUSH RequestColours(HWND hwnd, HWND parent, UINT message, HDC dc) {
    // Sent without the user lock, since the parent's procedure runs application code. The record
    // is made afterwards, so it reads the text colour and background mode that the parent's
    // handler set on the DC.
    HBRUSH brush = reinterpret_cast<HBRUSH>(
        SendMessageW(parent, message, reinterpret_cast<WPARAM>(dc), reinterpret_cast<LPARAM>(hwnd)));
    std::lock_guard<std::recursive_mutex> guard(UserLock());
    // If the control was destroyed during the parent's handler, nothing is recorded.
    if (Window* window = FindWindowLocked(hwnd)) {
        window->colours.known = true;
        window->colours.message = message;
        window->colours.brush = DescribeBrush(brush);
        window->colours.textColour = GetTextColor(dc);
        window->colours.backgroundMode = GetBkMode(dc);
    }
    return brush;
}

bool CommonControlMessage(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result) {
    switch (message) {
        // The low word of lParam is the redraw flag. The font handle is stored, not copied or
        // owned.
        case WM_SETFONT: {
            {
                std::lock_guard<std::recursive_mutex> guard(UserLock());
                if (Window* window = FindWindowLocked(hwnd)) window->font = reinterpret_cast<HFONT>(wParam);
            }
            if (LOWORD(lParam)) InvalidateRect(hwnd, nullptr, TRUE);
            result = 0;
            return true;
        }
        case WM_GETFONT: {
            std::lock_guard<std::recursive_mutex> guard(UserLock());
            Window* window = FindWindowLocked(hwnd);
            result = window ? reinterpret_cast<LRESULT>(window->font) : 0;
            return true;
        }
        case WM_SETTEXT:
            // The default procedure stores the text, and the control is then redrawn with erasing.
            result = DefWindowProcW(hwnd, message, wParam, lParam);
            InvalidateRect(hwnd, nullptr, TRUE);
            return true;
        // EnableWindow stores the enabled state before sending WM_ENABLE, so only a redraw is
        // needed here.
        case WM_ENABLE:
            InvalidateRect(hwnd, nullptr, TRUE);
            result = 0;
            return true;
        default: return false;
    }
}

// Runtime classes have no instance, so FindClassLocked matches them by name whatever instance the
// caller passes.
void RegisterSystemClass(const char16_t* name, ATOM atom, WNDPROC proc, int extra, HBRUSH background) {
    auto c = std::make_shared<WindowClass>();
    c->display = name;
    c->name = Upper(name);
    c->atom = atom;
    c->proc = proc;
    c->windowExtra = extra;
    c->background = background;
    c->system = true;
    State().classes.push_back(c);
}

void RegisterSystemClasses() {
    // The flag is read and set under the user lock, so concurrent first calls register the classes
    // only once.
    static bool done = false;
    std::lock_guard<std::recursive_mutex> guard(UserLock());
    if (done) return;
    done = true;
    // The dialog class reserves DLGWINDOWEXTRA window bytes and uses the default dialog procedure.
    RegisterSystemClass(u"#32770", 32770, DefDlgProcW, DLGWINDOWEXTRA, nullptr);
    RegisterSystemClass(u"Button", 0x0080, ButtonProc, 0, nullptr);
    RegisterSystemClass(u"Static", 0x0082, StaticProc, 0, nullptr);
    RegisterSystemClass(WC_LINK, 0xC001, LinkProc, 0, nullptr);
}

}  // namespace plat::ui

using namespace plat::ui;

// Rejects these before taking the lock: a missing or wrongly sized structure, a missing name or
// procedure, and window extra bytes outside 0 to 40000.
ATOM RegisterClassExW(const WNDCLASSEXW* lpwcx) {
    if (!lpwcx || lpwcx->cbSize != sizeof(WNDCLASSEXW) || !lpwcx->lpszClassName || !lpwcx->lpfnWndProc ||
        lpwcx->cbWndExtra < 0 || lpwcx->cbWndExtra > 40000) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    std::lock_guard<std::recursive_mutex> guard(UserLock());
    RegisterSystemClasses();
    // An integer atom given as the class name leaves the name empty and is refused below, so
    // application classes are registered by string only.
    std::u16string name = IS_INTRESOURCE(lpwcx->lpszClassName) ? std::u16string() : Upper(lpwcx->lpszClassName);
    if (name.empty()) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    // Duplicates are checked only among application classes of the same instance. A class may
    // reuse a runtime class's name, and it then wins look-ups for its own instance.
    for (auto& c : State().classes) {
        if (!c->system && c->name == name && c->instance == lpwcx->hInstance) {
            SetLastError(ERROR_CLASS_ALREADY_EXISTS);
            return 0;
        }
    }
    auto c = std::make_shared<WindowClass>();
    c->name = name;
    c->display = lpwcx->lpszClassName;
    // Each registration takes a fresh atom, so a class that is unregistered and registered again
    // gets a new one.
    c->atom = State().nextAtom++;
    c->proc = lpwcx->lpfnWndProc;
    c->style = lpwcx->style;
    c->windowExtra = lpwcx->cbWndExtra;
    c->instance = lpwcx->hInstance;
    c->background = lpwcx->hbrBackground;
    State().classes.push_back(c);
    return c->atom;
}

// Copies the shared fields into an extended structure and registers through RegisterClassExW,
// which takes the lock itself.
ATOM RegisterClassW(const WNDCLASSW* lpWndClass) {
    if (!lpWndClass) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    WNDCLASSEXW ex{};
    ex.cbSize = sizeof(ex);
    ex.style = lpWndClass->style;
    ex.lpfnWndProc = lpWndClass->lpfnWndProc;
    ex.cbClsExtra = lpWndClass->cbClsExtra;
    ex.cbWndExtra = lpWndClass->cbWndExtra;
    ex.hInstance = lpWndClass->hInstance;
    ex.hbrBackground = lpWndClass->hbrBackground;
    ex.lpszClassName = lpWndClass->lpszClassName;
    return RegisterClassExW(&ex);
}

BOOL UnregisterClassW(LPCWSTR lpClassName, HINSTANCE hInstance) {
    std::lock_guard<std::recursive_mutex> guard(UserLock());
    // Looks up with the same preference as window creation. A runtime class found for the name is
    // refused rather than removed.
    auto c = FindClassLocked(lpClassName, hInstance);
    if (!c || c->system) {
        SetLastError(ERROR_CLASS_DOES_NOT_EXIST);
        return FALSE;
    }
    // Windows still in the table, including those being destroyed, keep their class registered.
    for (auto& [handle, window] : State().windows) {
        if (window->windowClass == c) {
            SetLastError(ERROR_CLASS_HAS_WINDOWS);
            return FALSE;
        }
    }
    auto& classes = State().classes;
    classes.erase(std::remove(classes.begin(), classes.end(), c), classes.end());
    return TRUE;
}

BOOL GetClassInfoExW(HINSTANCE hInstance, LPCWSTR lpszClass, LPWNDCLASSEXW lpwcx) {
    if (!lpwcx || !lpszClass) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    std::lock_guard<std::recursive_mutex> guard(UserLock());
    auto c = FindClassLocked(lpszClass, hInstance);
    if (!c) {
        SetLastError(ERROR_CLASS_DOES_NOT_EXIST);
        return FALSE;
    }
    *lpwcx = WNDCLASSEXW{};
    lpwcx->cbSize = sizeof(WNDCLASSEXW);
    lpwcx->style = c->style;
    lpwcx->lpfnWndProc = c->proc;
    lpwcx->cbWndExtra = c->windowExtra;
    lpwcx->hInstance = c->instance;
    lpwcx->hbrBackground = c->background;
    // The caller's own name pointer is handed back, not the stored spelling. The atom is returned
    // as the nonzero success value.
    lpwcx->lpszClassName = lpszClass;
    return c->atom;
}

int GetClassNameW(HWND hWnd, LPWSTR lpClassName, int nMaxCount) {
    std::lock_guard<std::recursive_mutex> guard(UserLock());
    // Found even while being destroyed, so WM_NCDESTROY handlers can still ask. The registered
    // spelling is copied, cut to nMaxCount - 1 characters and terminated; with nMaxCount 4 and
    // "Button", "But" is written and 3 is returned.
    Window* window = FindWindowLocked(hWnd, true);
    if (!window || !lpClassName || nMaxCount <= 0) {
        SetLastError(window ? ERROR_INVALID_PARAMETER : ERROR_INVALID_WINDOW_HANDLE);
        return 0;
    }
    const std::u16string& name = window->windowClass->display;
    int n = std::min<int>(static_cast<int>(name.size()), nMaxCount - 1);
    std::copy(name.begin(), name.begin() + n, lpClassName);
    lpClassName[n] = 0;
    return n;
}

HWND CreateWindowExW(DWORD dwExStyle, LPCWSTR lpClassName, LPCWSTR lpWindowName, DWORD dwStyle, int X, int Y,
                     int nWidth, int nHeight, HWND hWndParent, HMENU hMenu, HINSTANCE hInstance, LPVOID lpParam) {
    if (!lpClassName) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    HWND hwnd = nullptr;
    {
        // The record is built under one lock. The hooks and creation messages follow after the
        // lock is released, because they run application code.
        std::lock_guard<std::recursive_mutex> guard(UserLock());
        auto windowClass = FindClassLocked(lpClassName, hInstance);
        if (!windowClass) {
            SetLastError(ERROR_CANNOT_FIND_WND_CLASS);
            return nullptr;
        }
        bool child = (dwStyle & WS_CHILD) != 0;
        Window* parent = nullptr;
        // HWND_MESSAGE counts as no parent, so such a window is top-level. A child needs a real
        // parent that is not being destroyed.
        if (hWndParent && hWndParent != HWND_MESSAGE) {
            parent = FindWindowLocked(hWndParent);
            if (!parent) {
                SetLastError(ERROR_INVALID_WINDOW_HANDLE);
                return nullptr;
            }
        } else if (child) {
            SetLastError(ERROR_TLW_WITH_WSCHILD);
            return nullptr;
        }
        auto window = std::make_shared<Window>();
        auto& state = State();
        window->hwnd = reinterpret_cast<HWND>(state.nextHandle);
        state.nextHandle += 4;
        window->serial = state.nextSerial++;
        window->threadId = GetCurrentThreadId();
        window->windowClass = windowClass;
        window->proc = windowClass->proc;
        // WS_VISIBLE is kept out of the stored style. The visible flag becomes true only through
        // the ShowWindow at the end, after WM_CREATE.
        window->style = dwStyle & ~WS_VISIBLE;
        window->exStyle = dwExStyle;
        window->instance = hInstance;
        window->extra.assign(static_cast<size_t>(windowClass->windowExtra), 0);
        // The frame inset is fixed from the creation styles; later style changes through
        // SetWindowLongPtrW leave it as it is.
        window->inset = FrameFor(dwStyle, dwExStyle, child);
        if (child) {
            window->parent = hWndParent;
            // For a child the menu argument is the control id, which GetDlgItem matches against.
            window->id = reinterpret_cast<UINT_PTR>(hMenu);
            // layout direction is inherited unless the parent says otherwise
            if ((parent->exStyle & WS_EX_LAYOUTRTL) && !(parent->exStyle & WS_EX_NOINHERITLAYOUT))
                window->exStyle |= WS_EX_LAYOUTRTL;
        } else if (parent) {
            // A top-level window created with a parent is owned by that parent's top-level window,
            // never by a child.
            window->owner = TopLevelLocked(parent)->hwnd;
        }
        if (!child) {
            // Only top-level windows get a default place. Y is replaced only when X is
            // CW_USEDEFAULT, and the height only together with the width. For a child,
            // CW_USEDEFAULT is left as it is, and being negative, a width or height given that way
            // clamps to 0 below.
            if (X == CW_USEDEFAULT) X = 100, Y = 100;
            if (nWidth == CW_USEDEFAULT) nWidth = 640, nHeight = 480;
        }
        if (nWidth < 0) nWidth = 0;
        if (nHeight < 0) nHeight = 0;
        window->rect = RECT{X, Y, X + nWidth, Y + nHeight};
        // Only top-level windows have a picture, and it is made before any creation message is
        // sent.
        if (!child) ResizePictureLocked(window.get());
        // Entered into the table before any hook or message, so IsWindow and look-ups work inside
        // WM_NCCREATE and WM_CREATE handlers. A new child goes to the end of its parent's list.
        state.windows[reinterpret_cast<uintptr_t>(window->hwnd)] = window;
        if (parent) parent->children.push_back(window->hwnd);
        hwnd = window->hwnd;
    }
    // Handlers see the place and size chosen above, but the requested style, still including
    // WS_VISIBLE.
    CREATESTRUCTW create{};
    create.lpCreateParams = lpParam;
    create.hInstance = hInstance;
    create.hMenu = hMenu;
    create.hwndParent = hWndParent;
    create.x = X;
    create.y = Y;
    create.cx = nWidth;
    create.cy = nHeight;
    create.style = static_cast<LONG>(dwStyle);
    create.lpszName = lpWindowName;
    create.lpszClass = lpClassName;
    create.dwExStyle = dwExStyle;
    CBT_CREATEWNDW cbt{&create, HWND_TOP};
    // Creation stopped by the hook or by WM_NCCREATE erases the record without WM_DESTROY. keep is
    // declared before the guard, so the lock is released before the last reference goes and the
    // destructor runs.
    auto fail = [&]() {
        std::shared_ptr<Window> keep = FindWindowShared(hwnd);
        std::lock_guard<std::recursive_mutex> guard(UserLock());
        if (keep) EraseLocked(keep.get());
        return static_cast<HWND>(nullptr);
    };
    if (CallCbtHooks(HCBT_CREATEWND, reinterpret_cast<WPARAM>(hwnd), reinterpret_cast<LPARAM>(&cbt))) return fail();
    if (!SendMessageW(hwnd, WM_NCCREATE, 0, reinterpret_cast<LPARAM>(&create))) return fail();
    // A WM_CREATE answer of -1 takes the full DestroyWindow path, with WM_DESTROY and
    // WM_NCDESTROY, because WM_NCCREATE had already accepted the window.
    if (SendMessageW(hwnd, WM_CREATE, 0, reinterpret_cast<LPARAM>(&create)) == -1) {
        DestroyWindow(hwnd);
        return nullptr;
    }
    // A handler may have destroyed the window during creation, and null is then returned.
    if (!IsWindow(hwnd)) return nullptr;
    if (dwStyle & WS_VISIBLE) ShowWindow(hwnd, SW_SHOW);
    return hwnd;
}

// Only the owning thread may destroy a window. A handle already flagged destroying, which happens
// after its WM_DESTROY pass, is refused.
BOOL DestroyWindow(HWND hWnd) {
    std::shared_ptr<Window> keep = FindWindowShared(hWnd);
    std::vector<HWND> owned;
    bool topLevel = false, everShown = false;
    {
        std::lock_guard<std::recursive_mutex> guard(UserLock());
        Window* window = keep ? FindWindowLocked(hWnd) : nullptr;
        if (!window) {
            SetLastError(ERROR_INVALID_WINDOW_HANDLE);
            return FALSE;
        }
        if (window->threadId != GetCurrentThreadId()) {
            SetLastError(ERROR_ACCESS_DENIED);
            return FALSE;
        }
        topLevel = !window->parent;
        everShown = window->everShown;
        // Owned windows are gathered here and destroyed before their owner, each through its own
        // DestroyWindow call.
        if (topLevel)
            for (Window* other : AllWindowsLocked())
                if (other->owner == hWnd && !other->destroying) owned.push_back(other->hwnd);
    }
    CallCbtHooks(HCBT_DESTROYWND, reinterpret_cast<WPARAM>(hWnd), 0);
    for (HWND other : owned) DestroyWindow(other);
    if (topLevel) {
        // A top-level window's final state is written while it still exists, and only if it was
        // ever shown; the window then leaves the display.
        if (everShown) WriteWindowState(hWnd, std::u16string());
        DisplayHide(hWnd);
    }
    // WM_DESTROY goes to the window, then to its children; WM_NCDESTROY the other way round
    std::vector<HWND> order;
    bool focusInside = false;
    {
        std::lock_guard<std::recursive_mutex> guard(UserLock());
        // The stack walk yields each parent before its children and siblings in list order,
        // because children are pushed in reverse. With A holding B and C, and B holding D,
        // WM_DESTROY goes to A, B, D, C and WM_NCDESTROY to C, D, B, A.
        std::vector<HWND> stack{hWnd};
        while (!stack.empty()) {
            HWND next = stack.back();
            stack.pop_back();
            Window* window = FindWindowLocked(next, true);
            if (!window) continue;
            order.push_back(next);
            for (auto it = window->children.rbegin(); it != window->children.rend(); ++it) stack.push_back(*it);
        }
        HWND focus = FocusOfThreadLocked(GetCurrentThreadId());
        for (HWND each : order) {
            Window* window = FindWindowLocked(each, true);
            // Every window in the tree is hidden before any WM_DESTROY, so IsWindowVisible is
            // already false inside those handlers.
            window->visible = false;
            if (focus == each) focusInside = true;
        }
    }
    // Focus held anywhere in the tree is cleared before WM_DESTROY is sent.
    if (focusInside) SetFocus(nullptr);
    for (HWND each : order) SendMessageW(each, WM_DESTROY, 0, 0);
    {
        std::lock_guard<std::recursive_mutex> guard(UserLock());
        // Flagging comes after all the WM_DESTROY messages, so those handlers can still reach the
        // tree through IsWindow and the Get functions. Afterwards only evenDestroying look-ups
        // find these windows.
        for (HWND each : order) {
            Window* window = FindWindowLocked(each, true);
            if (window) window->destroying = true;
        }
    }
    // gone holds each window until DestroyWindow returns, so their destructors run outside the
    // lock.
    std::vector<std::shared_ptr<Window>> gone;
    for (auto it = order.rbegin(); it != order.rend(); ++it) {
        gone.push_back(FindWindowShared(*it));
        SendMessageW(*it, WM_NCDESTROY, 0, 0);
        // Messages already posted to a window are dropped once its WM_NCDESTROY has been handled.
        PurgeWindowMessages(GetCurrentThreadId(), *it);
    }
    bool wasActive = false;
    {
        std::lock_guard<std::recursive_mutex> guard(UserLock());
        // Active status is read before the erase, which calls ForgetWindowLocked and drops that
        // record.
        wasActive = topLevel && ActiveOfThreadLocked(GetCurrentThreadId()) == hWnd;
        EraseLocked(keep.get());
    }
    // keep still holds the object, so its owner can be read after the erase. Activation moves to
    // the owner only if the owner is still a window.
    if (wasActive && keep->owner && IsWindow(keep->owner)) SetActiveWindow(keep->owner);
    return TRUE;
}

// Returns false for windows flagged destroying, that is, from the end of the WM_DESTROY pass
// onward.
BOOL IsWindow(HWND hWnd) {
    std::lock_guard<std::recursive_mutex> guard(UserLock());
    return FindWindowLocked(hWnd) ? TRUE : FALSE;
}

BOOL IsWindowVisible(HWND hWnd) {
    std::lock_guard<std::recursive_mutex> guard(UserLock());
    Window* window = FindWindowLocked(hWnd);
    return window && IsShownLocked(window) ? TRUE : FALSE;
}

// Reads only the window's own flag; a disabled parent does not make a child report disabled.
BOOL IsWindowEnabled(HWND hWnd) {
    std::lock_guard<std::recursive_mutex> guard(UserLock());
    Window* window = FindWindowLocked(hWnd);
    return window && window->enabled ? TRUE : FALSE;
}

// Climbs real parent links only. Owners are not followed, so an owned popup is not a child of its
// owner.
BOOL IsChild(HWND hWndParent, HWND hWnd) {
    std::lock_guard<std::recursive_mutex> guard(UserLock());
    Window* window = FindWindowLocked(hWnd, true);
    while (window && window->parent) {
        if (window->parent == hWndParent) return TRUE;
        window = FindWindowLocked(window->parent, true);
    }
    return FALSE;
}

// Returns whether the window was disabled before the call. If the state does not change, nothing
// is sent. Otherwise the flag and the WS_DISABLED bit change together, and the window is marked
// for erasing and painting.
BOOL EnableWindow(HWND hWnd, BOOL bEnable) {
    bool wasDisabled = false;
    {
        std::lock_guard<std::recursive_mutex> guard(UserLock());
        Window* window = FindWindowLocked(hWnd);
        if (!window) {
            SetLastError(ERROR_INVALID_WINDOW_HANDLE);
            return FALSE;
        }
        wasDisabled = !window->enabled;
        if (wasDisabled == !bEnable) return wasDisabled;
        window->enabled = bEnable != FALSE;
        if (bEnable)
            window->style &= ~WS_DISABLED;
        else
            window->style |= WS_DISABLED;
        InvalidateLocked(window, true);
    }
    // Disabling the focused window takes the focus away before WM_ENABLE is sent.
    if (!bEnable && GetFocus() == hWnd) SetFocus(nullptr);
    SendMessageW(hWnd, WM_ENABLE, bEnable ? TRUE : FALSE, 0);
    return wasDisabled;
}

// Negative GWL and GWLP indexes are answered from fields. Any other index reads the window's extra
// bytes, whose count comes from the class's window extra.
LONG_PTR GetWindowLongPtrW(HWND hWnd, int nIndex) {
    std::lock_guard<std::recursive_mutex> guard(UserLock());
    Window* window = FindWindowLocked(hWnd, true);
    if (!window) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return 0;
    }
    switch (nIndex) {
        case GWLP_WNDPROC: return reinterpret_cast<LONG_PTR>(window->proc);
        case GWLP_HINSTANCE: return reinterpret_cast<LONG_PTR>(window->instance);
        case GWLP_HWNDPARENT: return reinterpret_cast<LONG_PTR>(window->parent ? window->parent : window->owner);
        case GWLP_ID: return static_cast<LONG_PTR>(window->id);
        // WS_VISIBLE is never stored in style; it is added here from the visible flag.
        case GWL_STYLE: return static_cast<LONG>(window->style | (window->visible ? WS_VISIBLE : 0));
        case GWL_EXSTYLE: return static_cast<LONG>(window->exStyle);
        case GWLP_USERDATA: return window->userData;
        default: break;
    }
    // The read must lie fully inside the bytes. With 16 extra bytes and an 8-byte LONG_PTR, index
    // 8 reads the last eight bytes, while index 9 fails with ERROR_INVALID_INDEX.
    if (nIndex < 0 || static_cast<size_t>(nIndex) + sizeof(LONG_PTR) > window->extra.size()) {
        SetLastError(ERROR_INVALID_INDEX);
        return 0;
    }
    LONG_PTR value = 0;
    // memcpy allows indexes that are not aligned to LONG_PTR.
    std::memcpy(&value, window->extra.data() + nIndex, sizeof(value));
    return value;
}

LONG_PTR SetWindowLongPtrW(HWND hWnd, int nIndex, LONG_PTR dwNewLong) {
    std::lock_guard<std::recursive_mutex> guard(UserLock());
    Window* window = FindWindowLocked(hWnd, true);
    if (!window) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return 0;
    }
    LONG_PTR old = 0;
    switch (nIndex) {
        case GWLP_WNDPROC:
            old = reinterpret_cast<LONG_PTR>(window->proc);
            window->proc = reinterpret_cast<WNDPROC>(dwNewLong);
            return old;
        case GWLP_ID:
            old = static_cast<LONG_PTR>(window->id);
            window->id = static_cast<UINT_PTR>(dwNewLong);
            return old;
        case GWL_STYLE:
            old = static_cast<LONG>(window->style | (window->visible ? WS_VISIBLE : 0));
            // The visible bit of the new style is dropped, so setting or clearing WS_VISIBLE here
            // neither shows nor hides the window. The old value still reports it.
            window->style = static_cast<DWORD>(dwNewLong) & ~WS_VISIBLE;
            return old;
        case GWL_EXSTYLE:
            old = static_cast<LONG>(window->exStyle);
            window->exStyle = static_cast<DWORD>(dwNewLong);
            return old;
        case GWLP_USERDATA:
            old = window->userData;
            window->userData = dwNewLong;
            return old;
        // Only a top-level window's owner changes. For a child, the call returns its owner field
        // and changes nothing.
        case GWLP_HWNDPARENT:
            old = reinterpret_cast<LONG_PTR>(window->owner);
            if (!window->parent) window->owner = reinterpret_cast<HWND>(dwNewLong);
            return old;
        default: break;
    }
    if (nIndex < 0 || static_cast<size_t>(nIndex) + sizeof(LONG_PTR) > window->extra.size()) {
        SetLastError(ERROR_INVALID_INDEX);
        return 0;
    }
    std::memcpy(&old, window->extra.data() + nIndex, sizeof(old));
    std::memcpy(window->extra.data() + nIndex, &dwNewLong, sizeof(dwNewLong));
    return old;
}

// The pointer-sized result is cut to 32 bits.
LONG GetWindowLongW(HWND hWnd, int nIndex) { return static_cast<LONG>(GetWindowLongPtrW(hWnd, nIndex)); }

LONG SetWindowLongW(HWND hWnd, int nIndex, LONG dwNewLong) {
    return static_cast<LONG>(SetWindowLongPtrW(hWnd, nIndex, dwNewLong));
}

// A null procedure gives 0 and no call is made.
LRESULT CallWindowProcW(WNDPROC lpPrevWndFunc, HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam) {
    return lpPrevWndFunc ? lpPrevWndFunc(hWnd, Msg, wParam, lParam) : 0;
}

// A null string sets empty text, and the answer to WM_SETTEXT decides the result.
BOOL SetWindowTextW(HWND hWnd, LPCWSTR lpString) {
    if (!IsWindow(hWnd)) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    return SendMessageW(hWnd, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(lpString ? lpString : u"")) ? TRUE : FALSE;
}

int GetWindowTextW(HWND hWnd, LPWSTR lpString, int nMaxCount) {
    // The buffer is terminated first, so it holds an empty string if any step below fails.
    if (!lpString || nMaxCount <= 0) return 0;
    lpString[0] = 0;
    DWORD owner = 0;
    {
        std::lock_guard<std::recursive_mutex> guard(UserLock());
        Window* window = FindWindowLocked(hWnd);
        if (!window) {
            SetLastError(ERROR_INVALID_WINDOW_HANDLE);
            return 0;
        }
        owner = window->threadId;
        if (owner != GetCurrentThreadId()) {
            // another thread's window: its stored text, as Windows reads it
            int n = std::min<int>(static_cast<int>(window->text.size()), nMaxCount - 1);
            std::copy(window->text.begin(), window->text.begin() + n, lpString);
            lpString[n] = 0;
            return n;
        }
    }
    // A window of this thread answers through its procedure, which may supply text other than the
    // stored text.
    return static_cast<int>(SendMessageW(hWnd, WM_GETTEXT, static_cast<WPARAM>(nMaxCount),
                                         reinterpret_cast<LPARAM>(lpString)));
}

// The length comes from the window's procedure; DefWindowProcW answers with the stored text's
// length in UTF-16 units.
int GetWindowTextLengthW(HWND hWnd) { return static_cast<int>(SendMessageW(hWnd, WM_GETTEXTLENGTH, 0, 0)); }

// Returns a child's parent and a popup's owner. Other top-level windows give null, even when they
// have an owner.
HWND GetParent(HWND hWnd) {
    std::lock_guard<std::recursive_mutex> guard(UserLock());
    Window* window = FindWindowLocked(hWnd, true);
    if (!window) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return nullptr;
    }
    if (window->parent) return window->parent;
    return (window->style & WS_POPUP) ? window->owner : nullptr;
}

HWND GetWindow(HWND hWnd, UINT uCmd) {
    std::lock_guard<std::recursive_mutex> guard(UserLock());
    Window* window = FindWindowLocked(hWnd, true);
    if (!window) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return nullptr;
    }
    // GW_CHILD gives the first, topmost child.
    if (uCmd == GW_CHILD) return window->children.empty() ? nullptr : window->children.front();
    if (uCmd == GW_OWNER) return window->owner;
    Window* parent = window->parent ? FindWindowLocked(window->parent, true) : nullptr;
    if (!parent) return nullptr;  // siblings are kept for child windows only
    const auto& list = parent->children;
    auto at = std::find(list.begin(), list.end(), hWnd);
    switch (uCmd) {
        case GW_HWNDFIRST: return list.front();
        case GW_HWNDLAST: return list.back();
        // Next and previous follow the parent's list from top to bottom. At either end, or when
        // the window is missing from the list, they give null.
        case GW_HWNDNEXT: return (at == list.end() || at + 1 == list.end()) ? nullptr : *(at + 1);
        case GW_HWNDPREV: return (at == list.begin() || at == list.end()) ? nullptr : *(at - 1);
        default: SetLastError(ERROR_INVALID_PARAMETER); return nullptr;
    }
}

// A fixed handle the table never issues, since window handles start higher and only grow, so
// window look-ups fail for it.
HWND GetDesktopWindow() { return reinterpret_cast<HWND>(static_cast<uintptr_t>(0x10010)); }

// Collects every descendant under the lock, depth first, with each window before its children and
// siblings in list order. The callback then runs without the lock. Windows destroyed by an earlier
// callback are skipped, and a FALSE from the callback stops the walk, but TRUE is still returned.
BOOL EnumChildWindows(HWND hWndParent, WNDENUMPROC lpEnumFunc, LPARAM lParam) {
    std::vector<HWND> all;
    {
        std::lock_guard<std::recursive_mutex> guard(UserLock());
        Window* window = FindWindowLocked(hWndParent);
        if (!window || !lpEnumFunc) return FALSE;
        std::vector<HWND> stack(window->children.rbegin(), window->children.rend());
        while (!stack.empty()) {
            HWND next = stack.back();
            stack.pop_back();
            all.push_back(next);
            Window* child = FindWindowLocked(next);
            // A child already flagged destroying is listed, but its own descendants are not.
            if (child) stack.insert(stack.end(), child->children.rbegin(), child->children.rend());
        }
    }
    for (HWND each : all)
        if (IsWindow(each) && !lpEnumFunc(each, lParam)) break;
    return TRUE;
}

// Every window belongs to this process, so the process id is always the current one.
DWORD GetWindowThreadProcessId(HWND hWnd, LPDWORD lpdwProcessId) {
    std::lock_guard<std::recursive_mutex> guard(UserLock());
    Window* window = FindWindowLocked(hWnd, true);
    if (!window) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return 0;
    }
    if (lpdwProcessId) *lpdwProcessId = GetCurrentProcessId();
    return window->threadId;
}

HWND GetDlgItem(HWND hDlg, int nIDDlgItem) {
    std::lock_guard<std::recursive_mutex> guard(UserLock());
    Window* window = FindWindowLocked(hDlg);
    if (!window) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return nullptr;
    }
    // Only direct children are searched, topmost first, and the first with a matching id wins.
    for (HWND child : window->children) {
        Window* c = FindWindowLocked(child);
        if (c && static_cast<int>(c->id) == nIDDlgItem) return child;
    }
    SetLastError(ERROR_CONTROL_ID_NOT_FOUND);
    return nullptr;
}

int GetDlgCtrlID(HWND hWnd) {
    std::lock_guard<std::recursive_mutex> guard(UserLock());
    Window* window = FindWindowLocked(hWnd);
    // Top-level windows have no control id, so 0 is returned with an error.
    if (!window || !window->parent) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return 0;
    }
    return static_cast<int>(window->id);
}

BOOL SetDlgItemTextW(HWND hDlg, int nIDDlgItem, LPCWSTR lpString) {
    HWND item = GetDlgItem(hDlg, nIDDlgItem);
    return item ? SetWindowTextW(item, lpString) : FALSE;
}

// The buffer is emptied when the item is missing, so the caller reads an empty string rather than
// old contents.
UINT GetDlgItemTextW(HWND hDlg, int nIDDlgItem, LPWSTR lpString, int cchMax) {
    HWND item = GetDlgItem(hDlg, nIDDlgItem);
    if (!item) {
        if (lpString && cchMax > 0) lpString[0] = 0;
        return 0;
    }
    return static_cast<UINT>(GetWindowTextW(item, lpString, cchMax));
}

LRESULT SendDlgItemMessageW(HWND hDlg, int nIDDlgItem, UINT Msg, WPARAM wParam, LPARAM lParam) {
    HWND item = GetDlgItem(hDlg, nIDDlgItem);
    return item ? SendMessageW(item, Msg, wParam, lParam) : 0;
}

HHOOK SetWindowsHookExW(int idHook, HOOKPROC lpfn, HINSTANCE, DWORD dwThreadId) {
    // Only creation hooks (WH_CBT) are kept. Other hook ids from -1 to 14 report not implemented,
    // and anything else reports an invalid filter.
    if (idHook != WH_CBT) {
        SetLastError(idHook >= -1 && idHook <= 14 ? ERROR_CALL_NOT_IMPLEMENTED : ERROR_INVALID_HOOK_FILTER);
        return nullptr;
    }
    if (!lpfn) {
        SetLastError(ERROR_INVALID_FILTER_PROC);
        return nullptr;
    }
    std::lock_guard<std::recursive_mutex> guard(UserLock());
    HHOOK handle = reinterpret_cast<HHOOK>(g_nextHook.fetch_add(4));
    // Appended last, so it is the newest hook and is the one CallCbtHooks calls.
    Hooks().push_back(Hook{handle, lpfn, dwThreadId});
    return handle;
}

// A chain already copied by CallCbtHooks keeps the removed hook for that one call; the change
// applies to calls that start afterwards.
BOOL UnhookWindowsHookEx(HHOOK hhk) {
    std::lock_guard<std::recursive_mutex> guard(UserLock());
    auto& hooks = Hooks();
    for (auto it = hooks.begin(); it != hooks.end(); ++it) {
        if (it->handle == hhk) {
            hooks.erase(it);
            return TRUE;
        }
    }
    SetLastError(ERROR_INVALID_HOOK_HANDLE);
    return FALSE;
}

// Finds hhk among the hooks of this thread and of every thread, newest first, and calls the next
// older one. When hhk is the oldest or is not found, 0 is returned. The call runs outside the lock
// so that hook can call CallNextHookEx in turn.
LRESULT CallNextHookEx(HHOOK hhk, int nCode, WPARAM wParam, LPARAM lParam) {
    HOOKPROC next = nullptr;
    {
        std::lock_guard<std::recursive_mutex> guard(UserLock());
        DWORD me = GetCurrentThreadId();
        bool passed = false;
        auto& hooks = Hooks();
        for (auto it = hooks.rbegin(); it != hooks.rend(); ++it) {
            if (it->threadId != 0 && it->threadId != me) continue;
            if (passed) {
                next = it->proc;
                break;
            }
            if (it->handle == hhk) passed = true;
        }
    }
    return next ? next(nCode, wParam, lParam) : 0;
}

LRESULT DefWindowProcW(HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam) {
    switch (Msg) {
        case WM_NCCREATE: {
            auto* create = reinterpret_cast<CREATESTRUCTW*>(lParam);
            // Integer resource names are not stored as text.
            if (create && create->lpszName && !IS_INTRESOURCE(create->lpszName)) {
                std::lock_guard<std::recursive_mutex> guard(UserLock());
                Window* window = FindWindowLocked(hWnd);
                if (window) window->text = create->lpszName;
            }
            return TRUE;
        }
        case WM_SETTEXT: {
            std::lock_guard<std::recursive_mutex> guard(UserLock());
            Window* window = FindWindowLocked(hWnd);
            if (!window) return FALSE;
            window->text = lParam ? reinterpret_cast<LPCWSTR>(lParam) : u"";
            // A top-level window's text also goes into its frame, so the frame is marked for
            // redrawing and the window is invalidated without erasing.
            if (!window->parent) {
                window->framePending = true;
                InvalidateLocked(window, false);
            }
            return TRUE;
        }
        case WM_GETTEXT: {
            auto* buffer = reinterpret_cast<LPWSTR>(lParam);
            int size = static_cast<int>(wParam);
            // A missing buffer or a size of zero copies nothing. Otherwise the text is cut to size
            // - 1 characters and terminated: size 4 with "Hello" gives "Hel" and returns 3.
            if (!buffer || size <= 0) return 0;
            std::lock_guard<std::recursive_mutex> guard(UserLock());
            Window* window = FindWindowLocked(hWnd);
            if (!window) return 0;
            int n = std::min<int>(static_cast<int>(window->text.size()), size - 1);
            std::copy(window->text.begin(), window->text.begin() + n, buffer);
            buffer[n] = 0;
            return n;
        }
        case WM_GETTEXTLENGTH: {
            std::lock_guard<std::recursive_mutex> guard(UserLock());
            Window* window = FindWindowLocked(hWnd);
            return window ? static_cast<LRESULT>(window->text.size()) : 0;
        }
        case WM_PAINT: {
            PAINTSTRUCT paint;
            // Begins and ends painting without drawing anything, which answers the paint request.
            if (BeginPaint(hWnd, &paint)) EndPaint(hWnd, &paint);
            return 0;
        }
        case WM_ERASEBKGND: {
            HBRUSH brush = nullptr;
            {
                std::lock_guard<std::recursive_mutex> guard(UserLock());
                Window* window = FindWindowLocked(hWnd);
                // Uses the class background brush. With no brush, 0 tells the caller the
                // background was not erased.
                if (window) brush = window->windowClass->background;
            }
            if (!brush) return 0;
            RECT client;
            GetClientRect(hWnd, &client);
            FillRect(reinterpret_cast<HDC>(wParam), &client, brush);
            return 1;
        }
        case WM_CLOSE: DestroyWindow(hWnd); return 0;
        case WM_SYSCOMMAND:
            // The low four bits of the command are masked off, since the system uses them
            // internally. Only SC_CLOSE is acted on, and it becomes WM_CLOSE.
            if ((wParam & 0xFFF0) == SC_CLOSE) SendMessageW(hWnd, WM_CLOSE, 0, 0);
            return 0;
        case WM_CTLCOLORMSGBOX:
        case WM_CTLCOLOREDIT:
        case WM_CTLCOLORLISTBOX:
        case WM_CTLCOLORBTN:
        case WM_CTLCOLORDLG:
        case WM_CTLCOLORSCROLLBAR:
        case WM_CTLCOLORSTATIC: {
            HDC dc = reinterpret_cast<HDC>(wParam);
            // Edit fields and list boxes get the window colours; every other control and the
            // dialog get the 3D face colour. The text colour is set on the DC before the brush is
            // returned.
            bool window = Msg == WM_CTLCOLOREDIT || Msg == WM_CTLCOLORLISTBOX;
            SetTextColor(dc, GetSysColor(COLOR_WINDOWTEXT));
            SetBkColor(dc, GetSysColor(window ? COLOR_WINDOW : COLOR_3DFACE));
            return reinterpret_cast<LRESULT>(GetSysColorBrush(window ? COLOR_WINDOW : COLOR_3DFACE));
        }
        case WM_NCHITTEST: {
            // The coordinates are signed 16-bit screen values, so points left of or above the
            // screen stay negative.
            POINT point{static_cast<short>(LOWORD(lParam)), static_cast<short>(HIWORD(lParam))};
            ScreenToClient(hWnd, &point);
            RECT client;
            GetClientRect(hWnd, &client);
            if (PtInRect(&client, point)) return HTCLIENT;
            // Outside the client area, a window for which GetParent gives a handle (a child, or a
            // popup with an owner) reports nowhere. Any other window reports the caption, so its
            // whole frame acts as a caption.
            return GetParent(hWnd) ? HTNOWHERE : HTCAPTION;
        }
        case WM_ACTIVATE:
            // Activation of any kind gives the window the focus; only deactivation does not.
            if (LOWORD(wParam) != WA_INACTIVE) SetFocus(hWnd);
            return 0;
        default: return 0;
    }
}
