// The client over the simulated device where a connection misbehaves: transfers that fail
// without moving a byte, requests the wire's code page cannot carry, the head deadline that
// leaves the read timeout alone, and the lifetimes of the connection and the parameters.
#include "iostack/HTTPClient.h"
#include "iostack/HTTPClientFactory.h"
#include "iostack/HTTPNavigateParams.h"
#include "iostack/IOErrors.h"
#include "iostack/IOStub.h"
#include "platform/clock.h"

#include "tests/iostack/support/AnswerFolder.h"
#include "tests/support/ScopedRoot.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>

using namespace QVIOStack;
using QVTest::CIOStub;

namespace {

// Past this many calls a transfer is taken as looping for ever: it then fails, so that a test of
// the loop ends instead of hanging.
constexpr int kRunaway = 1000;

// The simulated device with counted transfers; after the response head, reads can be made to
// fail with a chosen code and no byte.
class CCountingStub : public CIOStub {
public:
    HRESULT Write(const void* buffer, ULONG size, ULONG* written, QVUtils::IProgress* progress) override {
        if (++writes > kRunaway) return IOError_Fail;
        return CIOStub::Write(buffer, size, written, progress);
    }
    HRESULT Read(PVOID buffer, ULONG size, ULONG* read, QVUtils::IProgress* progress) override {
        if (++reads > kRunaway) return IOError_Fail;
        if (reads > 1 && readFailure != 0) {
            *read = 0;
            return readFailure;
        }
        return CIOStub::Read(buffer, size, read, progress);
    }
    int writes = 0;
    int reads = 0;
    HRESULT readFailure = 0;
};

class BoundsTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_folder = qvtest::CopyAnswerFolder(m_root, QV_IOSTACK_ANSWERS);
        m_stub = new CCountingStub();
        m_stub->AddRef();
        m_stub->SetResponseFilePath(m_folder.c_str());
        m_client = static_cast<CHTTPClient*>(CHTTPClientFactory::CreateHTTPClient(m_stub));
        ASSERT_NE(m_client, nullptr);
    }
    void TearDown() override {
        if (m_client) m_client->Dispose();
        m_stub->Dispose();
    }
    HRESULT Get(const char16_t* uri, ULONG flags = HTTPNavigateFlag_NoDrain) {
        CHTTPNavigateParams params;
        params.SetURI(uri);
        params.SetFlags(flags);
        return m_client->Navigate(&params, nullptr);
    }

    qvtest::ScopedRoot m_root;
    std::u16string m_folder;
    CCountingStub* m_stub = nullptr;
    CHTTPClient* m_client = nullptr;
};

TEST_F(BoundsTest, TransfersThatFailWithoutMovingAByteEndTheExchange) {
    struct Case {
        const char* name;
        bool write;       // the write fails, else the read after the head
        HRESULT failure;  // what the connection answers, with no byte moved
        HRESULT result;
    } cases[] = {
        {"write E_FAIL (the simulated device's forced error)", true, E_FAIL, Error_IO_Write_Fail},
        {"write stopped", true, IOError_Aborted, Error_Cancelled},
        {"write failed", true, IOError_Fail, Error_IO_Write_Fail},
        {"read E_FAIL", false, E_FAIL, Error_IO_Read_Fail},
        {"read stopped", false, IOError_Aborted, Error_Cancelled},
    };
    const ULONG head = ULONG(std::string("HTTP/1.1 200 OK\r\nContent-Type: text/xml\r\nContent-Length: 11\r\n\r\n").size());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        m_stub->ResetTestVars();
        m_stub->writes = m_stub->reads = 0;
        m_stub->readFailure = c.write ? 0 : c.failure;
        if (c.write) m_stub->ForceWriteError(c.failure);
        m_stub->ForceRandomSegmentedResponse(true);
        m_stub->AddSegmentSize(head);  // the first read brings the head alone
        EXPECT_EQ(Get(u"/http/length.txt"), c.result);
        EXPECT_EQ(c.write ? m_stub->writes : m_stub->reads, c.write ? 1 : 2);
    }
}

TEST_F(BoundsTest, RequestOutsideTheWireCodePageIsRefusedBeforeAnyByte) {
    EXPECT_EQ(Get(u"/http/\u4E2D.txt"), Error_InvalidArg);  // would go out as "/http/?.txt"
    CHTTPNavigateParams params;
    params.SetURI(u"/http/clean.txt");
    params.SetExtraHeaders(u"X-Name: \u0411");
    EXPECT_EQ(m_client->Navigate(&params, nullptr), Error_InvalidArg);
    EXPECT_EQ(m_stub->writes, 0);
    EXPECT_EQ(m_stub->GetState(), CIOStub::state_closed);  // no session was opened
    // Characters the code page has are sent as its bytes.
    EXPECT_EQ(Get(u"/http/caf\u00E9.txt"), Error_IO_Read_Fail);  // no such answer file
    EXPECT_EQ(std::string(m_stub->GetRequest()).rfind("GET /http/caf\xE9.txt HTTP/1.1\r\n", 0), 0u);
}

