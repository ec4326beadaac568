// The USB connection against a test device behind the USB channel stand-in: the channel walk, the
// cross-process channel lock (with a peer process), an HTTP exchange, and the printer
// interface's read buffer.
#include "iostack/HTTPClientFactory.h"
#include "iostack/IHTTPClient.h"
#include "iostack/IOErrors.h"
#include "iostack/IOFactory.h"
#include "iostack/IOUSB.h"

#include "platform/securitytest.h"
#include "platform/unique_handle.h"
#include "platform/usbchannel.h"
#include "tests/iostack/usb/FakeUsbDevice.h"
#include "tests/iostack/usb/UsbPeerProcess.h"
#include "tests/iostack/usb/UsbTestDevice.h"
#include "tests/support/ScopedRoot.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace QVIOStack;
using QVDeviceManager::FunctionType_ConfigurationChannel;
using QVDeviceManager::FunctionType_Print;
using QVDeviceManager::FunctionType_Scan;

namespace {

const std::u16string kScanPath = u"\\\\?\\usb#vid_03f0&pid_5511&mi_02#7&2a4c1b&0&0002#{6bdd1fc6-810f-11d0-bec7-08002be2092f}";
const std::u16string kRestPath = u"\\\\?\\usb#vid_03f0&pid_5511&mi_03#7&2a4c1b&0&0003#{a5dcbf10-6530-11d2-901f-00c04fb951ed}";
const std::u16string kPrintPath = u"\\\\?\\usb#vid_03f0&pid_5511&mi_00#7&2a4c1b&0&0000#{28D78FAD-5A12-11D1-AE5B-0000F803A8C2}";

std::string Narrow(const std::u16string& text) { return std::string(text.begin(), text.end()); }

HANDLE OpenDirect(const std::u16string& path) {
    return CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, FILE_FLAG_OVERLAPPED,
                       nullptr);
}

// Whether the lock name of `path` is free (no process holds it).
bool LockNameFree(const std::u16string& path) {
    HANDLE probe = CreateEventW(nullptr, FALSE, TRUE, CIOUSB::LockName(path).c_str());
    bool free = probe && GetLastError() == ERROR_SUCCESS;
    if (probe) CloseHandle(probe);
    return free;
}

class IOUSBTest : public ::testing::Test {
protected:
    CIOUSB* FromDevice(FunctionTypeList types) {
        IDeviceConnection* connection = CIOFactory::CreateDeviceConnection(&m_device, std::move(types));
        m_connection = dynamic_cast<CIOUSB*>(connection);
        return m_connection;
    }
    void TearDown() override {
        if (m_connection) m_connection->Dispose();
        plat::security::SetDescriptorBuildFailure(false);
    }

    qvtest::ScopedRoot m_root;
    qvtest::FakeUsbDevice m_device;
    CIOUSB* m_connection = nullptr;
};

TEST_F(IOUSBTest, FactoryMakesTheUSBConnectionFromTheDevicesFunctions) {
    m_device.SetFunction(FunctionType_Scan, kScanPath.c_str());
    m_device.SetFunction(FunctionType_ConfigurationChannel, kRestPath.c_str());
    CIOUSB* connection = FromDevice({FunctionType_Print, FunctionType_Scan});
    ASSERT_NE(connection, nullptr);
    EXPECT_FALSE(connection->PerformsHTTP());
    EXPECT_EQ(connection->GetAddress(), nullptr);
    EXPECT_EQ(connection->GetPort(), nullptr);
    EXPECT_EQ(connection->GetServiceAddress(), nullptr);  // chosen by Open
    EXPECT_EQ(connection->GetReadTimeout(), 8000u);
    EXPECT_EQ(connection->GetOpenTimeout(), 0u);
    // No function of the list: no connection.
    EXPECT_EQ(CIOFactory::CreateDeviceConnection(&m_device, {FunctionType_Print}), nullptr);
    EXPECT_EQ(CIOFactory::CreateDeviceConnection(&m_device, {}), nullptr);
    EXPECT_EQ(CIOUSB::LockName(u"\\\\?\\usb#a\\b"), u"Global\\##?#usb#a#b");
}

