// The USB test device: accepts channels on its endpoint and answers each request head.
#include "tests/iostack/usb/UsbTestDevice.h"

#include "platform/usbchannel.h"

namespace qvtest {

// The response is built once: for the 16-byte body used here, the header reads "Content-Length:
// 16". The thread starts only when both the endpoint and the stop event were created.
UsbTestDevice::UsbTestDevice(const std::u16string& path, std::string body) {
    m_response = "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: " + std::to_string(body.size()) +
                 "\r\n\r\n" + body;
    m_stop = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    m_endpoint = plat::usb::CreateUsbEndpoint(path.c_str());
    if (m_endpoint != INVALID_HANDLE_VALUE && m_stop) m_thread = std::thread([this] { Run(); });
}

// Stop is signalled before the join, so Run's loop and any pending read end. The handles are
// closed only after the thread can no longer use them.
UsbTestDevice::~UsbTestDevice() {
    if (m_stop) SetEvent(m_stop);
    if (m_thread.joinable()) m_thread.join();
    if (m_endpoint != INVALID_HANDLE_VALUE) CloseHandle(m_endpoint);
    if (m_stop) CloseHandle(m_stop);
}

std::vector<std::string> UsbTestDevice::Requests() {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_requests;
}

void UsbTestDevice::Run() {
    while (WaitForSingleObject(m_stop, 0) == WAIT_TIMEOUT) {
        // Accept waits only briefly, so the stop event is checked again between attempts.
        HANDLE channel = plat::usb::AcceptUsbChannel(m_endpoint, 20);
        if (channel == INVALID_HANDLE_VALUE) continue;
        // The count goes up before serving, so it includes channels that close without sending a
        // request.
        ++m_channels;
        Serve(channel);
        CloseHandle(channel);
    }
}

long UsbTestDevice::ReadSome(HANDLE channel, char* buffer, DWORD size) {
    HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (!event) return -1;
    OVERLAPPED ov{};
    ov.hEvent = event;
    DWORD count = 0;
    long result = -1;
    if (ReadFile(channel, buffer, size, &count, &ov)) {
        result = long(count);
    } else if (GetLastError() == ERROR_IO_PENDING) {
        // The wait covers both the read's own event and m_stop. When stop wins, the read is
        // cancelled, and GetOverlappedResult with TRUE waits for it to finish before `ov` and
        // `buffer` leave scope.
        HANDLE waits[2] = {event, m_stop};
        if (WaitForMultipleObjects(2, waits, FALSE, INFINITE) == WAIT_OBJECT_0) {
            if (GetOverlappedResult(channel, &ov, &count, TRUE)) result = long(count);
        } else {
            CancelIo(channel);
            GetOverlappedResult(channel, &ov, &count, TRUE);
        }
    }
    CloseHandle(event);
    return result;
}

bool UsbTestDevice::WriteAll(HANDLE channel, const std::string& bytes) {
    size_t sent = 0;
    while (sent < bytes.size()) {
        DWORD count = 0;
        // A write that reports zero bytes counts as a failure, which keeps this loop from spinning
        // forever.
        if (!WriteFile(channel, bytes.data() + sent, DWORD(bytes.size() - sent), &count, nullptr) || count == 0)
            return false;
        sent += count;
    }
    return true;
}

void UsbTestDevice::Serve(HANDLE channel) {
    std::string pending;
    char buffer[4096];
    for (;;) {
        size_t end;
        // Several heads that arrive in one read are answered in order, one fixed response per
        // head. Anything after a head stays in `pending` for the next pass.
        while ((end = pending.find("\r\n\r\n")) != std::string::npos) {
            std::string head = pending.substr(0, end + 4);
            pending.erase(0, end + 4);
            {
                std::lock_guard<std::mutex> guard(m_lock);
                m_requests.push_back(head);
            }
            if (!WriteAll(channel, m_response)) return;
        }
        // The limit is checked before each read, so more than 16 KiB without a blank line ends the
        // channel.
        if (pending.size() > kMaxRequestHead) return;
        long n = ReadSome(channel, buffer, sizeof buffer);
        // 0 means the host closed the channel and -1 means stop or failure. Both end Serve, and
        // Run then closes the channel.
        if (n <= 0) return;
        pending.append(buffer, size_t(n));
    }
}

}  // namespace qvtest
