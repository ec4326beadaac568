// usbscan symbolic links opened as handles to a usbscan device that a test serves in this process.
#include "platform/usbscan.h"

#include "../io/StreamObject.h"

#include "platform/handles.h"
#include "win/synch.h"
#include "win/thread.h"

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace plat::usbscan {
namespace {

// Compared against the lower-cased start of a path; IsUsbScanPath requires the path to be longer
// than the prefix.
constexpr std::u16string_view kPrefix = u"\\\\.\\usbscan";
// An open passes the share check only when its share mode holds both of these flags.
constexpr DWORD kShareBoth = FILE_SHARE_READ | FILE_SHARE_WRITE;

// Folds only A–Z. Both the registry key and the prefix comparison use this form.
std::u16string Lower(std::u16string_view path) {
    std::u16string lower(path);
    for (auto& c : lower)
        if (c >= u'A' && c <= u'Z') c = char16_t(c - u'A' + u'a');
    return lower;
}

BOOL Fail(DWORD error) {
    SetLastError(error);
    return FALSE;
}

HANDLE FailHandle(DWORD error) {
    SetLastError(error);
    return INVALID_HANDLE_VALUE;
}

class HostHandle;

// A wait request that has not completed yet. The buffer and record belong to the caller until the
// request completes.
struct PendingWait {
    // The caller's record, completed when a packet arrives or the wait ends.
    LPOVERLAPPED overlapped;
    BYTE* buffer;
    DWORD size;
    // The handle that started the wait, used to cancel its waits when it closes.
    const HostHandle* owner;
    // Lets CancelForThread end only the waits started on the calling thread.
    std::thread::id thread;
};

// The device's state, shared by its handles. Every field is guarded by `lock`.
struct Device {
    std::mutex lock;
    std::condition_variable completed;  // a request of a record without an event completed
    // The lower-cased path under which the device is registered in g_devices; DeviceHandle uses it
    // to remove the entry.
    std::u16string key;
    // Set to false once the test device's handle goes; after that, configuration requests and
    // waits fail with ERROR_GEN_FAILURE.
    bool present = true;
    USBSCAN_PIPE_CONFIGURATION pipes{};
    CHANNEL_INFO channel{};
    // Packets that arrived while no wait was pending, oldest first, at most kMaxQueuedPackets of
    // them.
    std::deque<std::vector<BYTE>> packets;
    // Waits that are still open, served first come, first served: the oldest gets the next packet.
    std::deque<PendingWait> pending;
    // The share modes of the host handles now open, checked on each new open.
    std::vector<std::pair<const HostHandle*, DWORD>> opens;  // host handle, its share mode
    // The next `failCount` wait requests fail at once with `failError`.
    DWORD failCount = 0;
    DWORD failError = ERROR_GEN_FAILURE;
    // Counters copied out by GetUsbScanState.
    UsbScanState state;

    // Fills the record and sets its event; under `lock`, so that WaitCompletion, which takes the
    // lock once the request has ended, returns only after the record and event were let go.
    void Complete(LPOVERLAPPED overlapped, ULONG_PTR status, DWORD count) {
        // hEvent is read before the status is published, because a caller that sees completion may
        // reuse the record.
        HANDLE event = overlapped->hEvent;
        overlapped->InternalHigh = count;
        // Stored with release after InternalHigh, so a reader that sees the status also sees the
        // count.
        __atomic_store_n(&overlapped->Internal, status, __ATOMIC_RELEASE);
        if (event) SetEvent(event);
        // Wakes the threads in WaitCompletion that wait on the condition variable.
        completed.notify_all();
    }

    // Delivers the packet into the request's buffer (its first bytes when it is longer).
    void Deliver(const PendingWait& wait, const std::vector<BYTE>& packet) {
        // A packet longer than the buffer is cut: a 20-byte packet into an 8-byte buffer gives 8
        // bytes and a count of 8.
        const DWORD count = std::min<DWORD>(wait.size, DWORD(packet.size()));
        if (count) std::memcpy(wait.buffer, packet.data(), count);
        Complete(wait.overlapped, io::kStatusSuccess, count);
    }

    // Ends the pending requests that `match` selects with `status`.
    template <class Match>
    void EndPending(Match match, ULONG_PTR status) {
        for (auto it = pending.begin(); it != pending.end();) {
            if (match(*it)) {
                Complete(it->overlapped, status, 0);
                // Only cancellations are counted; waits ended because the device was unplugged are
                // not.
                if (status == io::kStatusCancelled) ++state.cancelledWaits;
                it = pending.erase(it);
            } else {
                ++it;
            }
        }
        state.pendingWaits = DWORD(pending.size());
    }
};

std::mutex g_devicesLock;
// Holds weak pointers, so the registry does not keep a device alive; the device and host handles
// own it.
std::map<std::u16string, std::weak_ptr<Device>> g_devices;  // by lower-case path

std::shared_ptr<Device> FindDevice(const std::u16string& key) {
    std::lock_guard<std::mutex> guard(g_devicesLock);
    auto it = g_devices.find(key);
    // lock() gives null for a device that is gone but whose entry has not yet been erased.
    return it == g_devices.end() ? nullptr : it->second.lock();
}

// The host's handle of a device.
class HostHandle final : public KernelObject, public DeviceControlTarget, public OverlappedTarget {
public:
    // `overlapped` records whether the handle was opened with FILE_FLAG_OVERLAPPED, which decides
    // between StartWait and BlockingWait.
    HostHandle(std::shared_ptr<Device> device, bool overlapped) : m_device(std::move(device)), m_overlapped(overlapped) {}
    // Cancels this handle's pending waits and removes its share entry, so other opens may succeed
    // again.
    ~HostHandle() override {
        std::lock_guard<std::mutex> guard(m_device->lock);
        m_device->EndPending([this](const PendingWait& wait) { return wait.owner == this; }, io::kStatusCancelled);
        auto& opens = m_device->opens;
        opens.erase(std::remove_if(opens.begin(), opens.end(), [this](const auto& open) { return open.first == this; }),
                    opens.end());
        m_device->state.openHandles = DWORD(opens.size());
    }

    const char* Kind() const override { return "usbscan device"; }

    BOOL DeviceControl(DWORD code, LPVOID, DWORD, LPVOID out, DWORD outSize, LPDWORD returned,
                       LPOVERLAPPED overlapped) override {
        // A handle opened for overlapped I/O needs a record that has an event.
        if (m_overlapped && (!overlapped || !overlapped->hEvent)) return Fail(ERROR_INVALID_PARAMETER);
        if (!overlapped && !returned) return Fail(ERROR_INVALID_PARAMETER);
        // Cleared first, so every failing path leaves 0.
        if (returned) *returned = 0;
        switch (code) {
        case IOCTL_GET_PIPE_CONFIGURATION:
        case IOCTL_GET_CHANNEL_ALIGN_RQST:
            return Configuration(code, out, outSize, returned, overlapped);
        case IOCTL_WAIT_ON_DEVICE_EVENT:
            return m_overlapped ? StartWait(static_cast<BYTE*>(out), outSize, returned, overlapped)
                                : BlockingWait(static_cast<BYTE*>(out), outSize, returned, overlapped);
        default:
            return Fail(ERROR_INVALID_FUNCTION);
        }
    }

    // Ends only the waits that this handle started on the calling thread; others keep waiting.
    void CancelForThread() override {
        std::lock_guard<std::mutex> guard(m_device->lock);
        const auto self = std::this_thread::get_id();
        m_device->EndPending([&](const PendingWait& wait) { return wait.owner == this && wait.thread == self; },
                             io::kStatusCancelled);
    }

    void WaitCompletion(LPOVERLAPPED overlapped) override {
        // First waits on the record's event, so that a participant of the virtual clock counts as
        // blocked.
        if (overlapped->hEvent) {
            // On the record's event, so that a participant of the virtual clock counts as blocked.
            while (!HasOverlappedIoCompleted(overlapped))
                if (WaitForSingleObject(overlapped->hEvent, INFINITE) == WAIT_FAILED) break;
        }
        std::unique_lock<std::mutex> guard(m_device->lock);
        // Taking the device lock guarantees that Complete has finished with the record and its
        // event before the caller reuses them.
        m_device->completed.wait(guard, [&] { return HasOverlappedIoCompleted(overlapped); });
    }

private:
    BOOL Configuration(DWORD code, LPVOID out, DWORD outSize, LPDWORD returned, LPOVERLAPPED overlapped) {
        std::lock_guard<std::mutex> guard(m_device->lock);
        if (!m_device->present) return Fail(ERROR_GEN_FAILURE);
        const void* record = &m_device->pipes;
        DWORD size = sizeof m_device->pipes;
        if (code == IOCTL_GET_CHANNEL_ALIGN_RQST) {
            record = &m_device->channel;
            size = sizeof m_device->channel;
        }
        // A buffer smaller than the record fails with ERROR_INSUFFICIENT_BUFFER and nothing is
        // copied.
        if (!out || outSize < size) return Fail(ERROR_INSUFFICIENT_BUFFER);
        std::memcpy(out, record, size);
        if (returned) *returned = size;
        // The answer is known at once, so an overlapped record is completed here and the call
        // returns success.
        if (overlapped) m_device->Complete(overlapped, io::kStatusSuccess, size);
        SetLastError(ERROR_SUCCESS);
        return TRUE;
    }

    // Starts a wait request: TRUE when a packet was there, FALSE with ERROR_IO_PENDING when it waits.
    BOOL StartWait(BYTE* out, DWORD outSize, LPDWORD returned, LPOVERLAPPED overlapped) {
        if (!out || !outSize) return Fail(ERROR_INVALID_PARAMETER);
        std::lock_guard<std::mutex> guard(m_device->lock);
        Device& device = *m_device;
        if (!device.present) return Fail(ERROR_GEN_FAILURE);
        // Counts every request that reaches this point, including those failed by injection.
        ++device.state.waitRequests;
        if (device.failCount) {
            --device.failCount;
            return Fail(device.failError);
        }
        // The event is reset and the status set to pending before any delivery, so the record
        // shows pending until Complete fills it.
        if (overlapped->hEvent) ResetEvent(overlapped->hEvent);
        overlapped->InternalHigh = 0;
        __atomic_store_n(&overlapped->Internal, ULONG_PTR(STATUS_PENDING), __ATOMIC_RELEASE);
        PendingWait wait{overlapped, out, outSize, this, std::this_thread::get_id()};
        // A queued packet completes the request at once, and no entry is added to `pending`.
        if (!device.packets.empty()) {
            device.Deliver(wait, device.packets.front());
            device.packets.pop_front();
            device.state.queuedPackets = DWORD(device.packets.size());
            if (returned) *returned = DWORD(overlapped->InternalHigh);
            SetLastError(ERROR_SUCCESS);
            return TRUE;
        }
        device.pending.push_back(wait);
        device.state.pendingWaits = DWORD(device.pending.size());
        return Fail(ERROR_IO_PENDING);
    }

    // A wait on a handle without FILE_FLAG_OVERLAPPED: the call returns with the packet.
    BOOL BlockingWait(BYTE* out, DWORD outSize, LPDWORD returned, LPOVERLAPPED callerRecord) {
        // A private record with a manual-reset event, so the wait can use the overlapped path.
        OVERLAPPED record{};
        record.hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        // When CreateEventW fails, its own last error is left for the caller.
        if (!record.hEvent) return FALSE;
        BOOL ok = StartWait(out, outSize, returned, &record);
        DWORD error = GetLastError();
        if (!ok && error == ERROR_IO_PENDING) {
            WaitCompletion(&record);
            // A cancelled wait gives ERROR_OPERATION_ABORTED; a wait ended by unplugging
            // (kStatusUnsuccessful) gives ERROR_GEN_FAILURE.
            ok = record.Internal == io::kStatusSuccess;
            error = ok                                        ? ERROR_SUCCESS
                    : record.Internal == io::kStatusCancelled ? ERROR_OPERATION_ABORTED
                                                              : ERROR_GEN_FAILURE;
            if (returned) *returned = DWORD(record.InternalHigh);
        }
        // The caller's record is written only on success.
        if (callerRecord && ok) {
            callerRecord->InternalHigh = record.InternalHigh;
            callerRecord->Internal = io::kStatusSuccess;
        }
        CloseHandle(record.hEvent);
        SetLastError(error);
        return ok;
    }

    std::shared_ptr<Device> m_device;
    bool m_overlapped;
};

// The test device's handle: unplugs the device when it goes.
class DeviceHandle final : public KernelObject {
public:
    explicit DeviceHandle(std::shared_ptr<Device> device) : m_device(std::move(device)) {}
    // The registry entry is erased first, under its own lock, so the path can be created again.
    // Then the device is marked absent, queued packets are dropped and every pending wait fails.
    // Host handles still holding the device get ERROR_GEN_FAILURE from then on.
    ~DeviceHandle() override {
        {
            std::lock_guard<std::mutex> guard(g_devicesLock);
            g_devices.erase(m_device->key);
        }
        std::lock_guard<std::mutex> guard(m_device->lock);
        m_device->present = false;
        m_device->packets.clear();
        m_device->EndPending([](const PendingWait&) { return true; }, io::kStatusUnsuccessful);
    }
    const char* Kind() const override { return "usbscan test device"; }
    Device& Get() { return *m_device; }

private:
    std::shared_ptr<Device> m_device;
};

// Sets ERROR_INVALID_HANDLE for a handle that is not a test device, so callers can simply return
// FALSE.
std::shared_ptr<DeviceHandle> DeviceOf(HANDLE handle) {
    auto device = LookupHandleAs<DeviceHandle>(handle);
    if (!device) SetLastError(ERROR_INVALID_HANDLE);
    return device;
}

}  // namespace

bool IsUsbScanPath(std::u16string_view path) {
    return path.size() > kPrefix.size() && Lower(path.substr(0, kPrefix.size())) == kPrefix;
}

HANDLE OpenUsbScan(std::u16string_view path, DWORD access, DWORD shareMode, DWORD disposition, DWORD flags) {
    (void)access;  // the device is always read and written
    if (disposition != OPEN_EXISTING && disposition != OPEN_ALWAYS) return FailHandle(ERROR_ACCESS_DENIED);
    // The whole path must match a registered device once case is folded.
    std::shared_ptr<Device> device = FindDevice(Lower(path));
    if (!device) return FailHandle(ERROR_FILE_NOT_FOUND);
    // Built before the share check. If the check fails, the guard is released first (it is
    // destroyed before `handle`), so the handle's destructor can take the device lock.
    auto handle = std::make_shared<HostHandle>(device, (flags & FILE_FLAG_OVERLAPPED) != 0);
    {
        std::lock_guard<std::mutex> guard(device->lock);
        if (!device->present) return FailHandle(ERROR_FILE_NOT_FOUND);
        // An open succeeds only when it and every existing open share both read and write. A first
        // open succeeds with any share mode, but if it shares nothing, every later open fails.
        const bool shares = (shareMode & kShareBoth) == kShareBoth;
        for (const auto& open : device->opens)
            if (!shares || (open.second & kShareBoth) != kShareBoth) return FailHandle(ERROR_SHARING_VIOLATION);
        device->opens.emplace_back(handle.get(), shareMode);
        // `opens` counts every successful open; `openHandles` counts the handles open now.
        ++device->state.opens;
        device->state.openHandles = DWORD(device->opens.size());
    }
    HANDLE result = InsertHandle(std::move(handle));
    SetLastError(ERROR_SUCCESS);
    return result;
}

HANDLE CreateUsbScanDevice(LPCWSTR path) {
    if (!path || !IsUsbScanPath(path)) return FailHandle(ERROR_INVALID_NAME);
    auto device = std::make_shared<Device>();
    device->key = Lower(path);
    {
        std::lock_guard<std::mutex> guard(g_devicesLock);
        auto& slot = g_devices[device->key];
        // A live device at the path gives ERROR_ALREADY_EXISTS; an expired entry is reused.
        if (slot.lock()) return FailHandle(ERROR_ALREADY_EXISTS);
        slot = device;
    }
    return InsertHandle(std::make_shared<DeviceHandle>(device));
}

BOOL SetUsbScanPipes(HANDLE handle, const USBSCAN_PIPE_CONFIGURATION* pipes, const CHANNEL_INFO* channel) {
    auto device = DeviceOf(handle);
    if (!device) return FALSE;
    if (!pipes || !channel) return Fail(ERROR_INVALID_PARAMETER);
    std::lock_guard<std::mutex> guard(device->Get().lock);
    // These copies are what the pipe configuration and channel alignment requests return.
    device->Get().pipes = *pipes;
    device->Get().channel = *channel;
    return TRUE;
}

BOOL InjectUsbScanInterrupt(HANDLE handle, const void* packet, DWORD size) {
    auto device = DeviceOf(handle);
    if (!device) return FALSE;
    // Empty packets and packets over kMaxPacketBytes are rejected.
    if (!packet || size == 0 || size > kMaxPacketBytes) return Fail(ERROR_INVALID_PARAMETER);
    std::vector<BYTE> bytes(static_cast<const BYTE*>(packet), static_cast<const BYTE*>(packet) + size);
    Device& state = device->Get();
    std::lock_guard<std::mutex> guard(state.lock);
    // A pending wait takes the packet directly; packets are queued only when nobody waits.
    if (!state.pending.empty()) {
        state.Deliver(state.pending.front(), bytes);
        state.pending.pop_front();
        state.state.pendingWaits = DWORD(state.pending.size());
        return TRUE;
    }
    // When the queue is full, the oldest packet is dropped to make room for the new one.
    if (state.packets.size() >= kMaxQueuedPackets) state.packets.pop_front();
    state.packets.push_back(std::move(bytes));
    state.state.queuedPackets = DWORD(state.packets.size());
    return TRUE;
}

BOOL FailUsbScanWaits(HANDLE handle, DWORD count, DWORD error) {
    auto device = DeviceOf(handle);
    if (!device) return FALSE;
    std::lock_guard<std::mutex> guard(device->Get().lock);
    // Replaces any count still remaining; a count of 0 stops the failures.
    device->Get().failCount = count;
    device->Get().failError = error;
    return TRUE;
}

BOOL GetUsbScanState(HANDLE handle, UsbScanState* state) {
    auto device = DeviceOf(handle);
    if (!device) return FALSE;
    if (!state) return Fail(ERROR_INVALID_PARAMETER);
    std::lock_guard<std::mutex> guard(device->Get().lock);
    *state = device->Get().state;
    // The counters are copied under the device lock, so they form one consistent snapshot.
    return TRUE;
}

}  // namespace plat::usbscan
