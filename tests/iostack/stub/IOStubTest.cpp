// The simulated device: requests in, answer files out, in pieces, with forced failures; answer
// paths stay inside the answer folder and oversized requests are bounded.
#include "iostack/IOStub.h"
#include "iostack/IOErrors.h"

#include "tests/iostack/support/AnswerFolder.h"
#include "tests/support/ScopedRoot.h"

#include <gtest/gtest.h>

#include <fstream>
#include <vector>

using QVTest::CIOStub;
using namespace QVIOStack;

namespace {

class IOStubTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_folder = qvtest::CopyAnswerFolder(m_root, QV_IOSTACK_ANSWERS);
        m_stub = new CIOStub();
        m_stub->AddRef();
        ASSERT_TRUE(m_stub->SetResponseFilePath(m_folder.c_str()));
        ASSERT_EQ(m_stub->Open(nullptr), S_OK);
    }
    void TearDown() override { m_stub->Dispose(); }

    void Send(const std::string& request) {
        ULONG written = 0;
        ASSERT_EQ(m_stub->Write(request.data(), ULONG(request.size()), &written, nullptr), S_OK);
    }
    // Reads until the stub reports the end; the sizes of the reads go to `pieces`.
    std::string Receive(HRESULT& last, std::vector<ULONG>* pieces = nullptr, ULONG bufferSize = 4096) {
        std::string out;
        std::vector<char> buffer(bufferSize);
        for (int i = 0; i < 1000; ++i) {
            ULONG read = 0;
            last = m_stub->Read(buffer.data(), bufferSize, &read, nullptr);
            if (last != S_OK) break;
            if (pieces) pieces->push_back(read);
            out.append(buffer.data(), read);
        }
        return out;
    }
    std::string Exchange(const std::string& request) {
        Send(request);
        HRESULT last = 0;
        std::string response = Receive(last);
        EXPECT_EQ(last, IOError_Timeout);  // the end of the response
        return response;
    }
    static std::string FileText(const std::u16string& folder, const std::string& name) {
        std::ifstream in(std::string(folder.begin(), folder.end()) + "/" + name, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

    qvtest::ScopedRoot m_root;
    std::u16string m_folder;
    CIOStub* m_stub = nullptr;
};

TEST_F(IOStubTest, GeneratedHeaderInFrontOfTheMappedFile) {
    m_stub->SetFileIncludesHeader(false);
    std::string body = FileText(m_folder, "DevMgmt/DiscoveryTree.xml");
    ASSERT_FALSE(body.empty());
    std::string response = Exchange("GET /DevMgmt/DiscoveryTree.xml HTTP/1.1\r\nHOST: x\r\n\r\n");
    EXPECT_EQ(response.rfind("HTTP/1.1 200 OK\r\n", 0), 0u);
    EXPECT_NE(response.find("Content-Type: text/xml\r\n"), std::string::npos);
    EXPECT_NE(response.find("Content-Length: " + std::to_string(body.size()) + "\r\n\r\n"), std::string::npos);
    EXPECT_EQ(response.substr(response.size() - body.size()), body);
    EXPECT_EQ(m_stub->GetState(), CIOStub::state_waiting_close);
}

TEST_F(IOStubTest, UnmappedUriNamesAFileAndDropsTheQuery) {
    EXPECT_EQ(Exchange("GET /stub/plain.txt?x=1 HTTP/1.1\r\n\r\n"), "query-free file");
    // A file that begins with a status line goes out unchanged even without FileIncludesHeader.
    m_stub->SetFileIncludesHeader(false);
    EXPECT_EQ(Exchange("GET /stub/raw.txt HTTP/1.1\r\n\r\n"), FileText(m_folder, "stub/raw.txt"));
}

TEST_F(IOStubTest, QueuedFilesAnswerInTurnAndTheLastOneStays) {
    m_stub->QueueUriToFileMapEntry(0, u"/q", u"stub\\first.txt");
    m_stub->QueueUriToFileMapEntry(0, u"/q", u"stub\\second.txt");
    EXPECT_EQ(Exchange("GET /q HTTP/1.1\r\n\r\n"), "first answer");
    EXPECT_EQ(Exchange("GET /q HTTP/1.1\r\n\r\n"), "second answer");
    EXPECT_EQ(Exchange("GET /q HTTP/1.1\r\n\r\n"), "second answer");
    m_stub->SetUriToFileMapEntry(0, u"/q", u"stub\\first.txt");
    EXPECT_EQ(Exchange("GET /q HTTP/1.1\r\n\r\n"), "first answer");
}

TEST_F(IOStubTest, SegmentSizesCutTheResponse) {
    m_stub->ForceRandomSegmentedResponse(true);
    m_stub->AddSegmentSize(3);
    m_stub->AddSegmentSize(4);
    m_stub->AddSegmentSize(100);  // more than is left: the rest
    Send("GET /stub/first.txt HTTP/1.1\r\n\r\n");
    HRESULT last = 0;
    std::vector<ULONG> pieces;
    EXPECT_EQ(Receive(last, &pieces), "first answer");
    EXPECT_EQ(pieces, (std::vector<ULONG>{3, 4, 5}));
    // Random pieces never exceed the buffer and always add up.
    Send("GET /DevMgmt/DiscoveryTree.xml HTTP/1.1\r\n\r\n");
    pieces.clear();
    EXPECT_EQ(Receive(last, &pieces, 600), FileText(m_folder, "DevMgmt/DiscoveryTree.xml"));
    for (ULONG piece : pieces) EXPECT_LE(piece, 600u);
}

TEST_F(IOStubTest, ForcedFailures) {
    m_stub->ForceWriteError(E_FAIL);
    ULONG count = 1;
    EXPECT_EQ(m_stub->Write("GET / HTTP/1.1\r\n\r\n", 18, &count, nullptr), E_FAIL);
    EXPECT_EQ(count, 0u);
    char buffer[16];
    EXPECT_EQ(m_stub->Read(buffer, sizeof buffer, &count, nullptr), IOError_Timeout);
    m_stub->ResetTestVars();
    EXPECT_EQ(m_stub->GetState(), CIOStub::state_closed);
    m_stub->ForceOpenFail(true);
    EXPECT_EQ(m_stub->Open(nullptr), IOError_Fail);
    m_stub->ForceCloseFail(true);
    EXPECT_EQ(m_stub->Close(), IOError_Fail);
    m_stub->QueueIsOpenResult(true);
    EXPECT_TRUE(m_stub->IsOpen());
    EXPECT_FALSE(m_stub->IsOpen());
}

TEST_F(IOStubTest, MissingFileAndUnknownMethodFailTheRead) {
    for (const char* request : {"GET /stub/none.txt HTTP/1.1\r\n\r\n", "PATCH /stub/first.txt HTTP/1.1\r\n\r\n",
                                "GET/nothing\r\n\r\n"}) {
        Send(request);
        char buffer[16];
        ULONG count = 0;
        EXPECT_EQ(m_stub->Read(buffer, sizeof buffer, &count, nullptr), IOError_Fail) << request;
        EXPECT_EQ(m_stub->GetState(), CIOStub::state_waiting_close);
    }
}

TEST_F(IOStubTest, AnswerPathsStayInsideTheAnswerFolder) {
    // A file beside the answer folder that a climbing URI would reach.
    std::ofstream(m_root.Path() + "/secret.txt") << "secret";
    for (const char* uri : {"/../secret.txt", "/stub/../../secret.txt", "/stub/..\\..\\secret.txt", "/.../secret.txt",
                            "/C:/secret.txt"}) {
        Send(std::string("GET ") + uri + " HTTP/1.1\r\n\r\n");
        char buffer[16];
        ULONG count = 0;
        EXPECT_EQ(m_stub->Read(buffer, sizeof buffer, &count, nullptr), IOError_Fail) << uri;
        EXPECT_EQ(count, 0u);
    }
}

TEST_F(IOStubTest, RequestCaptureIsBoundedAndTakesSplitHeaders) {
    // A header in two writes with body bytes in the second one, the rest of the body later.
    Send("PUT /stub/first.txt HTTP/1.1\r\nContent-");
    Send("Length: 6\r\n\r\nab");
    EXPECT_EQ(m_stub->GetState(), CIOStub::state_receiving_body);
    Send("cdef");
    EXPECT_EQ(m_stub->GetState(), CIOStub::state_request_complete);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(m_stub->GetContent()), 6), "abcdef");
    // "PUT" has no default map entry for this URI: the file answers.
    EXPECT_EQ(Exchange(""), "first answer");

    // A header larger than the request buffer is cut, not overrun, and cannot be answered.
    std::string huge = "GET /stub/first.txt HTTP/1.1\r\nX-Big: " + std::string(5000, 'b') + "\r\n\r\n";
    Send(huge);
    EXPECT_EQ(std::string(m_stub->GetRequest()).size(), size_t(CIOStub::kRequestCapacity));
    char buffer[16];
    ULONG count = 0;
    EXPECT_EQ(m_stub->Read(buffer, sizeof buffer, &count, nullptr), IOError_Fail);
}

