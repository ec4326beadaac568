// Share modes between handles of this process and between processes with the same root.
#include "FilesTestSupport.h"

#include "platform/paths.h"
#include "tests/support/ScopedRoot.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <thread>
#include <vector>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

// The process environment, passed to posix_spawn so each child runs with this process's
// environment.
extern char** environ;

namespace {

using filestest::WriteBytes;

// Each test gets its own root member and a one-byte file at path, written by SetUp before the test
// body runs.
class ShareModeTest : public ::testing::Test {
protected:
    qvtest::ScopedRoot root;
    const std::u16string path = u"C:\\shared.log";
    // The file must exist because Open uses OPEN_EXISTING; if the write fails, ASSERT_TRUE stops
    // the test before any open is tried.
    void SetUp() override { ASSERT_TRUE(WriteBytes(path, "x")); }
    // Opens the existing file with the given access and share mode and never creates it; on
    // failure it returns INVALID_HANDLE_VALUE and the reason is left in GetLastError.
    HANDLE Open(DWORD access, DWORD share) {
        return CreateFileW(path.c_str(), access, share, nullptr, OPEN_EXISTING, 0, nullptr);
    }
};

// Short names keep each table row on one line; FILE_READ_ATTRIBUTES is spelled out because it has
// no alias.
constexpr DWORD R = GENERIC_READ, W = GENERIC_WRITE, D = DELETE;
constexpr DWORD SR = FILE_SHARE_READ, SW = FILE_SHARE_WRITE, SD = FILE_SHARE_DELETE;

// A second open succeeds only if the first handle shares every access the second asks for, and the
// second shares every access the first holds. For example, in {R, SR|SW, W, SW}, writing is shared
// by the first handle, but the second does not share reading, which the first holds, so it fails.
TEST_F(ShareModeTest, SecondOpenIsCheckedAgainstTheFirst) {
    struct Case {
        DWORD access1, share1, access2, share2;
        bool secondOpens;
    } cases[] = {
        {W, 0, R, SR | SW | SD, false},             // exclusive holder
        {W, 0, W, 0, false},                        // the log writer against itself
        {R, SR, R, SR, true},                       // readers sharing reading
        {R, SR, W, SR | SW, false},                 // the first does not share writing
        {R, SR | SW, W, SR, true},                  // each allows what the other does
        {R, SR | SW, W, SW, false},                 // the second would deny the first's reading
        {W, SW, W, SW, true},                       // two writers sharing writing
        {D, SR | SW, R, SR | SW | SD, true},        //
        {R, SR | SW, D, SR | SW | SD, false},       // delete access not shared
        {FILE_READ_ATTRIBUTES, 0, W, 0, true},      // no data access takes no part
        {W, 0, FILE_READ_ATTRIBUTES, 0, true},      //
    };
    // Both handles are closed before the next row, so no row depends on handles left open by an
    // earlier one.
    for (const Case& c : cases) {
        HANDLE first = Open(c.access1, c.share1);
        ASSERT_NE(first, INVALID_HANDLE_VALUE);
        HANDLE second = Open(c.access2, c.share2);
        EXPECT_EQ(second != INVALID_HANDLE_VALUE, c.secondOpens)
            << std::hex << c.access1 << "/" << c.share1 << " then " << c.access2 << "/" << c.share2;
        // A failed open must fail for sharing, not for some other reason such as the file not
        // being found.
        if (second == INVALID_HANDLE_VALUE) {
            EXPECT_EQ(GetLastError(), ERROR_SHARING_VIOLATION);
        } else {
            CloseHandle(second);
        }
        CloseHandle(first);
    }
    // Closing the holder lifts its records.
    HANDLE again = Open(W, 0);
    // An exclusive open succeeds only if no handle from the loop is still open.
    EXPECT_NE(again, INVALID_HANDLE_VALUE);
    CloseHandle(again);
}

// Delete and rename both need every open handle to share delete access; the reader below shares
// read and write but not delete.
TEST_F(ShareModeTest, DeletionNeedsSharedDelete) {
    HANDLE reader = Open(R, SR | SW);
    ASSERT_NE(reader, INVALID_HANDLE_VALUE);
    EXPECT_FALSE(DeleteFileW(path.c_str()));
    EXPECT_EQ(GetLastError(), ERROR_SHARING_VIOLATION);
    EXPECT_FALSE(MoveFileExW(path.c_str(), u"C:\\moved.log", 0));
    EXPECT_EQ(GetLastError(), ERROR_SHARING_VIOLATION);
    CloseHandle(reader);

    reader = Open(R, SR | SW | SD);
    ASSERT_NE(reader, INVALID_HANDLE_VALUE);
    // Deletion succeeds while the reader is still open, because that reader shares delete; the
    // file is checked as gone only after the reader is closed.
    EXPECT_TRUE(DeleteFileW(path.c_str()));
    CloseHandle(reader);
    EXPECT_EQ(GetFileAttributesW(path.c_str()), INVALID_FILE_ATTRIBUTES);
}

// Four threads each append fifty lines, and each open has share mode 0, so only one thread holds
// the file at a time; 4 × 50 = 200 newlines must come out.
TEST_F(ShareModeTest, ExclusiveAppendersInManyThreadsLoseNoLine) {
    // The log writer's pattern: open exclusively per line, retry while another holds the file.
    constexpr int kThreads = 4, kLines = 50;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([this, t] {
            for (int i = 0; i < kLines; ++i) {
                HANDLE file;
                // OPEN_ALWAYS creates the file if it is missing; with share 0, any handle another
                // thread holds makes this open fail, and the loop tries again.
                while ((file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_ALWAYS,
                                           FILE_ATTRIBUTE_NORMAL, nullptr)) == INVALID_HANDLE_VALUE) {
                    // Any failure other than a sharing violation ends this thread's lambda, since
                    // ASSERT returns from the function it is in.
                    ASSERT_EQ(GetLastError(), ERROR_SHARING_VIOLATION);
                    std::this_thread::yield();
                }
                LARGE_INTEGER zero{};
                // A new handle starts at offset 0, so without seeking to the end each line would
                // overwrite the start of the file.
                SetFilePointerEx(file, zero, nullptr, FILE_END);
                std::string line = std::to_string(t) + ":" + std::to_string(i) + "\n";
                DWORD written = 0;
                WriteFile(file, line.data(), DWORD(line.size()), &written, nullptr);
                CloseHandle(file);
            }
        });
    }
    for (auto& thread : threads) thread.join();
    std::string text = filestest::ReadBytes(path);
    // The "x" written by SetUp has no newline, so only the 200 appended lines are counted.
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), kThreads * kLines);
    // Each thread's last line, for example "3:49\n", must be present.
    for (int t = 0; t < kThreads; ++t)
        EXPECT_NE(text.find(std::to_string(t) + ":" + std::to_string(kLines - 1) + "\n"), std::string::npos);
}

