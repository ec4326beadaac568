// The event long poll against the device emulator: the request's query and read timeout, the
// answers 204, 304 and failures, and the deadline.
#include "devicemodel/DeviceModelErrors.h"
#include "devicemodel/events/BrixEventsHelper.h"
#include "devicemodel/resources/ResourceTypes.h"
#include "tests/devicemodel/walkup/WalkupFixture.h"

#include <gtest/gtest.h>

#include <chrono>

namespace {

using namespace QVDeviceModel;

// Start brings up emulated device 1 with a script and registers the event table's resource type
// with the service's cache, so the helper can fetch that table.
class BrixEventsHelperTest : public qvtest::WalkupDeviceTest {
protected:
    void Start(const std::string& script) {
        StartDevice(1, script);
        const CResourceTypeDescriptor& table = ResourceTypes::brix_zqBrixEventTable;
        ASSERT_EQ(m_service->cache->RegisterResource(table.GetTypeName(), table.GetResourceUri().get(),
                                                     table.GetCacheMode(), u""),
                  S_OK);
    }
    // Each call builds a fresh helper on the service's cache and client. It waits for a scan event
    // on /Dest/1 and times the whole wait so tests can bound the deadline. etag is in and out: the
    // first wait starts empty, and a later wait passes the tag it was given back.
    HRESULT Wait(ULONG timeoutMs, std::u16string& etag, DeviceEvent& event, long& elapsedMs) {
        CBrixEventsHelper events(m_service->cache, m_service->client);
        auto start = std::chrono::steady_clock::now();
        HRESULT hr = events.WaitForEvent(timeoutMs, 5000, EventCategory_ScanEvent, etag, u"/Dest/1", event, nullptr);
        elapsedMs = static_cast<long>(
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count());
        return hr;
    }
};

TEST_F(BrixEventsHelperTest, AsksForWhatIsLeftInTenthsOfASecondAndPutsTheTimeoutsBack) {
    Start("");
    // One scan event for /Dest/1 is queued on the emulator, so the first wait is answered at once.
    ASSERT_EQ(Control("/Emulator/Event?category=ScanEvent&uri=http://127.0.0.1/Dest/1&type=wus:WalkupScanDestination"),
              200);
    // Odd read timeout and wait interval values are set here so the checks below can show
    // WaitForEvent puts them back after changing them.
    m_service->connection->SetReadTimeout(777);
    m_service->connection->SetReadWaitInterval(55);
    std::u16string etag;
    DeviceEvent event;
    long elapsed = 0;
    // The query carries the time left in whole tenths of a second: 1234 ms gives 12, and if more
    // than 34 ms pass before the request is built, the remainder falls under 1200 and gives 11.
    ASSERT_EQ(Wait(1234, etag, event, elapsed), S_OK);
    // 12, or 11 when the machine was slow to send it.
    EXPECT_EQ(m_emulator->Count("GET", "/EventMgmt/EventTable?timeout=12") +
                  m_emulator->Count("GET", "/EventMgmt/EventTable?timeout=11"),
              1u);
    EXPECT_EQ(event.Category, EventCategory_ScanEvent);
    EXPECT_EQ(event.ResourceUri, u"http://127.0.0.1/Dest/1");
    EXPECT_EQ(event.ResourceType, u"wus:WalkupScanDestination");
    EXPECT_FALSE(etag.empty());
    EXPECT_EQ(m_service->connection->GetReadTimeout(), 777u);
    EXPECT_EQ(m_service->connection->GetReadWaitInterval(), 55u);

    // The same table again: the device holds the request until the deadline and answers 304.
    ASSERT_EQ(Wait(900, etag, event, elapsed), E_BCM_WAIT_FOR_EVENT_TIMEOUT);
    // This is a loose lower bound showing the wait lasted most of its deadline instead of
    // returning at once.
    EXPECT_GE(elapsed, 600);
    EXPECT_EQ(m_emulator->Count("GET", "/EventMgmt/EventTable?timeout=9") +
                  m_emulator->Count("GET", "/EventMgmt/EventTable?timeout=8"),
              1u);
}

TEST_F(BrixEventsHelperTest, EndsOnTheDevicesAnswers) {
    struct Case {
        const char* script;
        HRESULT result;
        bool several;  // GET after GET until the deadline
    } cases[] = {
        {"GET /EventMgmt/EventTable status=204\n", E_BCM_WAIT_FOR_EVENT_TIMEOUT, true},
        {"GET /EventMgmt/EventTable status=304\n", E_BCM_WAIT_FOR_EVENT_TIMEOUT, false},
        {"GET /EventMgmt/EventTable status=500\n", E_BCM_WAIT_FOR_EVENT_LOST_CONNECTION, false},
        {"GET /EventMgmt/EventTable status=404\n", E_BCM_WAIT_FOR_EVENT_LOST_CONNECTION, false},
    };
    Start("");
    for (const Case& c : cases) {
        // Each case's script fixes the status the emulator gives every event table GET.
        ASSERT_TRUE(m_emulator->SetScript(c.script));
        // Taking the log count before the wait lets only this case's GETs be counted.
        const size_t before = Logged("GET", "/EventMgmt/EventTable");
        std::u16string etag;
        DeviceEvent event;
        long elapsed = 0;
        // Long enough for more than one exchange even on a loaded machine.
        const ULONG timeout = c.several ? 2000 : 500;
        EXPECT_EQ(Wait(timeout, etag, event, elapsed), c.result) << c.script;
        const size_t gets = Logged("GET", "/EventMgmt/EventTable") - before;
        if (c.several)
            EXPECT_GT(gets, 1u) << c.script;
        else
            EXPECT_EQ(gets, 1u) << c.script;
        // An upper bound of eight times the timeout catches a wait that overruns its deadline
        // without failing on a slow machine.
        EXPECT_LT(elapsed, static_cast<long>(timeout) * 8) << c.script;
    }
    // Without a table type registered with the cache, or without a cache.
    CBrixEventsHelper none(nullptr, m_service->client);
    std::u16string etag;
    DeviceEvent event;
    EXPECT_EQ(none.WaitForEvent(100, 0, EventCategory_ScanEvent, etag, u"", event, nullptr), E_POINTER);
    EXPECT_EQ(none.GetLastEvent(EventCategory_ScanEvent, etag, u"", event, nullptr), E_POINTER);
}

}  // namespace
