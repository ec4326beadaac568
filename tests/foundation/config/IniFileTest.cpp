// IIniFile over the profile functions: reads, defaults, integers, booleans, quoting, long values, writes.
#include "foundation/utils/IniFile.h"
#include "platform/paths.h"
#include "tests/support/ScopedRoot.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <sys/inotify.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

class IniFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_ini.SetFileName(m_path);
        // Lines end in CRLF. The two long values pass the 512-character start of the read buffer:
        // long600 needs one doubling to 1024, and long1100 needs two (512, 1024, 2048).
        const std::string text = std::string("[S]\r\n") + "plain=value\r\n" + "empty=\r\n" + "zero=0\r\n" +
                                 "plus=+12\r\n" + "minus=-7\r\n" + "letters=abc\r\n" + "digits=12abc\r\n" +
                                 "huge=99999999999\r\n" + "yes=TRUE\r\n" + "no=yes\r\n" + "dq=\"quoted value\"\r\n" +
                                 "sq='single'\r\n" + "long600=" + std::string(600, 'x') + "\r\n" +
                                 "long1100=" + std::string(1100, 'y') + "\r\n" + "blanks=  padded  \r\n";
        // CREATE_ALWAYS truncates the file, so writes made by one test are gone by the next. Share
        // mode 0 keeps the file to this handle until it is closed.
        HANDLE file = CreateFileW(m_path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL,
                                  nullptr);
        ASSERT_NE(file, INVALID_HANDLE_VALUE);
        DWORD written = 0;
        ASSERT_TRUE(WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &written, nullptr));
        // The handle must be closed before the test body, since with share mode 0 the profile
        // functions could not open the file while it is held.
        CloseHandle(file);
    }

    qvtest::ScopedRoot m_root;
    std::u16string m_path = u"C:\\config.ini";
    QVUtils::CIniFile m_ini;
};

// An empty file name is refused, and the name set in SetUp stays in place.
TEST_F(IniFileTest, FileName) {
    EXPECT_EQ(m_ini.GetFileName(), m_path);
    EXPECT_FALSE(m_ini.SetFileName(u""));
    EXPECT_EQ(m_ini.GetFileName(), m_path);
}

// Every case starts the output at "stale". A failed read must clear it to empty here; GetInt below
// leaves its output alone instead. A key with an empty value ("empty=") counts as a failure.
TEST_F(IniFileTest, GetStringTable) {
    struct {
        std::u16string section, key;
        bool ok;
        std::u16string value;
    } cases[] = {
        {u"S", u"plain", true, u"value"},
        {u"s", u"PLAIN", true, u"value"},  // names ignore letter case
        {u"S", u"empty", false, u""},
        {u"S", u"missing", false, u""},
        {u"Missing", u"plain", false, u""},
        {u"S", u"dq", true, u"quoted value"},
        {u"S", u"sq", true, u"single"},
        {u"S", u"blanks", true, u"padded"},
        {u"S", u"long600", true, std::u16string(600, u'x')},
        {u"S", u"long1100", true, std::u16string(1100, u'y')},
    };
    for (const auto& c : cases) {
        std::u16string value = u"stale";
        EXPECT_EQ(m_ini.GetString(c.section, c.key, value), c.ok) << std::string(c.key.begin(), c.key.end());
        EXPECT_EQ(value, c.value) << std::string(c.key.begin(), c.key.end());
    }
    // A file that does not exist reads like a missing key: false, with the output cleared.
    QVUtils::CIniFile missingFile;
    missingFile.SetFileName(u"C:\\nowhere\\missing.ini");
    std::u16string value = u"stale";
    EXPECT_FALSE(missingFile.GetString(u"S", u"plain", value));
    EXPECT_EQ(value, u"");
}

