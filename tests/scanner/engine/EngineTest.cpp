// The REST scan engine over the scripted scan service: device-model references, capability and
// geometry queries, the page cycle, feeder jobs and the host's cancel from another thread.
#include "tests/scanner/engine/EngineFixture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace {

constexpr HRESULT kCancelled = static_cast<HRESULT>(0x83E8EBFC);

using EngineTest = qvtest::EngineFixture;

TEST_F(EngineTest, InitAndDeinitArePairedAndAFailedInitTakesNothing) {
    ASSERT_EQ(S_OK, m_engine->Init());
    ASSERT_EQ(S_OK, m_engine->Init());
    EXPECT_EQ(1, m_script.services.load());
    m_engine->Deinit();
    EXPECT_EQ(1, m_script.services.load());
    m_engine->Deinit();
    EXPECT_EQ(0, m_script.services.load());

    QVRestScan::CRestScan2 unnamed;
    EXPECT_EQ(E_INVALIDARG, unnamed.Init());
    unnamed.SetFriendlyName(u"no such scanner");
    EXPECT_EQ(static_cast<HRESULT>(0x83E8E8FA), unnamed.Init());
    EXPECT_EQ(0, m_script.services.load());

    QVDeviceModel::s_bScanServiceFactoryRegistered = false;
    EXPECT_EQ(E_FAIL, m_engine->Init());
    QVDeviceModel::s_bScanServiceFactoryRegistered = true;
}

// The walk-up object holds a device-model reference of its own: the scanner's Init/Deinit and the
// walk-up session open and close in either order.
TEST_F(EngineTest, TheWalkupSessionHoldsItsOwnDeviceModelReference) {
    ASSERT_EQ(S_OK, m_engine->Init());
    QVDeviceModel::IWalkupScan* walkup = nullptr;
    ASSERT_EQ(S_OK, m_engine->OpenWalkupScanSession(&walkup));
    ASSERT_NE(nullptr, walkup);
    EXPECT_EQ(S_OK, m_engine->OpenWalkupScanSession());  // joins
    EXPECT_EQ(1, m_script.walkups.load());
    m_engine->Deinit();
    EXPECT_EQ(1, m_script.services.load());
    m_engine->CloseWalkupScanSession();
    EXPECT_EQ(1, m_script.walkups.load());
    m_engine->CloseWalkupScanSession();
    EXPECT_EQ(0, m_script.walkups.load());
    EXPECT_EQ(0, m_script.services.load());

    // A walk-up object that cannot be made takes no device-model reference.
    m_script.walkupFails = true;
    EXPECT_EQ(E_FAIL, m_engine->OpenWalkupScanSession());
    EXPECT_EQ(0, m_script.services.load());
    // An engine destroyed with its walk-up session open closes it.
    m_script.walkupFails = false;
    ASSERT_EQ(S_OK, m_engine->OpenWalkupScanSession());
    m_engine.reset();
    EXPECT_EQ(0, m_script.walkups.load());
    EXPECT_EQ(0, m_script.services.load());
}

TEST_F(EngineTest, ExtentsInInchesWithTheHeightPatchAndTheMissingFeeder) {
    ASSERT_EQ(S_OK, m_engine->Init());
    struct Case {
        LONG source;
        bool hasAdf;
        LONG maxHeight;
        double maxW, maxH, minW, minH;
    } cases[] = {
        {1, true, 3508, 2550 / 300.0, 3507 / 300.0, 30 / 300.0, 40 / 300.0},
        {1, true, 3509, 2550 / 300.0, 3507 / 300.0, 30 / 300.0, 40 / 300.0},
        {1, true, 3510, 2550 / 300.0, 3510 / 300.0, 30 / 300.0, 40 / 300.0},
        {2, true, 4200, 2550 / 300.0, 4200 / 300.0, 30 / 300.0, 40 / 300.0},
        {2, false, 4200, 100.0, 100.0, 10.0, 10.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.maxHeight);
        m_script.hasAdf = c.hasAdf;
        m_script.maxHeight = c.maxHeight;
        double maxW = 0, maxH = 0, minW = 0, minH = 0;
        EXPECT_EQ(S_OK, m_engine->GetExtents(c.source, &maxW, &maxH, &minW, &minH));
        EXPECT_DOUBLE_EQ(c.maxW, maxW);
        EXPECT_DOUBLE_EQ(c.maxH, maxH);
        EXPECT_DOUBLE_EQ(c.minW, minW);
        EXPECT_DOUBLE_EQ(c.minH, minH);
    }
    m_engine->Deinit();
    EXPECT_EQ(0, m_script.capabilities.load());
}

TEST_F(EngineTest, FeederQueriesAndTheSourceTheyLeaveSelected) {
    ASSERT_EQ(S_OK, m_engine->Init());
    LONG value = 0;
    EXPECT_EQ(S_OK, m_engine->GetMaxOpticalResolution(1, &value));
    EXPECT_EQ(1200, value);
    BYTE flag = 0;
    EXPECT_EQ(S_OK, m_engine->IsAdfSupported(&flag));
    EXPECT_EQ(1, flag);
    EXPECT_EQ(S_OK, m_engine->GetMaxXRes(&value));  // answers for the feeder selected last
    EXPECT_EQ(600, value);
    EXPECT_EQ(S_OK, m_engine->GetMaxAdfPages(&value));
    EXPECT_EQ(35, value);

    m_script.hasAdf = false;
    EXPECT_EQ(S_OK, m_engine->IsAdfSupported(&flag));
    EXPECT_EQ(0, flag);
    EXPECT_TRUE(FAILED(m_engine->GetMaxXRes(&value)));
    EXPECT_EQ(S_OK, m_engine->GetMaxAdfPages(&value));
    EXPECT_EQ(1, value);
    flag = 1;
    EXPECT_EQ(S_OK, m_engine->IsAdfReady(&flag));
    EXPECT_EQ(0, flag);

    // A query that needs a job makes one for itself and destroys it again.
    m_script.hasAdf = true;
    EXPECT_EQ(S_OK, m_engine->IsAdfReady(&flag));
    EXPECT_EQ(1, flag);
    EXPECT_EQ(1, m_engine->GetPageNumber());
    EXPECT_EQ(2, m_script.jobsMade.load());
    EXPECT_EQ(0, m_script.jobs.load());
    m_engine->Deinit();
}

