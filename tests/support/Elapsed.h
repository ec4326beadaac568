// Milliseconds elapsed on the steady clock, for tests that bound how long something takes.
#pragma once

#include <chrono>

namespace qvtest {

inline long long MsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace qvtest
