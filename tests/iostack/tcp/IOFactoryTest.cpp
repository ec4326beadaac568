// The connection factory: the transport chosen by the device's connection type, the address of a
// network device that is not installed, and null for every failure.
#include "iostack/IOFactory.h"
#include "iostack/IONetwork.h"
#include "iostack/IOStub.h"

#include "tests/iostack/tcp/FakeNetworkDevice.h"
#include "tests/support/ScopedRoot.h"

#include <gtest/gtest.h>

#include <string>

using namespace QVIOStack;
using QVDeviceManager::ConnectionType;

namespace {

std::string Text(const WCHAR* text) {
    return text ? std::string(text, text + std::char_traits<char16_t>::length(text)) : "(null)";
}

class IOFactoryTest : public ::testing::Test {
protected:
    void SetUp() override { m_device.SetFunction(QVDeviceManager::FunctionType_Scan, u"192.0.2.7:80"); }
    qvtest::ScopedRoot m_root;
    qvtest::FakeNetworkDevice m_device;
    FunctionTypeList m_types{QVDeviceManager::FunctionType_Scan};
};

TEST_F(IOFactoryTest, ChoosesTheTransportByConnectionType) {
    struct Case {
        ConnectionType type;
        bool secure;
        const char* expected;  // "network", "stub" or "none"
    } cases[] = {
        {QVDeviceManager::ConnectionType_Network, false, "network"},
        {QVDeviceManager::ConnectionType_Simulated, false, "stub"},
        {QVDeviceManager::ConnectionType_USB, false, "none"},        // a network device is no USB device
        {QVDeviceManager::ConnectionType_Network, true, "network"},  // HTTPS, built on the network connection
        {ConnectionType(3), false, "none"},
        {ConnectionType(0), false, "none"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.type) + (c.secure ? " secure" : ""));
        m_device.connectionType = c.type;
        m_device.secure = c.secure;
        IDeviceConnection* connection = CIOFactory::CreateDeviceConnection(&m_device, m_types);
        std::string kind = !connection                                      ? "none"
                           : dynamic_cast<QVTest::CIOStub*>(connection)    ? "stub"
                           : dynamic_cast<CIONetwork*>(connection) ? "network"
                                                                             : "other";
        EXPECT_EQ(kind, c.expected);
        if (connection) {
            EXPECT_EQ(connection->PerformsHTTP(), c.secure);
            // The caller owns exactly one reference.
            EXPECT_EQ(connection->AddRef(), 2u);
            EXPECT_EQ(connection->Dispose(), 1u);
            connection->Dispose();
        }
    }
}

TEST_F(IOFactoryTest, NetworkDeviceAddress) {
    // Installed: the function's address.
    IDeviceConnection* connection = CIOFactory::CreateDeviceConnection(&m_device, m_types);
    ASSERT_NE(connection, nullptr);
    EXPECT_EQ(Text(connection->GetAddress()), "192.0.2.7");
    EXPECT_EQ(Text(connection->GetPort()), "80");
    connection->Dispose();

    // Not installed: the device's IP address, whatever its functions say.
    m_device.installed = false;
    m_device.ipAddress = u"fe80::5";
    connection = CIOFactory::CreateDeviceConnection(&m_device, m_types);
    ASSERT_NE(connection, nullptr);
    EXPECT_EQ(Text(connection->GetAddress()), "fe80::5");
    EXPECT_EQ(Text(connection->GetPort()), "8080");
    connection->Dispose();
}

TEST_F(IOFactoryTest, FailuresGiveNoConnection) {
    EXPECT_EQ(CIOFactory::CreateDeviceConnection(nullptr, m_types), nullptr);
    // Installed, but none of the asked types.
    EXPECT_EQ(CIOFactory::CreateDeviceConnection(&m_device, {QVDeviceManager::FunctionType_Print}), nullptr);
    // Not installed, with an address the connection refuses.
    m_device.installed = false;
    m_device.ipAddress = u"";
    EXPECT_EQ(CIOFactory::CreateDeviceConnection(&m_device, m_types), nullptr);
}

}  // namespace
