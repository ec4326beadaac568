// "Standard TCP/IP Port": raw printing (port 9100 unless configured otherwise) to the address kept
// for the port (the transceive command "GetConfigInfo"): a job connects at StartDocPort, sends
// with WritePort and ends at EndDocPort, which waits (bounded) for the device to acknowledge every
// byte sent, then closes its sending side and waits for the device to close its own; EndDocPort
// fails with the connection's error when the device reset it (or it failed) before it had
// acknowledged the whole job (unless a send had failed on it: the job was told failed then). Its
// waits end early on the host's stop (PortStop). It has no 1284 query.
#pragma once

#include "tools/spooler/HostPortMonitor.h"

namespace qvspool {

// Thread-safe.
class TcpPortMonitor : public HostPortMonitor {
public:
    TcpPortMonitor() : HostPortMonitor(u"Standard TCP/IP Port") {}
    // The connect, a send, and the whole end of a job (the wait for the device's acknowledgements,
    // then for its close), are given up after this.
    static constexpr DWORD kTimeoutMs = 30000;
    // The connection's send buffer (SO_SNDBUF).
    static constexpr DWORD kSendBufferBytes = 128 * 1024;

protected:
    HostPort* Open(const std::u16string& portName) override;
    bool AnswersQueries() const override { return false; }

private:
    class Port;
};

}  // namespace qvspool
