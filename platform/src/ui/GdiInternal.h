// GDI objects of the runtime (inside platform/src/ui only): bitmaps over cairo image surfaces,
// brushes, fonts and device contexts, in one handle table. Thread-safe through the GDI lock;
// drawing into a window's picture also takes the user lock (for the window's place).
#pragma once

#include <windows.h>

#include <cairo.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace plat::ui {

std::recursive_mutex& GdiLock();

struct GdiObject {
    DWORD type = 0;  // OBJ_BITMAP, OBJ_BRUSH, OBJ_FONT, OBJ_DC, OBJ_MEMDC
    bool stock = false;
    int selections = 0;  // DCs that have it selected
    virtual ~GdiObject() = default;
};

struct Bitmap : GdiObject {
    cairo_surface_t* surface = nullptr;  // ARGB32 (alpha kept) or RGB24
    ~Bitmap() override {
        if (surface) cairo_surface_destroy(surface);
    }
};

struct Brush : GdiObject {
    UINT style = BS_SOLID;
    COLORREF colour = 0;
    cairo_surface_t* pattern = nullptr;  // the brush's own copy of its bitmap
    int systemIndex = -1;                // a system colour brush
    ~Brush() override {
        if (pattern) cairo_surface_destroy(pattern);
    }
};

struct Font : GdiObject {
    LOGFONTW logfont{};
};

struct DeviceContext : GdiObject {
    enum Kind { Memory, Window, Screen } kind = Memory;
    HWND window = nullptr;
    bool whole = false;  // the whole window (GetWindowDC), not its client area
    std::shared_ptr<Bitmap> bitmap;  // a memory DC's selected bitmap
    HGDIOBJ bitmapHandle = nullptr;
    std::shared_ptr<Brush> brush;
    HGDIOBJ brushHandle = nullptr;
    std::shared_ptr<Font> font;
    HGDIOBJ fontHandle = nullptr;
    COLORREF textColour = RGB(0, 0, 0);
    COLORREF backColour = RGB(255, 255, 255);
    int backMode = OPAQUE;
    POINT brushOrigin{0, 0};
    POINT viewport{0, 0};
    RECT clip{-(1 << 20), -(1 << 20), 1 << 20, 1 << 20};  // in device coordinates
    struct Saved {
        std::shared_ptr<Brush> brush;
        HGDIOBJ brushHandle;
        std::shared_ptr<Font> font;
        HGDIOBJ fontHandle;
        COLORREF textColour, backColour;
        int backMode;
        POINT brushOrigin, viewport;
        RECT clip;
    };
    std::vector<Saved> saved;
};

// Handle table (GDI lock held by the caller, or taken inside).
HGDIOBJ InsertObject(std::shared_ptr<GdiObject> object);
std::shared_ptr<GdiObject> LookupObject(HGDIOBJ handle);
template <class T>
std::shared_ptr<T> LookupAs(HGDIOBJ handle) {
    return std::dynamic_pointer_cast<T>(LookupObject(handle));
}
std::shared_ptr<DeviceContext> LookupDC(HDC hdc);

// Where a DC draws: a cairo context on its target with the device origin translated and the clip
// applied. Empty (`cr` null) when the DC draws nowhere (a hidden window). Holds the locks it
// needs while alive.
class Canvas {
public:
    explicit Canvas(HDC hdc);
    ~Canvas();
    Canvas(const Canvas&) = delete;
    Canvas& operator=(const Canvas&) = delete;

    cairo_t* cr = nullptr;
    std::shared_ptr<DeviceContext> dc;
    cairo_surface_t* surface = nullptr;
    POINT origin{};  // device (0, 0) on the surface
    void MarkChanged();

private:
    std::unique_lock<std::recursive_mutex> m_user;
    std::unique_lock<std::recursive_mutex> m_gdi;
    HWND m_topLevel = nullptr;
};

// The cairo source of a brush, aligned to the DC's brush origin; false for a null brush.
bool SetBrushSource(cairo_t* cr, const Brush& brush, POINT brushOrigin);
// A brush by handle, including the "system colour + 1" values FillRect accepts.
std::shared_ptr<Brush> ResolveBrush(HBRUSH handle);

// Text (Text.cpp): the font a DC draws with (its selected one, else the system font).
LOGFONTW FontOfDC(const DeviceContext& dc);
LOGFONTW DefaultGuiFont();

}  // namespace plat::ui
