// Writing replaces an INI file whole: readers in this process and in another one never see part of
// a file, writers in several processes lose no key, the file keeps its attributes and refusals,
// and line breaks cannot forge keys.
#include <windows.h>

#include "platform/paths.h"
#include "tests/platform/ini/IniChecks.h"
#include "tests/support/BinaryFiles.h"
#include "tests/support/ScopedRoot.h"

#include <gtest/gtest.h>

#include <atomic>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

// Reads the /proc/self/exe link into a buffer one byte short of full and builds the string from
// the returned length n, because readlink adds no terminator; on failure (n <= 0) the result is
// empty.
std::string SelfPath() {
    char buffer[4096];
    ssize_t n = ::readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    return n > 0 ? std::string(buffer, size_t(n)) : std::string();
}

// This test program started again with the given arguments.
class Child {
public:
    // argv[0] is the program's own path, and the other entries point into `self` and `args`, both
    // of which outlive the posix_spawn call; the list ends with nullptr. If spawning fails, m_pid
    // stays -1, so Running() is false and Wait() returns -1.
    explicit Child(std::vector<std::string> args) {
        std::string self = SelfPath();
        std::vector<char*> argv{self.data()};
        for (auto& arg : args) argv.push_back(arg.data());
        argv.push_back(nullptr);
        if (::posix_spawn(&m_pid, self.c_str(), nullptr, nullptr, argv.data(), environ) != 0) m_pid = -1;
    }
    // Waiting in the destructor reaps the child even when an assertion ends the test early.
    ~Child() { Wait(); }
    bool Running() {
        if (m_pid <= 0) return false;
        int status = 0;
        // With WNOHANG, waitpid returns 0 while the child still runs; any result other than the
        // child's pid counts as still running.
        if (::waitpid(m_pid, &status, WNOHANG) != m_pid) return true;
        Record(status);
        return false;
    }
    // The exit code, or -1 when the child did not end normally.
    int Wait() {
        // Only the first successful wait records a status, because Record sets m_pid to -1; later
        // calls, including the destructor's, return the stored code.
        if (m_pid > 0) {
            int status = 0;
            if (::waitpid(m_pid, &status, 0) == m_pid) Record(status);
        }
        return m_status;
    }

private:
    void Record(int status) {
        // Only the low 8 bits of an exit code survive, which is why the --read child caps its miss
        // count at 100; a child ended by a signal reports -1.
        m_status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        m_pid = -1;
    }
    pid_t m_pid = -1;
    int m_status = -1;
};

class IniReplaceTest : public ::testing::Test {
protected:
    qvtest::ScopedRoot root;
    const std::u16string file = u"C:\\shared.ini";
    // The child processes get the host form of the file's path as an argument.
    std::string Host() {
        std::string host;
        plat::MapToHostPath(file, host);
        return host;
    }
    // The names in the file's folder.
    std::vector<std::u16string> FolderNames() {
        std::vector<std::u16string> names;
        WIN32_FIND_DATAW data;
        // Lists the file's folder, so a test can check that a rewrite left no other file next to
        // the INI file.
        HANDLE find = FindFirstFileW(u"C:\\*", &data);
        if (find == INVALID_HANDLE_VALUE) return names;
        do {
            std::u16string name(data.cFileName);
            if (name != u"." && name != u"..") names.push_back(name);
        } while (FindNextFileW(find, &data));
        FindClose(find);
        return names;
    }
};

TEST_F(IniReplaceTest, ReadersHereAndInAnotherProcessNeverSeePartOfTheFile) {
    // Starts with the short head, so the writer's first rewrite grows it.
    ASSERT_TRUE(qvtest::WriteBytes(file, initest::TestFileText(false)));
    std::atomic<bool> stop{false};
    std::atomic<int> rewrites{0}, failedWrites{0};
    std::thread writer([&] {
        const std::u16string longHead(5000, u'g');
        // Alternates between a 5000-character and a 1-character value, so each rewrite moves the
        // whole Fill section by 4999 characters; a reader that saw part of the old file and part
        // of the new one would miss or repeat keys.
        for (bool longNow = true; !stop; longNow = !longNow) {
            if (!WritePrivateProfileStringW(u"Head", u"Grow", longNow ? longHead.c_str() : u"g", file.c_str()))
                ++failedWrites;
            ++rewrites;
        }
    });
    // The child reads 120 times while this thread does its own 120 reads and the writer thread
    // keeps rewriting.
    Child reader({"--read", Host(), "120"});
    int misses = 0, reads = 0;
    for (; reads < 120; ++reads) misses += initest::ReadsWhole(file) ? 0 : 1;
    // The writer is stopped only after the child ends, so the child's reads overlap rewrites the
    // whole time.
    int childMisses = reader.Wait();
    stop = true;
    writer.join();
    EXPECT_EQ(misses, 0) << "of " << reads << " reads during " << rewrites << " rewrites";
    EXPECT_EQ(childMisses, 0);
    EXPECT_EQ(failedWrites, 0);
    // More than 10 rewrites shows that the reads really overlapped writes.
    EXPECT_GT(rewrites, 10);
    EXPECT_EQ(FolderNames(), std::vector<std::u16string>{u"shared.ini"});  // no temporary file stays
}

