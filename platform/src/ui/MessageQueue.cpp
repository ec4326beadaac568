// Per-thread message queues: posting, sending within and across threads, taking messages (with
// WM_PAINT and WM_QUIT in their places), dispatching, and waits that wake on messages.
#include <windows.h>

#include <algorithm>
#include <map>

#include "UiInternal.h"
#include "platform/clock.h"

namespace plat::ui {
namespace {

// Shared by sender and receiver: the receiver pops it from the target queue, while the sender
// keeps its own reference and closes `done` after the wait.
struct SentMessage {
    HWND hwnd = nullptr;
    UINT message = 0;
    WPARAM wParam = 0;
    LPARAM lParam = 0;
    LRESULT result = 0;
    HANDLE done = nullptr;  // set when the receiver has answered (or died)
};

// Thread-safe through its lock; `keys` and `handlingSent` belong to the owning thread.
struct Queue {
    DWORD threadId = 0;
    std::mutex lock;
    // Oldest first, except that the characters from TranslateMessage go to the front.
    std::deque<MSG> posted;
    std::deque<std::shared_ptr<SentMessage>> sent;
    // WM_QUIT is a flag here, not a queued message, so TryTake hands it out only when no posted
    // message matches.
    bool quit = false;
    int quitCode = 0;
    bool news = false;       // input arrived since the thread last looked at its queue
    HANDLE event = nullptr;      // manual reset: set while the thread should look again
    HANDLE sentEvent = nullptr;  // manual reset: set while sent messages wait for an answer
    bool dead = false;
    // Depth of sent-message calls in progress on this thread; while it is above zero,
    // InSendMessage is TRUE.
    int handlingSent = 0;
    // Per virtual key, bit 0x80 is set while the key is down and bit 0x01 holds the toggle.
    BYTE keys[256] = {};

