// Page image formats: PNM headers and PNG through libpng.
#include "tools/scan/ImageFiles.h"

#include <png.h>

#include <csetjmp>
#include <memory>

namespace qvscan {

// The %10u keeps the header's length the same for any height: a colour page 100 wide with height 0
// gives "P6\n100 " followed by nine blanks, "0" and "\n255\n"; P4 has no maximum-value line.
std::string PnmHeader(const PageShape& shape, unsigned height) {
    char text[64];
    if (shape.bits == 1)
        std::snprintf(text, sizeof text, "P4\n%u %10u\n", shape.width, height);
    else
        std::snprintf(text, sizeof text, "%s\n%u %10u\n255\n", shape.channels == 3 ? "P6" : "P5", shape.width, height);
    return text;
}

namespace {

// libpng calls this on an error: the message goes to the caller's string, and the longjmp lands at
// the setjmp in WritePngRows.
void PngError(png_structp png, png_const_charp message) {
    auto* error = static_cast<std::string*>(png_get_error_ptr(png));
    if (error) *error = message ? message : "libpng error";
    png_longjmp(png, 1);
}

// Warnings are dropped.
void PngWarning(png_structp, png_const_charp) {}

// Only plain values live across the setjmp: libpng's errors jump back here. `row` holds a line.
bool WritePngRows(std::FILE* rows, std::FILE* out, const PageShape& shape, unsigned height, uint8_t* row,
                  std::string* error) {
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, error, PngError, PngWarning);
    if (!png) return false;
    png_infop info = png_create_info_struct(png);
    // A later libpng error comes back here with setjmp non-zero: the structures are destroyed and
    // the write fails. info is null when its own creation failed.
    if (!info || setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, info ? &info : nullptr);
        return false;
    }
    png_init_io(png, out);
    // A bitmap is 1-bit grey even when it has 3 channels; otherwise each sample is 8 bits, RGB for
    // 3 channels and grey for 1.
    const int type = shape.channels == 3 && shape.bits != 1 ? PNG_COLOR_TYPE_RGB : PNG_COLOR_TYPE_GRAY;
    png_set_IHDR(png, info, shape.width, height, shape.bits == 1 ? 1 : 8, type, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    const size_t line = shape.LineBytes();
    for (unsigned y = 0; y < height; ++y) {
        // A short read, at the end of the spool or on an error, fails the page.
        if (std::fread(row, 1, line, rows) != line) {
            if (error) *error = "a row of the page could not be read back";
            png_destroy_write_struct(&png, &info);
            return false;
        }
        // PNG's grey 1 is white, as the page's set bits are.
        png_write_row(png, row);
    }
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    return true;
}

}  // namespace

bool WritePngFrom(std::FILE* rows, std::FILE* out, const PageShape& shape, unsigned height, std::string& error) {
    std::unique_ptr<uint8_t[]> row(new uint8_t[shape.LineBytes() + 1]);
    if (!WritePngRows(rows, out, shape, height, row.get(), &error)) {
        // A failure that libpng did not describe, such as png_create_write_struct returning null,
        // still gets a message.
        if (error.empty()) error = "libpng failed";
        return false;
    }
    // Data libpng wrote may still sit in the stream's buffer; only the flush and ferror show a
    // failed write.
    if (std::fflush(out) != 0 || std::ferror(out)) {
        error = "the image could not be written";
        return false;
    }
    return true;
}

}  // namespace qvscan
