// The process's watcher of socket events, over poll().
#include "EventWatcher.h"

#include "HostNet.h"

#include <algorithm>
#include <cerrno>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

namespace plat::net {

EventWatcher& EventWatcher::Instance() {
    // Never destroyed: the thread may outlive static destruction order.
    static EventWatcher* instance = new EventWatcher;
    return *instance;
}

void EventWatcher::Record(SocketObject& socket, int bit, int error) {
    // The bit index becomes a mask; bit 0 gives 1, bit 3 gives 8.
    LONG flag = LONG(1) << bit;
    // Events the socket has not selected are dropped, not kept for a later selection.
    if (!(socket.selected & flag)) return;
    socket.recorded |= flag;
    // One error slot per bit; a later event of the same bit overwrites it.
    socket.errors[bit] = error;
    if (socket.event) SetEvent(socket.event);
}

void EventWatcher::Watch(const std::shared_ptr<SocketObject>& socket) {
    // Clearing stalled lets the socket be polled again after Examine parked it.
    socket->stalled = false;
    // Each socket is held once, and the shared reference keeps it alive while it is watched.
    if (std::find(m_sockets.begin(), m_sockets.end(), socket) == m_sockets.end()) m_sockets.push_back(socket);
    // The thread and its eventfd are created lazily on the first Watch, or again after Stop has
    // moved the thread out.
    if (!m_thread.joinable()) {
        m_stop = false;
        m_wakeFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        m_thread = std::thread([this] { Run(); });
    }
    // Wakes a poll already in progress, so Run rebuilds its set from the new state.
    Wake();
}

void EventWatcher::Forget(const SocketObject* socket) {
    // Matched by address, since the caller passes only a raw pointer.
    m_sockets.erase(std::remove_if(m_sockets.begin(), m_sockets.end(),
                                   [socket](const auto& entry) { return entry.get() == socket; }),
                    m_sockets.end());
    Wake();
}

void EventWatcher::Stop() {
    // The join happens after the lock is released, because Run takes m_lock every round and would
    // never finish while it was held.
    std::thread thread;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_sockets.clear();
        m_stop = true;
        Wake();
        thread = std::move(m_thread);
    }
    if (thread.joinable()) thread.join();
    std::lock_guard<std::mutex> guard(m_lock);
    // Closed only after the join, so the thread never polls or reads a closed descriptor.
    if (m_wakeFd >= 0) ::close(m_wakeFd);
    m_wakeFd = -1;
}

void EventWatcher::Wake() {
    // Before the thread first starts there is no eventfd and nothing to wake.
    if (m_wakeFd < 0) return;
    uint64_t one = 1;
    ssize_t ignored = ::write(m_wakeFd, &one, sizeof(one));
    (void)ignored;
}

// What the socket waits for, from its selection and arming.
static short WantedEvents(const SocketObject& s) {
    // Returning 0 keeps the socket out of this round's poll set.
    if (!s.selected || s.stalled || s.closed) return 0;
    short events = 0;
    if (s.listening) {
        if ((s.selected & FD_ACCEPT) && s.acceptArmed) events |= POLLIN;
        return events;
    }
    // A pending connect waits only for writability, whatever events are selected.
    if (s.connectPending) return POLLOUT;
    if (!s.connected) return 0;
    bool wantsRead = (s.selected & FD_READ) && s.readArmed;
    if (wantsRead) events |= POLLIN;
    // Without FD_READ, the peer's close is seen apart from any data waiting.
    if ((s.selected & FD_CLOSE) && !s.closeDone && (wantsRead || !(s.selected & FD_READ))) events |= POLLRDHUP;
    if ((s.selected & FD_WRITE) && s.writeArmed) events |= POLLOUT;
    return events;
}

