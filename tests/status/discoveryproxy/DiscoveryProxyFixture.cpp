// The discovery proxy tests' root and recording client.
#include "tests/status/discoveryproxy/DiscoveryProxyFixture.h"

#include "foundation/utils/SxSConfig.h"
#include "platform/text.h"

#include <stdexcept>

namespace qvtest {

namespace {

// A null text is recorded as "<null>", so a null can be told apart from an empty text in the
// expectations.
std::string Text(LPCWSTR text) { return text ? plat::Utf16ToUtf8(text) : std::string("<null>"); }

}  // namespace

void RecordingClient::Add(QVDiscovery::IDiscoveredDevice* device, BSTR context) {
    Record("add " + Text(device->GetID()) + "|" + Text(device->GetMAC()) + "|" + Text(device->GetHostName()) + "|" +
           Text(device->GetIPAddress()) + "|" + Text(device->GetManufacturer()) + "|" + Text(device->GetModelName()) +
           "|" + Text(device->GetSerialNumber()) + "|" + std::to_string(device->GetServices()) + "|" +
           std::to_string(device->GetNetworkType()) + (context ? "|context" : ""));
}

void RecordingClient::Remove(QVDiscovery::IDiscoveredDevice* device, BSTR) { Record("remove " + Text(device->GetID())); }

void RecordingClient::SearchComplete(BSTR) { Record("complete"); }

void RecordingClient::SearchFailed(INT code, BSTR) { Record("failed " + std::to_string(code)); }

bool RecordingClient::SearchProgress(BYTE percent, BSTR) {
    Record("progress " + std::to_string(percent));
    // Each answer to SearchProgress is `goOn`, whatever the percentage.
    return goOn;
}

void RecordingClient::Record(const std::string& call) {
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_calls.push_back(call);
    }
    if (throwOnCalls) throw std::runtime_error("client failure");
}

std::vector<std::string> RecordingClient::Calls() {
    std::lock_guard<std::mutex> guard(m_lock);
    // Returns a copy made under the lock, so the caller can read it while other threads go on
    // recording.
    return m_calls;
}

void DiscoveryProxyTest::SetUp() {
    ASSERT_EQ(S_OK, CoInitializeEx(nullptr, COINIT_MULTITHREADED));
    // printwatch names its product folder; its config.ini names no discovery object here.
    QVUtils::CSxSConfig::SetSxSProductFolder(u"PrintWatchTest");
    // Called with its defaults, so only the default discovery class is registered.
    RegisterDiscoveryObject();
}

void DiscoveryProxyTest::TearDown() { CoUninitialize(); }

}  // namespace qvtest
