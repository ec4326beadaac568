// The window runtime's shared state (inside platform/src/ui only): windows and their classes,
// message queues, the lock that guards them, and the hooks between the families (painting,
// dialogs, controls, input script, state writer, display).
//
// Threads: every window belongs to the thread that made it; its procedure runs only there. The
// user lock (UserLock) guards the window table and every field of a Window; it is never held while
// a window procedure, a hook or a dialog procedure runs. A queue has a lock of its own.
#pragma once

#include <windows.h>

#include <cairo.h>

#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "win/commctrl.h"

namespace plat::ui {

std::recursive_mutex& UserLock();

// ---- classes ----
struct WindowClass {
    std::u16string name;  // upper case for look-up; the original in `display`
    std::u16string display;
    ATOM atom = 0;
    WNDPROC proc = nullptr;
    UINT style = 0;
    int windowExtra = 0;
    HINSTANCE instance = nullptr;
    HBRUSH background = nullptr;
    bool system = false;  // a class of the runtime (dialog, controls)
};

// A control's own state; each control kind derives from it.
struct ControlState {
    virtual ~ControlState() = default;
    // Lines for the state text (already indented); none by default.
    virtual void Describe(std::u16string&) const {}
};

// What the last colour request of a window answered (kept for the state text).
struct ColourRecord {
    bool known = false;
    UINT message = 0;
    std::u16string brush;  // a description of the brush
    COLORREF textColour = 0;
    int backgroundMode = OPAQUE;
};

struct DialogState;

struct Window {
    HWND hwnd = nullptr;
    DWORD threadId = 0;
    std::shared_ptr<WindowClass> windowClass;
    WNDPROC proc = nullptr;
    DWORD style = 0;
    DWORD exStyle = 0;
    UINT_PTR id = 0;
    HINSTANCE instance = nullptr;
    HWND parent = nullptr;  // a child's parent
    HWND owner = nullptr;   // a top-level window's owner
    std::vector<HWND> children;  // z order, top first (creation order)
    RECT rect{};                 // in the parent's client area, or on the screen for a top-level window
    RECT inset{};                // the non-client frame: left, top (with the caption), right, bottom
    std::u16string text;
    HFONT font = nullptr;  // WM_SETFONT of the runtime's classes
    LONG_PTR userData = 0;
    std::vector<uint8_t> extra;
    bool visible = false;
    bool everShown = false;  // a top-level window's state is written at its end only when it was seen
    bool enabled = true;
    bool destroying = false;
    bool needsPaint = false;
    bool needsErase = false;
    bool framePending = false;
    DWORD flashFlags = 0;
    UINT flashCount = 0;
    ColourRecord colours;
    std::unique_ptr<ControlState> control;
    std::unique_ptr<DialogState> dialog;
    // a top-level window's picture (the whole window rectangle) and whether it changed since the
    // state writer last saw it
    cairo_surface_t* surface = nullptr;
    bool pictureChanged = false;
    uint64_t serial = 0;  // creation order, for the state files' names

