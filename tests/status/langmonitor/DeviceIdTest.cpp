// The IEEE 1284 device ID: parsing its pairs, reading it through the port monitor, and a job's
// payload made from it while the status thread rewrites it (ThreadSanitizer runs this program).
#include "tests/status/langmonitor/MonitorFixture.h"

#include "status/langmonitor/LMDeviceID.h"
#include "status/langmonitor/SlmErrors.h"
#include "status/langmonitor/StatusStart.h"

#include <atomic>
#include <thread>

namespace {

using namespace QVLangMonitor;

class ParsedId : public QVStatusUtil::C1284IDBase {
public:
    HRESULT Update() override { return 0; }
};

TEST(DeviceIdParse, PairsAsTheTextGivesThem) {
    struct Case {
        const char* text;
        std::vector<std::pair<std::u16string, std::u16string>> found;
        std::vector<std::u16string> missing;
    };
    const Case cases[] = {
        {"MFG:X;SN:123;S:0380", {{u"MFG", u"X"}, {u"SN", u"123"}, {u"S", u"0380"}}, {}},
        {"SN:1;SN:2;", {{u"SN", u"2"}}, {}},
        {"A:1;junk;B:2;", {{u"A", u"1"}, {u"junk;B", u"2"}}, {u"B", u"junk"}},
        {"MDL:a:b", {{u"MDL", u"a:b"}}, {}},
        {"sn:1; SN:2;", {{u"sn", u"1"}, {u" SN", u"2"}}, {u"SN"}},
        {"no pairs at all", {}, {u"no pairs at all"}},
        {":empty key;", {{u"", u"empty key"}}, {}},
        {"", {}, {u""}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        ParsedId id;
        id.SetDeviceID(c.text);
        for (const auto& [key, value] : c.found) EXPECT_EQ(id.GetValue(key), value);
        for (const auto& key : c.missing) EXPECT_EQ(id.GetValue(key), u"");
    }
}

TEST(DeviceIdParse, TextIsWidenedFromCodePage1252AndCut) {
    ParsedId id;
    id.SetDeviceID("MDL:caf\xE9;");
    EXPECT_EQ(id.GetValue(u"MDL"), u"caf\u00E9");
    const std::string longText = "S:" + std::string(2000, 'x');
    id.SetDeviceID(longText.c_str());
    EXPECT_EQ(id.GetDeviceID().size(), 1023u);
    EXPECT_EQ(id.GetValue(u"S").size(), 1021u);
}

class DeviceIdReadTest : public lmtest::MonitorFixture {};

TEST_F(DeviceIdReadTest, ReadsThroughThePortMonitor) {
    HANDLE handle = Open();
    ASSERT_NE(handle, nullptr);
    CLMDeviceID& id = Record(handle).deviceID;
    m_id.Set("MFG:ZQ;SN:ZQ0001;S:0380000000000000000000;");
    EXPECT_EQ(id.ReadDeviceID(), S_OK);
    EXPECT_EQ(id.GetSerialNumber(), u"ZQ0001");
    EXPECT_EQ(id.GetStatusField(), u"0380000000000000000000");

    // A failed query keeps what was read before.
    m_id.Set("", false);
    EXPECT_EQ(id.ReadDeviceID(), E_SLM_PM_GETPRINTERDATA);
    EXPECT_EQ(id.GetSerialNumber(), u"ZQ0001");

    // A status field of another version is read, and refused.
    m_id.Set("SN:ZQ0002;S:0480;");
    EXPECT_EQ(id.ReadDeviceID(), E_SLM_INCORRECT_DEVID_VERSION);
    EXPECT_EQ(id.GetSerialNumber(), u"ZQ0002");
    m_id.Set("SN:ZQ0003;");  // no status field at all
    EXPECT_EQ(id.ReadDeviceID(), E_SLM_INCORRECT_DEVID_VERSION);
    m_id.Set("S:0a80;");  // hexadecimal digits of either case
    EXPECT_EQ(id.ReadDeviceID(), E_SLM_INCORRECT_DEVID_VERSION);
    m_id.Set("S:03;");
    EXPECT_EQ(id.ReadDeviceID(), S_OK);

    // An ID that fills the whole buffer ends at its last byte.
    m_id.Set("S:03" + std::string(2000, '7'));
    EXPECT_EQ(id.ReadDeviceID(), S_OK);
    EXPECT_EQ(id.GetStatusField().size(), 1024u - 2 - 1 - 2);
}

TEST_F(DeviceIdReadTest, UnboundOrWithoutQueryEntry) {
    CLMDeviceID unbound;
    EXPECT_EQ(unbound.ReadDeviceID(), E_SLM_INVALID_PORT);
    auto script = qvspool::ScriptedPortMonitor::Script{};
    script.answersQueries = false;
    Monitor().SetScript(script);
    HANDLE handle = Open();
    ASSERT_NE(handle, nullptr);
    EXPECT_EQ(Record(handle).deviceID.ReadDeviceID(), E_SLM_PM_GETPRINTERDATA_NULL);
    EXPECT_EQ(Monitor().Get().queries, 0u);
}

// StartDocPort builds the job's payload from the port's device ID after it has started the port's
// status thread, whose passes read the ID again: the payload carries one whole serial number of
// the two the device alternates between, never a torn one.
TEST_F(DeviceIdReadTest, ThePayloadReadsTheIdWhileTheStatusThreadRewritesIt) {
    HANDLE handle = Open();
    ASSERT_NE(handle, nullptr);
    CLMDeviceID& id = Record(handle).deviceID;
    const std::string longSerial(300, 'L');
    const std::string ids[2] = {"MFG:ZQ;SN:" + longSerial + ";S:0380;", "MFG:ZQ;SN:S2;MDL:X;S:0380;CMD:PCL;"};
    m_id.Set(ids[0]);
    ASSERT_EQ(id.ReadDeviceID(), S_OK);
    std::atomic<bool> done{false}, stopped{false};
    std::atomic<int> reads{0};
    std::thread status([&] {
        for (; !done || reads < 100; ++reads) {
            m_id.Set(ids[reads.load() % 2]);
            if (id.ReadDeviceID() != S_OK) break;
        }
        stopped = true;
    });
    int torn = 0;
    // Until the status thread has read the ID 100 times, or has stopped short of it (which fails
    // below instead of waiting for reads that never come).
    for (int i = 0; i < 2000 || (reads < 100 && !stopped); ++i) {
        const std::u16string payload = BuildStartDocData(7, id, u"D", u"M", u"PRIMARY");
        const std::u16string serial = payload.substr(0, payload.find(u";DOCNAME="));
        if (serial != u"JOBID=7;SERIALNUMBER=" + std::u16string(longSerial.begin(), longSerial.end()) &&
            serial != u"JOBID=7;SERIALNUMBER=S2")
            ++torn;
    }
    done = true;
    status.join();
    EXPECT_EQ(torn, 0);
    EXPECT_GE(reads, 100);
}

}  // namespace
