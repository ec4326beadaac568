// Answer files through the client over the simulated device, each response cut into two reads
// at every position (plus one whole read): framing, interim responses, statuses without a body,
// header spelling, trailers, caps and oversized headers. The bytes delivered through the
// read-content callback are compared byte for byte with the expected body.
#include "iostack/HTTPClientFactory.h"
#include "iostack/HTTPNavigateParams.h"
#include "iostack/IOErrors.h"
#include "iostack/IOStub.h"

#include "tests/iostack/support/AnswerFolder.h"
#include "tests/iostack/support/TestProgress.h"
#include "tests/support/ScopedRoot.h"

#include <gtest/gtest.h>

#include <fstream>

using namespace QVIOStack;
using QVTest::CIOStub;

namespace {

class AnswerTableTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_folder = qvtest::CopyAnswerFolder(m_root, QV_IOSTACK_ANSWERS);
        m_stub = new CIOStub();
        m_stub->AddRef();
        m_stub->SetResponseFilePath(m_folder.c_str());
        m_client = CHTTPClientFactory::CreateHTTPClient(m_stub);
        ASSERT_NE(m_client, nullptr);
    }
    void TearDown() override {
        m_client->Dispose();
        m_stub->Dispose();
    }
    std::string HostFolder() const { return std::string(m_folder.begin(), m_folder.end()); }
    size_t FileSize(const std::string& name) {
        std::ifstream in(HostFolder() + "/http/" + name, std::ios::binary | std::ios::ate);
        return size_t(in.tellg());
    }
    void WriteAnswer(const std::string& name, const std::string& text) {
        std::ofstream(HostFolder() + "/http/" + name, std::ios::binary) << text;
    }
    // Cuts the next response after `split` bytes (0: as the client's reads ask).
    void CutAt(size_t split) {
        auto& options = *m_stub->GetOptions();
        options.SegmentSizes.clear();
        options.RandomSegmentedResponse = split > 0;
        if (split == 0) return;
        options.SegmentSizes.push_back(ULONG(split));
        for (int i = 0; i < 200; ++i) options.SegmentSizes.push_back(1u << 24);
    }
    HRESULT Get(const std::string& name, ContentBuffer* buffer = nullptr) {
        CHTTPNavigateParams params;
        std::u16string uri = u"/http/" + std::u16string(name.begin(), name.end());
        params.SetURI(uri.c_str());
        params.SetContentBuffer(buffer);
        // Every byte handed to the caller: the callback's window holds the new bytes (own content).
        m_delivered.clear();
        m_deliveries = 0;
        params.SetReadContentParam(this);
        params.SetReadContentCallback([](ContentBuffer* window, void* param) {
            auto* self = static_cast<AnswerTableTest*>(param);
            ++self->m_deliveries;
            if (!self->m_callerBuffer)
                self->m_delivered.append(reinterpret_cast<const char*>(window->pBuffer), window->ulUsed);
            return true;
        });
        m_callerBuffer = buffer != nullptr;
        return m_client->Navigate(&params, nullptr);
    }
    std::string Content() {
        const BYTE* content = m_client->GetContent();
        if (!content) return "";
        // The own content length is in the Content-Length entry only for bodies without one.
        return std::string(reinterpret_cast<const char*>(content), m_contentBytes);
    }

    qvtest::ScopedRoot m_root;
    std::u16string m_folder;
    CIOStub* m_stub = nullptr;
    IHTTPClient* m_client = nullptr;
    size_t m_contentBytes = 0;
    std::string m_delivered;
    int m_deliveries = 0;
    bool m_callerBuffer = false;
};

struct AnswerCase {
    const char* file;
    HRESULT result;
    LONG status;
    const char* content;       // own content after the exchange
    ULONG contentLength;       // GetContentLength
    const char16_t* header;    // an entry to look up (any spelling), or null
    const char16_t* value;     // its value; null: the entry must be absent
};

