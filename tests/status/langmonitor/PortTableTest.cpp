// The language monitor's port table: OpenPortEx, ReadPort, ClosePort, Shutdown, the refusals of
// every entry, the port monitor kinds and LMDebugFlags.
#include "tests/status/langmonitor/MonitorFixture.h"

#include "status/langmonitor/LangMonitor.h"

namespace {

using lmtest::kPort;
using lmtest::kPrinter;

// Exercises the language monitor's port table through the fixture's m_table: Open calls
// OpenPortEx, the scripted port monitor below counts opens and start-docs, and PortEntryCount
// reports how many port records exist. Records are keyed by port name and outlive ClosePort, so a
// reopened port gets its old handle back. Entries refuse handles that name no open record with
// ERROR_INVALID_PRINT_MONITOR, while errors from the monitor below keep their own codes. Shutdown
// takes effect only with the fixture's own monitor handle and empties the table.
// GetPortMonitorKind and the LMDebugFlags registry value are checked here too.
class PortTableTest : public lmtest::MonitorFixture {};

TEST_F(PortTableTest, SecondOpenIsBusyAndCloseLetsTheSameRecordOpenAgain) {
    HANDLE first = Open();
    ASSERT_NE(first, nullptr);
    // Handles are small numbers, one per record: the first port record is 1.
    EXPECT_EQ(reinterpret_cast<intptr_t>(first), 1);
    SetLastError(0);
    // The error is cleared first so that ERROR_BUSY is known to come from this refused open of a
    // port already open.
    EXPECT_EQ(Open(), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_BUSY);
    HANDLE other = Open(u"TEST2");  // another port name: a record of its own
    EXPECT_EQ(reinterpret_cast<intptr_t>(other), 2);
    ASSERT_TRUE(m_table->pfnClosePort(first));
    // The record stays after ClosePort, so reopening returns handle 1 again; opens counts 3
    // (first, TEST2, reopen), because the busy open never reached the monitor below.
    EXPECT_EQ(Open(), first);
    EXPECT_EQ(Monitor().Get().opens, 3u);
    EXPECT_EQ(QVLangMonitor::PortEntryCount(), 2);
}

TEST_F(PortTableTest, EveryEntryRefusesBadPortHandles) {
    ASSERT_NE(Open(), nullptr);
    BYTE buffer[8] = {};
    DWORD count = 0;
    std::u16string printer = kPrinter;
    DOC_INFO_1W doc{printer.data(), nullptr, nullptr};
    // Values 0, -1 and 2 name no open record, since 2 is not opened in this test; 0x100000000 has
    // its low 32 bits all clear, so it is refused as the whole value.
    for (intptr_t value : {intptr_t(0), intptr_t(-1), intptr_t(2), intptr_t(0x100000000)}) {
        SCOPED_TRACE(value);
        HANDLE bad = reinterpret_cast<HANDLE>(value);
        const auto refused = [](BOOL result) { return !result && GetLastError() == ERROR_INVALID_PRINT_MONITOR; };
        EXPECT_TRUE(refused(m_table->pfnStartDocPort(bad, printer.data(), 1, 1, reinterpret_cast<LPBYTE>(&doc))));
        EXPECT_TRUE(refused(m_table->pfnWritePort(bad, buffer, sizeof buffer, &count)));
        EXPECT_TRUE(refused(m_table->pfnReadPort(bad, buffer, sizeof buffer, &count)));
        EXPECT_TRUE(refused(m_table->pfnEndDocPort(bad)));
        EXPECT_TRUE(refused(m_table->pfnClosePort(bad)));
    }
    // No refused StartDocPort reached the monitor below.
    EXPECT_EQ(Monitor().Get().startDocs, 0u);
}

TEST_F(PortTableTest, OpenPortExRefusesMissingPartsAndForeignMonitors) {
    std::u16string port = kPort, printer = kPrinter, empty;
    HANDLE handle = nullptr;
    MONITOR2 below = Below();
    MONITOR2 noWrite = Below();
    noWrite.pfnWritePort = nullptr;
    MONITOR2 noClose = Below();
    noClose.pfnClosePort = nullptr;
    HANDLE pm = Monitor().Handle();
    struct Case {
        const char* what;
        HANDLE monitor, monitorPort;
        LPWSTR port, printer;
        PHANDLE out;
        LPMONITOR2 table;
    };
    // Each case changes one argument of an otherwise valid call; the first passes the port
    // monitor's handle where the language monitor's own is expected.
    const Case cases[] = {
        {"foreign monitor handle", pm, pm, port.data(), printer.data(), &handle, &below},
        {"no write entry", m_monitor, pm, port.data(), printer.data(), &handle, &noWrite},
        {"no close entry", m_monitor, pm, port.data(), printer.data(), &handle, &noClose},
        {"no port monitor", m_monitor, pm, port.data(), printer.data(), &handle, nullptr},
        {"empty port", m_monitor, pm, empty.data(), printer.data(), &handle, &below},
        {"no printer", m_monitor, pm, port.data(), nullptr, &handle, &below},
        {"no monitor port", m_monitor, nullptr, port.data(), printer.data(), &handle, &below},
        {"no handle out", m_monitor, pm, port.data(), printer.data(), nullptr, &below},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SetLastError(0);
        EXPECT_FALSE(m_table->pfnOpenPortEx(c.monitor, c.monitorPort, c.port, c.printer, c.out, c.table));
        EXPECT_EQ(GetLastError(), ERROR_INVALID_PRINT_MONITOR);
    }
    // No refused call reached the monitor below or made a record.
    EXPECT_EQ(Monitor().Get().opens, 0u);
    EXPECT_EQ(QVLangMonitor::PortEntryCount(), 0);
}

TEST_F(PortTableTest, PortMonitorFailuresKeepTheirErrorsAndTheRecord) {
    auto script = qvspool::ScriptedPortMonitor::Script{};
    script.openError = ERROR_ACCESS_DENIED;
    Monitor().SetScript(script);
    SetLastError(0);
    EXPECT_EQ(Open(), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    // A failure below still leaves a record for the port name, and the error below is kept as it
    // is.
    EXPECT_EQ(QVLangMonitor::PortEntryCount(), 1);

    script.openError = 0;
    script.closeError = ERROR_NOT_READY;
    Monitor().SetScript(script);
    HANDLE handle = Open();
    ASSERT_NE(handle, nullptr);
    // A ClosePort that fails below keeps the port open: opening it again is busy.
    SetLastError(0);
    EXPECT_FALSE(m_table->pfnClosePort(handle));
    EXPECT_EQ(GetLastError(), ERROR_NOT_READY);
    EXPECT_EQ(Open(), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_BUSY);

    DWORD read = 7;
    BYTE buffer[4];
    // count is preset to 7 to show that ReadPort writes it: it succeeds and reports 0 bytes.
    EXPECT_TRUE(m_table->pfnReadPort(handle, buffer, sizeof buffer, &read));
    EXPECT_EQ(read, 0u);
}

TEST_F(PortTableTest, ShutdownEmptiesTheTable) {
    HANDLE handle = Open();
    ASSERT_NE(handle, nullptr);
    SetLastError(0);
    // A monitor handle other than the fixture's is refused, and the table keeps its record.
    m_table->pfnShutdown(Monitor().Handle());
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PRINT_MONITOR);
    EXPECT_EQ(QVLangMonitor::PortEntryCount(), 1);
    m_table->pfnShutdown(m_monitor);
    EXPECT_EQ(QVLangMonitor::PortEntryCount(), 0);
    // After Shutdown the old handle names no record.
    EXPECT_FALSE(m_table->pfnClosePort(handle));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PRINT_MONITOR);
    m_table = nullptr;  // shut down already

