// GDI over cairo: the object table, device contexts, bitmaps, brushes, fills and block transfers,
// pixels, and the system colours.
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <map>

#include "GdiInternal.h"
#include "UiInternal.h"

namespace plat::ui {
namespace {

// Maps handle values to objects. Handles start at a fixed base and step by 4; next only increases,
// so a deleted handle's value is never reused. Lookups hand out shared_ptrs, so an object erased
// from the table lives on while someone still holds it.
struct ObjectTable {
    std::map<uintptr_t, std::shared_ptr<GdiObject>> objects;
    uintptr_t next = 0x01000010;
};

ObjectTable& Objects() {
    static auto* table = new ObjectTable();  // outlives static destructors
    return *table;
}

// Indexed by the GetSysColor index, from 0 to 30.
constexpr int kSystemColours = 31;
const COLORREF kSystemColourValues[kSystemColours] = {
    RGB(200, 200, 200), RGB(0, 0, 0),       RGB(153, 180, 209), RGB(191, 205, 219), RGB(240, 240, 240),
    RGB(255, 255, 255), RGB(100, 100, 100), RGB(0, 0, 0),       RGB(0, 0, 0),       RGB(0, 0, 0),
    RGB(180, 180, 180), RGB(244, 247, 252), RGB(171, 171, 171), RGB(0, 120, 215),   RGB(255, 255, 255),
    RGB(240, 240, 240), RGB(160, 160, 160), RGB(109, 109, 109), RGB(0, 0, 0),       RGB(0, 0, 0),
    RGB(255, 255, 255), RGB(105, 105, 105), RGB(227, 227, 227), RGB(0, 0, 0),       RGB(255, 255, 225),
    RGB(0, 0, 0),       RGB(0, 102, 204),   RGB(185, 209, 234), RGB(215, 228, 242), RGB(0, 120, 215),
    RGB(240, 240, 240),
};

// One stock brush per system colour, at the same index as its colour.
HGDIOBJ g_systemBrushes[kSystemColours] = {};
// Indexed by the stock-object constants. Slot 19 holds the hidden default bitmap of memory DCs,
// which GetStockObject refuses to return. Slots that MakeStockObjects does not fill stay null.
HGDIOBJ g_stock[20] = {};

// Builds every stock object exactly once. Each path that hands out a stock or system handle calls
// it first, so the tables are filled before they are read.
void MakeStockObjects() {
    static std::once_flag once;
    std::call_once(once, [] {
        for (int i = 0; i < kSystemColours; ++i) {
            auto brush = std::make_shared<Brush>();
            brush->type = OBJ_BRUSH;
            brush->stock = true;
            brush->colour = kSystemColourValues[i];
            brush->systemIndex = i;
            g_systemBrushes[i] = InsertObject(brush);
        }
        const COLORREF greys[5] = {RGB(255, 255, 255), RGB(192, 192, 192), RGB(128, 128, 128), RGB(64, 64, 64),
                                   RGB(0, 0, 0)};
        for (int i = 0; i < 5; ++i) {
            auto brush = std::make_shared<Brush>();
            brush->type = OBJ_BRUSH;
            brush->stock = true;
            brush->colour = greys[i];
            g_stock[i] = InsertObject(brush);
        }
        auto hollow = std::make_shared<Brush>();
        hollow->type = OBJ_BRUSH;
        hollow->stock = true;
        hollow->style = BS_NULL;
        g_stock[NULL_BRUSH] = InsertObject(hollow);
        auto gui = std::make_shared<Font>();
        gui->type = OBJ_FONT;
        gui->stock = true;
        gui->logfont = DefaultGuiFont();
        g_stock[DEFAULT_GUI_FONT] = InsertObject(gui);
        auto system = std::make_shared<Font>();
        system->type = OBJ_FONT;
        system->stock = true;
        system->logfont = DefaultGuiFont();
        // The system font is the default GUI font made bold, with a character height of 16.
        system->logfont.lfHeight = -16;
        system->logfont.lfWeight = FW_BOLD;
        g_stock[SYSTEM_FONT] = InsertObject(system);
        auto bitmap = std::make_shared<Bitmap>();
        bitmap->type = OBJ_BITMAP;
        bitmap->stock = true;
        bitmap->surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, 1, 1);
        g_stock[19] = InsertObject(bitmap);  // the 1 x 1 bitmap of a new memory DC
    });
}

// Extracts the byte at shift and scales it to 0..1. A COLORREF keeps red in the low byte, so
// RGB(255, 128, 0) with shift 8 gives 128/255, about 0.502.
double Component(COLORREF colour, int shift) { return ((colour >> shift) & 0xFF) / 255.0; }

// A new DC starts with the white stock brush and the system font selected. A memory DC also starts
// with the shared 1 x 1 bitmap, which SelectObject then replaces.
std::shared_ptr<DeviceContext> NewDC(DeviceContext::Kind kind) {
    MakeStockObjects();
    auto dc = std::make_shared<DeviceContext>();
    dc->type = kind == DeviceContext::Memory ? OBJ_MEMDC : OBJ_DC;
    dc->kind = kind;
    dc->brushHandle = g_stock[WHITE_BRUSH];
    dc->brush = LookupAs<Brush>(dc->brushHandle);
    dc->fontHandle = g_stock[SYSTEM_FONT];
    dc->font = LookupAs<Font>(dc->fontHandle);
    if (kind == DeviceContext::Memory) {
        dc->bitmapHandle = g_stock[19];
        dc->bitmap = LookupAs<Bitmap>(dc->bitmapHandle);
    }
    return dc;
}

// A width or height of 0 or less is raised to 1, because cairo needs a real size; 0 x 5 becomes 1
// x 5. Returns null, after destroying cairo's error surface, when creation fails.
cairo_surface_t* NewSurface(int width, int height, bool alpha) {
    cairo_surface_t* surface =
        cairo_image_surface_create(alpha ? CAIRO_FORMAT_ARGB32 : CAIRO_FORMAT_RGB24, std::max(width, 1), std::max(height, 1));
    if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS) {
        cairo_surface_destroy(surface);
        return nullptr;
    }
    return surface;
}

