// The WinINet handle table and the settings of sessions and connections.
#include "InetHandles.h"

#include <unordered_map>
#include <vector>

namespace plat::inet {

// Returns a copy taken under the lock, so a child's constructor gets one consistent set even while
// another thread changes a single timeout.
Timeouts InetObject::GetTimeouts() const {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_timeouts;
}

bool InetObject::SetTimeout(DWORD option, DWORD value) {
    std::lock_guard<std::mutex> guard(m_lock);
    switch (option) {
    case INTERNET_OPTION_CONNECT_TIMEOUT:
        m_timeouts.connect = value;
        return true;
    case INTERNET_OPTION_SEND_TIMEOUT:
        m_timeouts.send = value;
        return true;
    case INTERNET_OPTION_RECEIVE_TIMEOUT:
        m_timeouts.receive = value;
        return true;
    default:
        return false;
    }
}

// Leaves *value untouched and returns false for any other option, just as SetTimeout ignores it.
bool InetObject::GetTimeout(DWORD option, DWORD* value) const {
    std::lock_guard<std::mutex> guard(m_lock);
    switch (option) {
    case INTERNET_OPTION_CONNECT_TIMEOUT:
        *value = m_timeouts.connect;
        return true;
    case INTERNET_OPTION_SEND_TIMEOUT:
        *value = m_timeouts.send;
        return true;
    case INTERNET_OPTION_RECEIVE_TIMEOUT:
        *value = m_timeouts.receive;
        return true;
    default:
        return false;
    }
}

namespace {

// parent is the raw value of the handle this one was opened from, 0 when it was opened without
// one; CloseInetHandle follows it to find the children.
struct Entry {
    std::shared_ptr<InetObject> object;
    uintptr_t parent = 0;
};

struct Table {
    std::mutex lock;
    uintptr_t next = 0xCC0004;  // apart from the kernel handles' values, multiples of 4
    std::unordered_map<uintptr_t, Entry> entries;
};

Table& Handles() {
    static Table* table = new Table;  // outlives every static destructor
    return *table;
}

}  // namespace

// Each call takes the current counter and steps it by 4, so the first handle is 0xCC0004 and the
// next 0xCC0008; the parent value is stored without checking that it is in the table.
HINTERNET InsertInetHandle(std::shared_ptr<InetObject> object, HINTERNET parent) {
    Table& table = Handles();
    std::lock_guard<std::mutex> guard(table.lock);
    uintptr_t value = table.next;
    table.next += 4;
    table.entries[value] = Entry{std::move(object), reinterpret_cast<uintptr_t>(parent)};
    return reinterpret_cast<HINTERNET>(value);
}

// Returns a shared owner, so the object stays alive for this caller even if another thread closes
// the handle meanwhile; nullptr for an unknown or already closed value.
std::shared_ptr<InetObject> LookupInetHandle(HINTERNET handle) {
    Table& table = Handles();
    std::lock_guard<std::mutex> guard(table.lock);
    auto it = table.entries.find(reinterpret_cast<uintptr_t>(handle));
    return it == table.entries.end() ? nullptr : it->second.object;
}

bool CloseInetHandle(HINTERNET handle) {
    std::vector<std::shared_ptr<InetObject>> closed;  // released outside the table lock
    {
        Table& table = Handles();
        std::lock_guard<std::mutex> guard(table.lock);
        uintptr_t root = reinterpret_cast<uintptr_t>(handle);
        if (table.entries.find(root) == table.entries.end()) return false;
        // Depth-first over the tree: each removed value queues every entry whose parent it was,
        // which costs one scan of the whole table per removed handle.
        std::vector<uintptr_t> pending{root};
        while (!pending.empty()) {
            uintptr_t value = pending.back();
            pending.pop_back();
            auto it = table.entries.find(value);
            if (it == table.entries.end()) continue;
            closed.push_back(std::move(it->second.object));
            table.entries.erase(it);
            for (const auto& [child, entry] : table.entries)
                if (entry.parent == value) pending.push_back(child);
        }
    }
    // Cancel runs only after the table lock is released, so it never runs while other handle calls
    // wait on that lock; the objects are freed when closed goes out of scope, unless calls in
    // flight still own them.
    for (const auto& object : closed) object->Cancel();
    return true;
}

}  // namespace plat::inet