    SetLastError(0);
    // Initialising with a null first argument returns no table and sets ERROR_INVALID_PARAMETER.
    EXPECT_EQ(QVLangMonitor::ZQInitializePrintMonitor2(nullptr, &m_monitor), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

TEST_F(PortTableTest, DeviceIdBindsOnlyWithTheQueryEntry) {
    HANDLE handle = Open();
    ASSERT_NE(handle, nullptr);
    EXPECT_TRUE(QVLangMonitor::PortFromHandle(handle)->deviceID.Attach(1));
    auto script = qvspool::ScriptedPortMonitor::Script{};
    script.answersQueries = false;
    Monitor().SetScript(script);
    HANDLE other = Open(u"TEST2");
    ASSERT_NE(other, nullptr);
    // TEST2 was opened while the monitor below answered no queries, so its device ID does not
    // bind, unlike the first port's.
    EXPECT_FALSE(QVLangMonitor::PortFromHandle(other)->deviceID.Attach(2));
}

TEST(PortMonitorKind, SubstringsAreTestedInOrder) {
    using QVLangMonitor::GetPortMonitorKind;
    EXPECT_EQ(GetPortMonitorKind(u"USB Monitor"), QVLangMonitor::Usb);
    // "tcp over usb" holds both names and comes out Usb, so the Usb test comes before the TCP
    // ones; likewise "ZQ TCP/IP Port" gives Maker, not Tcp.
    EXPECT_EQ(GetPortMonitorKind(u"tcp over usb"), QVLangMonitor::Usb);
    EXPECT_EQ(GetPortMonitorKind(u"ZQ TCP/IP Port"), QVLangMonitor::Maker);
    EXPECT_EQ(GetPortMonitorKind(u"Standard TCP/IP Port"), QVLangMonitor::Tcp);
    EXPECT_EQ(GetPortMonitorKind(u"WSD Port"), QVLangMonitor::Wsd);
    EXPECT_EQ(GetPortMonitorKind(u"Usb Monitor"), QVLangMonitor::None);  // case-sensitive
    EXPECT_EQ(GetPortMonitorKind(u""), QVLangMonitor::None);
}

TEST_F(PortTableTest, LMDebugFlagsAreCreatedAsZeroAndReadBack) {
    QVLangMonitor::TPortEntry record;
    // The first read creates the value; it is preset to 0xFFFF so that reading back 0 shows it was
    // written.
    QVLangMonitor::ReadLMDebugFlags(record);
    DWORD value = 0xFFFF, type = 0, size = sizeof value;
    ASSERT_EQ(RegQueryValueExW(m_key, u"LMDebugFlags", nullptr, &type, reinterpret_cast<LPBYTE>(&value), &size),
              ERROR_SUCCESS);
    EXPECT_EQ(type, DWORD(REG_DWORD));
    EXPECT_EQ(value, 0u);
    value = 0x21;
    ASSERT_EQ(RegSetValueExW(m_key, u"LMDebugFlags", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), 4),
              ERROR_SUCCESS);
    // A value set directly in the key is read back into the record.
    QVLangMonitor::ReadLMDebugFlags(record);
    EXPECT_EQ(record.dwLMDebugFlags, 0x21u);
}

}  // namespace
