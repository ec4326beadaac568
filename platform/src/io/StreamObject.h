// The kernel object behind a stream handle: a non-blocking host descriptor with its queue of
// pending overlapped transfers and the helper thread that finishes them.
#pragma once

#include "platform/handles.h"
#include "win/ioapi.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

namespace plat::io {

// NT status values kept in OVERLAPPED::Internal.
constexpr ULONG_PTR kStatusSuccess = 0;
constexpr ULONG_PTR kStatusPending = STATUS_PENDING;
constexpr ULONG_PTR kStatusCancelled = 0xC0000120u;
constexpr ULONG_PTR kStatusEndOfFile = 0xC0000011u;
constexpr ULONG_PTR kStatusPipeBroken = 0xC000014Bu;
constexpr ULONG_PTR kStatusConnectionReset = 0xC000020Du;
constexpr ULONG_PTR kStatusUnsuccessful = 0xC0000001u;

// Thread-safe: every queue change and every transfer of a pending operation happens under the
// object's mutex, so a cancel that holds it sees each operation either finished or still queued.
class StreamObject : public KernelObject {
public:
    explicit StreamObject(int fd);
    ~StreamObject() override;
    StreamObject(const StreamObject&) = delete;
    StreamObject& operator=(const StreamObject&) = delete;

    const char* Kind() const override { return "stream"; }

    // Makes an overlapped read that finds nothing to read complete with zero bytes once `ms`
    // milliseconds passed without data (a USB channel's "nothing pending"); 0 (the default) keeps
    // it pending until data or the peer's close comes. Set before the first transfer.
    void SetEmptyReadAfter(DWORD ms) { m_emptyReadAfter = std::chrono::milliseconds(ms); }

    BOOL Read(void* buffer, DWORD size, LPDWORD read, LPOVERLAPPED overlapped);
    BOOL Write(const void* buffer, DWORD size, LPDWORD written, LPOVERLAPPED overlapped);
    // Cancels the calling thread's pending operations.
    void CancelForThread();
    // Waits until the operation of the record (without an event) is no longer pending.
    void WaitCompletion(LPOVERLAPPED overlapped);

private:
    struct Pending {
        LPOVERLAPPED overlapped;
        char* buffer;
        DWORD size;
        std::thread::id owner;
        std::chrono::steady_clock::time_point deadline;  // of an empty read; max() when none
    };

    // Tries one transfer; false when the descriptor would block. Fills status and count.
    bool TryTransfer(bool read, char* buffer, DWORD size, ULONG_PTR& status, DWORD& count);
    BOOL Start(bool read, char* buffer, DWORD size, LPDWORD done, LPOVERLAPPED overlapped);
    BOOL Blocking(bool read, char* buffer, DWORD size, LPDWORD done);
    void Complete(LPOVERLAPPED overlapped, ULONG_PTR status, DWORD count);  // under m_lock
    void Wake();
    void Run();
    void ServeQueue(std::deque<Pending>& queue, bool read);  // under m_lock
    void ExpireEmptyReads();                                 // under m_lock
    int PollTimeout();                                       // under m_lock; -1 for none

    int m_fd;
    int m_wakeFd;
    std::mutex m_lock;
    std::condition_variable m_completed;
    std::deque<Pending> m_reads;
    std::deque<Pending> m_writes;
    std::thread m_helper;
    bool m_stop = false;
    std::chrono::milliseconds m_emptyReadAfter{0};
};

}  // namespace plat::io