// The channel held by another process: the second Open is busy until the first closes its last
// session; then an HTTP exchange runs over the channel (with an empty Host header).
TEST_F(IOUSBTest, TwoProcessesTakeTheChannelInTurnAndExchangeHTTP) {
    qvtest::UsbTestDevice device(kScanPath, "scanner status");
    ASSERT_TRUE(device.Serving());
    m_device.SetFunction(FunctionType_Scan, kScanPath.c_str());
    CIOUSB* connection = FromDevice({FunctionType_Scan});
    ASSERT_NE(connection, nullptr);

    plat::unique_handle held(CreateEventW(nullptr, TRUE, FALSE, u"qv-usb-held"));
    plat::unique_handle releaseOne(CreateEventW(nullptr, TRUE, FALSE, u"qv-usb-release-one"));
    plat::unique_handle oneClosed(CreateEventW(nullptr, TRUE, FALSE, u"qv-usb-one-closed"));
    plat::unique_handle releaseLast(CreateEventW(nullptr, TRUE, FALSE, u"qv-usb-release-last"));
    pid_t peer = qvtest::SpawnUsbPeer(
        {Narrow(kScanPath), "qv-usb-held", "qv-usb-release-one", "qv-usb-one-closed", "qv-usb-release-last"});
    ASSERT_NE(peer, -1);
    ASSERT_EQ(WaitForSingleObject(held.get(), 30000), WAIT_OBJECT_0);

    EXPECT_EQ(connection->Open(nullptr), IOError_ChannelBusy);
    EXPECT_FALSE(connection->HoldsChannelLock());
    EXPECT_EQ(connection->GetSessionCount(), 0);
    SetEvent(releaseOne.get());
    ASSERT_EQ(WaitForSingleObject(oneClosed.get(), 30000), WAIT_OBJECT_0);
    EXPECT_EQ(connection->Open(nullptr), IOError_ChannelBusy);  // one session still open there
    SetEvent(releaseLast.get());
    EXPECT_EQ(qvtest::WaitUsbPeer(peer), 0);

    // The client opens its session itself (retrying while busy).
    IHTTPClient* client = CHTTPClientFactory::CreateHTTPClient(connection);
    ASSERT_NE(client, nullptr);
    ASSERT_EQ(client->OpenSession(nullptr, 5000), S_OK);
    EXPECT_TRUE(connection->HoldsChannelLock());
    EXPECT_EQ(connection->GetCurrentFunctionType(), FunctionType_Scan);
    EXPECT_EQ(Narrow(connection->GetServiceAddress()), Narrow(kScanPath));
    for (int i = 0; i < 2; ++i) {  // the channel stays open between responses
        ASSERT_EQ(client->Navigate(u"/Scan/Status", HTTPRequestMethod_GET, nullptr), S_OK);
        EXPECT_EQ(client->GetStatusCode(), 200);
        ASSERT_EQ(client->GetContentLength(), 14u);
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(client->GetContent()), 14), "scanner status");
    }
    EXPECT_EQ(client->CloseSession(), S_OK);
    EXPECT_FALSE(connection->HoldsChannelLock());
    EXPECT_TRUE(LockNameFree(kScanPath));
    client->Dispose();
    auto requests = device.Requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0], "GET /Scan/Status HTTP/1.1\r\nHOST: \r\n\r\n");
    EXPECT_EQ(device.Channels(), 4);  // the peer's and ours, each a test open and the open
}

// Sessions nest on one channel; the last Close releases the channel and the lock.
TEST_F(IOUSBTest, SessionsNestAndTheLastCloseReleasesTheLock) {
    qvtest::UsbTestDevice device(kScanPath, "x");
    m_device.SetFunction(FunctionType_Scan, kScanPath.c_str());
    CIOUSB* connection = FromDevice({FunctionType_Scan});
    ASSERT_EQ(connection->Open(nullptr), 0);
    ASSERT_EQ(connection->Open(nullptr), 0);
    EXPECT_EQ(connection->GetSessionCount(), 2);
    EXPECT_FALSE(LockNameFree(kScanPath));
    connection->Close();
    EXPECT_TRUE(connection->IsOpen());
    EXPECT_FALSE(LockNameFree(kScanPath));
    connection->Close();
    EXPECT_FALSE(connection->IsOpen());
    EXPECT_TRUE(LockNameFree(kScanPath));
    // A clone opens the same device's channel.
    IDeviceConnection* clone = connection->Clone(false);
    ASSERT_NE(clone, nullptr);
    EXPECT_EQ(clone->Open(nullptr), 0);
    EXPECT_EQ(connection->Open(nullptr), IOError_ChannelBusy);
    clone->Close();
    clone->Dispose();
}

