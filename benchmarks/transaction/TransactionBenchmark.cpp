// Page-path throughput: a page fetched from nginx on loopback through the buffered HTTP transaction,
// against libcurl fetching the same URL, with our peak resident memory for two page sizes.
//
// Usage: transaction_benchmark [rounds [ours|curl]]   (default 9 rounds; medians with their spread
// are printed; "ours" or "curl" runs only that side's plain HTTP fetches, for profiling)
#include <windows.h>

#include "iostack/BufferedHTTPTransaction.h"
#include "iostack/HTTPNavigateParams.h"
#include "iostack/IONetwork.h"
#include "platform/root.h"
#include "tests/iostack/peers/PeerProcess.h"

#include "benchmarks/transaction/CurlFetch.h"

#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

using namespace QVIOStack;
using qvtest::PeerProcess;

namespace {

using Clock = std::chrono::steady_clock;

constexpr ULONG kBufferSize = 0x1FFF8;  // the scan job's ring: 25 buffers of 131064 bytes
constexpr ULONG kBufferCount = 25;
constexpr size_t kConsumerChunk = 64 * 1024;
constexpr size_t kMiB = size_t(1) << 20;

struct Server {
    std::string folder;
    int port = 0;
    int securePort = 0;
    PeerProcess process;

    std::string Config() const {
        std::string c = PeerProcess::NginxConfigHead(folder);
        c += "  access_log off;\n  sendfile on;\n";
        c += "  server { listen 127.0.0.1:" + std::to_string(port) + "; root " + folder + "/www; }\n";
        c += "  server { listen 127.0.0.1:" + std::to_string(securePort) + " ssl; root " + folder + "/www;\n";
        c += "    ssl_certificate " + folder + "/cert.pem; ssl_certificate_key " + folder + "/key.pem; }\n}\n";
        return c;
    }

