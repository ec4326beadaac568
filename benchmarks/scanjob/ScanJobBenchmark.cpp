// A 10-page feeder job of 300-dpi colour JPEG pages (US Letter, 2550 x 3300) scanned from the
// device emulator with no device delay, through the exported job factory, the scan job and the
// data model's scan data adaptor: pages per second, host CPU per page (this process: the job, its
// transfer worker, the HTTP client and the document layer; the emulator is a child process and
// not counted) and peak resident memory, with the time the job spent in its fixed poll pauses
// and the HTTP client in its drains of stale bytes shown apart from the rest.
//
// Usage: scanjob_benchmark [rounds]   (default 3, after one uncounted job that has the emulator
// encode its pages; the median round is printed, with the spread)
#include <windows.h>

#include "devicemodel/cache/XmlDocumentCache.h"
#include "devicemodel/cache/XmlFileCache.h"
#include "devicemodel/documents/ScanXmlDocumentFactoryAggregator.h"
#include "devicemodel/scan/IScanJobFactory.h"
#include "devicemodel/scan/ScanJob.h"
#include "iostack/HTTPClient.h"
#include "iostack/HTTPClientFactory.h"
#include "iostack/IONetwork.h"
#include "tests/devicemodel/documents/DocumentTestSupport.h"
#include "tests/support/EmulatorProcess.h"
#include "tests/support/ScopedRoot.h"

#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

using namespace QVDeviceModel;