TEST_F(EngineTest, PageCycleOfARawPage) {
    ASSERT_EQ(S_OK, m_engine->Init());
    m_script.page.assign(1000, 0x5A);
    QVDeviceModel::IScanJob* job = nullptr;
    ASSERT_EQ(S_OK, m_engine->GetScanJob(&job));
    job->set_XResolution(300);
    ASSERT_EQ(S_OK, m_engine->StartScan());
    std::vector<BYTE> buffer(600);
    ULONG read = 0;
    EXPECT_EQ(S_OK, m_engine->ReadScan(buffer.data(), 600, &read));
    EXPECT_EQ(600u, read);
    EXPECT_EQ(S_FALSE, m_engine->ReadScan(buffer.data(), 600, &read));
    EXPECT_EQ(400u, read);
    m_engine->SetCancel(1);
    BYTE frontPanel = 7;
    EXPECT_EQ(S_OK, m_engine->StopScan(&frontPanel, FALSE));
    EXPECT_EQ(1, frontPanel);                  // the job reports the host's cancel
    EXPECT_FALSE(m_script.jobCancel.load());   // and a finished non-feeder page clears it
    m_engine->ReleaseScanJob();
    EXPECT_EQ(0, m_script.jobs.load());
    EXPECT_EQ(S_OK, m_engine->StopScan(&frontPanel, FALSE));  // no job: nothing to stop
    m_engine->Deinit();
}

TEST_F(EngineTest, CancelledStartsAndTheApplicationFeederJob) {
    ASSERT_EQ(S_OK, m_engine->Init());
    m_script.startResult = kCancelled;
    EXPECT_EQ(S_FALSE, m_engine->StartScan());
    m_script.startResult = static_cast<HRESULT>(0x83E8EBF8);
    EXPECT_EQ(static_cast<HRESULT>(0x83E8EBF8), m_engine->StartScan());
    m_engine->ReleaseScanJob();

    m_script.startResult = S_OK;
    m_script.adfInProgress = true;
    m_engine->StartAdfJob();
    EXPECT_EQ(S_OK, m_engine->StartScan());
    m_script.stopResult = kCancelled;
    BYTE frontPanel = 0;
    EXPECT_EQ(kCancelled, m_engine->StopScan(&frontPanel, FALSE));
    EXPECT_EQ(S_FALSE, m_engine->StartScan());
    EXPECT_EQ(S_FALSE, m_engine->StartScan());
    m_engine->EndAdfJob();
    EXPECT_EQ(1, m_script.abortScans.load());
    EXPECT_EQ(0, m_script.jobs.load());
    m_script.stopResult = S_OK;
    EXPECT_EQ(S_OK, m_engine->StartScan());
    m_engine->ReleaseScanJob();
    m_engine->Deinit();
}

// A cancel from another thread reaches a job whose start is waiting on the device, without waiting
// for that start.
TEST_F(EngineTest, CancelReachesARunningStart) {
    ASSERT_EQ(S_OK, m_engine->Init());
    m_script.startWaitsForCancel = true;
    QVDeviceModel::IScanJob* job = nullptr;
    ASSERT_EQ(S_OK, m_engine->GetScanJob(&job));
    std::atomic<HRESULT> started{E_PENDING};
    std::thread scan([&] { started = m_engine->StartScan(); });
    while (m_script.setCancels.load() == 0) {
        Sleep(5);
        m_engine->SetCancel(1);
    }
    scan.join();
    EXPECT_EQ(S_FALSE, started.load());
    m_engine->ReleaseScanJob();
    m_engine->Deinit();
}

// Cancels from another thread while jobs are made, run and released, over and over: the cancel
// holds its own reference, so it never reaches a released job.
TEST_F(EngineTest, CancelFromAnotherThreadWhileJobsComeAndGo) {
    ASSERT_EQ(S_OK, m_engine->Init());
    m_script.page.assign(64, 1);
    std::atomic<bool> done{false};
    std::thread canceller([&] {
        for (BYTE flag = 0; !done.load(); flag ^= 1) m_engine->SetCancel(flag);
    });
    for (int i = 0; i < 300; ++i) {
        QVDeviceModel::IScanJob* job = nullptr;
        ASSERT_EQ(S_OK, m_engine->GetScanJob(&job));
        m_engine->StartScan();
        BYTE buffer[64];
        ULONG read = 0;
        m_engine->ReadScan(buffer, sizeof buffer, &read);
        BYTE frontPanel = 0;
        m_engine->StopScan(&frontPanel, FALSE);
        m_engine->ReleaseScanJob();
    }
    done = true;
    canceller.join();
    EXPECT_EQ(0, m_script.jobs.load());
    m_engine->Deinit();
}

}  // namespace
