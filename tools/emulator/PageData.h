// Synthetic scanned pages for the emulated scanner: raw rows or a baseline JPEG encoded by
// libjpeg-turbo, the same bytes for the same page every time.
#pragma once

#include <cstdint>
#include <string>

namespace qvemu {

struct PageGeometry {
    unsigned width = 0;    // pixels
    unsigned height = 0;   // lines
    unsigned channels = 3; // 3 colour, 1 grey or black-and-white
    unsigned bitsPerChannel = 8;  // 8, or 1 for black-and-white
    unsigned BytesPerLine() const { return bitsPerChannel == 1 ? (width + 7) / 8 : width * channels; }
};

// The page's rows, top to bottom, each BytesPerLine() bytes: a pattern of bands and gradients
// that differs from page to page (seed).
std::string RawPage(const PageGeometry& geometry, unsigned seed);

// The raw page encoded as a baseline JPEG (quality 0..100; 1-bit pages are encoded as grey). With
// `withDnl` the frame header keeps the true height and a DNL marker carrying it is inserted after
// the scan data, as a feeder that learns the page's length only at its end writes it. Empty when
// the encoder fails.
std::string JpegPage(const PageGeometry& geometry, unsigned seed, int quality, bool withDnl);

// Lower-case hexadecimal SHA-256 of the bytes.
std::string Sha256Hex(const std::string& bytes);

}  // namespace qvemu
