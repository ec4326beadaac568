// usbscan symbolic links opened with CreateFileW: the test device's pipes and interrupt packets,
// the configuration codes, overlapped and blocking waits, CancelIo, sharing and unplugging.
#include <windows.h>

#include "platform/unique_handle.h"
#include "platform/usbscan.h"
#include "tests/support/ScopedRoot.h"

#include <gtest/gtest.h>

#include <thread>

namespace usbscantest {

// Each test recreates the device at this path in SetUp, so a test that unplugs it does not affect
// the next one.
constexpr const WCHAR* kScanPath = u"\\\\.\\usbscan3";

// By default the handle is overlapped and opened with no sharing, which holds the device alone.
// The flags argument replaces only the overlapped flag; FILE_ATTRIBUTE_SYSTEM is always added.
HANDLE OpenScan(const WCHAR* path, DWORD flags = FILE_FLAG_OVERLAPPED, DWORD share = 0) {
    return CreateFileW(path, GENERIC_READ | GENERIC_WRITE, share, nullptr, OPEN_EXISTING,
                       FILE_ATTRIBUTE_SYSTEM | flags, nullptr);
}

// A failed query is recorded as a test failure but still returns the default-constructed state, so
// the caller's own expectation also fails instead of reading garbage.
plat::usbscan::UsbScanState StateOf(HANDLE device) {
    plat::usbscan::UsbScanState state;
    EXPECT_TRUE(plat::usbscan::GetUsbScanState(device, &state));
    return state;
}

// m_root is declared before m_device and m_event, so it is constructed before them and destroyed
// after them.
class UsbScanTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Creates the device side of usbscan3 for every test; the tests below open it from the
        // host side with OpenScan.
        m_device.reset(plat::usbscan::CreateUsbScanDevice(kScanPath));
        ASSERT_NE(m_device.get(), INVALID_HANDLE_VALUE);
        // The event is manual-reset and starts unsignalled, so a test can poll it with a zero
        // timeout to see whether a wait has completed.
        m_event.reset(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    }

    // Starts a wait on `host`; true when it went pending.
    bool StartWait(HANDLE host, OVERLAPPED& record, BYTE* buffer, DWORD size) {
        // The record is cleared on every call so that fields left by an earlier, completed request
        // do not carry into the new one.
        record = OVERLAPPED{};
        record.hEvent = m_event.get();
        DWORD returned = 0;
        // A true return means the request completed at once, for example from a packet already
        // queued, so the caller gets false and can read the result without waiting.
        if (DeviceIoControl(host, IOCTL_WAIT_ON_DEVICE_EVENT, nullptr, 0, buffer, size, &returned, &record))
            return false;
        EXPECT_EQ(GetLastError(), DWORD(ERROR_IO_PENDING));
        return true;
    }

    qvtest::ScopedRoot m_root;
    plat::unique_handle m_device;
    plat::unique_handle m_event;
};

// Covers name checks on creation and open, exclusive against shared opens, counting of open
// handles, and what happens after the device is removed.
TEST_F(UsbScanTest, PathsOpensAndSharing) {
    EXPECT_EQ(OpenScan(u"\\\\.\\usbscan9"), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_FILE_NOT_FOUND));
    // A name with no number after "usbscan" is refused as a name, not reported as missing.
    EXPECT_EQ(plat::usbscan::CreateUsbScanDevice(u"\\\\.\\usbscan"), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_NAME));
    // SetUp already created usbscan3; since letter case is ignored, the upper-case name collides
    // with it.
    EXPECT_EQ(plat::usbscan::CreateUsbScanDevice(u"\\\\.\\USBSCAN3"), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_ALREADY_EXISTS));

    // Opened without sharing, the device is held alone; letter case is ignored.
    plat::unique_handle host(OpenScan(u"\\\\.\\UsbScan3"));
    ASSERT_NE(host.get(), INVALID_HANDLE_VALUE);
    // A shared open still fails while the exclusive host handle is open.
    EXPECT_EQ(OpenScan(kScanPath, 0, FILE_SHARE_READ | FILE_SHARE_WRITE), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_SHARING_VIOLATION));
    host.reset();
    // With the exclusive handle closed, two shared opens both succeed, and the device counts them
    // as 2.
    plat::unique_handle first(OpenScan(kScanPath, 0, FILE_SHARE_READ | FILE_SHARE_WRITE));
    plat::unique_handle second(OpenScan(kScanPath, 0, FILE_SHARE_READ | FILE_SHARE_WRITE));
    EXPECT_NE(second.get(), INVALID_HANDLE_VALUE);
    EXPECT_EQ(StateOf(m_device.get()).openHandles, 2u);

    // Unplugged: no new opens, and the handles' requests fail.
    m_device.reset();
    // Resetting m_device removes the device: the name stops resolving, yet the handle held in
    // first stays open and its requests fail with ERROR_GEN_FAILURE.
    EXPECT_EQ(OpenScan(kScanPath), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_FILE_NOT_FOUND));
    USBSCAN_PIPE_CONFIGURATION pipes{};
    DWORD returned = 0;
    EXPECT_FALSE(DeviceIoControl(first.get(), IOCTL_GET_PIPE_CONFIGURATION, nullptr, 0, &pipes, sizeof pipes,
                                 &returned, nullptr));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_GEN_FAILURE));
}

