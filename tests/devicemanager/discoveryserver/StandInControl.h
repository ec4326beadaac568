// Test helpers around the discovery proxy stand-in (tools/discoveryserver): registering it under
// the proxy's class and scripting its answers, as the commands do (tools/commandkit). Compile with
// QV_TEST_DISCOVERY_SERVER naming the stand-in library.
#pragma once

#include "tools/commandkit/NetworkScanner.h"
#include "tools/discoveryserver/DiscoveryServerStandIn.h"

#include <gtest/gtest.h>

#include <string>

namespace qvtest {

// Registers the stand-in as the proxy's in-process server in the current platform root.
inline void RegisterDiscoveryStandIn() {
    const std::string error = qvkit::RegisterDiscoveryStandIn(QV_TEST_DISCOVERY_SERVER);
    ASSERT_EQ(error, "");
}

// A script object of the stand-in (the script is shared by every proxy object of the process).
class CStandInScript : public qvkit::DiscoveryScript {
public:
    CStandInScript() { EXPECT_TRUE(Ready()); }
};

}  // namespace qvtest