    ~Window();
    int ClientWidth() const { return (rect.right - rect.left) - inset.left - inset.right; }
    int ClientHeight() const { return (rect.bottom - rect.top) - inset.top - inset.bottom; }
};

// With the user lock held: the window, or null for a handle that names none (or one being
// destroyed, unless `evenDestroying`).
Window* FindWindowLocked(HWND hwnd, bool evenDestroying = false);
// The window object kept alive for the caller (no lock needed afterwards for the object itself).
std::shared_ptr<Window> FindWindowShared(HWND hwnd);
// The top-level window that holds `hwnd` (itself for a top-level window). User lock held.
Window* TopLevelLocked(Window* window);
// With the user lock held: the client area's origin in the top-level window's picture (mirrored
// for right-to-left layouts), and the visible part of the client area there.
POINT ClientOriginLocked(Window* window);
RECT VisibleClientLocked(Window* window);
bool IsShownLocked(Window* window);
// Every window of the process in creation order (user lock held).
std::vector<Window*> AllWindowsLocked();
// Whether the thread has a top-level window that is shown.
bool ThreadHasShownWindow(DWORD threadId);
// Removes the windows of a thread that has ended (no messages: the thread is gone).
void DropThreadWindows(DWORD threadId);

// ---- classes of the runtime ----
std::shared_ptr<WindowClass> FindClassLocked(LPCWSTR name, HINSTANCE instance);
void RegisterSystemClasses();
LRESULT CALLBACK StaticProc(HWND, UINT, WPARAM, LPARAM);
LRESULT CALLBACK ButtonProc(HWND, UINT, WPARAM, LPARAM);
LRESULT CALLBACK LinkProc(HWND, UINT, WPARAM, LPARAM);
// What a control's painting reads of its window.
struct ControlLook {
    DWORD style = 0;
    DWORD exStyle = 0;
    HFONT font = nullptr;
    std::u16string text;
    bool enabled = true;
    HWND parent = nullptr;
    RECT client{};
};
ControlLook LookOf(HWND hwnd);
// Asks the control's parent for its colours (WM_CTLCOLORSTATIC, WM_CTLCOLORBTN, ...) and keeps
// the answer for the state text; returns the brush.
HBRUSH RequestColours(HWND hwnd, HWND parent, UINT message, HDC dc);
// The messages every control of the runtime answers alike: WM_SETFONT (kept in Window::font,
// redrawn when asked), WM_GETFONT, WM_SETTEXT (kept and redrawn), WM_ENABLE (redrawn). True when
// the message was one of them.
bool CommonControlMessage(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result);
// The place of a link control's link in the control's client area; false when there is none.
bool LinkItemRect(HWND link, int index, RECT& place);

// ---- queues ----
// Posts an input message made by the runtime (a script step or the display) to the thread that
// owns `hwnd`.
bool PostInput(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
// Waits for the next message as GetMessageW does, but inside a modal loop of the runtime:
// false for WM_QUIT (which stays queued for the caller's loop).
bool GetModalMessage(MSG& msg);
// Drops what was posted to a window that is going away.
void PurgeWindowMessages(DWORD threadId, HWND hwnd);
// Wakes the thread's queue so that it looks again (the display's frames, a script wait).
void WakeThread(DWORD threadId);
// Sends a message within the thread (the runtime's own sends) and returns the answer.
LRESULT SendToWindow(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);

// ---- painting ----
// With the user lock held: marks the window (and its descendants) for painting.
void InvalidateLocked(Window* window, bool erase);
// The thread's next window to paint, parents before children; null when none.
HWND NextWindowToPaint(DWORD threadId);
// Draws the frame and caption of a top-level window into its picture (user lock held).
void DrawFrameLocked(Window* window);
// (Re)makes the top-level picture after a size change (user lock held).
void ResizePictureLocked(Window* window);
// A device context drawing into `hwnd`'s client area (or, with `whole`, the whole window).
HDC MakeWindowDC(HWND hwnd, bool whole);
// With the user lock held: the top-level picture behind a window DC, and where the DC maps to.
struct DrawTarget {
    cairo_surface_t* surface = nullptr;
    POINT origin{};  // device (0, 0) on the surface
    RECT clip{};     // on the surface
};

// ---- GDI helpers for the runtime ----
// Resolves a DC to its cairo target (user lock held while used): false for an invalid DC.
bool ResolveDC(HDC hdc, DrawTarget& target);
// Colours: GDI COLORREF to cairo components.
void SetSourceColour(cairo_t* cr, COLORREF colour);
// A short description of a brush for the state text ("solid #RRGGBB", "pattern 64x48", ...).
std::u16string DescribeBrush(HBRUSH brush);
// A font's description for the state text ("Microsoft Sans Serif" 9pt 400 -> "DejaVu Sans").
std::u16string DescribeFont(HFONT font);
// A copy of a bitmap's pixels as a new image surface (null for no bitmap).
cairo_surface_t* BitmapSurface(HBITMAP bitmap);
// A new bitmap from an image surface (the bitmap takes the reference).
HBITMAP BitmapFromSurface(cairo_surface_t* surface);

// ---- text ----
// Lays text out with the DC's font and draws or measures it as DrawTextW does.
int DrawTextInternal(HDC hdc, const std::u16string& text, RECT& rect, UINT format);
// The dialog base units (average character width, height) of a font.
SIZE FontBaseUnits(HFONT font);
// The pixel rectangles of the given character ranges of a text laid out in `rect` (for the link
// control's hit tests); ranges are [begin, end) indexes into the text.
std::vector<RECT> TextRangeRects(HFONT font, const std::u16string& text, const RECT& rect, UINT format,
                                 const std::vector<std::pair<size_t, size_t>>& ranges);
// Draws text with runs in another colour and underlined (the link control's links).
void DrawTextRuns(HDC hdc, HFONT font, const std::u16string& text, const RECT& rect, UINT format,
                  const std::vector<std::pair<size_t, size_t>>& links, COLORREF linkColour);

// ---- dialogs ----
struct DialogState {
    DLGPROC proc = nullptr;
    HFONT font = nullptr;  // the template's font, owned by the dialog
    bool ownsFont = false;
    SIZE baseUnits{};
    bool modal = false;
    bool ended = false;
    INT_PTR result = 0;
    HWND lastFocus = nullptr;
    int defaultId = 0;  // 0: the template's default push button
    bool messageBox = false;
};

// Makes a dialog from a template in memory (modal: for DialogBox, whose loop shows it) and runs the
// modal loop until EndDialog; the dialog is destroyed when the loop ends.
HWND CreateDialogFromTemplate(HINSTANCE instance, const void* data, HWND owner, DLGPROC proc, LPARAM param,
                              bool modal);
INT_PTR RunModal(HWND dialog, HWND owner);

// ---- input script, state and display ----
// Called when the thread is about to wait for messages: writes what changed, runs the next script
// step (true when one ran and the caller should look at its queue again).
bool OnThreadIdle(DWORD threadId);
// The idle time after which a headless modal loop without further input closes its window
// (INFINITE when the script still has steps or a display is used).
DWORD IdleCloseTimeout(DWORD threadId);
// Closes the thread's active window after the idle time passed without input.
void CloseOnIdle(DWORD threadId);
// Writes the state text and picture of a top-level window now (to `name` under snapshots/, or to
// the window's own file under windows/ when `name` is empty).
void WriteWindowState(HWND topLevel, const std::u16string& name);
// The next "answer" step of the script for a message box (true with the answer), or whether the
// script still has steps at all.
bool TakeMessageBoxAnswer(int& answer, bool& scriptHasSteps);
// The display of QV_UI=window: shows, updates and hides the top-level windows.
bool DisplayEnabled();
void DisplayShow(HWND topLevel);
void DisplayHide(HWND topLevel);
void DisplayPresent(HWND topLevel);
// Called by the queue when a key or mouse message is taken, to keep the key state.
void UpdateKeyState(const MSG& msg);

// ---- misc ----
LONG ScreenWidth();
LONG ScreenHeight();
// Drops a window from the focus, activation, capture and z-order records (user lock held).
void ForgetWindowLocked(HWND hwnd);
// A top-level window's place in the z order (0 the top; -1 when not shown yet) and whether it is
// the foreground window (user lock held).
int ZIndexLocked(HWND topLevel);
bool IsForegroundLocked(HWND hwnd);
// The thread's focus and active window bookkeeping (user lock held).
HWND FocusOfThreadLocked(DWORD threadId);
HWND ActiveOfThreadLocked(DWORD threadId);

}  // namespace plat::ui
