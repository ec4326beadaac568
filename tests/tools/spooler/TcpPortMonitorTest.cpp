// The "Standard TCP/IP Port" against a raw printer of the test's own on a loopback connection: how
// a job ends when the printer closes or resets the connection.
#include <windows.h>

#include "tools/spooler/HostPortMonitor.h"
#include "tools/spooler/SpoolerHost.h"
#include "tools/spooler/TcpPortMonitor.h"

#include "tests/support/ScopedRoot.h"
#include "tests/tools/spooler/DelayedAckPrinter.h"
#include "tests/tools/spooler/RawPrinterPeer.h"

#include "platform/spoolseed.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace {

// A job ends at EndDocPort once the printer has closed its side. A reset fails the job only while
// the printer has not acknowledged all of it: a printer that reads nothing and resets has not
// printed it, one that reads the whole job and then resets has. The printer's receive buffer is
// small (4 KiB) and the job larger than that and smaller than the port's send buffer: the writes
// all go through, and what the printer's side has not read is mostly unacknowledged.
// The port monitor on a port that names the test's printer.
class TcpPortMonitor : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_NE(m_peer.Port(), 0);
        ASSERT_NO_FATAL_FAILURE(m_port = AddPort(m_peer.Port()));
        m_monitor = qvspool::HostPortMonitor::Find(u"Standard TCP/IP Port");
        ASSERT_NE(m_monitor, nullptr);
        m_table = m_monitor->Table();
    }
    // A port of the monitor on 127.0.0.1:number.
    static std::u16string AddPort(DWORD number) {
        std::u16string port = u"IP_127.0.0.1_";
        for (char digit : std::to_string(number)) port += char16_t(digit);
        EXPECT_EQ(plat::spool::AddPort(port, u"Standard TCP/IP Port", u"Standard TCP/IP Port"), DWORD(ERROR_SUCCESS));
        EXPECT_EQ(plat::spool::SetStandardPortConfig(port, u"127.0.0.1", u"127.0.0.1", number), DWORD(ERROR_SUCCESS));
        return port;
    }
    // A job started on the port (the test's printer unless another is named), and the printer's
    // side of its connection when it is the test's.
    void StartJob(HANDLE& handle, SOCKET& printer, std::u16string port = {}) {
        const bool ours = port.empty();
        if (ours) port = m_port;
        ASSERT_TRUE(m_table->pfnOpenPort(m_monitor->Handle(), port.data(), &handle));
        std::u16string printerName = u"ZQ Net", document = u"Document", type = u"RAW";
        DOC_INFO_1W doc{document.data(), nullptr, type.data()};
        ASSERT_TRUE(m_table->pfnStartDocPort(handle, printerName.data(), 1, 1, reinterpret_cast<LPBYTE>(&doc)));
        if (!ours) return;
        printer = accept(m_peer.Listener(), nullptr, nullptr);
        ASSERT_NE(printer, INVALID_SOCKET);
    }

    qvtest::ScopedRoot m_root;
    qvtest::RawPrinterPeer m_peer;
    std::u16string m_port;
    qvspool::HostPortMonitor* m_monitor = nullptr;
    const MONITOR2* m_table = nullptr;
};

