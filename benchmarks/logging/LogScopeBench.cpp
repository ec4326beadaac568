// Cost of one scope (an entry line and an exit line) with logging off, with the lines filtered,
// and with the lines written to the file; against the same two lines written by the platform's
// own exclusive open, append and close, by the host's open, lock, write and close, and by
// spdlog (a formatted prefix, a file sink flushed on every line). Every side writes the prefix
// of the options time, process id and thread id. The figures that matter are the ratios
// printed at the end, all measured in the same run (medians of five repetitions; the machine may
// be shared, so only the ratios compare).
#include <windows.h>

#include "foundation/logging/LogFunction.h"
#include "foundation/logging/LogModule.h"
#include "foundation/logging/LogSourceFile.h"
#include "platform/format.h"
#include "platform/paths.h"
#include "platform/regseed.h"
#include "tests/support/ScopedRoot.h"

#include <benchmark/benchmark.h>

#ifdef QV_HAVE_SPDLOG
#include <spdlog/sinks/basic_file_sink.h>
#include <spdlog/spdlog.h>
#endif

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstdio>
#include <map>
#include <memory>
#include <string>

using namespace QVLogging;

namespace {

CLogSourceFile g_source(u"LogScopeBench.cpp");

// Time, process id and thread id in the prefix.
const char kPrefixOptions[] = "\"LogOptions\"=dword:0e000000\n";

// A fresh root with the given settings (none when empty) and one module.
struct Setup {
    explicit Setup(const std::string& settings) {
        CreateDirectoryW(u"C:\\logs", nullptr);
        if (!settings.empty())
            plat::SeedRegistryUtf8(std::string("REGEDIT4\n\n[HKEY_CURRENT_USER\\Software\\ZQ\\QV\\Logging]\n") +
                                   "\"LogFileName\"=\"C:\\\\logs\\\\bench.log\"\n" + kPrefixOptions + settings);
        module = std::make_unique<CLogModule>(u"Bench", "d", "t", nullptr, 30);
    }
    qvtest::ScopedRoot root;
    std::unique_ptr<CLogModule> module;
};

void Scope(CLogModule* module) {
    CLogFunction log(module, &g_source, u"QVBench::CBench::Scope", __LINE__);
}

// The two lines of a scope as the log module writes them with these options.
std::u16string Line(const char16_t* tag) {
    SYSTEMTIME now;
    GetLocalTime(&now);
    return plat::Format(u"%02d:%02d:%02d [%ld] {tid: 0x%04X} %sCBench::Scope\r\n", now.wHour, now.wMinute,
                        now.wSecond, static_cast<LONG>(GetCurrentProcessId()),
                        static_cast<DWORD>(GetCurrentThreadId()), tag);
}

void BM_ScopeLoggingOff(benchmark::State& state) {
    Setup setup("");
    for (auto _ : state) Scope(setup.module.get());
}
BENCHMARK(BM_ScopeLoggingOff)->Repetitions(5)->ReportAggregatesOnly(true);

void BM_ScopeFilteredBeforeAnyLine(benchmark::State& state) {
    // No line has reached the file yet, so every call reads the settings again.
    Setup setup("\"LogCategories\"=dword:00000080\n");
    for (auto _ : state) Scope(setup.module.get());
}
BENCHMARK(BM_ScopeFilteredBeforeAnyLine)->Repetitions(5)->ReportAggregatesOnly(true);

void BM_ScopeFiltered(benchmark::State& state) {
    Setup setup("\"LogCategories\"=dword:00000080\n");
    {
        CLogFunction log(setup.module.get(), &g_source, u"QVBench::CBench::Prepare", __LINE__);
        log.Log(LOG_ERROR, __LINE__, u"prepared");
    }
    for (auto _ : state) Scope(setup.module.get());
}
BENCHMARK(BM_ScopeFiltered)->Repetitions(5)->ReportAggregatesOnly(true);

void BM_ScopeWritten(benchmark::State& state) {
    Setup setup("\"LogCategories\"=dword:00000c00\n");
    for (auto _ : state) Scope(setup.module.get());
}
BENCHMARK(BM_ScopeWritten)->UseRealTime()->Repetitions(5)->ReportAggregatesOnly(true);

// The platform's own cycle per line: exclusive open (open always), to the end, write, close.
void PlatformCycle(const WCHAR* name, const std::u16string& line) {
    HANDLE file = CreateFileW(name, GENERIC_WRITE, 0, nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return;
    LARGE_INTEGER zero{};
    SetFilePointerEx(file, zero, nullptr, FILE_END);
    DWORD written = 0;
    WriteFile(file, line.data(), static_cast<DWORD>(line.size() * sizeof(WCHAR)), &written, nullptr);
    CloseHandle(file);
}

void BM_PlatformCycle(benchmark::State& state) {
    Setup setup("");
    const std::u16string entry = Line(u"(->) ");
    const std::u16string exit = Line(u"(<-) ");
    for (auto _ : state) {
        PlatformCycle(u"C:\\logs\\platform.log", entry);
        PlatformCycle(u"C:\\logs\\platform.log", exit);
    }
}
BENCHMARK(BM_PlatformCycle)->UseRealTime()->Repetitions(5)->ReportAggregatesOnly(true);

// The host's cycle per line on the same file system: open, exclusive lock, append, close.
void HostCycle(const char* path, const std::u16string& line) {
    int fd = ::open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0) return;
    if (::flock(fd, LOCK_EX) == 0) {
        ssize_t written = ::write(fd, line.data(), line.size() * sizeof(char16_t));
        benchmark::DoNotOptimize(written);
    }
    ::close(fd);
}

void BM_HostCycle(benchmark::State& state) {
    Setup setup("");
    std::string path;
    plat::MapToHostPath(u"C:\\logs\\host.log", path);
    const std::u16string entry = Line(u"(->) ");
    const std::u16string exit = Line(u"(<-) ");
    for (auto _ : state) {
        HostCycle(path.c_str(), entry);
        HostCycle(path.c_str(), exit);
    }
}
BENCHMARK(BM_HostCycle)->UseRealTime()->Repetitions(5)->ReportAggregatesOnly(true);

#ifdef QV_HAVE_SPDLOG
void BM_Spdlog(benchmark::State& state) {
    Setup setup("");
    std::string path;
    plat::MapToHostPath(u"C:\\logs\\spdlog.log", path);
    auto logger = spdlog::basic_logger_st("bench", path, false);
    // The same prefix: time, process id, thread id; flushed on every line.
    logger->set_pattern("%H:%M:%S [%P] {tid: 0x%t} %v");
    logger->flush_on(spdlog::level::trace);
    for (auto _ : state) {
        logger->info("(->) CBench::Scope");
        logger->info("(<-) CBench::Scope");
    }
    spdlog::drop("bench");
}
BENCHMARK(BM_Spdlog)->UseRealTime()->Repetitions(5)->ReportAggregatesOnly(true);
#endif

// Keeps the time per iteration of every run, for the ratios.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        // The median of the repetitions when there are several, else the one run.
        for (const Run& run : runs) {
            if (run.iterations == 0) continue;
            double ns = run.real_accumulated_time * 1e9 / static_cast<double>(run.iterations);
            if (run.run_type == Run::RT_Aggregate && run.aggregate_name == "median")
                m_ns[run.run_name.function_name] = ns;
            else if (run.run_type == Run::RT_Iteration && runs.size() == 1)
                m_ns[run.run_name.function_name] = ns;
        }
    }
    void PrintRatios() const {
        auto ns = [&](const char* name) {
            auto it = m_ns.find(name);
            return it == m_ns.end() ? 0.0 : it->second;
        };
        std::printf("\nPer scope (entry and exit line), time, process id and thread id in every prefix:\n");
        if (ns("BM_ScopeLoggingOff") > 0)
            std::printf("  logging off:                     %8.1f ns (goal <= 10 ns)\n", ns("BM_ScopeLoggingOff"));
        if (ns("BM_ScopeFiltered") > 0)
            std::printf("  filtered, file prepared:         %8.1f ns (goal <= 100 ns)\n", ns("BM_ScopeFiltered"));
        double platform = ns("BM_PlatformCycle");
        double written = ns("BM_ScopeWritten");
        if (platform <= 0) return;
        std::printf("  written / platform cycle:        %8.2f (goal <= 1.5)\n", written / platform);
        double host = ns("BM_HostCycle");
        if (host > 0) std::printf("  platform cycle / host cycle:     %8.2f\n", platform / host);
        if (host > 0) std::printf("  written / host cycle:            %8.2f\n", written / host);
        double spd = ns("BM_Spdlog");
        if (spd > 0) std::printf("  platform cycle / spdlog:         %8.2f\n", platform / spd);
        if (spd > 0) std::printf("  written / spdlog:                %8.2f\n", written / spd);
    }

private:
    std::map<std::string, double> m_ns;
};

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.PrintRatios();
    benchmark::Shutdown();
    return 0;
}
