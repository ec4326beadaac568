// libcurl's side of the page-path benchmark, kept apart from the Windows stand-in headers.
#pragma once

#include <cstddef>
#include <string>

namespace qvbench {

void CurlStart();
void CurlEnd();
// Seconds of one fetch of `url` into a discarding write callback (https without certificate
// verification), with SO_RCVBUF set to `receiveBuffer` unless it is 0; negative on failure or when
// the body is not `expected` bytes long.
double CurlFetch(const std::string& url, int receiveBuffer, size_t expected);

}  // namespace qvbench
