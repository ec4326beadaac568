// Tests of the log settings: root, process, module and source-file keys, polling, key creation.
#include "tests/foundation/logging/LogTestSupport.h"

#include "platform/clock.h"

#include <gmock/gmock.h>

using namespace QVLogging;
using ::testing::ElementsAre;

namespace {

// Only g_special's name matches the source-file key "TestMod\SPECIAL.CPP", whose case differs from
// the path's "Special.cpp"; the expected lines of SourceFileKeyOverridesTheModuleForThatFileOnly
// therefore rest on a match that ignores case.
CLogSourceFile g_special(u"c:\\src\\Special.cpp");
CLogSourceFile g_other(u"c:\\src\\other.cpp");

// Each backslash is doubled once for C++ and once more for the .reg format, so the registry holds
// C:\logs\test.log, the path that Lines() reads by default.
const char kFileValue[] = "\"LogFileName\"=\"C:\\\\logs\\\\test.log\"\n";

class SettingsTest : public qvtest::LogTest {
protected:
    // The module named TestMod, so ModuleKey("TestMod") and the source-file keys below it apply to
    // it.
    CLogModule m_module{u"TestMod", "Dec 14 2026", "12:00:00", nullptr, 30};
};

// Only the root key exists, and all category bits are set, so both modules write their errors into
// the one file named there.
TEST_F(SettingsTest, RootSettingsServeEveryModule) {
    Seed(RootKey() + kFileValue + "\"LogCategories\"=dword:ffffffff\n");
    CLogModule other("Other", "d", "t", nullptr, 30);
    m_module.Log(nullptr, LOG_ERROR, u"from %s", u"TestMod");
    other.Log(nullptr, LOG_ERROR, u"from %s", u"Other");
    EXPECT_THAT(Lines(), ElementsAre("(##) from TestMod", "(##) from Other"));
}

// Each module takes its most specific key. TestMod has no module key and takes the process key's
// 0x40, which lets only the warning through. Other's module key 0x20 lets only the exception
// through. The root's 0x80 reaches neither module, so no error line is written.
TEST_F(SettingsTest, ProcessAndModuleKeysOverrideTheRoot) {
    Seed(RootKey() + kFileValue + "\"LogCategories\"=dword:00000080\n" + ProcessKey() +
         "\"LogCategories\"=dword:00000040\n" + ModuleKey("Other") + "\"LogCategories\"=dword:00000020\n");
    CLogModule other(u"Other", "d", "t", nullptr, 30);
    for (CLogModule* module : {&m_module, &other}) {
        module->Log(nullptr, LOG_ERROR, u"error");
        module->Log(nullptr, LOG_WARNING, u"warning");
        module->Log(nullptr, LOG_EXCEPTION, u"exception");
    }
    EXPECT_THAT(Lines(), ElementsAre("(WN) warning", "(EX) exception"));
}

// The process key's LogCategories is a string and its LogOptions is binary. Both are skipped, so
// the root's dword 0x80 still applies and the error is written.
TEST_F(SettingsTest, ValuesOfTheWrongTypeAreIgnored) {
    Seed(RootKey() + kFileValue + "\"LogCategories\"=dword:00000080\n" + ProcessKey() +
         "\"LogCategories\"=\"64\"\n\"LogOptions\"=hex:00,00,00,02\n");
    m_module.Log(nullptr, LOG_ERROR, u"error");
    EXPECT_THAT(Lines(), ElementsAre("(##) error"));
}

// The source-file key sits below the module key. Its 0xC00 gives CSpecial::Run only entry and exit
// lines, with no error line. g_other keeps the module's 0x80 and shows only its error.
TEST_F(SettingsTest, SourceFileKeyOverridesTheModuleForThatFileOnly) {
    Seed(RootKey() + kFileValue + ModuleKey("TestMod") + "\"LogCategories\"=dword:00000080\n" +
         ModuleKey("TestMod\\SPECIAL.CPP") + "\"LogCategories\"=dword:00000c00\n");
    {
        CLogFunction log(&m_module, &g_special, u"QVTest::CSpecial::Run", 1);
        log.Log(LOG_ERROR, 2, u"special error");
    }
    {
        CLogFunction log(&m_module, &g_other, u"QVTest::COther::Run", 1);
        log.Log(LOG_ERROR, 2, u"other error");
    }
    EXPECT_THAT(Lines(), ElementsAre("(->) CSpecial::Run", "(<-) CSpecial::Run", "(##) other error"));
}

TEST_F(SettingsTest, ModuleNamedLikeTheProgramUsesTheProcessKey) {
    std::string program = qvtest::ProcessFileName();
    // The name is the program file name cut at its last dot; with no dot, rfind gives npos and
    // substr keeps the whole name.
    CLogModule own(qvtest::Wide(program.substr(0, program.rfind('.'))).c_str(), "d", "t", nullptr, 30);
    Seed(RootKey() + kFileValue + ProcessKey() + "\"LogCategories\"=dword:00000080\n");
    own.Log(nullptr, LOG_ERROR, u"own");
    EXPECT_THAT(Lines(), ElementsAre("(##) own"));
}

TEST_F(SettingsTest, CreateKeysCategoryMakesTheProcessAndModuleKeys) {
    Seed(RootKey() + kFileValue + "\"LogCategories\"=dword:01000080\n");
    std::u16string processKey = u"Software\\ZQ\\QV\\Logging\\" + qvtest::Wide(qvtest::ProcessFileName());
    HKEY key = nullptr;
    // The fresh root must not hold the process key yet, or creating it could not be shown.
    ASSERT_NE(RegOpenKeyExW(HKEY_CURRENT_USER, processKey.c_str(), 0, KEY_READ, &key), ERROR_SUCCESS);
    m_module.Log(nullptr, LOG_ERROR, u"first");
    // A single error line was enough to create the process key together with the module key below
    // it. Only this open succeeded, so only this handle is closed.
    ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, (processKey + u"\\TestMod").c_str(), 0, KEY_READ, &key),
              ERROR_SUCCESS);
    RegCloseKey(key);
}

