// The process's watcher of socket events: one thread that polls every socket with an event
// selection and records its network events (FD_READ, FD_WRITE, FD_ACCEPT, FD_CONNECT, FD_CLOSE),
// setting the selected event.
#pragma once

#include "SocketObject.h"

#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace plat::net {

// Thread-safe. Started with the first selection, stopped at the last WSACleanup.
class EventWatcher {
public:
    static EventWatcher& Instance();

    // Guards the event-selection fields of every SocketObject.
    std::mutex& Lock() { return m_lock; }
    // Under Lock(): a network event of the socket happened; recorded and signalled when selected.
    static void Record(SocketObject& socket, int bit, int error);
    // Under Lock(): watch the socket (again) after its state changed.
    void Watch(const std::shared_ptr<SocketObject>& socket);
    // Under Lock(): stop watching the socket.
    void Forget(const SocketObject* socket);
    // Ends the thread (not under Lock()).
    void Stop();

private:
    EventWatcher() = default;
    void Wake();
    void Run();
    void Examine(SocketObject& socket, short revents);  // under m_lock

    std::mutex m_lock;
    std::vector<std::shared_ptr<SocketObject>> m_sockets;
    std::thread m_thread;
    int m_wakeFd = -1;
    bool m_stop = false;
};

}  // namespace plat::net
