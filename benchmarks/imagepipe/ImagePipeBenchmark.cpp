// Decoding speed of a scanned colour page: our image pipe against libjpeg-turbo with and without SIMD.
//
// libjpeg-turbo reads JSIMD_FORCENONE once, when it first looks for SIMD, so each setting runs in
// a child process of this program (started with --libjpeg-child).
#include "scanner/imagepipe/ConvertColorSpaceTransform.h"
#include "scanner/imagepipe/ImagePipe.h"
#include "scanner/imagepipe/JPEGDecodeTransform.h"
#include "tests/scanner/imagepipe/oracle/JpegOracle.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <jpeglib.h>
#include <unistd.h>

namespace {

using namespace QVImagePipeline;

constexpr int kWidth = 2550;
constexpr int kHeight = 3300;
constexpr double kMegapixels = kWidth * kHeight / 1e6;

struct Page {
    const char* name;
    int hLuma, vLuma;
};
const Page kPages[] = {{"420", 2, 2}, {"444", 1, 1}};

const std::vector<BYTE>& EncodedPage(const Page& p) {
    static std::map<std::string, std::vector<BYTE>> cache;
    auto it = cache.find(p.name);
    if (it != cache.end()) return it->second;
    qvtest::EncodeParams e;
    e.width = kWidth;
    e.height = kHeight;
    e.hLuma = p.hLuma;
    e.vLuma = p.vLuma;
    e.quality = 90;
    e.densityUnit = 1;
    e.xDensity = e.yDensity = 300;
    return cache[p.name] = qvtest::EncodeJpeg(qvtest::MakeNoisyImage(kWidth, kHeight, 3, 12, 42), e);
}

// The engine's pipeline, fed 64 KB of compressed data at a time, rows drained into 1 MB.
size_t DecodeWithPipe(const std::vector<BYTE>& jpeg) {
    CImagePipe pipe;
    pipe.AddTransform(new CJPEGDecodeTransform());
    auto* color = new CConvertColorSpaceTransform();
    color->m_spec.dw[0] = 2;
    pipe.AddTransform(color);
    IP_IMAGE_TRAITS t{640, 24, 3, 0x012C0000, 0x012C0000, -1, 1, 1, 0};
    pipe.ipSetDefaultInputTraits(t);
    static std::vector<BYTE> out(1 << 20);
    size_t pos = 0, total = 0;
    for (;;) {
        const bool more = pos < jpeg.size();
        const DWORD n = more ? static_cast<DWORD>(std::min<size_t>(65536, jpeg.size() - pos)) : 0;
        DWORD used = 0, next = 0, produced = 0, outPos = 0;
        const IP_STATUS s = pipe.ipConvert(n, more ? jpeg.data() + pos : nullptr, &used, &next,
                                           static_cast<DWORD>(out.size()), out.data(), &produced, &outPos);
        pos += used;
        total += produced;
        if (s & (IP_DONE | IP_FATAL_ERROR | IP_INPUT_ERROR)) break;
    }
    return total;
}

size_t DecodeWithLibjpeg(const std::vector<BYTE>& jpeg) {
    jpeg_decompress_struct d;
    jpeg_error_mgr err;
    d.err = jpeg_std_error(&err);
    jpeg_create_decompress(&d);
    jpeg_mem_src(&d, jpeg.data(), static_cast<unsigned long>(jpeg.size()));
    jpeg_read_header(&d, TRUE);
    d.dct_method = JDCT_IFAST;
    d.do_fancy_upsampling = FALSE;
    d.out_color_space = JCS_RGB;
    jpeg_start_decompress(&d);
    static std::vector<BYTE> rows(static_cast<size_t>(kWidth) * 3 * 16);
    size_t total = 0;
    while (d.output_scanline < d.output_height) {
        JSAMPROW r[16];
        for (int i = 0; i < 16; ++i) r[i] = rows.data() + static_cast<size_t>(i) * kWidth * 3;
        total += jpeg_read_scanlines(&d, r, 16) * static_cast<size_t>(kWidth) * 3;
    }
    jpeg_finish_decompress(&d);
    jpeg_destroy_decompress(&d);
    return total;
}

template <class F>
double BestMegapixelsPerSecond(F decode, int runs) {
    double best = 0;
    for (int i = 0; i < runs; ++i) {
        const auto t0 = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(decode());
        const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        best = std::max(best, kMegapixels / s);
    }
    return best;
}

void BM_ImagePipe(benchmark::State& state, const Page* page) {
    const std::vector<BYTE>& jpeg = EncodedPage(*page);
    for (auto _ : state) benchmark::DoNotOptimize(DecodeWithPipe(jpeg));
    state.counters["MP/s"] = benchmark::Counter(kMegapixels, benchmark::Counter::kIsIterationInvariantRate);
}

void BM_Libjpeg(benchmark::State& state, const Page* page) {
    const std::vector<BYTE>& jpeg = EncodedPage(*page);
    for (auto _ : state) benchmark::DoNotOptimize(DecodeWithLibjpeg(jpeg));
    state.counters["MP/s"] = benchmark::Counter(kMegapixels, benchmark::Counter::kIsIterationInvariantRate);
}

// Child: libjpeg-turbo's speed for each page, one "name MP/s" line each.
int RunLibjpegChild() {
    for (const Page& p : kPages) {
        const std::vector<BYTE>& jpeg = EncodedPage(p);
        std::printf("%s %.3f\n", p.name, BestMegapixelsPerSecond([&] { return DecodeWithLibjpeg(jpeg); }, 7));
    }
    return 0;
}

std::map<std::string, double> LibjpegInChild(const std::string& self, bool simd) {
    std::map<std::string, double> mps;
    const std::string cmd = std::string(simd ? "env -u JSIMD_FORCENONE " : "env JSIMD_FORCENONE=1 ") + "'" + self +
                            "' --libjpeg-child";
    FILE* f = popen(cmd.c_str(), "r");
    if (!f) return mps;
    char name[32];
    double v = 0;
    while (std::fscanf(f, "%31s %lf", name, &v) == 2) mps[name] = v;
    pclose(f);
    return mps;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc > 1 && std::strcmp(argv[1], "--libjpeg-child") == 0) return RunLibjpegChild();

