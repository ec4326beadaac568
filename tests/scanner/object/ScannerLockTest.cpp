// The scanner lock through the scanner object: re-entry by the owning thread or process, waits
// that time out with error 5, type mismatches, unlocking without a lock, the engine's I/O session
// kept for network devices, threads of one process taking a PROCESS lock together, and the lock
// released when its session's last open closes, whichever thread holds it.
#include "tests/scanner/object/ScannerObjectTest.h"

#include <atomic>
#include <thread>

namespace scannertest {
namespace {

// The scanner lock's semaphore of device 0000, as another process sees it.
HANDLE OpenDeviceSemaphore() {
    return OpenSemaphoreW(SYNCHRONIZE | SEMAPHORE_MODIFY_STATE, FALSE, u"Global\\0000");
}

TEST_F(ScannerObjectTest, ThreadLocksReenterAndKeepOtherThreadsOut) {
    ScannerRef scanner = Create();
    ULONG handle = Open(scanner, u"0000", 1);
    ULONG error = 0;
    ASSERT_EQ(scanner->LockScanner(handle, SCANNER_LOCK_THREAD, 0, &error), S_OK);
    ASSERT_EQ(scanner->LockScanner(handle, SCANNER_LOCK_THREAD, 0, &error), S_OK);
    auto session = CScannerSessionRecord::FindSessionByHandle(handle);
    EXPECT_EQ(session->GetLock().GetLockCount(), 2);
    // A PROCESS lock while a THREAD lock is held fails at once.
    DWORD start = GetTickCount();
    EXPECT_EQ(scanner->LockScanner(handle, SCANNER_LOCK_PROCESS, 20 * kStepMs, &error), E_FAIL);
    EXPECT_EQ(error, GERR_SCANNER_LOCK_FAILED);
    EXPECT_LT(GetTickCount() - start, 10 * kStepMs);

    ULONG otherResult = 0, otherError = 0, otherUnlock = 0;
    BYTE state = 0;
    HRESULT lockedCall = S_OK;
    std::thread other([&] {
        otherResult = static_cast<ULONG>(scanner->LockScanner(handle, SCANNER_LOCK_THREAD, 2 * kStepMs, &otherError));
        lockedCall = scanner.As<ILampInstantWarmup>(IID_ILampInstantWarmup)
                         ->GetLampInstantWarmupState(handle, &state, &otherUnlock);
    });
    other.join();
    EXPECT_EQ(static_cast<HRESULT>(otherResult), E_FAIL);
    EXPECT_EQ(otherError, GERR_SCANNER_LOCK_FAILED);
    EXPECT_EQ(lockedCall, E_FAIL);
    EXPECT_EQ(otherUnlock, GERR_SCANNER_NOT_LOCKED);

    EXPECT_EQ(scanner->UnlockScanner(handle, &error), S_OK);
    EXPECT_EQ(scanner->UnlockScanner(handle, &error), S_OK);
    EXPECT_EQ(scanner->UnlockScanner(handle, &error), E_FAIL);
    EXPECT_EQ(error, GERR_SCANNER_NOT_LOCKED);
    // A USB session leaves the engine's I/O session alone.
    EXPECT_EQ(m_engines.Ledger().locks, 0);
    EXPECT_EQ(scanner->CloseScannerSession(handle, &error), S_OK);
}

TEST_F(ScannerObjectTest, NetworkSessionsHoldTheEnginesIoSessionWhileLocked) {
    ScannerRef scanner = Create();
    ULONG handle = Open(scanner, u"0001", 5);
    ULONG error = 0;
    ASSERT_EQ(scanner->LockScanner(handle, SCANNER_LOCK_PROCESS, 0, &error), S_OK);
    ASSERT_EQ(scanner->UnlockScanner(handle, &error), S_OK);
    EXPECT_EQ(m_engines.Ledger().locks, 1);
    EXPECT_EQ(m_engines.Ledger().unlocks, 1);
    EXPECT_EQ(scanner->CloseScannerSession(handle, &error), S_OK);
}

TEST_F(ScannerObjectTest, ClosingTheLastOpenReleasesAHeldLock) {
    for (LONG type : {SCANNER_LOCK_PROCESS, SCANNER_LOCK_THREAD}) {
        ScannerRef scanner = Create();
        ULONG handle = Open(scanner, u"0000");
        ULONG error = 0;
        ASSERT_EQ(scanner->LockScanner(handle, static_cast<USHORT>(type), 0, &error), S_OK);
        ASSERT_EQ(scanner->LockScanner(handle, static_cast<USHORT>(type), 0, &error), S_OK);
        HANDLE semaphore = OpenDeviceSemaphore();
        ASSERT_NE(semaphore, nullptr);
        EXPECT_EQ(WaitForSingleObject(semaphore, 0), WAIT_TIMEOUT);
        ASSERT_EQ(scanner->CloseScannerSession(handle, &error), S_OK);
        EXPECT_EQ(WaitForSingleObject(semaphore, 0), WAIT_OBJECT_0) << type;
        ReleaseSemaphore(semaphore, 1, nullptr);
        CloseHandle(semaphore);
    }
}

TEST_F(ScannerObjectTest, AThreadLockClosedFromAnotherThreadReleasesTheSemaphore) {
    ScannerRef scanner = Create();
    ULONG handle = Open(scanner, u"0000");
    HANDLE semaphore = OpenDeviceSemaphore();
    ASSERT_NE(semaphore, nullptr);
    std::thread owner([&] {
        ULONG error = 0;
        EXPECT_EQ(scanner->LockScanner(handle, SCANNER_LOCK_THREAD, 0, &error), S_OK);
    });
    owner.join();
    EXPECT_EQ(WaitForSingleObject(semaphore, 0), WAIT_TIMEOUT);
    ULONG error = 0;
    ASSERT_EQ(scanner->CloseScannerSession(handle, &error), S_OK);
    EXPECT_EQ(WaitForSingleObject(semaphore, 0), WAIT_OBJECT_0);
    ReleaseSemaphore(semaphore, 1, nullptr);
    // The device can be opened and locked again.
    handle = Open(scanner, u"0000");
    EXPECT_EQ(scanner->LockScanner(handle, SCANNER_LOCK_THREAD, 0, &error), S_OK);
    EXPECT_EQ(scanner->CloseScannerSession(handle, &error), S_OK);
    CloseHandle(semaphore);
}

// Two threads of one process ask for a PROCESS lock while the device is held elsewhere: both
// wait, and both have the lock once it is free.
TEST_F(ScannerObjectTest, ThreadsOfOneProcessTakeAProcessLockTogether) {
    ScannerRef first = Create();
    ScannerRef second = Create();
    ULONG handle = Open(first, u"0000");
    ASSERT_EQ(Open(second, u"0000"), handle);
    HANDLE semaphore = OpenDeviceSemaphore();
    ASSERT_NE(semaphore, nullptr);
    ASSERT_EQ(WaitForSingleObject(semaphore, 0), WAIT_OBJECT_0);  // held by "another process"

    std::atomic<int> started{0};
    HRESULT results[2] = {E_UNEXPECTED, E_UNEXPECTED};
    ULONG errors[2] = {99, 99};
    auto take = [&](int i, ScannerRef& scanner) {
        ++started;
        results[i] = scanner->LockScanner(handle, SCANNER_LOCK_PROCESS, 40 * kStepMs, &errors[i]);
    };
    std::thread a(take, 0, std::ref(first));
    std::thread b(take, 1, std::ref(second));
    while (started < 2) Sleep(1);
    Sleep(4 * kStepMs);  // both are waiting now
    ReleaseSemaphore(semaphore, 1, nullptr);
    a.join();
    b.join();
    EXPECT_EQ(results[0], S_OK);
    EXPECT_EQ(results[1], S_OK);
    EXPECT_EQ(errors[0], 0u);
    EXPECT_EQ(errors[1], 0u);
    auto session = CScannerSessionRecord::FindSessionByHandle(handle);
    EXPECT_EQ(session->GetLock().GetLockCount(), 2);
    // The process holds the device: another holder waits.
    EXPECT_EQ(WaitForSingleObject(semaphore, 0), WAIT_TIMEOUT);
    ULONG error = 0;
    EXPECT_EQ(first->UnlockScanner(handle, &error), S_OK);
    EXPECT_EQ(second->UnlockScanner(handle, &error), S_OK);
    EXPECT_EQ(WaitForSingleObject(semaphore, 0), WAIT_OBJECT_0);
    ReleaseSemaphore(semaphore, 1, nullptr);
    // Each object drove its own engine, never two calls at once on one engine.
    EXPECT_EQ(m_engines.Ledger().concurrentCalls, 0);
    EXPECT_EQ(first->CloseScannerSession(handle, &error), S_OK);
    EXPECT_EQ(second->CloseScannerSession(handle, &error), S_OK);
    CloseHandle(semaphore);
}

// A failed attempt of one thread lets the other take its own turn at the semaphore.
TEST_F(ScannerObjectTest, AProcessLockJoinerTakesOverAFailedAttempt) {
    ScannerRef scanner = Create();
    ULONG handle = Open(scanner, u"0000");
    HANDLE semaphore = OpenDeviceSemaphore();
    ASSERT_NE(semaphore, nullptr);
    ASSERT_EQ(WaitForSingleObject(semaphore, 0), WAIT_OBJECT_0);
    HRESULT shortResult = S_OK, longResult = E_UNEXPECTED;
    ULONG shortError = 0, longError = 0;
    std::thread brief([&] {
        shortResult = scanner->LockScanner(handle, SCANNER_LOCK_PROCESS, 2 * kStepMs, &shortError);
    });
    Sleep(kStepMs / 2);
    std::thread patient([&] {
        longResult = scanner->LockScanner(handle, SCANNER_LOCK_PROCESS, 60 * kStepMs, &longError);
    });
    brief.join();
    EXPECT_EQ(shortResult, E_FAIL);
    EXPECT_EQ(shortError, GERR_SCANNER_LOCK_FAILED);
    Sleep(2 * kStepMs);
    ReleaseSemaphore(semaphore, 1, nullptr);
    patient.join();
    EXPECT_EQ(longResult, S_OK);
    ULONG error = 0;
    EXPECT_EQ(scanner->CloseScannerSession(handle, &error), S_OK);
    CloseHandle(semaphore);
}

}  // namespace
}  // namespace scannertest