// Keeps the source's alpha or non-alpha format. The SOURCE operator copies pixels, alpha included,
// exactly, instead of blending them onto the empty copy.
cairo_surface_t* CopySurface(cairo_surface_t* source) {
    int width = cairo_image_surface_get_width(source), height = cairo_image_surface_get_height(source);
    cairo_surface_t* copy = NewSurface(width, height, cairo_image_surface_get_format(source) == CAIRO_FORMAT_ARGB32);
    if (!copy) return nullptr;
    cairo_t* cr = cairo_create(copy);
    cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
    cairo_set_source_surface(cr, source, 0, 0);
    cairo_paint(cr);
    cairo_destroy(cr);
    cairo_surface_flush(copy);
    return copy;
}

void ApplyRect(cairo_t* cr, int x, int y, int w, int h) {
    cairo_rectangle(cr, x, y, w, h);
}

}  // namespace

// Recursive, because functions that hold it call LookupObject and InsertObject, which take it
// again.
std::recursive_mutex& GdiLock() {
    static auto* lock = new std::recursive_mutex();
    return *lock;
}

HGDIOBJ InsertObject(std::shared_ptr<GdiObject> object) {
    std::lock_guard<std::recursive_mutex> guard(GdiLock());
    auto& table = Objects();
    uintptr_t handle = table.next;
    table.next += 4;
    table.objects[handle] = std::move(object);
    return reinterpret_cast<HGDIOBJ>(handle);
}

// Returns null for any handle not in the table, including one already deleted.
std::shared_ptr<GdiObject> LookupObject(HGDIOBJ handle) {
    std::lock_guard<std::recursive_mutex> guard(GdiLock());
    auto& objects = Objects().objects;
    auto found = objects.find(reinterpret_cast<uintptr_t>(handle));
    return found == objects.end() ? nullptr : found->second;
}

std::shared_ptr<DeviceContext> LookupDC(HDC hdc) { return LookupAs<DeviceContext>(hdc); }

// Handle values 1 to 31 are read as system colour index plus one, so a value of 6 gives the brush
// of system colour 5. Any other value is looked up as an ordinary brush handle.
std::shared_ptr<Brush> ResolveBrush(HBRUSH handle) {
    uintptr_t value = reinterpret_cast<uintptr_t>(handle);
    if (value > 0 && value <= static_cast<uintptr_t>(kSystemColours)) {
        MakeStockObjects();
        return LookupAs<Brush>(g_systemBrushes[value - 1]);
    }
    return LookupAs<Brush>(handle);
}

void SetSourceColour(cairo_t* cr, COLORREF colour) {
    cairo_set_source_rgb(cr, Component(colour, 0), Component(colour, 8), Component(colour, 16));
}

// Returns false for a null brush so that the caller paints nothing. A pattern repeats, and the
// translation by the negative origin puts the pattern's (0, 0) at brushOrigin: with origin (10,
// 4), surface point (10, 4) samples pattern pixel (0, 0).
bool SetBrushSource(cairo_t* cr, const Brush& brush, POINT brushOrigin) {
    if (brush.style == BS_NULL) return false;
    if (brush.pattern) {
        cairo_pattern_t* pattern = cairo_pattern_create_for_surface(brush.pattern);
        cairo_pattern_set_extend(pattern, CAIRO_EXTEND_REPEAT);
        cairo_matrix_t matrix;
        cairo_matrix_init_translate(&matrix, -brushOrigin.x, -brushOrigin.y);
        cairo_pattern_set_matrix(pattern, &matrix);
        cairo_set_source(cr, pattern);
        cairo_pattern_destroy(pattern);
        return true;
    }
    SetSourceColour(cr, brush.colour);
    return true;
}

// Produces text such as "solid #FF8000" or "pattern 8x8". A null handle gives "none" and an
// unknown handle gives "invalid".
std::u16string DescribeBrush(HBRUSH handle) {
    auto brush = ResolveBrush(handle);
    if (!handle) return u"none";
    if (!brush) return u"invalid";
    char text[64];
    if (brush->style == BS_NULL)
        std::snprintf(text, sizeof text, "null");
    else if (brush->pattern)
        std::snprintf(text, sizeof text, "pattern %dx%d", cairo_image_surface_get_width(brush->pattern),
                      cairo_image_surface_get_height(brush->pattern));
    else if (brush->systemIndex >= 0)
        std::snprintf(text, sizeof text, "system %d #%02X%02X%02X", brush->systemIndex, GetRValue(brush->colour),
                      GetGValue(brush->colour), GetBValue(brush->colour));
    else
        std::snprintf(text, sizeof text, "solid #%02X%02X%02X", GetRValue(brush->colour), GetGValue(brush->colour),
                      GetBValue(brush->colour));
    return std::u16string(text, text + std::strlen(text));
}

