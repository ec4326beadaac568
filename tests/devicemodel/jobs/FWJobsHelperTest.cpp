// Device jobs: MakeRelativeJobUri, the job reader and cancel command, and a job read and
// cancelled on the device emulator.
#include <windows.h>

#include "devicemodel/DeviceModelErrors.h"
#include "devicemodel/jobs/FWJobsHelper.h"
#include "devicemodel/sender/XmlDocumentSender.h"
#include "tests/devicemodel/doccache/EmulatedDevice.h"

#include <qv/SchemaHost.h>

#include <gtest/gtest.h>

using QVDeviceModel::CFWJobsDataAdaptorHelper;
using QVDeviceModel::CFWJobsHelper;
using QVDeviceModel::FWJobInfo;
using QVDeviceModel::IXmlDocument;
using QVDeviceModel::MakeRelativeJobUri;
using qvtest::DeviceService;
using qvtest::Held;

namespace {

// Wraps the given child elements in a complete job document: an XML declaration, a root whose j
// prefix is bound to the jobs namespace on the schema host, and the children inserted verbatim.
// The root defaults to Job; passing "JobList" puts the same children under a root that the reader
// refuses.
std::string JobText(const std::string& children, const std::string& root = "Job") {
    return std::string("<?xml version=\"1.0\" encoding=\"UTF-8\"?><j:") + root + " xmlns:j=\"http://" +
           qv::kSchemaHost + "/schemas/imaging/con/brix/jobs/2009/04/30\">" + children + "</j:" + root + ">";
}

TEST(MakeRelativeJobUri, ReducesAbsoluteUrlsAndKeepsPaths) {
    const struct {
        const char16_t* url;
        HRESULT expected;
        const char16_t* result;
    } cases[] = {
        {u"http://192.0.2.7/Jobs/JobList/3", S_OK, u"/Jobs/JobList/3"},
        {u"http://printer.example:8080/Scan/Jobs/7", S_OK, u"/Scan/Jobs/7"},
        {u"//printer.example/Scan/Jobs/7", S_OK, u"/Scan/Jobs/7"},  // a network-path reference, not a path
        {u"/Jobs/JobList/3", E_FAIL, u"/Jobs/JobList/3"},
        {u"/Scan/Jobs/7", E_FAIL, u"/Scan/Jobs/7"},  // a job's path under another service stays whole
        {u"/", E_FAIL, u"/"},
        {u"http://printer.example", E_FAIL, u"http://printer.example"},
        {u"", E_FAIL, u""},
    };
    for (const auto& c : cases) {
        // A fresh copy for each case, because the call changes the string it is given and both the
        // result and the text are checked.
        std::u16string url = c.url;
        EXPECT_EQ(MakeRelativeJobUri(url), c.expected);
        EXPECT_EQ(url, c.result);
    }
}

// Each test gets its own document factory: SetUp takes a reference and initializes it, and an
// initialize failure ends the test there; TearDown disposes of it.
class FWJobsReaderTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_factory = new QVDeviceModel::CScanXmlDocumentFactoryAggregator();
        m_factory->AddRef();
        ASSERT_EQ(m_factory->Initialize(), S_OK);
    }
    void TearDown() override { m_factory->Dispose(); }

    qvtest::ScopedRoot m_root;
    QVDeviceModel::CScanXmlDocumentFactoryAggregator* m_factory = nullptr;
};

// Each record starts as {"kept", 0, 0, "kept"}, so the expected record shows which fields were
// written before the reader stopped. Completed reads as 6, Canceled as 5, Scan as 2 and FaxTest as
// 9. Fields are read URL, then state, then category, not in document order: in the second case the
// category stays 0 although it comes first in the text, because the unknown state Done ends the
// read with E_INVALIDARG. Absent elements leave fields alone; a JobList root gives E_ACCESSDENIED
// with nothing written.
TEST_F(FWJobsReaderTest, ReadsTheJobRecord) {
    const struct {
        const char* what;
        std::string text;
        HRESULT expected;
        FWJobInfo record;
    } cases[] = {
        {"complete", JobText("<j:JobUrl>/Jobs/JobList/3</j:JobUrl><j:JobCategory>Scan</j:JobCategory>"
                             "<j:JobState>Completed</j:JobState><j:JobStateUpdate>7-2</j:JobStateUpdate>"),
         S_OK, {u"/Jobs/JobList/3", 6, 2, u"7-2"}},
        {"unknown state: the category is not read",
         JobText("<j:JobUrl>/Jobs/JobList/3</j:JobUrl><j:JobCategory>Scan</j:JobCategory><j:JobState>Done</j:JobState>"),
         E_INVALIDARG, {u"/Jobs/JobList/3", 0, 0, u"kept"}},
        {"unknown category", JobText("<j:JobState>Canceled</j:JobState><j:JobCategory>Fax</j:JobCategory>"),
         E_INVALIDARG, {u"kept", 5, 0, u"kept"}},
        {"absent elements keep the record's values", JobText("<j:JobCategory>FaxTest</j:JobCategory>"), S_OK,
         {u"kept", 0, 9, u"kept"}},
        {"a job list is no job", JobText("<j:Job><j:JobState>Completed</j:JobState></j:Job>", "JobList"),
         E_ACCESSDENIED, {u"kept", 0, 0, u"kept"}},
    };
    // The reader gets no cache; reading a document handed to it needs none, as every case below
    // shows.
    CFWJobsDataAdaptorHelper reader(nullptr);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Held<IXmlDocument> document;
        // Every text, the JobList one included, parses under the job binding, so the refusal of a
        // JobList root comes from the reader.
        ASSERT_EQ(m_factory->DeserializeFromText(u"job:Job", c.text, &document), S_OK);
        FWJobInfo record{u"kept", 0, 0, u"kept"};
        EXPECT_EQ(reader.GetJob(document.get(), record), c.expected);
        EXPECT_EQ(record.JobUrl, c.record.JobUrl);
        EXPECT_EQ(record.JobState, c.record.JobState);
        EXPECT_EQ(record.JobCategory, c.record.JobCategory);
        EXPECT_EQ(record.JobStateUpdate, c.record.JobStateUpdate);
    }
    FWJobInfo record;
    EXPECT_EQ(reader.GetJob(nullptr, record), E_INVALIDARG);
    CFWJobsHelper helper(nullptr, nullptr, 2, false);
    // The cast selects the helper's overload that takes a document rather than a URL.
    EXPECT_EQ(helper.GetJob(static_cast<IXmlDocument*>(nullptr), record), E_INVALIDARG);
}

