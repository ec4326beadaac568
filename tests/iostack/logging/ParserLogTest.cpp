// The error lines of the response parser and of the trailer bound, as the log shows them.
#include "iostack/HTTPClientFactory.h"
#include "iostack/HTTPNavigateParams.h"
#include "iostack/HTTPResponseParser.h"
#include "iostack/IOErrors.h"
#include "iostack/IOStub.h"

#include "platform/regseed.h"
#include "tests/iostack/support/AnswerFolder.h"
#include "tests/support/BinaryFiles.h"
#include "tests/support/ScopedRoot.h"

#include <gtest/gtest.h>

#include <fstream>

using namespace QVIOStack;

namespace {

TEST(ParserLogTest, ParserAndTrailerErrorLines) {
    qvtest::ScopedRoot root;
    // The log folder must exist before the logging settings point a file into it.
    CreateDirectoryW(u"C:\\logs", nullptr);
    // This seeds the log file name and categories into the registry. The ASSERT on the next line
    // stops the test if seeding fails.
    plat::RegSeedError error = plat::SeedRegistryUtf8(
        "REGEDIT4\n\n[HKEY_CURRENT_USER\\Software\\ZQ\\QV\\Logging]\n"
        "\"LogFileName\"=\"C:\\\\logs\\\\parser.log\"\n\"LogCategories\"=dword:00000080\n");
    ASSERT_FALSE(error) << error.message;

    using P = CHTTPResponseParser;
    LONG status = 0;
    std::u16string reason;
    HTTPHeaderMap headers;
    ULONG position = 0, length = 0;
    // Each call trips a different guard, and each has a matching log line checked below. Null
    // input logs the null-or-zero line. The version with no status logs ulStatusLen=0
    // ulHeaderLen=10. Status 999 logs ulStatusLen=13 ulHeaderLen=17.
    EXPECT_EQ(P::ParseStatusFromHeader(nullptr, 0, status, reason, position), Error_Fail);
    EXPECT_EQ(P::ParseStatusFromHeader("HTTP/1.1\r\n", 10, status, reason, position), Error_Fail);
    EXPECT_EQ(P::ParseStatusFromHeader("HTTP/1.1 999 No\r\n", 17, status, reason, position), Error_Fail);
    EXPECT_EQ(P::FindNextHeaderLen(nullptr, 4, length), Error_Fail);
    EXPECT_EQ(P::ParseHeader(nullptr, 0, headers), Error_Fail);

    // Trailers past the receive buffer.
    std::u16string folder = qvtest::CopyAnswerFolder(root, QV_IOSTACK_ANSWERS);
    std::string trailers;
    while (trailers.size() <= 5000) trailers += "X-T: " + std::string(90, 't') + "\r\n";
    // The response carries one 2-byte chunk, the last chunk, the oversized trailers and the blank
    // line that ends them.
    std::ofstream(std::string(folder.begin(), folder.end()) + "/http/trailers.txt", std::ios::binary)
        << "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nok\r\n0\r\n" << trailers << "\r\n";
    auto* stub = new QVTest::CIOStub();
    stub->AddRef();
    stub->SetResponseFilePath(folder.c_str());
    IHTTPClient* client = CHTTPClientFactory::CreateHTTPClient(stub);
    // Reading the trailers overflows the receive buffer, so the request fails as a whole.
    EXPECT_EQ(client->Navigate(u"/http/trailers.txt", HTTPRequestMethod_GET, nullptr), Error_Fail);
    client->Dispose();
    stub->Dispose();

    std::string log = qvtest::ReadLogText(u"C:\\logs\\parser.log");
    ASSERT_FALSE(log.empty());
    EXPECT_NE(log.find("CHTTPClient::ParseStatusFromHeader Error_Fail pHeader is null or ulHeaderLen is zero"),
              std::string::npos);
    EXPECT_NE(log.find("CHTTPClient::ParseStatusFromHeader Error_Fail invalid header ulStatusLen=0 ulHeaderLen=10"),
              std::string::npos);
    EXPECT_NE(log.find("CHTTPClient::ParseStatusFromHeader Error_Fail invalid header ulStatusLen=13 ulHeaderLen=17"),
              std::string::npos);
    EXPECT_NE(log.find("CHTTPClient::FindNextHeaderLen Error_Fail pBuffer is null"), std::string::npos);
    EXPECT_NE(log.find("CHTTPClient::ParseHeader Error_Fail pHeader is null or ulHeaderLen is zero"),
              std::string::npos);
    // The text after used= is left out of the match.
    EXPECT_NE(log.find("CHTTPClient::ReadContentChunked Error_Fail no more space in buffer while reading trailing "
                       "headers, used="),
              std::string::npos);
}

}  // namespace