// The walk: a function whose channel is absent is skipped; a walk whose last function failed its
// test open reports busy only for a channel held elsewhere, and never leaves anything locked.
TEST_F(IOUSBTest, WalkResultsAndNothingLockedAfterAFailedTest) {
    qvtest::UsbTestDevice device(kScanPath, "x");
    m_device.SetFunction(FunctionType_Print, kPrintPath.c_str());  // no device serves it
    m_device.SetFunction(FunctionType_Scan, kScanPath.c_str());
    CIOUSB* connection = FromDevice({FunctionType_Print, FunctionType_Scan});
    ASSERT_EQ(connection->Open(nullptr), 0);
    EXPECT_EQ(connection->GetCurrentFunctionType(), FunctionType_Scan);
    connection->Close();

    // The scan channel opened by someone without the lock (a connection made from the path).
    plat::unique_handle direct(OpenDirect(kScanPath));
    ASSERT_TRUE(direct.valid());
    EXPECT_EQ(connection->Open(nullptr), IOError_ChannelBusy);
    EXPECT_FALSE(connection->HoldsChannelLock());
    EXPECT_EQ(connection->GetSessionCount(), 0);
    EXPECT_TRUE(LockNameFree(kScanPath));
    direct.reset();

    // Last function's channel not there at all: a failure, not busy.
    CIOUSB* printOnly = static_cast<CIOUSB*>(CIOFactory::CreateDeviceConnection(&m_device, {FunctionType_Print}));
    ASSERT_NE(printOnly, nullptr);
    EXPECT_EQ(printOnly->Open(nullptr), IOError_Fail);
    EXPECT_FALSE(printOnly->HoldsChannelLock());
    EXPECT_TRUE(LockNameFree(kPrintPath));
    printOnly->Dispose();

    // The lock name held by another: busy.
    plat::unique_handle lock(CreateEventW(nullptr, FALSE, TRUE, CIOUSB::LockName(kScanPath).c_str()));
    EXPECT_EQ(connection->Open(nullptr), IOError_ChannelBusy);
    lock.reset();
    EXPECT_EQ(connection->Open(nullptr), 0);
    connection->Close();
}

TEST_F(IOUSBTest, OpenFailuresOfTheDevice) {
    m_device.SetFunction(FunctionType_Scan, kScanPath.c_str());
    struct Case {
        HRESULT refresh;
        HRESULT expected;
    } cases[] = {
        {QVDeviceManager::DMError_NotFound, IOError_DeviceNotFound},
        {QVDeviceManager::DMError_Cancelled, IOError_Aborted},
        {QVDeviceManager::DMError_Internal, IOError_Fail},
    };
    CIOUSB* connection = FromDevice({FunctionType_Scan});
    for (const Case& c : cases) {
        m_device.refreshResult = c.refresh;
        EXPECT_EQ(connection->Open(nullptr), c.expected);
        EXPECT_EQ(connection->GetSessionCount(), 0);
    }
    m_device.refreshResult = 0;
    m_device.functions.clear();  // the device lost every function
    EXPECT_EQ(connection->Open(nullptr), Error_DeviceNotInstalled);
}

// A descriptor that cannot be built is a failure of the lock (not a busy channel, and not an
// unlocked open).
TEST_F(IOUSBTest, LockDescriptorFailureIsAFailureNotAnUnlockedOpen) {
    qvtest::UsbTestDevice device(kScanPath, "x");
    m_device.SetFunction(FunctionType_Scan, kScanPath.c_str());
    CIOUSB* connection = FromDevice({FunctionType_Scan});
    plat::security::SetDescriptorBuildFailure(true);
    EXPECT_EQ(connection->LockChannelObject(CIOUSB::LockName(kScanPath).c_str()), IOError_Fail);
    EXPECT_FALSE(connection->HoldsChannelLock());
    EXPECT_EQ(connection->Open(nullptr), IOError_Fail);
    EXPECT_FALSE(connection->IsOpen());
    EXPECT_EQ(device.Channels(), 0);
    plat::security::SetDescriptorBuildFailure(false);
    EXPECT_EQ(connection->Open(nullptr), 0);
    connection->Close();
}

