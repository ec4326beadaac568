// The virtual-clock device: its in-memory channels, its connection and its answering thread.
#include "tests/iostack/support/VirtualDevice.h"

#include "foundation/utils/Progress.h"
#include "foundation/utils/TickCountHelper.h"
#include "iostack/IOErrors.h"
#include "tests/iostack/support/TestConnection.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>

namespace qvtest {
namespace virtualdevice {

// One direction of a channel: the bytes written and not yet taken, under a critical section, and
// a manual-reset event set while bytes wait or once the channel is closed.
class Pipe {
public:
    // The event is manual-reset and starts unset, so it stays signalled for every waiter until
    // Take empties the pipe.
    Pipe() : m_ready(CreateEventW(nullptr, TRUE, FALSE, nullptr)) { InitializeCriticalSection(&m_lock); }
    ~Pipe() {
        DeleteCriticalSection(&m_lock);
        CloseHandle(m_ready);
    }
    Pipe(const Pipe&) = delete;
    Pipe& operator=(const Pipe&) = delete;

    // Returns false once the pipe is closed, and the bytes are then dropped; an empty write on an
    // open pipe succeeds without waking anyone.
    bool Write(const char* data, size_t size) {
        EnterCriticalSection(&m_lock);
        const bool open = !m_closed;
        if (open && size) {
            m_bytes.append(data, size);
            SetEvent(m_ready);
        }
        LeaveCriticalSection(&m_lock);
        return open;
    }
    // Moves up to `size` waiting bytes to `out` (0 when none wait); `closed` when the channel is.
    size_t Take(char* out, size_t size, bool& closed) {
        EnterCriticalSection(&m_lock);
        const size_t count = std::min(size, m_bytes.size());
        if (count) std::memcpy(out, m_bytes.data(), count);
        m_bytes.erase(0, count);
        closed = m_closed;
        // After Close the event is never reset, so a waiter on a closed pipe wakes at once. Bytes
        // written before the close still come out first, because callers look at the count before
        // `closed`.
        if (m_bytes.empty() && !m_closed) ResetEvent(m_ready);
        LeaveCriticalSection(&m_lock);
        return count;
    }
    void Close() {
        EnterCriticalSection(&m_lock);
        m_closed = true;
        SetEvent(m_ready);
        LeaveCriticalSection(&m_lock);
    }
    HANDLE Ready() const { return m_ready; }

private:
    CRITICAL_SECTION m_lock;
    HANDLE m_ready;
    std::string m_bytes;
    bool m_closed = false;
};

// One connection between the client and the device.
struct Link {
    Pipe toDevice;
    Pipe toClient;
    // Closing both directions lets each side notice: the device's Receive returns false, and the
    // client's Read fails as closed by the peer.
    void Close() {
        toDevice.Close();
        toClient.Close();
    }
};

const char* Reason(LONG status) {
    switch (status) {
    case 200: return "OK";
    case 201: return "Created";
    case 404: return "Not Found";
    case 500: return "Internal Server Error";
    case 503: return "Service Unavailable";
    default: return "Status";
    }
}

}  // namespace virtualdevice

using virtualdevice::Link;
using virtualdevice::Reason;

struct VirtualDevice::Core {
    struct Rule {
        std::string method, path;
        unsigned from;
        VirtualAnswer answer;
    };

    // `linked` is auto-reset, so several Accepts before the thread wakes fold into one signal; Run
    // drains the whole queue each time, so no link is left behind. `stop` is manual-reset so that
    // every wait of the thread sees it.
    Core() : linked(CreateEventW(nullptr, FALSE, FALSE, nullptr)), stop(CreateEventW(nullptr, TRUE, FALSE, nullptr)) {
        InitializeCriticalSection(&lock);
    }
    ~Core() {
        DeleteCriticalSection(&lock);
        CloseHandle(linked);
        CloseHandle(stop);
    }

