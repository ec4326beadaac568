// The private platform root and the tests' root made on it: a root of one case inside a test's own
// gives the process back to the outer one when it ends (whatever order roots end in); the
// processes started on a test's root end before it is removed (given time, else killed and the
// test failed), so that nothing of theirs is written into a root that is gone.
#include <windows.h>

#include "tests/support/ScopedRoot.h"
#include "tools/commandkit/PrivateRoot.h"

#include "platform/root.h"

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;

bool WriteFileOnRoot(const char16_t* path) {
    HANDLE file = CreateFileW(path, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    CloseHandle(file);
    return true;
}

TEST(PrivateRoot, AnInnerRootsEndPutsTheProcessBackOnTheOuterOne) {
    qvkit::PrivateRoot outer;
    ASSERT_FALSE(outer.Path().empty());
    std::string innerPath;
    {
        qvkit::PrivateRoot inner;
        innerPath = inner.Path();
        ASSERT_FALSE(innerPath.empty());
        EXPECT_EQ(plat::RootFolder(), innerPath);
    }
    EXPECT_EQ(plat::RootFolder(), outer.Path());
    EXPECT_TRUE(WriteFileOnRoot(u"C:\\after-inner.txt"));
    EXPECT_TRUE(fs::exists(outer.Path() + "/drives/c/after-inner.txt"));
    EXPECT_FALSE(fs::exists(innerPath));
}

// Roots that do not end in the reverse order of their making: the process stays on the one it is
// on while that lives, and is never put back on a root that has ended.
TEST(PrivateRoot, RootsEndingOutOfOrderLeaveTheProcessOnALivingOne) {
    auto first = std::make_unique<qvkit::PrivateRoot>();
    auto second = std::make_unique<qvkit::PrivateRoot>();
    auto third = std::make_unique<qvkit::PrivateRoot>();
    const std::string secondPath = second->Path(), thirdPath = third->Path();
    second.reset();
    EXPECT_EQ(plat::RootFolder(), thirdPath);
    third.reset();
    EXPECT_EQ(plat::RootFolder(), first->Path());
    first.reset();
    EXPECT_FALSE(fs::exists(secondPath));
    EXPECT_FALSE(fs::exists(thirdPath));
}

// A program started on the root (it has the root in its environment), as the hosts a test's
// spooler or status interface starts are: it waits until the test lets it go (Go), then sleeps for
// `seconds`. Returned once the program runs (the forked copy has this process's first environment,
// without the root), so that a loaded machine cannot end it before it is seen.
struct OnRoot {
    pid_t pid = -1;
    int release = -1;  // closed by Go
    void Go() {
        if (release >= 0) ::close(release);
        release = -1;
    }
};
OnRoot StartOnRoot(const std::string& root, const char* seconds) {
    OnRoot started;
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) return started;
    const std::string script = std::string("read line; exec sleep ") + seconds;
    started.pid = ::fork();
    if (started.pid == 0) {
        ::dup2(ends[0], 0);
        ::execl("/bin/sh", "sh", "-c", script.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::close(ends[0]);
    started.release = ends[1];
    const auto guard = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (started.pid > 0 && qvtest::ProcessesOnRoot(root) != std::vector<int>{started.pid} &&
           std::chrono::steady_clock::now() < guard)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_EQ(qvtest::ProcessesOnRoot(root), std::vector<int>{started.pid});
    return started;
}

TEST(ScopedRoot, ItsProcessesEndBeforeItIsRemoved) {
    OnRoot child;
    std::string path;
    {
        qvtest::ScopedRoot root;
        path = root.Path();
        child = StartOnRoot(path, "0.5");
        ASSERT_GT(child.pid, 0);
        child.Go();
    }
    int status = 0;
    EXPECT_EQ(::waitpid(child.pid, &status, WNOHANG), child.pid) << "the root was removed while its process ran";
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_FALSE(fs::exists(path));
}

TEST(ScopedRoot, AProcessThatDoesNotEndIsKilledAndFailsTheTest) {
    OnRoot child;
    EXPECT_NONFATAL_FAILURE(
        {
            qvtest::ScopedRoot root(300);
            child = StartOnRoot(root.Path(), "600");
        },
        "still ran 300 ms after its test ended");
    child.Go();
    ASSERT_GT(child.pid, 0);
    int status = 0;
    EXPECT_EQ(::waitpid(child.pid, &status, WNOHANG), child.pid) << "not killed";
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
    if (::kill(child.pid, SIGKILL) == 0) ::waitpid(child.pid, &status, 0);
}

// A process is followed by its id and its start time: one whose id names another process by the
// time the root ends (the one seen ended and the id was given again; handed here as a later start
// time of the process that has the id) is neither waited for nor killed, while the process seen
// itself is.
TEST(ScopedRoot, AnIdGivenToAnotherProcessIsNeitherWaitedForNorKilled) {
    for (const bool same : {true, false}) {
        SCOPED_TRACE(same ? "the process seen" : "another process given its id");
        const pid_t pid = ::fork();
        if (pid == 0) {
            ::execl("/bin/sleep", "sleep", "600", static_cast<char*>(nullptr));
            ::_exit(127);
        }
        ASSERT_GT(pid, 0);
        const unsigned long long started = qvtest::StartTimeOf(pid);  // set by the fork, kept by the exec
        EXPECT_NE(started, 0u);
        const auto followed = [&](unsigned long long asStarted) {
            qvtest::ScopedRoot root(300);
            root.Processes().Follow({pid, asStarted});
        };
        if (same)
            EXPECT_NONFATAL_FAILURE(followed(started), "still ran 300 ms after its test ended");
        else
            followed(started + 1);
        int status = 0;
        const pid_t ended = ::waitpid(pid, &status, WNOHANG);
        EXPECT_EQ(ended, same ? pid : 0) << (same ? "not killed" : "killed");
        if (ended == 0 && ::kill(pid, SIGKILL) == 0) ::waitpid(pid, &status, 0);
    }
}

}  // namespace
