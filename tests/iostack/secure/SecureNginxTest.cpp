// The HTTPS connection against a real nginx with TLS on loopback: bodies through the client's
// content and the caller's buffer, request headers, slow bodies, cancellation and key pinning.
#include "tests/iostack/secure/SecureSession.h"
#include "tests/iostack/secure/TlsPeers.h"
#include "tests/iostack/secure/RefusingRegistry.h"
#include "tests/platform/inet/CloseTlsServer.h"

#include "iostack/DeviceKeyPins.h"
#include "iostack/IOErrors.h"
#include "tests/support/ScopedRoot.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <thread>
#include <vector>

using namespace qvtest;
using namespace QVIOStack;

namespace {

// The machine's trust store of this test program: one authority of the tests (OpenSSL's default
// verify paths read SSL_CERT_FILE). Set before any TLS connection of the program is made.
class TestTrustStore : public ::testing::Environment {
public:
    static std::string Folder() { return s_folder; }
    void SetUp() override {
        s_folder = PeerProcess::MakeFolder("tls-ca");
        ASSERT_FALSE(s_folder.empty());
        ASSERT_TRUE(MakeTestAuthority(s_folder));
        setenv("SSL_CERT_FILE", (s_folder + "/ca.crt").c_str(), 1);
    }
    void TearDown() override { PeerProcess::RemoveFolder(s_folder); }

private:
    static std::string s_folder;
};

std::string TestTrustStore::s_folder;
::testing::Environment* const s_trustStore = ::testing::AddGlobalTestEnvironment(new TestTrustStore);

class SecureNginxTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        s_nginx = new TlsNginx;
        s_nginx->Start();
    }
    static void TearDownTestSuite() {
        s_nginx->Stop();
        delete s_nginx;
        s_nginx = nullptr;
    }
    void SetUp() override {
        ASSERT_TRUE(s_nginx->error.empty()) << s_nginx->error;
        if (s_nginx->certificate != "a") {
            ASSERT_TRUE(s_nginx->Restart("a")) << s_nginx->error;
        }
    }

    static std::string File(const std::string& path) { return PeerProcess::ReadFile(s_nginx->Www() + path); }
    static std::u16string HostPortPin() { return CDeviceKeyPins::Read(Widen(s_nginx->Address())); }
    // The lines of `uri` once the server has logged every request before.
    static std::vector<std::string> Logged(const std::string& uri) {
        return PeerProcess::LogLines(s_nginx->AccessLog(), " " + uri + " ", "https://" + s_nginx->Address());
    }

    static TlsNginx* s_nginx;
    ScopedRoot m_root;
};

TlsNginx* SecureNginxTest::s_nginx = nullptr;

TEST_F(SecureNginxTest, CurlProvesTheSetUp) {
    const std::string output = s_nginx->folder + "/curl.out";
    ASSERT_EQ(PeerProcess::Run({"/usr/bin/curl", "-s", "--cacert", s_nginx->folder + "/a.crt", "-o", output,
                                "https://127.0.0.1:" + std::to_string(s_nginx->port) + "/files/a.txt"},
                               s_nginx->folder + "/curl.log"),
              0);
    EXPECT_EQ(PeerProcess::ReadFile(output), File("/files/a.txt"));
    EXPECT_EQ(OpensslKeyHash(s_nginx->folder + "/a.crt").size(), 64u);
}

TEST_F(SecureNginxTest, GetFillsStatusHeadersAndTheClientsOwnContent) {
    SecureSession session(s_nginx->Address());
    ASSERT_TRUE(session.Ready());
    for (const char* path : {"/files/a.txt", "/files/big.bin"}) {
        SCOPED_TRACE(path);
        ASSERT_EQ(session.Get(Widen(path)), S_OK);
        EXPECT_EQ(session.client->GetStatusCode(), 200);
        ASSERT_NE(session.client->GetHeaderEntry(u"Server"), nullptr);
        EXPECT_EQ(std::u16string(session.client->GetHeaderEntry(u"Server")).substr(0, 5), u"nginx");
        EXPECT_EQ(std::string(session.client->GetHeader()).substr(0, 15), "HTTP/1.1 200 OK");
        EXPECT_TRUE(session.Content() == File(path)) << session.Content().size() << " bytes";
        EXPECT_EQ(session.client->GetContentLength(), File(path).size());
    }
}

