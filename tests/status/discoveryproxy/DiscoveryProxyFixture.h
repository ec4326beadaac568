// What the discovery proxy's tests share: a fresh root with COM and the discovery object stand-in
// registered, and a client that records what it hears from any thread.
#pragma once

#include <windows.h>

#include "devicemanager/DiscoveryApi.h"
#include "tests/status/discoveryobject/StandInControl.h"
#include "tests/support/ScopedRoot.h"

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

namespace qvtest {

// Records each call as a line: "add <id>|<mac>|<host>|<ip>|<manufacturer>|<model>|<serial>|<services>|<type>",
// "remove <id>", "complete", "failed <code>", "progress <percent>". Thread-safe.
class RecordingClient : public QVDiscovery::IDiscoveryClient {
public:
    void Add(QVDiscovery::IDiscoveredDevice* device, BSTR context) override;
    void Remove(QVDiscovery::IDiscoveredDevice* device, BSTR context) override;
    void SearchComplete(BSTR context) override;
    void SearchFailed(INT code, BSTR context) override;
    bool SearchProgress(BYTE percent, BSTR context) override;

    std::vector<std::string> Calls();
    void Record(const std::string& call);

    bool goOn = true;          // the answer to SearchProgress
    bool throwOnCalls = false;  // every call throws after it is recorded

private:
    std::mutex m_lock;
    std::vector<std::string> m_calls;
};

class DiscoveryProxyTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    ScopedRoot m_root;
};

}  // namespace qvtest