    ~Queue() {
        if (event) CloseHandle(event);
        if (sentEvent) CloseHandle(sentEvent);
    }
};

// Guards only the thread-to-queue map; the code here takes it without holding a queue's lock.
std::mutex g_queuesLock;
std::map<DWORD, std::shared_ptr<Queue>>& Queues() {
    static auto* queues = new std::map<DWORD, std::shared_ptr<Queue>>();  // outlives static destructors
    return *queues;
}

// The result is stored before the event is set, so a sender woken by `done` reads the final value.
void Answer(SentMessage& sent, LRESULT result) {
    sent.result = result;
    SetEvent(sent.done);
}

// Ends the thread's queue when the thread ends: pending sends are answered with 0 and the
// thread's windows go away with it.
struct QueueOwner {
    std::shared_ptr<Queue> queue;
    // `dead` is set under the lock first, so no post or send lands after the pending sends are
    // taken, and those are answered outside the lock. The Queue object itself lives on while other
    // threads still hold it through QueueOf.
    ~QueueOwner() {
        if (!queue) return;
        std::deque<std::shared_ptr<SentMessage>> pending;
        {
            std::lock_guard<std::mutex> guard(queue->lock);
            queue->dead = true;
            pending.swap(queue->sent);
            queue->posted.clear();
        }
        for (auto& sent : pending) Answer(*sent, 0);
        {
            std::lock_guard<std::mutex> guard(g_queuesLock);
            Queues().erase(queue->threadId);
        }
        DropThreadWindows(queue->threadId);
    }
};

thread_local QueueOwner t_queue;

// Made on the thread's first use, with both events manual-reset and unset; until then QueueOf
// finds nothing for the thread, so posts and sends from other threads to it fail.
Queue& MyQueue() {
    if (!t_queue.queue) {
        auto queue = std::make_shared<Queue>();
        queue->threadId = GetCurrentThreadId();
        queue->event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        queue->sentEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        {
            std::lock_guard<std::mutex> guard(g_queuesLock);
            Queues()[queue->threadId] = queue;
        }
        t_queue.queue = queue;
    }
    return *t_queue.queue;
}

// Returns a shared reference, so the queue stays valid for the caller even if its thread ends
// meanwhile.
std::shared_ptr<Queue> QueueOf(DWORD threadId) {
    std::lock_guard<std::mutex> guard(g_queuesLock);
    auto found = Queues().find(threadId);
    return found == Queues().end() ? nullptr : found->second;
}

// The queue of the thread that owns the window (made when that is the calling thread).
std::shared_ptr<Queue> QueueOfWindow(HWND hwnd) {
    DWORD threadId = 0;
    {
        std::lock_guard<std::recursive_mutex> guard(UserLock());
        Window* window = FindWindowLocked(hwnd);
        if (!window) return nullptr;
        threadId = window->threadId;
    }
    // Only the calling thread's own queue is made on demand; another thread's queue is only looked
    // up.
    if (threadId == GetCurrentThreadId()) {
        MyQueue();
        return t_queue.queue;
    }
    return QueueOf(threadId);
}

// Refuses a dead queue; `news` and the event wake a thread waiting in WaitForInput or WaitMessage.
bool Post(Queue& queue, const MSG& msg, bool front) {
    std::lock_guard<std::mutex> guard(queue.lock);
    if (queue.dead) return false;
    if (front)
        queue.posted.push_front(msg);
    else
        queue.posted.push_back(msg);
    queue.news = true;
    SetEvent(queue.event);
    return true;
}

// The cursor point stays zero; the time is the tick count when the message is made.
MSG MakeMessage(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    MSG msg{};
    msg.hwnd = hwnd;
    msg.message = message;
    msg.wParam = wParam;
    msg.lParam = lParam;
    msg.time = GetTickCount();
    return msg;
}

bool IsKeyMessage(UINT m) { return m >= WM_KEYDOWN && m <= WM_SYSCHAR; }
bool IsMouseMessage(UINT m) { return m >= WM_MOUSEMOVE && m <= WM_RBUTTONUP; }

// The procedure is read under the user lock but called after the lock is released, so other
// threads are not held up for the whole call; a window that is gone yields 0 and
// ERROR_INVALID_WINDOW_HANDLE.
LRESULT CallProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    WNDPROC proc = nullptr;
    {
        std::lock_guard<std::recursive_mutex> guard(UserLock());
        Window* window = FindWindowLocked(hwnd, true);
        if (!window) {
            SetLastError(ERROR_INVALID_WINDOW_HANDLE);
            return 0;
        }
        proc = window->proc;
    }
    return proc ? proc(hwnd, message, wParam, lParam) : 0;
}

// Answers the messages other threads sent to this one.
void HandleSent(Queue& queue) {
    // The event is reset only after the list is seen empty under the lock, so a send that arrives
    // meanwhile is either taken in this loop or sets the event again. Each procedure runs without
    // the queue lock, so it may itself send or post.
    for (;;) {
        std::shared_ptr<SentMessage> sent;
        {
            std::lock_guard<std::mutex> guard(queue.lock);
            if (queue.sent.empty()) {
                ResetEvent(queue.sentEvent);
                return;
            }
            sent = queue.sent.front();
            queue.sent.pop_front();
        }
        ++queue.handlingSent;
        LRESULT result = CallProc(sent->hwnd, sent->message, sent->wParam, sent->lParam);
        --queue.handlingSent;
        Answer(*sent, result);
    }
}

// 0 and 0 mean no filter; otherwise both bounds are inclusive.
bool InRange(UINT message, UINT low, UINT high) {
    if (low == 0 && high == 0) return true;
    return message >= low && message <= high;
}

// The windows a GetMessage window filter lets through: the window and its descendants (empty
// for no filter; -1 stands for thread messages only). Worked out before the queue is locked: the
// queue lock is never held while the user lock is taken.
struct Filter {
    HWND window = nullptr;
    std::vector<HWND> allowed;
    explicit Filter(HWND filter) : window(filter) {
        if (!filter || filter == reinterpret_cast<HWND>(static_cast<intptr_t>(-1))) return;
        std::lock_guard<std::recursive_mutex> guard(UserLock());
        // A depth-first walk over the children that snapshots the subtree as it is at the time of
        // the call.
        std::vector<HWND> stack{filter};
        while (!stack.empty()) {
            HWND next = stack.back();
            stack.pop_back();
            allowed.push_back(next);
            if (Window* w = FindWindowLocked(next, true)) stack.insert(stack.end(), w->children.begin(), w->children.end());
        }
    }
    bool Passes(HWND hwnd) const {
        if (!window) return true;
        // The -1 filter passes only thread messages, which have no window.
        if (window == reinterpret_cast<HWND>(static_cast<intptr_t>(-1))) return hwnd == nullptr;
        return std::find(allowed.begin(), allowed.end(), hwnd) != allowed.end();
    }
};

enum class Taken { Message, Quit, None };

// Sent messages are answered first, then the first matching posted message is taken, then the quit
// flag, then a paint. The event is reset before anything is looked at, so whatever arrives
// afterwards sets it again and a wait that follows None does not miss it.
Taken TryTake(Queue& queue, MSG& out, HWND window, UINT low, UINT high, bool remove) {
    Filter filter(window);
    {
        std::lock_guard<std::mutex> guard(queue.lock);
        ResetEvent(queue.event);
    }
    HandleSent(queue);
    {
        std::lock_guard<std::mutex> guard(queue.lock);
        queue.news = false;
        for (auto it = queue.posted.begin(); it != queue.posted.end(); ++it) {
            if (!InRange(it->message, low, high) || !filter.Passes(it->hwnd)) continue;
            out = *it;
            if (remove) queue.posted.erase(it);
            return Taken::Message;
        }
        if (queue.quit && InRange(WM_QUIT, low, high)) {
            out = MakeMessage(nullptr, WM_QUIT, static_cast<WPARAM>(queue.quitCode), 0);
            if (remove) queue.quit = false;
            return Taken::Quit;
        }
    }
    // WM_PAINT is made from window state, not stored, so `remove` has no effect on it; it keeps
    // coming for as long as NextWindowToPaint reports the window.
    if (InRange(WM_PAINT, low, high)) {
        HWND paint = NextWindowToPaint(queue.threadId);
        if (paint && filter.Passes(paint)) {
            out = MakeMessage(paint, WM_PAINT, 0, 0);
            return Taken::Message;
        }
    }
    return Taken::None;
}

// Waits until the thread should look at its queue again; runs the idle work first. With
// `closeWhenIdle`, a headless loop that gets no more input closes its active window.
void WaitForInput(Queue& queue, bool closeWhenIdle) {
    // When the idle work reports true, this returns without waiting so the caller looks at the
    // queue again; after a timeout CloseOnIdle runs and the caller's loop looks again.
    if (OnThreadIdle(queue.threadId)) return;
    DWORD timeout = closeWhenIdle ? IdleCloseTimeout(queue.threadId) : INFINITE;
    if (WaitForSingleObject(queue.event, timeout) == WAIT_TIMEOUT) CloseOnIdle(queue.threadId);
}

// Loops until something matching is taken; key state is updated only for messages actually
// returned.
BOOL GetMessageImpl(LPMSG lpMsg, HWND hWnd, UINT low, UINT high, bool modal) {
    Queue& queue = MyQueue();
    for (;;) {
        MSG msg{};
        Taken taken = TryTake(queue, msg, hWnd, low, high, true);
        if (taken == Taken::Message) {
            UpdateKeyState(msg);
            *lpMsg = msg;
            return msg.message == WM_QUIT ? FALSE : TRUE;  // also a WM_QUIT posted as a message
        }
        if (taken == Taken::Quit) {
            *lpMsg = msg;
            // A modal loop that ends on WM_QUIT sets the flag again, so the outer loop also
            // receives it.
            if (modal) PostQuitMessage(static_cast<int>(msg.wParam));
            return FALSE;
        }
        // Idle closing applies to modal loops and to threads that have shown a window.
        WaitForInput(queue, modal || ThreadHasShownWindow(queue.threadId));
    }
}

char16_t CharacterOf(WPARAM vk, bool shift) {
    // Letter keys have uppercase ids, and without shift 32 is added, so 'A' (65) gives 'a' (97).
    // Digits ignore shift, and keys not listed give 0, meaning no character.
    if (vk >= 'A' && vk <= 'Z') return static_cast<char16_t>(shift ? vk : vk + 32);
    if (vk >= '0' && vk <= '9') return static_cast<char16_t>(vk);
    switch (vk) {
        case VK_RETURN: return u'\r';
        case VK_TAB: return u'\t';
        case VK_ESCAPE: return 0x1B;
        case VK_BACK: return 0x08;
        case VK_SPACE: return u' ';
        default: return 0;
    }
}

}  // namespace

