// Stream handles: immediate and pending overlapped transfers over a non-blocking descriptor.
#include "StreamObject.h"

#include "HostStream.h"

#include "platform/iostream.h"
#include "win/synch.h"
#include "win/thread.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

namespace plat::io {
namespace {

// Maps the errno of a failed read or send to the NT status kept in OVERLAPPED::Internal. Only a
// broken pipe and a reset connection keep a status of their own; every other error becomes
// kStatusUnsuccessful.
ULONG_PTR ErrnoToStatus(int err) {
    switch (err) {
    case EPIPE: return kStatusPipeBroken;
    case ECONNRESET: return kStatusConnectionReset;
    default: return kStatusUnsuccessful;
    }
}

// Turns a stored NT status back into the Win32 error that GetLastError reports. Any status not
// listed here falls to ERROR_GEN_FAILURE.
DWORD StatusToError(ULONG_PTR status) {
    switch (status) {
    case kStatusCancelled: return ERROR_OPERATION_ABORTED;
    case kStatusEndOfFile: return ERROR_HANDLE_EOF;
    case kStatusPipeBroken: return ERROR_BROKEN_PIPE;
    case kStatusConnectionReset: return 64u;  // ERROR_NETNAME_DELETED
    default: return ERROR_GEN_FAILURE;
    }
}

BOOL Fail(DWORD error) {
    SetLastError(error);
    return FALSE;
}

}  // namespace

// The descriptor is made non-blocking so TryTransfer gets EAGAIN instead of stalling a caller or
// the helper while it holds m_lock. The eventfd is non-blocking as well, so Wake cannot block.
StreamObject::StreamObject(int fd) : m_fd(fd), m_wakeFd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
    int flags = ::fcntl(m_fd, F_GETFL);
    // If F_GETFL fails, the descriptor keeps its flags.
    if (flags >= 0) ::fcntl(m_fd, F_SETFL, flags | O_NONBLOCK);
}

StreamObject::~StreamObject() {
    {
        // Every queued operation completes as cancelled under the lock, so no event or
        // WaitCompletion waiter stays pending. Setting m_stop under the same lock makes the helper
        // return at its next check.
        std::lock_guard<std::mutex> guard(m_lock);
        m_stop = true;
        for (auto* queue : {&m_reads, &m_writes}) {
            for (auto& op : *queue) Complete(op.overlapped, kStatusCancelled, 0);
            queue->clear();
        }
    }
    // The wake pulls the helper out of poll so it sees m_stop. The join has to come before the
    // closes, because the helper may still be polling both descriptors.
    Wake();
    if (m_helper.joinable()) m_helper.join();
    if (m_wakeFd >= 0) ::close(m_wakeFd);
    if (m_fd >= 0) ::close(m_fd);
}

// Makes one non-blocking attempt. It returns true with a final status: success with a count (0
// bytes on a read means the peer closed its end) or a mapped error. It returns false only on
// EAGAIN/EWOULDBLOCK, where the caller must wait or queue. EINTR retries at once.
bool StreamObject::TryTransfer(bool read, char* buffer, DWORD size, ULONG_PTR& status, DWORD& count) {
    count = 0;
    for (;;) {
        ssize_t n;
        if (read) {
            n = ::read(m_fd, buffer, size);
        } else {
            n = HostSend(m_fd, buffer, size);
        }
        if (n >= 0) {
            status = kStatusSuccess;  // a read of 0 bytes: the peer closed its end
            count = DWORD(n);
            return true;
        }
        if (errno == EINTR) continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) return false;
        status = ErrnoToStatus(errno);
        return true;
    }
}

// InternalHigh is written before Internal, which gets a release store, so a reader whose acquire
// load sees a non-pending status also sees the count. Callers hold m_lock, so notify_all cannot
// slip between a WaitCompletion waiter's check and its sleep.
void StreamObject::Complete(LPOVERLAPPED overlapped, ULONG_PTR status, DWORD count) {
    overlapped->InternalHigh = count;
    __atomic_store_n(&overlapped->Internal, status, __ATOMIC_RELEASE);
    if (overlapped->hEvent) SetEvent(overlapped->hEvent);
    m_completed.notify_all();
}

