// The emulated printer's USB print endpoint, over the platform's USB channel stand-in.
#include <windows.h>

#include "tools/emulator/UsbPrintEndpoint.h"

#include "platform/text.h"
#include "platform/unique_handle.h"
#include "platform/usbchannel.h"
#include "win/usbprint.h"

#include <atomic>
#include <thread>

namespace qvemu {

// State shared by the two serving threads. Both loops read `stopping` only between calls into the
// USB channel, so the destructor's joins wait for the current call to return.
struct UsbPrintEndpoint::Impl {
    PrintDevice& device;
    plat::unique_handle data;
    plat::unique_handle control;
    std::atomic<bool> stopping{false};
    std::thread dataThread;
    std::thread controlThread;

    explicit Impl(PrintDevice& d) : device(d) {}

    // One channel at a time is one job: its bytes until the host closes its handle.
    void ServeData() {
        while (!stopping) {
            // An accept that yields a null or invalid handle means no channel came this round. The
            // handle is released so the wrapper does not close a value that was never opened.
            plat::unique_handle channel(plat::usb::AcceptUsbChannel(data.get(), 200));
            if (!channel || channel.get() == INVALID_HANDLE_VALUE) {
                channel.release();
                continue;
            }
            // Each accepted channel is one job. End runs whether the loop stopped on a failed read
            // or on a zero-byte read, which is how the host's closed handle shows.
            PrintDevice::Job job(device, "usb");
            // 64 KiB buffer on the data thread's own stack; each read passes at most that much to
            // the job.
            BYTE buffer[64 * 1024];
            for (;;) {
                DWORD read = 0;
                if (!ReadFile(channel.get(), buffer, sizeof buffer, &read, nullptr) || read == 0) break;
                job.Data(buffer, read);
            }
            job.End();
        }
    }

    void ServeControl() {
        while (!stopping) {
            plat::usb::ServeUsbControl(control.get(), 200,
                                       [this](DWORD code, const std::vector<BYTE>&, DWORD, std::vector<BYTE>& output) {
                                           // Only the 1284 device ID request is answered; any
                                           // other code gets ERROR_INVALID_FUNCTION and no output.
                                           if (code != IOCTL_USBPRINT_GET_1284_ID) return DWORD(ERROR_INVALID_FUNCTION);
                                           const std::string id = device.DeviceId();
                                           // The two-byte big-endian length counts itself. For
                                           // example, a 40-byte ID gives 42, written as 0x00 0x2A,
                                           // followed by the ID's bytes.
                                           const size_t length = id.size() + 2;
                                           output.push_back(static_cast<BYTE>(length >> 8));
                                           output.push_back(static_cast<BYTE>(length & 0xFF));
                                           output.insert(output.end(), id.begin(), id.end());
                                           return DWORD(ERROR_SUCCESS);
                                       });
        }
    }
};

UsbPrintEndpoint::UsbPrintEndpoint(PrintDevice& device, const std::string& interfacePath)
    : m_impl(std::make_unique<Impl>(device)) {
    const std::u16string path = plat::Utf8ToUtf16(interfacePath);
    // Both endpoints are created before any thread starts. If either is invalid, no thread runs,
    // and the destructor's joinable checks skip both joins.
    m_impl->data.reset(plat::usb::CreateUsbEndpoint(path.c_str()));
    m_impl->control.reset(plat::usb::CreateUsbControlEndpoint(path.c_str()));
    if (m_impl->data.get() == INVALID_HANDLE_VALUE || m_impl->control.get() == INVALID_HANDLE_VALUE) {
        m_error = "cannot serve the USB path " + interfacePath + " (error " + std::to_string(GetLastError()) + ")";
        // Only the invalid handle is released so the wrapper never closes it. A valid one stays
        // owned and is closed when Impl goes.
        if (m_impl->data.get() == INVALID_HANDLE_VALUE) m_impl->data.release();
        if (m_impl->control.get() == INVALID_HANDLE_VALUE) m_impl->control.release();
        return;
    }
    // The threads hold the raw Impl pointer. It stays valid because m_impl is destroyed only after
    // the destructor has joined both threads.
    m_impl->dataThread = std::thread([impl = m_impl.get()] { impl->ServeData(); });
    m_impl->controlThread = std::thread([impl = m_impl.get()] { impl->ServeControl(); });
}

UsbPrintEndpoint::~UsbPrintEndpoint() {
    // `stopping` is set before joining, so each loop exits once its pending accept or control call
    // returns.
    m_impl->stopping = true;
    if (m_impl->dataThread.joinable()) m_impl->dataThread.join();
    if (m_impl->controlThread.joinable()) m_impl->controlThread.join();
}

}  // namespace qvemu
