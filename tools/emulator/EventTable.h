// The emulated device's event table ("/EventMgmt/EventTable"): events added by the walk-up
// resources or by the test, an ETag per revision of the table, and the held long poll.
#pragma once

#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

namespace qvemu {

// One event of the table.
struct DeviceEvent {
    std::string category;      // an UnqualifiedCategory text, such as "ScanEvent"
    std::string agingStamp;
    std::string resourceUri;   // of its payload
    std::string resourceType;  // of its payload
};

// Thread-safe: events are added from one request while others wait on the table.
class EventTable {
public:
    // The longest a poll is held, whatever "?timeout=" asks for.
    static constexpr long kMaxHoldMs = 120000;
    // Events kept; older ones leave the table.
    static constexpr size_t kMaxEvents = 32;

    // Adds an event (its aging stamp is given here) and wakes every held poll.
    void Add(const std::string& category, const std::string& resourceUri, const std::string& resourceType);
    void Clear();

    // The answer to a GET of the table. When If-None-Match names the present ETag the request is
    // held for `holdMs` (0: not at all) until the table changes: 200 with the new table, else 304.
    // Otherwise 200 with the table. `etag` receives the answer's ETag.
    int Get(const std::string& ifNoneMatch, long holdMs, std::string& body, std::string& etag);

    std::string ETag();

private:
    std::string ETagLocked() const;
    std::string DocumentLocked() const;

    std::mutex m_lock;
    std::condition_variable m_changed;
    std::vector<DeviceEvent> m_events;
    unsigned long m_revision = 1;
    unsigned long m_nextStamp = 1;
};

}  // namespace qvemu
