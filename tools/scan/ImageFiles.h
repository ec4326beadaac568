// Pages as image files: PNM (P6 colour, P5 grey, P4 bitmap with 1 for black) and PNG through
// libpng (1-bit pages grey with 1 for white). Reentrant.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace qvscan {

struct PageImage {
    unsigned width = 0;   // pixels
    unsigned height = 0;  // lines
    unsigned channels = 3;  // 3 colour, 1 grey or bitmap
    unsigned bits = 8;      // 8, or 1 for a bitmap whose set bits are black
    size_t stride = 0;      // bytes from one line to the next in `rows`
    std::vector<uint8_t> rows;
    size_t LineBytes() const { return bits == 1 ? (size_t(width) + 7) / 8 : size_t(width) * channels; }
};

bool WritePnm(std::FILE* out, const PageImage& page);
bool WritePng(std::FILE* out, const PageImage& page, std::string& error);

}  // namespace qvscan
