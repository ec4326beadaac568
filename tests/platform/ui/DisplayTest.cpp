// The window runtime on an X desktop (QV_UI=window, an Xvfb of the test's own): a shown window
// appears there and goes with its window; two threads show windows at once while each presents
// its own at every idle moment, without a deadlock between the desktop's lock and the runtime's
// (ThreadSanitizer runs this program and reports an inverted lock order).
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "tests/platform/ui/XvfbServer.h"
#include "tests/support/ScopedRoot.h"

namespace {

// The real-clock guard against a deadlock or a server that never shows a window.
constexpr auto kGuard = std::chrono::seconds(60);
const UINT kNext = WM_APP + 1;

qvtest::XvfbServer& Server() {
    static qvtest::XvfbServer server;
    return server;
}

class DisplayTest : public ::testing::Test {
protected:
    // The runtime opens its display at the first window it shows: the server and the
    // environment come first, once for the program.
    static void SetUpTestSuite() {
        std::string error;
        ASSERT_TRUE(Server().Start(error)) << error;
        ::setenv("DISPLAY", Server().Display().c_str(), 1);
        ::setenv("QV_UI", "window", 1);
    }
    void SetUp() override { ASSERT_FALSE(Server().Display().empty()) << "no X server"; }

    // A plain popup: no caption, so nothing of it is drawn as text.
    static HWND MakeWindow(int width, int height) {
        static ATOM atom = [] {
            WNDCLASSEXW c{};
            c.cbSize = sizeof c;
            c.lpfnWndProc = DefWindowProcW;
            c.lpszClassName = u"DisplayTestWindow";
            return RegisterClassExW(&c);
        }();
        return CreateWindowExW(0, MAKEINTATOM(atom), u"", WS_POPUP, 10, 10, width, height, nullptr, nullptr, nullptr,
                               nullptr);
    }
    // Waits (real time, within the guard) until the sizes of the desktop's mapped windows pass the
    // test.
    template <class Test>
    static bool WaitForDesktop(Test test) {
        const auto end = std::chrono::steady_clock::now() + kGuard;
        for (;;) {
            if (test(Server().MappedWindows())) return true;
            if (std::chrono::steady_clock::now() >= end) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    static bool Holds(const std::vector<std::string>& sizes, const std::string& size) {
        return std::find(sizes.begin(), sizes.end(), size) != sizes.end();
    }

    qvtest::ScopedRoot m_root;
};

TEST_F(DisplayTest, AShownWindowAppearsOnTheDesktopAndGoesWithIt) {
    HWND window = MakeWindow(123, 45);
    ASSERT_NE(window, nullptr);
    ShowWindow(window, SW_SHOWNA);
    EXPECT_TRUE(WaitForDesktop([](const auto& sizes) { return Holds(sizes, "123x45"); }));
    DestroyWindow(window);
    EXPECT_TRUE(WaitForDesktop([](const auto& sizes) { return !Holds(sizes, "123x45"); }));
}

// Each thread shows a new window whenever it is told to (destroying the one before); between two,
// its message loop goes idle and presents the shown window on the desktop: it is told to show the
// next one only once it has shown this one, so that its loop has painted it and gone idle first,
// rather than finding the next order already queued. One thread showing while the other presents
// takes both locks in the one order.
TEST_F(DisplayTest, TwoThreadsShowWindowsWhileEachPresentsItsOwn) {
    constexpr int kWindows = 150;
    std::atomic<DWORD> ids[2] = {0, 0};
    std::atomic<int> shownBy[2] = {0, 0};
    std::atomic<int> finished{0};
    auto showWindows = [&](int which) {
        MSG msg;
        PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE);  // makes the queue
        ids[which] = GetCurrentThreadId();
        HWND window = nullptr;
        for (int shown = 0; shown < kWindows && GetMessageW(&msg, nullptr, 0, 0) > 0;) {
            if (msg.message != kNext) {
                DispatchMessageW(&msg);
                continue;
            }
            if (window) DestroyWindow(window);
            window = MakeWindow(40 + which, 30 + shown % 10);
            ShowWindow(window, SW_SHOWNA);
            shownBy[which] = ++shown;
        }
        if (window) DestroyWindow(window);
        ++finished;
    };
    std::thread threads[2] = {std::thread(showWindows, 0), std::thread(showWindows, 1)};
    int told[2] = {0, 0};
    bool seen[2] = {false, false};
    const auto end = std::chrono::steady_clock::now() + kGuard;
    while (finished < 2 && std::chrono::steady_clock::now() < end) {
        // A thread seen to have shown the window it was told to show is told to show the next one
        // a round later (its loop meanwhile paints and presents the shown one).
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        for (int which : {0, 1}) {
            if (!ids[which] || told[which] == kWindows || shownBy[which] != told[which]) continue;
            if (seen[which]) {
                PostThreadMessageW(ids[which], kNext, 0, 0);
                ++told[which];
            }
            seen[which] = !seen[which];
        }
    }
    if (finished < 2) {
        // The threads hang on the runtime's locks: they can be neither joined nor left behind.
        std::fprintf(stderr, "DisplayTest: the threads showing windows did not end within %lld s (a deadlock)\n",
                     static_cast<long long>(kGuard.count()));
        std::_Exit(1);
    }
    for (auto& thread : threads) thread.join();
    // every window went from the desktop with its window
    EXPECT_TRUE(WaitForDesktop([](const auto& sizes) { return sizes.empty(); }));
}

}  // namespace