// False when the window is unknown or its thread has no live queue.
bool PostInput(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    auto queue = QueueOfWindow(hwnd);
    return queue && Post(*queue, MakeMessage(hwnd, message, wParam, lParam), false);
}

bool GetModalMessage(MSG& msg) { return GetMessageImpl(&msg, nullptr, 0, 0, true) != FALSE; }

// Removes only posted messages; sends already waiting are still answered.
void PurgeWindowMessages(DWORD threadId, HWND hwnd) {
    auto queue = QueueOf(threadId);
    if (!queue) return;
    std::lock_guard<std::mutex> guard(queue->lock);
    auto& posted = queue->posted;
    posted.erase(std::remove_if(posted.begin(), posted.end(), [hwnd](const MSG& m) { return m.hwnd == hwnd; }),
                 posted.end());
}

// Setting `news` also makes a pending WaitMessage return.
void WakeThread(DWORD threadId) {
    auto queue = QueueOf(threadId);
    if (!queue) return;
    std::lock_guard<std::mutex> guard(queue->lock);
    queue->news = true;
    SetEvent(queue->event);
}

LRESULT SendToWindow(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    return SendMessageW(hwnd, message, wParam, lParam);
}

void UpdateKeyState(const MSG& msg) {
    Queue& queue = MyQueue();
    auto press = [&](int vk, bool down) {
        BYTE& state = queue.keys[vk & 0xFF];
        if (down) {
            // The toggle flips only on a change from up to down, so repeated downs without an up
            // leave it alone, and two separate presses turn it on and then off.
            if (!(state & 0x80)) state ^= 0x01;  // toggled on each press
            state |= 0x80;
        } else {
            state &= static_cast<BYTE>(~0x80);
        }
    };
    switch (msg.message) {
        case WM_KEYDOWN:
        case WM_SYSKEYDOWN: press(static_cast<int>(msg.wParam), true); break;
        case WM_KEYUP:
        case WM_SYSKEYUP: press(static_cast<int>(msg.wParam), false); break;
        // Of the mouse buttons, only the left one is tracked.
        case WM_LBUTTONDOWN: press(VK_LBUTTON, true); break;
        case WM_LBUTTONUP: press(VK_LBUTTON, false); break;
        default: break;
    }
}

}  // namespace plat::ui

