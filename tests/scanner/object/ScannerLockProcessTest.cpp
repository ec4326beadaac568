// The scanner lock between processes: a second process waiting for a device this process holds
// gets error 5 when its wait runs out, and takes the lock once this process unlocks it or closes
// its session.
#include "tests/scanner/object/ScannerObjectTest.h"
#include "tests/support/ChildProcess.h"

#include <string>

namespace scannertest {
namespace {

// Runs the helper with the test's platform root; its exit code, or -1.
int RunHelper(const std::string& root, const std::string& device, int type, DWORD timeoutMs) {
    return qvtest::RunWithRoot({QVTEST_LOCK_HELPER, device, std::to_string(type), std::to_string(timeoutMs)}, root);
}

TEST_F(ScannerObjectTest, AnotherProcessWaitsForTheLockThisProcessHolds) {
    ScannerRef scanner = Create();
    ULONG handle = Open(scanner, u"0000");
    ULONG error = 0;
    ASSERT_EQ(scanner->LockScanner(handle, SCANNER_LOCK_PROCESS, 0, &error), S_OK);
    DWORD start = GetTickCount();
    EXPECT_EQ(RunHelper(m_root.Path(), "0000", SCANNER_LOCK_PROCESS, 4 * kStepMs), 5);
    EXPECT_GE(GetTickCount() - start, 4 * kStepMs);
    // Another device is not held.
    EXPECT_EQ(RunHelper(m_root.Path(), "NetDevice-0001", SCANNER_LOCK_PROCESS, 0), 0);
    ASSERT_EQ(scanner->UnlockScanner(handle, &error), S_OK);
    EXPECT_EQ(RunHelper(m_root.Path(), "\\\\.\\usbscan0", SCANNER_LOCK_PROCESS, 4 * kStepMs), 0);

    // Closing the last open of the session gives the lock up too.
    ASSERT_EQ(scanner->LockScanner(handle, SCANNER_LOCK_THREAD, 0, &error), S_OK);
    EXPECT_EQ(RunHelper(m_root.Path(), "0000", SCANNER_LOCK_THREAD, kStepMs), 5);
    ASSERT_EQ(scanner->CloseScannerSession(handle, &error), S_OK);
    EXPECT_EQ(RunHelper(m_root.Path(), "0000", SCANNER_LOCK_THREAD, 4 * kStepMs), 0);
}

}  // namespace
}  // namespace scannertest
