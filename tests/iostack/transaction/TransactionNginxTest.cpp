// Whole pages from a real, rate-limited nginx through the buffered HTTP transaction, over each
// network transport: a slow consumer gets every byte, and a cancel in the middle ends cleanly.
#include "iostack/BufferedHTTPTransaction.h"
#include "iostack/HTTPNavigateParams.h"
#include "iostack/IOErrors.h"
#include "iostack/IONetwork.h"

#include "tests/iostack/peers/PeerProcess.h"
#include "tests/support/Elapsed.h"
#include "tests/support/ScopedRoot.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

using namespace QVIOStack;
using qvtest::PeerProcess;

using qvtest::MsSince;

namespace {

using Clock = std::chrono::steady_clock;

const char* const kNginx = "/usr/sbin/nginx";
const char* const kOpenSsl = "/usr/bin/openssl";
// What the scan job uses for a page.
constexpr ULONG kBufferSize = 0x1FFF8;
constexpr ULONG kBufferCount = 25;
constexpr size_t kPageSize = size_t(64) << 20;
constexpr size_t kConsumerChunk = 64 * 1024;

std::string Hex(const unsigned char* digest, unsigned size) {
    static const char* const hex = "0123456789abcdef";
    std::string text;
    for (unsigned i = 0; i < size; ++i) {
        text += hex[digest[i] >> 4];
        text += hex[digest[i] & 15];
    }
    return text;
}

std::string Sha256(const void* data, size_t length) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    EVP_Digest(data, length, digest, &size, EVP_sha256(), nullptr);
    return Hex(digest, size);
}

// One nginx with a plain and a TLS server on 127.0.0.1, both serving the page folder at about a
// device's speed (limit_rate), the TLS one with a self-signed certificate made for the run.
struct PageServer {
    std::string folder;
    int port = 0;
    int securePort = 0;
    std::vector<unsigned char> page;  // the random page served as /pages/page.bin
    PeerProcess process;
    std::string error;

    bool Start() {
        folder = PeerProcess::MakeFolder("transaction");
        if (folder.empty()) return Fail("cannot make a temporary folder");
        std::filesystem::create_directories(folder + "/www/pages");
        for (const char* dir : {"/www", "/www/pages"})
            std::filesystem::permissions(folder + dir, std::filesystem::perms(0755));
        page.resize(kPageSize);
        std::mt19937_64 random(std::random_device{}());
        for (size_t i = 0; i < page.size(); i += 8) {
            uint64_t value = random();
            std::memcpy(&page[i], &value, std::min<size_t>(8, page.size() - i));
        }
        {
            std::ofstream out(folder + "/www/pages/page.bin", std::ios::binary);
            out.write(reinterpret_cast<const char*>(page.data()), std::streamsize(page.size()));
            if (!out) return Fail("cannot write the page");
        }
        std::filesystem::permissions(folder + "/www/pages/page.bin", std::filesystem::perms(0644));
        if (PeerProcess::Run({kOpenSsl, "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout",
                              folder + "/key.pem", "-out", folder + "/cert.pem", "-days", "2", "-subj",
                              "/CN=127.0.0.1"},
                             folder + "/openssl.log") != 0)
            return Fail("cannot make the certificate: " + PeerProcess::ReadFile(folder + "/openssl.log"));
        std::filesystem::permissions(folder + "/key.pem", std::filesystem::perms(0644));
        port = process.HoldFreePort(false, error);
        securePort = port == 0 ? 0 : process.HoldFreePort(false, error);
        if (port == 0 || securePort == 0) return Fail(error);
        PeerProcess::WriteFile(folder + "/nginx.conf", Config());
        if (process.StartNginx(folder, {{"127.0.0.1", port}, {"127.0.0.1", securePort}}, error)) return true;
        return Fail(error + "\n" + PeerProcess::NginxOutput(folder));
    }

    bool Fail(const std::string& why) {
        error = "nginx (" + std::string(kNginx) + ") could not be started: " + why;
        return false;
    }

    std::string Config() const {
        // About a network device's speed: the consumer below is slower at times.
        const std::string pages = "    location /pages/ { limit_rate 60m; }\n"
                                  // A device that stalls: a quick start, then a trickle.
                                  "    location /trickle/ { alias " + folder + "/www/pages/; "
                                  "limit_rate_after 64k; limit_rate 2k; }\n";
        std::string c = PeerProcess::NginxConfigHead(folder);
        c += "  access_log off;\n";
        c += "  server {\n    listen 127.0.0.1:" + std::to_string(port) + ";\n    root " + folder + "/www;\n" + pages +
             "  }\n";
        c += "  server {\n    listen 127.0.0.1:" + std::to_string(securePort) + " ssl;\n";
        c += "    ssl_certificate " + folder + "/cert.pem;\n    ssl_certificate_key " + folder + "/key.pem;\n";
        c += "    root " + folder + "/www;\n" + pages + "  }\n";
        c += "}\n";
        return c;
    }
};

// The test parameter: the network transport (false TCP, true HTTPS).
class TransactionNginxTest : public ::testing::TestWithParam<bool> {
protected:
    static void SetUpTestSuite() {
        s_server = new PageServer;
        s_server->Start();
    }
    static void TearDownTestSuite() {
        s_server->process.Stop();
        PeerProcess::RemoveFolder(s_server->folder);
        delete s_server;
        s_server = nullptr;
    }

