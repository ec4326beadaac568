// The buffered HTTP transaction against a scripted loopback server: ring hand-over, end of data,
// failures, discard mode, cancel and destruction while the worker is blocked, and an abort from
// another thread that ends the consumer's wait while the worker is still blocked.
#include "iostack/BufferedHTTPTransaction.h"
#include "iostack/HTTPNavigateParams.h"
#include "iostack/IOErrors.h"
#include "iostack/IONetwork.h"

#include "tests/iostack/tcp/LoopbackServer.h"
#include "tests/support/Elapsed.h"
#include "tests/support/ScopedRoot.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

using namespace QVIOStack;
using qvtest::LoopbackServer;

using qvtest::MsSince;

namespace {

using Clock = std::chrono::steady_clock;

// Bytes that differ from one position to the next, so a byte out of place shows.
std::string Pattern(size_t length) {
    std::string bytes(length, '\0');
    for (size_t i = 0; i < length; ++i) bytes[i] = char((i * 131 + i / 251) & 0xFF);
    return bytes;
}

std::string Header(size_t contentLength) {
    return "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(contentLength) + "\r\n\r\n";
}

// A server that answers one request with `response` and then waits for the client to close.
LoopbackServer::Handler Answer(std::string response) {
    return [response](int fd, int) {
        LoopbackServer::ReadRequest(fd);
        LoopbackServer::Send(fd, response);
        LoopbackServer::WaitPeerClose(fd, 20000);
        LoopbackServer::CloseFd(fd);
    };
}

struct Drained {
    std::string data;
    std::vector<ULONG> reads;  // the size of every read that returned bytes
    HRESULT last = E_FAIL;     // the result that ended the reading
};

// Reads until ReadData returns anything but 0 (or stops returning bytes).
Drained Drain(CBufferedHTTPTransaction& transaction, ULONG chunk) {
    Drained out;
    std::vector<char> buffer(chunk);
    for (int calls = 0; calls < 1000000; ++calls) {
        ULONG read = 0xDEAD;
        HRESULT hr = transaction.ReadData(buffer.data(), chunk, read);
        if (hr != 0 && read != 0)
            ADD_FAILURE() << "result 0x" << std::hex << hr << " with " << std::dec << read << " bytes";
        if (read) {
            out.data.append(buffer.data(), read);
            out.reads.push_back(read);
        }
        if (hr != 0) {
            out.last = hr;
            return out;
        }
        if (read == 0) {
            out.last = 0;
            return out;
        }
    }
    out.last = E_UNEXPECTED;
    return out;
}

// A TCP connection that signals `Blocked()` when a read begins after exactly `stallAt` bytes have
// come in: the peer sends nothing more, so that read ends only by a cancel or its timeout.
class StallWatchingConnection : public CIONetwork {
public:
    explicit StallWatchingConnection(size_t stallAt)
        : m_stallAt(stallAt), m_blocked(CreateEventW(nullptr, TRUE, FALSE, nullptr)) {}
    ~StallWatchingConnection() override { CloseHandle(m_blocked); }

