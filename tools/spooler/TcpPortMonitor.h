// "Standard TCP/IP Port": raw printing (port 9100 unless configured otherwise) to the address kept
// for the port (the transceive command "GetConfigInfo"): a job connects at StartDocPort, sends
// with WritePort and ends at EndDocPort, which waits (bounded) for the device to close its side.
// It has no 1284 query.
#pragma once

#include "tools/spooler/HostPortMonitor.h"

namespace qvspool {

// Thread-safe.
class TcpPortMonitor : public HostPortMonitor {
public:
    TcpPortMonitor() : HostPortMonitor(u"Standard TCP/IP Port") {}
    // Sending, and the wait for the device's close at the end of a job, are given up after this.
    static constexpr DWORD kTimeoutMs = 30000;

protected:
    HostPort* Open(const std::u16string& portName) override;
    bool AnswersQueries() const override { return false; }

private:
    class Port;
};

}  // namespace qvspool