    void Accept(std::shared_ptr<Link> link) {
        EnterCriticalSection(&lock);
        links.push_back(std::move(link));
        LeaveCriticalSection(&lock);
        SetEvent(linked);
    }

    static DWORD WINAPI ThreadProc(void* argument) {
        static_cast<Core*>(argument)->Run();
        return 0;
    }
    void Run() {
        for (;;) {
            HANDLE waits[2] = {stop, linked};
            // With both set, WaitForMultipleObjects reports the lowest index, so a stop wins over
            // a waiting link.
            if (WaitForMultipleObjects(2, waits, FALSE, INFINITE) != WAIT_OBJECT_0 + 1) return;
            for (;;) {
                std::shared_ptr<Link> link;
                EnterCriticalSection(&lock);
                if (!links.empty()) {
                    link = links.front();
                    links.pop_front();
                }
                LeaveCriticalSection(&lock);
                if (!link) break;
                // Links are served one at a time: a link queued meanwhile gets no answer until
                // this one ends.
                Serve(*link);
                if (WaitForSingleObject(stop, 0) == WAIT_OBJECT_0) return;
            }
        }
    }

    // Waits for bytes from the client (or its close, or the stop); false when the link or the
    // device is done.
    bool Receive(Link& link, std::string& held) {
        for (;;) {
            char piece[4096];
            bool closed = false;
            // Bytes that came before a close are returned first; the close is reported on the next
            // call, when nothing is left.
            const size_t count = link.toDevice.Take(piece, sizeof piece, closed);
            held.append(piece, count);
            if (count) return true;
            if (closed) return false;
            HANDLE waits[2] = {stop, link.toDevice.Ready()};
            if (WaitForMultipleObjects(2, waits, FALSE, INFINITE) != WAIT_OBJECT_0 + 1) return false;
        }
    }

    // Reads one request: its method, path and body; false when the link or the device is done.
    bool ReadRequest(Link& link, std::string& held, std::string& method, std::string& path) {
        // `held` may already hold bytes of this request, left from the previous one or from a
        // Pause, so the header is looked for before any new read.
        size_t end;
        while ((end = held.find("\r\n\r\n")) == std::string::npos)
            if (!Receive(link, held)) return false;
        const std::string head = held.substr(0, end + 4);
        size_t length = 0;
        const size_t field = head.find("Content-Length: ");
        // The field is found only with this exact spelling and case; without it the body length is
        // 0.
        if (field != std::string::npos) length = std::strtoul(head.c_str() + field + 16, nullptr, 10);
        while (held.size() < end + 4 + length)
            if (!Receive(link, held)) return false;
        // Only this request's header and body leave `held`; any bytes after them stay for the next
        // call.
        held.erase(0, end + 4 + length);
        // For "GET /a?x=1 HTTP/1.1", blank is 3 and second is 10, giving method "GET" and path
        // "/a?x=1", query included.
        const size_t blank = head.find(' ');
        const size_t second = head.find(' ', blank + 1);
        method = head.substr(0, blank);
        path = head.substr(blank + 1, second - blank - 1);
        return true;
    }

    VirtualAnswer Find(const std::string& method, const std::string& path, unsigned ordinal) {
        EnterCriticalSection(&lock);
        const Rule* chosen = nullptr;
        // The matching rule with the highest `from` not past the ordinal wins, and of equal `from`
        // the one added last. With rules from 1 and from 3, requests 1 and 2 get the first,
        // requests 3 on the second.
        for (const Rule& rule : rules)
            if (rule.method == method && rule.path == path && rule.from <= ordinal &&
                (!chosen || rule.from >= chosen->from))
                chosen = &rule;
        VirtualAnswer answer;
        if (chosen) {
            // Copied under the lock, so a Forget on the test's thread cannot change it while it is
            // sent.
            answer = chosen->answer;
        } else {
            // No rule matches: a 404 with the other fields of VirtualAnswer left at their
            // defaults.
            answer.status = 404;
        }
        LeaveCriticalSection(&lock);
        return answer;
    }