// The caller's buffer as the buffered transaction keeps it: each store reaches the callback, which
// takes the new bytes and moves the window past them, back to the start once the buffer is full.
struct Ring {
    std::vector<BYTE> room = std::vector<BYTE>(64u << 10);
    ContentBuffer buffer{room.data(), ULONG(room.size()), 0};
    std::string received;
    int calls = 0;
    int fills = 0;
    ULONG largestStore = 0;

    static bool Take(ContentBuffer* record, void* param) {
        Ring* ring = static_cast<Ring*>(param);
        ++ring->calls;
        if (record != &ring->buffer) return false;
        ring->largestStore = std::max(ring->largestStore, record->ulUsed);
        ring->received.append(reinterpret_cast<const char*>(record->pBuffer), record->ulUsed);
        if (record->ulUsed < record->ulSize) {
            record->pBuffer += record->ulUsed;
            record->ulSize -= record->ulUsed;
        } else {
            ++ring->fills;
            record->pBuffer = ring->room.data();
            record->ulSize = ULONG(ring->room.size());
        }
        record->ulUsed = 0;
        return true;
    }
    void Attach(CHTTPNavigateParams& params) {
        params.SetContentBuffer(&buffer);
        params.SetReadContentCallback(&Take);
        params.SetReadContentParam(this);
    }
};

TEST_F(SecureNginxTest, ABodyStreamsThroughTheCallersBufferAndCallback) {
    SecureSession session(s_nginx->Address());
    ASSERT_TRUE(session.Ready());
    Ring ring;
    CHTTPNavigateParams params;
    params.SetURI(u"/files/big.bin");
    ring.Attach(params);
    ASSERT_EQ(session.client->Navigate(&params, nullptr), S_OK);
    EXPECT_EQ(session.client->GetStatusCode(), 200);
    EXPECT_TRUE(ring.received == File("/files/big.bin")) << ring.received.size() << " bytes";
    // Bulk reads: the window is filled in pieces of many kilobytes, not a few hundred bytes.
    EXPECT_LE(ring.calls, 400);
    EXPECT_GT(ring.largestStore, 4096u);
    EXPECT_EQ(ring.fills, int(File("/files/big.bin").size() / ring.room.size()));
    EXPECT_EQ(session.client->GetContent(), nullptr);  // nothing kept beside the caller's buffer

    // A 404's body never reaches the caller's buffer.
    Ring notFound;
    CHTTPNavigateParams missing;
    missing.SetURI(u"/files/missing.txt");
    notFound.Attach(missing);
    std::fill(notFound.room.begin(), notFound.room.end(), BYTE(0xEE));
    ASSERT_EQ(session.client->Navigate(&missing, nullptr), S_OK);
    EXPECT_EQ(session.client->GetStatusCode(), 404);
    EXPECT_EQ(notFound.calls, 0);
    EXPECT_EQ(notFound.buffer.ulUsed, 0u);
    EXPECT_EQ(notFound.room[0], 0xEE);
    EXPECT_EQ(session.client->GetContent(), nullptr);

    // A caller's buffer that fills up with nobody to empty it ends the exchange as on the byte path.
    std::vector<BYTE> small(100);
    ContentBuffer full{small.data(), ULONG(small.size()), 0};
    CHTTPNavigateParams overflow;
    overflow.SetURI(u"/files/big.bin");
    overflow.SetContentBuffer(&full);
    EXPECT_EQ(session.client->Navigate(&overflow, nullptr), Error_BufferFull);
    EXPECT_EQ(full.ulUsed, 100u);
    EXPECT_EQ(std::string(small.begin(), small.end()), File("/files/big.bin").substr(0, 100));
}