// A child process of this test program, started with "--hold" or "--try" on a path.
class Child {
public:
    // The child's stdin is the read end of toChild and its stdout is the write end of fromChild;
    // the parent's ends are closed in the child. If a pipe cannot be made, the object is left with
    // pid and descriptors at -1.
    Child(const char* mode, const std::string& path) {
        int toChild[2], fromChild[2];
        if (::pipe(toChild) != 0 || ::pipe(fromChild) != 0) return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, toChild[0], 0);
        posix_spawn_file_actions_adddup2(&actions, fromChild[1], 1);
        posix_spawn_file_actions_addclose(&actions, toChild[1]);
        posix_spawn_file_actions_addclose(&actions, fromChild[0]);
        std::string self = filestest::SelfPath();
        // The child is this same test program, given the mode and the guest path as arguments.
        char* argv[] = {self.data(), const_cast<char*>(mode), const_cast<char*>(path.c_str()), nullptr};
        // A failed spawn leaves m_pid at -1, so Wait later returns -1 without calling waitpid.
        if (::posix_spawn(&m_pid, self.c_str(), &actions, nullptr, argv, environ) != 0) m_pid = -1;
        posix_spawn_file_actions_destroy(&actions);
        ::close(toChild[0]);
        ::close(fromChild[1]);
        // The parent closes the child's ends above, so closing m_input gives the child end of file
        // on stdin, and a read of m_output sees end of file once the child exits.
        m_input = toChild[1];
        m_output = fromChild[0];
    }
    // The input is closed before waiting, so a child that reads until end of input can finish;
    // waitpid is then not left blocking on a child that is still reading.
    ~Child() {
        Release();
        Wait();
        if (m_output >= 0) ::close(m_output);
    }
    // True once the child printed "ready".
    bool Ready() {
        // Reads exactly five bytes. The sixth byte stays zero as the string terminator, and a read
        // returning 0 or less means end of file or an error, which counts as not ready.
        char buffer[6] = {};
        size_t got = 0;
        while (got < 5) {
            ssize_t n = ::read(m_output, buffer + got, 5 - got);
            if (n <= 0) return false;
            got += size_t(n);
        }
        return std::string(buffer) == "ready";
    }
    void Release() {
        if (m_input >= 0) ::close(m_input);
        m_input = -1;
    }
    // The child's exit code, or -1.
    int Wait() {
        // A child that never started, or was already waited for, returns the stored status, so the
        // destructor's Wait after a test's Wait gives the same value.
        if (m_pid <= 0) return m_status;
        int status = 0;
        // A child ended by a signal does not exit normally, so m_status stays -1.
        if (::waitpid(m_pid, &status, 0) == m_pid && WIFEXITED(status)) m_status = WEXITSTATUS(status);
        m_pid = -1;
        return m_status;
    }

