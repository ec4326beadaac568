// USB device interface paths opened with CreateFileW: the channel to a test device's endpoint,
// one open handle per path, overlapped transfers, and the empty read of a quiet channel.
#include <windows.h>

#include "platform/unique_handle.h"
#include "platform/usbchannel.h"
#include "tests/support/ScopedRoot.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace {

constexpr const WCHAR* kPath = u"\\\\?\\usb#vid_03f0&pid_1234&mi_00#7&abc&0&0000#{28d78fad-5a12-11d1-ae5b-0000f803a8c2}";

HANDLE OpenChannel(const WCHAR* path) {
    return CreateFileW(path, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr);
}

class UsbChannelTest : public ::testing::Test {
protected:
    qvtest::ScopedRoot m_root;
};

TEST_F(UsbChannelTest, APathWithoutDeviceIsNotFound) {
    EXPECT_EQ(OpenChannel(kPath), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_FILE_NOT_FOUND));
    EXPECT_EQ(plat::usb::CreateUsbEndpoint(u"C:\\not-usb"), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_NAME));
}

TEST_F(UsbChannelTest, OneOpenHandlePerPathAndTransfersBothWays) {
    plat::unique_handle endpoint(plat::usb::CreateUsbEndpoint(kPath));
    ASSERT_NE(endpoint.get(), INVALID_HANDLE_VALUE);
    plat::unique_handle host(OpenChannel(kPath));
    ASSERT_NE(host.get(), INVALID_HANDLE_VALUE) << GetLastError();
    // Letter case is ignored, as in Windows device paths; the second open is refused.
    std::u16string upper(kPath);
    for (auto& c : upper)
        if (c >= u'a' && c <= u'z') c = char16_t(c - u'a' + u'A');
    EXPECT_EQ(OpenChannel(upper.c_str()), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_SHARING_VIOLATION));
    plat::unique_handle device(plat::usb::AcceptUsbChannel(endpoint.get(), 5000));
    ASSERT_NE(device.get(), INVALID_HANDLE_VALUE);

    plat::unique_handle event(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    OVERLAPPED ov{};
    ov.hEvent = event.get();
    DWORD count = 0;
    const char request[] = "GET / HTTP/1.1\r\nHost: \r\n\r\n";
    BOOL ok = WriteFile(host.get(), request, sizeof request - 1, &count, &ov);
    if (!ok) {
        ASSERT_EQ(GetLastError(), DWORD(ERROR_IO_PENDING));
        ASSERT_TRUE(GetOverlappedResult(host.get(), &ov, &count, TRUE));
    }
    EXPECT_EQ(count, sizeof request - 1);
    char got[64] = {};
    DWORD read = 0;
    ASSERT_TRUE(ReadFile(device.get(), got, sizeof got, &read, nullptr));
    EXPECT_EQ(std::string(got, read), request);

    // Nothing pending: the overlapped read completes with zero bytes, the channel stays open.
    ov = OVERLAPPED{};
    ov.hEvent = event.get();
    char buffer[16];
    ok = ReadFile(host.get(), buffer, sizeof buffer, &read, &ov);
    if (!ok) {
        ASSERT_EQ(GetLastError(), DWORD(ERROR_IO_PENDING));
        ASSERT_EQ(WaitForSingleObject(event.get(), 100 * plat::usb::kEmptyReadAfterMs), WAIT_OBJECT_0);
        ASSERT_TRUE(GetOverlappedResult(host.get(), &ov, &read, TRUE));
    }
    EXPECT_EQ(read, 0u);

    // Then data that comes while a read is pending completes it.
    ResetEvent(event.get());
    ov = OVERLAPPED{};
    ov.hEvent = event.get();
    ok = ReadFile(host.get(), buffer, sizeof buffer, &read, &ov);
    ASSERT_FALSE(ok);
    ASSERT_EQ(GetLastError(), DWORD(ERROR_IO_PENDING));
    ASSERT_TRUE(WriteFile(device.get(), "HTTP/1.1", 8, &count, nullptr));
    do {
        ASSERT_TRUE(GetOverlappedResult(host.get(), &ov, &read, TRUE));
        if (read == 0) {  // the empty completion came first: ask again
            ov = OVERLAPPED{};
            ov.hEvent = event.get();
            ok = ReadFile(host.get(), buffer, sizeof buffer, &read, &ov);
            if (ok) break;
            ASSERT_EQ(GetLastError(), DWORD(ERROR_IO_PENDING));
        }
    } while (read == 0);
    EXPECT_EQ(std::string(buffer, read), "HTTP/1.1");

    // A pending read is cancelled by CancelIo.
    ov = OVERLAPPED{};
    ov.hEvent = event.get();
    ok = ReadFile(host.get(), buffer, sizeof buffer, &read, &ov);
    if (!ok) {
        ASSERT_TRUE(CancelIo(host.get()));
        if (!GetOverlappedResult(host.get(), &ov, &read, TRUE)) {
            EXPECT_EQ(GetLastError(), DWORD(ERROR_OPERATION_ABORTED));
        }
    }

    // Closing the host's handle frees the path; the device sees the close.
    host.reset();
    ASSERT_TRUE(ReadFile(device.get(), got, sizeof got, &read, nullptr));
    EXPECT_EQ(read, 0u);
    plat::unique_handle again(OpenChannel(kPath));
    EXPECT_NE(again.get(), INVALID_HANDLE_VALUE) << GetLastError();
}

