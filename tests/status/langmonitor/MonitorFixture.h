// The language monitor in-process on a fresh root: a printer "ZQ Test" on port "TEST1" of the test
// port monitor, one job spooled on it, the monitor started with the spooler host's registry calls.
#pragma once

#include <windows.h>

#include "status/langmonitor/LangMonitor.h"
#include "status/langmonitor/PortEntry.h"
#include "tools/spooler/MonitorRegistry.h"
#include "tools/spooler/ScriptedPortMonitor.h"

#include "tests/support/ScopedRoot.h"

#include "platform/spoolseed.h"

#include <gtest/gtest.h>

#include <mutex>
#include <string>

namespace lmtest {

inline constexpr const char16_t* kPrinter = u"ZQ Test";
inline constexpr const char16_t* kPort = u"TEST1";

// The device ID the test port monitor answers, changed by the test while a status thread reads it.
class ScriptedId {
public:
    void Set(std::string id, bool answers = true) {
        std::lock_guard<std::mutex> lock(m_lock);
        m_id = std::move(id);
        m_answers = answers;
    }
    bool Get(std::string& id) {
        std::lock_guard<std::mutex> lock(m_lock);
        id = m_id;
        return m_answers;
    }

private:
    std::mutex m_lock;
    std::string m_id;
    bool m_answers = true;
};

// An ID whose status field holds this state (and cover).
inline std::string IdWithState(int state, bool cover = false) {
    char digits[3];
    std::snprintf(digits, sizeof digits, "%02X", state);
    return std::string("MFG:ZQ;MDL:ZQ Inkjet 3000;SN:ZQ0001;S:03") + (cover ? '9' : '8') + std::string(13, '0') +
           digits + "00;";
}

class MonitorFixture : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(plat::spool::AddPort(kPort, u"Test Port Monitor", u"test"), DWORD(ERROR_SUCCESS));
        ASSERT_EQ(plat::spool::AddDriver({.name = u"ZQ Test Driver"}), DWORD(ERROR_SUCCESS));
        ASSERT_EQ(plat::spool::AddPrinter({.name = kPrinter, .port = kPort, .driver = u"ZQ Test Driver"}),
                  DWORD(ERROR_SUCCESS));
        ASSERT_EQ(plat::spool::AddJobs(kPrinter, {u"Document"}), DWORD(ERROR_SUCCESS));
        ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"SYSTEM\\CurrentControlSet\\Control\\Print\\Monitors\\ZQ", 0,
                                  nullptr, 0, KEY_ALL_ACCESS, nullptr, &m_key, nullptr),
                  ERROR_SUCCESS);
        m_init = MONITORINIT{sizeof(MONITORINIT), reinterpret_cast<HANDLE>(this), reinterpret_cast<HKEYMONITOR>(m_key),
                             qvspool::MonitorRegistry(), TRUE, nullptr};
        m_table = QVLangMonitor::ZQInitializePrintMonitor2(&m_init, &m_monitor);
        ASSERT_NE(m_table, nullptr);
        Monitor().Reset();
        qvspool::ScriptedPortMonitor::Script script;
        script.deviceId = [this](std::string& id) { return m_id.Get(id); };
        Monitor().SetScript(script);
        m_id.Set(IdWithState(0));
    }
    void TearDown() override {
        if (m_table) m_table->pfnShutdown(m_monitor);
        Monitor().Reset();
        if (m_key) RegCloseKey(m_key);
    }

    static qvspool::ScriptedPortMonitor& Monitor() { return qvspool::TestPortMonitor(); }
    // The port monitor's table, as the spooler hands it to the language monitor.
    MONITOR2 Below() { return *Monitor().Table(); }

    // Opens the port through the language monitor: its handle (null on failure).
    HANDLE Open(const char16_t* port = kPort) {
        MONITOR2 below = Below();
        std::u16string portName = port, printer = kPrinter;
        HANDLE handle = nullptr;
        if (!m_table->pfnOpenPortEx(m_monitor, Monitor().Handle(), portName.data(), printer.data(), &handle, &below)) {
            return nullptr;
        }
        return handle;
    }
    // The record behind a port handle, set up for a job as StartDocPort would.
    QVLangMonitor::TPortEntry& Record(HANDLE handle) {
        QVLangMonitor::TPortEntry* record = QVLangMonitor::PortFromHandle(handle);
        EXPECT_NE(record, nullptr);
        record->strPrinterName = kPrinter;
        record->dwJobId = 1;
        record->bTcpPort = FALSE;
        record->bWsdPort = FALSE;
        return *record;
    }
    static DWORD PrinterStatus() {
        DWORD status = 0xDEAD;
        plat::spool::GetPrinterStatusValue(kPrinter, status);
        return status;
    }
    static DWORD JobStatus(DWORD job = 1) {
        plat::spool::JobRecord record;
        plat::spool::GetJobRecord(kPrinter, job, record);
        return record.status;
    }

    qvtest::ScopedRoot m_root;
    HKEY m_key = nullptr;
    MONITORINIT m_init{};
    HANDLE m_monitor = nullptr;
    LPMONITOR2 m_table = nullptr;
    ScriptedId m_id;
};

}  // namespace lmtest
