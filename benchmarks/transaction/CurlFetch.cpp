// libcurl's side of the page-path benchmark: the easy interface into a discarding write callback.
#include "benchmarks/transaction/CurlFetch.h"

#include <curl/curl.h>
#include <sys/socket.h>

#include <chrono>
#include <cstdio>

namespace qvbench {
namespace {

struct Sink {
    size_t total = 0;
    int receiveBuffer = 0;
};

size_t Discard(char*, size_t size, size_t count, void* sink) {
    static_cast<Sink*>(sink)->total += size * count;
    return size * count;
}

int SetReceiveBuffer(void* sink, curl_socket_t socket, curlsocktype) {
    int size = static_cast<Sink*>(sink)->receiveBuffer;
    setsockopt(socket, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
    return CURL_SOCKOPT_OK;
}

}  // namespace

void CurlStart() { curl_global_init(CURL_GLOBAL_DEFAULT); }

void CurlEnd() { curl_global_cleanup(); }

double CurlFetch(const std::string& url, int receiveBuffer, size_t expected) {
    CURL* curl = curl_easy_init();
    if (!curl) return -1;
    Sink sink;
    sink.receiveBuffer = receiveBuffer;
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, Discard);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &sink);
    // The server's certificate is the run's own self-signed one.
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 0L);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 0L);
    if (receiveBuffer) {
        curl_easy_setopt(curl, CURLOPT_SOCKOPTFUNCTION, SetReceiveBuffer);
        curl_easy_setopt(curl, CURLOPT_SOCKOPTDATA, &sink);
    }
    auto start = std::chrono::steady_clock::now();
    CURLcode code = curl_easy_perform(curl);
    double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    curl_easy_cleanup(curl);
    if (code == CURLE_OK && sink.total == expected) return elapsed;
    std::fprintf(stderr, "libcurl: %s after %zu of %zu bytes\n", curl_easy_strerror(code), sink.total, expected);
    return -1;
}

}  // namespace qvbench
