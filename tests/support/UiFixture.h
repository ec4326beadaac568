// What tests of windows and dialogs need around the window runtime: the input script and the files
// the runtime writes under the root's ui/ folder, pixels of the pictures it writes, and copies of
// pictures for people to review.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

namespace qvtest {

// The runtime's folder of the current platform root. Thread-bound (a test's own root).
class UiFiles {
public:
    // Writes the input script (one step a line).
    void Script(const std::string& steps) const;
    // A file under <root>/ui/, empty when it does not exist.
    std::string Read(const std::string& relative) const;
    std::string Path(const std::string& relative) const;
    // The state texts under windows/ written by this process, in creation order of the windows.
    std::vector<std::string> WindowStates() const;
};

// A PNG picture's pixels (cairo reads it). Thread-bound.
class Picture {
public:
    explicit Picture(const std::string& path);
    bool Loaded() const { return m_width > 0; }
    int Width() const { return m_width; }
    int Height() const { return m_height; }
    // The pixel as a GDI colour (CLR_INVALID outside).
    COLORREF Pixel(int x, int y) const;

private:
    int m_width = 0;
    int m_height = 0;
    std::vector<uint32_t> m_pixels;
};

// Whether two colours differ by at most `tolerance` in each channel.
bool Near(COLORREF a, COLORREF b, int tolerance = 24);

// Copies a picture into the build's review folder (QV_REVIEW_DIR) under `name`, for a person to
// look at; the tests never compare pictures byte for byte.
void KeepForReview(const std::string& path, const std::string& name);

}  // namespace qvtest