TEST_F(SettingsTest, MonitorClassThatIsNotRegisteredLeavesLoggingAlone) {
    // The class id parses but names no registered class, and the entry, error and exit lines must
    // all still come out.
    Seed(RootKey() + kFileValue + "\"LogCategories\"=dword:00000c80\n" + ProcessKey() +
         "\"ExtMonitorCLSID\"=\"{01234567-89AB-CDEF-0123-456789ABCDEF}\"\n\"ExtMonitorFlags\"=dword:00000007\n");
    {
        CLogFunction log(&m_module, &g_other, u"QVTest::COther::Run", 1);
        log.Log(LOG_ERROR, 2, u"still here");
    }
    // Seed rewrites the value with text that is not a class id at all; the next line must still be
    // written.
    Seed(ProcessKey() + "\"ExtMonitorCLSID\"=\"not a class id\"\n");
    m_module.Log(nullptr, LOG_ERROR, u"and here");
    EXPECT_THAT(Lines(), ElementsAre("(->) COther::Run", "(##) still here", "(<-) COther::Run", "(##) and here"));
}

struct PollCase {
    // intervalMs is the time after which the new settings are expected to take effect.
    const char* pollValue;  // LogParmsPollTime, or empty for none
    DWORD intervalMs;
};

class PollTest : public SettingsTest, public ::testing::WithParamInterface<PollCase> {};

TEST_P(PollTest, ChangesArriveWithinThePollInterval) {
    plat::clock::VirtualClock clock(1000000);
    Seed(RootKey() + kFileValue + "\"LogCategories\"=dword:00000080\n" + GetParam().pollValue);
    CLogFunction log(&m_module, &g_other, u"QVTest::COther::Run", 1);
    log.Log(LOG_ERROR, 2, u"before");
    Seed(RootKey() + "\"LogCategories\"=dword:00000040\n");
    // 10 ms before the interval ends the old 0x80 still holds, so the error passes and the warning
    // is filtered. Twenty ms later, 10 ms past the interval, the 0x40 read in reverses both.
    plat::clock::Advance(GetParam().intervalMs - 10);
    log.Log(LOG_ERROR, 2, u"old settings");
    log.Log(LOG_WARNING, 2, u"not yet");
    plat::clock::Advance(20);
    log.Log(LOG_ERROR, 2, u"no longer");
    log.Log(LOG_WARNING, 2, u"new settings");
    EXPECT_THAT(Lines(), ElementsAre("(##) before", "(##) old settings", "(WN) new settings"));
}

// A value of zero gives the same 30000 ms as a missing value.
INSTANTIATE_TEST_SUITE_P(Intervals, PollTest,
                         ::testing::Values(PollCase{"\"LogParmsPollTime\"=dword:00000005\n", 5000},
                                           PollCase{"\"LogParmsPollTime\"=dword:00000000\n", 30000},
                                           // 4294968 s in milliseconds does not fit 32 bits: the
                                           // longest interval, not a wrapped 672 ms.
                                           PollCase{"\"LogParmsPollTime\"=dword:00418938\n", 4294967000u},
                                           PollCase{"", 30000}));

// A module filters lines without a lock from a copy of its settings; a read by another module of
// the block (here one that changes a source file's record) makes that copy stale at once.
TEST_F(SettingsTest, AReadByAnotherModuleReachesTheFilterAtOnce) {
    plat::clock::VirtualClock clock(1000000);
    Seed(RootKey() + kFileValue + "\"LogCategories\"=dword:00000080\n");
    CLogFunction log(&m_module, &g_special, u"QVTest::CSpecial::Run", 1);
    log.Log(LOG_ERROR, 2, u"special error");
    // Under the root's 0x80 this warning is filtered.
    log.Log(LOG_WARNING, 3, u"filtered");
    Seed(ModuleKey("Other\\SPECIAL.CPP") + "\"LogCategories\"=dword:00000040\n");
    // Constructing Other reads the settings at once, and that read gives g_special's record the
    // 0x40 of Other\SPECIAL.CPP. TestMod's next warning then passes with the clock unmoved.
    CLogModule other(u"Other", "d", "t", nullptr, 30);
    other.Log(nullptr, LOG_ERROR, u"other error");
    log.Log(LOG_WARNING, 4, u"special warning");
    EXPECT_THAT(Lines(), ElementsAre("(##) special error", "(##) other error", "(WN) special warning"));
}

