// A test device behind a USB channel: a thread that serves the channel of one device interface
// path and answers every HTTP request on it with a fixed response, keeping the channel open
// between responses as the USB channel does.
#pragma once

#include <windows.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace qvtest {

// Thread-safe: the accessors may be called while the device serves.
class UsbTestDevice {
public:
    // Serves `path` from construction until destruction; `body` is the answer to every request.
    UsbTestDevice(const std::u16string& path, std::string body);
    ~UsbTestDevice();
    UsbTestDevice(const UsbTestDevice&) = delete;
    UsbTestDevice& operator=(const UsbTestDevice&) = delete;

    bool Serving() const { return m_endpoint != INVALID_HANDLE_VALUE; }
    // The requests received so far, each as the bytes of its head (through the blank line).
    std::vector<std::string> Requests();
    // The number of channels the host opened so far.
    int Channels() const { return m_channels.load(); }

    // Bounds of one request head; a longer one ends the channel.
    static constexpr size_t kMaxRequestHead = 16 * 1024;

private:
    void Run();
    // Serves one open channel until the host closes it or the device stops.
    void Serve(HANDLE channel);
    // One overlapped read that also ends when the device stops: the count, 0 at the host's close,
    // -1 when stopped or failed.
    long ReadSome(HANDLE channel, char* buffer, DWORD size);
    bool WriteAll(HANDLE channel, const std::string& bytes);

    std::string m_response;
    HANDLE m_endpoint = INVALID_HANDLE_VALUE;
    HANDLE m_stop = nullptr;
    std::atomic<int> m_channels{0};
    std::mutex m_lock;
    std::vector<std::string> m_requests;
    std::thread m_thread;
};

}  // namespace qvtest
