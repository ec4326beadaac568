// "Test Port Monitor": a port monitor whose answers a test scripts in-process (the 1284 device ID,
// failures of its entries, short writes) and which keeps what it was sent.
#pragma once

#include "tools/spooler/HostPortMonitor.h"

#include <functional>
#include <string>

namespace qvspool {

// Thread-safe.
class ScriptedPortMonitor : public HostPortMonitor {
public:
    struct Script {
        bool answersQueries = true;  // the table has the 1284 query's entry
        // The device ID the 1284 query answers (the text; the two-byte length is put in front),
        // asked on every query; false fails the query with ERROR_NOT_READY. Unset: every query
        // fails so.
        std::function<bool(std::string& id)> deviceId;
        DWORD openError = 0, closeError = 0, startDocError = 0, writeError = 0, endDocError = 0;
        std::function<void()> atEndDoc;  // called at every EndDocPort, before it answers
        // Called at every WritePort with its number (from 1, failed ones too), before it answers;
        // an error it returns fails that write.
        std::function<DWORD(DWORD write)> atWrite;
        DWORD writeLimit = 0;  // at most this many bytes taken by one WritePort (0: all)
    };
    struct Counters {
        DWORD opens = 0, closes = 0, queries = 0, startDocs = 0, writes = 0, endDocs = 0;
        std::string data;  // every byte written, all ports together
    };

    ScriptedPortMonitor();
    void SetScript(Script script);
    Counters Get();
    // Back to the default script and zero counters.
    void Reset();

protected:
    HostPort* Open(const std::u16string& portName) override;
    bool AnswersQueries() const override;

private:
    class Port;
    mutable std::mutex m_lock;
    Script m_script;
    Counters m_counters;
};

// The process's "Test Port Monitor".
ScriptedPortMonitor& TestPortMonitor();

}  // namespace qvspool
