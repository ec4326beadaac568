// Windows paths: full names, the mapping under the root, letter case, errors, the current folder.
#include "FilesTestSupport.h"

#include "platform/paths.h"
#include "platform/text.h"
#include "tests/support/ScopedRoot.h"

#include <gtest/gtest.h>

#include <atomic>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <set>
#include <sys/stat.h>
#include <thread>
#include <time.h>
#include <unistd.h>
#include <vector>

namespace {

using filestest::ReadBytes;
using filestest::WriteBytes;

class PathsTest : public ::testing::Test {
protected:
    qvtest::ScopedRoot root;
};

std::u16string FullPath(const std::u16string& path) {
    WCHAR buffer[MAX_PATH * 2];
    DWORD n = GetFullPathNameW(path.c_str(), MAX_PATH * 2, buffer, nullptr);
    return n ? std::u16string(buffer, n) : u"<error " + plat::Utf8ToUtf16(std::to_string(GetLastError())) + u">";
}

TEST_F(PathsTest, FullPathNamesFollowWindowsRules) {
    ASSERT_TRUE(CreateDirectoryW(u"C:\\base", nullptr));
    ASSERT_TRUE(SetCurrentDirectoryW(u"C:\\base"));
    struct Case {
        std::u16string in, out;
    } cases[] = {
        {u"C:\\a\\b\\..\\c", u"C:\\a\\c"},
        {u"C:\\a\\.\\b\\", u"C:\\a\\b\\"},
        {u"C:\\..\\..\\x", u"C:\\x"},  // never above the root
        {u"C:/a//b", u"C:\\a\\b"},
        {u"c:\\Mixed\\Case", u"c:\\Mixed\\Case"},  // letters as given, the disk is not asked
        {u"rel\\x", u"C:\\base\\rel\\x"},
        {u"..\\up", u"C:\\up"},
        {u"\\rooted", u"C:\\rooted"},
        {u"C:drive-relative", u"C:\\base\\drive-relative"},
        {u"D:other", u"D:\\other"},
        {u"C:\\a\\name. .\\b.", u"C:\\a\\name\\b"},  // trailing dots and blanks go
        {u"\\\\?\\C:\\a\\..\\b.", u"\\\\?\\C:\\a\\..\\b."},  // taken literally
        {u"\\\\server\\share\\a\\..\\b", u"\\\\server\\share\\b"},
        {u"/host/dir/../file", u"/host/file"},
        {u"/host\\mixed/sep", u"/host/mixed/sep"},
        {u"\\\\?\\/host/file", u"/host/file"},  // the long prefix before a host path
        {u"C:\\*.txt", u"C:\\*.txt"},  // wildcards are not judged here
        {u"", u"<error 123>"},
    };
    for (const Case& c : cases) EXPECT_EQ(FullPath(c.in), c.out) << plat::Utf16ToUtf8(c.in);
}

TEST_F(PathsTest, FullPathBufferAndFilePart) {
    WCHAR buffer[MAX_PATH];
    LPWSTR part = nullptr;
    const std::u16string expected = u"C:\\dir\\file.txt";
    // Too small: the size needed with the terminator, nothing written.
    EXPECT_EQ(GetFullPathNameW(u"C:\\dir\\file.txt", DWORD(expected.size()), buffer, &part), expected.size() + 1);
    EXPECT_EQ(part, nullptr);
    // Fits exactly: the length without the terminator and the file part inside the buffer.
    EXPECT_EQ(GetFullPathNameW(u"C:\\dir\\file.txt", DWORD(expected.size() + 1), buffer, &part), expected.size());
    EXPECT_EQ(std::u16string(buffer), expected);
    ASSERT_NE(part, nullptr);
    EXPECT_EQ(std::u16string(part), u"file.txt");
    // A path ending with a separator has no file part.
    EXPECT_GT(GetFullPathNameW(u"C:\\dir\\", MAX_PATH, buffer, &part), 0u);
    EXPECT_EQ(part, nullptr);
}

TEST_F(PathsTest, NamesResolveIgnoringCase) {
    ASSERT_TRUE(CreateDirectoryW(u"C:\\Data", nullptr));
    ASSERT_TRUE(WriteBytes(u"C:\\Data\\File.TXT", "content"));
    EXPECT_EQ(ReadBytes(u"c:\\DATA\\file.txt"), "content");
    // Writing through another spelling changes the same file, it makes no second one.
    ASSERT_TRUE(WriteBytes(u"C:\\data\\FILE.txt", "changed"));
    EXPECT_EQ(ReadBytes(u"C:\\Data\\File.TXT"), "changed");

    std::string host;
    ASSERT_EQ(plat::MapToHostPath(u"c:\\DATA\\file.txt", host), ERROR_SUCCESS);
    EXPECT_EQ(host, root.Path() + "/drives/c/Data/File.TXT");
    EXPECT_EQ(plat::HostToWindowsPath(host), u"C:\\Data\\File.TXT");
    // A missing tail keeps its letters; the existing part takes the stored ones.
    ASSERT_EQ(plat::MapToHostPath(u"C:\\DATA\\New\\Name", host), ERROR_SUCCESS);
    EXPECT_EQ(host, root.Path() + "/drives/c/Data/New/Name");

    WCHAR buffer[MAX_PATH];
    EXPECT_EQ(GetLongPathNameW(u"c:\\DATA\\file.txt", buffer, MAX_PATH), 16u);
    EXPECT_EQ(std::u16string(buffer), u"c:\\Data\\File.TXT");
    ASSERT_TRUE(SetCurrentDirectoryW(u"C:\\data"));
    EXPECT_GT(GetLongPathNameW(u"file.txt", buffer, MAX_PATH), 0u);
    EXPECT_EQ(std::u16string(buffer), u"File.TXT");  // a relative path stays relative
    EXPECT_EQ(GetLongPathNameW(u"C:\\Data\\Missing.txt", buffer, MAX_PATH), 0u);
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
}

// A name given in other letters than its entry's is found by listing the folder once; the answer is
// kept, and every change to the folders is seen, whoever makes it: this process, another process
// on the root, or a program on the host. `settled`: the folders were last changed long ago (the
// answers of single listings are kept only then).
void CheckKeptResolutions(const qvtest::ScopedRoot& root, bool settled) {
    enum By { ThisProcess, OtherProcess, Host };
    struct Change {
        By by;
        std::string op, path, other;  // as the child's "--do" takes them; Windows paths under C:
    };
    struct Case {
        const char* what;
        std::vector<std::pair<std::u16string, std::string>> files;  // made first
        std::u16string lookup;
        std::string before;
        std::vector<Change> changes;
        std::string after;
    };
    const std::string missing = "<error 2>";
    const Case cases[] = {
        {"renamed by this process", {{u"C:\\Case1\\Data.txt", "one"}}, u"c:\\case1\\data.txt", "one",
         {{ThisProcess, "move", "C:\\Case1\\Data.txt", "C:\\Case1\\Moved.txt"}}, missing},
        {"renamed by another process", {{u"C:\\Case2\\Data.txt", "one"}}, u"c:\\case2\\data.txt", "one",
         {{OtherProcess, "move", "C:\\Case2\\Data.txt", "C:\\Case2\\Moved.txt"}}, missing},
        {"deleted by this process", {{u"C:\\Case3\\Data.txt", "one"}}, u"c:\\case3\\data.txt", "one",
         {{ThisProcess, "delete", "C:\\Case3\\Data.txt", ""}}, missing},
        {"deleted by another process", {{u"C:\\Case4\\Data.txt", "one"}}, u"c:\\case4\\data.txt", "one",
         {{OtherProcess, "delete", "C:\\Case4\\Data.txt", ""}}, missing},
        {"missing, then made in other letters by this process", {{u"C:\\Case5\\Else.txt", "x"}},
         u"c:\\case5\\new.txt", missing, {{ThisProcess, "create", "C:\\Case5\\NEW.TXT", "two"}}, "two"},
        {"missing, then made in other letters by another process", {{u"C:\\Case6\\Else.txt", "x"}},
         u"c:\\case6\\new.txt", missing, {{OtherProcess, "create", "C:\\Case6\\NEW.TXT", "two"}}, "two"},
        {"replaced by a name in other letters by another process", {{u"C:\\Case7\\Data.txt", "one"}},
         u"c:\\case7\\data.txt", "one",
         {{OtherProcess, "delete", "C:\\Case7\\Data.txt", ""}, {OtherProcess, "create", "C:\\Case7\\DATA.TXT", "three"}},
         "three"},
        {"its folder renamed and another made in its place by another process", {{u"C:\\Case8\\Sub\\F.txt", "four"}},
         u"c:\\case8\\sub\\f.txt", "four",
         {{OtherProcess, "move", "C:\\Case8\\Sub", "C:\\Case8\\Old"},
          {OtherProcess, "mkdir", "C:\\Case8\\SUB", ""},
          {OtherProcess, "create", "C:\\Case8\\SUB\\f.TXT", "five"}},
         "five"},
        {"the exact name made beside it on the host", {{u"C:\\Case9\\Data.txt", "one"}}, u"c:\\case9\\data.txt",
         "one", {{Host, "create", "Case9/data.txt", "six"}}, "six"},
        {"a name that sorts first made beside it on the host", {{u"C:\\Case10\\Data.txt", "one"}},
         u"c:\\case10\\data.TXT", "one", {{Host, "create", "Case10/DATA.txt", "seven"}}, "seven"},
    };
    for (const Case& c : cases) {
        for (const auto& [path, bytes] : c.files) {
            for (size_t at = path.find(u'\\', 3); at != std::u16string::npos; at = path.find(u'\\', at + 1))
                CreateDirectoryW(path.substr(0, at).c_str(), nullptr);
            ASSERT_TRUE(WriteBytes(path, bytes)) << c.what;
        }
    }
    const std::string drive = root.Path() + "/drives/c";
    if (settled) {
        struct timespec old[2] = {{::time(nullptr) - 60, 0}, {::time(nullptr) - 60, 0}};
        ASSERT_EQ(::utimensat(AT_FDCWD, drive.c_str(), old, 0), 0);
        for (const auto& entry : std::filesystem::recursive_directory_iterator(drive)) {
            if (entry.is_directory()) {
                ASSERT_EQ(::utimensat(AT_FDCWD, entry.path().c_str(), old, 0), 0);
            }
        }
    }

    for (const Case& c : cases) EXPECT_EQ(ReadBytes(c.lookup), c.before) << c.what;
    const uint64_t listings = plat::FolderListingCount();
    for (const Case& c : cases) EXPECT_EQ(ReadBytes(c.lookup), c.before) << c.what;
    EXPECT_EQ(plat::FolderListingCount(), listings) << "the second lookups list no folder";

    for (const Case& c : cases) {
        for (const Change& change : c.changes) {
            if (change.by == Host) {
                std::ofstream(drive + "/" + change.path) << change.other;
            } else if (change.by == OtherProcess) {
                std::vector<std::string> arguments{"--do", change.op, change.path};
                if (!change.other.empty()) arguments.push_back(change.other);
                ASSERT_EQ(filestest::RunSelf(arguments), 0) << c.what;
            } else {
                const std::u16string path = plat::Utf8ToUtf16(change.path), other = plat::Utf8ToUtf16(change.other);
                bool ok = false;
                if (change.op == "move") ok = MoveFileExW(path.c_str(), other.c_str(), 0);
                if (change.op == "delete") ok = DeleteFileW(path.c_str());
                if (change.op == "create") ok = WriteBytes(path, change.other);
                ASSERT_TRUE(ok) << c.what;
            }
        }
    }
    for (const Case& c : cases) EXPECT_EQ(ReadBytes(c.lookup), c.after) << c.what;
}

// Whole paths kept under the kernel's watch, right after the folders were made.
TEST_F(PathsTest, KeptWholePathsFollowEveryChangeOfTheirFolders) { CheckKeptResolutions(root, false); }

// Without watches: the answers of single listings, kept while each folder stays as it was.
TEST_F(PathsTest, KeptListingsFollowEveryChangeOfTheirFolders) {
    plat::KeepWholePaths(false);
    CheckKeptResolutions(root, true);
    plat::KeepWholePaths(true);
}

// Fills this process's queue of folder changes (each watch instance's holds
// /proc/sys/fs/inotify/max_queued_events) with entries made and removed in the host folder, so
// that the changes made after it are lost to the queue.
void OverflowChangeQueue(const std::string& folder) {
    long limit = 0;
    ASSERT_TRUE(std::ifstream("/proc/sys/fs/inotify/max_queued_events") >> limit);
    ASSERT_LE(limit, 1L << 22) << "a queue this long takes too many changes to fill";
    const std::string name = folder + "/flood";
    for (long i = 0; i <= limit / 2; ++i) {  // two changes each
        const int fd = ::open(name.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
        ASSERT_GE(fd, 0);
        ::close(fd);
        ASSERT_EQ(::unlink(name.c_str()), 0);
    }
}

// A whole path kept while a folder above it is moved away (by this process, another process on the
// root or a program on the host) and made again at its path on the host, and a name is then changed
// in the new folder: the next lookup finds the name as it is now, also when the folder was the
// drive's or a link, or a folder above a link's target (in the drive or outside it), and when the
// move was lost to an overflowing queue of changes. Each step is a child process or a call that ends
// before the next begins.
TEST_F(PathsTest, KeptWholePathsFollowFoldersMadeAgainAtTheirPaths) {
    // Host commands and paths under the drives' folder, "#" for the row's own folder; the lookup's
    // "#" in lower case. "../outside" is a host folder outside the drives.
    struct Shape {
        const char *made, *lookup, *first;
        const char *from, *to;  // the move: host paths, or C: paths for this process or another
        const char *again, *second;  // on the host after the move, and the lookup's answer
        const char *renamed, *third;  // on the host then, and the lookup's answer
        const char* written;  // the file the lookup names last: a write through the lookup goes to it
    };
    const std::string missing = "<error 2>";
    const Shape file{"mkdir -p c/#/A/B && printf one > c/#/A/B/Data.txt", "c:\\#\\a\\b\\data.txt", "one",
                     "c/#/A", "c/#/Z", "mkdir -p c/#/A/B && printf two > c/#/A/B/Data.txt", "two",
                     "mv c/#/A/B/Data.txt c/#/A/B/Old.txt && printf three > c/#/A/B/DATA.TXT", "three", nullptr};
    const Shape absent{"mkdir -p c/#/P/Q/R", "c:\\#\\p\\q\\r\\x.txt", missing.c_str(),
                       "c/#/P/Q", "c/#/P/Old", "mkdir -p c/#/P/Q/R", missing.c_str(),
                       "printf four > c/#/P/Q/R/X.TXT", "four", "c/#/P/Q/R/X.TXT"};
    const Shape link{"mkdir -p c/#/T1 c/#/T2 && printf one > c/#/T1/Data.txt && ln -s T1 c/#/Link",
                     "c:\\#\\link\\data.txt", "one", "c/#/Link", "c/#/Old",
                     "ln -s T2 c/#/Link && printf two > c/#/T2/Data.txt", "two",
                     "mv c/#/T2/Data.txt c/#/T2/Old.txt && printf three > c/#/T2/DATA.TXT", "three", nullptr};
    const Shape drive{"mkdir -p c/#/A && printf one > c/#/A/Data.txt", "c:\\#\\a\\data.txt", "one", "c", "c-old",
                      "mkdir -p c/#/A && printf two > c/#/A/Data.txt", "two",
                      "mv c/#/A/Data.txt c/#/A/Old.txt && printf three > c/#/A/DATA.TXT", "three", nullptr};
    // The link's target made again below a folder of its path moved away.
    const Shape target{"mkdir -p c/#/V c/#/VT/U && printf one > c/#/VT/U/Data.txt && ln -s ../VT/U c/#/V/L",
                       "c:\\#\\v\\l\\data.txt", "one", "c/#/VT", "c/#/VT-old",
                       "mkdir -p c/#/VT/U && printf two > c/#/VT/U/Data.txt", "two",
                       "mv c/#/VT/U/Data.txt c/#/VT/U/Old.txt && printf three > c/#/VT/U/DATA.TXT", "three",
                       "c/#/VT/U/DATA.TXT"};
    const Shape outside{"mkdir -p c/#/V ../outside/#/VT/U && printf one > ../outside/#/VT/U/Data.txt && "
                        "ln -s \"$(dirname \"$PWD\")/outside/#/VT/U\" c/#/V/L",
                        "c:\\#\\v\\l\\data.txt", "one", "../outside/#/VT", "../outside/#/VT-old",
                        "mkdir -p ../outside/#/VT/U && printf two > ../outside/#/VT/U/Data.txt", "two",
                        "mv ../outside/#/VT/U/Data.txt ../outside/#/VT/U/Old.txt && "
                        "printf three > ../outside/#/VT/U/DATA.TXT",
                        "three", "../outside/#/VT/U/DATA.TXT"};
    enum By { ThisProcess, OtherProcess, Host };
    struct Row {
        const char* what;
        const Shape& shape;
        By mover;
        const char* flood = nullptr;  // the queue of changes overflows with changes here before the move
    };
    const Row rows[] = {
        {"a folder above a file moved by this process", file, ThisProcess},
        {"a folder above a file moved by another process", file, OtherProcess},
        {"a folder above a file moved on the host", file, Host},
        {"a folder above a missing name moved by this process", absent, ThisProcess},
        {"a folder above a missing name moved by another process", absent, OtherProcess},
        {"a folder above a missing name moved on the host", absent, Host},
        {"a folder above a file moved on the host, lost to a full queue", file, Host, "c/#/A/B"},
        {"a link to a folder above a file moved on the host", link, Host},
        {"a folder above a link's target in the drive moved on the host", target, Host},
        {"a folder above a link's target outside the drive moved on the host", outside, Host},
        {"the drive's folder moved on the host (last: the drive is new after it)", drive, Host},
    };
    plat::DriveFolder(u'C');  // made when missing
    const std::string drives = root.Path() + "/drives";
    int n = 0;
    for (const Row& row : rows) {
        const std::string name = "F" + std::to_string(++n);
        auto host = [&](const char* text) {
            std::string out = text;
            for (size_t at = out.find('#'); at != std::string::npos; at = out.find('#')) out.replace(at, 1, name);
            return out;
        };
        auto windows = [&](const char* text) {  // "c/..." as "C:\..."
            std::string out = host(text).substr(1);
            for (char& c : out) c = c == '/' ? '\\' : c;
            return plat::Utf8ToUtf16("C:" + out);
        };
        const Shape& shape = row.shape;
        std::u16string lookup = plat::Utf8ToUtf16(host(shape.lookup));
        for (char16_t& c : lookup) c = c == u'F' ? u'f' : c;

        ASSERT_EQ(filestest::RunOnHost(drives, host(shape.made)), 0) << row.what;
        EXPECT_EQ(ReadBytes(lookup), shape.first) << row.what;
        if (row.flood) {
            ASSERT_NO_FATAL_FAILURE(OverflowChangeQueue(drives + "/" + host(row.flood))) << row.what;
        }
        if (row.mover == ThisProcess) {
            ASSERT_TRUE(MoveFileExW(windows(shape.from).c_str(), windows(shape.to).c_str(), 0)) << row.what;
        } else if (row.mover == OtherProcess) {
            const std::vector<std::string> move{"--do", "move", plat::Utf16ToUtf8(windows(shape.from)),
                                                plat::Utf16ToUtf8(windows(shape.to))};
            ASSERT_EQ(filestest::RunSelf(move), 0) << row.what;
        } else {
            ASSERT_EQ(filestest::RunOnHost(drives, "mv " + host(shape.from) + " " + host(shape.to)), 0) << row.what;
        }
        ASSERT_EQ(filestest::RunOnHost(drives, host(shape.again)), 0) << row.what;
        EXPECT_EQ(ReadBytes(lookup), shape.second) << row.what << ": the folder made again";
        ASSERT_EQ(filestest::RunOnHost(drives, host(shape.renamed)), 0) << row.what;
        EXPECT_EQ(ReadBytes(lookup), shape.third) << row.what << ": a name changed in the new folder";
        if (shape.written) {
            // A write through the lookup's letters goes to the host's file; it makes no second one.
            const std::filesystem::path file = drives + "/" + host(shape.written);
            auto names = [&] {
                std::set<std::string> out;
                for (const auto& entry : std::filesystem::directory_iterator(file.parent_path()))
                    out.insert(entry.path().filename().string());
                return out;
            };
            const std::set<std::string> before = names();
            ASSERT_TRUE(WriteBytes(lookup, "five")) << row.what;
            EXPECT_EQ(names(), before) << row.what;
            std::string bytes;
            std::getline(std::ifstream(file), bytes);
            EXPECT_EQ(bytes, "five") << row.what;
        }
    }
}

// Threads open one path in other letters while another thread renames, makes and removes its
// entries: each open finds the file as it was at some moment, never a stale resolution's.
TEST_F(PathsTest, KeptResolutionsAreSharedByThreads) {
    ASSERT_TRUE(CreateDirectoryW(u"C:\\Shared", nullptr));
    ASSERT_TRUE(WriteBytes(u"C:\\Shared\\Data.txt", "one"));
    std::atomic<bool> stop{false};
    std::atomic<int> unexpected{0};
    std::vector<std::thread> readers;
    for (int t = 0; t < 3; ++t) {
        readers.emplace_back([&] {
            while (!stop.load()) {
                const std::string seen = ReadBytes(u"c:\\shared\\data.txt");
                if (seen != "one" && seen != "two" && seen != "" && seen != "<error 2>" && seen != "<error 32>")
                    unexpected.fetch_add(1);
            }
        });
    }
    // A reader's open shares no deleting: the changes wait for it.
    auto retried = [](auto change) {
        for (int attempt = 0; attempt < 100000; ++attempt) {
            if (change()) return true;
            if (GetLastError() != ERROR_SHARING_VIOLATION) return false;
        }
        return false;
    };
    bool changed = true;
    for (int i = 0; i < 100 && changed; ++i) {
        changed = retried([] { return MoveFileExW(u"C:\\Shared\\Data.txt", u"C:\\Shared\\Away.txt", 0) != FALSE; }) &&
                  retried([] { return WriteBytes(u"C:\\Shared\\DATA.TXT", "two"); }) &&
                  retried([] { return DeleteFileW(u"C:\\Shared\\DATA.TXT") != FALSE; }) &&
                  retried([] { return MoveFileExW(u"C:\\Shared\\Away.txt", u"C:\\Shared\\Data.txt", 0) != FALSE; });
    }
    stop = true;
    for (std::thread& reader : readers) reader.join();
    EXPECT_TRUE(changed);
    EXPECT_EQ(unexpected.load(), 0);
    EXPECT_EQ(ReadBytes(u"c:\\shared\\data.txt"), "one");
}

TEST_F(PathsTest, HostPathsPassThrough) {
    std::string hostFile = root.Path() + "/outside.txt";
    std::ofstream(hostFile) << "host";
    std::u16string wide = plat::Utf8ToUtf16(hostFile);
    EXPECT_EQ(ReadBytes(wide), "host");
    std::string host;
    ASSERT_EQ(plat::MapToHostPath(wide, host), ERROR_SUCCESS);
    EXPECT_EQ(host, hostFile);
    EXPECT_EQ(plat::HostToWindowsPath(hostFile), wide);
    // With the long-path prefix, as the folder checks put it in front of any path.
    EXPECT_EQ(GetFileAttributesW((u"\\\\?\\" + wide).c_str()), FILE_ATTRIBUTE_ARCHIVE);
}

TEST_F(PathsTest, PathsThatNameNothingFailWithWindowsErrors) {
    std::u16string tooLong = u"C:\\" + std::u16string(300, u'a');
    struct Case {
        std::u16string path;
        DWORD error;
    } cases[] = {
        {u"C:\\bad<name", ERROR_INVALID_NAME},
        {u"C:\\star*", ERROR_INVALID_NAME},
        {u"C:\\stream:name", ERROR_INVALID_NAME},
        {u"\\\\?\\C:\\..\\escape", ERROR_INVALID_NAME},  // no climbing out of the root literally
        {u"\\\\server\\share\\file", ERROR_BAD_NETPATH},
        {u"\\\\.\\device", ERROR_FILE_NOT_FOUND},
        {u"Q:\\no-such-drive", ERROR_PATH_NOT_FOUND},
        {tooLong, ERROR_PATH_NOT_FOUND},
        {u"C:\\missing-folder\\file", ERROR_PATH_NOT_FOUND},
        {u"C:\\missing-file", ERROR_FILE_NOT_FOUND},
    };
    for (const Case& c : cases) {
        SetLastError(0);
        HANDLE file = CreateFileW(c.path.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
        EXPECT_EQ(file, INVALID_HANDLE_VALUE) << plat::Utf16ToUtf8(c.path);
        EXPECT_EQ(GetLastError(), c.error) << plat::Utf16ToUtf8(c.path);
    }
    // The long form reaches past MAX_PATH.
    std::u16string longName = u"\\\\?\\C:\\" + std::u16string(200, u'b') + u"\\" + std::u16string(200, u'c');
    ASSERT_TRUE(CreateDirectoryW((u"\\\\?\\C:\\" + std::u16string(200, u'b')).c_str(), nullptr));
    EXPECT_TRUE(WriteBytes(longName, "long"));
    EXPECT_EQ(ReadBytes(longName), "long");
}

TEST_F(PathsTest, CurrentFolderStartsAtDriveRootAndMoves) {
    WCHAR buffer[MAX_PATH];
    EXPECT_EQ(GetCurrentDirectoryW(MAX_PATH, buffer), 3u);
    EXPECT_EQ(std::u16string(buffer), u"C:\\");
    EXPECT_EQ(GetCurrentDirectoryW(2, buffer), 4u);  // too small: the size needed

    EXPECT_FALSE(SetCurrentDirectoryW(u"C:\\nowhere"));
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
    ASSERT_TRUE(WriteBytes(u"C:\\plain.txt", "x"));
    EXPECT_FALSE(SetCurrentDirectoryW(u"C:\\plain.txt"));
    EXPECT_EQ(GetLastError(), ERROR_DIRECTORY);

    ASSERT_TRUE(CreateDirectoryW(u"C:\\Work", nullptr));
    ASSERT_TRUE(SetCurrentDirectoryW(u"c:\\work\\"));
    EXPECT_EQ(GetCurrentDirectoryW(MAX_PATH, buffer), 7u);
    EXPECT_EQ(std::u16string(buffer), u"c:\\work");
    ASSERT_TRUE(WriteBytes(u"relative.txt", "r"));
    EXPECT_EQ(ReadBytes(u"C:\\Work\\relative.txt"), "r");
}

TEST(PathsRootTest, ChangingTheRootResetsTheCurrentFolder) {
    {
        qvtest::ScopedRoot first;
        ASSERT_TRUE(CreateDirectoryW(u"C:\\elsewhere", nullptr));
        ASSERT_TRUE(SetCurrentDirectoryW(u"C:\\elsewhere"));
    }
    qvtest::ScopedRoot second;
    EXPECT_EQ(plat::CurrentFolder(), u"C:\\");
}

}  // namespace