private:
    pid_t m_pid = -1;
    int m_input = -1, m_output = -1;
    int m_status = -1;
};

TEST_F(ShareModeTest, ExclusiveOpenInAnotherProcessIsRespected) {
    std::string host;
    // The guest path must map to a host path under the root before any child is started.
    ASSERT_EQ(plat::MapToHostPath(path, host), ERROR_SUCCESS);
    {
        // Ready blocks until the child prints "ready", so the opens below come only after the
        // child holds the file.
        Child holder("--hold", "C:\\shared.log");
        ASSERT_TRUE(holder.Ready());
        EXPECT_EQ(Open(W, 0), INVALID_HANDLE_VALUE);
        EXPECT_EQ(GetLastError(), ERROR_SHARING_VIOLATION);
        // The child's hold refuses even a reader that shares read, write and delete.
        EXPECT_EQ(Open(R, SR | SW | SD), INVALID_HANDLE_VALUE);
        EXPECT_EQ(GetLastError(), ERROR_SHARING_VIOLATION);
        // Closing the child's input lets it end, and it must exit with 0.
        holder.Release();
        EXPECT_EQ(holder.Wait(), 0);
    }
    // The child's records died with it.
    HANDLE mine = Open(W, 0);
    // The child is gone, so an exclusive open from this process now succeeds.
    ASSERT_NE(mine, INVALID_HANDLE_VALUE);
    // And the other way round: a child finds this process's exclusive open.
    Child tryer("--try", "C:\\shared.log");
    // The child's exit code is the error from its own open, which is a sharing violation while
    // this process holds the file exclusively.
    EXPECT_EQ(tryer.Wait(), int(ERROR_SHARING_VIOLATION));
    CloseHandle(mine);
    Child again("--try", "C:\\shared.log");
    // After this process's handle is closed, a new child opens the file and exits with 0.
    EXPECT_EQ(again.Wait(), 0);
}

}  // namespace
