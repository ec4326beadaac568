// The read and write logs of a connection show exactly the bytes transferred, and never the
// value of an Authorization line, however the writes cut it.
#include "iostack/IOErrors.h"

#include "platform/regseed.h"
#include "tests/iostack/support/StreamChannel.h"
#include "tests/support/BinaryFiles.h"
#include "tests/support/ScopedRoot.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

TEST(TransferLogTest, LogsExactBytesAndMasksCredentials) {
    qvtest::ScopedRoot root;
    CreateDirectoryW(u"C:\\logs", nullptr);
    plat::RegSeedError error = plat::SeedRegistryUtf8(
        "REGEDIT4\n\n[HKEY_CURRENT_USER\\Software\\ZQ\\QV\\Logging]\n"
        "\"LogFileName\"=\"C:\\\\logs\\\\io.log\"\n\"LogCategories\"=dword:00000010\n"
        "\"LogInfoDetailLevel\"=dword:0000000f\n");
    ASSERT_FALSE(error) << error.message;

    HANDLE ours = INVALID_HANDLE_VALUE, peer = INVALID_HANDLE_VALUE;
    ASSERT_TRUE(plat::io::CreateStreamPair(&ours, &peer));
    // This CStreamChannel comes from the support header, not the one in IOCommonTest.
    auto* channel = new qvtest::CStreamChannel(ours, 1000);
    channel->AddRef();
    const std::string request = "GET /x HTTP/1.1\r\nAuthorization: Basic c2VjcmV0\r\nHOST: h\r\n\r\n";
    // The cut lands two characters into the credential value, so the masking must hold across two
    // separate writes.
    size_t cut = request.find("c2Vj") + 2;  // inside the credentials
    ULONG written = 0;
    ASSERT_EQ(channel->Write(request.data(), ULONG(cut), &written, nullptr), S_OK);
    ASSERT_EQ(channel->Write(request.data() + cut, ULONG(request.size() - cut), &written, nullptr), S_OK);
    // The peer receives the bytes unchanged.
    std::string received(request.size(), '\0');
    DWORD got = 0, total = 0;
    // A stream read may return fewer bytes than asked, so the loop runs until the whole request
    // has arrived.
    while (total < request.size() &&
           ReadFile(peer, received.data() + total, DWORD(request.size() - total), &got, nullptr))
        total += got;
    EXPECT_EQ(received, request);

    DWORD sent = 0;
    ASSERT_TRUE(WriteFile(peer, "abc", 3, &sent, nullptr));
    char buffer[16];
    std::memset(buffer, 'Z', sizeof buffer);  // no terminator after the bytes read
    ULONG read = 0;
    ASSERT_EQ(channel->Read(buffer, sizeof buffer, &read, nullptr), S_OK);
    ASSERT_EQ(read, 3u);
    channel->Dispose();
    CloseHandle(peer);

    std::string log = qvtest::ReadLogText(u"C:\\logs\\io.log");
    ASSERT_FALSE(log.empty());
    // The whole credential must be absent from the log.
    EXPECT_EQ(log.find("c2VjcmV0"), std::string::npos);
    // The part sent by the second write, which begins with this text, must be absent as well.
    EXPECT_EQ(log.find("Vj"), std::string::npos);
    // The header name stays, and its value is replaced by asterisks.
    EXPECT_NE(log.find("Authorization: **"), std::string::npos);
    EXPECT_NE(log.find("HOST: h"), std::string::npos);
    EXPECT_NE(log.find("abc"), std::string::npos);
    // The log must hold only the 3 bytes read, not the 'Z' filler after them.
    EXPECT_EQ(log.find("abcZ"), std::string::npos);
}

}  // namespace