// Adds 1 to the eventfd counter so the helper's poll sees it readable; several wakes before one
// drain merge into a single read.
void StreamObject::Wake() {
    uint64_t one = 1;
    if (m_wakeFd >= 0) {
        ssize_t ignored = ::write(m_wakeFd, &one, sizeof one);
        (void)ignored;
    }
}

// This is the path without OVERLAPPED. It returns only when a transfer gives data, the peer's
// close (count 0) or an error. Whatever poll returns, the next TryTransfer decides.
BOOL StreamObject::Blocking(bool read, char* buffer, DWORD size, LPDWORD done) {
    for (;;) {
        ULONG_PTR status = kStatusSuccess;
        DWORD count = 0;
        if (TryTransfer(read, buffer, size, status, count)) {
            *done = count;
            return status == kStatusSuccess ? TRUE : Fail(StatusToError(status));
        }
        pollfd p{m_fd, short(read ? POLLIN : POLLOUT), 0};
        ::poll(&p, 1, -1);
    }
}

// *done is cleared first so every failure reports 0 bytes. Without OVERLAPPED the call blocks and
// needs done. With OVERLAPPED the operation either completes at once or is queued, and the call
// then fails with ERROR_IO_PENDING.
BOOL StreamObject::Start(bool read, char* buffer, DWORD size, LPDWORD done, LPOVERLAPPED overlapped) {
    if (done) *done = 0;
    if (!overlapped) {
        if (!done) return Fail(ERROR_INVALID_PARAMETER);
        if (!buffer && size) return Fail(ERROR_NOACCESS);
        return Blocking(read, buffer, size, done);
    }
    if (!buffer && size) return Fail(ERROR_NOACCESS);
    {
        std::lock_guard<std::mutex> guard(m_lock);
        auto& queue = read ? m_reads : m_writes;
        // The immediate attempt happens only on an empty queue, which keeps issue order per
        // direction: a new read must not take bytes ahead of reads already waiting.
        if (queue.empty()) {
            ULONG_PTR status = kStatusSuccess;
            DWORD count = 0;
            // The record is filled even when the call finishes at once. A failure is both stored
            // in the record and returned through SetLastError.
            if (TryTransfer(read, buffer, size, status, count)) {
                Complete(overlapped, status, count);
                if (status != kStatusSuccess) return Fail(StatusToError(status));
                if (done) *done = count;
                return TRUE;
            }
        }
        // Pending is stored and the event reset under m_lock, before the helper can take the
        // record from the queue, so a completion cannot be overwritten by this marking.
        overlapped->InternalHigh = 0;
        __atomic_store_n(&overlapped->Internal, kStatusPending, __ATOMIC_RELEASE);
        if (overlapped->hEvent) ResetEvent(overlapped->hEvent);
        // Only reads get a deadline, and only after SetEmptyReadAfter set a positive delay. With
        // 50 ms, a read queued at time T completes with 0 bytes at T+50 ms unless data comes
        // first. max() means none.
        auto deadline = read && m_emptyReadAfter.count() > 0
                            ? std::chrono::steady_clock::now() + m_emptyReadAfter
                            : std::chrono::steady_clock::time_point::max();
        // The owner is the issuing thread, so CancelForThread removes only that thread's
        // operations.
        queue.push_back(Pending{overlapped, buffer, size, std::this_thread::get_id(), deadline});
        // The helper starts with the first pending operation, once, and runs until the destructor
        // stops it.
        if (!m_helper.joinable()) m_helper = std::thread([this] { Run(); });
    }
    // Outside the lock: the helper, woken, takes it at once to look at the queue.
    Wake();
    return Fail(ERROR_IO_PENDING);
}

BOOL StreamObject::Read(void* buffer, DWORD size, LPDWORD read, LPOVERLAPPED overlapped) {
    return Start(true, static_cast<char*>(buffer), size, read, overlapped);
}

BOOL StreamObject::Write(const void* buffer, DWORD size, LPDWORD written, LPOVERLAPPED overlapped) {
    return Start(false, const_cast<char*>(static_cast<const char*>(buffer)), size, written, overlapped);
}

