// The emulated printer's USB print endpoint on the platform root: data channels (one job each,
// until the host closes its handle) and the control requests (the 1284 device ID). Kept apart
// from the HTTP side: it speaks through the platform's USB channel stand-in.
#pragma once

#include "tools/emulator/PrintDevice.h"

#include <memory>
#include <string>

namespace qvemu {

// Serves from two threads of its own until it ends. Thread-safe.
class UsbPrintEndpoint {
public:
    // `interfacePath`: the USB printing interface path (UTF-8) the host opens.
    UsbPrintEndpoint(PrintDevice& device, const std::string& interfacePath);
    ~UsbPrintEndpoint();
    UsbPrintEndpoint(const UsbPrintEndpoint&) = delete;
    UsbPrintEndpoint& operator=(const UsbPrintEndpoint&) = delete;

    // Empty when both endpoints serve; else why not.
    const std::string& Error() const { return m_error; }

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
    std::string m_error;
};

}  // namespace qvemu
