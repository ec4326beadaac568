// Tests of the outside log monitor: created from the settings, told of entries, exits and classes.
#include "tests/foundation/logging/LogTestSupport.h"
#include "tests/foundation/logging/TestMonitor.h"

#include <gmock/gmock.h>

#include <cstdlib>
#include <future>
#include <thread>

using namespace QVLogging;
using ::testing::ElementsAre;

namespace {

CLogSourceFile g_source(u"LogMonitorTest.cpp");

class MonitorTest : public qvtest::LogTest {
protected:
    MonitorTest() {
        qvtest::TakeMonitorEvents();
        for (const char* clsid : {QVTEST_MONITOR_CLSID_1, QVTEST_MONITOR_CLSID_2})
            Seed(std::string("[HKEY_CLASSES_ROOT\\CLSID\\") + clsid + "\\InprocServer32]\n@=\"" QVTEST_MONITOR_LIBRARY
                 "\"\n");
    }
    void Configure(const char* clsid, DWORD flags, const std::string& parameterFile) {
        char values[300];
        snprintf(values, sizeof(values), "\"ExtMonitorCLSID\"=\"%s\"\n\"ExtMonitorFlags\"=dword:%08x\n", clsid, flags);
        Seed(RootKey() + "\"LogFileName\"=\"C:\\\\logs\\\\test.log\"\n\"LogCategories\"=dword:00000c00\n" +
             ProcessKey() + values + "\"ExtMonitorParmFile\"=\"" + parameterFile + "\"\n");
    }
    void Scopes(CLogModule& module) {
        CLogFunction one(&module, &g_source, u"QVTest::CAlpha::One", 1);
        { CLogFunction two(&module, &g_source, u"QVTest::CAlpha::Two", 2); }
        { CLogFunction three(&module, &g_source, u"QVTest::CBeta::Three", 3); }
    }
};

TEST_F(MonitorTest, IsStartedAndToldOfClassesEntriesAndExits) {
    Configure(QVTEST_MONITOR_CLSID_1, 7, "C:\\\\monitor.ini");
    {
        CLogModule module(u"TestMod", "d", "t", nullptr, 30);
        Scopes(module);
    }
    EXPECT_THAT(qvtest::TakeMonitorEvents(),
                ElementsAre("Start(C:\\monitor.ini|C:\\monitor.ini)", "Class(CAlpha)", "Enter(CAlpha::One)",
                            "Enter(CAlpha::Two)", "Exit(CAlpha::Two)", "Class(CBeta)", "Enter(CBeta::Three)",
                            "Exit(CBeta::Three)", "Exit(CAlpha::One)", "Released"));
    // The log itself is unchanged by the monitor.
    EXPECT_EQ(Lines().size(), 6u);
}

TEST_F(MonitorTest, FlagsChooseTheNotifications) {
    Configure(QVTEST_MONITOR_CLSID_1, 4, "");
    {
        CLogModule module(u"TestMod", "d", "t", nullptr, 30);
        Scopes(module);
    }
    EXPECT_THAT(qvtest::TakeMonitorEvents(), ElementsAre("Start(|<unknown>)", "Exit(CAlpha::Two)",
                                                         "Exit(CBeta::Three)", "Exit(CAlpha::One)", "Released"));
}

TEST_F(MonitorTest, ANewClassReplacesTheMonitor) {
    Configure(QVTEST_MONITOR_CLSID_1, 2, "first.ini");
    CLogModule module(u"TestMod", "d", "t", nullptr, 30);
    { CLogFunction one(&module, &g_source, u"QVTest::CAlpha::One", 1); }
    Configure(QVTEST_MONITOR_CLSID_2, 2, "second.ini");
    // A module whose record needs preparation reads the settings at once.
    CLogModule other(u"Other", "d", "t", nullptr, 30);
    { CLogFunction two(&other, &g_source, u"QVTest::CAlpha::Two", 1); }
    EXPECT_THAT(qvtest::TakeMonitorEvents(),
                ElementsAre("Start(first.ini|first.ini)", "Enter(CAlpha::One)",
                            "Stop(" + qvtest::ProcessFileName() + ")", "Released", "Start(second.ini|second.ini)",
                            "Enter(CAlpha::Two)"));
}

// The monitor deletes the module key while the settings are read, after the module key was
// opened: the walk of its source-file keys goes through a handle whose key is gone, and ends.
TEST_F(MonitorTest, AModuleKeyDeletedDuringTheReadEndsTheWalk) {
    const std::string moduleKey = "Software\\\\ZQ\\\\QV\\\\Logging\\\\" + qvtest::ProcessFileName() + "\\\\TestMod";
    Configure(QVTEST_MONITOR_CLSID_1, 0, "deletekey:" + moduleKey);
    Seed(ModuleKey("TestMod") + "\"LogCategories\"=dword:00000c00\n");
    auto done = std::make_shared<std::promise<void>>();
    std::future<void> finished = done->get_future();
    std::thread([this, done] {
        {
            CLogModule module(u"TestMod", "d", "t", nullptr, 30);
            Scopes(module);
        }
        done->set_value();
    }).detach();
    // Watchdog: a walk that never ends leaves the thread stuck under the module's locks.
    if (finished.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
        ADD_FAILURE() << "the settings read did not end";
        std::_Exit(1);
    }
    std::vector<std::string> events = qvtest::TakeMonitorEvents();
    ASSERT_GE(events.size(), 2u);
    EXPECT_EQ(events[1], "Deleted(0)");
    EXPECT_EQ(Lines().size(), 6u);
}

}  // namespace
