// Decoding speed of scanned A4 pages: our image pipe against libjpeg-turbo, alternating in one
// process, as medians of per-round speed ratios with their spread.
//
// libjpeg-turbo reads JSIMD_FORCENONE once per process, when it first looks for SIMD: its SIMD
// figures come from this process, its scalar figures from a child process of this program
// (started with --scalar-child and that variable set), which alternates the same way.
//
// Usage: imagepipe_benchmark [rounds [--scalar]] (at least 9 rounds; --scalar: our plain C++ path).
// Run it pinned to one core (taskset -c 7). imagepipe_benchmark --ours-only PAGE [COUNT] decodes one
// page 20 (or COUNT) times with our pipe alone, --theirs-only with libjpeg-turbo alone, for a
// profiler.
#include "scanner/imagepipe/ConvertColorSpaceTransform.h"
#include "scanner/imagepipe/ImagePipe.h"
#include "scanner/imagepipe/JPEGDecodeTransform.h"
#include "tests/scanner/imagepipe/oracle/JpegOracle.h"
#if __has_include("scanner/imagepipe/ImageSimd.h")
#include "scanner/imagepipe/ImageSimd.h"
// Defined only when the SIMD header exists; it gates the `LimitSimdLevel` and `ActiveSimdLevel`
// calls in main. Without it, the level is printed as "SSE2 (fixed)" and `--scalar` does not change
// our decoder.
#define QV_HAS_SIMD_LEVEL 1
#endif

#include <algorithm>
#include <chrono>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include <jpeglib.h>
#include <unistd.h>

