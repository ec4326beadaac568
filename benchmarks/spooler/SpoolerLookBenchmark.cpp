// One look at an unchanged spool state by a process that keeps the state it decoded: the call that
// the spooler host makes before each piece of a job it prints (GetJobRecord: is the job deleted?),
// which takes no lock while the state is unchanged. Against the same look with the state read and
// decoded from its files at every call.
//
// The state: kPrinters printers with kJobs jobs each, in a fresh platform root of this process's
// own, removed at the end.
//
// Usage: spooler_look_benchmark [Google Benchmark flags]. A build with the benchmarks:
// `build/release/benchmarks/spooler/spooler_look_benchmark`.
#include <windows.h>

#include "tools/commandkit/PrivateRoot.h"

#include "platform/spoolseed.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

constexpr int kPrinters = 4, kJobs = 10;
const std::u16string kPrinter = u"ZQ Look 0";

void BM_LookAtAnUnchangedState(benchmark::State& state) {
    plat::spool::JobRecord record;
    for (auto _ : state) {
        if (plat::spool::GetJobRecord(kPrinter, 1, record) != ERROR_SUCCESS) {
            state.SkipWithError("the job cannot be read");
            break;
        }
        benchmark::DoNotOptimize(record.status);
    }
}
BENCHMARK(BM_LookAtAnUnchangedState)->Unit(benchmark::kNanosecond)->MinTime(2.0);

void BM_LookDecodingEveryCall(benchmark::State& state) {
    plat::spool::KeepDecodedState(false);
    BM_LookAtAnUnchangedState(state);
    plat::spool::KeepDecodedState(true);
}
BENCHMARK(BM_LookDecodingEveryCall)->Unit(benchmark::kNanosecond)->MinTime(2.0);

}  // namespace

int main(int argc, char** argv) {
    qvkit::PrivateRoot root;
    if (root.Path().empty()) return 1;
    for (int p = 0; p < kPrinters; ++p) {
        const std::u16string name = u"ZQ Look " + std::u16string(1, char16_t(u'0' + p));
        const std::vector<std::u16string> documents(kJobs, u"document");
        if (plat::spool::AddPrinter({.name = name}) != ERROR_SUCCESS ||
            plat::spool::AddJobs(name, documents) != ERROR_SUCCESS) {
            std::fprintf(stderr, "spooler_look_benchmark: cannot set up the spool state\n");
            return 1;
        }
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