// The host reads back, byte for byte, the pipe and channel layout that the device side set before
// the open.
TEST_F(UsbScanTest, ConfigurationCodesAnswerWhatTheDeviceSet) {
    USBSCAN_PIPE_CONFIGURATION set{};
    set.NumberOfPipes = 2;
    set.PipeInfo[0] = {512, 0x81, 0, USBSCAN_PIPE_BULK};
    set.PipeInfo[1] = {8, 0x83, 16, USBSCAN_PIPE_INTERRUPT};
    const CHANNEL_INFO channel{8, 512, 512};
    // The configuration is set before the host opens the device, so the host's first query sees
    // it.
    ASSERT_TRUE(plat::usbscan::SetUsbScanPipes(m_device.get(), &set, &channel));
    plat::unique_handle host(OpenScan(kScanPath, 0));
    ASSERT_NE(host.get(), INVALID_HANDLE_VALUE);

    USBSCAN_PIPE_CONFIGURATION pipes{};
    DWORD returned = 0;
    ASSERT_TRUE(DeviceIoControl(host.get(), IOCTL_GET_PIPE_CONFIGURATION, nullptr, 0, &pipes, sizeof pipes, &returned,
                                nullptr));
    EXPECT_EQ(returned, 68u);
    EXPECT_EQ(pipes.NumberOfPipes, 2u);
    EXPECT_EQ(pipes.PipeInfo[1].EndpointAddress, 0x83);
    EXPECT_EQ(pipes.PipeInfo[1].PipeType, USBSCAN_PIPE_INTERRUPT);
    CHANNEL_INFO got{};
    ASSERT_TRUE(DeviceIoControl(host.get(), IOCTL_GET_CHANNEL_ALIGN_RQST, nullptr, 0, &got, sizeof got, &returned,
                                nullptr));
    // CHANNEL_INFO holds three 4-byte fields, 12 bytes in all; the size-11 call below is one byte
    // short and is refused with ERROR_INSUFFICIENT_BUFFER.
    EXPECT_EQ(returned, 12u);
    EXPECT_EQ(got.EventChannelSize, 8u);

    EXPECT_FALSE(DeviceIoControl(host.get(), IOCTL_GET_CHANNEL_ALIGN_RQST, nullptr, 0, &got, 11, &returned, nullptr));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INSUFFICIENT_BUFFER));
    // An unknown control code fails with ERROR_INVALID_FUNCTION rather than being ignored.
    EXPECT_FALSE(DeviceIoControl(host.get(), 0x80002004u, nullptr, 0, &got, sizeof got, &returned, nullptr));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_FUNCTION));
}

