// The process-wide session table and the session records.
#include "scanner/object/ScannerSession.h"

#include <cstring>
#include <map>
#include <new>

namespace {

// The session table and its critical section: created when the library loads, destroyed when
// it unloads.
struct SessionTable {
    CCriticalSection2 section;
    std::map<std::u16string, ScannerSessionRef> sessions;
    // The last handle given out. NewHandle counts up from it and wraps past 0.
    ULONG lastHandle = 0;
};
// This single table at namespace scope serves every instantiation of the template in the library.
SessionTable g_sessionTable;

// A non-zero handle no open session of the process has.
ULONG NewHandle(SessionTable& table) {
    for (;;) {
        // The caller holds the table's section. For example, when lastHandle is 0xFFFFFFFF the
        // next value is 0, which is skipped, so the result is 1. Any value an open session still
        // holds is skipped as well.
        ULONG handle = ++table.lastHandle;
        if (handle == 0) continue;
        bool used = false;
        for (const auto& entry : table.sessions)
            if (entry.second->GetHandle() == handle) used = true;
        if (!used) return handle;
    }
}

}  // namespace

template <class TState>
CScannerSession<TState>::CScannerSession(const WCHAR* logName, const WCHAR* index) : m_lock(logName, index) {
    // The state is zeroed byte by byte, so TState must be valid when all of its bytes are zero;
    // for example, eventCallback becomes null.
    std::memset(static_cast<void*>(&m_state), 0, sizeof(m_state));
    std::memset(m_szIndex, 0, sizeof(m_szIndex));
    // At most kDeviceIndexChars characters are copied. The array has one more element, which stays
    // zero as the terminator.
    for (size_t i = 0; index && index[i] && i < kDeviceIndexChars; ++i) m_szIndex[i] = index[i];
}

template <class TState>
CScannerSession<TState>::~CScannerSession() {
    // The magic is cleared so that IsValid is false on a record whose destructor has run.
    m_dwMagic = 0;
    // This drops the session's own reference to the callback.
    if (m_state.eventCallback) m_state.eventCallback->Release();
    m_state.eventCallback = nullptr;
}

template <class TState>
std::shared_ptr<CScannerSession<TState>> CScannerSession<TState>::OpenSession(const WCHAR* logName,
                                                                              const WCHAR* index, LONG& openCount) {
    openCount = 0;
    std::u16string key;
    // The key is cut the same way as the constructor's copy, so CloseSession's lookup by m_szIndex
    // finds the same entry.
    for (size_t i = 0; index && index[i] && i < kDeviceIndexChars; ++i) key += index[i];
    CAutoCriticalSection guard(&g_sessionTable.section);
    auto found = g_sessionTable.sessions.find(key);
    if (found != g_sessionTable.sessions.end()) {
        // Joining an open session raises its count and returns the same record. A later open's
        // logName is not used.
        openCount = ++found->second->m_lOpenCount;
        return found->second;
    }
    ScannerSessionRef session(new (std::nothrow) CScannerSessionRecord(logName, key.c_str()));
    if (!session) return nullptr;
    session->m_lOpenCount = 1;
    // The handle is taken under the table's section, so two opens never get the same one.
    session->m_hSession = NewHandle(g_sessionTable);
    g_sessionTable.sessions.emplace(key, session);
    openCount = 1;
    return session;
}

template <class TState>
LONG CScannerSession<TState>::CloseSession(const std::shared_ptr<CScannerSession>& session) {
    if (!session) return -1;
    CAutoCriticalSection guard(&g_sessionTable.section);
    auto found = g_sessionTable.sessions.find(session->m_szIndex);
    // A record that is not in the table, or that a newer record under the same index has replaced,
    // is not counted down.
    if (found == g_sessionTable.sessions.end() || found->second != session) return -1;
    LONG count = --session->m_lOpenCount;
    if (count <= 0) {
        // The lock is released before the entry leaves the table, whichever thread of the process
        // held it.
        session->m_lock.ReleaseAll();
        g_sessionTable.sessions.erase(found);
        count = 0;
    }
    return count;
}

template <class TState>
std::shared_ptr<CScannerSession<TState>> CScannerSession<TState>::FindSessionByHandle(ULONG handle) {
    if (handle == 0) return nullptr;
    CAutoCriticalSection guard(&g_sessionTable.section);
    for (const auto& entry : g_sessionTable.sessions)
        if (entry.second->m_hSession == handle) return entry.second;
    return nullptr;
}

template <class TState>
size_t CScannerSession<TState>::SessionCount() {
    CAutoCriticalSection guard(&g_sessionTable.section);
    return g_sessionTable.sessions.size();
}

// This explicit instantiation is the only place the template's members are compiled.
template class CScannerSession<SessionState>;