using namespace plat::ui;

BOOL PostMessageW(HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam) {
    // A null window posts a thread message to the caller.
    if (!hWnd) return PostThreadMessageW(GetCurrentThreadId(), Msg, wParam, lParam);
    if (hWnd == HWND_BROADCAST) {
        std::vector<HWND> targets;
        {
            std::lock_guard<std::recursive_mutex> guard(UserLock());
            for (Window* window : AllWindowsLocked())
                if (!window->parent && !window->destroying) targets.push_back(window->hwnd);
        }
        for (HWND target : targets) PostMessageW(target, Msg, wParam, lParam);
        return TRUE;
    }
    auto queue = QueueOfWindow(hWnd);
    if (!queue) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    if (!Post(*queue, MakeMessage(hWnd, Msg, wParam, lParam), false)) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    return TRUE;
}

BOOL PostThreadMessageW(DWORD idThread, UINT Msg, WPARAM wParam, LPARAM lParam) {
    std::shared_ptr<Queue> queue;
    // Posting to itself creates the caller's queue if needed; another thread must already have
    // one.
    if (idThread == GetCurrentThreadId()) {
        MyQueue();
        queue = t_queue.queue;
    } else {
        queue = QueueOf(idThread);
    }
    if (!queue || !Post(*queue, MakeMessage(nullptr, Msg, wParam, lParam), false)) {
        SetLastError(ERROR_INVALID_THREAD_ID);
        return FALSE;
    }
    return TRUE;
}