namespace {

constexpr int kPages = 10;
constexpr ULONG kReadChunk = 0x1FFF8;

struct Round {
    double seconds = 0;
    double cpuSeconds = 0;
    double pausedSeconds = 0;
    double drainSeconds = 0;  // the HTTP client's drains of stale bytes before a request
    unsigned long long drains = 0;
    double startSeconds = 0, readSeconds = 0, stopSeconds = 0;  // StartScan, ReadScan, StopScan
    unsigned long long bytes = 0;
    bool ok = false;
};

double CpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

std::u16string Wide(const std::string& text) { return std::u16string(text.begin(), text.end()); }

Round ScanOnce(qvtest::EmulatorProcess& emulator) {
    Round round;
    // A fresh feeder of ten sheets (the scanner reads its settings again when they are written).
    emulator.SetScanner("sheets=" + std::to_string(kPages) + "\nquality=85\n");
    const size_t sentBefore = emulator.SentPages().size();
    QVIOStack::CIONetwork* connection = QVIOStack::CreateNetworkConnection(false);
    connection->AddRef();
    connection->Initialize(Wide(emulator.Address()).c_str());
    QVIOStack::IHTTPClient* client = QVIOStack::CHTTPClientFactory::CreateHTTPClient(connection);
    auto* fileCache = new CXmlFileCache();
    fileCache->AddRef();
    auto* factory = new CScanXmlDocumentFactoryAggregator();
    factory->AddRef();
    factory->Initialize();
    CXmlDocumentCache* cache = nullptr;
    IScanJob* job = nullptr;
    if (SUCCEEDED(fileCache->Initialize(u"QV-4200 Series", u"QV12A3B4C5", connection, client))) {
        cache = new CXmlDocumentCache(factory, fileCache);
        cache->AddRef();
        IScanJobFactory* jobFactory = Create_BRIX_Scan_JobFactory(nullptr);
        if (jobFactory) {
            jobFactory->Initialize(factory, cache, client);
            jobFactory->CreateScanJob(&job);
            jobFactory->Dispose();
        }
    }
    if (job) {
        job->set_InputSourceType(2);
        job->set_Format(2);
        job->set_CompressionQFactor(85);
        job->set_XResolution(300);
        job->set_YResolution(300);
        job->set_Width(2550);
        job->set_Height(3300);
        job->set_ColorSpace(3);
        job->set_BitDepth(2);
        std::vector<BYTE> buffer(kReadChunk);
        const double cpuStart = CpuSeconds();
        const QVIOStack::CHTTPClient::DrainStatistics drainsBefore = QVIOStack::CHTTPClient::Drains();
        const auto start = std::chrono::steady_clock::now();
        int pages = 0;
        for (; pages < kPages; ++pages) {
            const auto t0 = std::chrono::steady_clock::now();
            if (job->StartScan() != S_OK) break;
            const auto t1 = std::chrono::steady_clock::now();
            HRESULT hr = S_OK;
            while (hr == S_OK) {
                ULONG read = 0;
                hr = job->ReadScan(buffer.data(), kReadChunk, &read);
                round.bytes += read;
            }
            const auto t2 = std::chrono::steady_clock::now();
            bool cancelled = false;
            if (hr != S_FALSE || job->StopScan(&cancelled, true) != S_OK) break;
            const auto t3 = std::chrono::steady_clock::now();
            round.startSeconds += std::chrono::duration<double>(t1 - t0).count();
            round.readSeconds += std::chrono::duration<double>(t2 - t1).count();
            round.stopSeconds += std::chrono::duration<double>(t3 - t2).count();
        }
        round.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        round.cpuSeconds = CpuSeconds() - cpuStart;
        round.pausedSeconds = static_cast<double>(dynamic_cast<CScanJob*>(job)->PausedMs()) / 1000.0;
        const QVIOStack::CHTTPClient::DrainStatistics drainsAfter = QVIOStack::CHTTPClient::Drains();
        round.drains = drainsAfter.drains - drainsBefore.drains;
        round.drainSeconds = static_cast<double>(drainsAfter.ms - drainsBefore.ms) / 1000.0;
        round.ok = pages == kPages && emulator.SentPages().size() == sentBefore + kPages;
        if (!round.ok) std::fprintf(stderr, "only %d pages scanned\n", pages);
        job->AbortScan();
        job->Dispose();
    } else {
        std::fprintf(stderr, "no scan job\n");
    }
    if (cache) cache->Dispose();
    factory->Dispose();
    fileCache->Dispose();
    client->Dispose();
    connection->Dispose();
    return round;
}

}  // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
    qvtest::ScopedRoot root;
    const std::string documents = (std::filesystem::path(root.Path()) / "device").string();
    for (const auto& [path, fixture] : std::vector<std::pair<std::string, std::string>>{
             {"/DevMgmt/DiscoveryTree.xml", "DeviceDiscoveryTree.xml"},
             {"/Scan/Device/ScanCaps.xml", "ScanCaps.xml"},
             {"/Scan/Device/ScanJobManifest.xml", "ScanJobManifest.xml"}}) {
        std::filesystem::path file = documents + path;
        std::filesystem::create_directories(file.parent_path());
        std::ofstream(file, std::ios::binary) << qvtest::ReadFixture(fixture);
    }

    qvtest::EmulatorProcess emulator(documents);
    emulator.SetScanner("sheets=" + std::to_string(kPages) + "\n");
    std::string error;
    if (!emulator.Start("", error)) {
        std::fprintf(stderr, "emulator: %s\n", error.c_str());
        return 1;
    }
    // A first job, not counted, makes the emulator encode its pages once: the rounds then see a
    // device that sends them with no delay of its own.
    if (!ScanOnce(emulator).ok) return 1;
    std::vector<Round> results;
    for (int i = 0; i < rounds; ++i) {
        Round round = ScanOnce(emulator);
        if (!round.ok) return 1;
        results.push_back(round);
    }
    std::sort(results.begin(), results.end(), [](const Round& a, const Round& b) { return a.seconds < b.seconds; });
    const Round& median = results[results.size() / 2];
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    std::printf("scan job: %d-page feeder job, 300-dpi colour JPEG (2550 x 3300), %d rounds\n", kPages, rounds);
    std::printf("  pages per second      %.2f  (round times %.2f .. %.2f s)\n", kPages / median.seconds,
                results.front().seconds, results.back().seconds);
    std::printf("  page bytes per job    %.1f MiB\n", median.bytes / 1048576.0);
    std::printf("  wall time per page    %.1f ms: %.1f ms in the job's poll pauses, %.1f ms in %.1f drains of stale\n"
                "                        bytes, %.1f ms the rest\n",
                1000 * median.seconds / kPages, 1000 * median.pausedSeconds / kPages,
                1000 * median.drainSeconds / kPages, double(median.drains) / kPages,
                1000 * (median.seconds - median.pausedSeconds - median.drainSeconds) / kPages);
    std::printf("  per page: StartScan %.1f ms, ReadScan %.1f ms, StopScan %.1f ms\n",
                1000 * median.startSeconds / kPages, 1000 * median.readSeconds / kPages,
                1000 * median.stopSeconds / kPages);
    std::printf("  host CPU per page     %.1f ms\n", 1000 * median.cpuSeconds / kPages);
    std::printf("  peak resident memory  %.1f MiB\n", usage.ru_maxrss / 1024.0);
    return 0;
}
