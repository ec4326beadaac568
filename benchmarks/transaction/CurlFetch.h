// libcurl's side of the page-path benchmark, kept apart from the Windows stand-in headers.
#pragma once

#include <cstddef>
#include <string>

namespace qvbench {

// One fetch, timed from the start of the exchange (the connect) to the last byte in the consumer's
// buffer: wall seconds and this process's CPU seconds (all threads, user and system) over that span.
// Seconds are negative when the fetch failed or the body was not the expected size.
struct Timing {
    double seconds = -1;
    double cpuSeconds = 0;
};

// This process's CPU time so far, all threads, user and system.
double ProcessCpuSeconds();

void CurlStart();
void CurlEnd();
// Fetches `url` (https without certificate verification), with SO_RCVBUF set to `receiveBuffer`
// unless it is 0. The write callback copies every byte into a buffer of `consumerChunk` bytes, as
// our consumer copies out of the ring.
Timing CurlFetch(const std::string& url, int receiveBuffer, size_t expected, size_t consumerChunk);

}  // namespace qvbench
