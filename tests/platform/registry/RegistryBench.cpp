// Cost of the registry reads that sit on logging hot paths: opening a missing key, and reading a
// value of a key nobody changes.
#include <windows.h>

#include "platform/root.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace {

// Makes a new folder under the system temporary directory and makes it the registry root; the
// destructor deletes the folder and all it holds, ignoring errors.
struct BenchRoot {
    BenchRoot() {
        std::string pattern = (std::filesystem::temp_directory_path() / "qvbench-XXXXXX").string();
        if (::mkdtemp(pattern.data())) path = pattern;
        plat::SetRootFolder(path);
    }
    ~BenchRoot() {
        std::error_code ec;
        std::filesystem::remove_all(path, ec);
    }
    std::string path;
};

// A function-local static, so every benchmark shares one root, made on the first call and removed
// at program exit.
BenchRoot& Root() {
    static BenchRoot root;
    return root;
}

void OpenMissingKey(benchmark::State& state) {
    Root();
    HKEY key = nullptr;
    for (auto _ : state) {
        // The result is kept from being optimized away but not checked; the loop times the open
        // alone.
        LONG error = RegOpenKeyExW(HKEY_CURRENT_USER, u"Software\\ZQ\\QV\\Logging", 0, KEY_READ, &key);
        benchmark::DoNotOptimize(error);
    }
}
BENCHMARK(OpenMissingKey);

void QueryUnchangedValue(benchmark::State& state) {
    Root();
    // The key and value are set up once before the loop, so only the query is timed.
    HKEY key = nullptr;
    RegCreateKeyExW(HKEY_CURRENT_USER, u"Software\\ZQ\\QV\\Logging\\app.exe\\Utils", 0, nullptr, 0, KEY_ALL_ACCESS,
                    nullptr, &key, nullptr);
    DWORD level = 5;
    RegSetValueExW(key, u"LogInfoDetailLevel", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&level), 4);
    for (auto _ : state) {
        // size is reset on each pass because the query overwrites it.
        DWORD value = 0, size = 4, type = 0;
        LONG error = RegQueryValueExW(key, u"LogInfoDetailLevel", nullptr, &type, reinterpret_cast<BYTE*>(&value), &size);
        benchmark::DoNotOptimize(error);
        benchmark::DoNotOptimize(value);
    }
    RegCloseKey(key);
}
BENCHMARK(QueryUnchangedValue);

void OpenExistingKeyAndClose(benchmark::State& state) {
    Root();
    HKEY key = nullptr;
    RegCreateKeyExW(HKEY_CURRENT_USER, u"Software\\ZQ\\QV\\Logging", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr);
    // Closed at once, so each pass times an open plus a close of a key that exists.
    RegCloseKey(key);
    for (auto _ : state) {
        if (RegOpenKeyExW(HKEY_CURRENT_USER, u"Software\\ZQ\\QV\\Logging", 0, KEY_READ, &key) == ERROR_SUCCESS)
            RegCloseKey(key);
    }
}
BENCHMARK(OpenExistingKeyAndClose);

}  // namespace

BENCHMARK_MAIN();