    HRESULT Read(PVOID buffer, ULONG size, ULONG* read, QVUtils::IProgress* progress) override {
        if (m_received.load() == m_stallAt) SetEvent(m_blocked);
        HRESULT hr = CIONetwork::Read(buffer, size, read, progress);
        if (read) m_received += *read;
        return hr;
    }
    HANDLE Blocked() const { return m_blocked; }

private:
    const size_t m_stallAt;
    std::atomic<size_t> m_received{0};
    HANDLE m_blocked;
};

class BufferedHTTPTransactionTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_connection = CreateNetworkConnection(false);
        ASSERT_NE(m_connection, nullptr);
        m_connection->AddRef();
        m_params.SetURI(u"/Scan/Jobs/1/Pages/1");
        m_params.SetReadStatusParam(&m_bytesRead);
        m_params.SetReadStatusCallback([](const BYTE*, ULONG count, void* param) {
            static_cast<std::atomic<size_t>*>(param)->fetch_add(count);
        });
    }
    void TearDown() override { m_connection->Dispose(); }

    // Points the connection at `server` and starts a transaction with `count` buffers of `size`.
    void Start(CBufferedHTTPTransaction& transaction, const LoopbackServer& server, ULONG size, ULONG count) {
        ASSERT_NE(server.Port(), 0);
        ASSERT_EQ(m_connection->Initialize((u"127.0.0.1:" + Wide(std::to_string(server.Port()))).c_str()), S_OK);
        ASSERT_EQ(transaction.Initialize(m_connection, size, count), S_OK);
        ASSERT_EQ(transaction.StartTransaction(&m_params), S_OK);
    }

    // Waits until the worker has read exactly `total` bytes from the connection and reads no more:
    // the producer then waits for a free buffer.
    ::testing::AssertionResult ReadStopsAt(size_t total) {
        Clock::time_point start = Clock::now();
        while (m_bytesRead.load() < total && MsSince(start) < 10000)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        if (m_bytesRead.load() == total) return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << "the worker read " << m_bytesRead.load() << " bytes, expected "
                                             << total;
    }

    // What the worker put into the borrowed parameters is gone once it has ended: they hold what
    // the caller had set (nothing, or the cancel event `priorCancel`).
    void ExpectParamsRestored(HANDLE priorCancel = nullptr) {
        EXPECT_EQ(m_params.GetContentBuffer(), nullptr);
        EXPECT_EQ(m_params.GetReadContentCallback(), nullptr);
        EXPECT_EQ(m_params.GetReadContentParam(), nullptr);
        EXPECT_EQ(m_params.GetCancelEvent(), priorCancel);
    }

    static std::u16string Wide(const std::string& text) { return std::u16string(text.begin(), text.end()); }

    qvtest::ScopedRoot m_root;
    CIONetwork* m_connection = nullptr;
    CHTTPNavigateParams m_params;
    std::atomic<size_t> m_bytesRead{0};
};

TEST_F(BufferedHTTPTransactionTest, LifecycleErrors) {
    CBufferedHTTPTransaction transaction;
    ULONG read = 7;
    char byte = 0;
    // Nothing initialised, nothing started.
    EXPECT_EQ(transaction.StartTransaction(&m_params), E_FAIL);
    EXPECT_EQ(transaction.ReadData(&byte, 1, read), E_FAIL);
    EXPECT_EQ(read, 0u);
    EXPECT_FALSE(transaction.IsComplete());
    EXPECT_EQ(transaction.CancelTransaction(), E_FAIL);

    ASSERT_EQ(m_connection->Initialize(u"127.0.0.1:9"), S_OK);
    struct Case {
        IDeviceConnection* connection;
        ULONG size;
        ULONG count;
        HRESULT expected;
    } cases[] = {
        {nullptr, 100, 2, E_FAIL},
        {m_connection, 0, 2, E_FAIL},
        {m_connection, 100, 0, E_FAIL},
        {m_connection, 100, 1, S_OK},
        {m_connection, 100, 40, S_OK},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "size " << c.size << " count " << c.count);
        EXPECT_EQ(transaction.Initialize(c.connection, c.size, c.count), c.expected);
    }
    EXPECT_EQ(transaction.StartTransaction(nullptr), E_FAIL);
    // Initialised but not started: no worker to wait for.
    EXPECT_EQ(transaction.ReadData(&byte, 1, read), E_FAIL);
    EXPECT_EQ(transaction.CancelTransaction(), E_FAIL);
}