LRESULT SendMessageW(HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam) {
    DWORD threadId = 0;
    {
        std::lock_guard<std::recursive_mutex> guard(UserLock());
        Window* window = FindWindowLocked(hWnd, true);
        if (!window) {
            SetLastError(ERROR_INVALID_WINDOW_HANDLE);
            return 0;
        }
        threadId = window->threadId;
    }
    Queue& mine = MyQueue();
    // A window of the calling thread is called directly, without queueing.
    if (threadId == mine.threadId) return CallProc(hWnd, Msg, wParam, lParam);
    auto target = QueueOf(threadId);
    // A target thread without a queue gives 0 without setting an error.
    if (!target) return 0;
    auto sent = std::make_shared<SentMessage>();
    sent->hwnd = hWnd;
    sent->message = Msg;
    sent->wParam = wParam;
    sent->lParam = lParam;
    sent->done = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    {
        std::lock_guard<std::mutex> guard(target->lock);
        if (target->dead) {
            CloseHandle(sent->done);
            return 0;
        }
        target->sent.push_back(sent);
        target->news = true;
        SetEvent(target->event);
        SetEvent(target->sentEvent);
    }
    // while waiting for the answer, answer what other threads send to this one
    for (;;) {
        HandleSent(mine);
        HANDLE handles[2] = {sent->done, mine.sentEvent};
        // Index 1 means another thread sent to this one, so the loop runs again to answer it;
        // `done` or a failed wait ends the loop. Without this, two threads sending to each other
        // would each wait forever.
        if (WaitForMultipleObjects(2, handles, FALSE, INFINITE) != WAIT_OBJECT_0 + 1) break;
    }
    LRESULT result = sent->result;
    CloseHandle(sent->done);
    return result;
}

void PostQuitMessage(int nExitCode) {
    Queue& queue = MyQueue();
    std::lock_guard<std::mutex> guard(queue.lock);
    // The flag replaces any earlier request, and the last exit code given wins.
    queue.quit = true;
    queue.quitCode = nExitCode;
    queue.news = true;
    SetEvent(queue.event);
}

BOOL GetMessageW(LPMSG lpMsg, HWND hWnd, UINT wMsgFilterMin, UINT wMsgFilterMax) {
    if (!lpMsg) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return -1;
    }
    // -1 is the filter for thread messages only and needs no window check; any real window must
    // belong to the calling thread.
    if (hWnd && hWnd != reinterpret_cast<HWND>(static_cast<intptr_t>(-1))) {
        std::lock_guard<std::recursive_mutex> guard(UserLock());
        Window* window = FindWindowLocked(hWnd);
        if (!window || window->threadId != GetCurrentThreadId()) {
            SetLastError(ERROR_INVALID_WINDOW_HANDLE);
            return -1;
        }
    }
    return GetMessageImpl(lpMsg, hWnd, wMsgFilterMin, wMsgFilterMax, false);
}