// Completes the caller's queued operations with kStatusCancelled, which GetOverlappedResult
// reports as ERROR_OPERATION_ABORTED. Other threads' operations keep their order. The wake makes
// the helper recompute its poll events and timeout.
void StreamObject::CancelForThread() {
    {
        std::lock_guard<std::mutex> guard(m_lock);
        auto self = std::this_thread::get_id();
        for (auto* queue : {&m_reads, &m_writes}) {
            for (auto it = queue->begin(); it != queue->end();) {
                if (it->owner == self) {
                    Complete(it->overlapped, kStatusCancelled, 0);
                    it = queue->erase(it);
                } else {
                    ++it;
                }
            }
        }
    }
    Wake();
}

// Wakes only through Complete's notify on this object. It returns at once if the record is already
// complete.
void StreamObject::WaitCompletion(LPOVERLAPPED overlapped) {
    std::unique_lock<std::mutex> guard(m_lock);
    m_completed.wait(guard, [&] { return HasOverlappedIoCompleted(overlapped); });
}

// Serves the queue front to back and stops at the first transfer that would block, so later
// operations stay behind it. Failures and 0-byte reads at the peer's close also leave the queue.
void StreamObject::ServeQueue(std::deque<Pending>& queue, bool read) {
    while (!queue.empty()) {
        Pending& op = queue.front();
        ULONG_PTR status = kStatusSuccess;
        DWORD count = 0;
        if (!TryTransfer(read, op.buffer, op.size, status, count)) return;
        Complete(op.overlapped, status, count);
        queue.pop_front();
    }
}

// Checks only from the front. Reads are queued in order with the same delay, so their deadlines do
// not decrease, and the first unexpired one ends the scan. Expired reads succeed with zero bytes.
void StreamObject::ExpireEmptyReads() {
    auto now = std::chrono::steady_clock::now();
    while (!m_reads.empty() && m_reads.front().deadline <= now) {
        Complete(m_reads.front().overlapped, kStatusSuccess, 0);
        m_reads.pop_front();
    }
}

// Rounds up so the helper does not wake just before the deadline and spin; 2.3 ms left gives 3,
// and a passed deadline gives 0.
int StreamObject::PollTimeout() {
    if (m_reads.empty() || m_reads.front().deadline == std::chrono::steady_clock::time_point::max()) return -1;
    auto left = std::chrono::ceil<std::chrono::milliseconds>(m_reads.front().deadline -
                                                             std::chrono::steady_clock::now());
    return int(std::max<std::chrono::milliseconds::rep>(0, left.count()));
}

// Each round picks the poll events from which queues are non-empty and takes the timeout, all
// under the lock. It then polls without the lock so Start and cancels can proceed. With both
// queues empty the stream descriptor is left out, so unread data cannot keep poll returning.
void StreamObject::Run() {
    for (;;) {
        int timeout = -1;
        pollfd fds[2] = {{m_wakeFd, POLLIN, 0}, {m_fd, 0, 0}};
        {
            std::lock_guard<std::mutex> guard(m_lock);
            if (m_stop) return;
            if (!m_reads.empty()) fds[1].events |= POLLIN;
            if (!m_writes.empty()) fds[1].events |= POLLOUT;
            timeout = PollTimeout();
        }
        nfds_t count = fds[1].events ? 2 : 1;
        // EINTR just starts the next round.
        if (::poll(fds, count, timeout) < 0 && errno != EINTR) return;
        // Draining the counter stops the eventfd from staying readable and making every later poll
        // return at once.
        if (fds[0].revents) {
            uint64_t value;
            ssize_t ignored = ::read(m_wakeFd, &value, sizeof value);
            (void)ignored;
        }
        std::lock_guard<std::mutex> guard(m_lock);
        // The destructor may have set m_stop during the poll.
        if (m_stop) return;
        // POLLHUP and POLLERR serve both queues, so pending operations get their 0-byte read or
        // error instead of waiting.
        if (count == 2 && fds[1].revents) {
            if (fds[1].revents & (POLLIN | POLLHUP | POLLERR)) ServeQueue(m_reads, true);
            if (fds[1].revents & (POLLOUT | POLLHUP | POLLERR)) ServeQueue(m_writes, false);
        }
        ExpireEmptyReads();
    }
}