    // Holds the link until the client closes it or the device stops.
    void HoldUntilClosed(Link& link) {
        std::string ignored;
        while (Receive(link, ignored)) ignored.clear();
    }

    // Waits `ms` unless the client closes the link or the device stops meanwhile (then false);
    // bytes the client sends meanwhile are kept in `held`.
    bool Pause(Link& link, std::string& held, DWORD ms) {
        const ULONGLONG until = GetTickCount64() + ms;
        for (;;) {
            const ULONGLONG now = GetTickCount64();
            if (now >= until) return true;
            HANDLE waits[2] = {stop, link.toDevice.Ready()};
            const DWORD waited = WaitForMultipleObjects(2, waits, FALSE, static_cast<DWORD>(until - now));
            if (waited == WAIT_OBJECT_0) return false;
            if (waited == WAIT_OBJECT_0 + 1) {
                char piece[4096];
                bool closed = false;
                const size_t count = link.toDevice.Take(piece, sizeof piece, closed);
                // Kept, not discarded, so a request the client sends during a trickle is still
                // read by the next ReadRequest.
                held.append(piece, count);
                if (closed) return false;
            }
        }
    }

    // False when the link is gone or the device stops.
    bool Respond(Link& link, std::string& held, const VirtualAnswer& answer) {
        // A stall answers nothing and keeps the link until the client closes it, so no later
        // request on it is read.
        if (answer.kind == VirtualAnswer::Kind::Stall) {
            HoldUntilClosed(link);
            return false;
        }
        // A raw answer goes out as its body alone; otherwise Content-Length gives the whole body,
        // even for an answer that will be cut short.
        const std::string head = answer.raw ? std::string()
                                            : "HTTP/1.1 " + std::to_string(answer.status) + " " +
                                                  Reason(answer.status) + "\r\nContent-Length: " +
                                                  std::to_string(answer.body.size()) + "\r\n" + answer.headers + "\r\n";
        if (answer.kind == VirtualAnswer::Kind::Whole) {
            const std::string whole = head + answer.body;
            return link.toClient.Write(whole.data(), whole.size());
        }
        if (!link.toClient.Write(head.data(), head.size())) return false;
        // Only the first `trickled` bytes are sent, `piece` bytes at a time, each after a pause of
        // gapMs. With a body of 10, trickled 6 and piece 4: pause, 4 bytes, pause, 2 bytes; the
        // last 4 never go out.
        const size_t sent = std::min(answer.trickled, answer.body.size());
        for (size_t i = 0; i < sent; i += answer.piece) {
            if (!Pause(link, held, answer.gapMs)) return false;
            if (!link.toClient.Write(&answer.body[i], std::min(answer.piece, sent - i))) return false;
        }
        if (sent == answer.body.size()) return true;
        // A cut closes the link, so the client sees the peer close before Content-Length is met;
        // otherwise the link is held and the client's read runs into its timeout.
        if (answer.cut) {
            link.Close();
        } else {
            HoldUntilClosed(link);
        }
        return false;
    }

    void Serve(Link& link) {
        std::string held, method, path;
        while (ReadRequest(link, held, method, path)) {
            EnterCriticalSection(&lock);
            // Counted per method and path over all links for the device's life, before the answer
            // is chosen, so a stalled or cut request still counts; the first request gets ordinal
            // 1.
            const unsigned ordinal = static_cast<unsigned>(++counts[{method, path}]);
            LeaveCriticalSection(&lock);
            // A false result gives up the link; Run then moves to the next one.
            if (!Respond(link, held, Find(method, path, ordinal))) return;
        }
    }