TEST_F(IOStubTest, RequestLargerThanItsBufferInOneWriteReportsWhatItTook) {
    const std::string header = "PUT /stub/first.txt HTTP/1.1\r\nContent-Length: 2900\r\n\r\n";
    const std::string request = header + std::string(2900, 'x');
    ULONG written = 0;
    ASSERT_EQ(m_stub->Write(request.data(), ULONG(request.size()), &written, nullptr), S_OK);
    EXPECT_EQ(written, ULONG(CIOStub::kRequestCapacity));  // not the whole request
    // Only the body bytes it kept count: the body is not complete.
    EXPECT_EQ(m_stub->GetState(), CIOStub::state_receiving_body);
    EXPECT_EQ(std::string(m_stub->GetRequest()).size(), size_t(CIOStub::kRequestCapacity));
    // The rest finds no room: nothing more is taken, and nothing more is reported.
    ASSERT_EQ(m_stub->Write(request.data() + written, ULONG(request.size() - written), &written, nullptr), S_OK);
    EXPECT_EQ(written, 0u);
    EXPECT_EQ(m_stub->GetState(), CIOStub::state_receiving_body);
    // Dropped, the stub hands out nothing of a response.
    m_stub->DropChannel();
    EXPECT_EQ(m_stub->GetState(), CIOStub::state_closed);
}