namespace {

using namespace QVImagePipeline;

// A page of 2480 × 3508 pixels is 8,699,840 pixels, about 26 MB as RGB. Every decode check
// compares its row count against kHeight.
constexpr int kWidth = 2480;   // A4 at 300 dpi
constexpr int kHeight = 3508;

// hLuma and vLuma are the luma sampling factors: 2,2 gives 4:2:0 and 1,1 gives 4:4:4. `document`
// picks the synthetic text image over the noisy one.
struct Page {
    const char* name;
    int components, hLuma, vLuma;
    bool document;
    int restartInterval;  // in MCUs, 0 none
};
// Names are keys of the encode cache, of the child's output and of `--ours-only PAGE`. They must
// stay unique, with no spaces and under 64 characters, because the parent reads the child's lines
// with %63s.
const Page kPages[] = {
    {"photo-420", 3, 2, 2, false, 0},
    {"photo-444", 3, 1, 1, false, 0},
    {"document-420", 3, 2, 2, true, 0},
    {"document-444", 3, 1, 1, true, 0},
    {"document-grey", 1, 1, 1, true, 0},
    // A restart marker behind every MCU.
    {"photo-420-rst1", 3, 2, 2, false, 1},
    {"document-420-rst1", 3, 2, 2, true, 1},
};

// Every page decodes at least this fast against libjpeg-turbo with SIMD (its accurate IDCT).
constexpr double kGoal = 0.95;

// Text and lines on white: lines of glyph-like strokes in near-black, a few rules and a blue heading.
std::vector<BYTE> MakeDocumentImage(int w, int h, unsigned seed) {
    // Starts all white: every byte is 255, three bytes per pixel.
    std::vector<BYTE> img(static_cast<size_t>(w) * h * 3, 255);
    unsigned s = seed;
    // A linear congruential generator that drops the low 8 bits before the modulo. A fixed seed
    // yields the same page in every run and in the child process, so both time identical bytes.
    auto rnd = [&s](unsigned n) {
        s = s * 1664525u + 1013904223u;
        return (s >> 8) % n;
    };
    // Fills the half-open rectangle [x0,x1) × [y0,y1), clamped to the image, so strokes running
    // past an edge are cut rather than written out of bounds.
    auto box = [&](int x0, int y0, int x1, int y1, BYTE r, BYTE g, BYTE b) {
        for (int y = std::max(0, y0); y < std::min(h, y1); ++y) {
            for (int x = std::max(0, x0); x < std::min(w, x1); ++x) {
                BYTE* p = &img[(static_cast<size_t>(y) * w + x) * 3];
                p[0] = r;
                p[1] = g;
                p[2] = b;
            }
        }
    };
    // Baselines run from y=240 in steps of 52 while base+52 < 3328, giving 59 lines for the A4
    // height.
    const int margin = 180, lineStep = 52, xHeight = 22;
    int line = 0;
    for (int base = margin + 60; base + lineStep < h - margin; base += lineStep, ++line) {
        if (line % 17 == 8) {  // a rule across the text column
            box(margin, base - 10, w - margin, base - 7, 30, 30, 30);
            continue;
        }
        const bool heading = line % 17 == 0;
        const BYTE r = heading ? 20 : 25, g = heading ? 40 : 25, b = heading ? 160 : 25;
        // Lines with line%5==1 are indented 80 pixels. Lines with line%5==4 end up to 899 pixels
        // short, like a paragraph end; the others end up to 59 pixels short.
        int x = margin + (line % 5 == 1 ? 80 : 0);
        const int end = w - margin - static_cast<int>(rnd(line % 5 == 4 ? 900 : 60));
        while (x < end) {
            // A word has 2–9 glyphs of width 12–19, with 5 pixels between glyphs and a further 18
            // between words.
            const int word = 2 + static_cast<int>(rnd(8));
            for (int c = 0; c < word && x < end; ++c) {
                const int gw = 12 + static_cast<int>(rnd(8));
                // Each of the six bits adds one stroke: bit 0 lifts the stem 14 pixels as an
                // ascender, bit 1 drops it 10 as a descender, and bits 2–5 add a right stem, top
                // bar, baseline bar and middle bar.
                const unsigned shape = static_cast<unsigned>(rnd(64));
                const int top = base - xHeight - ((shape & 1) ? 14 : 0);
                const int bottom = base + ((shape & 2) ? 10 : 0);
                box(x, top, x + 3, bottom, r, g, b);                          // stem
                if (shape & 4) box(x + gw - 3, base - xHeight, x + gw, base, r, g, b);
                if (shape & 8) box(x, base - xHeight, x + gw, base - xHeight + 3, r, g, b);
                if (shape & 16) box(x, base - 3, x + gw, base, r, g, b);
                if (shape & 32) box(x, base - xHeight / 2 - 1, x + gw, base - xHeight / 2 + 2, r, g, b);
                x += gw + 5;
            }
            x += 18;
        }
    }
    return img;
}

// Encodes each page once per process and returns a reference into a std::map, whose nodes never
// move. Timing loops therefore never include encoding.
const std::vector<BYTE>& EncodedPage(const Page& p) {
    static std::map<std::string, std::vector<BYTE>> cache;
    auto it = cache.find(p.name);
    if (it != cache.end()) return it->second;
    qvtest::EncodeParams e;
    e.width = kWidth;
    e.height = kHeight;
    e.components = p.components;
    e.hLuma = p.hLuma;
    e.vLuma = p.vLuma;
    e.restartInterval = p.restartInterval;
    // Density unit 1 with 300 × 300 stores the resolution as dots per inch.
    e.quality = 90;
    e.densityUnit = 1;
    e.xDensity = e.yDensity = 300;
    std::vector<BYTE> pixels =
        p.document ? MakeDocumentImage(kWidth, kHeight, 7) : qvtest::MakeNoisyImage(kWidth, kHeight, 3, 12, 42);
    // Keeps only the green channel. The copy can run in place because each read index 3i+1 is
    // never below the write index i.
    if (p.components == 1) {
        for (size_t i = 0; i < pixels.size() / 3; ++i) pixels[i] = pixels[3 * i + 1];
        pixels.resize(pixels.size() / 3);
    }
    return cache[p.name] = qvtest::EncodeJpeg(pixels, e);
}

// In the child, exiting with 1 makes pclose nonzero, so the parent drops every scalar figure and
// prints "(child failed)".
[[noreturn]] void Fail(const char* what, const char* page) {
    std::fprintf(stderr, "%s failed on %s\n", what, page);
    std::exit(1);
}

double Seconds(std::chrono::steady_clock::time_point t0) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// The engine's pipeline, fed 64 KB of compressed data at a time, rows drained into 1 MB. Checks
// the end status and the row count; keeps the rows when `keep` is given.
void DecodeWithPipe(const std::vector<BYTE>& jpeg, const char* page, std::vector<BYTE>* keep = nullptr) {
    CImagePipe pipe;
    pipe.AddTransform(new CJPEGDecodeTransform());
    auto* color = new CConvertColorSpaceTransform();
    // ColourOnlySeconds sets the same spec value, so the colour conversion timed alone converts as
    // it does in the pipe.
    color->m_spec.dw[0] = 2;
    pipe.AddTransform(color);
    IP_IMAGE_TRAITS t{640, 24, 3, 0x012C0000, 0x012C0000, -1, 1, 1, 0};
    pipe.ipSetDefaultInputTraits(t);
    // Static, so the 1 MB buffer is allocated once; callers that keep rows copy the `produced`
    // bytes out on each call.
    static std::vector<BYTE> out(1 << 20);
    size_t pos = 0;
    IP_STATUS s = 0;
    for (;;) {
        // Offers at most 64 KB per call, for example 65536 then the tail. Once all input is taken,
        // calls pass 0 bytes and null to drain the remaining rows.
        const bool more = pos < jpeg.size();
        const DWORD n = more ? static_cast<DWORD>(std::min<size_t>(65536, jpeg.size() - pos)) : 0;
        DWORD used = 0, next = 0, produced = 0, outPos = 0;
        s = pipe.ipConvert(n, more ? jpeg.data() + pos : nullptr, &used, &next, static_cast<DWORD>(out.size()),
                           out.data(), &produced, &outPos);
        // Advances only by what was consumed, so unused input is offered again on the next call.
        pos += used;
        if (keep) keep->insert(keep->end(), out.begin(), out.begin() + produced);
        if (s & (IP_DONE | IP_FATAL_ERROR | IP_INPUT_ERROR)) break;
    }
    IP_IMAGE_TRAITS outTraits{};
    // Demands exactly IP_DONE, with no other bit set, and all 3508 rows.
    if (s != IP_DONE || pipe.ipGetImageTraits(nullptr, &outTraits) != IP_DONE || outTraits.lNumRows != kHeight)
        Fail("our decode", page);
}

// The decoding transform alone (rows in YCbCr), then the colour conversion alone on one row
// repeated: the parts of the pipe's time.
double DecoderOnlySeconds(const std::vector<BYTE>& jpeg, const char* page) {
    // The clock starts before setup and the header call, so this time includes them, unlike
    // ColourOnlySeconds.
    const auto t0 = std::chrono::steady_clock::now();
    CJPEGDecodeTransform d;
    IP_IMAGE_TRAITS t{640, 24, 3, 0x012C0000, 0x012C0000, -1, 1, 1, 0};
    d.SetDefaultInputTraits(t);
    d.SetSpec(IP_XFORM_SPEC{});
    DWORD used = 0, next = 0;
    IP_IMAGE_TRAITS in{}, out{};
    // Any other status from the header call fails the page.
    if (d.GetActualTraits(static_cast<DWORD>(jpeg.size()), jpeg.data(), &used, &next, &in, &out) != 0x201)
        Fail("header", page);
    DWORD inRow = 0, outRow = 0;
    d.GetActualBufferSizes(&inRow, &outRow);
    static std::vector<BYTE> row;
    row.resize(outRow);
    size_t pos = used;
    LONG rows = 0;
    // Offers all the remaining input on each call, unlike the pipe's 64 KB chunks. `rows` counts
    // calls that produced output, so the count matches kHeight only when each such call yields one
    // row.
    for (;;) {
        const bool more = pos < jpeg.size();
        DWORD u = 0, produced = 0, outPos = 0;
        const IP_STATUS s = d.Convert(more ? static_cast<DWORD>(jpeg.size() - pos) : 0, more ? jpeg.data() + pos : nullptr,
                                      &u, &next, outRow, row.data(), &produced, &outPos);
        pos += u;
        if (produced) ++rows;
        if (s & (IP_DONE | IP_FATAL_ERROR | IP_INPUT_ERROR)) {
            // The status must be exactly IP_DONE with IP_READY_FOR_DATA; any error bit or a short
            // count fails.
            if (s != (IP_DONE | IP_READY_FOR_DATA) || rows != kHeight) Fail("decoder alone", page);
            break;
        }
    }
    return Seconds(t0);
}

// Converts kHeight consecutive rows of `ycc`, which must hold kWidth × components × kHeight bytes;
// main passes the pipe's kept output. Output goes to one RGB row buffer that is overwritten each
// time.
double ColourOnlySeconds(const std::vector<BYTE>& ycc, int components) {
    CConvertColorSpaceTransform c;
    IP_IMAGE_TRAITS t{kWidth, 8 * components, components, 0x012C0000, 0x012C0000, kHeight, 1, 1, 0};
    c.SetDefaultInputTraits(t);
    IP_XFORM_SPEC spec{};
    spec.dw[0] = 2;
    c.SetSpec(spec);
    static std::vector<BYTE> out(static_cast<size_t>(kWidth) * 3);
    const DWORD rowBytes = kWidth * static_cast<DWORD>(components);
    const auto t0 = std::chrono::steady_clock::now();
    for (int r = 0; r < kHeight; ++r) {
        DWORD used = 0, next = 0, produced = 0, pos = 0;
        c.Convert(rowBytes, ycc.data() + static_cast<size_t>(r) * rowBytes, &used, &next, rowBytes, out.data(),
                  &produced, &pos);
    }
    return Seconds(t0);
}

// `mgr` comes first, so the error pointer libjpeg holds can be cast back to the whole struct in
// OnError.
struct ErrorManager {
    jpeg_error_mgr mgr;
    jmp_buf jump;
};

// Jumps back to the setjmp in DecodeWithLibjpeg instead of returning into libjpeg.
void OnError(j_common_ptr info) { longjmp(reinterpret_cast<ErrorManager*>(info->err)->jump, 1); }

// libjpeg-turbo to RGB (or grey) rows, 16 at a time, box upsampling; checks for errors and the row count.
void DecodeWithLibjpeg(const std::vector<BYTE>& jpeg, bool fastIdct, const char* page,
                       std::vector<BYTE>* keep = nullptr) {
    jpeg_decompress_struct d;
    ErrorManager err;
    d.err = jpeg_std_error(&err.mgr);
    err.mgr.error_exit = OnError;
    // Returns 0 when first set and 1 after OnError jumps. The decompressor is then destroyed and
    // the process exits.
    if (setjmp(err.jump)) {
        jpeg_destroy_decompress(&d);
        Fail("libjpeg-turbo", page);
    }
    jpeg_create_decompress(&d);
    jpeg_mem_src(&d, jpeg.data(), static_cast<unsigned long>(jpeg.size()));
    jpeg_read_header(&d, TRUE);
    // JDCT_ISLOW is the accurate IDCT that the goal is measured against; box upsampling matches
    // the comparison with our pipe.
    d.dct_method = fastIdct ? JDCT_IFAST : JDCT_ISLOW;
    d.do_fancy_upsampling = FALSE;
    d.out_color_space = d.num_components == 1 ? JCS_GRAYSCALE : JCS_RGB;
    jpeg_start_decompress(&d);
    // Sized for 16 RGB rows; grey pages use a third of it, since the stride follows
    // output_components.
    static std::vector<BYTE> rows(static_cast<size_t>(kWidth) * 3 * 16);
    const size_t stride = static_cast<size_t>(kWidth) * static_cast<size_t>(d.output_components);
    while (d.output_scanline < d.output_height) {
        JSAMPROW r[16];
        for (int i = 0; i < 16; ++i) r[i] = rows.data() + i * stride;
        // May return fewer than 16 rows, so only n × stride bytes are kept.
        const JDIMENSION n = jpeg_read_scanlines(&d, r, 16);
        if (keep) keep->insert(keep->end(), rows.begin(), rows.begin() + static_cast<long>(n * stride));
    }
    // Checked before finish_decompress; any warning, such as corrupt data that was recovered,
    // counts as failure.
    const bool whole = d.output_scanline == static_cast<JDIMENSION>(kHeight) && err.mgr.num_warnings == 0;
    jpeg_finish_decompress(&d);
    jpeg_destroy_decompress(&d);
    if (!whole) Fail("libjpeg-turbo (rows or warnings)", page);
}

template <class F>
double Time(F f) {
    const auto t0 = std::chrono::steady_clock::now();
    f();
    return Seconds(t0);
}

struct Spread {
    double median, low, high;
};

// Takes a copy and sorts it. With 11 values the median is v[5]; with 10 it is the mean of v[4] and
// v[5]. It must not receive an empty vector, which is why Measure passes Spread{} when there are
// no fast figures.
Spread Summarise(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    const double median = n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
    return {median, v.front(), v.back()};
}

// Per page: `rounds` rounds of one decode each by ours and libjpeg-turbo's accurate IDCT (and,
// when `withFast`, its fast IDCT), in alternating order; ratios are libjpeg-turbo's time over
// ours (above 1: ours is faster).
struct PageResult {
    Spread ratio, ratioFast, oursMs, theirsMs;
};

PageResult Measure(const Page& p, int rounds, bool withFast) {
    const std::vector<BYTE>& jpeg = EncodedPage(p);
    // The warm-ups encode the page on first use and touch the static buffers, so round 0 pays for
    // neither.
    DecodeWithPipe(jpeg, p.name);  // warm-up
    DecodeWithLibjpeg(jpeg, false, p.name);
    std::vector<double> ratio, ratioFast, ours, theirs;
    for (int r = 0; r < rounds; ++r) {
        double a, b, c = 0;
        // Odd rounds run libjpeg-turbo first and even rounds run ours first, so neither decoder
        // always follows the other.
        if (r % 2) {
            b = Time([&] { DecodeWithLibjpeg(jpeg, false, p.name); });
            a = Time([&] { DecodeWithPipe(jpeg, p.name); });
        } else {
            a = Time([&] { DecodeWithPipe(jpeg, p.name); });
            b = Time([&] { DecodeWithLibjpeg(jpeg, false, p.name); });
        }
        if (withFast) c = Time([&] { DecodeWithLibjpeg(jpeg, true, p.name); });
        // For example, 120 ms for libjpeg-turbo and 100 ms for ours gives 1.20, meaning ours is
        // faster.
        ratio.push_back(b / a);
        if (withFast) ratioFast.push_back(c / a);
        ours.push_back(a * 1e3);
        theirs.push_back(b * 1e3);
    }
    return {Summarise(ratio), withFast ? Summarise(ratioFast) : Spread{}, Summarise(ours), Summarise(theirs)};
}

// Prints name, median, min and max ratio, and libjpeg-turbo's median ms: the five fields
// ScalarInChild parses.
int RunScalarChild(int rounds) {
    for (const Page& p : kPages) {
        const PageResult r = Measure(p, rounds, false);
        std::printf("%s %.4f %.4f %.4f %.2f\n", p.name, r.ratio.median, r.ratio.low, r.ratio.high, r.theirsMs.median);
    }
    return 0;
}

std::map<std::string, std::vector<double>> ScalarInChild(int rounds, bool oursScalar) {
    char self[4096] = {};
    // readlink does not add a terminator, so the path is built from the returned length n.
    const ssize_t n = readlink("/proc/self/exe", self, sizeof(self) - 1);
    std::map<std::string, std::vector<double>> out;
    if (n <= 0) return out;
    // JSIMD_FORCENONE is set only in the child's environment, before libjpeg-turbo first checks
    // for SIMD there.
    const std::string cmd = "env JSIMD_FORCENONE=1 '" + std::string(self, static_cast<size_t>(n)) +
                            "' --scalar-child " + std::to_string(rounds) + (oursScalar ? " --scalar" : "");
    FILE* f = popen(cmd.c_str(), "r");
    if (!f) return out;
    char name[64];
    double m, lo, hi, ms;
    while (std::fscanf(f, "%63s %lf %lf %lf %lf", name, &m, &lo, &hi, &ms) == 5) out[name] = {m, lo, hi, ms};
    // A nonzero child exit, for example from Fail, discards every result.
    if (pclose(f) != 0) out.clear();
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    // "rounds --scalar" puts the flag in argv[2]; "--scalar-child rounds --scalar" puts it in
    // argv[3]. It is read before the child branch, so the child limits our decoder too.
    const bool oursScalar = argc > 3 ? std::strcmp(argv[3], "--scalar") == 0 : argc > 2 && std::strcmp(argv[2], "--scalar") == 0;
#if defined(QV_HAS_SIMD_LEVEL)
    if (oursScalar) LimitSimdLevel(SimdLevel::Scalar);
#endif
    // The child takes rounds from its parent, which has already raised them to at least 9.
    if (argc > 2 && std::strcmp(argv[1], "--scalar-child") == 0) return RunScalarChild(std::atoi(argv[2]));
    const bool oursOnly = argc > 2 && std::strcmp(argv[1], "--ours-only") == 0;
    // A page name that matches no entry decodes nothing and still returns 0.
    if (oursOnly || (argc > 2 && std::strcmp(argv[1], "--theirs-only") == 0)) {
        // For a profiler: one decoder alone, 20 (or the given number of) decodes of the named page.
        const int count = argc > 3 ? std::atoi(argv[3]) : 20;
        for (const Page& p : kPages) {
            if (std::strcmp(p.name, argv[2]) != 0) continue;
            const std::vector<BYTE>& jpeg = EncodedPage(p);
            for (int i = 0; i < count; ++i) {
                if (oursOnly)
                    DecodeWithPipe(jpeg, p.name);
                else
                    DecodeWithLibjpeg(jpeg, false, p.name);
            }
        }
        return 0;
    }
    // Defaults to 11; anything below 9, including text that atoi reads as 0, becomes 9.
    const int rounds = std::max(9, argc > 1 ? std::atoi(argv[1]) : 11);

    const char* level = "SSE2 (fixed)";
#if defined(QV_HAS_SIMD_LEVEL)
    // --scalar limits our decoder to its plain C++ path.
    static const char* const kLevels[] = {"scalar", "SSE2", "AVX2"};
    // Indexes by the level's integer value, so the names must follow the enum's order.
    level = kLevels[static_cast<int>(ActiveSimdLevel())];
#endif
    std::printf("A4 %d x %d, quality 90, one thread; our instruction set: %s; %d rounds\n", kWidth, kHeight, level,
                rounds);
    std::printf("ratio = libjpeg-turbo's time / ours (above 1: ours faster); median [min, max] of the rounds\n\n");

    // Output accuracy against libjpeg-turbo's accurate integer decode (as the oracle tests pin it),
    // and the parts of our time.
    std::printf("%-17s %9s %6s %8s | %9s %9s %9s %9s\n", "page", "bytes", "PSNR", "maxdiff", "pipe ms", "decode",
                "colour", "copies");
    for (const Page& p : kPages) {
        const std::vector<BYTE>& jpeg = EncodedPage(p);
        std::vector<BYTE> ours, theirs;
        DecodeWithPipe(jpeg, p.name, &ours);
        DecodeWithLibjpeg(jpeg, false, p.name, &theirs);
        // Each figure is the best of five runs, starting from 1e9 seconds.
        double pipe = 1e9, dec = 1e9, col = 1e9;
        for (int i = 0; i < 5; ++i) {
            pipe = std::min(pipe, Time([&] { DecodeWithPipe(jpeg, p.name); }));
            dec = std::min(dec, DecoderOnlySeconds(jpeg, p.name));
            col = std::min(col, ColourOnlySeconds(ours, p.components));
        }
        // "copies" is the pipe time less decode and colour, floored at 0. For example, 90 − 70 −
        // 15 leaves 5 ms.
        std::printf("%-17s %9zu %6.2f %8d | %9.1f %9.1f %9.1f %9.1f\n", p.name, jpeg.size(), qvtest::Psnr(ours, theirs),
                    qvtest::MaxDiff(ours, theirs), pipe * 1e3, dec * 1e3, col * 1e3,
                    std::max(0.0, pipe - dec - col) * 1e3);
    }

    std::printf("\n%-17s %8s %8s | %-26s | %-26s | %-22s\n", "page", "ours ms", "ljt ms", "vs ljt SIMD accurate",
                "vs ljt scalar accurate", "vs ljt SIMD fast (ref.)");
    std::map<std::string, PageResult> simd;
    // Every SIMD measurement finishes before the child starts, so the two processes never time at
    // once.
    for (const Page& p : kPages) simd[p.name] = Measure(p, rounds, true);
    const auto scalar = ScalarInChild(rounds, oursScalar);
    int missed = 0;
    for (const Page& p : kPages) {
        const PageResult& r = simd[p.name];
        char sc[64] = "(child failed)";
        if (scalar.count(p.name)) {
            const auto& v = scalar.at(p.name);
            std::snprintf(sc, sizeof(sc), "%.2fx [%.2f, %.2f]", v[0], v[1], v[2]);
        }
        // Only the median counts: a median of 0.94 misses the 0.95 goal even if the max is above
        // it.
        const bool met = r.ratio.median >= kGoal;
        missed += !met;
        std::printf("%-17s %8.1f %8.1f | %.2fx [%.2f, %.2f] %-6s | %-26s | %.2fx [%.2f, %.2f]\n", p.name,
                    r.oursMs.median, r.theirsMs.median, r.ratio.median, r.ratio.low, r.ratio.high, met ? "met" : "MISSED",
                    sc, r.ratioFast.median, r.ratioFast.low, r.ratioFast.high);
    }
    std::printf("\ngoal: every page at least %.2fx libjpeg-turbo with SIMD (accurate IDCT, median ratio): %s\n", kGoal,
                missed ? "missed" : "met");
    // The exit status stays 0 whether the goal is met or missed.
    if (missed) std::printf("      missed on %d of %zu pages\n", missed, std::size(kPages));
    return 0;
}
