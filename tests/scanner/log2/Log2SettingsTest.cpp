// The driver log's settings: registry values and their bounds, the configuration file beside the
// program (number bases, hostile values), and the level test.
#include "scanner/log2/Log2.h"
#include "scanner/log2/Log2Config.h"
#include "tests/scanner/log2/Log2TestSupport.h"

#include <cstring>

namespace {

using log2test::Log2Test;

struct RegistryCase {
    const char* values;
    DWORD sizeKB;
    DWORD rollCount;
};

// Each case starts from an empty key tree, so values seeded for the previous case cannot be read
// again; sizes above 10240 KB come back as 10240, a roll count of 9 as 5, and 100 KB with 3 files
// pass unchanged.
TEST_F(Log2Test, RegistryValuesAreBounded) {
    const RegistryCase cases[] = {
        {"\"LogSizeKB\"=dword:00004e20\n\"LogRollCount\"=dword:00000000\n", 10240, 1},  // 20000 KB, 0
        {"\"LogSizeKB\"=dword:ffffffff\n\"LogRollCount\"=dword:00000009\n", 10240, 5},
        {"\"LogSizeKB\"=dword:00000064\n\"LogRollCount\"=dword:00000003\n", 100, 3},
    };
    for (const RegistryCase& c : cases) {
        RegDeleteTreeW(HKEY_LOCAL_MACHINE, u"Software\\Zantrel");
        Seed(c.values);
        // The constructor reads the settings once; the getters only report what it found.
        CLog2 log(u"TestLog");
        EXPECT_EQ(log.GetLogSizeKB(), c.sizeKB) << c.values;
        EXPECT_EQ(log.GetLogRollCount(), c.rollCount) << c.values;
    }
}

TEST_F(Log2Test, RegistryValuesAreReadAsTheyAre) {
    // Values in range are returned exactly as stored, and the doubled backslashes are REGEDIT4
    // escaping, so the stored path has single ones.
    Seed("\"LogEnabled\"=dword:00000001\n\"LogLevel\"=dword:10000012\n\"LogDestination\"=dword:00000003\n"
         "\"LogFile\"=\"C:\\\\logs\\\\x.log\"\n");
    CLog2 log(u"TestLog");
    EXPECT_EQ(log.GetLogEnabled(), 1u);
    EXPECT_EQ(log.GetLogLevel(), 0x10000012u);
    EXPECT_EQ(log.GetLogDestination(), 3u);
    EXPECT_EQ(std::u16string(log.GetLogFile()), u"C:\\logs\\x.log");
}

TEST_F(Log2Test, ClsidNamesTheSettingsInBracedUpperCase) {
    // The GUID fields match the braced text in the key name, so constructing from a GUID must
    // format it in upper case with braces to find that key.
    const GUID clsid = {0x56B53965, 0x9A6B, 0x49AE, {0xAD, 0x9C, 0x7D, 0x3F, 0x4C, 0xB4, 0x70, 0x74}};
    plat::SeedRegistryUtf8(
        "REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\Software\\Zantrel\\Ferrola\\Glyxo\\{56B53965-9A6B-49AE-AD9C-7D3F4CB47074}]\n"
        "\"LogLevel\"=dword:00000042\n");
    CLog2 log(clsid);
    WCHAR name[64] = {};
    log.GetName(64, name);
    EXPECT_EQ(std::u16string(name), u"{56B53965-9A6B-49AE-AD9C-7D3F4CB47074}");
    EXPECT_EQ(log.GetLogLevel(), 0x42u);
    CLog2 named(u"Other");  // no settings at all: the name's own default level
    EXPECT_EQ(named.GetLogLevel(), 0x80000040u);
    // With no key and no configuration file, logging stays off even though a default level is set.
    EXPECT_EQ(named.GetLogEnabled(), 0u);
}

// MAX_PATH is 260, so 259 characters plus the terminator; GetName also honours a smaller buffer,
// giving 3 characters and a terminator for a size of 4.
TEST_F(Log2Test, NameIsCutAt259Characters) {
    std::u16string longName(300, u'n');
    CLog2 log(longName.c_str());
    WCHAR name[MAX_PATH + 10] = {};
    log.GetName(MAX_PATH + 10, name);
    EXPECT_EQ(std::u16string(name).size(), 259u);
    WCHAR small[4] = {};
    log.GetName(4, small);
    EXPECT_EQ(std::u16string(small), u"nnn");
}

TEST_F(Log2Test, EmptyRegistryKeyWinsOverTheConfigurationFile) {
    Seed("");
    // The file alone would turn logging on at every level, but a key that exists, even with no
    // values, keeps the file from being used, so enabled stays 0 and the level test fails.
    log2test::WriteFileText(u"C:\\TestLog.config", "LogEnabled 1 LogDestination 1 LogLevel ffffffff");
    CLog2 log(u"TestLog");
    EXPECT_EQ(log.GetLogEnabled(), 0u);
    EXPECT_FALSE(log.IsLevelEnabled(0x80000040));
}

TEST_F(Log2Test, ConfigurationFileBesideTheProgramIsRead) {
    // The test program lies outside the root, so its "folder" is the current one (C:\).
    log2test::WriteFileText(u"C:\\TestLog.config",
                            "LogEnabled 1\r\nLogFile   C:\\logs\\a b.log\r\nLogLevel 80000040\r\nLogDestination 1\r\n");
    // CR LF line ends are stripped and the run of spaces after the key is skipped, while the space
    // inside the LogFile path is kept.
    CLog2 log(u"TestLog");
    EXPECT_EQ(log.GetLogEnabled(), 1u);
    EXPECT_EQ(std::u16string(log.GetLogFile()), u"C:\\logs\\a b.log");
    EXPECT_EQ(log.GetLogLevel(), 0x80000040u);
    EXPECT_EQ(log.GetLogDestination(), 1u);
}

// One configuration text and the four settings ParseLog2Config is expected to leave in a fresh
// Log2Settings.
struct ConfigCase {
    const char* text;
    DWORD enabled;
    DWORD level;
    DWORD sizeKB;
    DWORD rollCount;
};

// Parsing from defaults of enabled 0, level 0, size 0 and roll count 1.
TEST(Log2Config, WordsNumberBasesAndHostileValues) {
    // In the second case LogSizeKB 400 follows LogLevel and is read as hexadecimal, 0x400 or 1024
    // KB; in the fourth, LogEnabled 10 becomes 0x10 the same way; keys match case-sensitively, so
    // "logsizekb" stops reading and the later LogSizeKB 7 is never seen.
    const ConfigCase cases[] = {
        // file numbers skip the registry's bounds
        {"LogSizeKB 20000 LogRollCount 9", 0, 0, 20000, 9},
        // LogLevel switches to hexadecimal for the rest of the file, LogRollCount back to decimal
        {"LogLevel 10000040 LogSizeKB 400", 0, 0x10000040, 0x400, 1},
        {"LogLevel 0x10 LogRollCount 3 LogSizeKB 400", 0, 0x10, 400, 3},
        {"LogLevel 10 LogEnabled 10", 0x10, 0x10, 0, 1},
        // reading stops at a word that is no key, and at a value that cannot be read
        {"Bogus 1 LogEnabled 1", 0, 0, 0, 1},
        {"LogEnabled 1 logsizekb 5 LogSizeKB 7", 1, 0, 0, 1},
        {"LogEnabled x LogSizeKB 7", 0, 0, 0, 1},
        {"LogEnabled 12a LogSizeKB 7", 0, 0, 0, 1},
        {"LogEnabled", 0, 0, 0, 1},
        {"LogSizeKB 99999999999 LogEnabled 1", 0, 0, 0, 1},
        {"", 0, 0, 0, 1},
        // counts are kept within 1..99; a negative size means no roll-over
        {"LogRollCount 0", 0, 0, 0, 1},
        {"LogRollCount -5", 0, 0, 0, 1},
        {"LogRollCount 1000000", 0, 0, 0, 99},
        {"LogRollCount 4294967295", 0, 0, 0, 99},
        {"LogSizeKB -1", 0, 0, 0, 1},
        {"LogSizeKB -2147483648", 0, 0, 0, 1},
        {"LogSizeKB 4194305", 0, 0, 4194305, 1},
        // other values stay as written
        {"LogEnabled -1", 0xFFFFFFFF, 0, 0, 1},
        {"LogLevel -1", 0, 0xFFFFFFFF, 0, 1},
    };
    for (const ConfigCase& c : cases) {
        // Every case parses into its own default settings, so a value set by one case cannot carry
        // into the next.
        Log2Settings settings;
        ParseLog2Config(c.text, settings);
        EXPECT_EQ(settings.LogEnabled, c.enabled) << c.text;
        EXPECT_EQ(settings.LogLevel, c.level) << c.text;
        EXPECT_EQ(settings.LogSizeKB, c.sizeKB) << c.text;
        EXPECT_EQ(settings.LogRollCount, c.rollCount) << c.text;
    }
}

TEST(Log2Config, LogFileTakesTheRestOfItsLineWithinMaxPath) {
    Log2Settings settings;
    ParseLog2Config("LogFile \t  D:\\x y\\z.log\r\nLogEnabled 1", settings);
    EXPECT_EQ(std::u16string(settings.LogFile), u"D:\\x y\\z.log");
    EXPECT_EQ(settings.LogEnabled, 1u);

    // 400 characters are cut to 259, leaving room for the terminator in a MAX_PATH buffer.
    std::string longLine = "LogFile " + std::string(400, 'p');
    ParseLog2Config(longLine, settings);
    EXPECT_EQ(std::u16string(settings.LogFile), std::u16string(259, u'p'));

    // The same settings are reused, so a bare key at the very end must replace the earlier path
    // with an empty one rather than keep it.
    ParseLog2Config("LogFile", settings);  // at the very end: an empty path
    EXPECT_EQ(std::u16string(settings.LogFile), u"");
}

struct LevelCase {
    DWORD logLevel;
    DWORD mask;
    bool written;
};

TEST_F(Log2Test, LevelTest) {
    // Each row pairs a configured level with the mask asked about; 0x10000040 refuses 0x80000040
    // and 0x80000040 refuses 0x10000040, so a shared low 0x40 bit is not enough when the top bits
    // differ.
    const LevelCase cases[] = {
        {0x10000002, 0x2, true},         {0x00000002, 0x2, false},        {0x80000000, 0x80000002, true},
        {0x10000008, 0, true},           {0x10000040, 0x10000042, false}, {0x90000040, 0x80000010, true},
        {0x10000040, 0x80000040, false}, {0x80000040, 0x10000040, false},
    };
    for (const LevelCase& c : cases) {
        RegDeleteTreeW(HKEY_LOCAL_MACHINE, u"Software\\Zantrel");
        // Eight hexadecimal digits, the form a REGEDIT4 dword takes.
        Seed("\"LogEnabled\"=dword:00000001\n\"LogDestination\"=dword:00000001\n\"LogLevel\"=dword:" +
             std::string(plat::Format("%08x", c.logLevel)) + "\n");
        CLog2 log(u"TestLog");
        EXPECT_EQ(log.IsLevelEnabled(c.mask), c.written) << std::hex << c.logLevel << " " << c.mask;
    }
    // Off when enabled, destination or level is 0.
    for (const char* off : {"\"LogEnabled\"=dword:0\n\"LogDestination\"=dword:1\n",
                            "\"LogEnabled\"=dword:1\n\"LogDestination\"=dword:0\n"}) {
        RegDeleteTreeW(HKEY_LOCAL_MACHINE, u"Software\\Zantrel");
        Seed(std::string(off) + "\"LogLevel\"=dword:ffffffff\n");
        CLog2 log(u"TestLog");
        // The level is all ones, so the refusal can come only from the zero enabled or destination
        // value.
        EXPECT_FALSE(log.IsLevelEnabled(0x80000040)) << off;
    }
}

}  // namespace
