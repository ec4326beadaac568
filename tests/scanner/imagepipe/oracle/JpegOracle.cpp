// libjpeg-turbo as the test oracle: encodes the test corpus and decodes reference images.
#include "tests/scanner/imagepipe/oracle/JpegOracle.h"

#include <algorithm>
#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <jpeglib.h>

namespace qvtest {

namespace {

// mgr must stay the first member, because OnError casts the library's pointer to mgr back to the
// whole ErrorManager.
struct ErrorManager {
    jpeg_error_mgr mgr;
    jmp_buf jump;
    char message[JMSG_LENGTH_MAX];
};

// Replaces libjpeg's exit-on-error: it stores the formatted message and jumps back to the setjmp
// in the caller, which then cleans up.
void OnError(j_common_ptr info) {
    auto* e = reinterpret_cast<ErrorManager*>(info->err);
    info->err->format_message(info, e->message);
    longjmp(e->jump, 1);
}

// Drops warnings and trace messages.
void OnMessage(j_common_ptr, int) {}

}  // namespace

std::vector<BYTE> MakeNoisyImage(int width, int height, int components, int noise, unsigned seed) {
    std::vector<BYTE> img(static_cast<size_t>(width) * height * components);
    // Mixes the seed into the starting state, so each seed gives its own repeatable noise.
    unsigned s = seed * 2654435761u + 12345u;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            for (int c = 0; c < components; ++c) {
                // One linear congruential step per sample. Unsigned arithmetic wraps it modulo
                // 2^32.
                s = s * 1664525u + 1013904223u;
                // Component 0 runs 0..255 left to right, component 1 runs 0..255 top to bottom,
                // and component 2 runs 64..191 along the diagonal. max(1, ...) avoids dividing by
                // zero for one-pixel sizes. For a width of 40 at x = 39: 39 x 255 / 39 = 255.
                int base = (c == 0) ? (x * 255 / std::max(1, width - 1))
                                    : (c == 1 ? (y * 255 / std::max(1, height - 1)) : ((x + y) * 127 / std::max(1, width + height - 2)) + 64);
                // Above 255, bit 31 of the state picks pure black or pure white and ignores the
                // gradient.
                if (noise > 255) {
                    img[(static_cast<size_t>(y) * width + x) * components + c] = (s >> 31) ? 255 : 0;
                    continue;
                }
                // Gives n in -noise..noise: for noise 30, bits 16 to 31 modulo 61, minus 30. The
                // result is then clamped to 0..255.
                int n = noise ? static_cast<int>((s >> 16) % static_cast<unsigned>(2 * noise + 1)) - noise : 0;
                int v = base + n;
                img[(static_cast<size_t>(y) * width + x) * components + c] = static_cast<BYTE>(v < 0 ? 0 : (v > 255 ? 255 : v));
            }
        }
    }
    return img;
}

std::vector<BYTE> EncodeJpeg(const std::vector<BYTE>& pixels, const EncodeParams& p) {
    jpeg_compress_struct c;
    ErrorManager err;
    c.err = jpeg_std_error(&err.mgr);
    err.mgr.error_exit = OnError;
    err.mgr.emit_message = OnMessage;
    unsigned char* mem = nullptr;
    unsigned long size = 0;
    std::vector<BYTE> out;
    // Entered again through OnError's longjmp when any libjpeg call fails: frees the compressor
    // and the memory buffer and returns an empty vector.
    if (setjmp(err.jump)) {
        jpeg_destroy_compress(&c);
        free(mem);
        return {};
    }
    jpeg_create_compress(&c);
    jpeg_mem_dest(&c, &mem, &size);
    c.image_width = static_cast<JDIMENSION>(p.width);
    c.image_height = static_cast<JDIMENSION>(p.height);
    c.input_components = p.components;
    c.in_color_space = p.components == 1 ? JCS_GRAYSCALE : JCS_RGB;
    jpeg_set_defaults(&c);
    // TRUE forces baseline, so table entries are limited to 255.
    jpeg_set_quality(&c, p.quality, TRUE);
    if (!p.lumaTable.empty()) {
        unsigned int t[64];
        for (int i = 0; i < 64; ++i) t[i] = static_cast<unsigned>(p.lumaTable[i]);
        // Replaces table 0 (luma) at a 100 % scale, with baseline limits. This comes after
        // jpeg_set_quality, so it overrides the quality-derived table.
        jpeg_add_quant_table(&c, 0, t, 100, TRUE);
    }
    if (!p.chromaTable.empty()) {
        unsigned int t[64];
        for (int i = 0; i < 64; ++i) t[i] = static_cast<unsigned>(p.chromaTable[i]);
        jpeg_add_quant_table(&c, 1, t, 100, TRUE);
    }
    // The loop reaches the AC tables (dc 0) and the DC tables (dc 1) for both table slots 0 and 1,
    // as jpeg_set_defaults made them.
    if (p.longCodes) {
        // Short codes for symbols the data never uses push the used ones to 0xF000 (DC) and
        // 0xFF00 (AC) and up.
        static const UINT8 kDcSpare[4] = {12, 13, 14, 15};
        static const UINT8 kAcSpare[8] = {0x0B, 0x0C, 0x0D, 0x0E, 0x0F, 0x1B, 0x1C, 0x1D};
        for (int dc = 0; dc < 2; ++dc) {
            for (int i = 0; i < 2; ++i) {
                JHUFF_TBL* t = dc ? c.dc_huff_tbl_ptrs[i] : c.ac_huff_tbl_ptrs[i];
                const int spare = dc ? 4 : 8;
                const UINT8* spareSym = dc ? kDcSpare : kAcSpare;
                int n = 0;
                // n is the number of symbols the default table codes.
                for (int b = 1; b <= 16; ++b) n += t->bits[b];
                UINT8 used[256];
                // Saves the used symbols before huffval is overwritten with the spare ones.
                std::memcpy(used, t->huffval, static_cast<size_t>(n));
                for (int b = 1; b <= 16; ++b) t->bits[b] = 0;
                // One spare symbol at each length 1..spare. The canonical codes for DC become 0,
                // 10, 110, 1110, so the first 16-bit code is 1111 followed by zeros, 0xF000. AC
                // with 8 spares starts at 0xFF00.
                for (int b = 1; b <= spare; ++b) t->bits[b] = 1;
                // All n used symbols share length 16 and follow the spares in huffval.
                t->bits[16] = static_cast<UINT8>(n);
                std::memcpy(t->huffval, spareSym, static_cast<size_t>(spare));
                std::memcpy(t->huffval + spare, used, static_cast<size_t>(n));
            }
        }
    }
    // Sampling factors are set only for colour. A grey page keeps the library defaults.
    if (p.components == 3) {
        c.comp_info[0].h_samp_factor = p.hLuma;
        c.comp_info[0].v_samp_factor = p.vLuma;
        c.comp_info[1].h_samp_factor = p.hChroma;
        c.comp_info[1].v_samp_factor = p.vChroma;
        c.comp_info[2].h_samp_factor = p.hCr;
        c.comp_info[2].v_samp_factor = p.vCr;
    }
    c.restart_interval = static_cast<unsigned>(p.restartInterval);
    // Without a unit, the defaults from jpeg_set_defaults stay: unit 0 and density 1:1, which the
    // pipe tests read as JFIF without units.
    if (p.densityUnit) {
        c.density_unit = static_cast<UINT8>(p.densityUnit);
        c.X_density = static_cast<UINT16>(p.xDensity);
        c.Y_density = static_cast<UINT16>(p.yDensity);
    }
    jpeg_start_compress(&c, TRUE);
    const size_t stride = static_cast<size_t>(p.width) * p.components;
    // pixels must hold width x height x components bytes. Rows go one at a time from
    // next_scanline. const_cast only matches libjpeg's row type; the encoder reads the row.
    while (c.next_scanline < c.image_height) {
        JSAMPROW row = const_cast<JSAMPROW>(pixels.data() + c.next_scanline * stride);
        jpeg_write_scanlines(&c, &row, 1);
    }
    jpeg_finish_compress(&c);
    // Copies the encoded bytes out before the memory buffer is freed.
    out.assign(mem, mem + size);
    jpeg_destroy_compress(&c);
    free(mem);
    return out;
}

