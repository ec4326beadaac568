// The "Standard TCP/IP Port" against a raw printer of the test's own on a loopback connection: how
// a job ends when the printer closes or resets the connection.
#include <windows.h>

#include "tools/spooler/HostPortMonitor.h"

#include "tests/support/ScopedRoot.h"
#include "tests/tools/spooler/RawPrinterPeer.h"

#include "platform/spoolseed.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <thread>

namespace {

// A job ends at EndDocPort once the printer has closed its side. A reset fails the job only while
// the printer has not acknowledged all of it: a printer that reads nothing and resets has not
// printed it, one that reads the whole job and then resets has. The printer's receive buffer is
// small (4 KiB) and the job larger than that and smaller than the port's send buffer: the writes
// all go through, and what the printer's side has not read is mostly unacknowledged.
TEST(TcpPortMonitor, AResetFailsTheJobOnlyWhenThePrinterHadNotTakenItAll) {
    qvtest::ScopedRoot root;
    qvtest::RawPrinterPeer peer;
    ASSERT_NE(peer.Port(), 0);
    const DWORD number = peer.Port();
    std::u16string port = u"IP_127.0.0.1_";
    for (char digit : std::to_string(number)) port += char16_t(digit);
    ASSERT_EQ(plat::spool::AddPort(port, u"Standard TCP/IP Port", u"Standard TCP/IP Port"), DWORD(ERROR_SUCCESS));
    ASSERT_EQ(plat::spool::SetStandardPortConfig(port, u"127.0.0.1", u"127.0.0.1", number), DWORD(ERROR_SUCCESS));
    qvspool::HostPortMonitor* monitor = qvspool::HostPortMonitor::Find(u"Standard TCP/IP Port");
    ASSERT_NE(monitor, nullptr);
    const MONITOR2* table = monitor->Table();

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
        ASSERT_TRUE(table->pfnOpenPort(monitor->Handle(), port.data(), &handle));
        std::u16string printerName = u"ZQ Net", document = u"Document", type = u"RAW";
        DOC_INFO_1W doc{document.data(), nullptr, type.data()};
        ASSERT_TRUE(table->pfnStartDocPort(handle, printerName.data(), 1, 1, reinterpret_cast<LPBYTE>(&doc)));
        SOCKET printer = accept(peer.Listener(), nullptr, nullptr);
        ASSERT_NE(printer, INVALID_SOCKET);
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

}  // namespace