    void SetUp() override {
        ASSERT_TRUE(s_server->error.empty()) << s_server->error;
        const bool secure = GetParam();
        m_connection = CreateNetworkConnection(secure);
        ASSERT_NE(m_connection, nullptr) << "no network connection (secure " << secure << ")";
        m_connection->AddRef();
        std::string address = "127.0.0.1:" + std::to_string(secure ? s_server->securePort : s_server->port);
        ASSERT_EQ(m_connection->Initialize(std::u16string(address.begin(), address.end()).c_str()), S_OK);
        m_params.SetURI(u"/pages/page.bin");
    }
    void TearDown() override {
        if (m_connection) m_connection->Dispose();
    }

    static PageServer* s_server;
    qvtest::ScopedRoot m_root;
    CIONetwork* m_connection = nullptr;
    CHTTPNavigateParams m_params;
};

PageServer* TransactionNginxTest::s_server = nullptr;

TEST_P(TransactionNginxTest, SlowConsumerGetsTheWholePage) {
    CBufferedHTTPTransaction transaction;
    ASSERT_EQ(transaction.Initialize(m_connection, kBufferSize, kBufferCount), S_OK);
    ASSERT_EQ(transaction.StartTransaction(&m_params), S_OK);
    // A late start lets the producer fill the whole ring and wait for a free buffer; later pauses
    // make it wait again now and then.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EVP_MD_CTX* digest = EVP_MD_CTX_new();
    ASSERT_NE(digest, nullptr);
    EVP_DigestInit_ex(digest, EVP_sha256(), nullptr);
    std::vector<char> chunk(kConsumerChunk);
    size_t total = 0;
    HRESULT hr = S_OK;
    Clock::time_point start = Clock::now();
    for (int call = 0; hr == S_OK && MsSince(start) < 60000; ++call) {
        ULONG read = 0;
        hr = transaction.ReadData(chunk.data(), ULONG(chunk.size()), read);
        EVP_DigestUpdate(digest, chunk.data(), read);
        total += read;
        if (call % 128 == 127) std::this_thread::sleep_for(std::chrono::milliseconds(60));
    }
    unsigned char value[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    EVP_DigestFinal_ex(digest, value, &size);
    EVP_MD_CTX_free(digest);
    EXPECT_EQ(hr, S_FALSE);
    EXPECT_EQ(total, kPageSize);
    EXPECT_EQ(Hex(value, size), Sha256(s_server->page.data(), s_server->page.size()));
    // The end stays the end, and once it has been seen again the worker has ended.
    ULONG read = 1;
    EXPECT_EQ(transaction.ReadData(chunk.data(), ULONG(chunk.size()), read), S_FALSE);
    EXPECT_EQ(read, 0u);
    EXPECT_TRUE(transaction.IsComplete());
}

TEST_P(TransactionNginxTest, CancelInTheMiddleEndsCleanly) {
    auto* transaction = new CBufferedHTTPTransaction;
    ASSERT_EQ(transaction->Initialize(m_connection, kBufferSize, kBufferCount), S_OK);
    ASSERT_EQ(transaction->StartTransaction(&m_params), S_OK);
    std::vector<unsigned char> got;
    std::vector<unsigned char> chunk(kConsumerChunk);
    while (got.size() < kPageSize / 4) {
        ULONG read = 0;
        ASSERT_EQ(transaction->ReadData(chunk.data(), ULONG(chunk.size()), read), S_OK);
        got.insert(got.end(), chunk.begin(), chunk.begin() + read);
    }
    // A worker that ignored the cancel would make CancelTransaction give up after its 60 s.
    Clock::time_point start = Clock::now();
    EXPECT_EQ(transaction->CancelTransaction(), S_OK);
    EXPECT_LT(MsSince(start), 30000);
    EXPECT_TRUE(transaction->IsComplete());
    // What was handed over before the cancel still comes, in order, then the cancel.
    HRESULT hr = S_OK;
    while (hr == S_OK) {
        ULONG read = 0;
        hr = transaction->ReadData(chunk.data(), ULONG(chunk.size()), read);
        got.insert(got.end(), chunk.begin(), chunk.begin() + read);
    }
    EXPECT_EQ(hr, Error_Cancelled);
    EXPECT_LT(got.size(), kPageSize);
    EXPECT_TRUE(std::memcmp(got.data(), s_server->page.data(), got.size()) == 0);
    start = Clock::now();
    delete transaction;
    EXPECT_LT(MsSince(start), 30000);  // the worker has ended: nothing to wait for
    EXPECT_EQ(m_params.GetContentBuffer(), nullptr);
    EXPECT_EQ(m_params.GetCancelEvent(), nullptr);
}

TEST_P(TransactionNginxTest, DestroyingWhileTheWorkerWaitsForTheDeviceIsPrompt) {
    // The first buffer never fills in time: the worker is blocked waiting for the device's bytes.
    m_params.SetURI(u"/trickle/page.bin");
    auto* transaction = new CBufferedHTTPTransaction;
    ASSERT_EQ(transaction->Initialize(m_connection, kBufferSize, kBufferCount), S_OK);
    ASSERT_EQ(transaction->StartTransaction(&m_params), S_OK);
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    ASSERT_FALSE(transaction->IsComplete());
    // Not stopped, the worker would read the trickle to the page's end, minutes away.
    Clock::time_point start = Clock::now();
    delete transaction;
    EXPECT_LT(MsSince(start), 30000);
    EXPECT_EQ(m_params.GetContentBuffer(), nullptr);
    EXPECT_EQ(m_params.GetCancelEvent(), nullptr);
}

INSTANTIATE_TEST_SUITE_P(Tcp, TransactionNginxTest, ::testing::Values(false));
// HTTPS: the same tests over the secure connection (CreateNetworkConnection(true)), which pins
// the server's self-signed certificate on first use in the test's fresh platform root.
INSTANTIATE_TEST_SUITE_P(Https, TransactionNginxTest, ::testing::Values(true));

}  // namespace
