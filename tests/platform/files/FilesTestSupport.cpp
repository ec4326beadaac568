// Small helpers of the file tests.
#include "FilesTestSupport.h"

#include <climits>
#include <unistd.h>

namespace filestest {

std::string SelfPath() {
    char buffer[PATH_MAX];
    ssize_t n = ::readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    return n > 0 ? std::string(buffer, size_t(n)) : std::string();
}

}  // namespace filestest