// The new object owns fd and closes it in its destructor.
HANDLE CreateStreamHandle(int fd) {
    if (fd < 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_HANDLE_VALUE;
    }
    return InsertHandle(std::make_shared<StreamObject>(fd));
}

bool CreateStreamPair(HANDLE* first, HANDLE* second) {
    int fds[2];
    if (!HostSocketPair(fds)) {
        SetLastError(ERROR_GEN_FAILURE);
        return false;
    }
    *first = CreateStreamHandle(fds[0]);
    *second = CreateStreamHandle(fds[1]);
    return true;
}

// Returns false, leaving result untouched, when the handle is no stream, so the caller can try
// another kind of handle.
bool StreamReadFile(HANDLE handle, LPVOID buffer, DWORD size, LPDWORD read, LPOVERLAPPED overlapped, BOOL& result) {
    auto stream = LookupHandleAs<StreamObject>(handle);
    if (!stream) return false;
    result = stream->Read(buffer, size, read, overlapped);
    return true;
}

bool StreamWriteFile(HANDLE handle, LPCVOID buffer, DWORD size, LPDWORD written, LPOVERLAPPED overlapped,
                     BOOL& result) {
    auto stream = LookupHandleAs<StreamObject>(handle);
    if (!stream) return false;
    result = stream->Write(buffer, size, written, overlapped);
    return true;
}

}  // namespace plat::io

using plat::io::StreamObject;

// Without bWait, an operation still pending fails with ERROR_IO_INCOMPLETE. With bWait, the wait
// depends on the object: an OverlappedTarget waits itself, a stream waits on its condition
// variable, and any other handle waits on the record's event.
BOOL GetOverlappedResult(HANDLE hFile, LPOVERLAPPED lpOverlapped, LPDWORD lpNumberOfBytesTransferred, BOOL bWait) {
    if (!lpOverlapped || !lpNumberOfBytesTransferred) return plat::io::Fail(ERROR_INVALID_PARAMETER);
    if (auto target = plat::LookupHandleAs<plat::OverlappedTarget>(hFile)) {
        if (!HasOverlappedIoCompleted(lpOverlapped) && !bWait) return plat::io::Fail(ERROR_IO_INCOMPLETE);
        target->WaitCompletion(lpOverlapped);
    } else if (!HasOverlappedIoCompleted(lpOverlapped)) {
        if (!bWait) return plat::io::Fail(ERROR_IO_INCOMPLETE);
        auto stream = plat::LookupHandleAs<StreamObject>(hFile);
        if (stream) {
            stream->WaitCompletion(lpOverlapped);
        } else if (lpOverlapped->hEvent) {
            // Internal, not the event, decides completion, so the wait repeats until the record
            // leaves pending.
            while (!HasOverlappedIoCompleted(lpOverlapped)) {
                if (WaitForSingleObject(lpOverlapped->hEvent, INFINITE) == WAIT_FAILED) return FALSE;
            }
        } else {
            return plat::io::Fail(ERROR_INVALID_HANDLE);
        }
    }
    // The acquire load pairs with Complete's release store, so InternalHigh below is the completed
    // count.
    ULONG_PTR status = __atomic_load_n(&lpOverlapped->Internal, __ATOMIC_ACQUIRE);
    *lpNumberOfBytesTransferred = DWORD(lpOverlapped->InternalHigh);
    if (status != plat::io::kStatusSuccess) return plat::io::Fail(plat::io::StatusToError(status));
    return TRUE;
}

BOOL CancelIo(HANDLE hFile) {
    auto object = plat::LookupHandle(hFile);
    if (!object) return plat::io::Fail(ERROR_INVALID_HANDLE);
    if (auto stream = std::dynamic_pointer_cast<StreamObject>(object)) stream->CancelForThread();
    // A handle that is neither kind has nothing queued and still returns TRUE.
    if (auto* target = dynamic_cast<plat::OverlappedTarget*>(object.get())) target->CancelForThread();
    return TRUE;  // file handles have nothing pending: their transfers complete at once
}