TEST_F(TcpPortMonitor, AResetFailsTheJobOnlyWhenThePrinterHadNotTakenItAll) {
    const MONITOR2* table = m_table;
    const std::string job(64 * 1024, 'j');
    enum class Printer { ReadsNothingAndResets, ReadsAllAndResets, ReadsAllAndCloses };
    // `tail`: the job's last bytes are written only once the printer has read the rest, so that they
    // and the end of sending come to a printer that has read everything before: its kernel delays
    // their acknowledgement, and its reset at once after reading them comes first.
    // `delayedAcks`: the printer's kernel is asked to delay every acknowledgement, that of the end
    // of sending too, which its reset then leaves unacknowledged: the one byte a reset may leave.
    const struct {
        const char* name;
        Printer printer;
        size_t tail;
        bool delayedAcks;
        BOOL ended;
        DWORD error;
    } rows[] = {
        {"reads nothing, resets", Printer::ReadsNothingAndResets, 0, false, FALSE, WSAECONNRESET},
        {"reads the whole job, resets", Printer::ReadsAllAndResets, 0, false, TRUE, 0},
        {"reads the whole job, closes", Printer::ReadsAllAndCloses, 0, false, TRUE, 0},
        {"reads the head, then a tail to the end, resets at once", Printer::ReadsAllAndResets, 100, false, TRUE, 0},
        {"the same, acknowledgements delayed", Printer::ReadsAllAndResets, 100, true, TRUE, 0},
    };
    qvtest::DelayedAckPrinter delaying;
    ASSERT_NE(delaying.Port(), 0);
    std::u16string delayingPort;
    ASSERT_NO_FATAL_FAILURE(delayingPort = AddPort(delaying.Port()));
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        HANDLE handle = nullptr;
        SOCKET printer = INVALID_SOCKET;
        ASSERT_NO_FATAL_FAILURE(StartJob(handle, printer, row.delayedAcks ? delayingPort : std::u16string()));
        ASSERT_TRUE(!row.delayedAcks || delaying.Accept()) << "no connection, or TCP_QUICKACK not offered";
        auto write = [&](size_t from, size_t to) {
            for (size_t sent = from; sent < to;) {  // in the spooler's pieces
                DWORD written = 0;
                ASSERT_TRUE(table->pfnWritePort(handle, reinterpret_cast<LPBYTE>(const_cast<char*>(job.data() + sent)),
                                                DWORD(std::min<size_t>(to - sent, 16 * 1024)), &written));
                sent += written;
            }
        };
        const size_t head = job.size() - row.tail;
        ASSERT_NO_FATAL_FAILURE(write(0, head));
        // The printer's side goes on while the port ends the job: it sees the end of the job after
        // the whole job, and only once the port has sent it.
        std::atomic<size_t> received{0};
        std::thread printerSide([&] {
            char buffer[16 * 1024];
            long got = 1;
            while (row.printer != Printer::ReadsNothingAndResets && got > 0) {
                got = row.delayedAcks ? delaying.Read(buffer, sizeof buffer) : recv(printer, buffer, sizeof buffer, 0);
                received += got > 0 ? size_t(got) : 0;
            }
            if (row.delayedAcks) {
                delaying.Reset();
            } else if (row.printer == Printer::ReadsAllAndCloses) {
                closesocket(printer);
            } else {
                qvtest::RawPrinterPeer::Reset(printer);
            }
        });
        if (row.tail) {
            for (const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
                 received < head && std::chrono::steady_clock::now() < end;) {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
            EXPECT_EQ(received, head);
            write(head, job.size());
        }
        SetLastError(0);
        EXPECT_EQ(table->pfnEndDocPort(handle), row.ended);
        if (!row.ended) {
            EXPECT_EQ(GetLastError(), row.error);
        }
        printerSide.join();
        if (row.printer != Printer::ReadsNothingAndResets) {
            EXPECT_EQ(received, job.size());
        }
        EXPECT_TRUE(table->pfnClosePort(handle));
    }
}

// A job whose write failed (the printer reset the connection before it took the job) has been told
// failed by that write; the spooler then deletes it or gives it up and ends it with EndDocPort, which
// does not fail it a second time, whenever the port saw the reset (here before the write that fails).
TEST_F(TcpPortMonitor, AJobWhoseWriteFailedIsNotFailedAgainAtItsEnd) {
    HANDLE handle = nullptr;
    SOCKET printer = INVALID_SOCKET;
    ASSERT_NO_FATAL_FAILURE(StartJob(handle, printer));
    std::string page(4096, 'p');
    DWORD written = 0;
    ASSERT_TRUE(m_table->pfnWritePort(handle, reinterpret_cast<LPBYTE>(page.data()), DWORD(page.size()), &written));
    qvtest::RawPrinterPeer::Reset(printer);
    // The port's socket has seen the reset before the next write.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    BOOL wrote = TRUE;
    for (int i = 0; i < 64 && wrote; ++i)
        wrote = m_table->pfnWritePort(handle, reinterpret_cast<LPBYTE>(page.data()), DWORD(page.size()), &written);
    EXPECT_FALSE(wrote);
    SetLastError(0);
    EXPECT_TRUE(m_table->pfnEndDocPort(handle)) << GetLastError();
    EXPECT_TRUE(m_table->pfnClosePort(handle));
}

