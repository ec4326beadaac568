// Over USB001 the port status thread follows the emulated printer: its state as the control
// requests set it, and "printing" while a job's data comes, read through the USB Monitor's 1284
// query on the real clock.
#include <windows.h>

#include "status/langmonitor/LangMonitor.h"
#include "status/langmonitor/PortEntry.h"
#include "tools/spooler/HostPortMonitor.h"
#include "tools/spooler/MonitorRegistry.h"

#include "tests/support/PrintDeviceFixture.h"

#include "platform/spoolseed.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace {

using qvtest::PrintDevice;

// Starts from 0xDEAD so that a lookup that writes nothing is not mistaken for the idle status 0.
DWORD PrinterStatus() {
    DWORD status = 0xDEAD;
    plat::spool::GetPrinterStatusValue(u"ZQ USB", status);
    return status;
}

// Waits (real time) until the printer shows the status; false when it does not within 10 s.
bool WaitForPrinterStatus(DWORD wanted) {
    // Polls the steady clock every 20 ms, so a status seen only between two polls can be missed.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
        if (PrinterStatus() == wanted) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

TEST(DeviceStatusTest, PrinterStatusFollowsTheEmulatorOverUsb) {
    PrintDevice device("printing_ms=1500\n");
    std::string error;
    ASSERT_TRUE(device.Start(error)) << error;
    ASSERT_TRUE(device.AddPrinter(u"ZQ USB", PrintDevice::kUsbPort, true));
    ASSERT_EQ(plat::spool::AddJobs(u"ZQ USB", {u"Document"}), DWORD(ERROR_SUCCESS));

    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"SYSTEM\\CurrentControlSet\\Control\\Print\\Monitors\\ZQ", 0, nullptr,
                              0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    // The device object is the monitor's init handle, and the fresh Monitors\ZQ key is the
    // registry key the language monitor is given.
    MONITORINIT init{sizeof(MONITORINIT), reinterpret_cast<HANDLE>(&device), reinterpret_cast<HKEYMONITOR>(key), qvspool::MonitorRegistry(), TRUE,
                     nullptr};
    HANDLE monitor = nullptr;
    LPMONITOR2 table = QVLangMonitor::ZQInitializePrintMonitor2(&init, &monitor);
    ASSERT_NE(table, nullptr);
    qvspool::HostPortMonitor* usb = qvspool::HostPortMonitor::Find(u"USB Monitor");
    ASSERT_NE(usb, nullptr);
    // A copy of the USB Monitor's entry table, handed to OpenPortEx as the port monitor below,
    // through which the language monitor reaches the device.
    MONITOR2 below = *usb->Table();
    std::u16string port = PrintDevice::kUsbPort, printer = u"ZQ USB";
    HANDLE handle = nullptr;
    ASSERT_TRUE(table->pfnOpenPortEx(monitor, usb->Handle(), port.data(), printer.data(), &handle, &below));
    // The record is filled as StartDocPort would fill it, because the status thread is started
    // directly here and not through StartDocPort.
    QVLangMonitor::TPortEntry& record = *QVLangMonitor::PortFromHandle(handle);
    record.strPrinterName = printer;
    record.dwJobId = 1;
    record.bTcpPort = QVLangMonitor::IsTcpPortMonitor(port);
    record.bWsdPort = QVLangMonitor::IsWsdPortMonitor(port);
    // The port is a USB port, so both checks must come out false.
    EXPECT_FALSE(record.bTcpPort || record.bWsdPort);

    // From here the printer's status changes only through the status thread's passes; each control
    // request below is followed by a wait for the status it should produce.
    ASSERT_EQ(record.StartStatusThread(), S_OK);
    ASSERT_EQ(device.Emulator().Control("/Emulator/PrinterState?state=9"), 200);
    EXPECT_TRUE(WaitForPrinterStatus(PRINTER_STATUS_PAPER_OUT));
    ASSERT_EQ(device.Emulator().Control("/Emulator/PrinterState?state=0&cover=1"), 200);
    EXPECT_TRUE(WaitForPrinterStatus(PRINTER_STATUS_DOOR_OPEN));
    ASSERT_EQ(device.Emulator().Control("/Emulator/PrinterState?state=0&cover=0"), 200);
    EXPECT_TRUE(WaitForPrinterStatus(0));

    // A job's data makes the printer print; the 1284 query meanwhile goes over the job's handle.
    DOC_INFO_1W doc{printer.data(), nullptr, nullptr};
    // StartDocPort and WritePort go straight to the USB Monitor's table on the record's port
    // handle, bypassing the language monitor, so the bytes reach the emulator as one job.
    ASSERT_TRUE(below.pfnStartDocPort(record.hPort, printer.data(), 1, 1, reinterpret_cast<LPBYTE>(&doc)));
    // Three writes of 64 * 1024 bytes make 196608 bytes, the size the emulator's single job must
    // show.
    std::string data(64 * 1024, 'p');
    for (int i = 0; i < 3; ++i) {
        DWORD written = 0;
        ASSERT_TRUE(below.pfnWritePort(record.hPort, reinterpret_cast<LPBYTE>(data.data()), DWORD(data.size()),
                                       &written));
        EXPECT_EQ(written, data.size());
    }
    EXPECT_TRUE(WaitForPrinterStatus(PRINTER_STATUS_PRINTING));
    ASSERT_TRUE(below.pfnEndDocPort(record.hPort));
    // Only after EndDocPort does the status return to idle.
    EXPECT_TRUE(WaitForPrinterStatus(0));
    const auto jobs = device.Emulator().WaitForPrintJobs(1);
    ASSERT_EQ(jobs.size(), 1u);
    EXPECT_EQ(jobs[0].bytes, 3 * data.size());

    // The thread's end leaves the printer idle, whatever the device shows.
    ASSERT_EQ(device.Emulator().Control("/Emulator/PrinterState?state=14"), 200);
    EXPECT_TRUE(WaitForPrinterStatus(PRINTER_STATUS_PAPER_JAM));
    // Stopping the thread resets the status even though the emulator still shows a paper jam.
    record.StopStatusThread();
    EXPECT_EQ(PrinterStatus(), 0u);
    // The serial number comes from the device ID that the thread's passes read over USB.
    EXPECT_EQ(record.deviceID.GetSerialNumber(), u"ZQ0001");
    // The port is closed before the monitor is shut down, and the registry key is released last.
    EXPECT_TRUE(table->pfnClosePort(handle));
    table->pfnShutdown(monitor);
    RegCloseKey(key);
}

}  // namespace
