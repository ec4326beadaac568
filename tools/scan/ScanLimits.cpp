// The scan command's settings against the device's offer and the command's limits.
#include "tools/scan/ScanLimits.h"

#include <cstdio>

namespace qvscan {

namespace {

// Rounds up to whole mebibytes by adding 2^20 - 1 before the shift, so a limit is never shown
// smaller than it is: 16 MiB plus one byte prints as 17 MiB, and zero prints as 0 MiB.
std::string Megabytes(uint64_t bytes) { return std::to_string((bytes + (uint64_t(1) << 20) - 1) >> 20) + " MiB"; }

}  // namespace

// Zero entries are skipped. A tie goes to the higher value, because an equal distance replaces
// `best` only when it is larger: with {100, 200} and 150 wanted, both lie 50 away and 200 wins. A
// `best` still 0 after the loop means no usable entry, so `wanted` is returned.
unsigned NearestResolution(const std::vector<unsigned>& offered, unsigned wanted) {
    unsigned best = 0;
    uint64_t bestDistance = UINT64_MAX;
    for (unsigned r : offered) {
        if (r == 0) continue;
        // Subtracts the smaller from the larger so the unsigned difference cannot wrap.
        const uint64_t distance = r > wanted ? r - wanted : wanted - r;
        if (distance < bestDistance || (distance == bestDistance && r > best)) {
            best = r;
            bestDistance = distance;
        }
    }
    return best ? best : wanted;
}

bool FitArea(const ScanOptions& o, uint64_t maxWidth, uint64_t maxLength, Area& area, bool& clipped,
             std::string& error) {
    clipped = false;
    area.left = o.left ? MillimetresToDots(*o.left) : 0;
    area.top = o.top ? MillimetresToDots(*o.top) : 0;
    // Checked before the defaults below, which subtract left and top from the maxima and would
    // wrap if either reached them.
    if (area.left >= maxWidth || area.top >= maxLength) {
        error = "the scan area starts outside the source (" + Millimetres(maxWidth) + " x " + Millimetres(maxLength) +
                " mm)";
        return false;
    }
    area.width = o.width ? MillimetresToDots(*o.width) : maxWidth - area.left;
    area.length = o.height ? MillimetresToDots(*o.height) : maxLength - area.top;
    // A given width or height that runs past the source is cut to the rest of the source and
    // reported through `clipped` rather than refused.
    if (area.left + area.width > maxWidth) {
        area.width = maxWidth - area.left;
        clipped = true;
    }
    if (area.top + area.length > maxLength) {
        area.length = maxLength - area.top;
        clipped = true;
    }
    if (area.width == 0 || area.length == 0) {
        error = "the scan area is empty";
        return false;
    }
    return true;
}

// The division truncates: at 150 dpi an area 2550 dots wide gives 150 * 2550 / 300 = 1275 pixels,
// which is 3825 bytes a line in Color and (1275 + 7) / 8 = 160 in Lineart.
PageSize PageSizeOf(const Area& area, unsigned resolution, Mode mode) {
    PageSize page;
    page.pixels = uint64_t(resolution) * area.width / 300;
    page.lines = uint64_t(resolution) * area.length / 300;
    const uint64_t bits = mode == Mode::Color ? 24 : mode == Mode::Gray ? 8 : 1;
    page.lineBytes = (page.pixels * bits + 7) / 8;
    return page;
}

// The checks run in this order, and the first that fails supplies the message.
bool CheckPageSize(const PageSize& page, uint64_t backSideLines, Format format, std::string& error) {
    if (page.pixels == 0 || page.lines == 0) {
        error = "the scan area holds no pixel at this resolution";
        return false;
    }
    if (page.lineBytes > kMaxLineBytes) {
        error = "a line of this page takes " + Megabytes(page.lineBytes) + ", more than the " +
                Megabytes(kMaxLineBytes) + " the command reads at once: scan a narrower area or at a lower resolution";
        return false;
    }
    if (backSideLines > 0 && backSideLines * page.lineBytes > kMaxHeldBytes) {
        error = "a back side of this job takes " + Megabytes(backSideLines * page.lineBytes) +
                ", more than the " + Megabytes(kMaxHeldBytes) +
                " the command may hold to turn it: scan a narrower area or at a lower resolution";
        return false;
    }
    if (format == Format::Png && (page.pixels > kMaxPngPixels || page.lines > kMaxPngPixels)) {
        error = "a PNG holds at most " + std::to_string(kMaxPngPixels) + " pixels a side; this page is " +
                std::to_string(page.pixels) + " x " + std::to_string(page.lines) + ": use --format pnm";
        return false;
    }
    if (page.pixels > UINT32_MAX || page.lines > UINT32_MAX) {
        error = "the page is larger than the scanner's records can describe";
        return false;
    }
    return true;
}

// 2550 dots prints as 2550 * 25.4 / 300 = 215.9.
std::string Millimetres(uint64_t dots) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f", static_cast<double>(dots) * 25.4 / 300.0);
    return text;
}

}  // namespace qvscan