TEST_F(BufferedHTTPTransactionTest, BodiesComeThroughTheRingInOrder) {
    struct Case {
        const char* name;
        ULONG bufferSize;
        ULONG bufferCount;
        ULONG chunk;  // what the consumer asks for per call
        std::string response;
        std::string body;
    };
    const std::string small = Pattern(100), one = Pattern(1000), many = Pattern(10500), big = Pattern(70000);
    auto chunked = [](const std::string& body) {
        std::string text = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";
        for (size_t at = 0; at < body.size(); at += 777) {
            std::string piece = body.substr(at, 777);
            char size[16];
            snprintf(size, sizeof size, "%zx\r\n", piece.size());
            text += size + piece + "\r\n";
        }
        return text + "0\r\n\r\n";
    };
    const Case cases[] = {
        {"smaller than a buffer", 1000, 4, 4096, Header(small.size()) + small, small},
        {"exactly one buffer", 1000, 4, 4096, Header(one.size()) + one, one},
        {"consumer asks less than a buffer holds", 1000, 4, 300, Header(2500) + many.substr(0, 2500),
         many.substr(0, 2500)},
        {"ring wraps many times", 1000, 3, 64, Header(many.size()) + many, many},
        {"one buffer only", 1000, 1, 333, Header(many.size()) + many, many},
        {"empty body", 1000, 4, 4096, Header(0), ""},
        {"chunked body", 1000, 4, 4096, chunked(many), many},
        {"body up to the close", 4096, 25, 65536, "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n" + big, big},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string response = c.response;
        bool closeAfter = c.response.find("Connection: close") != std::string::npos;
        LoopbackServer server(false, [response, closeAfter](int fd, int) {
            LoopbackServer::ReadRequest(fd);
            LoopbackServer::Send(fd, response);
            if (!closeAfter) LoopbackServer::WaitPeerClose(fd, 20000);
            LoopbackServer::CloseFd(fd);
        });
        CBufferedHTTPTransaction transaction;
        Start(transaction, server, c.bufferSize, c.bufferCount);
        Drained got = Drain(transaction, c.chunk);
        EXPECT_EQ(got.last, S_FALSE);
        EXPECT_TRUE(got.data == c.body) << "got " << got.data.size() << " of " << c.body.size() << " bytes";
        // No read crosses from one buffer into the next, and a buffer is read to its end first.
        size_t offset = 0;
        for (ULONG n : got.reads) {
            EXPECT_LE(n, c.chunk);
            size_t inBuffer = c.bufferSize - offset % c.bufferSize;
            EXPECT_EQ(n, std::min<size_t>({c.chunk, inBuffer, c.body.size() - offset})) << "at " << offset;
            offset += n;
        }
        // The end of the data stays the end.
        ULONG read = 5;
        char byte;
        EXPECT_EQ(transaction.ReadData(&byte, 1, read), S_FALSE);
        EXPECT_EQ(read, 0u);
        EXPECT_TRUE(transaction.IsComplete());
        ExpectParamsRestored();
    }
}

TEST_F(BufferedHTTPTransactionTest, NotFoundGivesTheEndWithoutTheErrorPage) {
    LoopbackServer server(false, Answer("HTTP/1.1 404 Not Found\r\nContent-Length: 9\r\n\r\nnot found"));
    CBufferedHTTPTransaction transaction;
    Start(transaction, server, 1000, 4);
    char buffer[64];
    ULONG read = 1;
    EXPECT_EQ(transaction.ReadData(buffer, sizeof buffer, read), S_FALSE);
    EXPECT_EQ(read, 0u);
    // The worker's last hand-over may come just before it ends; the next read waits for its end.
    EXPECT_EQ(transaction.ReadData(buffer, sizeof buffer, read), S_FALSE);
    EXPECT_TRUE(transaction.IsComplete());
}

TEST_F(BufferedHTTPTransactionTest, InitializeAfterTheWorkerEndedPreparesAFreshRing) {
    // The first exchange ends inside the ring (the producer index is not 0); the second must start
    // again at buffer 0 with clean semaphores.
    const std::string first = Pattern(2500), second = Pattern(5000).substr(1000);
    LoopbackServer server(false, [&](int fd, int index) {
        LoopbackServer::ReadRequest(fd);
        const std::string& body = index == 0 ? first : second;
        LoopbackServer::Send(fd, Header(body.size()) + body);
        LoopbackServer::WaitPeerClose(fd, 20000);
        LoopbackServer::CloseFd(fd);
    });
    CBufferedHTTPTransaction transaction;
    Start(transaction, server, 1000, 3);
    Drained got = Drain(transaction, 700);
    EXPECT_EQ(got.last, S_FALSE);
    EXPECT_TRUE(got.data == first);
    m_connection->Close();
    ASSERT_EQ(transaction.Initialize(m_connection, 1000, 3), S_OK);
    EXPECT_FALSE(transaction.IsComplete());
    ASSERT_EQ(transaction.StartTransaction(&m_params), S_OK);
    got = Drain(transaction, 700);
    EXPECT_EQ(got.last, S_FALSE);
    EXPECT_TRUE(got.data == second) << got.data.size();
}

TEST_F(BufferedHTTPTransactionTest, FailedExchangeReachesTheConsumerAfterTheFilledBuffers) {
    // 3500 of the announced 10000 bytes, then the server closes: three whole buffers were handed
    // over before the failure; the half-filled fourth is not.
    const std::string body = Pattern(3500);
    LoopbackServer server(false, [&body](int fd, int) {
        LoopbackServer::ReadRequest(fd);
        LoopbackServer::Send(fd, Header(10000) + body);
        LoopbackServer::CloseFd(fd);
    });
    CBufferedHTTPTransaction transaction;
    Start(transaction, server, 1000, 8);
    Drained got = Drain(transaction, 4096);
    EXPECT_EQ(got.last, Error_IO_Read_Fail);
    EXPECT_TRUE(got.data == body.substr(0, 3000)) << got.data.size();
    ULONG read = 1;
    char byte;
    EXPECT_EQ(transaction.ReadData(&byte, 1, read), Error_IO_Read_Fail);
    EXPECT_EQ(read, 0u);
}

