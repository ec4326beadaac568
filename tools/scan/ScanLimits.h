// The scan command's settings against what the device offers and what the command can hold: the
// nearest offered resolution, the scan area clipped to its source, and a page's size against the
// command's buffers and the image formats. Pure functions; reentrant.
#pragma once

#include "tools/scan/ScanOptions.h"

#include <cstdint>
#include <string>
#include <vector>

namespace qvscan {

// The offered resolution nearest to `wanted` (of two as near, the higher); `wanted` itself when
// nothing is offered.
unsigned NearestResolution(const std::vector<unsigned>& offered, unsigned wanted);

// A scan area in 1/300 inch.
struct Area {
    uint64_t left = 0, top = 0, width = 0, length = 0;
};

// The area of the options (millimetres; a width or height not given is the rest of the source) on
// a source of maxWidth x maxLength (1/300 inch). False with a message when the area starts outside
// the source or is empty; `clipped` when it reached beyond the source and was cut to it.
bool FitArea(const ScanOptions& options, uint64_t maxWidth, uint64_t maxLength, Area& area, bool& clipped,
             std::string& error);

// A page's size at a resolution as the scanner computes it (dots = resolution x 1/300 inch / 300,
// the fraction cut off), here in 64 bits.
struct PageSize {
    uint64_t pixels = 0, lines = 0, lineBytes = 0;
};
PageSize PageSizeOf(const Area& area, unsigned resolution, Mode mode);

// What the command holds in memory: the lines of one read, and for a duplex job the scanner's
// copy of a whole back side, which it turns before handing it out.
constexpr uint64_t kMaxLineBytes = uint64_t(16) << 20;
constexpr uint64_t kMaxHeldBytes = uint64_t(1) << 30;
// libpng's limits of a PNG's width and height.
constexpr uint64_t kMaxPngPixels = 1000000;

// False with a message when the command cannot scan the page: no pixel at all, a line longer than
// it reads at once, a back side of `backSideLines` lines (0: none) larger than it may hold, or a
// size the format cannot carry.
bool CheckPageSize(const PageSize& page, uint64_t backSideLines, Format format, std::string& error);

// Millimetres of a length in 1/300 inch, for messages ("215.9").
std::string Millimetres(uint64_t dots);

}  // namespace qvscan