void EventWatcher::Examine(SocketObject& s, short revents) {
    // Snapshot used at the end to tell whether this wake-up did anything.
    LONG before = s.recorded;
    bool changed = false;
    if (s.listening) {
        if (revents & (POLLIN | POLLERR | POLLHUP)) {
            s.acceptArmed = false;
            changed = true;
            Record(s, FD_ACCEPT_BIT, 0);
        }
    } else if (s.connectPending) {
        if (revents & (POLLOUT | POLLERR | POLLHUP)) {
            // The connect outcome comes from the socket's pending error; on success the socket is
            // also writable, so FD_WRITE is recorded with it.
            int error = host::PendingError(s.Fd());
            s.connectPending = false;
            changed = true;
            Record(s, FD_CONNECT_BIT, error);
            if (error == 0) {
                s.connected = true;
                s.writeArmed = false;
                Record(s, FD_WRITE_BIT, 0);
            }
        }
    } else {
        bool hangUp = revents & (POLLRDHUP | POLLHUP | POLLERR);
        if ((s.selected & FD_READ) && s.readArmed && (revents & (POLLIN | POLLRDHUP | POLLHUP | POLLERR))) {
            // The peek tells data (1) from an orderly close (0) or an error code; without data,
            // FD_CLOSE is recorded instead of FD_READ, and only once.
            int state = host::PeekState(s.Fd());
            s.readArmed = false;
            changed = true;
            if (state == 1) {
                Record(s, FD_READ_BIT, 0);
            } else if (!s.closeDone) {
                s.closeDone = true;
                Record(s, FD_CLOSE_BIT, state == 0 ? 0 : state);
            }
        } else if (hangUp && !(s.selected & FD_READ) && !s.closeDone) {
            s.closeDone = true;
            changed = true;
            int error = (revents & POLLERR) ? host::PendingError(s.Fd()) : 0;
            Record(s, FD_CLOSE_BIT, error);
        }
        if ((s.selected & FD_WRITE) && s.writeArmed && (revents & (POLLOUT | POLLERR | POLLHUP))) {
            s.writeArmed = false;
            changed = true;
            Record(s, FD_WRITE_BIT, 0);
        }
    }
    // A wake-up that handled nothing marks the socket stalled, leaving it out of poll until Watch,
    // so a persistent POLLHUP or POLLERR cannot make the loop spin.
    if (!changed && s.recorded == before) s.stalled = true;
}

void EventWatcher::Run() {
    std::vector<pollfd> fds;
    // Shared references keep these sockets alive while poll runs unlocked, even if Forget drops
    // them meanwhile.
    std::vector<std::shared_ptr<SocketObject>> polled;
    for (;;) {
        fds.clear();
        polled.clear();
        {
            std::lock_guard<std::mutex> guard(m_lock);
            if (m_stop) return;
            // Slot 0 always holds the wake descriptor, so socket i sits at fds[i + 1].
            fds.push_back({m_wakeFd, POLLIN, 0});
            for (const auto& socket : m_sockets) {
                short events = WantedEvents(*socket);
                if (!events) continue;
                fds.push_back({socket->Fd(), events, 0});
                polled.push_back(socket);
            }
        }
        // Polls without the lock and with no timeout; only a wake or a socket event ends the wait.
        int result = ::poll(fds.data(), fds.size(), -1);
        // After EINTR the loop simply runs another round; any other poll failure ends the thread.
        if (result < 0 && errno != EINTR) return;
        if (fds[0].revents) {
            uint64_t count;
            // Reading drains the eventfd counter so that the next poll does not return at once.
            ssize_t ignored = ::read(m_wakeFd, &count, sizeof(count));
            (void)ignored;
        }
        std::lock_guard<std::mutex> guard(m_lock);
        if (m_stop) return;
        for (size_t i = 0; i < polled.size(); ++i) {
            short revents = fds[i + 1].revents;
            SocketObject& socket = *polled[i];
            // A socket forgotten or reselected meanwhile is looked at again in the next round.
            if (!revents || socket.closed || WantedEvents(socket) != fds[i + 1].events) continue;
            Examine(socket, revents);
        }
    }
}

}  // namespace plat::net