    CRITICAL_SECTION lock;  // the rules, the counts and the links waiting
    std::vector<Rule> rules;
    std::map<std::pair<std::string, std::string>, size_t> counts;
    std::deque<std::shared_ptr<Link>> links;
    HANDLE linked;
    HANDLE stop;
    HANDLE thread = nullptr;
    QVIOStack::IDeviceConnection* connection = nullptr;
};

namespace {

// The client's end: the channel of the current link, as a network connection uses its socket.
class CVirtualConnection : public CTestConnection {
public:
    // Only a weak reference, so the connection never keeps the core alive; once the core is gone,
    // Open fails.
    explicit CVirtualConnection(std::weak_ptr<VirtualDevice::Core> core)
        : CTestConnection(30000, 30000, 30000), m_core(std::move(core)) {}

    // Nested opens share one link and only raise the session count; a new link is made only when
    // none is current, as after a drop.
    HRESULT Open(QVUtils::IProgress*) override {
        EnterCriticalSection(&m_openLock);
        HRESULT hr = 0;
        if (!m_link) {
            std::shared_ptr<VirtualDevice::Core> core = m_core.lock();
            if (core) {
                // A new channel holds no stale byte, as a new TCP connection.
                m_link = std::make_shared<Link>();
                SetResponseDelimited(true);
                core->Accept(m_link);
            } else {
                hr = QVIOStack::IOError_Fail;
            }
        }
        if (hr == 0) ++m_lSessionCount;
        LeaveCriticalSection(&m_openLock);
        return hr;
    }
    bool IsOpen() override { return Current() != nullptr; }
    HRESULT Close() override {
        EnterCriticalSection(&m_openLock);
        // The link goes when the last session closes; a Close with no link changes nothing.
        if (m_link && --m_lSessionCount <= 0) Drop();
        LeaveCriticalSection(&m_openLock);
        return 0;
    }
    void DropChannel() override {
        EnterCriticalSection(&m_openLock);
        Drop();
        LeaveCriticalSection(&m_openLock);
    }
    bool EndsBodyAtPeerClose() override { return true; }
    bool ClosedByPeer() override { return m_closedByPeer; }

    // As a network read: bytes as soon as any wait, a wait no longer than the wait interval
    // between looks at the progress, and the read timeout in all.
    HRESULT Read(PVOID buffer, ULONG size, ULONG* read, QVUtils::IProgress* progress) override {
        if (!read || (!buffer && size)) return QVIOStack::IOError_Fail;
        *read = 0;
        QVUtils::CProgressAggregator aggregator(progress, 1);
        // A copy taken under the lock, so a Drop on another thread cannot free the link during the
        // read; the read then sees the closed pipe.
        std::shared_ptr<Link> link = Current();
        if (!link) return QVIOStack::IOError_Fail;
        m_closedByPeer = false;
        QVUtils::CTickCountHelper deadline(m_ulReadTimeout.load());
        bool waited = false;
        for (;;) {
            bool closed = false;
            const size_t count = link->toClient.Take(static_cast<char*>(buffer), size, closed);
            // Waiting bytes are handed out at once, even fewer than `size`, without any wait.
            if (count) {
                *read = static_cast<ULONG>(count);
                return 0;
            }
            if (closed) {
                m_closedByPeer = true;
                return QVIOStack::IOError_Fail;
            }
            // The deadline is looked at only after one wait, so even a zero timeout gets one wait
            // before Timeout.
            if (waited && deadline.IsExpired()) return QVIOStack::IOError_Timeout;
            // The smaller of the wait interval and the time left, but at least 10 ms: with an
            // interval of 100 and 35 left, 35; with nothing left, 10.
            const DWORD wait = std::max<DWORD>(std::min<DWORD>(m_ulReadWaitInterval.load(), deadline.GetRemaining()), 10);
            WaitForSingleObject(link->toClient.Ready(), wait);
            waited = true;
            // A stop answered to the report after a wait ends the read with Aborted.
            if (!aggregator.ReportMessage(0)) return QVIOStack::IOError_Aborted;
        }
    }
    HRESULT Write(const void* buffer, ULONG size, ULONG* written, QVUtils::IProgress*) override {
        if (!written || (!buffer && size)) return QVIOStack::IOError_Fail;
        *written = 0;
        std::shared_ptr<Link> link = Current();
        // The whole buffer goes to the pipe at once; it fails only without a link or after the
        // device closed it.
        if (!link || !link->toDevice.Write(static_cast<const char*>(buffer), size)) return QVIOStack::IOError_Fail;
        *written = size;
        return 0;
    }
    const WCHAR* GetAddress() override { return u"10.0.0.9"; }
    const WCHAR* GetPort() override { return u""; }
    const WCHAR* GetServiceAddress() override { return nullptr; }

private:
    std::shared_ptr<Link> Current() {
        EnterCriticalSection(&m_openLock);
        std::shared_ptr<Link> link = m_link;
        LeaveCriticalSection(&m_openLock);
        return link;
    }
    // Under the open lock.
    void Drop() {
        // Closing the pipes ends the device's Serve of this link and makes later reads and writes
        // on it fail.
        if (m_link) m_link->Close();
        m_link.reset();
        m_lSessionCount = 0;
        SetResponseDelimited(false);
    }

