// "USB Monitor": the ports "USB001"... of USB printers. A port reaches its device through the USB
// printing interface that the device tree gives for it, with one handle for data and control: a
// job opens it at StartDocPort and closes it at EndDocPort; the 1284 query uses the job's handle,
// or opens one for itself between jobs.
#pragma once

#include "tools/spooler/HostPortMonitor.h"

#include <string>

namespace qvspool {

// The USB printing interface path of a USB port ("\\?\usb#...#{28d78fad-...}"): the USBPRINT node
// whose device parameter "PortName" is the port, its parent (the node whose "ParentIdPrefix"
// begins the USBPRINT node's instance part) and the parent's interface of the USB printing class;
// empty when the tree has none.
std::u16string UsbPrintInterfaceOf(const std::u16string& portName);

// Thread-safe.
class UsbPortMonitor : public HostPortMonitor {
public:
    UsbPortMonitor() : HostPortMonitor(u"USB Monitor") {}
    // How long a write or read on the channel may take before it is given up.
    static constexpr DWORD kTransferTimeoutMs = 30000;

protected:
    HostPort* Open(const std::u16string& portName) override;
    bool AnswersQueries() const override { return true; }

private:
    class Port;
};

}  // namespace qvspool