TEST_F(SettingsTest, ModulesOfOneLibraryShareTheTimeOfTheLastRead) {
    plat::clock::VirtualClock clock(1000000);
    Seed(RootKey() + kFileValue + "\"LogCategories\"=dword:00000080\n\"LogParmsPollTime\"=dword:00000005\n");
    CLogFunction first(&m_module, &g_other, u"QVTest::COther::First", 1);
    first.Log(LOG_ERROR, 2, u"first prepared");
    // With a 5 s poll, the first read is at 0 ms and the second module's read at 3000 ms, still
    // before the new value is seeded. At 6000 ms only 3000 ms have passed since the last read, so
    // the error still passes. At 9000 ms a read is due, and 0x40 filters the error.
    plat::clock::Advance(3000);
    // A new module's record needs preparation: it reads at once, and moves the last read on.
    CLogModule second(u"Second", "d", "t", nullptr, 5);
    CLogFunction other(&second, &g_other, u"QVTest::COther::Second", 1);
    other.Log(LOG_ERROR, 2, u"second prepared");
    Seed(RootKey() + "\"LogCategories\"=dword:00000040\n");
    plat::clock::Advance(3000);
    first.Log(LOG_ERROR, 2, u"first, read postponed");
    plat::clock::Advance(3000);
    first.Log(LOG_ERROR, 2, u"first, read again");
    EXPECT_THAT(Lines(), ElementsAre("(##) first prepared", "(##) second prepared", "(##) first, read postponed"));
}

// A deliverable's module that logs errors to a default file when nothing is configured.
class CDefaultsModule : public CLogModule {
public:
    CDefaultsModule() : CLogModule(u"Defaults", "d", "t", nullptr, 30) {}
    // The base reset runs first, so the defaults set after it are what the registry values later
    // override.
    void ResetSettings() override {
        CLogModule::ResetSettings();
        ModuleSettings().m_categories = 0x8F;
        ModuleSettings().m_file = FileRecord(u"C:\\logs\\Default.log");
    }
};

TEST_F(SettingsTest, ResetSettingsOverridePutsDefaultsIntoTheRecord) {
    CDefaultsModule module;
    // Nothing is seeded, so only the defaults apply: errors go to Default.log and the warning is
    // filtered. The lower-case path still finds the file because Windows file names ignore case.
    module.Log(nullptr, LOG_ERROR, u"default %d", 1);
    module.Log(nullptr, LOG_WARNING, u"filtered");
    module.Log(nullptr, LOG_ERROR, u"default %d", 2);
    EXPECT_THAT(Lines(u"C:\\logs\\default.log"), ElementsAre("(##) default 1", "(##) default 2"));
}

// Lines filtered without a lock still let a due read run, with the deliverable's ResetSettings.
TEST_F(SettingsTest, FilteredLinesStillRunADueReadWithTheOverride) {
    plat::clock::VirtualClock clock(1000000);
    CDefaultsModule module;
    {
        CLogFunction log(&module, &g_other, u"QVTest::COther::Run", 1);
        log.Log(LOG_ERROR, 2, u"default %d", 1);
        // 0x8F has no entry or exit category, so the Run scope leaves only its error line.
        log.Log(LOG_WARNING, 2, u"filtered");
    }
    Seed(RootKey() + "\"LogCategories\"=dword:00000c00\n");
    // 30010 ms is past the 30000 ms default interval. The Later scope's entry line runs the due
    // read: ResetSettings restores Default.log, and the root's 0xC00 replaces 0x8F.
    plat::clock::Advance(30010);
    { CLogFunction log(&module, &g_other, u"QVTest::COther::Later", 3); }
    EXPECT_THAT(Lines(u"C:\\logs\\default.log"), ElementsAre("(##) default 1", "(->) COther::Later",
                                                             "(<-) COther::Later"));
}

TEST_F(SettingsTest, SettingsAppearingWhileLoggingIsOffArriveAtOnce) {
    m_module.Log(nullptr, LOG_ERROR, u"nothing configured");
    m_module.Log(nullptr, LOG_ERROR, u"nothing configured");
    EXPECT_FALSE(m_module.MayWrite());  // nothing configured and the registry unchanged
    {
        CLogFunction log(&m_module, &g_other, u"QVTest::COther::Run", 1);
        // Seeding alone makes MayWrite true, with no clock moved and no poll interval waited.
        Seed(RootKey() + kFileValue + "\"LogCategories\"=dword:00000880\n\"LogOptions\"=dword:00400000\n");
        EXPECT_TRUE(m_module.MayWrite());
        log.Log(LOG_ERROR, 2, u"configured");
    }
    // The scope began while nothing could be logged: its exit line has no start time to measure,
    // and shows no duration rather than a false one.
    EXPECT_THAT(Lines(), ElementsAre("(##) configured", "(<-) COther::Run"));
}

}  // namespace
