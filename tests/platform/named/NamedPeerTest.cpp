// Two processes meeting on one named event, one named mutex and one named file mapping.
#include <windows.h>

#include "tests/support/ScopedRoot.h"

#include <gtest/gtest.h>

#include <cstring>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <vector>

extern char** environ;

namespace {

// Starts the peer program with `args`; it finds the platform root through QV_PLATFORM_ROOT,
// which ScopedRoot has set.
pid_t StartPeer(std::vector<std::string> args) {
    args.insert(args.begin(), QV_NAMED_PEER);
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    if (::posix_spawn(&pid, QV_NAMED_PEER, nullptr, nullptr, argv.data(), environ) != 0) return -1;
    return pid;
}

int ExitCodeOf(pid_t pid) {
    int status = 0;
    if (::waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
}

class NamedPeerTest : public ::testing::Test {
protected:
    qvtest::ScopedRoot m_root;
};

TEST_F(NamedPeerTest, EventsCarryASignalBothWays) {
    HANDLE go = CreateEventW(nullptr, FALSE, FALSE, u"Local\\qv-go");
    HANDLE reply = CreateEventW(nullptr, TRUE, FALSE, u"Global\\qv-reply");
    ASSERT_TRUE(go && reply);
    pid_t peer = StartPeer({"event-reply", "qv-go", "Global\\qv-reply"});
    ASSERT_GT(peer, 0);
    EXPECT_EQ(WaitForSingleObject(reply, 200), WAIT_TIMEOUT);  // the peer waits for us first
    SetEvent(go);
    EXPECT_EQ(WaitForSingleObject(reply, 10000), WAIT_OBJECT_0);
    EXPECT_EQ(ExitCodeOf(peer), 0);
    EXPECT_EQ(WaitForSingleObject(go, 0), WAIT_TIMEOUT);  // the peer's wait consumed it
    CloseHandle(go);
    CloseHandle(reply);
}

TEST_F(NamedPeerTest, MutexOfAProcessThatDiedIsAbandonedToTheNextWaiter) {
    HANDLE mutex = CreateMutexW(nullptr, FALSE, u"qv-mutex");
    HANDLE held = CreateEventW(nullptr, TRUE, FALSE, u"qv-held");
    ASSERT_TRUE(mutex && held);
    pid_t peer = StartPeer({"mutex-die", "qv-mutex", "qv-held"});
    ASSERT_GT(peer, 0);
    ASSERT_EQ(WaitForSingleObject(held, 10000), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(mutex, 0), WAIT_TIMEOUT);
    // Blocked while the peer still holds it; it dies without releasing.
    EXPECT_EQ(WaitForSingleObject(mutex, 10000), WAIT_ABANDONED_0);
    EXPECT_EQ(ExitCodeOf(peer), 0);
    // We own it now, once; afterwards it is an ordinary mutex again.
    EXPECT_TRUE(ReleaseMutex(mutex));
    EXPECT_FALSE(ReleaseMutex(mutex));
    EXPECT_EQ(GetLastError(), ERROR_NOT_OWNER);
    EXPECT_EQ(WaitForSingleObject(mutex, 0), WAIT_OBJECT_0);
    ReleaseMutex(mutex);
    CloseHandle(mutex);
    CloseHandle(held);
}

TEST_F(NamedPeerTest, MappingBytesAreSeenByTheOtherProcess) {
    HANDLE mapping = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 8192, u"qv-map");
    ASSERT_NE(mapping, nullptr);
    auto* view = static_cast<char*>(MapViewOfFile(mapping, FILE_MAP_ALL_ACCESS, 0, 0, 0));
    ASSERT_NE(view, nullptr);
    std::strcpy(view, "from the parent");
    pid_t peer = StartPeer({"mapping", "qv-map"});
    ASSERT_GT(peer, 0);
    EXPECT_EQ(ExitCodeOf(peer), 0);
    EXPECT_STREQ(view + 4096, "from the child");
    UnmapViewOfFile(view);
    CloseHandle(mapping);
}

TEST_F(NamedPeerTest, NameLeftByADeadProcessIsGone) {
    pid_t peer = StartPeer({"create-die", "qv-orphan"});
    ASSERT_GT(peer, 0);
    EXPECT_EQ(ExitCodeOf(peer), 0);
    EXPECT_EQ(OpenEventW(SYNCHRONIZE, FALSE, u"qv-orphan"), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
    // And the name is free for a new object of any kind.
    HANDLE mutex = CreateMutexW(nullptr, FALSE, u"qv-orphan");
    EXPECT_NE(mutex, nullptr);
    EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
    CloseHandle(mutex);
}

}  // namespace
