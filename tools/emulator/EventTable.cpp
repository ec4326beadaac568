// The emulated device's event table and its held long poll.
#include "tools/emulator/EventTable.h"

#include "tools/emulator/Responder.h"
#include "tools/emulator/XmlText.h"

#include <qv/SchemaHost.h>

#include <algorithm>
#include <chrono>

namespace qvemu {

// Under the lock, an older event with the same category and resource URI is dropped (the resource
// type is not compared), the new one is appended, the oldest is evicted past kMaxEvents, and the
// revision is bumped. Waiters are woken only after the lock is released, so they can take it at
// once.
void EventTable::Add(const std::string& category, const std::string& resourceUri, const std::string& resourceType) {
    {
        std::lock_guard<std::mutex> guard(m_lock);
        // One event per category and resource: a new one replaces the old and moves to the end.
        m_events.erase(std::remove_if(m_events.begin(), m_events.end(),
                                      [&](const DeviceEvent& event) {
                                          return event.category == category && event.resourceUri == resourceUri;
                                      }),
                       m_events.end());
        // The aging stamp is the revision before this add, then a counter that Clear never resets,
        // so every stamp is distinct. On a fresh table the first add gets "1-1" and the second
        // "2-2".
        m_events.push_back({category, std::to_string(m_revision) + "-" + std::to_string(m_nextStamp++), resourceUri,
                            resourceType});
        // Each add appends one event, so at most one has to leave. The 33rd distinct event pushes
        // out the front one, which is the oldest or least recently replaced.
        if (m_events.size() > kMaxEvents) m_events.erase(m_events.begin());
        // The new revision changes the ETag, and that change is what a held Get is waiting for.
        ++m_revision;
    }
    m_changed.notify_all();
}

// The revision moves even when the table is already empty, so held polls wake and answer 200 with
// an empty table.
void EventTable::Clear() {
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_events.clear();
        ++m_revision;
    }
    m_changed.notify_all();
}

std::string EventTable::ETag() {
    std::lock_guard<std::mutex> guard(m_lock);
    return ETagLocked();
}

// Caller holds m_lock; with revision 7 the tag is "events-7" with its quotes.
std::string EventTable::ETagLocked() const { return "\"events-" + std::to_string(m_revision) + "\""; }

// Caller holds m_lock. Events are written oldest first. A payload is written when either field is
// set, and then both elements appear, one of them possibly empty.
std::string EventTable::DocumentLocked() const {
    const std::string host = std::string("http://") + qv::kSchemaHost;
    std::string text = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<ev:EventTable xmlns:ev=\"" + host +
                       "/schemas/imaging/con/brix/events/2007/09/16\" xmlns:dd=\"" + host +
                       "/schemas/imaging/con/dictionaries/1.0/\">\n";
    for (const DeviceEvent& event : m_events) {
        text += "  <ev:Event>\n    <dd:UnqualifiedEventCategory>" + Escaped(event.category) +
                "</dd:UnqualifiedEventCategory>\n    <dd:AgingStamp>" + Escaped(event.agingStamp) +
                "</dd:AgingStamp>\n";
        if (!event.resourceUri.empty() || !event.resourceType.empty())
            text += "    <ev:Payload>\n      <dd:ResourceURI>" + Escaped(event.resourceUri) +
                    "</dd:ResourceURI>\n      <dd:ResourceType>" + Escaped(event.resourceType) +
                    "</dd:ResourceType>\n    </ev:Payload>\n";
        text += "  </ev:Event>\n";
    }
    return text + "</ev:EventTable>\n";
}

// The tag and the body are both read under the one lock, so the returned ETag always describes the
// returned table.
int EventTable::Get(const std::string& ifNoneMatch, long holdMs, std::string& body, std::string& etag) {
    std::unique_lock<std::mutex> guard(m_lock);
    // An empty If-None-Match never holds: it goes straight to the full 200 answer.
    if (!ifNoneMatch.empty() && ETagMatches(ifNoneMatch, ETagLocked())) {
        // The wait compares revisions rather than trusting the wakeup, so a spurious wakeup does
        // not end the hold early.
        const unsigned long seen = m_revision;
        // A negative hold becomes 0 and answers 304 at once; 500000 becomes 120000.
        const long hold = std::clamp(holdMs, 0L, kMaxHoldMs);
        // wait_for is false only when the time ran out with no change. Any Add or Clear in between
        // gives 200.
        if (hold == 0 || !m_changed.wait_for(guard, std::chrono::milliseconds(hold),
                                             [this, seen] { return m_revision != seen; })) {
            etag = ETagLocked();
            return 304;
        }
    }
    etag = ETagLocked();
    body = DocumentLocked();
    return 200;
}

}  // namespace qvemu
