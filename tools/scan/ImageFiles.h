// Page image formats: PNM (P6 colour, P5 grey, P4 bitmap with 1 for black) and PNG through libpng
// (1-bit pages grey with 1 for white, as the scanner's bitmaps). Reentrant.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

namespace qvscan {

// What one row of a page holds.
struct PageShape {
    unsigned width = 0;     // pixels
    unsigned channels = 3;  // 3 colour, 1 grey or bitmap
    unsigned bits = 8;      // 8, or 1 for a bitmap whose set bits are white
    size_t LineBytes() const { return bits == 1 ? (size_t(width) + 7) / 8 : size_t(width) * channels; }
};

// The PNM header of a page of `height` lines. The height always takes 10 characters (blanks
// before the digits, which PNM allows between its numbers), so a header written before the page
// ends can be written again in place with the true height.
std::string PnmHeader(const PageShape& shape, unsigned height);

// Writes a PNG of `height` lines whose rows, LineBytes() bytes each, are read in order from `rows`.
// False with a message when a row cannot be read or libpng or a write fails.
bool WritePngFrom(std::FILE* rows, std::FILE* out, const PageShape& shape, unsigned height, std::string& error);

}  // namespace qvscan