BOOL PeekMessageW(LPMSG lpMsg, HWND hWnd, UINT wMsgFilterMin, UINT wMsgFilterMax, UINT wRemoveMsg) {
    if (!lpMsg) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    Queue& queue = MyQueue();
    MSG msg{};
    Taken taken = TryTake(queue, msg, hWnd, wMsgFilterMin, wMsgFilterMax, (wRemoveMsg & PM_REMOVE) != 0);
    if (taken == Taken::None) return FALSE;
    // Key state follows only messages that are removed, so peeking at a key and later taking it
    // counts it once.
    if (wRemoveMsg & PM_REMOVE) UpdateKeyState(msg);
    *lpMsg = msg;
    return TRUE;
}

// Returns at once if input arrived since the thread last looked; messages already seen and left in
// the queue do not count. A window waiting to paint also ends the wait.
BOOL WaitMessage() {
    Queue& queue = MyQueue();
    {
        std::lock_guard<std::mutex> guard(queue.lock);
        if (queue.news) return TRUE;
        ResetEvent(queue.event);
    }
    HandleSent(queue);
    if (NextWindowToPaint(queue.threadId)) return TRUE;
    WaitForInput(queue, ThreadHasShownWindow(queue.threadId));
    return TRUE;
}

BOOL TranslateMessage(const MSG* lpMsg) {
    if (!lpMsg || (lpMsg->message != WM_KEYDOWN && lpMsg->message != WM_SYSKEYDOWN)) return FALSE;
    bool shift = (GetKeyState(VK_SHIFT) & 0x8000) != 0;
    char16_t character = CharacterOf(lpMsg->wParam, shift);
    if (!character) return FALSE;
    // Example: 'A' with shift up becomes WM_CHAR 'a'; it goes to the front, so it is the next
    // message taken, before anything queued earlier.
    MSG msg = MakeMessage(lpMsg->hwnd, lpMsg->message == WM_KEYDOWN ? WM_CHAR : WM_SYSCHAR, character, lpMsg->lParam);
    Post(MyQueue(), msg, true);
    return TRUE;
}

LRESULT DispatchMessageW(const MSG* lpMsg) {
    if (!lpMsg) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    // Thread messages have no window to dispatch to and give 0.
    if (!lpMsg->hwnd) return 0;
    {
        std::lock_guard<std::recursive_mutex> guard(UserLock());
        Window* window = FindWindowLocked(lpMsg->hwnd);
        if (!window || window->threadId != GetCurrentThreadId()) {
            SetLastError(ERROR_INVALID_WINDOW_HANDLE);
            return 0;
        }
    }
    return CallProc(lpMsg->hwnd, lpMsg->message, lpMsg->wParam, lpMsg->lParam);
}

// Counts only procedures run for another thread's send; same-thread sends are direct calls and do
// not count.
BOOL InSendMessage() {
    Queue& queue = MyQueue();
    return queue.handlingSent > 0 ? TRUE : FALSE;
}

DWORD GetQueueStatus(UINT flags) {
    Queue& queue = MyQueue();
    DWORD state = 0;
    {
        std::lock_guard<std::mutex> guard(queue.lock);
        for (const MSG& msg : queue.posted) {
            if (IsKeyMessage(msg.message))
                state |= QS_KEY;
            else if (IsMouseMessage(msg.message))
                state |= QS_MOUSEBUTTON;
            else
                state |= QS_POSTMESSAGE | QS_ALLPOSTMESSAGE;
        }
        if (!queue.sent.empty()) state |= QS_SENDMESSAGE;
        if (queue.quit) state |= QS_POSTMESSAGE | QS_ALLPOSTMESSAGE;
    }
    if (NextWindowToPaint(queue.threadId)) state |= QS_PAINT;
    // High and low words carry the same bits, so a queued key message with QS_KEY asked for gives
    // 0x00010001.
    state &= flags;
    return (state << 16) | state;
}

