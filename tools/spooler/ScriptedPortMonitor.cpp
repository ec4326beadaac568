// The scriptable "Test Port Monitor".
#include "tools/spooler/ScriptedPortMonitor.h"

#include <cstring>

namespace qvspool {

namespace {

BOOL Fail(DWORD error) {
    SetLastError(error);
    return FALSE;
}

}  // namespace

// A port keeps a reference to its monitor. Every entry counts and reads the script under the
// monitor's lock, so all ports share one set of counters and one byte log.
class ScriptedPortMonitor::Port : public HostPort {
public:
    explicit Port(ScriptedPortMonitor& owner) : m_owner(owner) {}
    BOOL StartDoc(LPWSTR, DWORD, DWORD, LPBYTE) override {
        std::lock_guard<std::mutex> lock(m_owner.m_lock);
        ++m_owner.m_counters.startDocs;
        return m_owner.m_script.startDocError ? Fail(m_owner.m_script.startDocError) : TRUE;
    }
    // The callback runs outside the lock, so it can call SetScript or Get without deadlocking on
    // the non-recursive mutex. The write is numbered before the callback runs, so writes that fail
    // are counted too.
    BOOL Write(LPBYTE buffer, DWORD size, LPDWORD written) override {
        *written = 0;
        std::function<DWORD(DWORD)> atWrite;
        DWORD number = 0;
        {
            std::lock_guard<std::mutex> lock(m_owner.m_lock);
            number = ++m_owner.m_counters.writes;
            atWrite = m_owner.m_script.atWrite;
        }
        if (atWrite) {
            if (const DWORD error = atWrite(number)) return Fail(error);
        }
        std::lock_guard<std::mutex> lock(m_owner.m_lock);
        if (m_owner.m_script.writeError) return Fail(m_owner.m_script.writeError);
        // For example, with writeLimit 4 and size 10, four bytes are logged and reported as
        // written.
        DWORD taken = m_owner.m_script.writeLimit ? std::min(size, m_owner.m_script.writeLimit) : size;
        m_owner.m_counters.data.append(reinterpret_cast<const char*>(buffer), taken);
        *written = taken;
        return TRUE;
    }
    // Always reports that no bytes were read.
    BOOL Read(LPBYTE, DWORD, LPDWORD read) override {
        *read = 0;
        return TRUE;
    }
    // The error is read before atEndDoc runs, so a script change made inside the callback affects
    // only later EndDoc calls. The call is counted even when it fails.
    BOOL EndDoc() override {
        std::function<void()> atEndDoc;
        DWORD error = 0;
        {
            std::lock_guard<std::mutex> lock(m_owner.m_lock);
            ++m_owner.m_counters.endDocs;
            atEndDoc = m_owner.m_script.atEndDoc;
            error = m_owner.m_script.endDocError;
        }
        if (atEndDoc) atEndDoc();
        return error ? Fail(error) : TRUE;
    }
    // A failing close is not counted.
    BOOL Close() override {
        std::lock_guard<std::mutex> lock(m_owner.m_lock);
        if (m_owner.m_script.closeError) return Fail(m_owner.m_script.closeError);
        ++m_owner.m_counters.closes;
        return TRUE;
    }
    // The reply is a two-byte big-endian length that includes those two bytes, followed by the ID.
    // For example, "ABC" gives 0x00 0x05 'A' 'B' 'C'. The reply is cut to outSize and has no
    // terminator.
    BOOL Query(DWORD, LPWSTR, LPWSTR, DWORD, LPWSTR out, DWORD outSize, LPDWORD returned) override {
        std::function<bool(std::string&)> answer;
        {
            std::lock_guard<std::mutex> lock(m_owner.m_lock);
            ++m_owner.m_counters.queries;
            answer = m_owner.m_script.deviceId;
        }
        std::string id;
        if (!answer || !answer(id)) return Fail(ERROR_NOT_READY);
        std::string reply;
        const size_t length = id.size() + 2;
        reply.push_back(static_cast<char>((length >> 8) & 0xFF));
        reply.push_back(static_cast<char>(length & 0xFF));
        reply += id;
        const DWORD copied = static_cast<DWORD>(std::min<size_t>(reply.size(), outSize));
        std::memcpy(out, reply.data(), copied);
        *returned = copied;
        return TRUE;
    }

private:
    ScriptedPortMonitor& m_owner;
};

ScriptedPortMonitor::ScriptedPortMonitor() : HostPortMonitor(u"Test Port Monitor") {}

void ScriptedPortMonitor::SetScript(Script script) {
    std::lock_guard<std::mutex> lock(m_lock);
    m_script = std::move(script);
}

ScriptedPortMonitor::Counters ScriptedPortMonitor::Get() {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_counters;
}

void ScriptedPortMonitor::Reset() {
    std::lock_guard<std::mutex> lock(m_lock);
    m_script = Script{};
    m_counters = Counters{};
}

// The port name is ignored. A failing open is not counted.
HostPort* ScriptedPortMonitor::Open(const std::u16string&) {
    std::lock_guard<std::mutex> lock(m_lock);
    if (m_script.openError) {
        SetLastError(m_script.openError);
        return nullptr;
    }
    ++m_counters.opens;
    return new Port(*this);
}

// Table() calls this, so changing answersQueries changes the table returned by later calls.
bool ScriptedPortMonitor::AnswersQueries() const {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_script.answersQueries;
}

// A single instance that is never deleted; it is the same object Find returns for "Test Port
// Monitor".
ScriptedPortMonitor& TestPortMonitor() {
    static ScriptedPortMonitor* monitor = new ScriptedPortMonitor;
    return *monitor;
}

}  // namespace qvspool