// A cache that only makes empty documents, for the command writer.
TEST_F(FWJobsReaderTest, TheCancelCommandCarriesTheUrlAndTheState) {
    QVDeviceModel::CXmlDocumentCache* cache = new QVDeviceModel::CXmlDocumentCache(m_factory, nullptr);
    cache->AddRef();
    CFWJobsDataAdaptorHelper writer(cache);
    cache->Dispose();  // the helper holds its own reference

    Held<IXmlDocument> command;
    // The command is built from the record: its URL and its state 5 are written, while its
    // category is left out, as the checks below show.
    ASSERT_EQ(writer.GetFWJobCmd(FWJobInfo{u"/Scan/Jobs/1", 5, 2, u"x"}, &command), S_OK);
    std::string text;
    ASSERT_EQ(command->Serialize(text), S_OK);
    // Searching with the closing angle bracket checks the whole value, not a prefix; comparing the
    // two positions checks that the URL element comes first.
    const size_t url = text.find("JobUrl>/Scan/Jobs/1<");
    const size_t state = text.find("JobState>Canceled<");
    ASSERT_NE(url, std::string::npos) << text;
    ASSERT_NE(state, std::string::npos) << text;
    EXPECT_LT(url, state);
    EXPECT_EQ(text.find("JobCategory"), std::string::npos);
    EXPECT_NE(text.find("Jobs.xsd"), std::string::npos) << text;
    FWJobInfo back;
    // The command is itself a job document, so the reader reads it back: the URL, and Canceled
    // read as 5.
    EXPECT_EQ(writer.GetJob(command.get(), back), S_OK);
    EXPECT_EQ(back.JobUrl, u"/Scan/Jobs/1");
    EXPECT_EQ(back.JobState, 5);

    // A state without a text is left out.
    Held<IXmlDocument> stateless;
    ASSERT_EQ(writer.GetFWJobCmd(FWJobInfo{u"/Jobs/JobList/2", 0, 0, u""}, &stateless), S_OK);
    // text is reused; the JobState check below passes only if Serialize replaces the string rather
    // than appending to the first command, which contained JobState.
    ASSERT_EQ(stateless->Serialize(text), S_OK);
    EXPECT_EQ(text.find("JobState"), std::string::npos) << text;
}

// Adds job 4, already Completed, and job 5, still Processing, to the base fixture's documents, so
// cancels can be tried against both states. Puts counts the PUT requests the emulator has seen for
// one path, which is how the test tells whether a cancel was sent.
class FWJobsHelperTest : public qvtest::EmulatedDeviceTest {
protected:
    std::vector<std::pair<std::string, std::string>> Documents() const override {
        std::vector<std::pair<std::string, std::string>> documents = EmulatedDeviceTest::Documents();
        documents.push_back(
            {"/Jobs/JobList/4", JobText("<j:JobUrl>/Jobs/JobList/4</j:JobUrl><j:JobState>Completed</j:JobState>")});
        documents.push_back(
            {"/Jobs/JobList/5", JobText("<j:JobUrl>/Jobs/JobList/5</j:JobUrl><j:JobState>Processing</j:JobState>")});
        return documents;
    }
    size_t Puts(const std::string& target) const { return m_emulator->Count("PUT", target); }
};

