// Deadlines on the 32-bit tick count, on the virtual clock, also across the wrap.
#include "foundation/utils/TickCountHelper.h"

#include "platform/clock.h"

#include <gtest/gtest.h>

namespace {

struct DeadlineCase {
    const char* what;
    DWORD startTick;
    DWORD timeout;
    DWORD advance;  // milliseconds after construction
    bool expired;
    DWORD remaining;
};

TEST(TickCountHelper, ExpiryAndRemainingTime) {
    const DeadlineCase cases[] = {
        {"time-out 0", 1000, 0, 0, true, 0},
        {"infinite", 1000, INFINITE, 0, false, INFINITE},
        {"infinite after 60 days", 1000, INFINITE, 60u * 86400000u, false, INFINITE},
        {"longest finite time-out, at the start", 1000, 0xFFFFFFFEu, 0, false, 0xFFFFFFFEu},
        {"longest finite time-out, one tick on", 1000, 0xFFFFFFFEu, 1, false, 0xFFFFFFFEu},
        {"at the start", 1000, 100, 0, false, 101},
        {"one tick before the deadline", 1000, 100, 99, false, 2},
        {"at the deadline", 1000, 100, 100, true, 0},
        {"long past the deadline", 1000, 100, 5000, true, 0},
        // The deadline lies beyond the wrap of the tick count (start 0xFFFFFFF0, deadline 0x10).
        {"wrapped, at the start", 0xFFFFFFF0u, 0x20, 0, false, 0x21},
        {"wrapped, last tick before the wrap", 0xFFFFFFF0u, 0x20, 0x0F, false, 0x12},
        {"wrapped, tick 0", 0xFFFFFFF0u, 0x20, 0x10, false, 0x11},
        {"wrapped, one tick before the deadline", 0xFFFFFFF0u, 0x20, 0x1F, false, 2},
        {"wrapped, at the deadline", 0xFFFFFFF0u, 0x20, 0x20, true, 0},
        {"wrapped, past the deadline", 0xFFFFFFF0u, 0x20, 0x1000, true, 0},
        // A deadline before the wrap that the tick count passes by wrapping.
        {"unwrapped, passed by the wrap", 0xFFFFFF00u, 0x80, 0x100, true, 0},
        {"unwrapped, just before the wrap", 0xFFFFFF00u, 0xFE, 0xFD, false, 2},
    };
    for (const DeadlineCase& c : cases) {
        SCOPED_TRACE(c.what);
        plat::clock::VirtualClock clock(c.startTick);
        ASSERT_EQ(GetTickCount(), c.startTick);
        QVUtils::CTickCountHelper deadline(c.timeout);
        plat::clock::Advance(c.advance);
        EXPECT_EQ(deadline.IsExpired(), c.expired);
        EXPECT_EQ(deadline.GetRemaining(), c.remaining);
    }
}

// A polling loop in the style of the device layers waits exactly its time-out, also across the
// wrap of the tick count.
TEST(TickCountHelper, PollingLoopWaitsItsTimeOutAcrossTheWrap) {
    plat::clock::VirtualClock clock(0xFFFFF000u);
    const ULONGLONG begin = GetTickCount64();
    QVUtils::CTickCountHelper deadline(30000);
    int polls = 0;
    while (!deadline.IsExpired()) {
        ++polls;
        Sleep(500);
    }
    EXPECT_EQ(polls, 60);
    EXPECT_EQ(GetTickCount64() - begin, 30000u);
}

}  // namespace
