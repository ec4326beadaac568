// Cost of one scope (entry and exit line) with logging off, with the lines filtered, and with
// the lines written to the file; spdlog's basic file sink writing the same lines for reference.
#include <windows.h>

#include "foundation/logging/LogFunction.h"
#include "foundation/logging/LogModule.h"
#include "foundation/logging/LogSourceFile.h"
#include "platform/regseed.h"
#include "tests/support/ScopedRoot.h"

#include <benchmark/benchmark.h>

#ifdef QV_HAVE_SPDLOG
#include <spdlog/sinks/basic_file_sink.h>
#include <spdlog/spdlog.h>
#endif

#include <memory>
#include <string>

using namespace QVLogging;

namespace {

CLogSourceFile g_source(u"LogScopeBench.cpp");

// A fresh root with the given settings (none when empty) and one module.
struct Setup {
    explicit Setup(const char* settings) {
        CreateDirectoryW(u"C:\\logs", nullptr);
        if (*settings)
            plat::SeedRegistryUtf8(std::string("REGEDIT4\n\n[HKEY_CURRENT_USER\\Software\\ZQ\\QV\\Logging]\n") +
                                   "\"LogFileName\"=\"C:\\\\logs\\\\bench.log\"\n" + settings);
        module = std::make_unique<CLogModule>(u"Bench", "d", "t", nullptr, 30);
    }
    qvtest::ScopedRoot root;
    std::unique_ptr<CLogModule> module;
};

void Scope(CLogModule* module) {
    CLogFunction log(module, &g_source, u"QVBench::CBench::Scope", __LINE__);
}

void BM_ScopeLoggingOff(benchmark::State& state) {
    Setup setup("");
    for (auto _ : state) Scope(setup.module.get());
}
BENCHMARK(BM_ScopeLoggingOff);

void BM_ScopeFilteredBeforeAnyLine(benchmark::State& state) {
    // No line has reached the file yet, so every call reads the settings again.
    Setup setup("\"LogCategories\"=dword:00000080\n");
    for (auto _ : state) Scope(setup.module.get());
}
BENCHMARK(BM_ScopeFilteredBeforeAnyLine);

void BM_ScopeFiltered(benchmark::State& state) {
    Setup setup("\"LogCategories\"=dword:00000080\n");
    {
        CLogFunction log(setup.module.get(), &g_source, u"QVBench::CBench::Prepare", __LINE__);
        log.Log(LOG_ERROR, __LINE__, u"prepared");
    }
    for (auto _ : state) Scope(setup.module.get());
}
BENCHMARK(BM_ScopeFiltered);

void BM_ScopeWritten(benchmark::State& state) {
    Setup setup("\"LogCategories\"=dword:00000c00\n");
    for (auto _ : state) Scope(setup.module.get());
}
BENCHMARK(BM_ScopeWritten);

#ifdef QV_HAVE_SPDLOG
void BM_SpdlogBasicFileSink(benchmark::State& state) {
    qvtest::ScopedRoot root;
    auto logger = spdlog::basic_logger_st("bench", root.Path() + "/spdlog.log", true);
    logger->set_pattern("%v");
    for (auto _ : state) {
        logger->info("(->) CBench::Scope");
        logger->info("(<-) CBench::Scope");
    }
    logger->flush();
    spdlog::drop("bench");
}
BENCHMARK(BM_SpdlogBasicFileSink);
#endif

}  // namespace

BENCHMARK_MAIN();
