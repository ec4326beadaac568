// libcurl's side of the page-path benchmark: the easy interface into a copying write callback.
#include "benchmarks/transaction/CurlFetch.h"

#include <curl/curl.h>
#include <sys/resource.h>
#include <sys/socket.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <vector>

namespace qvbench {
namespace {

using Clock = std::chrono::steady_clock;

struct Sink {
    size_t total = 0;
    size_t expected = 0;
    int receiveBuffer = 0;
    std::vector<char> chunk;   // the consumer's buffer
    Clock::time_point last{};  // when the last byte was copied
    double lastCpu = 0;
};

// Copies what libcurl hands over into the consumer's buffer, at most a buffer at a time, as a
// consumer reading the page in chunks of that size does.
size_t Copy(char* data, size_t size, size_t count, void* param) {
    auto* sink = static_cast<Sink*>(param);
    size_t bytes = size * count;
    for (size_t done = 0; done < bytes;) {
        size_t take = std::min(bytes - done, sink->chunk.size());
        std::memcpy(sink->chunk.data(), data + done, take);
        done += take;
    }
    sink->total += bytes;
    if (sink->total == sink->expected) {
        sink->last = Clock::now();
        sink->lastCpu = ProcessCpuSeconds();
    }
    return bytes;
}

int SetReceiveBuffer(void* sink, curl_socket_t socket, curlsocktype) {
    int size = static_cast<Sink*>(sink)->receiveBuffer;
    setsockopt(socket, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
    return CURL_SOCKOPT_OK;
}

}  // namespace

double ProcessCpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

void CurlStart() { curl_global_init(CURL_GLOBAL_DEFAULT); }

void CurlEnd() { curl_global_cleanup(); }

Timing CurlFetch(const std::string& url, int receiveBuffer, size_t expected, size_t consumerChunk) {
    Timing timing;
    CURL* curl = curl_easy_init();
    if (!curl) return timing;
    Sink sink;
    sink.receiveBuffer = receiveBuffer;
    sink.expected = expected;
    sink.chunk.assign(consumerChunk, 0);
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, Copy);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &sink);
    // The server's certificate is the run's own self-signed one.
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 0L);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 0L);
    if (receiveBuffer) {
        curl_easy_setopt(curl, CURLOPT_SOCKOPTFUNCTION, SetReceiveBuffer);
        curl_easy_setopt(curl, CURLOPT_SOCKOPTDATA, &sink);
    }
    double cpu = ProcessCpuSeconds();
    Clock::time_point start = Clock::now();
    CURLcode code = curl_easy_perform(curl);
    curl_easy_cleanup(curl);
    if (code == CURLE_OK && sink.total == expected) {
        timing.seconds = std::chrono::duration<double>(sink.last - start).count();
        timing.cpuSeconds = sink.lastCpu - cpu;
        return timing;
    }
    std::fprintf(stderr, "libcurl: %s after %zu of %zu bytes\n", curl_easy_strerror(code), sink.total, expected);
    return timing;
}

}  // namespace qvbench
