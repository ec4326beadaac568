// Pages as image files.
#include "tools/scan/ImageFiles.h"

#include <png.h>

#include <csetjmp>

namespace qvscan {

bool WritePnm(std::FILE* out, const PageImage& page) {
    if (page.rows.size() < size_t(page.height) * page.stride || page.stride < page.LineBytes()) return false;
    const char* magic = page.bits == 1 ? "P4" : page.channels == 3 ? "P6" : "P5";
    if (page.bits == 1)
        std::fprintf(out, "%s\n%u %u\n", magic, page.width, page.height);
    else
        std::fprintf(out, "%s\n%u %u\n255\n", magic, page.width, page.height);
    const size_t line = page.LineBytes();
    for (unsigned y = 0; y < page.height; ++y)
        if (std::fwrite(page.rows.data() + size_t(y) * page.stride, 1, line, out) != line) return false;
    return std::fflush(out) == 0;
}

namespace {

void PngError(png_structp png, png_const_charp message) {
    auto* error = static_cast<std::string*>(png_get_error_ptr(png));
    if (error) *error = message ? message : "libpng error";
    png_longjmp(png, 1);
}

void PngWarning(png_structp, png_const_charp) {}

}  // namespace

// Only plain values live across the setjmp: libpng's errors jump back here.
static bool WritePngRows(std::FILE* out, const PageImage& page, uint8_t* inverted, size_t lineBytes, std::string* error) {
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, error, PngError, PngWarning);
    if (!png) return false;
    png_infop info = png_create_info_struct(png);
    if (!info || setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, info ? &info : nullptr);
        return false;
    }
    png_init_io(png, out);
    const int type = page.channels == 3 && page.bits != 1 ? PNG_COLOR_TYPE_RGB : PNG_COLOR_TYPE_GRAY;
    png_set_IHDR(png, info, page.width, page.height, page.bits == 1 ? 1 : 8, type, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    for (unsigned y = 0; y < page.height; ++y) {
        const uint8_t* row = page.rows.data() + size_t(y) * page.stride;
        if (page.bits == 1) {
            // PNG's grey 1 is white; the page's set bits are black.
            for (size_t i = 0; i < lineBytes; ++i) inverted[i] = static_cast<uint8_t>(~row[i]);
            row = inverted;
        }
        png_write_row(png, const_cast<png_bytep>(row));
    }
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    return true;
}

bool WritePng(std::FILE* out, const PageImage& page, std::string& error) {
    if (page.rows.size() < size_t(page.height) * page.stride || page.stride < page.LineBytes()) {
        error = "the page's rows are short";
        return false;
    }
    std::vector<uint8_t> inverted(page.LineBytes() + 1);
    if (!WritePngRows(out, page, inverted.data(), page.LineBytes(), &error)) {
        if (error.empty()) error = "libpng failed";
        return false;
    }
    return std::fflush(out) == 0;
}

}  // namespace qvscan
