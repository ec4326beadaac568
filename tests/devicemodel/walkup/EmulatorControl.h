// The test's control requests to the device emulator (tools/emulator/Walkup.h): a POST without
// body on loopback, answered with a status.
#pragma once

#include <string>

namespace qvtest {

// The answer's status, or -1 when the emulator could not be reached.
int PostToEmulator(int port, const std::string& target);

}  // namespace qvtest
