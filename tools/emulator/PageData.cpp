// Synthetic pages: raw rows, libjpeg-turbo's baseline JPEG of them, and their SHA-256.
#include "tools/emulator/PageData.h"

#include <openssl/evp.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

#include <jpeglib.h>

namespace qvemu {

namespace {

// The mark in the top left corner of every side, in pixels.
constexpr unsigned kMarkPixels = 16;

unsigned char Sample(unsigned x, unsigned y, unsigned c, unsigned seed) {
    if (x < kMarkPixels && y < kMarkPixels) return 0;
    // Bands every 64 lines, a horizontal gradient, a little texture: compressible like a page.
    unsigned band = (y / 64 + seed) % 5;
    unsigned value = (x * 255u / 4096u + band * 40u + c * 70u + seed * 13u + ((x ^ y) & 7u)) & 0xFFu;
    return static_cast<unsigned char>(value);
}

// The sample of the page's pixel (x, y) in the order sent: from its area on the side, turned
// when the page is.
unsigned char PageSample(const PageGeometry& g, unsigned x, unsigned y, unsigned c, unsigned seed) {
    if (g.turned) {
        x = g.width - 1 - x;
        y = g.height - 1 - y;
    }
    return Sample(g.left + x, g.top + y, c, seed);
}

// The two bytes of a frame height at `at`.
void PutHeight(std::string& bytes, size_t at, unsigned height) {
    bytes[at] = static_cast<char>((height >> 8) & 0xFF);
    bytes[at + 1] = static_cast<char>(height & 0xFF);
}

}  // namespace

std::string RawPage(const PageGeometry& g, unsigned seed) {
    const size_t line = g.BytesPerLine();
    std::string bytes(line * g.height, '\0');
    for (unsigned y = 0; y < g.height; ++y) {
        unsigned char* row = reinterpret_cast<unsigned char*>(&bytes[line * y]);
        if (g.bitsPerChannel == 1) {
            for (unsigned x = 0; x < g.width; ++x)
                if (PageSample(g, x, y, 0, seed) >= 128) row[x / 8] |= static_cast<unsigned char>(0x80u >> (x % 8));
        } else {
            for (unsigned x = 0; x < g.width; ++x)
                for (unsigned c = 0; c < g.channels; ++c) row[x * g.channels + c] = PageSample(g, x, y, c, seed);
        }
    }
    return bytes;
}

std::vector<unsigned char> PageSamples(const PageGeometry& g, unsigned seed) {
    const std::string raw = RawPage(g, seed);
    if (g.bitsPerChannel != 1) return std::vector<unsigned char>(raw.begin(), raw.end());
    std::vector<unsigned char> samples;
    samples.reserve(size_t(g.width) * g.height);
    for (unsigned y = 0; y < g.height; ++y)
        for (unsigned x = 0; x < g.width; ++x) {
            const auto byte = static_cast<unsigned char>(raw[y * g.BytesPerLine() + x / 8]);
            samples.push_back(((byte >> (7 - x % 8)) & 1) ? 255 : 0);
        }
    return samples;
}

std::string JpegPage(const PageGeometry& page, unsigned seed, int quality, bool withDnl, unsigned imageLines) {
    if (page.width == 0 || page.height == 0) return std::string();
    // A short image: the first lines encoded alone, the frame's height put back below.
    const bool shortImage = imageLines > 0 && imageLines < page.height;
    PageGeometry g = page;
    if (shortImage) g.height = imageLines;
    const unsigned channels = g.bitsPerChannel == 1 ? 1 : g.channels;
    jpeg_compress_struct cinfo;
    jpeg_error_mgr errors;
    cinfo.err = jpeg_std_error(&errors);
    // The library's default error exit ends the process; the geometry here is always valid.
    jpeg_create_compress(&cinfo);
    unsigned char* out = nullptr;
    unsigned long outSize = 0;
    jpeg_mem_dest(&cinfo, &out, &outSize);
    cinfo.image_width = g.width;
    cinfo.image_height = g.height;
    cinfo.input_components = static_cast<int>(channels);
    cinfo.in_color_space = channels == 3 ? JCS_RGB : JCS_GRAYSCALE;
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, quality, TRUE);
    jpeg_start_compress(&cinfo, TRUE);
    std::vector<unsigned char> row(static_cast<size_t>(g.width) * channels);
    while (cinfo.next_scanline < cinfo.image_height) {
        const unsigned y = cinfo.next_scanline;
        for (unsigned x = 0; x < g.width; ++x)
            for (unsigned c = 0; c < channels; ++c) row[x * channels + c] = PageSample(page, x, y, c, seed);
        JSAMPROW rows[1] = {row.data()};
        jpeg_write_scanlines(&cinfo, rows, 1);
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    std::string bytes(reinterpret_cast<const char*>(out), outSize);
    std::free(out);
    if (shortImage) {
        // libjpeg-turbo writes one baseline frame header (FF C0, length, precision, height).
        const size_t sof = bytes.find("\xFF\xC0", 2);
        if (sof == std::string::npos || sof + 7 > bytes.size()) return std::string();
        PutHeight(bytes, sof + 5, page.height);
    }
    if (withDnl && bytes.size() >= 4 && static_cast<unsigned char>(bytes[bytes.size() - 2]) == 0xFF &&
        static_cast<unsigned char>(bytes[bytes.size() - 1]) == 0xD9) {
        char dnl[6] = {'\xFF', '\xDC', 0, 4, 0, 0};
        dnl[4] = static_cast<char>((page.height >> 8) & 0xFF);
        dnl[5] = static_cast<char>(page.height & 0xFF);
        bytes.insert(bytes.size() - 2, dnl, sizeof dnl);
    }
    return bytes;
}

std::string Sha256Hex(const std::string& bytes) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr);
    std::string hex;
    char two[3];
    for (unsigned i = 0; i < length; ++i) {
        std::snprintf(two, sizeof two, "%02x", digest[i]);
        hex += two;
    }
    return hex;
}

}  // namespace qvemu