// The wait for the printer's close is bounded as a whole: a printer that keeps sending a byte now
// and then (never long enough apart for one read's timeout) and never closes does not keep the job.
// The printer would go on for four times the port's bound; the job must end while it still sends.
TEST_F(TcpPortMonitor, APrinterThatKeepsTalkingDoesNotKeepTheJob) {
    HANDLE handle = nullptr;
    SOCKET printer = INVALID_SOCKET;
    ASSERT_NO_FATAL_FAILURE(StartJob(handle, printer));
    DWORD written = 0;
    char page[] = "page";
    ASSERT_TRUE(m_table->pfnWritePort(handle, reinterpret_cast<LPBYTE>(page), 4, &written));
    constexpr int kPauseMs = 200;
    constexpr int kBytes = 4 * int(qvspool::TcpPortMonitor::kTimeoutMs) / kPauseMs;
    std::atomic<bool> talkedToTheEnd{false};
    std::thread printerSide([&] {
        char buffer[64];
        while (recv(printer, buffer, sizeof buffer, 0) > 0) {
        }
        // The job has been sent; the printer now talks, until the port stops listening.
        for (int i = 0; i < kBytes; ++i) {
            if (send(printer, "s", 1, 0) != 1) break;
            if (i + 1 == kBytes) talkedToTheEnd = true;
            std::this_thread::sleep_for(std::chrono::milliseconds(kPauseMs));
        }
        closesocket(printer);
    });
    EXPECT_TRUE(m_table->pfnEndDocPort(handle));
    EXPECT_FALSE(talkedToTheEnd) << "the port waited for the printer's close";
    EXPECT_TRUE(m_table->pfnClosePort(handle));
    printerSide.join();
}