TEST_F(UsbScanTest, OverlappedWaitsCompleteCancelAndFail) {
    plat::unique_handle host(OpenScan(kScanPath));
    ASSERT_NE(host.get(), INVALID_HANDLE_VALUE);
    BYTE buffer[8] = {};
    OVERLAPPED record{};
    DWORD bytes = 0;

    // Pending until the device raises an interrupt.
    ASSERT_TRUE(StartWait(host.get(), record, buffer, sizeof buffer));
    // Nothing has been injected yet, so the event stays unsignalled and a non-waiting
    // GetOverlappedResult reports ERROR_IO_INCOMPLETE.
    EXPECT_EQ(WaitForSingleObject(m_event.get(), 0), DWORD(WAIT_TIMEOUT));
    EXPECT_FALSE(GetOverlappedResult(host.get(), &record, &bytes, FALSE));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_IO_INCOMPLETE));
    const BYTE packet[3] = {0x01, 0x02, 0x03};
    ASSERT_TRUE(plat::usbscan::InjectUsbScanInterrupt(m_device.get(), packet, sizeof packet));
    // The injection completes the pending wait before it returns, so the event is already
    // signalled when polled with a zero timeout.
    EXPECT_EQ(WaitForSingleObject(m_event.get(), 0), DWORD(WAIT_OBJECT_0));
    ASSERT_TRUE(GetOverlappedResult(host.get(), &record, &bytes, TRUE));
    EXPECT_EQ(bytes, 3u);
    EXPECT_EQ(buffer[2], 0x03);

    // A packet injected before the request completes it at once; a longer one than the buffer
    // gives its first bytes.
    BYTE big[20];
    for (BYTE i = 0; i < sizeof big; ++i) big[i] = BYTE(0xA0 + i);
    ASSERT_TRUE(plat::usbscan::InjectUsbScanInterrupt(m_device.get(), big, sizeof big));
    // With no wait pending, the 20-byte packet is queued; the next wait takes it at once and gets
    // only its first 8 bytes, 0xA0 through 0xA7.
    EXPECT_EQ(StateOf(m_device.get()).queuedPackets, 1u);
    ASSERT_FALSE(StartWait(host.get(), record, buffer, sizeof buffer));
    ASSERT_TRUE(GetOverlappedResult(host.get(), &record, &bytes, FALSE));
    EXPECT_EQ(bytes, 8u);
    EXPECT_EQ(buffer[7], 0xA7);

    // CancelIo ends this thread's request before it returns.
    ASSERT_TRUE(StartWait(host.get(), record, buffer, sizeof buffer));
    ASSERT_TRUE(CancelIo(host.get()));
    EXPECT_TRUE(HasOverlappedIoCompleted(&record));
    EXPECT_FALSE(GetOverlappedResult(host.get(), &record, &bytes, TRUE));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_OPERATION_ABORTED));
    // This is the only wait cancelled in this test.
    EXPECT_EQ(StateOf(m_device.get()).cancelledWaits, 1u);

    // A stalled pipe fails requests at once; an unplugged device fails the pending one.
    ASSERT_TRUE(plat::usbscan::FailUsbScanWaits(m_device.get(), 1, ERROR_GEN_FAILURE));
    DWORD returned = 0;
    EXPECT_FALSE(DeviceIoControl(host.get(), IOCTL_WAIT_ON_DEVICE_EVENT, nullptr, 0, buffer, sizeof buffer, &returned,
                                 &record));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_GEN_FAILURE));
    ASSERT_TRUE(StartWait(host.get(), record, buffer, sizeof buffer));
    // Five waits were issued in this test: the interrupted one, the one completed from the queue,
    // the cancelled one, the failed one and this pending one. Failed and immediate requests count
    // too.
    EXPECT_EQ(StateOf(m_device.get()).waitRequests, 5u);
    // Removing the device completes the still-pending wait with ERROR_GEN_FAILURE.
    m_device.reset();
    EXPECT_FALSE(GetOverlappedResult(host.get(), &record, &bytes, TRUE));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_GEN_FAILURE));
}

TEST_F(UsbScanTest, ClosingTheHandleEndsItsRequestsAndABlockingWaitReturnsWithThePacket) {
    BYTE buffer[4] = {};
    OVERLAPPED record{};
    {
        // The host is scoped so that closing it at the end of the block can be checked against the
        // request it left pending.
        plat::unique_handle host(OpenScan(kScanPath));
        ASSERT_TRUE(StartWait(host.get(), record, buffer, sizeof buffer));
        // Without an event record the overlapped handle refuses the request.
        OVERLAPPED bare{};
        DWORD returned = 0;
        // The record has no hEvent, so an overlapped handle refuses it before it is queued.
        EXPECT_FALSE(DeviceIoControl(host.get(), IOCTL_WAIT_ON_DEVICE_EVENT, nullptr, 0, buffer, sizeof buffer,
                                     &returned, &bare));
        EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_PARAMETER));
    }
    // Closing the handle completed its pending wait, and the device holds no pending waits
    // afterwards.
    EXPECT_TRUE(HasOverlappedIoCompleted(&record));
    EXPECT_EQ(StateOf(m_device.get()).pendingWaits, 0u);

    // Opened without FILE_FLAG_OVERLAPPED, so the DeviceIoControl call below blocks the test
    // thread until the packet arrives.
    plat::unique_handle host(OpenScan(kScanPath, 0));
    // The thread waits until the blocking request is registered before injecting. This makes the
    // packet complete the blocked call rather than sit in the queue ahead of it.
    std::thread device([&] {
        while (StateOf(m_device.get()).pendingWaits == 0) Sleep(1);
        const BYTE packet[2] = {0x5A, 0x5B};
        plat::usbscan::InjectUsbScanInterrupt(m_device.get(), packet, sizeof packet);
    });
    DWORD returned = 0;
    EXPECT_TRUE(DeviceIoControl(host.get(), IOCTL_WAIT_ON_DEVICE_EVENT, nullptr, 0, buffer, sizeof buffer, &returned,
                                nullptr));
    device.join();
    // The wait returns the 2-byte packet, which fits the 4-byte buffer whole.
    EXPECT_EQ(returned, 2u);
    EXPECT_EQ(buffer[1], 0x5B);
}

}  // namespace usbscantest