// The client keeps at most kMaxOwnContent for itself; a caller's buffer takes any length.
TEST_F(SecureNginxTest, ABodyLargerThanTheOwnContentLimitNeedsTheCallersBuffer) {
    SecureSession session(s_nginx->Address());
    ASSERT_TRUE(session.Ready());
    EXPECT_EQ(session.Get(u"/files/huge.bin"), Error_OutOfMemory);
    EXPECT_EQ(session.client->GetContent(), nullptr);

    struct Count {
        std::vector<BYTE> room = std::vector<BYTE>(256u << 10);
        ContentBuffer buffer{room.data(), ULONG(room.size()), 0};
        size_t bytes = 0;
        bool zeros = true;
    } count;
    CHTTPNavigateParams params;
    params.SetURI(u"/files/huge.bin");
    params.SetContentBuffer(&count.buffer);
    params.SetReadContentParam(&count);
    params.SetReadContentCallback([](ContentBuffer* record, void* param) {
        Count* c = static_cast<Count*>(param);
        c->bytes += record->ulUsed;
        BYTE* end = record->pBuffer + record->ulUsed;
        c->zeros = c->zeros && std::all_of(record->pBuffer, end, [](BYTE b) { return b == 0; });
        record->ulUsed = 0;
        return true;
    });
    ASSERT_EQ(session.client->Navigate(&params, nullptr), S_OK);
    EXPECT_EQ(count.bytes, TlsNginx::kHugeFileSize);
    EXPECT_TRUE(count.zeros);
}

TEST_F(SecureNginxTest, ASlowBodyIsReadToItsEndAndEachChunkIsReported) {
    SecureSession session(s_nginx->Address());
    ASSERT_TRUE(session.Ready());
    struct Seen {
        size_t bytes = 0;
        int chunks = 0;
    } seen;
    CHTTPNavigateParams params;
    params.SetURI(u"/slow/small.bin");
    params.SetReadStatusParam(&seen);
    params.SetReadStatusCallback([](const BYTE*, ULONG count, void* param) {
        Seen* s = static_cast<Seen*>(param);
        s->bytes += count;
        ++s->chunks;
    });
    ASSERT_EQ(session.client->Navigate(&params, nullptr), S_OK);
    EXPECT_EQ(session.client->GetStatusCode(), 200);
    EXPECT_TRUE(session.Content() == File("/slow/small.bin")) << session.Content().size() << " bytes";
    // The header once, then every body chunk as it came.
    EXPECT_EQ(seen.bytes, session.client->GetHeaderLength() + File("/slow/small.bin").size());
    EXPECT_GT(seen.chunks, 2);
}

TEST_F(SecureNginxTest, APostCarriesContentLengthAndTypeAGetNeither) {
    SecureSession session(s_nginx->Address());
    ASSERT_TRUE(session.Ready());
    const char body[] = "<ScanSettings/>";
    CHTTPNavigateParams post;
    post.SetURI(u"/echo?post");
    post.SetHTTPRequestMethod(HTTPRequestMethod_POST);
    post.SetData(body);
    post.SetDataLength(ULONG(sizeof body - 1), false);
    post.SetDataType(u"text/xml");
    ASSERT_EQ(session.client->Navigate(&post, nullptr), S_OK);
    EXPECT_EQ(session.client->GetStatusCode(), 200);
    EXPECT_EQ(session.Content(), "posted\n");
    ASSERT_EQ(session.Get(u"/echo?get"), S_OK);

    std::vector<std::string> posted = Logged("/echo?post");
    ASSERT_EQ(posted.size(), 1u);
    EXPECT_EQ(posted[0], "POST /echo?post 200 ct=text/xml cl=15");
    std::vector<std::string> got = Logged("/echo?get");
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0], "GET /echo?get 200 ct=- cl=-");

    // A header that cannot go out as given fails the exchange instead of being left out.
    CHTTPNavigateParams broken;
    broken.SetURI(u"/echo?broken-header");
    broken.AddExtraHeader(u"X-Note", u"one\ntwo");
    EXPECT_EQ(session.client->Navigate(&broken, nullptr), Error_Fail);
    EXPECT_TRUE(Logged("/echo?broken-header").empty());
}

