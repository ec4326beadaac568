// GDI+: the start-up calls, images and bitmaps read from streams (PNG, decoded by cairo), their
// GDI bitmaps, and drawing an image stretched onto a device context. The classes are thin
// wrappers over the flat API (Gdiplus::DllExports), as in the system's headers. Images larger
// than 16384 x 16384 pixels, or streams over 64 MiB, are refused (OutOfMemory); formats other
// than PNG give UnknownImageFormat. "Gdiplus.dll" answers LoadLibraryW (unless the root lists it
// in system/missing-libraries).
#pragma once

#include <new>

#include "win/gdi.h"
#include "win/objidl.h"

namespace Gdiplus {

typedef DWORD ARGB;
typedef float REAL;
typedef int INT;
typedef UINT UINT32;

enum Status {
    Ok = 0,
    GenericError = 1,
    InvalidParameter = 2,
    OutOfMemory = 3,
    ObjectBusy = 4,
    InsufficientBuffer = 5,
    NotImplemented = 6,
    Win32Error = 7,
    WrongState = 8,
    Aborted = 9,
    FileNotFound = 10,
    ValueOverflow = 11,
    AccessDenied = 12,
    UnknownImageFormat = 13,
    FontFamilyNotFound = 14,
    FontStyleNotFound = 15,
    NotTrueTypeFont = 16,
    UnsupportedGdiplusVersion = 17,
    GdiplusNotInitialized = 18,
    PropertyNotFound = 19,
    PropertyNotSupported = 20
};

typedef void(WINAPI* DebugEventProc)(int level, char* message);

struct GdiplusStartupInput {
    UINT32 GdiplusVersion;
    DebugEventProc DebugEventCallback;
    BOOL SuppressBackgroundThread;
    BOOL SuppressExternalCodecs;
    GdiplusStartupInput(DebugEventProc debugEventCallback = nullptr, BOOL suppressBackgroundThread = FALSE,
                        BOOL suppressExternalCodecs = FALSE)
        : GdiplusVersion(1),
          DebugEventCallback(debugEventCallback),
          SuppressBackgroundThread(suppressBackgroundThread),
          SuppressExternalCodecs(suppressExternalCodecs) {}
};

typedef Status(WINAPI* NotificationHookProc)(ULONG_PTR* token);
typedef void(WINAPI* NotificationUnhookProc)(ULONG_PTR token);

struct GdiplusStartupOutput {
    NotificationHookProc NotificationHook;
    NotificationUnhookProc NotificationUnhook;
};

// Version 1 only (UnsupportedGdiplusVersion otherwise); a background-thread suppression asks for
// an output record (InvalidParameter without one). Every start-up needs its own shutdown.
Status WINAPI GdiplusStartup(ULONG_PTR* token, const GdiplusStartupInput* input, GdiplusStartupOutput* output);
void WINAPI GdiplusShutdown(ULONG_PTR token);

struct GpImage;
struct GpGraphics;
typedef GpImage GpBitmap;

namespace DllExports {
void* WINAPI GdipAlloc(size_t size);
void WINAPI GdipFree(void* ptr);
Status WINAPI GdipLoadImageFromStream(IStream* stream, GpImage** image);
Status WINAPI GdipCloneImage(GpImage* image, GpImage** cloneImage);
Status WINAPI GdipDisposeImage(GpImage* image);
Status WINAPI GdipGetImageWidth(GpImage* image, UINT* width);
Status WINAPI GdipGetImageHeight(GpImage* image, UINT* height);
Status WINAPI GdipCreateBitmapFromStream(IStream* stream, GpBitmap** bitmap);
Status WINAPI GdipCreateHBITMAPFromBitmap(GpBitmap* bitmap, HBITMAP* hbmReturn, ARGB background);
Status WINAPI GdipCreateFromHDC(HDC hdc, GpGraphics** graphics);
Status WINAPI GdipDeleteGraphics(GpGraphics* graphics);
Status WINAPI GdipDrawImageRectI(GpGraphics* graphics, GpImage* image, INT x, INT y, INT width, INT height);
}  // namespace DllExports

// GDI+ objects are allocated with GdipAlloc: new answers null when that fails.
class GdiplusBase {
public:
    void* operator new(size_t size) noexcept { return DllExports::GdipAlloc(size); }
    void* operator new[](size_t size) noexcept { return DllExports::GdipAlloc(size); }
    void operator delete(void* p) noexcept { DllExports::GdipFree(p); }
    void operator delete[](void* p) noexcept { DllExports::GdipFree(p); }
};

class Color {
public:
    Color() : m_argb(0xFF000000u) {}
    Color(ARGB argb) : m_argb(argb) {}
    Color(BYTE r, BYTE g, BYTE b) : m_argb(0xFF000000u | (DWORD(r) << 16) | (DWORD(g) << 8) | b) {}
    Color(BYTE a, BYTE r, BYTE g, BYTE b) : m_argb((DWORD(a) << 24) | (DWORD(r) << 16) | (DWORD(g) << 8) | b) {}
    ARGB GetValue() const { return m_argb; }

private:
    ARGB m_argb;
};

class Rect {
public:
    Rect() : X(0), Y(0), Width(0), Height(0) {}
    Rect(INT x, INT y, INT width, INT height) : X(x), Y(y), Width(width), Height(height) {}
    INT X, Y, Width, Height;
};

class Image : public GdiplusBase {
public:
    explicit Image(IStream* stream, BOOL useEmbeddedColorManagement = FALSE) : m_native(nullptr) {
        (void)useEmbeddedColorManagement;
        m_status = DllExports::GdipLoadImageFromStream(stream, &m_native);
    }
    virtual ~Image() { DllExports::GdipDisposeImage(m_native); }
    static Image* FromStream(IStream* stream, BOOL useEmbeddedColorManagement = FALSE) {
        return new Image(stream, useEmbeddedColorManagement);
    }
    // A copy of the image (null when it cannot be made).
    Image* Clone() {
        GpImage* copy = nullptr;
        m_status = DllExports::GdipCloneImage(m_native, &copy);
        return m_status == Ok ? new Image(copy, Ok) : nullptr;
    }
    UINT GetWidth() {
        UINT width = 0;
        m_status = DllExports::GdipGetImageWidth(m_native, &width);
        return width;
    }
    UINT GetHeight() {
        UINT height = 0;
        m_status = DllExports::GdipGetImageHeight(m_native, &height);
        return height;
    }
    Status GetLastStatus() {
        Status last = m_status;
        m_status = Ok;
        return last;
    }
    Image(const Image&) = delete;
    Image& operator=(const Image&) = delete;

protected:
    Image(GpImage* native, Status status) : m_native(native), m_status(status) {}
    Image() : m_native(nullptr), m_status(Ok) {}
    GpImage* m_native;
    Status m_status = Ok;
    friend class Graphics;
};

class Bitmap : public Image {
public:
    explicit Bitmap(IStream* stream, BOOL useEmbeddedColorManagement = FALSE) {
        (void)useEmbeddedColorManagement;
        m_status = DllExports::GdipCreateBitmapFromStream(stream, &m_native);
    }
    static Bitmap* FromStream(IStream* stream, BOOL useEmbeddedColorManagement = FALSE) {
        return new Bitmap(stream, useEmbeddedColorManagement);
    }
    // A 32-bit GDI bitmap of the image drawn over the background colour.
    Status GetHBITMAP(const Color& colorBackground, HBITMAP* hbmReturn) {
        return m_status = DllExports::GdipCreateHBITMAPFromBitmap(m_native, hbmReturn, colorBackground.GetValue());
    }
};

class Graphics : public GdiplusBase {
public:
    explicit Graphics(HDC hdc) : m_native(nullptr) { m_status = DllExports::GdipCreateFromHDC(hdc, &m_native); }
    ~Graphics() { DllExports::GdipDeleteGraphics(m_native); }
    static Graphics* FromHDC(HDC hdc) { return new Graphics(hdc); }
    // Draws the whole image stretched over the rectangle (bilinear filtering).
    Status DrawImage(Image* image, INT x, INT y, INT width, INT height) {
        return m_status = DllExports::GdipDrawImageRectI(m_native, image ? image->m_native : nullptr, x, y, width, height);
    }
    Status DrawImage(Image* image, const Rect& rect) { return DrawImage(image, rect.X, rect.Y, rect.Width, rect.Height); }
    Status GetLastStatus() {
        Status last = m_status;
        m_status = Ok;
        return last;
    }
    Graphics(const Graphics&) = delete;
    Graphics& operator=(const Graphics&) = delete;

private:
    GpGraphics* m_native;
    Status m_status = Ok;
};

}  // namespace Gdiplus