TEST_F(BufferedHTTPTransactionTest, RingOfAtMost25BuffersAndCancelOfTheWaitingProducer) {
    // A count of 40 makes 25 buffers: the worker stops reading once they are all filled.
    const std::string body = Pattern(200000);
    const std::string header = Header(body.size());
    LoopbackServer server(false, Answer(header + body));
    CBufferedHTTPTransaction transaction;
    Start(transaction, server, 1000, 40);
    ASSERT_TRUE(ReadStopsAt(header.size() + 25 * 1000));
    EXPECT_FALSE(transaction.IsComplete());
    // The running worker owns the ring and the client: no second start, no re-initialisation.
    EXPECT_EQ(transaction.StartTransaction(&m_params), E_FAIL);
    EXPECT_EQ(transaction.Initialize(m_connection, 1000, 4), E_FAIL);

    // A producer that ignored the cancel would keep waiting for a free buffer: CancelTransaction
    // would give up after its 60 s with E_FAIL.
    Clock::time_point start = Clock::now();
    EXPECT_EQ(transaction.CancelTransaction(), S_OK);
    EXPECT_LT(MsSince(start), 30000);
    EXPECT_TRUE(transaction.IsComplete());
    ExpectParamsRestored();
    // The 25 buffers handed over before the cancel, then the cancel itself.
    Drained got = Drain(transaction, 4096);
    EXPECT_EQ(got.last, Error_Cancelled);
    EXPECT_TRUE(got.data == body.substr(0, 25000)) << got.data.size();
}

TEST_F(BufferedHTTPTransactionTest, DiscardLetsTheBlockedWorkerDrainTheRest) {
    const std::string body = Pattern(300000);
    const std::string header = Header(body.size());
    LoopbackServer server(false, Answer(header + body));
    CBufferedHTTPTransaction transaction;
    Start(transaction, server, 2000, 4);
    char buffer[1500];
    ULONG read = 0;
    ASSERT_EQ(transaction.ReadData(buffer, 600, read), S_OK);
    ASSERT_EQ(read, 600u);
    EXPECT_EQ(std::string(buffer, 600), body.substr(0, 600));
    // The consumer holds buffer 0, three more are full and the producer waits for a free one.
    ASSERT_TRUE(ReadStopsAt(header.size() + 4 * 2000));

    transaction.SetState(CBufferedHTTPTransaction::State_Discard);
    read = 9;
    EXPECT_EQ(transaction.ReadData(buffer, sizeof buffer, read), S_OK);
    EXPECT_EQ(read, 0u);
    Clock::time_point start = Clock::now();
    while (!transaction.IsComplete() && MsSince(start) < 10000)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_TRUE(transaction.IsComplete());
    EXPECT_EQ(m_bytesRead.load(), header.size() + body.size());
    ExpectParamsRestored();
    // Discarding cannot be undone: the ring no longer holds the page.
    transaction.SetState(CBufferedHTTPTransaction::State_Normal);
    read = 9;
    EXPECT_EQ(transaction.ReadData(buffer, sizeof buffer, read), S_OK);
    EXPECT_EQ(read, 0u);
    EXPECT_EQ(transaction.CancelTransaction(), S_OK);
}

TEST_F(BufferedHTTPTransactionTest, DiscardWhileTheProducerFillsIsSafe) {
    // The switch lands at every moment of a steady stream; the worker always drains the rest and
    // the consumer never gets a byte out of place before it.
    const std::string body = Pattern(400000);
    const std::string header = Header(body.size());
    for (int round = 0; round < 20; ++round) {
        SCOPED_TRACE(round);
        m_bytesRead = 0;
        LoopbackServer server(false, Answer(header + body));
        CBufferedHTTPTransaction transaction;
        Start(transaction, server, 997, 3);
        std::string got;
        char buffer[512];
        for (int i = 0; i < round * 7; ++i) {
            ULONG read = 0;
            if (transaction.ReadData(buffer, sizeof buffer, read) != S_OK) break;
            got.append(buffer, read);
        }
        transaction.SetState(CBufferedHTTPTransaction::State_Discard);
        EXPECT_TRUE(got == body.substr(0, got.size()));
        Clock::time_point start = Clock::now();
        while (!transaction.IsComplete() && MsSince(start) < 10000)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        ASSERT_TRUE(transaction.IsComplete());
        EXPECT_EQ(m_bytesRead.load(), header.size() + body.size());
    }
}