TEST_F(IniFileTest, NarrowGetStringReadsTheSameFile) {
    std::string value;
    EXPECT_TRUE(m_ini.GetString(std::string("S"), std::string("plain"), value));
    EXPECT_EQ(value, "value");
    // long1100 shows that the narrow overload also grows its buffer beyond 512 characters.
    EXPECT_TRUE(m_ini.GetString(std::string("S"), std::string("long1100"), value));
    EXPECT_EQ(value, std::string(1100, 'y'));
    EXPECT_FALSE(m_ini.GetString(std::string("S"), std::string("missing"), value));
    EXPECT_EQ(value, "");
}

// Unlike GetString, ReadString keeps the caller's value on any failure, including a key that is
// present with an empty value.
TEST_F(IniFileTest, ReadStringKeepsTheDefault) {
    std::u16string value = u"default";
    EXPECT_FALSE(m_ini.ReadString(u"S", u"missing", value));
    EXPECT_EQ(value, u"default");
    EXPECT_FALSE(m_ini.ReadString(u"S", u"empty", value));
    EXPECT_EQ(value, u"default");
    EXPECT_TRUE(m_ini.ReadString(u"S", u"plain", value));
    EXPECT_EQ(value, u"value");
}

// The table shows that leading digits are enough: "12abc" gives 12 and succeeds, while "abc"
// fails. "+12" gives 12. "huge" (99999999999) is beyond INT and comes back as 2147483647, the INT
// maximum.
TEST_F(IniFileTest, GetIntTable) {
    struct {
        std::u16string key;
        bool ok;
        INT value;
    } cases[] = {
        {u"zero", true, 0},      {u"plus", true, 12},    {u"minus", true, -7},
        {u"letters", false, 0},  {u"digits", true, 12},  {u"huge", true, 2147483647},
        {u"missing", false, 55},  // a failed read leaves the output alone
    };
    for (const auto& c : cases) {
        INT value = 55;
        EXPECT_EQ(m_ini.GetInt(u"S", c.key, value), c.ok) << std::string(c.key.begin(), c.key.end());
        EXPECT_EQ(value, c.value) << std::string(c.key.begin(), c.key.end());
    }
}

// "TRUE" reads as true, but "yes" reads as false with success. The value is therefore not taken as
// a yes/no word.
TEST_F(IniFileTest, GetBool) {
    bool value = false;
    EXPECT_TRUE(m_ini.GetBool(u"S", u"yes", value));
    EXPECT_TRUE(value);
    EXPECT_TRUE(m_ini.GetBool(u"S", u"no", value));
    EXPECT_FALSE(value);
    value = true;
    EXPECT_FALSE(m_ini.GetBool(u"S", u"missing", value));
    EXPECT_TRUE(value);
}

TEST_F(IniFileTest, WritesReadBack) {
    // Writing -2147483647 - 1 gives the INT minimum without a literal 2147483648, which would not
    // fit in int before negation.
    EXPECT_TRUE(m_ini.WriteInt(u"W", u"int", -2147483647 - 1));
    EXPECT_TRUE(m_ini.WriteBool(u"W", u"flag", true));
    // This is a 12-character string with a NUL after "before". It reads back as "before" only,
    // since the stored value ends at the NUL.
    EXPECT_TRUE(m_ini.WriteText(u"W", u"text", std::u16string(u"before\0after", 12)));
    EXPECT_TRUE(m_ini.WriteString(std::string("W"), std::string("narrow"), std::string("n")));
    INT number = 0;
    bool flag = false;
    std::u16string text;
    EXPECT_TRUE(m_ini.GetInt(u"W", u"int", number));
    EXPECT_EQ(number, -2147483647 - 1);
    EXPECT_TRUE(m_ini.GetBool(u"W", u"flag", flag));
    EXPECT_TRUE(flag);
    EXPECT_TRUE(m_ini.GetString(u"W", u"text", text));
    EXPECT_EQ(text, u"before");
    EXPECT_TRUE(m_ini.GetString(u"W", u"narrow", text));
    EXPECT_EQ(text, u"n");

    EXPECT_TRUE(m_ini.DeleteKey(u"W", u"text"));
    EXPECT_FALSE(m_ini.GetString(u"W", u"text", text));
    // DeleteKey removes one key; other sections keep their keys.
    EXPECT_TRUE(m_ini.GetString(u"S", u"plain", text));  // the rest is untouched

    // The folder does not exist, so the write fails and no folder is created.
    QVUtils::CIniFile nowhere;
    nowhere.SetFileName(u"C:\\missing-folder\\x.ini");
    EXPECT_FALSE(nowhere.WriteString(u"W", u"k", u"v"));
}