// Returns a copy that belongs to the caller, or null when the handle is not a bitmap with a
// surface. The copy is made under the GDI lock.
cairo_surface_t* BitmapSurface(HBITMAP handle) {
    auto bitmap = LookupAs<Bitmap>(handle);
    if (!bitmap || !bitmap->surface) return nullptr;
    std::lock_guard<std::recursive_mutex> guard(GdiLock());
    return CopySurface(bitmap->surface);
}

// Stores the given surface in a new bitmap object and registers it in the table.
HBITMAP BitmapFromSurface(cairo_surface_t* surface) {
    auto bitmap = std::make_shared<Bitmap>();
    bitmap->type = OBJ_BITMAP;
    bitmap->surface = surface;
    return static_cast<HBITMAP>(InsertObject(bitmap));
}

// Resolves the DC into a cairo context clipped to where drawing may land. cr stays null when there
// is nothing to draw on: no DC, no bitmap, a screen DC, or a window without a picture. Callers
// treat a null cr with a valid dc as drawing that is clipped away.
Canvas::Canvas(HDC hdc) : m_user(UserLock()), m_gdi(GdiLock()) {
    dc = LookupDC(hdc);
    if (!dc) return;
    if (dc->kind == DeviceContext::Memory) {
        if (!dc->bitmap || !dc->bitmap->surface) return;
        surface = dc->bitmap->surface;
        origin = dc->viewport;
        cr = cairo_create(surface);
        RECT clip = dc->clip;
        cairo_rectangle(cr, clip.left + dc->viewport.x, clip.top + dc->viewport.y, clip.right - clip.left,
                        clip.bottom - clip.top);
        cairo_clip(cr);
        return;
    }
    // A screen DC has no surface, so cr stays null.
    if (dc->kind == DeviceContext::Screen) return;
    Window* window = FindWindowLocked(dc->window);
    if (!window) return;
    // A child window draws into its top-level's picture, offset to the child's client origin.
    Window* top = TopLevelLocked(window);
    if (!top->surface) return;
    surface = top->surface;
    m_topLevel = top->hwnd;
    RECT visible;
    // The whole-window DC of a top-level starts at its frame corner and sees the full frame. A
    // rect of (100,50)-(400,250) gives visible (0,0)-(300,200).
    if (dc->whole && window == top) {
        origin = POINT{0, 0};
        visible = RECT{0, 0, top->rect.right - top->rect.left, top->rect.bottom - top->rect.top};
    } else {
        origin = ClientOriginLocked(window);
        visible = VisibleClientLocked(window);
    }
    // A hidden window gets an empty clip, so drawing calls succeed but change nothing.
    if (!IsShownLocked(window)) visible = RECT{0, 0, 0, 0};
    RECT clip = dc->clip;
    OffsetRect(&clip, origin.x, origin.y);
    RECT both;
    // With no overlap the clip becomes empty rather than unclipped.
    if (!IntersectRect(&both, &visible, &clip)) both = RECT{0, 0, 0, 0};
    // The viewport is added only after the clip is computed, so it moves where drawing lands but
    // not the clip.
    origin.x += dc->viewport.x;
    origin.y += dc->viewport.y;
    cr = cairo_create(surface);
    cairo_rectangle(cr, both.left, both.top, both.right - both.left, both.bottom - both.top);
    cairo_clip(cr);
}

// Flushing after the context is destroyed makes the drawing visible to anyone who reads the
// surface's memory directly.
Canvas::~Canvas() {
    if (cr) {
        cairo_destroy(cr);
        cairo_surface_flush(surface);
    }
}

// Flags the top-level's picture as changed. Memory DCs have no top-level, so for them this does
// nothing.
void Canvas::MarkChanged() {
    if (!m_topLevel) return;
    if (Window* top = FindWindowLocked(m_topLevel)) top->pictureChanged = true;
}

// Reports the DC's surface, its drawing origin and its clip bounds, with fractional bounds
// truncated toward zero. Returns false whenever Canvas would give no context.
bool ResolveDC(HDC hdc, DrawTarget& target) {
    Canvas canvas(hdc);
    if (!canvas.cr) return false;
    target.surface = canvas.surface;
    target.origin = canvas.origin;
    double x1, y1, x2, y2;
    cairo_clip_extents(canvas.cr, &x1, &y1, &x2, &y2);
    target.clip = RECT{static_cast<LONG>(x1), static_cast<LONG>(y1), static_cast<LONG>(x2), static_cast<LONG>(y2)};
    return true;
}

// A null window makes a screen DC.
HDC MakeWindowDC(HWND hwnd, bool whole) {
    auto dc = NewDC(hwnd ? DeviceContext::Window : DeviceContext::Screen);
    dc->window = hwnd;
    dc->whole = whole;
    return static_cast<HDC>(InsertObject(dc));
}

}  // namespace plat::ui

using namespace plat::ui;

// The reference DC is ignored.
HDC CreateCompatibleDC(HDC) { return static_cast<HDC>(InsertObject(NewDC(DeviceContext::Memory))); }

// Releases the selection counts of the DC's bitmap, brush and font, so that the bitmap can be
// selected into another DC or deleted.
BOOL DeleteDC(HDC hdc) {
    std::lock_guard<std::recursive_mutex> guard(GdiLock());
    auto dc = LookupDC(hdc);
    if (!dc) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    if (dc->bitmap) --dc->bitmap->selections;
    if (dc->brush) --dc->brush->selections;
    if (dc->font) --dc->font->selections;
    Objects().objects.erase(reinterpret_cast<uintptr_t>(hdc));
    return TRUE;
}

