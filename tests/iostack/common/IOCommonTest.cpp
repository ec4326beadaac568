// The common read and write loops over a stream pair: immediate and pending transfers,
// timeouts, wait intervals and cancellation, on the virtual clock where one thread drives them.
#include "iostack/IOCommon.h"
#include "iostack/IOErrors.h"

#include "foundation/utils/IDisposableImpl.h"
#include "platform/clock.h"
#include "platform/iostream.h"
#include "tests/iostack/support/TestProgress.h"
#include "tests/support/ScopedRoot.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

using namespace QVIOStack;

namespace {

// A transport whose channel is one end of a stream pair.
class CStreamChannel : public CIOCommon, public IDisposableImpl {
public:
    CStreamChannel(HANDLE io, ULONG readTimeout, ULONG writeTimeout) : CIOCommon(0, readTimeout, writeTimeout) {
        m_hIO = io;
    }
    // The destructor closes the channel handle only while it is valid, so a channel emptied by
    // DropChannel closes nothing a second time.
    ~CStreamChannel() override {
        if (m_hIO != INVALID_HANDLE_VALUE) CloseHandle(m_hIO);
    }
    QV_IMPLEMENT_IDISPOSABLE
    IDeviceConnection* Clone(bool) override { return nullptr; }
    HRESULT Initialize(QVDeviceManager::IDevice*, FunctionTypeList) override { return 0; }
    HRESULT Initialize(const WCHAR*) override { return 0; }
    bool PerformsHTTP() override { return false; }
    HRESULT Navigate(IHTTPNavigateParams*, IHTTPClient*, QVUtils::IProgress*) override { return IOError_Fail; }
    HRESULT Open(QVUtils::IProgress*) override { return 0; }
    bool IsOpen() override { return m_hIO != INVALID_HANDLE_VALUE; }
    HRESULT Close() override { return 0; }
    const WCHAR* GetAddress() override { return nullptr; }
    const WCHAR* GetPort() override { return nullptr; }
    const WCHAR* GetServiceAddress() override { return nullptr; }
    // Puts an error event in place and a handle that ReadFile and WriteFile refuse as the channel.
    HANDLE BreakChannel() {
        // The pair end is closed before being replaced. The replacement is an event rather than a
        // stream, so each transfer on it fails at once instead of pending.
        CloseHandle(m_hIO);
        m_hIO = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        m_hErrorEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        return m_hErrorEvent;
    }
    void DropChannel() {
        // Setting INVALID_HANDLE_VALUE makes IsOpen report false and keeps the destructor from
        // closing the handle.
        CloseHandle(m_hIO);
        m_hIO = INVALID_HANDLE_VALUE;
    }
};

class IOCommonTest : public ::testing::Test {
protected:
    void SetUp() override {
        HANDLE ours = INVALID_HANDLE_VALUE;
        // A failed ASSERT in SetUp ends the test before any member is used.
        ASSERT_TRUE(plat::io::CreateStreamPair(&ours, &m_peer));
        // Both timeouts are 30000 ms. ReadTimesOutAfterCancellingAndLosesNoByte relies on that
        // read timeout.
        m_channel = new CStreamChannel(ours, 30000, 30000);
        // This reference is released by Dispose in TearDown.
        m_channel->AddRef();
    }
    void TearDown() override {
        m_channel->Dispose();
        // m_peer must hold a closable handle when each test ends, which is why
        // ZeroByteCompletionsAreRetriedUntilTheTimeout puts an event there.
        CloseHandle(m_peer);
    }
    void PeerWrite(const std::string& text) {
        DWORD written = 0;
        ASSERT_TRUE(WriteFile(m_peer, text.data(), DWORD(text.size()), &written, nullptr));
        ASSERT_EQ(written, text.size());
    }
    std::string PeerRead(DWORD size) {
        // A synchronous ReadFile blocks until the peer has bytes. The string is then cut to the
        // count actually read.
        std::string out(size, '\0');
        DWORD read = 0;
        EXPECT_TRUE(ReadFile(m_peer, out.data(), size, &read, nullptr));
        out.resize(read);
        return out;
    }
    std::string ChannelRead(HRESULT expected, ULONG size = 64, QVUtils::IProgress* progress = nullptr) {
        std::string out(size, '\0');
        // The count starts at 77 so that a Read which leaves it untouched shows up. The string
        // would resize to 77 NUL bytes and fail every comparison, including the empty-string
        // checks after a timeout.
        ULONG read = 77;
        EXPECT_EQ(m_channel->Read(out.data(), size, &read, progress), expected);
        out.resize(read);
        return out;
    }