DWORD MsgWaitForMultipleObjectsEx(DWORD nCount, const HANDLE* pHandles, DWORD dwMilliseconds, DWORD dwWakeMask,
                                  DWORD dwFlags) {
    // Up to 63 handles are accepted, which leaves room for the queue's event in a 64-handle wait.
    if (nCount >= 64 || (nCount && !pHandles)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return WAIT_FAILED;
    }
    Queue& queue = MyQueue();
    bool wantMessages = (dwWakeMask & QS_ALLINPUT) != 0;
    if (wantMessages) {
        std::lock_guard<std::mutex> guard(queue.lock);
        bool waiting = !queue.posted.empty() || !queue.sent.empty() || queue.quit;
        // Input already noticed, or any message waiting when MWMO_INPUTAVAILABLE is given, ends
        // the call at once; index nCount means input.
        if (queue.news || ((dwFlags & MWMO_INPUTAVAILABLE) && waiting)) {
            // handles that are signalled already come first, as on Windows
            if (nCount && !(dwFlags & MWMO_WAITALL)) {
                DWORD now = WaitForMultipleObjects(nCount, pHandles, FALSE, 0);
                if (now != WAIT_TIMEOUT) return now;
            }
            return WAIT_OBJECT_0 + nCount;
        }
        // Reset under the lock before waiting, so input arriving afterwards sets it again.
        ResetEvent(queue.event);
    }
    std::vector<HANDLE> handles(pHandles, pHandles + nCount);
    if (wantMessages) handles.push_back(queue.event);
    // With no handles and no message wake, a timed call just sleeps and an infinite one fails.
    if (handles.empty()) {
        if (dwMilliseconds == INFINITE) {
            SetLastError(ERROR_INVALID_PARAMETER);
            return WAIT_FAILED;
        }
        Sleep(dwMilliseconds);
        return WAIT_TIMEOUT;
    }
    BOOL all = (dwFlags & MWMO_WAITALL) ? TRUE : FALSE;
    if (all && wantMessages && nCount > 0) {
        // every handle, and then a message: wait for the handles first, then for input
        DWORD start = GetTickCount();
        DWORD result = WaitForMultipleObjects(nCount, pHandles, TRUE, dwMilliseconds);
        if (result != WAIT_OBJECT_0) return result;
        DWORD used = GetTickCount() - start;
        // Unsigned subtraction keeps this right across a tick-count wraparound; with 1000 ms given
        // and handles taking 300, input may take 700 more.
        DWORD left = dwMilliseconds == INFINITE ? INFINITE : (used >= dwMilliseconds ? 0 : dwMilliseconds - used);
        DWORD input = WaitForSingleObject(queue.event, left);
        // Input after all handles reports WAIT_OBJECT_0, not index nCount; a timeout returns
        // WAIT_TIMEOUT.
        return input == WAIT_OBJECT_0 ? WAIT_OBJECT_0 : input;
    }
    return WaitForMultipleObjects(static_cast<DWORD>(handles.size()), handles.data(), all, dwMilliseconds);
}

DWORD MsgWaitForMultipleObjects(DWORD nCount, const HANDLE* pHandles, BOOL fWaitAll, DWORD dwMilliseconds,
                                DWORD dwWakeMask) {
    return MsgWaitForMultipleObjectsEx(nCount, pHandles, dwMilliseconds, dwWakeMask, fWaitAll ? MWMO_WAITALL : 0);
}

SHORT GetKeyState(int nVirtKey) {
    BYTE state = MyQueue().keys[nVirtKey & 0xFF];
    SHORT result = 0;
    if (state & 0x80) result = static_cast<SHORT>(0x8000);
    if (state & 0x01) result = static_cast<SHORT>(result | 1);
    return result;
}