TEST_F(FWJobsHelperTest, AJobIsReadAndCancelled) {
    // Scripted replies: a GET of job 9 answered 204 with no body, a PUT to job 9 that succeeds,
    // and a PUT to job 5 that the device refuses.
    StartEmulator("GET /Jobs/JobList/9 status=204\nPUT /Jobs/JobList/9 status=200\nPUT /Jobs/JobList/5 status=409\n");
    DeviceService device(m_emulator->Address());
    ASSERT_EQ(device.Open(), S_OK);
    CFWJobsHelper unregistered(device.cache, device.client, 2, true);
    FWJobInfo record;
    // Until job:Job is registered with the cache on the next line, a job fetch fails with
    // E_SM_RESOURCENOTREGISTERED.
    EXPECT_EQ(unregistered.GetJob(u"/Jobs/JobList/2", record), QVDeviceModel::E_SM_RESOURCENOTREGISTERED);
    ASSERT_EQ(device.cache->RegisterResource(u"job:Job", u"", 0, u""), S_OK);

    // The device creates a job and names it by its path.
    QVDeviceModel::CXmlDocumentSender sender;
    sender.SetNoAutoDelete(true);
    ASSERT_EQ(sender.Initialize(device.client), S_OK);
    Held<IXmlDocument> job;
    ASSERT_EQ(device.factory->DeserializeFromText(u"job:Job", qvtest::ReadFixture("Job.xml"), &job), S_OK);
    std::u16string etag, url;
    QVIOStack::HTTPHeaderMap headers;
    // The device answers the POST with the new job's location in url; it is already a path, so
    // MakeRelativeJobUri returns E_FAIL and leaves it unchanged.
    ASSERT_EQ(sender.PostDocument(job.get(), u"/Scan/Jobs", etag, url, headers, nullptr), S_OK);
    EXPECT_EQ(MakeRelativeJobUri(url), E_FAIL);
    ASSERT_EQ(url, u"/Scan/Jobs/1");

    CFWJobsHelper helper(device.cache, device.client, 2, true);
    // The record's URL comes from the JobUrl element of the fetched document, /Jobs/JobList/2, not
    // from the path /Scan/Jobs/1 it was fetched at.
    ASSERT_EQ(helper.GetJob(url, record), S_OK);
    EXPECT_EQ(record.JobState, QVDeviceModel::FWJobState_Processing);
    EXPECT_EQ(record.JobCategory, 2);
    EXPECT_EQ(record.JobUrl, u"/Jobs/JobList/2");

    // One PUT with a text/xml body goes to the job's own path.
    ASSERT_EQ(helper.CancelJob(url, false, nullptr), S_OK);
    ASSERT_EQ(Puts("/Scan/Jobs/1"), 1u);
    EXPECT_EQ(m_emulator->Requests().back().contentType, "text/xml");
    ASSERT_EQ(helper.GetJob(url, record), S_OK);  // the device now serves the command it was sent
    EXPECT_EQ(record.JobState, QVDeviceModel::FWJobState_Canceled);
    // The URLs now match because the stored document is the command, which carries the URL the
    // cancel was given.
    EXPECT_EQ(record.JobUrl, url);

    // Refreshing first: a job already cancelled or completed is left alone; a job the device no
    // longer serves is cancelled anyway.
    EXPECT_EQ(helper.CancelJob(url, true, nullptr), S_OK);
    // The refreshed job reads Canceled, so no second PUT goes out; job 4 reads Completed and gets
    // none either.
    EXPECT_EQ(Puts("/Scan/Jobs/1"), 1u);
    EXPECT_EQ(helper.CancelJob(u"/Jobs/JobList/4", true, nullptr), S_OK);
    EXPECT_EQ(Puts("/Jobs/JobList/4"), 0u);
    // The empty reply still gives S_OK, and the record, which held Canceled, now reads state 0, so
    // the old state does not survive an empty fetch. State 0 is neither cancelled nor completed,
    // so the refreshed cancel below sends its PUT.
    EXPECT_EQ(helper.GetJob(u"/Jobs/JobList/9", record), S_OK);
    EXPECT_EQ(record.JobState, 0);
    EXPECT_EQ(helper.CancelJob(u"/Jobs/JobList/9", true, nullptr), S_OK);
    EXPECT_EQ(Puts("/Jobs/JobList/9"), 1u);

    // Without refreshing every cancel is sent; the device's refusal comes back as its status.
    CFWJobsHelper blind(device.cache, device.client, 2, false);
    // With no refresh, the PUT goes to job 4 although the device holds it as Completed.
    EXPECT_EQ(blind.CancelJob(u"/Jobs/JobList/4", false, nullptr), S_OK);
    EXPECT_EQ(Puts("/Jobs/JobList/4"), 1u);
    // The script refuses the PUT to job 5, and CancelJob hands that failure back as its own
    // result.
    EXPECT_EQ(static_cast<DWORD>(blind.CancelJob(u"/Jobs/JobList/5", false, nullptr)), 0x80190199u);
    // A job URL the device does not know: the fetch's failure is returned and nothing is sent.
    EXPECT_EQ(static_cast<DWORD>(helper.CancelJob(u"/Jobs/JobList/404", true, nullptr)), 0x80190194u);
    EXPECT_EQ(Puts("/Jobs/JobList/404"), 0u);
}

}  // namespace
