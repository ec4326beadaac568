// Test helpers around the window runtime's files and pictures.
#include "tests/support/UiFixture.h"

#include "tools/commandkit/StatusLayout.h"

#include <cairo.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/root.h"

namespace qvtest {

namespace {
std::string Folder() { return qvkit::UiFolder(); }
}  // namespace

void UiFiles::Script(const std::string& steps) const { qvkit::WriteUiScript(steps); }

std::string UiFiles::Path(const std::string& relative) const { return Folder() + "/" + relative; }

std::string UiFiles::Read(const std::string& relative) const { return qvkit::ReadUiFile(relative); }

// Returns only the texts of files named "<this process id>-<serial>…" with extension .txt, and
// orders them by serial; a missing windows/ folder sets ec and yields an empty list.
std::vector<std::string> UiFiles::WindowStates() const {
    std::vector<std::pair<long, std::string>> found;
    std::string prefix = std::to_string(GetCurrentProcessId()) + "-";
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(Folder() + "/windows", ec)) {
        std::string name = entry.path().filename().string();
        if (name.rfind(prefix, 0) != 0 || entry.path().extension() != ".txt") continue;
        // std::stol reads the leading digits and stops at the dot, so "1234-7.txt" with prefix
        // "1234-" gives serial 7.
        long serial = std::stol(name.substr(prefix.size()));
        found.emplace_back(serial, Read("windows/" + name));
    }
    // Sorting by the numeric serial puts serial 10 after 9, which a sort on the names would not.
    std::sort(found.begin(), found.end());
    std::vector<std::string> states;
    for (auto& [serial, text] : found) states.push_back(text);
    return states;
}

// Painting the PNG onto a new ARGB32 surface gives one 32-bit pixel layout whatever format cairo
// loaded; on a load failure the width stays 0, so Loaded() is false.
Picture::Picture(const std::string& path) {
    cairo_surface_t* surface = cairo_image_surface_create_from_png(path.c_str());
    if (cairo_surface_status(surface) == CAIRO_STATUS_SUCCESS) {
        cairo_surface_t* argb = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, cairo_image_surface_get_width(surface),
                                                           cairo_image_surface_get_height(surface));
        cairo_t* cr = cairo_create(argb);
        cairo_set_source_surface(cr, surface, 0, 0);
        cairo_paint(cr);
        cairo_destroy(cr);
        // The painted pixels must be flushed to memory before the data pointer is read.
        cairo_surface_flush(argb);
        m_width = cairo_image_surface_get_width(argb);
        m_height = cairo_image_surface_get_height(argb);
        const unsigned char* data = cairo_image_surface_get_data(argb);
        int stride = cairo_image_surface_get_stride(argb);
        // Rows are stepped by stride, since cairo may pad each row beyond width * 4 bytes.
        for (int y = 0; y < m_height; ++y)
            for (int x = 0; x < m_width; ++x) m_pixels.push_back(*reinterpret_cast<const uint32_t*>(data + y * stride + x * 4));
        cairo_surface_destroy(argb);
    }
    cairo_surface_destroy(surface);
}

COLORREF Picture::Pixel(int x, int y) const {
    if (x < 0 || y < 0 || x >= m_width || y >= m_height) return CLR_INVALID;
    uint32_t p = m_pixels[static_cast<size_t>(y) * m_width + x];
    // ARGB32 keeps red in bits 16–23 and alpha on top, premultiplied: 0xFF102030 gives RGB(0x10,
    // 0x20, 0x30), and alpha is dropped.
    return RGB((p >> 16) & 0xFF, (p >> 8) & 0xFF, p & 0xFF);
}

// Each channel is checked separately: with tolerance 24, red 100 against 124 passes and against
// 125 fails.
bool Near(COLORREF a, COLORREF b, int tolerance) {
    return std::abs(int(GetRValue(a)) - int(GetRValue(b))) <= tolerance &&
           std::abs(int(GetGValue(a)) - int(GetGValue(b))) <= tolerance &&
           std::abs(int(GetBValue(a)) - int(GetBValue(b))) <= tolerance;
}

void KeepForReview(const std::string& path, const std::string& name) {
    std::error_code ec;
    // Failures only set ec and are not reported; a file of the same name is replaced.
    std::filesystem::create_directories(QV_REVIEW_DIR, ec);
    std::filesystem::copy_file(path, std::string(QV_REVIEW_DIR) + "/" + name,
                               std::filesystem::copy_options::overwrite_existing, ec);
}

}  // namespace qvtest
