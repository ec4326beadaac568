// Overlapped transfers on stream handles: completion records, incomplete results, cancellation
// of the calling thread's transfers only, and closing with a transfer pending.
#include "platform/iostream.h"
#include "tests/support/ScopedRoot.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <thread>

namespace {

// TearDown closes m_ours only while it is valid. A test that closes m_ours itself sets it to
// INVALID_HANDLE_VALUE.
class OverlappedStreamTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(plat::io::CreateStreamPair(&m_ours, &m_peer)); }
    void TearDown() override {
        if (m_ours != INVALID_HANDLE_VALUE) CloseHandle(m_ours);
        CloseHandle(m_peer);
    }
    void PeerWrite(const char* text) {
        DWORD written = 0;
        ASSERT_TRUE(WriteFile(m_peer, text, DWORD(strlen(text)), &written, nullptr));
    }
    qvtest::ScopedRoot m_root;
    HANDLE m_ours = INVALID_HANDLE_VALUE;
    HANDLE m_peer = INVALID_HANDLE_VALUE;
};

TEST_F(OverlappedStreamTest, PendingReadCompletesThroughItsRecord) {
    char buffer[16] = {};
    OVERLAPPED overlapped{};
    // The event is manual-reset, and the record is zeroed, as overlapped calls need.
    overlapped.hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    DWORD read = 0;
    // No data has been written yet, so the read must return FALSE with ERROR_IO_PENDING.
    ASSERT_FALSE(ReadFile(m_ours, buffer, sizeof buffer, &read, &overlapped));
    ASSERT_EQ(GetLastError(), ERROR_IO_PENDING);
    EXPECT_FALSE(HasOverlappedIoCompleted(&overlapped));
    // With bWait FALSE, the call reports the read as still incomplete instead of blocking.
    EXPECT_FALSE(GetOverlappedResult(m_ours, &overlapped, &read, FALSE));
    EXPECT_EQ(GetLastError(), ERROR_IO_INCOMPLETE);
    PeerWrite("abc");
    EXPECT_EQ(WaitForSingleObject(overlapped.hEvent, 5000), WAIT_OBJECT_0);
    // The event has already fired, so waiting here returns at once with the count.
    ASSERT_TRUE(GetOverlappedResult(m_ours, &overlapped, &read, TRUE));
    EXPECT_EQ(read, 3u);
    EXPECT_EQ(std::string(buffer, read), "abc");
    CloseHandle(overlapped.hEvent);
}

TEST_F(OverlappedStreamTest, CancelIoEndsOnlyTheCallingThreadsTransfers) {
    char mine[8], theirs[8];
    // These records have no events. GetOverlappedResult with bWait TRUE waits on the handle
    // instead.
    OVERLAPPED myRecord{}, theirRecord{};
    DWORD read = 0;
    ASSERT_FALSE(ReadFile(m_ours, mine, sizeof mine, &read, &myRecord));
    // The second read is issued from another thread. That thread ends at the join, but, as the
    // check on theirRecord shows, its read stays queued.
    std::thread other([&] {
        DWORD count = 0;
        ASSERT_FALSE(ReadFile(m_ours, theirs, sizeof theirs, &count, &theirRecord));
    });
    other.join();
    // CancelIo is called from the main thread, which issued only myRecord's read.
    ASSERT_TRUE(CancelIo(m_ours));
    EXPECT_FALSE(GetOverlappedResult(m_ours, &myRecord, &read, TRUE));
    EXPECT_EQ(GetLastError(), ERROR_OPERATION_ABORTED);
    EXPECT_FALSE(HasOverlappedIoCompleted(&theirRecord));
    // The other thread's read is still queued and takes the next bytes.
    PeerWrite("xy");
    ASSERT_TRUE(GetOverlappedResult(m_ours, &theirRecord, &read, TRUE));
    EXPECT_EQ(std::string(theirs, read), "xy");
}

TEST_F(OverlappedStreamTest, ClosingTheHandleCancelsWhatIsPending) {
    char buffer[8];
    OVERLAPPED overlapped{};
    overlapped.hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    DWORD read = 0;
    ASSERT_FALSE(ReadFile(m_ours, buffer, sizeof buffer, &read, &overlapped));
    CloseHandle(m_ours);
    m_ours = INVALID_HANDLE_VALUE;
    EXPECT_EQ(WaitForSingleObject(overlapped.hEvent, 5000), WAIT_OBJECT_0);
    // Internal holds the completion status of the transfer.
    EXPECT_EQ(overlapped.Internal, 0xC0000120u);  // cancelled
    CloseHandle(overlapped.hEvent);
}

}  // namespace
