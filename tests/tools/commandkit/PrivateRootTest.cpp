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
// spooler or status interface starts are: `seconds` of sleep. Returns once the program runs (the
// forked copy has this process's first environment, without the root).
pid_t StartOnRoot(const std::string& root, const char* seconds) {
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::execl("/bin/sleep", "sleep", seconds, static_cast<char*>(nullptr));
        ::_exit(127);
    }
    const auto guard = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (pid > 0 && qvtest::ProcessesOnRoot(root) != std::vector<int>{pid} && std::chrono::steady_clock::now() < guard)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_EQ(qvtest::ProcessesOnRoot(root), std::vector<int>{pid});
    return pid;
}

TEST(ScopedRoot, ItsProcessesEndBeforeItIsRemoved) {
    pid_t child = -1;
    std::string path;
    {
        qvtest::ScopedRoot root;
        path = root.Path();
        child = StartOnRoot(path, "0.5");
        ASSERT_GT(child, 0);
    }
    int status = 0;
    EXPECT_EQ(::waitpid(child, &status, WNOHANG), child) << "the root was removed while its process ran";
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_FALSE(fs::exists(path));
}

TEST(ScopedRoot, AProcessThatDoesNotEndIsKilledAndFailsTheTest) {
    pid_t child = -1;
    EXPECT_NONFATAL_FAILURE(
        {
            qvtest::ScopedRoot root(300);
            child = StartOnRoot(root.Path(), "600");
        },
        "still ran 300 ms after its test ended");
    ASSERT_GT(child, 0);
    int status = 0;
    EXPECT_EQ(::waitpid(child, &status, WNOHANG), child) << "not killed";
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
    if (::kill(child, SIGKILL) == 0) ::waitpid(child, &status, 0);
}

}  // namespace
