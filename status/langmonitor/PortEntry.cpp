// The language monitor's port records and their table.
#include "status/langmonitor/PortEntry.h"

#include <atomic>
#include <memory>
#include <vector>

namespace QVLangMonitor {

namespace {

// The table: records at stable addresses (owned pointers), guarded by the monitor lock. Every look
// at the table (a handle's record too) takes the lock for its own duration; a record found stays
// valid until Shutdown empties the table.
struct PortTable {
    CRITICAL_SECTION lock{};
    std::atomic<bool> lockMade{false};
    std::vector<std::unique_ptr<TPortEntry>> gvecPortList;
};

PortTable& Table() {
    static PortTable* table = new PortTable;  // outlives every static destructor
    return *table;
}

// Holds the monitor lock when it exists (the entries are refused before InitializePrintMonitor2
// anyway; a look without the lock finds an empty table).
class TableLock {
public:
    TableLock() : m_held(Table().lockMade) {
        if (m_held) EnterCriticalSection(&Table().lock);
    }
    ~TableLock() {
        if (m_held) LeaveCriticalSection(&Table().lock);
    }
    TableLock(const TableLock&) = delete;
    TableLock& operator=(const TableLock&) = delete;

private:
    bool m_held;
};

}  // namespace

TPortEntry::TPortEntry() = default;

TPortEntry::~TPortEntry() {
    for (HANDLE* event : {&hEndDocContinueEvent, &hStartDocContinueEvent, &hEndDocEvent, &hSessionMutex}) {
        if (*event) CloseHandle(*event);
        *event = nullptr;
    }
    StopStatusThread();
}

int FindPortEntry(const std::u16string& portName) {
    TableLock lock;
    auto& list = Table().gvecPortList;
    for (size_t i = 0; i < list.size(); ++i) {
        if (list[i]->strPortName == portName) return static_cast<int>(i);
    }
    return -1;
}

int AppendPortEntry(const std::u16string& portName) {
    TableLock lock;
    auto entry = std::make_unique<TPortEntry>();
    entry->strPortName = portName;
    Table().gvecPortList.push_back(std::move(entry));
    return static_cast<int>(Table().gvecPortList.size()) - 1;
}

TPortEntry* PortFromIndex(int index1) {
    TableLock lock;
    auto& list = Table().gvecPortList;
    if (index1 < 1 || static_cast<size_t>(index1) > list.size()) return nullptr;
    return list[static_cast<size_t>(index1) - 1].get();
}

TPortEntry* PortFromHandle(HANDLE hPort) {
    const intptr_t value = reinterpret_cast<intptr_t>(hPort);
    if (value < 1 || value > 0x7FFFFFFF) return nullptr;
    return PortFromIndex(static_cast<int>(value));
}

int PortEntryCount() {
    TableLock lock;
    return static_cast<int>(Table().gvecPortList.size());
}

void DestroyPortEntries() {
    // The records leave the table under the lock and are destroyed after it: a status thread that
    // looks its record up while it is being stopped must not wait for the lock the stop holds.
    std::vector<std::unique_ptr<TPortEntry>> records;
    {
        TableLock lock;
        records.swap(Table().gvecPortList);
    }
    records.clear();
}

void CreateMonitorLock() {
    if (Table().lockMade) return;
    InitializeCriticalSection(&Table().lock);
    Table().lockMade = true;
}

void DeleteMonitorLock() {
    if (!Table().lockMade) return;
    Table().lockMade = false;
    DeleteCriticalSection(&Table().lock);
}

}  // namespace QVLangMonitor
