// The engine's I/O session on the virtual clock: opened by the first Lock, closed by the idle
// thread after 30 s without Lock or ReadScan, reset by Deinit, and guarded against the idle close.
#include "platform/clock.h"
#include "tests/scanner/engine/EngineFixture.h"

#include <gtest/gtest.h>

namespace {

using QVRestScan::kIOSessionIdleDelayMs;

constexpr DWORD kIdle = kIOSessionIdleDelayMs;

class IOSessionTest : public qvtest::EngineFixture {
protected:
    void SetUp() override {
        EngineFixture::SetUp();
        ASSERT_EQ(S_OK, m_engine->Init());
    }
    void TearDown() override {
        m_engine->Deinit();
        EngineFixture::TearDown();
    }
    int Opens() const { return m_script.openSessions.load(); }
    int Closes() const { return m_script.closeSessions.load(); }
};

TEST_F(IOSessionTest, OpensOnceAndClosesAfterTheIdleDelay) {
    plat::clock::VirtualClock clock(1000);
    m_engine->Lock();
    m_engine->Unlock();
    Sleep(kIdle - 1000);
    m_engine->Lock();  // within the delay: the session is still open, and the delay starts again
    EXPECT_EQ(1, Opens());
    m_engine->Unlock();
    Sleep(kIdle - 1000);
    EXPECT_EQ(0, Closes());
    EXPECT_TRUE(m_engine->IsIOSessionOpen());
    Sleep(2000);
    EXPECT_EQ(1, Closes());
    EXPECT_FALSE(m_engine->IsIOSessionOpen());

    // The count back at 0: the next Lock opens again. The idle close does not look at the count,
    // and a Lock that finds the count above 0 does not reopen.
    m_engine->Lock();
    m_engine->Lock();
    EXPECT_EQ(2, Opens());
    Sleep(kIdle + 1000);
    EXPECT_EQ(2, Closes());
    m_engine->Lock();
    EXPECT_EQ(2, Opens());
    EXPECT_EQ(3, m_engine->IOSessionLockCount());
    for (int i = 0; i < 4; ++i) m_engine->Unlock();  // one more than taken: stays at 0
    EXPECT_EQ(0, m_engine->IOSessionLockCount());
    m_engine->Lock();
    EXPECT_EQ(3, Opens());
}

TEST_F(IOSessionTest, ReadScanKeepsTheSessionOpen) {
    plat::clock::VirtualClock clock(1000);
    m_engine->Lock();
    m_engine->Unlock();
    BYTE byte = 0;
    ULONG read = 77;
    for (int i = 0; i < 12; ++i) {
        Sleep(kIdle / 3);
        EXPECT_EQ(S_OK, m_engine->ReadScan(&byte, 0, &read));
    }
    EXPECT_EQ(77u, read);  // a request of 0 bytes leaves the count alone
    EXPECT_EQ(0, Closes());
    Sleep(kIdle + 1);
    EXPECT_EQ(1, Closes());
}

TEST_F(IOSessionTest, AFailedOpenCountsTheLockAndIsTriedAgainAtCountZero) {
    plat::clock::VirtualClock clock(1000);
    m_script.openResult = E_FAIL;
    m_engine->Lock();
    m_engine->Lock();
    EXPECT_EQ(1, Opens());
    EXPECT_FALSE(m_engine->IsIOSessionOpen());
    EXPECT_EQ(2, m_engine->IOSessionLockCount());
    Sleep(kIdle + 1);
    EXPECT_EQ(0, Closes());  // nothing open, nothing closed
    m_engine->Unlock();
    m_engine->Unlock();
    m_script.openResult = S_OK;
    m_engine->Lock();
    EXPECT_EQ(2, Opens());
    EXPECT_TRUE(m_engine->IsIOSessionOpen());
}

TEST_F(IOSessionTest, DestroyingTheEngineEndsTheWaitingThreadAtOnce) {
    plat::clock::VirtualClock clock(1000);
    m_engine->Lock();
    const uint64_t before = plat::clock::Now();
    m_engine->Deinit();
    m_engine.reset();
    EXPECT_EQ(before, plat::clock::Now());
    m_engine = std::make_unique<QVRestScan::CRestScan2>();  // never locked: no thread to wait for
    m_engine.reset();
    EXPECT_EQ(before, plat::clock::Now());
    m_engine = std::make_unique<QVRestScan::CRestScan2>();
}

// Deinit closes a session still open and starts the next initialisation from a count of 0: the
// idle thread then has no session to close, and the next Lock opens one.
TEST_F(IOSessionTest, DeinitClosesTheOpenSessionAndResetsTheCount) {
    plat::clock::VirtualClock clock(1000);
    m_engine->Lock();
    m_engine->Lock();
    m_engine->Deinit();
    EXPECT_EQ(1, Closes());
    EXPECT_FALSE(m_engine->IsIOSessionOpen());
    EXPECT_EQ(0, m_engine->IOSessionLockCount());
    EXPECT_EQ(0, m_script.services.load());

    ASSERT_EQ(S_OK, m_engine->Init());
    Sleep(2 * kIdle);
    EXPECT_EQ(1, Closes()) << "a CloseSession without its OpenSession";
    m_engine->Lock();
    EXPECT_EQ(2, Opens());
    m_engine->Unlock();
    m_engine->Deinit();
    EXPECT_EQ(2, Closes());
    EXPECT_EQ(0, m_script.callsOnDeadService.load());
    ASSERT_EQ(S_OK, m_engine->Init());
}

// The idle close and Deinit's release of the scan service meet at the same moment, again and
// again: the service is never used after its release and every close matches an open.
TEST_F(IOSessionTest, IdleCloseAndDeinitExcludeEachOther) {
    plat::clock::VirtualClock clock(1000);
    for (int round = 0; round < 20; ++round) {
        m_engine->Lock();
        m_engine->Unlock();
        Sleep(kIdle);  // wakes together with the idle thread's time-out
        m_engine->Deinit();
        ASSERT_EQ(S_OK, m_engine->Init());
    }
    EXPECT_EQ(20, Opens());
    EXPECT_EQ(20, Closes());
    EXPECT_EQ(0, m_script.callsOnDeadService.load());
}

}  // namespace