TEST_F(SecureNginxTest, TheCancelEventEndsABodyThatIsStillArriving) {
    SecureSession session(s_nginx->Address());
    ASSERT_TRUE(session.Ready());
    HANDLE cancel = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    ASSERT_NE(cancel, nullptr);
    std::atomic<size_t> bytes{0};  // header and body bytes read so far
    CHTTPNavigateParams params;
    params.SetURI(u"/slow/big.bin");  // 8 MiB at 128 KiB/s: a minute unless cancelled
    params.SetCancelEvent(cancel);
    params.SetReadStatusParam(&bytes);
    params.SetReadStatusCallback(
        [](const BYTE*, ULONG count, void* param) { *static_cast<std::atomic<size_t>*>(param) += count; });
    std::atomic<long long> cancelledAt{0};
    auto start = std::chrono::steady_clock::now();
    std::thread canceller([&] {
        while (bytes < 20000 && MsSince(start) < 10000) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        cancelledAt = MsSince(start);
        SetEvent(cancel);
    });
    EXPECT_EQ(session.client->Navigate(&params, nullptr), Error_Cancelled);
    long long elapsed = MsSince(start);
    canceller.join();
    // The cancel's effect is counted in bytes (a quarter of the body: 16 s of its minute); the time
    // after the cancel is a hang guard with the margin a stalled machine needs.
    EXPECT_LT(elapsed - cancelledAt, 30000);  // the rest of the body would take a minute
    EXPECT_LT(bytes.load(), File("/slow/big.bin").size() / 4);

    // The connection serves the next exchange.
    ResetEvent(cancel);
    ASSERT_EQ(session.Get(u"/files/a.txt"), S_OK);
    EXPECT_EQ(session.Content(), File("/files/a.txt"));
    CloseHandle(cancel);
}

// A cancel event signalled before the exchange: it ends without a request being sent.
TEST_F(SecureNginxTest, AnAlreadySignalledCancelEventSendsNothing) {
    SecureSession session(s_nginx->Address());
    ASSERT_TRUE(session.Ready());
    HANDLE cancel = CreateEventW(nullptr, TRUE, TRUE, nullptr);
    CHTTPNavigateParams params;
    params.SetURI(u"/files/a.txt?cancelled");
    params.SetCancelEvent(cancel);
    EXPECT_EQ(session.client->Navigate(&params, nullptr), Error_Cancelled);
    ASSERT_EQ(session.Get(u"/files/a.txt?after"), S_OK);
    EXPECT_EQ(Logged("/files/a.txt?after").size(), 1u);
    EXPECT_TRUE(Logged("/files/a.txt?cancelled").empty());
    CloseHandle(cancel);
}

