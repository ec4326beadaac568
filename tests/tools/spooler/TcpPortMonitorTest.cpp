// The "Standard TCP/IP Port" against a raw printer of the test's own on a loopback connection: how
// a job ends when the printer closes or resets the connection.
#include <windows.h>

#include "tools/spooler/HostPortMonitor.h"
#include "tools/spooler/TcpPortMonitor.h"

#include "tests/support/ScopedRoot.h"
#include "tests/tools/spooler/RawPrinterPeer.h"

#include "platform/spoolseed.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <string>
#include <thread>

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
        const DWORD number = m_peer.Port();
        for (char digit : std::to_string(number)) m_port += char16_t(digit);
        ASSERT_EQ(plat::spool::AddPort(m_port, u"Standard TCP/IP Port", u"Standard TCP/IP Port"), DWORD(ERROR_SUCCESS));
        ASSERT_EQ(plat::spool::SetStandardPortConfig(m_port, u"127.0.0.1", u"127.0.0.1", number), DWORD(ERROR_SUCCESS));
        m_monitor = qvspool::HostPortMonitor::Find(u"Standard TCP/IP Port");
        ASSERT_NE(m_monitor, nullptr);
        m_table = m_monitor->Table();
    }
    // A job started on the port, and the printer's side of its connection.
    void StartJob(HANDLE& handle, SOCKET& printer) {
        ASSERT_TRUE(m_table->pfnOpenPort(m_monitor->Handle(), m_port.data(), &handle));
        std::u16string printerName = u"ZQ Net", document = u"Document", type = u"RAW";
        DOC_INFO_1W doc{document.data(), nullptr, type.data()};
        ASSERT_TRUE(m_table->pfnStartDocPort(handle, printerName.data(), 1, 1, reinterpret_cast<LPBYTE>(&doc)));
        printer = accept(m_peer.Listener(), nullptr, nullptr);
        ASSERT_NE(printer, INVALID_SOCKET);
    }

    qvtest::ScopedRoot m_root;
    qvtest::RawPrinterPeer m_peer;
    std::u16string m_port = u"IP_127.0.0.1_";
    qvspool::HostPortMonitor* m_monitor = nullptr;
    const MONITOR2* m_table = nullptr;
};

TEST_F(TcpPortMonitor, AResetFailsTheJobOnlyWhenThePrinterHadNotTakenItAll) {
    const MONITOR2* table = m_table;
    const std::string job(64 * 1024, 'j');
    enum class Printer { ReadsNothingAndResets, ReadsAllAndResets, ReadsAllAndCloses };
    const struct {
        const char* name;
        Printer printer;
        BOOL ended;
        DWORD error;
    } rows[] = {
        {"reads nothing, resets", Printer::ReadsNothingAndResets, FALSE, WSAECONNRESET},
        {"reads the whole job, resets", Printer::ReadsAllAndResets, TRUE, 0},
        {"reads the whole job, closes", Printer::ReadsAllAndCloses, TRUE, 0},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        HANDLE handle = nullptr;
        SOCKET printer = INVALID_SOCKET;
        ASSERT_NO_FATAL_FAILURE(StartJob(handle, printer));
        for (size_t sent = 0; sent < job.size();) {  // in the spooler's pieces
            DWORD written = 0;
            ASSERT_TRUE(table->pfnWritePort(handle, reinterpret_cast<LPBYTE>(const_cast<char*>(job.data() + sent)),
                                            DWORD(std::min<size_t>(job.size() - sent, 16 * 1024)), &written));
            sent += written;
        }
        // The printer's side goes on while the port ends the job: it sees the end of the job after
        // the whole job, and only once the port has sent it.
        size_t received = 0;
        std::thread printerSide([&] {
            char buffer[16 * 1024];
            int got = 1;
            while (row.printer != Printer::ReadsNothingAndResets && got > 0) {
                got = recv(printer, buffer, sizeof buffer, 0);
                received += got > 0 ? size_t(got) : 0;
            }
            if (row.printer == Printer::ReadsAllAndCloses) {
                closesocket(printer);
            } else {
                qvtest::RawPrinterPeer::Reset(printer);
            }
        });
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

}  // namespace