    qvtest::ScopedRoot m_root;
    HANDLE m_peer = INVALID_HANDLE_VALUE;
    CStreamChannel* m_channel = nullptr;
};

TEST_F(IOCommonTest, ClosedChannelAndBadArgumentsFailAtOnce) {
    char buffer[8];
    ULONG count = 5;
    // A null buffer and a null count each fail while the channel is still open.
    EXPECT_EQ(m_channel->Read(nullptr, 8, &count, nullptr), IOError_Fail);
    EXPECT_EQ(m_channel->Write(buffer, 8, nullptr, nullptr), IOError_Fail);
    m_channel->DropChannel();
    // Once the channel is dropped, both calls fail and reset a count that started at 5 to zero.
    EXPECT_EQ(m_channel->Read(buffer, 8, &count, nullptr), IOError_Fail);
    EXPECT_EQ(count, 0u);
    count = 5;
    EXPECT_EQ(m_channel->Write(buffer, 8, &count, nullptr), IOError_Fail);
    EXPECT_EQ(count, 0u);
}

TEST_F(IOCommonTest, ImmediateFailureSetsTheErrorEvent) {
    HANDLE errorEvent = m_channel->BreakChannel();
    char buffer[8];
    ULONG count = 5;
    EXPECT_EQ(m_channel->Read(buffer, 8, &count, nullptr), IOError_Fail);
    EXPECT_EQ(count, 0u);
    // A zero wait checks that the event was already signalled when Read returned.
    EXPECT_EQ(WaitForSingleObject(errorEvent, 0), WAIT_OBJECT_0);
    // The reset makes the write's signal visible on its own.
    ResetEvent(errorEvent);
    EXPECT_EQ(m_channel->Write(buffer, 8, &count, nullptr), IOError_Fail);
    EXPECT_EQ(WaitForSingleObject(errorEvent, 0), WAIT_OBJECT_0);
}

TEST_F(IOCommonTest, DefaultsAndAccessors) {
    // Both wait intervals default to 1000 ms. The read and write settings are separate values.
    EXPECT_EQ(m_channel->GetReadWaitInterval(), 1000u);
    EXPECT_EQ(m_channel->GetWriteWaitInterval(), 1000u);
    m_channel->SetReadTimeout(5);
    m_channel->SetWriteWaitInterval(7);
    EXPECT_EQ(m_channel->GetReadTimeout(), 5u);
    EXPECT_EQ(m_channel->GetWriteWaitInterval(), 7u);
}

TEST_F(IOCommonTest, ReadsWhatIsThereAndWhatArrivesLater) {
    PeerWrite("hello");
    EXPECT_EQ(ChannelRead(S_OK), "hello");
    // A pending read completes when the peer (a thread outside the clock) writes.
    std::thread peer([this] {
        // This real 50 ms sleep lets the channel read start and pend before any byte exists.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        PeerWrite("later");
    });
    EXPECT_EQ(ChannelRead(S_OK), "later");
    peer.join();
}

TEST_F(IOCommonTest, ReadTimesOutAfterCancellingAndLosesNoByte) {
    plat::clock::VirtualClock clock(0xFFFFF000ull);  // the deadline crosses the 32-bit wrap
    uint64_t start = plat::clock::Now();
    EXPECT_EQ(ChannelRead(IOError_Timeout), "");
    uint64_t elapsed = plat::clock::Now() - start;
    // The elapsed time is at least the 30000 ms read timeout. The upper bound adds the 100 ms
    // pause before the cancel and 10 ms slack.
    EXPECT_GE(elapsed, 30000u);
    EXPECT_LE(elapsed, 30000u + 100u + 10u);
    // The cancelled read took nothing: the next byte goes to the next read.
    PeerWrite("x");
    EXPECT_EQ(ChannelRead(S_OK), "x");
}

TEST_F(IOCommonTest, ReadTimeoutZeroWaitsTenMillisecondsOnce) {
    plat::clock::VirtualClock clock(1000);
    // Even with a zero timeout, the read makes one 10 ms wait before timing out.
    m_channel->SetReadTimeout(0);
    uint64_t start = plat::clock::Now();
    EXPECT_EQ(ChannelRead(IOError_Timeout), "");
    EXPECT_EQ(plat::clock::Now() - start, 10u + 100u);  // one 10 ms wait, the pause before the cancel
}

TEST_F(IOCommonTest, StopDuringPendingReadEndsAfterThatWait) {
    struct Case {
        ULONG timeout;
        int stopAt;
        HRESULT expected;
        uint64_t elapsed;
    } cases[] = {
        {30000, 3, IOError_Aborted, 3 * 1000 + 100},  // stop asked on the third check, 1 s apart
        {2000, 2, IOError_Timeout, 2000 + 100},       // stop, but the deadline passed as well
    };
    for (const Case& c : cases) {
        // Each case builds its own clock, so Now starts again at 5000, and sets its own read
        // timeout.
        plat::clock::VirtualClock clock(5000);
        m_channel->SetReadTimeout(c.timeout);
        qvtest::StopAfterProgress progress(c.stopAt);
        uint64_t start = plat::clock::Now();
        EXPECT_EQ(ChannelRead(c.expected, 64, &progress), "") << c.timeout;
        EXPECT_EQ(plat::clock::Now() - start, c.elapsed) << c.timeout;
    }
}

TEST_F(IOCommonTest, WaitIntervalBoundsEachWait) {
    plat::clock::VirtualClock clock(0);
    m_channel->SetReadTimeout(1000);
    m_channel->SetReadWaitInterval(250);
    qvtest::StopAfterProgress progress;
    EXPECT_EQ(ChannelRead(IOError_Timeout, 64, &progress), "");
    // A 1000 ms timeout split into 250 ms waits gives 4 checks. GE allows for a last check after
    // the final wait.
    EXPECT_GE(progress.calls, 4);  // four checks of the progress, one per 250 ms wait
}

TEST_F(IOCommonTest, ZeroByteCompletionsAreRetriedUntilTheTimeout) {
    // The peer has closed: every read completes at once with no byte (real clock: no wait).
    CloseHandle(m_peer);
    m_peer = INVALID_HANDLE_VALUE;
    // The real clock is used here, so 150 ms of immediate zero-byte completions must pass before
    // the timeout.
    m_channel->SetReadTimeout(150);
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(ChannelRead(IOError_Timeout), "");
    // The lower bound of 140 ms leaves slack for the real clock's granularity.
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(140));
    m_peer = CreateEventW(nullptr, TRUE, FALSE, nullptr);  // something for TearDown to close
}

