// Synthetic scanned pages for the emulated scanner: raw rows or a baseline JPEG encoded by
// libjpeg-turbo, the same bytes for the same page every time.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace qvemu {

struct PageGeometry {
    unsigned width = 0;    // pixels
    unsigned height = 0;   // lines
    unsigned channels = 3; // 3 colour, 1 grey or black-and-white
    unsigned bitsPerChannel = 8;  // 8, or 1 for black-and-white (a set bit is white)
    // Where the page lies on its side of the sheet, in pixels from the side's top left corner.
    unsigned left = 0, top = 0;
    // Sent turned by 180 degrees, as a duplex feeder delivers a back side: its first line is the
    // area's last, right to left.
    bool turned = false;
    unsigned BytesPerLine() const { return bitsPerChannel == 1 ? (width + 7) / 8 : width * channels; }
};

// The page's rows in the order sent, each BytesPerLine() bytes: the area of a side of the sheet,
// a pattern of bands and gradients that differs from page to page (seed), with a black mark in
// the side's top left corner. A black-and-white page sets the bits of its light samples (128 and
// above): 1 is white, 0 black.
std::string RawPage(const PageGeometry& geometry, unsigned seed);
// The raw page as 8-bit samples, channels interleaved; a black-and-white page's set bits as 255
// and the others as 0. For tests that compare images read back from files.
std::vector<unsigned char> PageSamples(const PageGeometry& geometry, unsigned seed);

// The raw page encoded as a baseline JPEG (quality 0..100; 1-bit pages are encoded as grey). With
// `withDnl` the frame header keeps the true height and a DNL marker carrying it is inserted after
// the scan data, as a feeder that learns the page's length only at its end writes it. With
// `imageLines` below the height, the scan data ends after that many lines (whole MCU rows) while
// the frame header and the DNL marker keep the page's height. Empty when the encoder fails.
std::string JpegPage(const PageGeometry& geometry, unsigned seed, int quality, bool withDnl,
                     unsigned imageLines = 0);

// Lower-case hexadecimal SHA-256 of the bytes.
std::string Sha256Hex(const std::string& bytes);

}  // namespace qvemu