    for (const Page& p : kPages) {
        benchmark::RegisterBenchmark((std::string("ImagePipe/") + p.name).c_str(), BM_ImagePipe, &p)
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark((std::string("LibjpegTurbo/") + p.name).c_str(), BM_Libjpeg, &p)
            ->Unit(benchmark::kMillisecond);
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();

    char self[4096] = {};
    const ssize_t n = readlink("/proc/self/exe", self, sizeof(self) - 1);
    const std::string exe = n > 0 ? std::string(self, static_cast<size_t>(n)) : std::string(argv[0]);
    const auto simd = LibjpegInChild(exe, true);
    const auto plain = LibjpegInChild(exe, false);
    std::printf("\n%-5s %10s %14s %14s %10s %10s\n", "page", "ours MP/s", "ljt SIMD MP/s", "ljt C MP/s", "vs SIMD",
                "vs C");
    for (const Page& p : kPages) {
        const std::vector<BYTE>& jpeg = EncodedPage(p);
        const double ours = BestMegapixelsPerSecond([&] { return DecodeWithPipe(jpeg); }, 7);
        const double s = simd.count(p.name) ? simd.at(p.name) : 0;
        const double c = plain.count(p.name) ? plain.at(p.name) : 0;
        std::printf("%-5s %10.1f %14.1f %14.1f %10.2f %10.2f\n", p.name, ours, s, c, s > 0 ? ours / s : 0,
                    c > 0 ? ours / c : 0);
    }
    return 0;
}