// The product is taken in 64 bits so that it cannot overflow. The cap is 1 << 26 pixels: 8192 x
// 8192 passes, while 8192 x 8193 fails. A zero size passes and becomes a 1 x 1 surface.
HBITMAP CreateCompatibleBitmap(HDC, int cx, int cy) {
    if (cx < 0 || cy < 0 || static_cast<int64_t>(cx) * cy > (1 << 26)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    cairo_surface_t* surface = NewSurface(cx, cy, false);
    if (!surface) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    return BitmapFromSurface(surface);
}

// Only one plane at 32 bits per pixel is accepted. Rows of lpBits are packed at width * 4 bytes,
// while cairo's stride may be wider, so they are copied row by row. The flush before and the dirty
// mark after bracket the direct write, as cairo requires.
HBITMAP CreateBitmap(int nWidth, int nHeight, UINT nPlanes, UINT nBitCount, const void* lpBits) {
    if (nWidth <= 0 || nHeight <= 0 || nPlanes != 1 || nBitCount != 32 ||
        static_cast<int64_t>(nWidth) * nHeight > (1 << 26)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    cairo_surface_t* surface = NewSurface(nWidth, nHeight, true);
    if (!surface) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    if (lpBits) {
        cairo_surface_flush(surface);
        unsigned char* data = cairo_image_surface_get_data(surface);
        int stride = cairo_image_surface_get_stride(surface);
        for (int y = 0; y < nHeight; ++y)
            std::memcpy(data + y * stride, static_cast<const unsigned char*>(lpBits) + static_cast<size_t>(y) * nWidth * 4,
                        static_cast<size_t>(nWidth) * 4);
        cairo_surface_mark_dirty(surface);
    }
    return BitmapFromSurface(surface);
}

// A negative height means top-down rows; its magnitude is the height.
HBITMAP CreateDIBSection(HDC, const BITMAPINFO* pbmi, UINT usage, void** ppvBits, HANDLE hSection, DWORD) {
    if (ppvBits) *ppvBits = nullptr;
    if (!pbmi || usage != DIB_RGB_COLORS || hSection || pbmi->bmiHeader.biBitCount != 32 ||
        pbmi->bmiHeader.biCompression != BI_RGB || pbmi->bmiHeader.biWidth <= 0 || pbmi->bmiHeader.biHeight == 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    int width = pbmi->bmiHeader.biWidth;
    int height = pbmi->bmiHeader.biHeight < 0 ? -pbmi->bmiHeader.biHeight : pbmi->bmiHeader.biHeight;
    if (static_cast<int64_t>(width) * height > (1 << 26)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    cairo_surface_t* surface = NewSurface(width, height, true);
    if (!surface) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    // cairo's rows are top-down: a bottom-up section is not offered as memory of its own
    if (ppvBits && pbmi->bmiHeader.biHeight < 0) *ppvBits = cairo_image_surface_get_data(surface);
    return BitmapFromSurface(surface);
}

// Dispatches on the object's type and returns the previously selected handle, or null on failure.
// A bitmap goes only into a memory DC, and not while selected into another DC, though reselecting
// it into the same DC is allowed. The selection counts kept here are what DeleteObject checks.
HGDIOBJ SelectObject(HDC hdc, HGDIOBJ h) {
    std::lock_guard<std::recursive_mutex> guard(GdiLock());
    auto dc = LookupDC(hdc);
    auto object = LookupObject(h);
    if (!dc || !object) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    HGDIOBJ old = nullptr;
    if (auto bitmap = std::dynamic_pointer_cast<Bitmap>(object)) {
        if (dc->kind != DeviceContext::Memory || (bitmap->selections > 0 && dc->bitmap != bitmap)) {
            SetLastError(ERROR_INVALID_PARAMETER);
            return nullptr;  // a bitmap is in one memory DC at a time
        }
        old = dc->bitmapHandle;
        if (dc->bitmap) --dc->bitmap->selections;
        dc->bitmap = bitmap;
        dc->bitmapHandle = h;
        ++bitmap->selections;
    } else if (auto brush = std::dynamic_pointer_cast<Brush>(object)) {
        old = dc->brushHandle;
        if (dc->brush) --dc->brush->selections;
        dc->brush = brush;
        dc->brushHandle = h;
        ++brush->selections;
    } else if (auto font = std::dynamic_pointer_cast<Font>(object)) {
        old = dc->fontHandle;
        if (dc->font) --dc->font->selections;
        dc->font = font;
        dc->fontHandle = h;
        ++font->selections;
    } else {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    return old;
}

// DC handles are refused here and go through DeleteDC. Stock objects report success but stay in
// the table.
BOOL DeleteObject(HGDIOBJ ho) {
    std::lock_guard<std::recursive_mutex> guard(GdiLock());
    auto object = LookupObject(ho);
    if (!object || std::dynamic_pointer_cast<DeviceContext>(object)) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    if (object->stock) return TRUE;
    if (object->type == OBJ_BITMAP && object->selections > 0) return FALSE;  // still selected into a DC
    // a selected brush or font lives on in its DC until it is replaced
    Objects().objects.erase(reinterpret_cast<uintptr_t>(ho));
    return TRUE;
}

// A null buffer asks for the required size. Bitmaps and brushes return 0 when the buffer is too
// small, while a font copies only the first c bytes of its LOGFONTW.
int GetObjectW(HGDIOBJ h, int c, LPVOID pv) {
    auto object = LookupObject(h);
    if (!object) {
        SetLastError(ERROR_INVALID_HANDLE);
        return 0;
    }
    std::lock_guard<std::recursive_mutex> guard(GdiLock());
    if (auto bitmap = std::dynamic_pointer_cast<Bitmap>(object)) {
        if (!pv) return sizeof(BITMAP);
        if (c < static_cast<int>(sizeof(BITMAP))) return 0;
        BITMAP info{};
        info.bmWidth = cairo_image_surface_get_width(bitmap->surface);
        info.bmHeight = cairo_image_surface_get_height(bitmap->surface);
        // Reports a packed row of width * 4 bytes, not cairo's stride.
        info.bmWidthBytes = info.bmWidth * 4;
        info.bmPlanes = 1;
        info.bmBitsPixel = 32;
        std::memcpy(pv, &info, sizeof info);
        return sizeof(BITMAP);
    }
    if (auto font = std::dynamic_pointer_cast<Font>(object)) {
        if (!pv) return sizeof(LOGFONTW);
        int n = std::min<int>(c, sizeof(LOGFONTW));
        std::memcpy(pv, &font->logfont, static_cast<size_t>(n));
        return n;
    }
    if (auto brush = std::dynamic_pointer_cast<Brush>(object)) {
        if (!pv) return sizeof(LOGBRUSH);
        if (c < static_cast<int>(sizeof(LOGBRUSH))) return 0;
        // Any brush with a pattern reports BS_PATTERN, and the hatch field is always 0.
        LOGBRUSH info{brush->pattern ? static_cast<UINT>(BS_PATTERN) : brush->style, brush->colour, 0};
        std::memcpy(pv, &info, sizeof info);
        return sizeof(LOGBRUSH);
    }
    SetLastError(ERROR_INVALID_HANDLE);
    return 0;
}

DWORD GetObjectType(HGDIOBJ h) {
    auto object = LookupObject(h);
    return object ? object->type : 0;
}

// Only the filled slots return an object; other indexes, and hidden slot 19, give null.
HGDIOBJ GetStockObject(int i) {
    MakeStockObjects();
    if (i < 0 || i >= 20 || i == 19) return nullptr;
    return g_stock[i];
}

HGDIOBJ GetCurrentObject(HDC hdc, UINT type) {
    auto dc = LookupDC(hdc);
    if (!dc) return nullptr;
    std::lock_guard<std::recursive_mutex> guard(GdiLock());
    switch (type) {
        case OBJ_BITMAP: return dc->bitmapHandle;
        case OBJ_BRUSH: return dc->brushHandle;
        case OBJ_FONT: return dc->fontHandle;
        default: return nullptr;
    }
}

// The high byte is masked off, so only red, green and blue are kept.
HBRUSH CreateSolidBrush(COLORREF color) {
    auto brush = std::make_shared<Brush>();
    brush->type = OBJ_BRUSH;
    brush->colour = color & 0x00FFFFFF;
    return static_cast<HBRUSH>(InsertObject(brush));
}

// Uses its own copy of the bitmap, so later drawing on the bitmap does not change the brush, and
// the bitmap can be deleted.
HBRUSH CreatePatternBrush(HBITMAP hbm) {
    cairo_surface_t* copy = BitmapSurface(hbm);
    if (!copy) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    auto brush = std::make_shared<Brush>();
    brush->type = OBJ_BRUSH;
    brush->style = BS_PATTERN;
    brush->pattern = copy;
    return static_cast<HBRUSH>(InsertObject(brush));
}

// An out-of-range index gives 0, which is black.
COLORREF GetSysColor(int nIndex) {
    return nIndex >= 0 && nIndex < kSystemColours ? kSystemColourValues[nIndex] : 0;
}

// Returns the stock brush, so DeleteObject on it reports success but keeps it.
HBRUSH GetSysColorBrush(int nIndex) {
    if (nIndex < 0 || nIndex >= kSystemColours) return nullptr;
    MakeStockObjects();
    return static_cast<HBRUSH>(g_systemBrushes[nIndex]);
}

// Defines a setter that returns the previous value and a getter, both under the GDI lock. Either
// returns 0 for an unknown DC.
#define QV_DC_FIELD(Type, Getter, Setter, field)            \
    Type Setter(HDC hdc, Type value) {                      \
        std::lock_guard<std::recursive_mutex> guard(GdiLock()); \
        auto dc = LookupDC(hdc);                            \
        if (!dc) return 0;                                  \
        Type old = dc->field;                               \
        dc->field = value;                                  \
        return old;                                         \
    }                                                       \
    Type Getter(HDC hdc) {                                  \
        std::lock_guard<std::recursive_mutex> guard(GdiLock()); \
        auto dc = LookupDC(hdc);                            \
        return dc ? dc->field : 0;                          \
    }
QV_DC_FIELD(COLORREF, GetTextColor, SetTextColor, textColour)
QV_DC_FIELD(COLORREF, GetBkColor, SetBkColor, backColour)
#undef QV_DC_FIELD

int SetBkMode(HDC hdc, int mode) {
    std::lock_guard<std::recursive_mutex> guard(GdiLock());
    auto dc = LookupDC(hdc);
    // Any mode other than TRANSPARENT or OPAQUE is refused with 0 and leaves the DC unchanged.
    if (!dc || (mode != TRANSPARENT && mode != OPAQUE)) return 0;
    int old = dc->backMode;
    dc->backMode = mode;
    return old;
}

int GetBkMode(HDC hdc) {
    std::lock_guard<std::recursive_mutex> guard(GdiLock());
    auto dc = LookupDC(hdc);
    return dc ? dc->backMode : 0;
}

// Stores the previous brush origin in lppt when lppt is given.
BOOL SetBrushOrgEx(HDC hdc, int x, int y, LPPOINT lppt) {
    std::lock_guard<std::recursive_mutex> guard(GdiLock());
    auto dc = LookupDC(hdc);
    if (!dc) return FALSE;
    if (lppt) *lppt = dc->brushOrigin;
    dc->brushOrigin = POINT{x, y};
    return TRUE;
}

BOOL SetViewportOrgEx(HDC hdc, int x, int y, LPPOINT lppt) {
    std::lock_guard<std::recursive_mutex> guard(GdiLock());
    auto dc = LookupDC(hdc);
    if (!dc) return FALSE;
    if (lppt) *lppt = dc->viewport;
    dc->viewport = POINT{x, y};
    return TRUE;
}

BOOL GetViewportOrgEx(HDC hdc, LPPOINT lppoint) {
    std::lock_guard<std::recursive_mutex> guard(GdiLock());
    auto dc = LookupDC(hdc);
    if (!dc || !lppoint) return FALSE;
    *lppoint = dc->viewport;
    return TRUE;
}

// Pushes a snapshot of the brush, font, colours, modes, origins and clip, but not the bitmap.
// Returns the new depth, counting from 1.
int SaveDC(HDC hdc) {
    std::lock_guard<std::recursive_mutex> guard(GdiLock());
    auto dc = LookupDC(hdc);
    if (!dc) return 0;
    dc->saved.push_back(DeviceContext::Saved{dc->brush, dc->brushHandle, dc->font, dc->fontHandle, dc->textColour,
                                             dc->backColour, dc->backMode, dc->brushOrigin, dc->viewport, dc->clip});
    return static_cast<int>(dc->saved.size());
}

// A positive level picks that snapshot, counting from 1; a negative one counts back from the
// newest. With 3 snapshots, -1 picks index 2 and 2 picks index 1. Level 0 wraps to a huge index
// and fails. The chosen snapshot and every later one are dropped.
BOOL RestoreDC(HDC hdc, int nSavedDC) {
    std::lock_guard<std::recursive_mutex> guard(GdiLock());
    auto dc = LookupDC(hdc);
    if (!dc || dc->saved.empty()) return FALSE;
    size_t index = nSavedDC < 0 ? dc->saved.size() + static_cast<size_t>(nSavedDC) : static_cast<size_t>(nSavedDC) - 1;
    if (index >= dc->saved.size()) return FALSE;
    const auto& s = dc->saved[index];
    if (dc->brush) --dc->brush->selections;
    if (dc->font) --dc->font->selections;
    dc->brush = s.brush;
    dc->brushHandle = s.brushHandle;
    dc->font = s.font;
    dc->fontHandle = s.fontHandle;
    if (dc->brush) ++dc->brush->selections;
    if (dc->font) ++dc->font->selections;
    dc->textColour = s.textColour;
    dc->backColour = s.backColour;
    dc->backMode = s.backMode;
    dc->brushOrigin = s.brushOrigin;
    dc->viewport = s.viewport;
    dc->clip = s.clip;
    dc->saved.resize(index);
    return TRUE;
}

int IntersectClipRect(HDC hdc, int left, int top, int right, int bottom) {
    std::lock_guard<std::recursive_mutex> guard(GdiLock());
    auto dc = LookupDC(hdc);
    if (!dc) return 0;
    // The rectangle is shifted by the viewport before it is intersected with the DC's current
    // clip.
    RECT wanted{left + dc->viewport.x, top + dc->viewport.y, right + dc->viewport.x, bottom + dc->viewport.y};
    RECT both;
    if (!IntersectRect(&both, &dc->clip, &wanted)) {
        dc->clip = RECT{0, 0, 0, 0};
        return 1;  // NULLREGION
    }
    dc->clip = both;
    return 2;  // SIMPLEREGION
}

// Returns 0 for a missing rect or an unknown brush, and 1 when the DC has nothing to draw on or
// the brush is null. Right and bottom are exclusive.
int FillRect(HDC hDC, const RECT* lprc, HBRUSH hbr) {
    auto brush = ResolveBrush(hbr);
    if (!lprc || !brush) return 0;
    Canvas canvas(hDC);
    if (!canvas.cr) return canvas.dc ? 1 : 0;
    // canvas.origin already contains the viewport, so it is taken out again to anchor the pattern
    // at brushOrigin in client space. An origin of (10,20) with a viewport of (5,5) and brush
    // origin (0,0) anchors it at (5,15).
    if (!SetBrushSource(canvas.cr, *brush, POINT{canvas.origin.x + canvas.dc->brushOrigin.x - canvas.dc->viewport.x,
                                                 canvas.origin.y + canvas.dc->brushOrigin.y - canvas.dc->viewport.y}))
        return 1;
    ApplyRect(canvas.cr, canvas.origin.x + lprc->left, canvas.origin.y + lprc->top, lprc->right - lprc->left,
              lprc->bottom - lprc->top);
    cairo_fill(canvas.cr);
    canvas.MarkChanged();
    return 1;
}

// Draws four 1-pixel strips along the inside edges, in the order top, bottom, left, right. The
// first strip that fails stops the frame with 0.
int FrameRect(HDC hDC, const RECT* lprc, HBRUSH hbr) {
    if (!lprc) return 0;
    RECT edges[4] = {{lprc->left, lprc->top, lprc->right, lprc->top + 1},
                     {lprc->left, lprc->bottom - 1, lprc->right, lprc->bottom},
                     {lprc->left, lprc->top, lprc->left + 1, lprc->bottom},
                     {lprc->right - 1, lprc->top, lprc->right, lprc->bottom}};
    for (const RECT& edge : edges)
        if (!FillRect(hDC, &edge, hbr)) return 0;
    return 1;
}

BOOL DrawFocusRect(HDC hDC, const RECT* lprc) {
    if (!lprc) return FALSE;
    Canvas canvas(hDC);
    if (!canvas.cr) return canvas.dc ? TRUE : FALSE;
    cairo_set_source_rgb(canvas.cr, 0, 0, 0);
    cairo_set_line_width(canvas.cr, 1);
    const double dash[] = {1.0};
    cairo_set_dash(canvas.cr, dash, 1, 0);
    cairo_rectangle(canvas.cr, canvas.origin.x + lprc->left + 0.5, canvas.origin.y + lprc->top + 0.5,
                    lprc->right - lprc->left - 1, lprc->bottom - lprc->top - 1);
    cairo_stroke(canvas.cr);
    canvas.MarkChanged();
    return TRUE;
}

// BLACKNESS and WHITENESS fill with a fixed colour, and PATCOPY fills with the DC's brush. Any
// other operation returns FALSE. A PATCOPY with no brush or a null brush returns TRUE without
// drawing.
BOOL PatBlt(HDC hdc, int x, int y, int w, int h, DWORD rop) {
    Canvas canvas(hdc);
    if (!canvas.dc) return FALSE;
    if (!canvas.cr) return TRUE;
    if (rop == BLACKNESS)
        cairo_set_source_rgb(canvas.cr, 0, 0, 0);
    else if (rop == WHITENESS)
        cairo_set_source_rgb(canvas.cr, 1, 1, 1);
    else if (rop != PATCOPY || !canvas.dc->brush || !SetBrushSource(canvas.cr, *canvas.dc->brush, canvas.origin))
        return rop == PATCOPY;
    ApplyRect(canvas.cr, canvas.origin.x + x, canvas.origin.y + y, w, h);
    cairo_fill(canvas.cr);
    canvas.MarkChanged();
    return TRUE;
}

namespace {

// Copies (or blends) a rectangle of one DC into another, scaling when the sizes differ.
BOOL Transfer(HDC hdcDest, int xDest, int yDest, int wDest, int hDest, HDC hdcSrc, int xSrc, int ySrc, int wSrc,
              int hSrc, bool blend, double alpha) {
    // A source of zero width or height succeeds without drawing.
    if (wSrc == 0 || hSrc == 0) return TRUE;
    cairo_surface_t* source = nullptr;
    POINT sourceOrigin{};
    {
        Canvas from(hdcSrc);
        if (!from.dc) {
            SetLastError(ERROR_INVALID_HANDLE);
            return FALSE;
        }
        // A source DC with no surface, such as a screen DC, succeeds without drawing.
        if (!from.surface) return TRUE;
        // a copy of the source, so that a DC can blit onto itself and the locks are not nested
        cairo_surface_t* part = cairo_image_surface_create(cairo_image_surface_get_format(from.surface),
                                                           std::abs(wSrc), std::abs(hSrc));
        cairo_t* cr = cairo_create(part);
        cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
        // The offset puts the requested source corner at (0, 0) of the copy.
        cairo_set_source_surface(cr, from.surface, -(from.origin.x + xSrc), -(from.origin.y + ySrc));
        cairo_paint(cr);
        cairo_destroy(cr);
        source = part;
        sourceOrigin = from.origin;
    }
    (void)sourceOrigin;
    // The destination is resolved only after the source Canvas has gone out of scope.
    Canvas to(hdcDest);
    if (!to.dc) {
        cairo_surface_destroy(source);
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    if (to.cr) {
        // Maps source pixels onto the destination rectangle. A wDest of 200 with a wSrc of 100
        // scales x by 2, and clipping to the source size in the scaled space limits painting to
        // the destination rectangle.
        cairo_translate(to.cr, to.origin.x + xDest, to.origin.y + yDest);
        cairo_scale(to.cr, static_cast<double>(wDest) / wSrc, static_cast<double>(hDest) / hSrc);
        cairo_set_source_surface(to.cr, source, 0, 0);
        cairo_rectangle(to.cr, 0, 0, wSrc, hSrc);
        cairo_clip(to.cr);
        // Blending composites over the destination at the given constant alpha. A plain copy
        // replaces the destination's pixels, alpha included.
        if (blend) {
            cairo_set_operator(to.cr, CAIRO_OPERATOR_OVER);
            cairo_paint_with_alpha(to.cr, alpha);
        } else {
            cairo_set_operator(to.cr, CAIRO_OPERATOR_SOURCE);
            cairo_paint(to.cr);
        }
        to.MarkChanged();
    }
    cairo_surface_destroy(source);
    return TRUE;
}

}  // namespace

BOOL BitBlt(HDC hdc, int x, int y, int cx, int cy, HDC hdcSrc, int x1, int y1, DWORD rop) {
    // The pattern operations ignore the source and go to PatBlt. Apart from those, only SRCCOPY is
    // supported, copying at equal size.
    if (rop == BLACKNESS || rop == WHITENESS || rop == PATCOPY) return PatBlt(hdc, x, y, cx, cy, rop);
    if (rop != SRCCOPY) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    return Transfer(hdc, x, y, cx, cy, hdcSrc, x1, y1, cx, cy, false, 1.0);
}

BOOL StretchBlt(HDC hdcDest, int xDest, int yDest, int wDest, int hDest, HDC hdcSrc, int xSrc, int ySrc, int wSrc,
                int hSrc, DWORD rop) {
    if (rop != SRCCOPY) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    return Transfer(hdcDest, xDest, yDest, wDest, hDest, hdcSrc, xSrc, ySrc, wSrc, hSrc, false, 1.0);
}

BOOL AlphaBlend(HDC hdcDest, int xoriginDest, int yoriginDest, int wDest, int hDest, HDC hdcSrc, int xoriginSrc,
                int yoriginSrc, int wSrc, int hSrc, BLENDFUNCTION ftn) {
    // Only AC_SRC_OVER is accepted, and negative sizes are refused. SourceConstantAlpha is scaled
    // to 0..1, so 128 gives about 0.502.
    if (ftn.BlendOp != AC_SRC_OVER || wDest < 0 || hDest < 0 || wSrc < 0 || hSrc < 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    return Transfer(hdcDest, xoriginDest, yoriginDest, wDest, hDest, hdcSrc, xoriginSrc, yoriginSrc, wSrc, hSrc, true,
                    ftn.SourceConstantAlpha / 255.0);
}

// Returns CLR_INVALID outside the clip or when the DC has nothing to draw on. The surface is
// flushed before its memory is read.
COLORREF GetPixel(HDC hdc, int x, int y) {
    Canvas canvas(hdc);
    if (!canvas.cr) return CLR_INVALID;
    int px = canvas.origin.x + x, py = canvas.origin.y + y;
    double x1, y1, x2, y2;
    cairo_clip_extents(canvas.cr, &x1, &y1, &x2, &y2);
    if (px < x1 || py < y1 || px >= x2 || py >= y2) return CLR_INVALID;
    cairo_surface_flush(canvas.surface);
    const unsigned char* data = cairo_image_surface_get_data(canvas.surface);
    int stride = cairo_image_surface_get_stride(canvas.surface);
    uint32_t pixel;
    std::memcpy(&pixel, data + py * stride + px * 4, 4);
    // Surfaces without alpha count as opaque.
    BYTE a = cairo_image_surface_get_format(canvas.surface) == CAIRO_FORMAT_ARGB32 ? static_cast<BYTE>(pixel >> 24) : 255;
    auto channel = [&](int shift) {
        unsigned value = (pixel >> shift) & 0xFF;
        // Alpha surfaces hold premultiplied colour, so each channel is divided back out: alpha 128
        // with a stored value of 64 gives 64 * 255 / 128 = 127. Alpha 0 and 255 keep the stored
        // value.
        return static_cast<BYTE>(a && a != 255 ? std::min(255u, value * 255 / a) : value);
    };
    return RGB(channel(16), channel(8), channel(0));
}

// Returns the requested colour, not a value read back from the surface.
COLORREF SetPixel(HDC hdc, int x, int y, COLORREF color) {
    Canvas canvas(hdc);
    if (!canvas.cr) return CLR_INVALID;
    SetSourceColour(canvas.cr, color);
    cairo_rectangle(canvas.cr, canvas.origin.x + x, canvas.origin.y + y, 1, 1);
    cairo_fill(canvas.cr);
    canvas.MarkChanged();
    return color;
}

// Fixed answers of 32 bits per pixel and 96 DPI; any other index gives 0.
int GetDeviceCaps(HDC, int index) {
    switch (index) {
        case HORZRES: return ScreenWidth();
        case VERTRES: return ScreenHeight();
        case BITSPIXEL: return 32;
        case LOGPIXELSX:
        case LOGPIXELSY: return 96;
        default: return 0;
    }
}

BOOL GdiFlush() { return TRUE; }

// Copies bitmaps only. A cx or cy of 0 keeps that source dimension, and any other size is scaled
// by cairo. With LR_COPYDELETEORG the source is deleted once the copy exists, which DeleteObject
// refuses while the source is still selected.
HANDLE CopyImage(void* h, UINT type, int cx, int cy, UINT flags) {
    if (type != IMAGE_BITMAP) {
        SetLastError(ERROR_CALL_NOT_IMPLEMENTED);
        return nullptr;
    }
    HBITMAP source = static_cast<HBITMAP>(h);
    cairo_surface_t* copy = BitmapSurface(source);
    if (!copy) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    int width = cairo_image_surface_get_width(copy), height = cairo_image_surface_get_height(copy);
    if ((cx && cx != width) || (cy && cy != height)) {
        cairo_surface_t* scaled = NewSurface(cx ? cx : width, cy ? cy : height,
                                             cairo_image_surface_get_format(copy) == CAIRO_FORMAT_ARGB32);
        cairo_t* cr = cairo_create(scaled);
        cairo_scale(cr, static_cast<double>(cx ? cx : width) / width, static_cast<double>(cy ? cy : height) / height);
        cairo_set_source_surface(cr, copy, 0, 0);
        cairo_paint(cr);
        cairo_destroy(cr);
        cairo_surface_destroy(copy);
        copy = scaled;
    }
    HBITMAP result = BitmapFromSurface(copy);
    if (flags & LR_COPYDELETEORG) DeleteObject(source);
    return static_cast<HANDLE>(static_cast<void*>(result));
}
