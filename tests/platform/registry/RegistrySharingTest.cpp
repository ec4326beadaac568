// The registry is shared between processes with the same root: a child's writes are seen by the
// parent (also through keys it opened before), a later change reaches a waiting child, and two
// processes writing at once lose nothing.
#include <windows.h>

#include "platform/unique_hkey.h"
#include "tests/platform/registry/RegistryTestUtil.h"
#include "tests/support/ScopedRoot.h"

#include <gtest/gtest.h>

#include <chrono>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>

// Passed to each child, so the helper gets the parent's environment and with it the platform root.
extern char** environ;

using namespace regtest;

namespace {

// Starts the helper; the platform root reaches it through the environment.
pid_t StartChild(std::initializer_list<const char*> args) {
    // argv[0] is the helper path, and the list ends with a null pointer as posix_spawn needs.
    std::vector<char*> argv{const_cast<char*>(QV_REGISTRY_CHILD)};
    for (const char* arg : args) argv.push_back(const_cast<char*>(arg));
    argv.push_back(nullptr);
    pid_t pid = -1;
    // EXPECT rather than ASSERT, since this function returns a value.
    EXPECT_EQ(0, ::posix_spawn(&pid, QV_REGISTRY_CHILD, nullptr, nullptr, argv.data(), environ));
    return pid;
}

int WaitChild(pid_t pid) {
    int status = 0;
    if (::waitpid(pid, &status, 0) != pid) return -1;
    // Exit codes are 0 to 255, so -1 for a failed wait or an abnormal end is never mistaken for
    // one.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

class RegistrySharing : public ::testing::Test {
protected:
    qvtest::ScopedRoot m_root;
};

// The parent reads Child and fails to open Made before spawning, so the child's writes have to
// replace what the parent already read.
TEST_F(RegistrySharing, ChildWritesAreSeenByTheParent) {
    auto key = Create(HKEY_CURRENT_USER, u"Software\\Shared");
    ASSERT_EQ(ERROR_SUCCESS, SetDword(key.get(), u"Child", 1));
    ASSERT_EQ(1u, Query(key.get(), u"Child").Dword());
    plat::unique_hkey missing;
    ASSERT_EQ(ERROR_FILE_NOT_FOUND, RegOpenKeyExW(key.get(), u"Made", 0, KEY_READ, missing.put()));

    ASSERT_EQ(0, WaitChild(StartChild({"write", "42"})));
    EXPECT_EQ(42u, Query(key.get(), u"Child").Dword()) << "through the key opened before";
    EXPECT_EQ(ERROR_SUCCESS, RegOpenKeyExW(key.get(), u"Made", 0, KEY_READ, missing.put()))
        << "a key missing a moment ago (and cached as missing) appears";
}

TEST_F(RegistrySharing, LaterChangeReachesAWaitingChild) {
    auto key = Create(HKEY_CURRENT_USER, u"Software\\Shared");
    ASSERT_EQ(ERROR_SUCCESS, SetDword(key.get(), u"Stage", 1));
    pid_t child = StartChild({"wait"});
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    // Polls every 2 ms, for 5 s at most, until the child answers stage 1.
    while (Query(key.get(), u"Ready").Dword() != 1 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    ASSERT_EQ(1u, Query(key.get(), u"Ready").Dword()) << "the child has read the first stage";
    // Stage 2 is written only after Ready, so the child has already seen stage 1 and must notice
    // this later change.
    ASSERT_EQ(ERROR_SUCCESS, SetDword(key.get(), u"Stage", 2));
    ASSERT_EQ(0, WaitChild(child));
    EXPECT_EQ(1u, Query(key.get(), u"Ack").Dword());
}

TEST_F(RegistrySharing, ProcessesWritingAtOnceLoseNothing) {
    auto key = Create(HKEY_CURRENT_USER, u"Software\\Shared\\Burst");
    pid_t a = StartChild({"burst", "a"});
    pid_t b = StartChild({"burst", "b"});
    for (int i = 0; i < 50; ++i) {
        // p, then the ones digit, then the tens digit, so all 50 names differ; they are written
        // while both children write.
        const char16_t name[] = {u'p', char16_t(u'0' + i % 10), char16_t(u'0' + i / 10), 0};
        ASSERT_EQ(ERROR_SUCCESS, SetDword(key.get(), name, 1));
    }
    ASSERT_EQ(0, WaitChild(a));
    ASSERT_EQ(0, WaitChild(b));
    DWORD values = 0;
    ASSERT_EQ(ERROR_SUCCESS, RegQueryInfoKeyW(key.get(), nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &values,
                                              nullptr, nullptr, nullptr, nullptr));
    // 100 values from each child plus the parent's 50.
    EXPECT_EQ(250u, values);
    EXPECT_EQ(99u, Query(key.get(), u"b099").Dword());
}

}  // namespace