TEST_F(SecureNginxTest, TheFirstKeyIsPinnedAndAnotherKeyIsRefusedBeforeAnythingIsSent) {
    const std::u16string expectedA = Widen(OpensslKeyHash(s_nginx->folder + "/a.crt"));
    const std::u16string expectedB = Widen(OpensslKeyHash(s_nginx->folder + "/b.crt"));
    ASSERT_EQ(expectedA.size(), 64u);
    ASSERT_EQ(expectedB.size(), 64u);
    ASSERT_NE(expectedA, expectedB);
    EXPECT_TRUE(HostPortPin().empty());
    {
        SecureSession first(s_nginx->Address());
        ASSERT_TRUE(first.Ready());
        ASSERT_EQ(first.Get(u"/files/a.txt?first"), S_OK);
        EXPECT_EQ(first.client->GetStatusCode(), 200);
    }
    EXPECT_EQ(HostPortPin(), expectedA);
    {
        SecureSession again(s_nginx->Address());
        ASSERT_EQ(again.Get(u"/files/a.txt?again"), S_OK);
        EXPECT_EQ(again.Content(), File("/files/a.txt"));
    }

    ASSERT_TRUE(s_nginx->Restart("b")) << s_nginx->error;
    {
        // The connection itself: refused with 12045 and 0x83E8F4FF.
        SecureSession refused(s_nginx->Address());
        ASSERT_EQ(refused.connection->Open(nullptr), S_OK);
        CHTTPNavigateParams params;
        params.SetURI(u"/files/a.txt?refused");
        SetLastError(0);
        EXPECT_EQ(refused.connection->Navigate(&params, refused.client, nullptr), IOError_Fail);
        EXPECT_EQ(GetLastError(), DWORD(ERROR_INTERNET_INVALID_CA));
        refused.connection->Close();
        // And through the client: a failed exchange.
        EXPECT_EQ(refused.Get(u"/files/a.txt?refused-client"), Error_Fail);
        EXPECT_EQ(refused.client->GetStatusCode(), 0);
    }
    EXPECT_EQ(HostPortPin(), expectedA);  // the pin stays
    ASSERT_EQ(Logged("/files/a.txt?again").size(), 1u);
    EXPECT_TRUE(Logged("/files/a.txt?refused").empty());
    EXPECT_TRUE(Logged("/files/a.txt?refused-client").empty());

    // A reset device is trusted again once its stored pin is deleted.
    HKEY key = nullptr;
    ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, CDeviceKeyPins::kKeyPath, 0, KEY_WRITE, &key), ERROR_SUCCESS);
    ASSERT_EQ(RegDeleteValueW(key, Widen(s_nginx->Address()).c_str()), ERROR_SUCCESS);
    RegCloseKey(key);
    SecureSession renewed(s_nginx->Address());
    ASSERT_EQ(renewed.Get(u"/files/a.txt?renewed"), S_OK);
    EXPECT_EQ(renewed.Content(), File("/files/a.txt"));
    EXPECT_EQ(HostPortPin(), expectedB);
}

TEST_F(SecureNginxTest, ACertificateTheTrustStoreVouchesForIsAcceptedAndRecorded) {
    ASSERT_TRUE(MakeAuthoritySignedCertificate(s_nginx->folder, "c", TestTrustStore::Folder()));
    ASSERT_TRUE(s_nginx->Restart("c")) << s_nginx->error;
    SecureSession session(s_nginx->Address());
    ASSERT_TRUE(session.Ready());
    ASSERT_EQ(session.Get(u"/files/a.txt?trusted"), S_OK);
    EXPECT_EQ(session.client->GetStatusCode(), 200);
    EXPECT_EQ(session.Content(), File("/files/a.txt"));
    EXPECT_EQ(HostPortPin(),
              std::u16string(CDeviceKeyPins::kTrustedPrefix) + Widen(OpensslKeyHash(s_nginx->folder + "/c.crt")));
}

TEST_F(SecureNginxTest, ADeviceIsPinnedByItsSerialNumberWhereverItIsFound) {
    SerialNetworkDevice device(u"SN-TLS-0001", Widen(s_nginx->Address()));
    const std::u16string expectedA = Widen(OpensslKeyHash(s_nginx->folder + "/a.crt"));
    {
        SecureSession session(&device);
        ASSERT_TRUE(session.Ready());
        ASSERT_EQ(session.Get(u"/files/a.txt?serial"), S_OK);
        EXPECT_EQ(session.client->GetStatusCode(), 200);
    }
    EXPECT_EQ(CDeviceKeyPins::Read(u"SN-TLS-0001"), expectedA);
    EXPECT_TRUE(HostPortPin().empty());

    // The same device at the same place with another key: refused under its serial number.
    ASSERT_TRUE(s_nginx->Restart("b")) << s_nginx->error;
    SecureSession session(&device);
    EXPECT_EQ(session.Get(u"/files/a.txt?serial-refused"), Error_Fail);
    EXPECT_TRUE(Logged("/files/a.txt?serial-refused").empty());
    // A device without a serial number at that address is another identity: its own first use.
    SecureSession byAddress(s_nginx->Address());
    ASSERT_EQ(byAddress.Get(u"/files/a.txt?by-address"), S_OK);
    EXPECT_EQ(HostPortPin(), Widen(OpensslKeyHash(s_nginx->folder + "/b.crt")));
}