TEST_F(BufferedHTTPTransactionTest, DestructionStopsAWorkerBlockedInARead) {
    // The server sends the header and part of the body, then stalls without closing.
    const std::string part = Pattern(5000);
    auto* watched = new StallWatchingConnection(Header(100000).size() + part.size());
    m_connection->Dispose();
    m_connection = watched;
    m_connection->AddRef();
    // Without the cancel the worker's read would end only at its timeout, or at the peer's close,
    // two minutes away.
    m_connection->SetReadTimeout(120000);
    LoopbackServer server(false, [&part](int fd, int) {
        LoopbackServer::ReadRequest(fd);
        LoopbackServer::Send(fd, Header(100000) + part);
        LoopbackServer::WaitPeerClose(fd, 120000);
        LoopbackServer::CloseFd(fd);
    });
    // The caller's own cancel event in the parameters stays theirs (and unsignalled).
    HANDLE callerEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    m_params.SetCancelEvent(callerEvent);
    auto* transaction = new CBufferedHTTPTransaction;
    Start(*transaction, server, 1000, 8);
    std::string got;
    char buffer[1000];
    while (got.size() < part.size()) {
        ULONG read = 0;
        ASSERT_EQ(transaction->ReadData(buffer, sizeof buffer, read), S_OK);
        got.append(buffer, read);
    }
    EXPECT_TRUE(got == part);
    // Delete only once the worker is inside the read that nothing more arrives for.
    ASSERT_EQ(WaitForSingleObject(watched->Blocked(), 30000), DWORD(WAIT_OBJECT_0));
    EXPECT_FALSE(transaction->IsComplete());
    Clock::time_point start = Clock::now();
    delete transaction;
    EXPECT_LT(MsSince(start), 30000);
    // The worker has ended: the borrowed parameters hold nothing of it any more.
    ExpectParamsRestored(callerEvent);
    EXPECT_EQ(WaitForSingleObject(callerEvent, 0), DWORD(WAIT_TIMEOUT));
    CloseHandle(callerEvent);
    m_connection->Close();
}

// The consumer waits for a buffer while the device has stalled; another thread aborts the
// transaction. The wait ends with the cancel at once: the worker, whose read looks at the cancel
// only every 30 s here, is still blocked in it when ReadData returns.
TEST_F(BufferedHTTPTransactionTest, AnAbortEndsTheConsumersWaitAtOnce) {
    const std::string part = Pattern(500);  // less than a buffer: nothing is handed over
    auto* watched = new StallWatchingConnection(Header(100000).size() + part.size());
    m_connection->Dispose();
    m_connection = watched;
    m_connection->AddRef();
    m_connection->SetReadWaitInterval(30000);
    std::atomic<bool> release{false};
    LoopbackServer server(false, [&part, &release](int fd, int) {
        LoopbackServer::ReadRequest(fd);
        LoopbackServer::Send(fd, Header(100000) + part);
        for (int waited = 0; !release.load() && waited < 60000; waited += 5)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        LoopbackServer::CloseFd(fd);
    });
    CBufferedHTTPTransaction transaction;
    Start(transaction, server, 1000, 8);
    ASSERT_EQ(WaitForSingleObject(watched->Blocked(), 30000), DWORD(WAIT_OBJECT_0));
    std::thread aborter([&transaction] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        transaction.AbortTransaction();
    });
    char buffer[1000];
    ULONG read = 7;
    EXPECT_EQ(transaction.ReadData(buffer, sizeof buffer, read), Error_Cancelled);
    EXPECT_EQ(read, 0u);
    EXPECT_FALSE(transaction.IsComplete());  // the answer did not wait for the worker
    aborter.join();
    // Once the device lets go, the worker ends, and the transaction gives no data after the abort.
    release = true;
    EXPECT_EQ(transaction.CancelTransaction(), S_OK);
    EXPECT_TRUE(FAILED(transaction.ReadData(buffer, sizeof buffer, read)));
    EXPECT_EQ(read, 0u);
    m_connection->Close();
}

}  // namespace
