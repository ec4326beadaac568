// A progress receiver for the connection and client tests: counts reports, answers stop from a
// chosen report on.
#pragma once

#include "foundation/utils/Progress.h"

namespace qvtest {

// Thread-bound.
class StopAfterProgress : public QVUtils::CProgress {
public:
    // Answers stop from report number `stopAt` (1-based) on; 0 never stops.
    explicit StopAfterProgress(int stopAt = 0) : m_stopAt(stopAt) {}
    bool OnProgress(double, DWORD, plat::FormatArgs) override {
        ++calls;
        return m_stopAt == 0 || calls < m_stopAt;
    }
    int calls = 0;

private:
    int m_stopAt;
};

}  // namespace qvtest