// A value of 200,000 characters costs a few reads of the file (the buffer doubles), not one per 512
// characters (about 390 reads of the whole file before). The reads are counted as the host sees them:
// each opening of the file, against the openings of one profile call.
TEST(IniFileLongValueTest, AVeryLongValueIsReadWithAFewReadsOfTheFile) {
    qvtest::ScopedRoot root;
    const std::u16string path = u"C:\\long.ini";
    const std::u16string longValue(200000, u'v');
    // The value is written with the profile function directly, so CIniFile plays no part in
    // preparing the file.
    ASSERT_TRUE(WritePrivateProfileStringW(u"S", u"Long", longValue.c_str(), path.c_str()));
    std::string host;
    // inotify watches the host file system, so the drive path is first mapped to its host path.
    ASSERT_EQ(plat::MapToHostPath(path, host), DWORD(ERROR_SUCCESS));
    // IN_NONBLOCK lets the read loop in opens end when the queue is empty instead of blocking.
    const int watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE(watch, 0);
    // Closings are watched too: they keep one opening from merging with the next in the queue.
    ASSERT_GE(inotify_add_watch(watch, host.c_str(), IN_OPEN | IN_CLOSE), 0);
    // The openings of the file since the last call.
    auto opens = [watch] {
        size_t count = 0;
        alignas(inotify_event) char events[4096];
        // The loop ends when read returns 0 or -1. With a non-blocking descriptor and an empty
        // queue, read returns -1.
        for (ssize_t got; (got = read(watch, events, sizeof events)) > 0;) {
            for (char* at = events; at < events + got;) {
                const auto* event = reinterpret_cast<const inotify_event*>(at);
                count += (event->mask & IN_OPEN) != 0;
                // Each event is a header followed by len bytes of name, so the next event starts
                // after both.
                at += sizeof(inotify_event) + event->len;
            }
        }
        return count;
    };
    // The buffer holds the whole value plus its terminator, so the call returns 200000, the
    // characters copied without the terminator.
    std::vector<WCHAR> buffer(longValue.size() + 2);
    EXPECT_EQ(GetPrivateProfileStringW(u"S", u"Long", u"", buffer.data(), DWORD(buffer.size()), path.c_str()),
              longValue.size());
    // oneRead is the number of openings caused by one profile call, and it divides the later
    // counts. For example, with 2 openings per call, 16 openings during the wide read give 8
    // reads.
    const size_t oneRead = opens();
    ASSERT_GE(oneRead, 1u);

    QVUtils::CIniFile ini;
    ini.SetFileName(path);
    std::u16string wide;
    EXPECT_TRUE(ini.GetString(std::u16string(u"S"), std::u16string(u"Long"), wide));
    EXPECT_EQ(wide, longValue);
    // Integer division truncates, so a partial read is not counted.
    const size_t wideReads = opens() / oneRead;
    std::string narrow;
    EXPECT_TRUE(ini.GetString(std::string("S"), std::string("Long"), narrow));
    EXPECT_EQ(narrow, std::string(longValue.size(), 'v'));
    const size_t narrowReads = opens() / oneRead;
    std::printf("opens of one read %zu; reads wide %zu, narrow %zu\n", oneRead, wideReads, narrowReads);
    close(watch);
    // 512, 1024, ... 262144 characters: ten reads.
    EXPECT_LE(wideReads, 10u);
    // The narrow overload is held to the same doubling bound as the wide one.
    EXPECT_LE(narrowReads, 10u);
}

}  // namespace
