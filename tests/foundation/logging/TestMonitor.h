// A test log monitor served from a shared library: records what the log modules tell it.
#pragma once

#include <string>
#include <vector>

namespace qvtest {

// The calls received so far ("Start(a|b)", "Stop(x)", "Class(x)", "Enter(x)", "Exit(x)",
// "Released", "Deleted(<result>)"), in order; taking them empties the record.
std::vector<std::string> TakeMonitorEvents();

}  // namespace qvtest

// The two classes the library serves (the same monitor under two identities).
#define QVTEST_MONITOR_CLSID_1 "{6B3E0C41-7F1A-4C55-9E2D-0A1B2C3D4E01}"
#define QVTEST_MONITOR_CLSID_2 "{6B3E0C41-7F1A-4C55-9E2D-0A1B2C3D4E02}"