TEST_F(IniReplaceTest, WritersInSeveralProcessesLoseNoKey) {
    constexpr int kKeys = 40;
    ASSERT_TRUE(WritePrivateProfileStringW(u"Shared", u"First", u"1", file.c_str()));
    // Three writers add keys at once: the child writes child0..child39, and the two threads write
    // a00..a39 and b00..b39.
    Child other({"--write", Host(), "child", std::to_string(kKeys)});
    std::vector<std::thread> threads;
    std::atomic<int> failures{0};
    for (const char16_t* prefix : {u"a", u"b"}) {
        threads.emplace_back([&, prefix] {
            for (int i = 0; i < kKeys; ++i) {
                // Two-digit names built by hand: for example, i = 7 gives "a07". No name repeats
                // across the writers.
                std::u16string key = prefix + std::u16string(1, u'0' + i / 10) + std::u16string(1, u'0' + i % 10);
                if (!WritePrivateProfileStringW(u"Shared", key.c_str(), u"written", file.c_str())) ++failures;
            }
        });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(other.Wait(), 0);
    EXPECT_EQ(failures, 0);
    std::vector<WCHAR> names(8192);
    // With a null key the call lists the section's key names, each ended by a zero, so counting
    // the zeros within the returned n characters counts the keys.
    DWORD n = GetPrivateProfileStringW(u"Shared", nullptr, nullptr, names.data(), DWORD(names.size()), file.c_str());
    int count = 0;
    for (DWORD i = 0; i < n; ++i) count += names[i] == 0 ? 1 : 0;
    // 1 + 3 * 40 = 121 keys; a rewrite built from a stale read would drop another writer's keys
    // and give fewer.
    EXPECT_EQ(count, 1 + 3 * kKeys);
}

TEST_F(IniReplaceTest, TheFileKeepsItsAttributesAndRefusals) {
    ASSERT_TRUE(qvtest::WriteBytes(file, "[S]\r\nk=1\r\n"));
    ASSERT_TRUE(SetFileAttributesW(file.c_str(), FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM));
    ASSERT_TRUE(WritePrivateProfileStringW(u"S", u"k", u"2", file.c_str()));
    // The exact comparison also shows that the rewrite added no other attribute.
    EXPECT_EQ(GetFileAttributesW(file.c_str()), DWORD(FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM));

    // An open that shares reading and writing lets the write through; one that does not share
    // reading refuses it, as it refused an in-place write.
    HANDLE sharing = CreateFileW(file.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                 OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(sharing, INVALID_HANDLE_VALUE);
    EXPECT_TRUE(WritePrivateProfileStringW(u"S", u"k", u"3", file.c_str()));
    CloseHandle(sharing);
    HANDLE exclusive = CreateFileW(file.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(exclusive, INVALID_HANDLE_VALUE);
    SetLastError(0);
    EXPECT_FALSE(WritePrivateProfileStringW(u"S", u"k", u"4", file.c_str()));
    EXPECT_EQ(GetLastError(), ERROR_SHARING_VIOLATION);
    CloseHandle(exclusive);
    // k=3 from the allowed write remains; the refused write changed nothing.
    EXPECT_EQ(qvtest::ReadBytes(file), "[S]\r\nk=3\r\n");
    EXPECT_EQ(FolderNames(), std::vector<std::u16string>{u"shared.ini"});
}

// Each case puts a CR or LF in the section, key or value; the cases with null key or value are
// deletes, which are checked too.
TEST_F(IniReplaceTest, LineBreaksInSectionsKeysAndValuesAreRefused) {
    const std::string before = "[S]\r\nk=1\r\n";
    ASSERT_TRUE(qvtest::WriteBytes(file, before));
    struct Case {
        const char16_t *section, *key, *value;
    } cases[] = {
        {u"S", u"k", u"1\r\n[Forged]\r\nkey=x"}, {u"S", u"k", u"1\nForged=x"}, {u"S", u"k", u"1\r"},
        {u"S", u"k\r\nForged", u"x"},           {u"S\n", u"k", u"x"},         {u"S]\r\n[T", u"k", u"x"},
        {u"S", u"k\n", nullptr},                 {u"S\r", nullptr, nullptr},
    };
    for (const Case& c : cases) {
        // Clearing the error first keeps a stale ERROR_INVALID_PARAMETER from passing the check.
        SetLastError(0);
        EXPECT_FALSE(WritePrivateProfileStringW(c.section, c.key, c.value, file.c_str()));
        EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    }
    SetLastError(0);
    std::string narrowFile = "C:\\shared.ini";
    // The ANSI entry point refuses line breaks in the same way.
    EXPECT_FALSE(WritePrivateProfileStringA("S", "k", "1\r\nForged=x", narrowFile.c_str()));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(qvtest::ReadBytes(file), before);
}

}  // namespace