const AnswerCase kCases[] = {
    {"length.txt", S_OK, 200, "<a>body</a>", 11, u"content-type", u"text/xml"},
    {"chunked.txt", S_OK, 200, "hello world", 11, u"X-Two", u"2"},
    {"interim.txt", S_OK, 200, "hello", 5, nullptr, nullptr},
    {"nocontent.txt", S_OK, 204, "", 5, nullptr, nullptr},
    {"notmodified.txt", S_OK, 304, "", 120, u"ETag", u"\"7\""},
    {"lowercase.txt", S_OK, 200, "abc", 3, u"Content-Type", u"text/plain"},
    {"notfound.txt", S_OK, 404, "", 9, nullptr, nullptr},
    {"servererror.txt", S_OK, 500, "", 0xFFFFFFFF, nullptr, nullptr},
    {"unauthorized.txt", S_OK, 401, "denied", 6, u"WWW-Authenticate", u"Basic realm=\"scan\""},
    {"status599.txt", S_OK, 599, "", 0, nullptr, nullptr},
    {"status999.txt", Error_IO_Read_Fail, 0, "", 0xFFFFFFFF, nullptr, nullptr},
    {"untiltimeout.txt", S_OK, 200, "no length", 9, nullptr, nullptr},
    {"hugelength.txt", Error_Fail, 200, "", 0xFFFFFFFF, nullptr, nullptr},
    {"negativelength.txt", Error_Fail, 200, "", 0xFFFFFFFF, nullptr, nullptr},
    {"missingtrailer.txt", Error_Fail, 200, "a", 1, nullptr, nullptr},
    // Content-Length: plain decimal digits up to 2^31-1, one value; else the body is not framed.
    {"wrapone.txt", Error_Fail, 200, "", 0xFFFFFFFF, nullptr, nullptr},
    {"wrapzero.txt", Error_Fail, 200, "", 0xFFFFFFFF, nullptr, nullptr},
    {"nonascii.txt", Error_Fail, 200, "", 0xFFFFFFFF, nullptr, nullptr},
    {"twolengths.txt", Error_Fail, 200, "", 0xFFFFFFFF, nullptr, nullptr},
    {"samelength.txt", S_OK, 200, "hello", 5, nullptr, nullptr},
    // Exactly the announced bytes, however the surplus arrives.
    {"surplus.txt", S_OK, 200, "hello", 5, nullptr, nullptr},
    // A chunk-size line without hex digits is not the last chunk.
    {"nohex.txt", Error_Fail, 200, "hello", 0, nullptr, nullptr},
    // Only declared trailers join the headers.
    {"undeclared.txt", S_OK, 200, "ok", 2, u"X-Other", nullptr},
    {"undeclared.txt", S_OK, 200, "ok", 2, u"Content-Type", u"text/plain"},
    {"undeclared.txt", S_OK, 200, "ok", 2, u"X-One", u"1"},
    // At most 16 interim responses.
    {"interim16.txt", S_OK, 200, "ok", 2, nullptr, nullptr},
    {"interim17.txt", Error_IO_Read_Fail, 100, "", 0, nullptr, nullptr},
};

TEST_F(AnswerTableTest, EveryAnswerAtEveryReadSplit) {
    for (const AnswerCase& c : kCases) {
        size_t size = FileSize(c.file);
        ASSERT_GT(size, 0u) << c.file;
        for (size_t split = 0; split < size; ++split) {
            SCOPED_TRACE(std::string(c.file) + " split at " + std::to_string(split));
            CutAt(split);
            ASSERT_EQ(Get(c.file), c.result);
            EXPECT_EQ(m_client->GetStatusCode(), c.status);
            EXPECT_EQ(m_delivered, c.content);  // byte for byte: an extra byte fails
            m_contentBytes = std::string(c.content).size();
            if (m_contentBytes) {
                EXPECT_EQ(Content(), c.content);
            } else {
                EXPECT_EQ(m_client->GetContent(), nullptr);
            }
            if (c.result == S_OK) {
                EXPECT_EQ(m_client->GetContentLength(), c.contentLength);
            }
            if (c.header) {
                const WCHAR* value = m_client->GetHeaderEntry(c.header);
                if (c.value) {
                    ASSERT_NE(value, nullptr);
                    EXPECT_EQ(std::u16string(value), c.value);
                } else {
                    EXPECT_EQ(value, nullptr);
                }
            }
        }
    }
}

TEST_F(AnswerTableTest, InterimHeaderIsNotTheResponseHeader) {
    ASSERT_EQ(Get("interim.txt"), S_OK);
    EXPECT_EQ(std::string(m_client->GetHeader()), "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\n");
}

TEST_F(AnswerTableTest, TrailersJoinTheMapAndTheRawHeader) {
    ASSERT_EQ(Get("chunked.txt"), S_OK);
    EXPECT_EQ(std::string(m_client->GetHeader()),
              "HTTP/1.1 200 OK\r\nTransfer-Encoding:  chunked \r\nTrailer: X-One, X-Two\r\n"
              "X-One: 1\r\nX-Two: 2\r\n\r\n");
    HTTPHeaderMap headers;
    m_client->GetHeaders(headers);
    EXPECT_EQ(headers[u"Transfer-Encoding"], u"chunked");
    EXPECT_EQ(headers[u"X-One"], u"1");
}

TEST_F(AnswerTableTest, ChunkSizeLineAcrossTheEndOfAFullReceiveBuffer) {
    const std::string header = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";
    // The second chunk-size line starts 3, 2, 1 or 0 bytes before byte 4096 of the response.
    for (size_t before = 0; before <= 3; ++before) {
        SCOPED_TRACE(before);
        size_t firstLine = 5;  // "xxx\r\n"
        size_t data = 4096 - before - header.size() - firstLine - 2;
        char size[8];
        std::snprintf(size, sizeof size, "%03zx", data);
        std::string body = std::string(size) + "\r\n" + std::string(data, 'd') + "\r\n5\r\nhello\r\n0\r\n\r\n";
        WriteAnswer("straddle.txt", header + body);
        CutAt(0);
        ASSERT_EQ(Get("straddle.txt"), S_OK);
        m_contentBytes = data + 5;
        EXPECT_EQ(Content(), std::string(data, 'd') + "hello");
    }
}

