// The GDI+ flat API over cairo: PNG images read from streams (size-checked before decoding),
// clones, GDI bitmaps made from them, and images drawn stretched onto device contexts.
#include "GdiInternal.h"
#include "UiInternal.h"
#include "win/gdiplus.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <string>

namespace Gdiplus {

// Each image owns one cairo surface and destroys it with itself, so GdipDisposeImage releases the
// pixels. Every image made here comes from CopyInto, so its surface is always ARGB32.
struct GpImage {
    cairo_surface_t* surface = nullptr;  // ARGB32, premultiplied
    ~GpImage() {
        if (surface) cairo_surface_destroy(surface);
    }
};

// Holds only the DC handle. Each draw builds a new Canvas from it, so the DC is looked up again on
// every call.
struct GpGraphics {
    HDC hdc = nullptr;
};

namespace {

// 64 << 20 is 67,108,864 bytes. ReadStream stops with OutOfMemory before holding more than that.
constexpr size_t kMaxStreamBytes = 64u << 20;
// A PNG header wider or taller than this is refused before cairo decodes anything. At 16384 x
// 16384 and 4 bytes a pixel, one surface is already 1,073,741,824 bytes.
constexpr uint32_t kMaxSide = 16384;

// Counts startups minus shutdowns, and Started tests it above zero. Tokens start at 1, so the
// first one handed out is never the 0 that GdiplusShutdown ignores.
std::atomic<int> g_startups{0};
std::atomic<ULONG_PTR> g_nextToken{1};

bool Started() { return g_startups.load() > 0; }

// PNG stores its integers high byte first. For example, bytes 00 00 01 00 give 256.
uint32_t BigEndian(const unsigned char* p) {
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
}

// A cursor over bytes already held in memory, passed to cairo's PNG reader as its closure.
struct Reading {
    const std::string* data;
    size_t position;
};

cairo_status_t ReadBytes(void* closure, unsigned char* out, unsigned int length) {
    auto* reading = static_cast<Reading*>(closure);
    // Compares the bytes left with the length by subtraction, so position plus length cannot
    // overflow. A short read fails the whole decode instead of returning part of the data.
    if (reading->data->size() - reading->position < length) return CAIRO_STATUS_READ_ERROR;
    std::memcpy(out, reading->data->data() + reading->position, length);
    reading->position += length;
    return CAIRO_STATUS_SUCCESS;
}

// The stream's bytes from its current position, at most kMaxStreamBytes.
Status ReadStream(IStream* stream, std::string& data) {
    // Reads 64 KiB at a time until a read returns no bytes. A failed read leaves partial data that
    // the caller discards.
    if (!stream) return InvalidParameter;
    unsigned char buffer[65536];
    for (;;) {
        ULONG got = 0;
        if (FAILED(stream->Read(buffer, sizeof buffer, &got))) return Win32Error;
        if (got == 0) return Ok;
        // Checked before appending, so data never grows past the cap. With 67,100,000 bytes held,
        // another 65,536 would make 67,165,536, so the call returns OutOfMemory.
        if (data.size() + got > kMaxStreamBytes) return OutOfMemory;
        data.append(reinterpret_cast<const char*>(buffer), got);
    }
}

// A new image holding a copy of the surface in the one pixel format of every image: 32-bit with
// alpha.
Status CopyInto(cairo_surface_t* source, GpImage** out) {
    *out = nullptr;
    // Whatever format cairo decoded into (with or without alpha) is copied into a new ARGB32
    // surface of the same size.
    cairo_surface_t* copy = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, cairo_image_surface_get_width(source),
                                                       cairo_image_surface_get_height(source));
    // A failed create still returns an error surface object, and that object must be destroyed.
    if (cairo_surface_status(copy) != CAIRO_STATUS_SUCCESS) {
        cairo_surface_destroy(copy);
        return OutOfMemory;
    }
    cairo_t* cr = cairo_create(copy);
    // SOURCE writes each pixel exactly, alpha included, instead of compositing it over the new
    // surface.
    cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
    cairo_set_source_surface(cr, source, 0, 0);
    cairo_paint(cr);
    cairo_destroy(cr);
    // Finishes cairo's drawing so that code reading the surface memory directly sees every pixel.
    cairo_surface_flush(copy);
    // With nothrow, a failed allocation is reported as OutOfMemory instead of throwing.
    auto* made = new (std::nothrow) GpImage();
    if (!made) {
        cairo_surface_destroy(copy);
        return OutOfMemory;
    }
    made->surface = copy;
    *out = made;
    return Ok;
}

// Both stream loaders share this function. On every failure *image stays null, because it is
// cleared before any check.
Status Decode(IStream* stream, GpImage** image) {
    if (!image) return InvalidParameter;
    *image = nullptr;
    if (!Started()) return GdiplusNotInitialized;
    std::string data;
    Status status = ReadStream(stream, data);
    if (status != Ok) return status;
    static const unsigned char kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    if (data.size() < 8 || std::memcmp(data.data(), kSignature, 8) != 0) return UnknownImageFormat;
    // the first chunk must be the header: its size is checked before anything is decoded
    const auto* bytes = reinterpret_cast<const unsigned char*>(data.data());
    // The signature takes 8 bytes. The IHDR length sits at 8 and its type at 12. Width is at 16
    // and height at 20, inside the chunk's 13 data bytes, so at least 29 bytes are needed. The
    // chunk CRC is left for cairo to check.
    if (data.size() < 8 + 8 + 13 || std::memcmp(bytes + 12, "IHDR", 4) != 0) return InvalidParameter;
    uint32_t width = BigEndian(bytes + 16), height = BigEndian(bytes + 20);
    if (width == 0 || height == 0) return InvalidParameter;
    // A zero side is malformed and gives InvalidParameter. A side that is too large gives
    // OutOfMemory.
    if (width > kMaxSide || height > kMaxSide) return OutOfMemory;
    // Reading starts at 0, so cairo sees the signature as well.
    Reading reading{&data, 0};
    cairo_surface_t* decoded = cairo_image_surface_create_from_png_stream(ReadBytes, &reading);
    cairo_status_t result = cairo_surface_status(decoded);
    if (result != CAIRO_STATUS_SUCCESS) {
        cairo_surface_destroy(decoded);
        return result == CAIRO_STATUS_NO_MEMORY ? OutOfMemory : InvalidParameter;
    }
    // The decoded surface is released whether or not the copy succeeds.
    status = CopyInto(decoded, image);
    cairo_surface_destroy(decoded);
    return status;
}

}  // namespace

