// The USB connection made from the real USB device of the fixture tree, in two processes that
// share the tree's platform root: the channel lock between them, and an HTTP exchange over the
// REST channel the device names, served by a test device.
#include "devicemanager/USBDevices.h"
#include "iostack/HTTPClientFactory.h"
#include "iostack/IHTTPClient.h"
#include "iostack/IOErrors.h"
#include "iostack/IOFactory.h"
#include "iostack/IOUSB.h"

#include "platform/unique_handle.h"
#include "tests/devicemanager/usb/DeviceTreeFixture.h"
#include "tests/iostack/usb/UsbPeerProcess.h"
#include "tests/iostack/usb/UsbTestDevice.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

using namespace QVIOStack;
using namespace QVDeviceManager;

namespace {

// Ends the factory-made connection through its own Dispose rather than delete, so the unique_ptr
// `made` releases it that way on every exit from the test, including an early ASSERT return.
struct Disposer {
    void operator()(IDeviceConnection* connection) const { connection->Dispose(); }
};

// Each char16_t code unit is cast to one char, so only ASCII text comes through intact. That is
// enough to compare device paths as std::string and have gtest print them readably.
std::string Narrow(const std::u16string& text) { return std::string(text.begin(), text.end()); }

class USBDeviceConnectionTest : public qvtest::DeviceTreeFixture {
protected:
    void SetUp() override {
        DeviceTreeFixture::SetUp();
        // Runs after the fixture's own SetUp, so the tree exists before the product is seeded. The
        // test then expects GetInstalledDevices to find exactly one device.
        SeedProduct();
    }
};

TEST_F(USBDeviceConnectionTest, TwoProcessesTakeTheDevicesRESTChannelInTurnAndExchangeHTTP) {
    CUSBDevices devices;
    ASSERT_EQ(devices.GetInstalledDevices(nullptr), S_OK);
    ASSERT_EQ(devices.GetCount(), 1u);
    IDevice* device = devices.GetDevice(0);
    IDeviceFunction* rest = nullptr;
    // The configuration-channel function's address is the path of the REST channel. Both the test
    // device and the connection use that path.
    ASSERT_EQ(device->GetFunction(FunctionType_ConfigurationChannel, &rest), S_OK);
    const std::u16string path = rest->GetAddress();
    // Starts serving before the connection and the peer exist, so every open from either process
    // reaches a live endpoint and is counted in Channels().
    qvtest::UsbTestDevice testDevice(path, "{\"state\":\"idle\"}");
    ASSERT_TRUE(testDevice.Serving());

    std::unique_ptr<IDeviceConnection, Disposer> made(
        CIOFactory::CreateDeviceConnection(device, {FunctionType_ConfigurationChannel}));
    auto* connection = dynamic_cast<CIOUSB*>(made.get());
    ASSERT_NE(connection, nullptr);

    // These are named, manual-reset events that start unsignalled. The peer opens the same four by
    // the names passed to it, and each signal stays set until the other side has seen it.
    plat::unique_handle held(CreateEventW(nullptr, TRUE, FALSE, u"qv-usbdev-held"));
    plat::unique_handle releaseOne(CreateEventW(nullptr, TRUE, FALSE, u"qv-usbdev-release-one"));
    plat::unique_handle oneClosed(CreateEventW(nullptr, TRUE, FALSE, u"qv-usbdev-one-closed"));
    plat::unique_handle releaseLast(CreateEventW(nullptr, TRUE, FALSE, u"qv-usbdev-release-last"));
    pid_t peer = qvtest::SpawnUsbPeer({std::string("--installed=") + qvtest::kProduct, "qv-usbdev-held", "qv-usbdev-release-one",
                                       "qv-usbdev-one-closed", "qv-usbdev-release-last"});
    ASSERT_NE(peer, -1);
    // If the peer never reports `held` within 30000 ms, both release events are set so a peer
    // still waiting can finish. It is then reaped, and its exit code (the number of its failing
    // step) goes into the failure message.
    if (WaitForSingleObject(held.get(), 30000) != WAIT_OBJECT_0) {
        SetEvent(releaseOne.get());
        SetEvent(releaseLast.get());
        ADD_FAILURE() << "peer exit " << qvtest::WaitUsbPeer(peer);
        return;
    }

    // The peer holds two open sessions, so this process's Open is refused with ChannelBusy and
    // takes no lock.
    EXPECT_EQ(connection->Open(nullptr), IOError_ChannelBusy);
    EXPECT_FALSE(connection->HoldsChannelLock());
    SetEvent(releaseOne.get());
    ASSERT_EQ(WaitForSingleObject(oneClosed.get(), 30000), WAIT_OBJECT_0);
    EXPECT_EQ(connection->Open(nullptr), IOError_ChannelBusy);  // one session still open there
    SetEvent(releaseLast.get());
    // Exit code 0 means every step in the peer succeeded. Once it has exited, nothing holds the
    // channel lock.
    EXPECT_EQ(qvtest::WaitUsbPeer(peer), 0);

    IHTTPClient* client = CHTTPClientFactory::CreateHTTPClient(connection);
    ASSERT_NE(client, nullptr);
    // Opening the session opens the connection, and the connection now takes the channel lock that
    // the peer held before.
    ASSERT_EQ(client->OpenSession(nullptr, 5000), S_OK);
    EXPECT_TRUE(connection->HoldsChannelLock());
    EXPECT_EQ(connection->GetCurrentFunctionType(), FunctionType_ConfigurationChannel);
    EXPECT_EQ(Narrow(connection->GetServiceAddress()), Narrow(path));
    ASSERT_EQ(client->Navigate(u"/DevMgmt/Status", HTTPRequestMethod_GET, nullptr), S_OK);
    EXPECT_EQ(client->GetStatusCode(), 200);
    // 16 is the byte length of the body given to the test device.
    ASSERT_EQ(client->GetContentLength(), 16u);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(client->GetContent()), 16), "{\"state\":\"idle\"}");
    EXPECT_EQ(client->CloseSession(), S_OK);
    EXPECT_FALSE(connection->HoldsChannelLock());
    client->Dispose();
    auto requests = testDevice.Requests();
    ASSERT_EQ(requests.size(), 1u);
    // The test device records each request head up to and including the blank line. The HOST
    // header goes out with an empty value.
    EXPECT_EQ(requests[0], "GET /DevMgmt/Status HTTP/1.1\r\nHOST: \r\n\r\n");
    EXPECT_EQ(testDevice.Channels(), 4);  // the peer's and ours, each a test open and the open
}

}  // namespace