// A process that can write neither hive cannot pin: the key is refused (12045) with nothing sent,
// instead of being accepted unpinned on every connection. One that can write only its own hive
// pins there. A certificate the trust store vouches for needs no pin, stored or not.
TEST_F(SecureNginxTest, AKeyThatCannotBePinnedAnywhereIsRefused) {
    const std::u16string expectedA = Widen(OpensslKeyHash(s_nginx->folder + "/a.crt"));
    ASSERT_EQ(expectedA.size(), 64u);
    {
        RefusingRegistry registry({HKEY_LOCAL_MACHINE, HKEY_CURRENT_USER});
        SecureSession refused(s_nginx->Address());
        ASSERT_EQ(refused.connection->Open(nullptr), S_OK);
        CHTTPNavigateParams params;
        params.SetURI(u"/files/a.txt?unpinned");
        SetLastError(0);
        EXPECT_EQ(refused.connection->Navigate(&params, refused.client, nullptr), IOError_Fail);
        EXPECT_EQ(GetLastError(), DWORD(ERROR_INTERNET_INVALID_CA));
        refused.connection->Close();
        EXPECT_EQ(refused.Get(u"/files/a.txt?unpinned-client"), Error_Fail);
    }
    EXPECT_TRUE(HostPortPin().empty());
    EXPECT_TRUE(Logged("/files/a.txt?unpinned").empty());
    EXPECT_TRUE(Logged("/files/a.txt?unpinned-client").empty());
    {
        RefusingRegistry registry({HKEY_LOCAL_MACHINE});
        SecureSession user(s_nginx->Address());
        ASSERT_EQ(user.Get(u"/files/a.txt?user-pin"), S_OK);
        EXPECT_EQ(user.Content(), File("/files/a.txt"));
    }
    EXPECT_EQ(HostPortPin(), expectedA);
    HKEY key = nullptr;
    EXPECT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, CDeviceKeyPins::kKeyPath, 0, KEY_READ, &key), ERROR_FILE_NOT_FOUND);
    ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, CDeviceKeyPins::kKeyPath, 0, KEY_READ, &key), ERROR_SUCCESS);
    RegCloseKey(key);
    {
        // The user's pin holds for a process that reads it: another key is refused.
        ASSERT_TRUE(s_nginx->Restart("b")) << s_nginx->error;
        RefusingRegistry registry({HKEY_LOCAL_MACHINE});
        SecureSession other(s_nginx->Address());
        EXPECT_EQ(other.Get(u"/files/a.txt?user-pin-other"), Error_Fail);
        EXPECT_TRUE(Logged("/files/a.txt?user-pin-other").empty());
    }
    {
        ASSERT_TRUE(MakeAuthoritySignedCertificate(s_nginx->folder, "c", TestTrustStore::Folder()));
        ASSERT_TRUE(s_nginx->Restart("c")) << s_nginx->error;
        RefusingRegistry registry({HKEY_LOCAL_MACHINE, HKEY_CURRENT_USER});
        SecureSession trusted("localhost:" + std::to_string(s_nginx->port));
        ASSERT_EQ(trusted.Get(u"/files/a.txt?trusted-unrecorded"), S_OK);
        EXPECT_EQ(trusted.client->GetStatusCode(), 200);
        EXPECT_TRUE(CDeviceKeyPins::Read(u"localhost:" + Widen(std::to_string(s_nginx->port))).empty());
    }
}