// Only version 1 is accepted. A caller that asks to suppress the background thread must pass
// output, which is zeroed. Each call adds one to the count and gets the next token.
Status WINAPI GdiplusStartup(ULONG_PTR* token, const GdiplusStartupInput* input, GdiplusStartupOutput* output) {
    if (!token || !input) return InvalidParameter;
    if (input->GdiplusVersion != 1) return UnsupportedGdiplusVersion;
    if (input->SuppressBackgroundThread && !output) return InvalidParameter;
    if (output) *output = GdiplusStartupOutput{};
    ++g_startups;
    *token = g_nextToken++;
    return Ok;
}

void WINAPI GdiplusShutdown(ULONG_PTR token) {
    // Any nonzero token lowers the count by one while the count is above zero.
    if (token && g_startups.load() > 0) --g_startups;
}

namespace DllExports {

// Memory from GdipAlloc must go back through GdipFree, since the two are malloc and free.
void* WINAPI GdipAlloc(size_t size) { return std::malloc(size); }
void WINAPI GdipFree(void* ptr) { std::free(ptr); }

Status WINAPI GdipLoadImageFromStream(IStream* stream, GpImage** image) { return Decode(stream, image); }
Status WINAPI GdipCreateBitmapFromStream(IStream* stream, GpBitmap** bitmap) { return Decode(stream, bitmap); }

Status WINAPI GdipCloneImage(GpImage* image, GpImage** cloneImage) {
    if (!image || !cloneImage) return InvalidParameter;
    // The clone gets its own copy of the pixels, so disposing either image leaves the other
    // intact.
    return CopyInto(image->surface, cloneImage);
}

Status WINAPI GdipDisposeImage(GpImage* image) {
    if (!image) return InvalidParameter;
    delete image;
    return Ok;
}

Status WINAPI GdipGetImageWidth(GpImage* image, UINT* width) {
    if (!image || !width) return InvalidParameter;
    *width = static_cast<UINT>(cairo_image_surface_get_width(image->surface));
    return Ok;
}

Status WINAPI GdipGetImageHeight(GpImage* image, UINT* height) {
    if (!image || !height) return InvalidParameter;
    *height = static_cast<UINT>(cairo_image_surface_get_height(image->surface));
    return Ok;
}

// The background is 0xAARRGGBB. For example, 0xFF0000FF gives opaque blue (r 0, g 0, b 1, a 1). It
// is painted first and the image is painted over it, so transparent pixels show the background. A
// background of 0 leaves them transparent.
Status WINAPI GdipCreateHBITMAPFromBitmap(GpBitmap* bitmap, HBITMAP* hbmReturn, ARGB background) {
    if (!bitmap || !hbmReturn) return InvalidParameter;
    *hbmReturn = nullptr;
    int width = cairo_image_surface_get_width(bitmap->surface), height = cairo_image_surface_get_height(bitmap->surface);
    cairo_surface_t* result = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height);
    if (cairo_surface_status(result) != CAIRO_STATUS_SUCCESS) {
        cairo_surface_destroy(result);
        return OutOfMemory;
    }
    cairo_t* cr = cairo_create(result);
    cairo_set_source_rgba(cr, ((background >> 16) & 0xFF) / 255.0, ((background >> 8) & 0xFF) / 255.0,
                          (background & 0xFF) / 255.0, ((background >> 24) & 0xFF) / 255.0);
    cairo_paint(cr);
    cairo_set_source_surface(cr, bitmap->surface, 0, 0);
    cairo_paint(cr);
    cairo_destroy(cr);
    cairo_surface_flush(result);
    *hbmReturn = plat::ui::BitmapFromSurface(result);
    return Ok;
}