// A printer that refuses the connection (nothing listens at its address) fails the job's start with
// the refusal, at once.
TEST_F(TcpPortMonitor, ARefusedConnectionFailsTheJobWithItsError) {
    // An address of this machine held by a socket of the test's own that does not listen.
    SOCKET held = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    SOCKADDR_IN address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int length = sizeof address;
    ASSERT_EQ(bind(held, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(getsockname(held, reinterpret_cast<sockaddr*>(&address), &length), 0);
    std::u16string port;
    ASSERT_NO_FATAL_FAILURE(port = AddPort(ntohs(address.sin_port)));
    HANDLE handle = nullptr;
    ASSERT_TRUE(m_table->pfnOpenPort(m_monitor->Handle(), port.data(), &handle));
    std::u16string printerName = u"ZQ Net", document = u"Document", type = u"RAW";
    DOC_INFO_1W doc{document.data(), nullptr, type.data()};
    SetLastError(0);
    EXPECT_FALSE(m_table->pfnStartDocPort(handle, printerName.data(), 1, 1, reinterpret_cast<LPBYTE>(&doc)));
    EXPECT_EQ(GetLastError(), DWORD(WSAECONNREFUSED));
    EXPECT_TRUE(m_table->pfnClosePort(handle));
    closesocket(held);
}

// A host told to stop ends the job in hand within a few seconds when its port waits on the printer:
// for the connection, which the printer does not answer (the port took no byte of the job: a
// connection made would have taken the first of them), or in a write the printer does not take
// (the job fails and stays queued), or at the end of the job for the printer's close (every byte
// acknowledged: the job printed). The stop comes from the host's stop flag (a program's signal
// handler, another thread) or from Stop, on the host's own printing thread.
TEST_F(TcpPortMonitor, AHostStopEndsTheWaitsOfTheJobInHand) {
    qvtest::SilentPrinter silent;
    std::u16string silentPort;
    ASSERT_NO_FATAL_FAILURE(silentPort = AddPort(silent.Port()));
    ASSERT_EQ(plat::spool::AddDriver({.name = u"ZQ Net Driver"}), DWORD(ERROR_SUCCESS));
    ASSERT_EQ(plat::spool::AddPrinter({.name = u"ZQ Net", .port = m_port, .driver = u"ZQ Net Driver"}),
              DWORD(ERROR_SUCCESS));
    ASSERT_EQ(plat::spool::AddPrinter({.name = u"ZQ Silent", .port = silentPort, .driver = u"ZQ Net Driver"}),
              DWORD(ERROR_SUCCESS));
    enum class Printer { NeverAnswers, NeverReads, ReadsAllNeverCloses };
    enum class Stop { Flag, Stop };
    for (Printer kind : {Printer::NeverAnswers, Printer::NeverReads, Printer::ReadsAllNeverCloses}) {
        for (Stop how : {Stop::Flag, Stop::Stop}) {
            SCOPED_TRACE(kind == Printer::NeverAnswers ? "never answers"
                         : kind == Printer::NeverReads ? "never reads"
                                                       : "reads all, never closes");
            SCOPED_TRACE(how == Stop::Flag ? "stop flag" : "Stop");
            std::u16string printerName = kind == Printer::NeverAnswers ? u"ZQ Silent" : u"ZQ Net";
            std::u16string document = u"Document", type = u"RAW";
            HANDLE spooler = nullptr;
            ASSERT_TRUE(OpenPrinterW(printerName.data(), &spooler, nullptr));
            DOC_INFO_1W doc{document.data(), nullptr, type.data()};
            const DWORD job = StartDocPrinterW(spooler, 1, reinterpret_cast<LPBYTE>(&doc));
            std::string data(1 << 20, 'j');
            DWORD written = 0;
            EXPECT_TRUE(WritePrinter(spooler, data.data(), DWORD(data.size()), &written));
            EXPECT_TRUE(EndDocPrinter(spooler));
            ClosePrinter(spooler);
            ASSERT_NE(job, 0u);

            // The printer's side: once it waits as the row says, `waiting`; it lets the connection
            // go once the host has ended the job.
            std::atomic<bool> waiting{false}, done{false};
            std::thread printerSide([&] {
                if (kind == Printer::NeverAnswers) return;
                SOCKET connection = accept(m_peer.Listener(), nullptr, nullptr);
                if (connection == INVALID_SOCKET) return;
                const DWORD hangGuard = 60000;
                setsockopt(connection, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&hangGuard),
                           sizeof hangGuard);
                char buffer[16 * 1024];
                if (kind == Printer::NeverReads) {
                    recv(connection, buffer, 1, MSG_PEEK);  // data has come
                } else {
                    while (recv(connection, buffer, sizeof buffer, 0) > 0) {
                    }
                }
                waiting = true;
                while (!done) std::this_thread::sleep_for(std::chrono::milliseconds(10));
                closesocket(connection);
            });
            qvspool::SpoolerHost host;
            std::atomic<bool> stop{false};
            host.SetStopFlag(&stop);
            std::atomic<DWORD> result{0xDEAD};
            std::thread printing;
            if (how == Stop::Flag) {
                printing = std::thread([&] { result = host.PrintNextJob(); });
            } else {
                EXPECT_EQ(host.Start(), DWORD(ERROR_SUCCESS));
            }
            // The printer that never answers: once the job is taken, its port connects.
            auto taken = [&] {
                plat::spool::JobRecord record;
                return plat::spool::GetJobRecord(printerName, job, record) == ERROR_SUCCESS &&
                       (record.status & JOB_STATUS_PRINTING);
            };
            auto ready = [&] { return kind == Printer::NeverAnswers ? taken() : waiting.load(); };
            for (const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
                 !ready() && std::chrono::steady_clock::now() < end;) {
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
            EXPECT_TRUE(ready());
            std::this_thread::sleep_for(std::chrono::milliseconds(300));  // the port is in its wait
            const auto stopped = std::chrono::steady_clock::now();
            if (how == Stop::Flag) {
                stop = true;
                printing.join();
            } else {
                host.Stop();
                ASSERT_FALSE(host.Outcomes().empty());
                result = host.Outcomes().back().error;
            }
            // A wide margin over the second a stop may take (the waits the stop ends are 30 s).
            EXPECT_LT(std::chrono::steady_clock::now() - stopped, std::chrono::seconds(10));
            done = true;
            printerSide.join();
            if (kind == Printer::NeverAnswers) {
                const std::vector<qvspool::SpoolerHost::Outcome> outcomes = host.Outcomes();
                const auto outcome = std::find_if(outcomes.begin(), outcomes.end(),
                                                  [&](const auto& o) { return o.jobId == job; });
                ASSERT_NE(outcome, outcomes.end());
                EXPECT_EQ(outcome->bytes, 0u) << "the printer answered";
            }
            plat::spool::JobRecord record;
            if (kind != Printer::ReadsAllNeverCloses) {
                EXPECT_EQ(result, DWORD(ERROR_OPERATION_ABORTED));
                ASSERT_EQ(plat::spool::GetJobRecord(printerName, job, record), DWORD(ERROR_SUCCESS));
                EXPECT_TRUE(record.status & JOB_STATUS_ERROR) << record.status;  // and is not taken again
            } else {
                EXPECT_EQ(result, DWORD(ERROR_SUCCESS));
                EXPECT_EQ(plat::spool::GetJobRecord(printerName, job, record), DWORD(ERROR_INVALID_PARAMETER));
            }
            host.Shutdown();
        }
    }
}

}  // namespace
