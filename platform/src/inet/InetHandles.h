// The WinINet handle tree of the stand-in: sessions and connections, the settings a handle passes
// to the handles opened from it, and the table behind HINTERNET values. Thread-safe.
#pragma once

#include <windows.h>

#include <memory>
#include <mutex>
#include <string>

namespace plat::inet {

enum class InetKind { Session, Connection, Request };

// Milliseconds; Windows defaults.
struct Timeouts {
    DWORD connect = 60000;
    DWORD send = 30000;
    DWORD receive = 30000;
};

// A node of the tree. Settings are copied to a child when it is opened. Thread-safe.
class InetObject {
public:
    InetObject(InetKind kind, const Timeouts& timeouts) : m_kind(kind), m_timeouts(timeouts) {}
    virtual ~InetObject() = default;
    InetObject(const InetObject&) = delete;
    InetObject& operator=(const InetObject&) = delete;

    InetKind Kind() const { return m_kind; }
    Timeouts GetTimeouts() const;
    // INTERNET_OPTION_CONNECT_TIMEOUT, _SEND_TIMEOUT or _RECEIVE_TIMEOUT; false for another option.
    bool SetTimeout(DWORD option, DWORD value);
    bool GetTimeout(DWORD option, DWORD* value) const;
    // The handle was closed: wake and fail any call blocked on this object.
    virtual void Cancel() {}

private:
    const InetKind m_kind;
    mutable std::mutex m_lock;
    Timeouts m_timeouts;
};

// A session: the agent text. Its own fields never change: thread-safe.
class InetSession : public InetObject {
public:
    explicit InetSession(std::string agent) : InetObject(InetKind::Session, Timeouts()), m_agent(std::move(agent)) {}
    const std::string& Agent() const { return m_agent; }

private:
    const std::string m_agent;  // code page 1252, as it goes on the wire
};

// A connection: the server's host and port. Its own fields never change: thread-safe.
class InetConnection : public InetObject {
public:
    InetConnection(std::shared_ptr<InetSession> session, std::string host, INTERNET_PORT port)
        : InetObject(InetKind::Connection, session->GetTimeouts()),
          m_session(std::move(session)),
          m_host(std::move(host)),
          m_port(port) {}
    const InetSession& Session() const { return *m_session; }
    const std::string& Host() const { return m_host; }  // UTF-8, as given (an IPv6 address may be bracketed)
    INTERNET_PORT Port() const { return m_port; }  // 0: the scheme's default

private:
    const std::shared_ptr<InetSession> m_session;
    const std::string m_host;
    const INTERNET_PORT m_port;
};

// ---- the handle table ----
// Handle values are never reused, so a closed handle stays unknown.
HINTERNET InsertInetHandle(std::shared_ptr<InetObject> object, HINTERNET parent);
std::shared_ptr<InetObject> LookupInetHandle(HINTERNET handle);
// Removes the handle and every handle opened from it, cancelling their calls in flight; false for
// an unknown handle. The objects live on until the calls in flight have left.
bool CloseInetHandle(HINTERNET handle);

}  // namespace plat::inet