TEST_F(BoundsTest, HeadDeadlineLeavesTheReadTimeoutOfATimelyHeadAlone) {
    // A head and body that arrive at once: no time passes on the virtual clock (a read that starts
    // with less than the read timeout left is cut to the time left).
    plat::clock::VirtualClock clock(1000);
    // The long poll's kind of timeout, set before the request; a head that arrives a byte per read.
    m_stub->SetReadTimeout(35000);
    m_stub->ClearReadTimeoutHistory();
    m_stub->ForceRandomSegmentedResponse(true);
    for (int i = 0; i < 200; ++i) m_stub->AddSegmentSize(1);
    ASSERT_EQ(Get(u"/http/length.txt"), S_OK);
    EXPECT_TRUE(m_stub->GetReadTimeoutHistory().empty());
    ASSERT_EQ(Get(u"/http/length.txt", 0), S_OK);
    // Nor does the next exchange: after a response read to its end there is no drain either.
    EXPECT_TRUE(m_stub->GetReadTimeoutHistory().empty());
    ASSERT_EQ(Get(u"/http/untiltimeout.txt"), S_OK);
    m_stub->ClearReadTimeoutHistory();
    ASSERT_EQ(Get(u"/http/length.txt", 0), S_OK);
    EXPECT_EQ(m_stub->GetReadTimeoutHistory(), (std::list<ULONG>{100, 35000}));  // the drain's only
}

// The drain before a request runs only when the previous response on the connection did not end
// where its framing says; the connection, not the client, knows, so a second client on it (the
// buffered transaction's) skips the drain too.
TEST_F(BoundsTest, DrainRunsOnlyAfterAResponseNotReadToItsEnd) {
    const struct {
        const char16_t* previous;
        HRESULT result;
        bool drained;
    } cases[] = {
        {u"/http/length.txt", S_OK, false},          // Content-Length
        {u"/http/servererror.txt", S_OK, false},     // chunked to its last chunk, not delivered
        {u"/http/notfound.txt", S_OK, false},        // Content-Length, not delivered
        {u"/http/nocontent.txt", S_OK, false},       // 204: no body whatever the header says
        {u"/http/untiltimeout.txt", S_OK, true},     // ended by silence
        {u"/http/surplus.txt", S_OK, true},          // bytes beyond its length
        {u"/http/status999.txt", Error_IO_Read_Fail, true},
    };
    CHTTPClient* second = static_cast<CHTTPClient*>(CHTTPClientFactory::CreateHTTPClient(m_stub));
    ASSERT_NE(second, nullptr);
    for (const auto& c : cases) {
        for (CHTTPClient* next : {m_client, second}) {
            SCOPED_TRACE(std::string(c.previous, c.previous + std::char_traits<char16_t>::length(c.previous)) +
                         (next == second ? " then another client" : ""));
            EXPECT_EQ(Get(c.previous), c.result);
            m_stub->ClearReadTimeoutHistory();
            CHTTPNavigateParams params;
            params.SetURI(u"/http/length.txt");
            ASSERT_EQ(next->Navigate(&params, nullptr), S_OK);
            const std::list<ULONG>& history = m_stub->GetReadTimeoutHistory();
            EXPECT_EQ(std::count(history.begin(), history.end(), 100u), c.drained ? 1 : 0);
        }
    }
    second->Dispose();
}

TEST_F(BoundsTest, InitializeWithTheOnlyReferenceHeldByTheClient) {
    auto* stub = new CIOStub();
    stub->AddRef();
    stub->SetResponseFilePath(m_folder.c_str());
    IHTTPClient* client = CHTTPClientFactory::CreateHTTPClient(stub);
    stub->Dispose();  // the client's reference is the only one
    EXPECT_EQ(client->Initialize(stub), S_OK);
    EXPECT_EQ(client->Navigate(u"/http/clean.txt", HTTPRequestMethod_GET, nullptr), S_OK);
    client->Dispose();
}

TEST_F(BoundsTest, ParametersAreForgottenWhenNavigateReturns) {
    auto params = std::make_unique<CHTTPNavigateParams>();
    params->SetURI(u"/http/clean.txt");
    ASSERT_EQ(m_client->Navigate(params.get(), nullptr), S_OK);
    params.reset();
    // A response handed in later reads its challenge without reaching the freed parameters.
    m_client->SetStatusCode(401);
    m_client->SetHeaders("HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: Basic realm=\"scan\"\r\n\r\n");
    ASSERT_NE(m_client->GetHeaderEntry(u"WWW-Authenticate"), nullptr);
}

}  // namespace