TEST_F(AnswerTableTest, OversizedHeaderFailsWithoutWaiting) {
    WriteAnswer("oversized.txt", "HTTP/1.1 200 OK\r\nX-Long: " + std::string(5000, 'x') + "\r\n\r\nbody");
    CutAt(0);
    EXPECT_EQ(Get("oversized.txt"), Error_IO_Read_Fail);
    // A long header line within the limit is kept whole.
    std::string value(3000, 'v');
    WriteAnswer("longline.txt", "HTTP/1.1 200 OK\r\nX-Long: " + value + "\r\nContent-Length: 2\r\n\r\nok");
    ASSERT_EQ(Get("longline.txt"), S_OK);
    ASSERT_NE(m_client->GetHeaderEntry(u"X-Long"), nullptr);
    EXPECT_EQ(std::u16string(m_client->GetHeaderEntry(u"X-Long")).size(), value.size());
}

TEST_F(AnswerTableTest, CallerBufferFillsUpAndTheCallerGetsTheBytes) {
    std::vector<BYTE> room(100, 0xEE);
    ContentBuffer buffer{room.data(), 100, 0};
    EXPECT_EQ(Get("body150.txt", &buffer), Error_BufferFull);
    EXPECT_EQ(buffer.ulUsed, 100u);
    EXPECT_EQ(std::string(room.begin(), room.end()), std::string(100, '0'));
    EXPECT_EQ(m_client->GetContent(), nullptr);
    // A caller's buffer is the caller's: a large announced length is not refused.
    std::vector<BYTE> big(16);
    ContentBuffer bigBuffer{big.data(), 16, 0};
    EXPECT_EQ(Get("biglength.txt", &bigBuffer), Error_IO_Read_Fail);  // the device stops after 3 bytes
    EXPECT_EQ(bigBuffer.ulUsed, 3u);
}

TEST_F(AnswerTableTest, UndeliveredBodyNeverReachesTheCallersBufferOrCallback) {
    for (const char* file : {"notfound.txt", "servererror.txt"}) {
        SCOPED_TRACE(file);
        std::vector<BYTE> room(64, 0xEE);
        ContentBuffer buffer{room.data(), ULONG(room.size()), 0};
        ASSERT_EQ(Get(file, &buffer), S_OK);
        EXPECT_GE(m_client->GetStatusCode(), 404);
        EXPECT_EQ(buffer.ulUsed, 0u);
        EXPECT_EQ(std::string(room.begin(), room.end()), std::string(64, '\xEE'));
        EXPECT_EQ(m_deliveries, 0);
        // The body was consumed: the next exchange reads its own answer.
        ASSERT_EQ(Get("clean.txt"), S_OK);
        EXPECT_EQ(m_delivered, "clean");
    }
}

TEST_F(AnswerTableTest, DrainBeforeTheRequestUnlessTheFlagSaysNo) {
    m_stub->ClearReadTimeoutHistory();
    ASSERT_EQ(Get("length.txt"), S_OK);
    EXPECT_EQ(m_stub->GetReadTimeoutHistory(), (std::list<ULONG>{100, 0}));  // drained at 100 ms, restored
    m_stub->ClearReadTimeoutHistory();
    CHTTPNavigateParams params;
    params.SetURI(u"/http/length.txt");
    params.SetFlags(HTTPNavigateFlag_NoDrain);
    ASSERT_EQ(m_client->Navigate(&params, nullptr), S_OK);
    EXPECT_TRUE(m_stub->GetReadTimeoutHistory().empty());
}

TEST_F(AnswerTableTest, UriAndMethodFormAndStopThroughTheProgress) {
    ASSERT_EQ(m_client->Navigate(u"/http/clean.txt", HTTPRequestMethod_GET, nullptr), S_OK);
    EXPECT_EQ(m_client->GetStatusCode(), 200);
    EXPECT_EQ(std::string(m_stub->GetRequest()).rfind("GET /http/clean.txt HTTP/1.1\r\n", 0), 0u);
    // A progress that answers stop from the start: nothing is written.
    m_stub->ForceWriteError(E_FAIL);  // a write would fail with this, not with the stop code
    qvtest::StopAfterProgress stop(1);
    EXPECT_EQ(m_client->Navigate(u"/http/clean.txt", HTTPRequestMethod_GET, &stop), Error_Cancelled);
    EXPECT_EQ(m_stub->GetState(), CIOStub::state_closed);
}

TEST_F(AnswerTableTest, ReadContentCallbackCanStopTheExchange) {
    CHTTPNavigateParams params;
    params.SetURI(u"/http/length.txt");
    int calls = 0;
    params.SetReadContentParam(&calls);
    params.SetReadContentCallback([](ContentBuffer*, void* param) {
        ++*static_cast<int*>(param);
        return false;
    });
    EXPECT_EQ(m_client->Navigate(&params, nullptr), Error_Cancelled);
    EXPECT_EQ(calls, 1);
}

}  // namespace