// A device first reached with a certificate the trust store vouches for is recorded with that
// key: a later certificate of the same key is accepted whatever its issuer, dates and names; a
// self-signed certificate of another key is refused like a changed pin; a renewed certificate the
// trust store vouches for brings its new key.
TEST_F(SecureNginxTest, ADeviceFirstReachedWithATrustedCertificateKeepsThatKey) {
    const std::string folder = s_nginx->folder;
    ASSERT_TRUE(MakeAuthoritySignedCertificate(folder, "c", TestTrustStore::Folder()));
    ASSERT_TRUE(MakeAuthoritySignedCertificate(folder, "e", TestTrustStore::Folder()));
    // d: c's key in a self-signed certificate for another name.
    ASSERT_EQ(PeerProcess::Run({"/usr/bin/openssl", "req", "-x509", "-key", folder + "/c.key", "-out", folder + "/d.crt",
                                "-days", "2", "-subj", "/CN=other.example", "-addext",
                                "subjectAltName=DNS:other.example"},
                               folder + "/openssl-d.log"),
              0);
    std::filesystem::copy_file(folder + "/c.key", folder + "/d.key", std::filesystem::copy_options::overwrite_existing);
    const std::u16string prefix = CDeviceKeyPins::kTrustedPrefix;
    const std::u16string hashC = Widen(OpensslKeyHash(folder + "/c.crt"));
    const std::u16string hashE = Widen(OpensslKeyHash(folder + "/e.crt"));
    ASSERT_EQ(hashC.size(), 64u);
    ASSERT_EQ(Widen(OpensslKeyHash(folder + "/d.crt")), hashC);
    ASSERT_NE(hashE, hashC);

    auto get = [&](const char16_t* uri) {
        SecureSession session(s_nginx->Address());
        return session.Get(uri);
    };
    ASSERT_TRUE(s_nginx->Restart("c")) << s_nginx->error;
    EXPECT_EQ(get(u"/files/a.txt?trusted"), S_OK);
    EXPECT_EQ(HostPortPin(), prefix + hashC);

    ASSERT_TRUE(s_nginx->Restart("d")) << s_nginx->error;
    EXPECT_EQ(get(u"/files/a.txt?same-key"), S_OK);
    EXPECT_EQ(Logged("/files/a.txt?same-key").size(), 1u);
    EXPECT_EQ(HostPortPin(), prefix + hashC);

    ASSERT_TRUE(s_nginx->Restart("b")) << s_nginx->error;
    EXPECT_EQ(get(u"/files/a.txt?self-signed"), Error_Fail);
    EXPECT_TRUE(Logged("/files/a.txt?self-signed").empty());
    EXPECT_EQ(HostPortPin(), prefix + hashC);

    ASSERT_TRUE(s_nginx->Restart("e")) << s_nginx->error;
    EXPECT_EQ(get(u"/files/a.txt?renewed"), S_OK);
    EXPECT_EQ(HostPortPin(), prefix + hashE);
    // The old key is no longer the device's.
    ASSERT_TRUE(s_nginx->Restart("d")) << s_nginx->error;
    EXPECT_EQ(get(u"/files/a.txt?old-key"), Error_Fail);
    EXPECT_TRUE(Logged("/files/a.txt?old-key").empty());
}

// A page delimited by the close is complete only when the TLS close notification ends it; a
// connection cut without it fails the exchange instead of ending the page as a success.
TEST_F(SecureNginxTest, ABodyCutWithoutTheCloseNotificationIsAReadFailure) {
    const std::string body(200000, 'p');
    for (bool notify : {true, false}) {
        SCOPED_TRACE(notify ? "with close notification" : "cut");
        CloseTlsServer server(s_nginx->folder + "/a.crt", s_nginx->folder + "/a.key", notify, body);
        ASSERT_NE(server.Port(), 0);
        SecureSession session("127.0.0.1:" + std::to_string(server.Port()));
        ASSERT_TRUE(session.Ready());
        HRESULT hr = session.Get(u"/page");
        EXPECT_EQ(session.client->GetStatusCode(), 200);
        if (notify) {
            EXPECT_EQ(hr, S_OK);
            EXPECT_TRUE(session.Content() == body) << session.Content().size() << " bytes";
        } else {
            EXPECT_EQ(hr, Error_Fail);
        }
    }
}

}  // namespace