TEST_F(IOCommonTest, WriteStoppedBeforeStartWritesNothing) {
    // Stopping at the first progress check means no byte is sent before the abort.
    qvtest::StopAfterProgress stopped(1);
    ULONG written = 9;
    EXPECT_EQ(m_channel->Write("abc", 3, &written, &stopped), IOError_Aborted);
    EXPECT_EQ(written, 0u);
    // A later write with no progress object still succeeds, so the abort left the channel usable.
    EXPECT_EQ(m_channel->Write("ok", 2, &written, nullptr), S_OK);
    EXPECT_EQ(written, 2u);
    // The peer sees only "ok", so none of the aborted "abc" went out.
    EXPECT_EQ(PeerRead(16), "ok");
}

TEST_F(IOCommonTest, WriteIntoFullChannelTimesOutAndKeepsTheStreamWhole) {
    plat::clock::VirtualClock clock(0);
    // The 1 MiB block is meant to exceed what the pair can hold, so the first write returns with
    // only part of it written.
    std::vector<char> block(1 << 20, 'a');
    ULONG written = 0;
    // The first write takes what fits; the next one stays pending and is cancelled.
    ASSERT_EQ(m_channel->Write(block.data(), ULONG(block.size()), &written, nullptr), S_OK);
    ASSERT_GT(written, 0u);
    size_t total = written;
    m_channel->SetWriteTimeout(3000);
    uint64_t start = plat::clock::Now();
    ULONG more = 5;
    // Nothing can drain the channel, so this write pends for the full 3000 ms and is cancelled.
    // The count goes from 5 to 0.
    EXPECT_EQ(m_channel->Write(block.data(), ULONG(block.size()), &more, nullptr), IOError_Timeout);
    EXPECT_EQ(more, 0u);
    EXPECT_EQ(plat::clock::Now() - start, 3000u);
    m_channel->SetWriteTimeout(0);
    EXPECT_EQ(m_channel->Write(block.data(), ULONG(block.size()), &more, nullptr), IOError_Timeout);
    EXPECT_EQ(plat::clock::Now() - start, 3000u);  // timeout 0: no wait at all
    size_t drained = 0;
    while (drained < total) drained += PeerRead(65536).size();
    // The drained bytes must equal exactly that first count.
    EXPECT_EQ(drained, total);
}

TEST_F(IOCommonTest, MapsDeviceManagerResults) {
    const std::pair<DWORD, DWORD> cases[] = {
        {0, 0},
        {0x83E8FAEF, 0x83E8F4FB},
        {0x83E8FAFA, 0x83E8F4FB},
        {0x83E8FAFB, 0x83E8F4FB},
        {0x83E8FAFD, 0x83E8F4FB},
        {0x83E8FFFE, 0x83E8F4FD},
        {0x83E8FAF8, 0x83E8F4FF},
        {0x80004005, 0x83E8F4FF},
    };
    // The result is cast to DWORD so both sides compare as unsigned bit patterns. std::hex prints
    // the failing input. In the table, zero maps to zero and several distinct inputs share one
    // output.
    for (auto [in, out] : cases) EXPECT_EQ(DWORD(m_channel->MapDeviceManagerError(HRESULT(in))), out) << std::hex << in;
}

}  // namespace
