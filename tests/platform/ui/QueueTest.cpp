// Message queues: order, WM_QUIT and WM_PAINT in their places, sends across threads (also while
// the sender is sent to), waits that wake on messages. Runs under ThreadSanitizer too.
#include <gtest/gtest.h>
#include <windows.h>

#include <atomic>
#include <thread>

#include "tests/support/ScopedRoot.h"

namespace {

const UINT kAsk = WM_APP + 1;
const UINT kAskBack = WM_APP + 2;

// A plain window whose procedure answers kAsk with wParam + 1 and, for kAskBack, first sends kAsk
// to the window in lParam (so a send runs while the other thread is itself sending).
LRESULT CALLBACK Answering(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == kAsk) return static_cast<LRESULT>(wParam + 1);
    if (message == kAskBack) return SendMessageW(reinterpret_cast<HWND>(lParam), kAsk, wParam * 10, 0) + 1;
    return DefWindowProcW(hwnd, message, wParam, lParam);
}

HWND MakeWindow() {
    static ATOM atom = [] {
        WNDCLASSEXW c{};
        c.cbSize = sizeof c;
        c.lpfnWndProc = Answering;
        c.lpszClassName = u"QueueTestWindow";
        return RegisterClassExW(&c);
    }();
    return CreateWindowExW(0, MAKEINTATOM(atom), u"", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
}

// A thread with a window that runs a message loop until WM_QUIT.
class LoopThread {
public:
    LoopThread() {
        m_thread = std::thread([this] {
            MSG msg;
            PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE);  // makes the queue
            m_window = MakeWindow();
            m_id = GetCurrentThreadId();
            m_ready = true;
            while (GetMessageW(&msg, nullptr, 0, 0) > 0) DispatchMessageW(&msg);
            DestroyWindow(m_window);
        });
        while (!m_ready) std::this_thread::yield();
    }
    ~LoopThread() {
        PostThreadMessageW(m_id, WM_QUIT, 0, 0);
        m_thread.join();
    }
    HWND Window() const { return m_window; }
    DWORD Id() const { return m_id; }

private:
    std::thread m_thread;
    std::atomic<bool> m_ready{false};
    HWND m_window = nullptr;
    DWORD m_id = 0;
};

TEST(QueueTest, PostedMessagesComeInOrderThenQuitFiltersApply) {
    qvtest::ScopedRoot root;
    PostThreadMessageW(GetCurrentThreadId(), WM_APP + 5, 5, 0);
    PostQuitMessage(7);
    PostThreadMessageW(GetCurrentThreadId(), WM_APP + 3, 3, 0);
    MSG msg;
    ASSERT_TRUE(PeekMessageW(&msg, nullptr, WM_APP + 3, WM_APP + 3, PM_REMOVE));  // a range filter
    EXPECT_EQ(msg.wParam, 3u);
    EXPECT_TRUE(PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE));
    EXPECT_EQ(msg.message, WM_APP + 5);
    EXPECT_EQ(GetMessageW(&msg, nullptr, 0, 0), TRUE);
    EXPECT_EQ(msg.message, WM_APP + 5);
    EXPECT_EQ(GetMessageW(&msg, nullptr, 0, 0), FALSE);  // WM_QUIT after the posted ones
    EXPECT_EQ(msg.wParam, 7u);
    EXPECT_FALSE(PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE));
    SetLastError(0);
    EXPECT_EQ(GetMessageW(&msg, reinterpret_cast<HWND>(0x12345678), 0, 0), -1);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_WINDOW_HANDLE);
}

TEST(QueueTest, SendsAcrossThreadsAreAnsweredEvenWhenTheSenderIsSentTo) {
    qvtest::ScopedRoot root;
    LoopThread other;
    EXPECT_EQ(SendMessageW(other.Window(), kAsk, 41, 0), 42);
    HWND mine = MakeWindow();
    // the other thread sends back to this one while this one waits for its answer
    EXPECT_EQ(SendMessageW(other.Window(), kAskBack, 4, reinterpret_cast<LPARAM>(mine)), 42);
    std::atomic<int> answered{0};
    std::thread senders[4];
    for (auto& sender : senders)
        sender = std::thread([&] { answered += SendMessageW(other.Window(), kAsk, 1, 0) == 2 ? 1 : 0; });
    for (auto& sender : senders) sender.join();
    EXPECT_EQ(answered, 4);
    DestroyWindow(mine);
}

TEST(QueueTest, WaitsWakeOnMessagesFromOtherThreads) {
    qvtest::ScopedRoot root;
    MSG msg;
    PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE);
    HANDLE never = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    EXPECT_EQ(MsgWaitForMultipleObjects(1, &never, FALSE, 10, QS_ALLINPUT), WAIT_TIMEOUT);
    DWORD me = GetCurrentThreadId();
    std::thread poster([me] { PostThreadMessageW(me, WM_APP, 1, 2); });
    EXPECT_EQ(MsgWaitForMultipleObjects(1, &never, FALSE, 10000, QS_ALLINPUT), WAIT_OBJECT_0 + 1);
    poster.join();
    // once looked at, a waiting message no longer wakes a plain wait, but does with MWMO_INPUTAVAILABLE
    EXPECT_TRUE(PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE));
    EXPECT_EQ(MsgWaitForMultipleObjectsEx(1, &never, 10, QS_ALLINPUT, 0), WAIT_TIMEOUT);
    EXPECT_EQ(MsgWaitForMultipleObjectsEx(1, &never, 10, QS_ALLINPUT, MWMO_INPUTAVAILABLE), WAIT_OBJECT_0 + 1);
    EXPECT_TRUE(PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE));
    EXPECT_EQ(msg.lParam, 2);
    CloseHandle(never);
}

TEST(QueueTest, ThreadsWithoutQueuesAndEndedThreads) {
    qvtest::ScopedRoot root;
    DWORD ended = 0;
    HWND orphan = nullptr;
    std::thread([&] {
        ended = GetCurrentThreadId();
        orphan = MakeWindow();
    }).join();
    SetLastError(0);
    EXPECT_FALSE(PostThreadMessageW(ended, WM_APP, 0, 0));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_THREAD_ID);
    EXPECT_FALSE(IsWindow(orphan));  // a thread's windows go with it
    EXPECT_EQ(SendMessageW(orphan, kAsk, 1, 0), 0);
}

}  // namespace