// A connection made from a path takes no lock; a second one on the same path fails to open.
TEST_F(IOUSBTest, ConnectionFromAPathTakesNoLock) {
    qvtest::UsbTestDevice device(kScanPath, "x");
    CIOUSB first, second;
    ASSERT_EQ(first.Initialize(kScanPath.c_str()), 0);
    ASSERT_EQ(second.Initialize(kScanPath.c_str()), 0);
    EXPECT_EQ(first.Initialize(static_cast<const WCHAR*>(u"")), IOError_Fail);
    ASSERT_EQ(first.Initialize(kScanPath.c_str()), 0);
    ASSERT_EQ(first.Open(nullptr), 0);
    EXPECT_FALSE(first.HoldsChannelLock());
    EXPECT_TRUE(LockNameFree(kScanPath));
    EXPECT_EQ(second.Open(nullptr), IOError_Fail);
    first.Close();
    EXPECT_EQ(second.Open(nullptr), 0);
    second.DropChannel();
    EXPECT_FALSE(second.IsOpen());
    EXPECT_EQ(second.GetSessionCount(), 0);
}

// A write that fails at once (the device end is gone) marks the channel broken: the next Open
// opens a new channel instead of joining the broken one.
TEST_F(IOUSBTest, AHardWriteFailureMakesTheNextOpenReopen) {
    plat::unique_handle endpoint(plat::usb::CreateUsbEndpoint(kScanPath.c_str()));
    ASSERT_TRUE(endpoint.valid());
    CIOUSB connection;
    ASSERT_EQ(connection.Initialize(kScanPath.c_str()), 0);
    ASSERT_EQ(connection.Open(nullptr), 0);
    plat::unique_handle(plat::usb::AcceptUsbChannel(endpoint.get(), 5000)).reset();  // the device drops it
    ULONG count = 0;
    EXPECT_EQ(connection.Write("GET", 3, &count, nullptr), IOError_Fail);
    ASSERT_EQ(connection.Open(nullptr), 0);
    plat::unique_handle channel(plat::usb::AcceptUsbChannel(endpoint.get(), 5000));
    ASSERT_TRUE(channel.valid());
    EXPECT_TRUE(connection.IsOpen());
    EXPECT_EQ(connection.Write("GET", 3, &count, nullptr), 0);
    EXPECT_EQ(count, 3u);
    connection.Cleanup();
}

// On the printer interface small reads are served from a 2048-byte buffer; large reads and other
// interfaces go to the channel.
TEST_F(IOUSBTest, PrinterInterfaceReadsThroughTheShadowBuffer) {
    std::string body(3000, 'p');
    for (size_t i = 0; i < body.size(); ++i) body[i] = char('a' + i % 26);
    qvtest::UsbTestDevice device(kPrintPath, body);
    CIOUSB connection;
    ASSERT_EQ(connection.Initialize(kPrintPath.c_str()), 0);
    ASSERT_NE(connection.GetShadowBuffer().data, nullptr);
    EXPECT_EQ(connection.GetShadowBuffer().capacity, 2048u);
    ASSERT_EQ(connection.Open(nullptr), 0);
    const std::string request = "GET / HTTP/1.1\r\nHOST: \r\n\r\n";
    ULONG count = 0;
    ASSERT_EQ(connection.Write(request.data(), ULONG(request.size()), &count, nullptr), 0);
    ASSERT_EQ(count, request.size());

    std::string received;
    char small[100];
    ASSERT_EQ(connection.Read(small, sizeof small, &count, nullptr), 0);
    EXPECT_EQ(count, 100u);
    received.append(small, count);
    ULONG filled = connection.GetShadowBuffer().filled;
    EXPECT_GT(filled, 100u);
    EXPECT_LE(filled, 2048u);
    while (connection.GetShadowBuffer().consumed < connection.GetShadowBuffer().filled) {
        ASSERT_EQ(connection.Read(small, sizeof small, &count, nullptr), 0);
        received.append(small, count);
    }
    EXPECT_EQ(received.size(), filled);
    // Empty buffer and a large read: straight from the channel, the buffer untouched.
    std::vector<char> large(4096);
    while (received.find("\r\n\r\n") == std::string::npos ||
           received.size() < received.find("\r\n\r\n") + 4 + body.size()) {
        HRESULT hr = connection.Read(large.data(), ULONG(large.size()), &count, nullptr);
        ASSERT_EQ(hr, 0);
        EXPECT_EQ(connection.GetShadowBuffer().filled, filled);
        received.append(large.data(), count);
    }
    EXPECT_EQ(received.substr(received.find("\r\n\r\n") + 4), body);
    connection.Close();

    CIOUSB other;
    ASSERT_EQ(other.Initialize(kScanPath.c_str()), 0);
    EXPECT_EQ(other.GetShadowBuffer().data, nullptr);
    ASSERT_EQ(other.Init(kPrintPath.c_str()), 0);  // Init sets it up again for a new path
    EXPECT_NE(other.GetShadowBuffer().data, nullptr);
}

}  // namespace