TEST_F(UsbChannelTest, AcceptWithoutHostTimesOut) {
    plat::unique_handle endpoint(plat::usb::CreateUsbEndpoint(kPath));
    ASSERT_NE(endpoint.get(), INVALID_HANDLE_VALUE);
    EXPECT_EQ(plat::usb::AcceptUsbChannel(endpoint.get(), 10), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_TIMEOUT));
}

}  // namespace

namespace {

// Device control requests on the host's channel reach the device's control endpoint; the answer
// is cut to the caller's buffer, and an error of the device comes back as the last error.
TEST_F(UsbChannelTest, ControlRequestsReachTheDevicesControlEndpoint) {
    plat::unique_handle endpoint(plat::usb::CreateUsbEndpoint(kPath));
    ASSERT_NE(endpoint.get(), INVALID_HANDLE_VALUE);
    plat::unique_handle host(OpenChannel(kPath));
    ASSERT_NE(host.get(), INVALID_HANDLE_VALUE);
    BYTE out[16] = {};
    DWORD returned = 0;
    EXPECT_FALSE(DeviceIoControl(host.get(), 0x220034, nullptr, 0, out, sizeof out, &returned, nullptr));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_NOT_SUPPORTED));  // the device serves no control requests

    plat::unique_handle control(plat::usb::CreateUsbControlEndpoint(kPath));
    ASSERT_NE(control.get(), INVALID_HANDLE_VALUE);
    std::thread device([&] {
        for (int i = 0; i < 3; ++i) {
            plat::usb::ServeUsbControl(
                control.get(), 5000, [](DWORD code, const std::vector<BYTE>& input, DWORD, std::vector<BYTE>& output) {
                    if (code != 0x220034) return DWORD(ERROR_INVALID_FUNCTION);
                    output = {0, 22};
                    const std::string id = "MFG:ZQ;SN:1;S:03;" + std::string(input.begin(), input.end());
                    output.insert(output.end(), id.begin(), id.end());
                    return DWORD(ERROR_SUCCESS);
                });
        }
    });
    BYTE in[2] = {'x', 'y'};
    ASSERT_TRUE(DeviceIoControl(host.get(), 0x220034, in, sizeof in, out, sizeof out, &returned, nullptr));
    EXPECT_EQ(returned, 16u);  // cut to the buffer
    EXPECT_EQ(std::string(reinterpret_cast<char*>(out) + 2, 14), "MFG:ZQ;SN:1;S:");
    plat::unique_handle event(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    OVERLAPPED ov{};
    ov.hEvent = event.get();
    BYTE big[64] = {};
    DeviceIoControl(host.get(), 0x220034, nullptr, 0, big, sizeof big, nullptr, &ov);
    ASSERT_TRUE(GetOverlappedResult(host.get(), &ov, &returned, FALSE));
    EXPECT_EQ(returned, 19u);
    EXPECT_FALSE(DeviceIoControl(host.get(), 0x220000, nullptr, 0, out, sizeof out, &returned, nullptr));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_FUNCTION));
    device.join();
}

}  // namespace