    bool Start(std::string& error) {
        port = process.HoldFreePort(false);
        securePort = process.HoldFreePort(false);
        if (port == 0 || securePort == 0) {
            error = "no free loopback port";
            return false;
        }
        PeerProcess::WriteFile(folder + "/nginx.conf", Config());
        if (process.StartNginx(folder, {{"127.0.0.1", port}, {"127.0.0.1", securePort}}, error)) return true;
        error += PeerProcess::NginxOutput(folder);
        return false;
    }
};

// Random bytes written in slices, so making the file does not raise our peak memory.
bool WritePage(const std::string& path, size_t size) {
    std::ofstream out(path, std::ios::binary);
    std::mt19937_64 random(size);
    std::vector<uint64_t> slice(kMiB / 8);
    for (size_t written = 0; written < size; written += kMiB) {
        for (uint64_t& value : slice) value = random();
        out.write(reinterpret_cast<const char*>(slice.data()), std::streamsize(std::min(kMiB, size - written)));
    }
    out.close();
    std::filesystem::permissions(path, std::filesystem::perms(0644));
    return bool(out);
}

long PeakRssKiB() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

// One fetch through the transaction, timed from the start of the exchange (the worker connects) to
// the last byte copied out to the consumer; setting up the ring before and taking the end of data
// and deleting the transaction after are not timed. With `workerOnly` the transaction is switched
// to discard at once: the worker reads the page through the same client and connection, but hands
// no buffer over and nothing is copied out (timed to the worker's end).
qvbench::Timing Ours(const std::string& address, bool secure, const std::u16string& uri, size_t expected,
                     bool workerOnly = false) {
    qvbench::Timing timing;
    CIONetwork* connection = CreateNetworkConnection(secure);
    if (!connection) return timing;
    connection->AddRef();
    std::u16string wide(address.begin(), address.end());
    if (connection->Initialize(wide.c_str()) == S_OK) {
        CHTTPNavigateParams params;
        params.SetURI(uri.c_str());
        // A fresh connection has no stale bytes: the drain before the request (a 100 ms read
        // timeout) would only add a fixed wait that libcurl does not have.
        params.SetFlags(HTTPNavigateFlag_NoDrain);
        size_t received = 0;  // bytes from the connection, header included
        params.SetReadStatusParam(&received);
        params.SetReadStatusCallback(
            [](const BYTE*, ULONG count, void* param) { *static_cast<size_t*>(param) += count; });
        std::vector<char> chunk(kConsumerChunk);
        auto* transaction = new CBufferedHTTPTransaction;
        size_t total = 0;
        HRESULT hr = transaction->Initialize(connection, kBufferSize, kBufferCount);
        double cpu = qvbench::ProcessCpuSeconds();
        Clock::time_point start = Clock::now(), last{};
        double lastCpu = 0;
        if (hr == S_OK) hr = transaction->StartTransaction(&params);
        if (hr == S_OK && workerOnly) {
            transaction->SetState(CBufferedHTTPTransaction::State_Discard);
            while (!transaction->IsComplete()) Sleep(1);
            last = Clock::now();
            lastCpu = qvbench::ProcessCpuSeconds();
            hr = received > expected && received < expected + 1024 ? S_FALSE : E_FAIL;
            total = hr == S_FALSE ? expected : received;
        }
        while (hr == S_OK) {
            ULONG read = 0;
            hr = transaction->ReadData(chunk.data(), ULONG(chunk.size()), read);
            total += read;
            if (read && total == expected) {
                last = Clock::now();
                lastCpu = qvbench::ProcessCpuSeconds();
            }
        }
        delete transaction;
        if (hr == S_FALSE && total == expected) {
            timing.seconds = std::chrono::duration<double>(last - start).count();
            timing.cpuSeconds = lastCpu - cpu;
        } else {
            std::fprintf(stderr, "ours: result 0x%08X after %zu of %zu bytes\n", unsigned(hr), total, expected);
        }
    }
    connection->Dispose();
    return timing;
}

double MedianOf(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// A series of values with its median and spread.
struct Series {
    std::vector<double> values;
    void Add(double value) { values.push_back(value); }
    bool Empty() const { return values.empty(); }
    double Median() const { return MedianOf(values); }
    double Min() const { return *std::min_element(values.begin(), values.end()); }
    double Max() const { return *std::max_element(values.begin(), values.end()); }
};

// Throughput (MB/s) and CPU per GB (this process, all threads, user and system) of a series of
// fetches; not ok once any fetch failed.
struct Figure {
    Series rates;
    Series cpuPerGB;
    bool ok = true;

    // Adds one fetch; false when it failed.
    bool Add(size_t bytes, const qvbench::Timing& timing) {
        if (timing.seconds <= 0) {
            ok = false;
            return false;
        }
        rates.Add(double(bytes) / 1e6 / timing.seconds);
        cpuPerGB.Add(timing.cpuSeconds * 1e9 / double(bytes));
        return true;
    }
    template <class Fetch>
    bool Run(size_t bytes, Fetch fetch) {
        return Add(bytes, fetch());
    }
    bool Valid() const { return ok && !rates.Empty(); }
};

// Per-round ratios of two sides that ran back to back in each round.
struct Ratios {
    Series throughput;  // ours / theirs, MB/s
    Series cpu;         // ours / theirs, CPU per GB

    void Add(const Figure& ours, const Figure& theirs) {
        if (!ours.Valid() || !theirs.Valid() || ours.rates.values.size() != theirs.rates.values.size()) return;
        throughput.Add(ours.rates.values.back() / theirs.rates.values.back());
        cpu.Add(ours.cpuPerGB.values.back() / theirs.cpuPerGB.values.back());
    }
};

void Print(const char* what, const Figure& figure) {
    if (figure.Valid())
        std::printf("  %-44s %7.1f MB/s (%.1f..%.1f)  %5.2f CPU s/GB (%.2f..%.2f)\n", what, figure.rates.Median(),
                    figure.rates.Min(), figure.rates.Max(), figure.cpuPerGB.Median(), figure.cpuPerGB.Min(),
                    figure.cpuPerGB.Max());
    else std::printf("  %-44s failed\n", what);
}

void PrintRatio(const char* what, const Ratios& ratios) {
    if (ratios.throughput.Empty()) return;
    std::printf("  %-44s throughput %.2fx (%.2f..%.2f)   CPU per GB %.2fx (%.2f..%.2f)   over %zu rounds\n", what,
                ratios.throughput.Median(), ratios.throughput.Min(), ratios.throughput.Max(), ratios.cpu.Median(),
                ratios.cpu.Min(), ratios.cpu.Max(), ratios.throughput.values.size());
}

}  // namespace

int main(int argc, char** argv) {
    int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 9;
    const bool oursOnly = argc > 2 && std::strcmp(argv[2], "ours") == 0;
    const bool curlOnly = argc > 2 && std::strcmp(argv[2], "curl") == 0;
    Server server;
    server.folder = PeerProcess::MakeFolder("transaction-bench");
    if (server.folder.empty()) {
        std::fprintf(stderr, "cannot make a temporary folder\n");
        return 1;
    }
    plat::SetRootFolder(server.folder + "/root");
    std::filesystem::create_directories(server.folder + "/www");
    std::filesystem::permissions(server.folder + "/www", std::filesystem::perms(0755));
    const size_t small = 64 * kMiB, large = 256 * kMiB;
    std::string error;
    bool ready = WritePage(server.folder + "/www/page64.bin", small) &&
                 WritePage(server.folder + "/www/page256.bin", large) &&
                 PeerProcess::Run({"/usr/bin/openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout",
                                   server.folder + "/key.pem", "-out", server.folder + "/cert.pem", "-days", "2",
                                   "-subj", "/CN=127.0.0.1"},
                                  server.folder + "/openssl.log") == 0;
    if (ready) std::filesystem::permissions(server.folder + "/key.pem", std::filesystem::perms(0644));
    if (!ready || !server.Start(error)) {
        std::fprintf(stderr, "cannot set up nginx: %s\n", error.c_str());
        PeerProcess::RemoveFolder(server.folder);
        return 1;
    }
    const std::string address = "127.0.0.1:" + std::to_string(server.port);
    const std::string secureAddress = "127.0.0.1:" + std::to_string(server.securePort);
    const std::string url = "http://" + address + "/page256.bin";
    const std::string secureUrl = "https://" + secureAddress + "/page256.bin";

    std::printf("Page fetch from nginx on loopback, %d rounds; ring of %lu x %lu bytes; both consumers copy into "
                "%zu KiB; timed from the connect to the last byte\n",
                runs, (unsigned long)kBufferCount, (unsigned long)kBufferSize, kConsumerChunk / 1024);
    std::printf("Ratios are medians of the ratios of each round (the two sides run back to back, in turns first), "
                "with their spread (min..max)\n");
    // Our peak resident memory first, before libcurl has run: one fetch of each size.
    Figure ours64, ours, oursWorker, oursSecure, curlDefault, curlOurBuffer, curlSecure, curlSecureOurBuffer;
    Ratios sameSettings, workerOnly, secureDefaults;
    long peak64 = 0, peak256 = 0;
    if (!curlOnly) {
        Figure warmup;
        warmup.Run(small, [&] { return Ours(address, false, u"/page64.bin", small); });
        peak64 = PeakRssKiB();
        warmup.Run(large, [&] { return Ours(address, false, u"/page256.bin", large); });
        peak256 = PeakRssKiB();
    }
    bool secureAvailable = false;
    if (CIONetwork* probe = CreateNetworkConnection(true)) {
        secureAvailable = true;
        probe->AddRef();
        probe->Dispose();
    }

    // Rounds: each side once per round, the first of them taking turns, so that a change of load
    // on the machine touches both alike; the ratio of a round compares neighbours in time.
    qvbench::CurlStart();
    const int receiveBuffer = CIONetwork::kReceiveBufferSize;
    auto oursFetch = [&] { return Ours(address, false, u"/page256.bin", large); };
    auto curlFetch = [&] { return qvbench::CurlFetch(url, receiveBuffer, large, kConsumerChunk); };
    for (int run = 0; run < runs; ++run) {
        if (oursOnly) {
            ours.Run(large, oursFetch);
            continue;
        }
        if (curlOnly) {
            curlOurBuffer.Run(large, curlFetch);
            continue;
        }
        if (run % 2 == 0) {
            ours.Run(large, oursFetch);
            curlOurBuffer.Run(large, curlFetch);
        } else {
            curlOurBuffer.Run(large, curlFetch);
            ours.Run(large, oursFetch);
        }
        sameSettings.Add(ours, curlOurBuffer);
        oursWorker.Run(large, [&] { return Ours(address, false, u"/page256.bin", large, true); });
        workerOnly.Add(oursWorker, curlOurBuffer);
        ours64.Run(small, [&] { return Ours(address, false, u"/page64.bin", small); });
        curlDefault.Run(large, [&] { return qvbench::CurlFetch(url, 0, large, kConsumerChunk); });
        if (secureAvailable) {
            oursSecure.Run(large, [&] { return Ours(secureAddress, true, u"/page256.bin", large); });
            curlSecure.Run(large, [&] { return qvbench::CurlFetch(secureUrl, 0, large, kConsumerChunk); });
            secureDefaults.Add(oursSecure, curlSecure);
        }
        curlSecureOurBuffer.Run(large,
                                [&] { return qvbench::CurlFetch(secureUrl, receiveBuffer, large, kConsumerChunk); });
    }
    qvbench::CurlEnd();

    std::printf("HTTP, 256 MiB, medians (min..max):\n");
    Print("ours (SO_RCVBUF 17520)", ours);
    Print("libcurl, SO_RCVBUF 17520 (ours)", curlOurBuffer);
    Print("ours, worker only (no hand-over, no copy)", oursWorker);
    Print("libcurl, its defaults", curlDefault);
    PrintRatio("ours / libcurl, same socket settings", sameSettings);
    PrintRatio("ours, worker only / libcurl, same settings", workerOnly);
    std::printf("HTTP, 64 MiB:\n");
    Print("ours", ours64);
    std::printf("HTTPS, 256 MiB (libcurl: no certificate verification):\n");
    if (secureAvailable) Print("ours (secure connection)", oursSecure);
    else std::printf("  ours: the secure connection is not in this build\n");
    Print("libcurl, its defaults", curlSecure);
    Print("libcurl, SO_RCVBUF 17520", curlSecureOurBuffer);
    PrintRatio("ours / libcurl defaults", secureDefaults);
    std::printf("Our peak resident memory: %ld KiB after the 64 MiB page, %ld KiB after the 256 MiB page\n", peak64,
                peak256);

    server.process.Stop();
    PeerProcess::RemoveFolder(server.folder);
    return 0;
}