Status WINAPI GdipCreateFromHDC(HDC hdc, GpGraphics** graphics) {
    if (!graphics) return InvalidParameter;
    *graphics = nullptr;
    if (!Started()) return GdiplusNotInitialized;
    // Only checks that the handle is a DC now. Drawing looks the handle up again each time.
    if (!plat::ui::LookupDC(hdc)) return InvalidParameter;
    auto* made = new (std::nothrow) GpGraphics();
    if (!made) return OutOfMemory;
    made->hdc = hdc;
    *graphics = made;
    return Ok;
}

Status WINAPI GdipDeleteGraphics(GpGraphics* graphics) {
    if (!graphics) return InvalidParameter;
    delete graphics;
    return Ok;
}

Status WINAPI GdipDrawImageRectI(GpGraphics* graphics, GpImage* image, INT x, INT y, INT width, INT height) {
    if (!graphics || !image) return InvalidParameter;
    // The canvas holds its locks until the function returns. Without a DC the call fails. Without
    // a cairo context (a hidden window) it succeeds and draws nothing.
    plat::ui::Canvas canvas(graphics->hdc);
    if (!canvas.dc) return InvalidParameter;
    if (!canvas.cr || width == 0 || height == 0) return Ok;
    int sourceWidth = cairo_image_surface_get_width(image->surface);
    int sourceHeight = cairo_image_surface_get_height(image->surface);
    cairo_translate(canvas.cr, canvas.origin.x + x, canvas.origin.y + y);
    // Maps source pixels onto the target size. A 100x50 image drawn at 200x25 scales by 2 and 0.5.
    // Decoded images never have a zero side, so neither division is by zero.
    cairo_scale(canvas.cr, static_cast<double>(width) / sourceWidth, static_cast<double>(height) / sourceHeight);
    cairo_set_source_surface(canvas.cr, image->surface, 0, 0);
    cairo_pattern_set_filter(cairo_get_source(canvas.cr), CAIRO_FILTER_BILINEAR);
    // PAD repeats the edge pixels, so bilinear filtering at the borders does not fade into
    // transparency.
    cairo_pattern_set_extend(cairo_get_source(canvas.cr), CAIRO_EXTEND_PAD);
    // A rectangle in source units, which the scale turns into exactly the target rectangle.
    cairo_rectangle(canvas.cr, 0, 0, sourceWidth, sourceHeight);
    cairo_fill(canvas.cr);
    canvas.MarkChanged();
    return Ok;
}

}  // namespace DllExports
}  // namespace Gdiplus