    std::weak_ptr<VirtualDevice::Core> m_core;
    std::shared_ptr<Link> m_link;
    std::atomic<bool> m_closedByPeer{false};
};

}  // namespace

// The connection holds a weak reference to the core and the thread a raw pointer; m_core keeps the
// core alive until the destructor has joined the thread.
VirtualDevice::VirtualDevice() : m_core(std::make_shared<Core>()) {
    auto* connection = new CVirtualConnection(m_core);
    connection->AddRef();
    m_core->connection = connection;
    m_core->thread = CreateThread(nullptr, 0, &Core::ThreadProc, m_core.get(), 0, nullptr);
}

VirtualDevice::~VirtualDevice() {
    // Every wait of the answering thread includes `stop`, so the join returns; the channel is
    // dropped only afterwards, when the thread no longer touches the link.
    SetEvent(m_core->stop);
    if (m_core->thread) {
        WaitForSingleObject(m_core->thread, INFINITE);
        CloseHandle(m_core->thread);
    }
    m_core->connection->DropChannel();
    // Releases the reference taken in the constructor.
    m_core->connection->Dispose();
}

void VirtualDevice::Answer(const std::string& method, const std::string& path, VirtualAnswer answer, unsigned from) {
    EnterCriticalSection(&m_core->lock);
    // Rules are only added: an earlier rule with the same method, path and `from` stays but loses
    // to this one in Find.
    m_core->rules.push_back(Core::Rule{method, path, from, std::move(answer)});
    LeaveCriticalSection(&m_core->lock);
}

// Removes every rule of that method and path; its request count stays, so later requests keep
// rising ordinals and, with no rule left, get 404.
void VirtualDevice::Forget(const std::string& method, const std::string& path) {
    EnterCriticalSection(&m_core->lock);
    auto& rules = m_core->rules;
    rules.erase(std::remove_if(rules.begin(), rules.end(),
                               [&](const Core::Rule& rule) { return rule.method == method && rule.path == path; }),
                rules.end());
    LeaveCriticalSection(&m_core->lock);
}

// The requests read so far for that method and path, answered or not; 0 when none.
size_t VirtualDevice::Count(const std::string& method, const std::string& path) const {
    EnterCriticalSection(&m_core->lock);
    auto found = m_core->counts.find({method, path});
    const size_t count = found == m_core->counts.end() ? 0 : found->second;
    LeaveCriticalSection(&m_core->lock);
    return count;
}

// The same connection for the device's whole life; no reference is added for the caller.
QVIOStack::IDeviceConnection* VirtualDevice::Connection() const { return m_core->connection; }

}  // namespace qvtest