TEST_F(IOStubTest, AddressTimeoutsAndClone) {
    EXPECT_EQ(m_stub->Initialize(u"[fe80::1]:631"), S_OK);
    EXPECT_EQ(std::u16string(m_stub->GetAddress()), u"fe80::1");
    EXPECT_EQ(std::u16string(m_stub->GetPort()), u"631");
    EXPECT_EQ(std::u16string(m_stub->GetServiceAddress()), u"[fe80::1]:631");
    EXPECT_EQ(m_stub->Initialize(u"10.0.0.5"), S_OK);
    EXPECT_EQ(std::u16string(m_stub->GetPort()), u"8080");
    m_stub->ForceInitializeFail(true);
    EXPECT_EQ(m_stub->Initialize(u"10.0.0.5"), IOError_Fail);

    m_stub->SetReadTimeout(5);
    m_stub->SetReadTimeout(7);
    EXPECT_EQ(m_stub->GetReadTimeout(), 7u);
    EXPECT_EQ(m_stub->GetReadTimeoutHistory(), (std::list<ULONG>{5, 7}));

    IDeviceConnection* clone = m_stub->Clone(false);
    EXPECT_EQ(clone, static_cast<IDeviceConnection*>(m_stub));
    clone->Dispose();
}

}  // namespace