RefImage DecodeJpegRef(const std::vector<BYTE>& jpeg, bool fastIdct) {
    RefImage img;
    jpeg_decompress_struct d;
    ErrorManager err;
    d.err = jpeg_std_error(&err.mgr);
    err.mgr.error_exit = OnError;
    err.mgr.emit_message = OnMessage;
    // A libjpeg error jumps here with err.message filled by OnError, and returns ok = false.
    if (setjmp(err.jump)) {
        img.ok = false;
        img.error = err.message;
        jpeg_destroy_decompress(&d);
        return img;
    }
    jpeg_create_decompress(&d);
    jpeg_mem_src(&d, jpeg.data(), static_cast<unsigned long>(jpeg.size()));
    jpeg_read_header(&d, TRUE);
    // Set between reading the header and starting decompression, where the library takes these
    // options.
    d.dct_method = fastIdct ? JDCT_IFAST : JDCT_ISLOW;
    // Turns off fancy upsampling, so chroma is replicated (box upsampling).
    d.do_fancy_upsampling = FALSE;
    d.out_color_space = d.num_components == 1 ? JCS_GRAYSCALE : JCS_RGB;
    jpeg_start_decompress(&d);
    img.width = static_cast<int>(d.output_width);
    img.height = static_cast<int>(d.output_height);
    img.components = d.output_components;
    const size_t stride = static_cast<size_t>(img.width) * img.components;
    img.pixels.resize(stride * img.height);
    while (d.output_scanline < d.output_height) {
        JSAMPROW row = img.pixels.data() + d.output_scanline * stride;
        jpeg_read_scanlines(&d, &row, 1);
    }
    jpeg_finish_decompress(&d);
    jpeg_destroy_decompress(&d);
    img.ok = true;
    return img;
}

double Psnr(const std::vector<BYTE>& a, const std::vector<BYTE>& b) {
    // Different sizes or empty input give 0.
    if (a.size() != b.size() || a.empty()) return 0.0;
    double se = 0;
    for (size_t i = 0; i < a.size(); ++i) {
        const double d = static_cast<double>(a[i]) - b[i];
        se += d * d;
    }
    // Identical data would divide by zero, so 99 stands for a perfect match. A mean squared error
    // of 1 gives 10 x log10(65025), about 48.1 dB.
    if (se == 0) return 99.0;
    return 10.0 * std::log10(255.0 * 255.0 / (se / a.size()));
}

int MaxDiff(const std::vector<BYTE>& a, const std::vector<BYTE>& b) {
    // Starting at 256, above any byte difference, makes every size mismatch report 256. Only the
    // common prefix is compared.
    int m = a.size() == b.size() ? 0 : 256;
    for (size_t i = 0; i < a.size() && i < b.size(); ++i) m = std::max(m, std::abs(static_cast<int>(a[i]) - b[i]));
    return m;
}

}  // namespace qvtest
