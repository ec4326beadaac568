// The HTTPS connection without a server: its port rule, sessions, refused byte I/O, and the device
// key pins in the registry.
#include "iostack/DeviceKeyPins.h"
#include "iostack/IOErrors.h"
#include "iostack/IOSecure.h"
#include "iostack/IOSecureWatchdog.h"
#include "tests/iostack/secure/RefusingRegistry.h"
#include "tests/support/ScopedRoot.h"

#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <string>

using namespace QVIOStack;

namespace {

struct ConnectionDeleter {
    void operator()(CIONetwork* connection) const { delete connection; }
};
using ConnectionPtr = std::unique_ptr<CIONetwork, ConnectionDeleter>;

ConnectionPtr NewSecure() { return ConnectionPtr(CreateNetworkConnection(true)); }

const std::u16string kHashA(64, u'a');
const std::u16string kHashB = u"0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";

LSTATUS StorePin(const std::u16string& name, DWORD type, const void* data, DWORD bytes) {
    HKEY key = nullptr;
    LSTATUS status = RegCreateKeyExW(HKEY_LOCAL_MACHINE, CDeviceKeyPins::kKeyPath, 0, nullptr, 0, KEY_WRITE, nullptr,
                                     &key, nullptr);
    if (status != ERROR_SUCCESS) return status;
    status = RegSetValueExW(key, name.c_str(), 0, type, static_cast<const BYTE*>(data), bytes);
    RegCloseKey(key);
    return status;
}

// The value of `name` in one hive as it is stored (empty when there is none).
std::u16string ReadHive(HKEY hive, const std::u16string& name) {
    HKEY key = nullptr;
    if (RegOpenKeyExW(hive, CDeviceKeyPins::kKeyPath, 0, KEY_READ, &key) != ERROR_SUCCESS) return u"";
    WCHAR text[128] = {};
    DWORD bytes = sizeof text - sizeof(WCHAR);
    DWORD type = 0;
    LSTATUS status = RegQueryValueExW(key, name.c_str(), nullptr, &type, reinterpret_cast<BYTE*>(text), &bytes);
    RegCloseKey(key);
    return status == ERROR_SUCCESS && type == REG_SZ ? std::u16string(text) : std::u16string();
}

LSTATUS StoreIn(HKEY hive, const std::u16string& name, const std::u16string& value) {
    HKEY key = nullptr;
    LSTATUS status = RegCreateKeyExW(hive, CDeviceKeyPins::kKeyPath, 0, nullptr, 0, KEY_WRITE, nullptr, &key, nullptr);
    if (status != ERROR_SUCCESS) return status;
    status = RegSetValueExW(key, name.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                            DWORD((value.size() + 1) * sizeof(WCHAR)));
    RegCloseKey(key);
    return status;
}

class SecureConnectionTest : public ::testing::Test {
protected:
    qvtest::ScopedRoot m_root;
};

TEST_F(SecureConnectionTest, TheFactoryMakesAnHttpsConnectionThatPerformsHttp) {
    ConnectionPtr secure = NewSecure();
    ASSERT_NE(secure, nullptr);
    EXPECT_TRUE(secure->PerformsHTTP());
    EXPECT_NE(dynamic_cast<CIOSecureT<CIONetwork>*>(secure.get()), nullptr);
    ConnectionPtr plain(CreateNetworkConnection(false));
    ASSERT_NE(plain, nullptr);
    EXPECT_FALSE(plain->PerformsHTTP());

    // A plain connection's secure clone is HTTPS on the device's HTTPS port.
    ASSERT_EQ(plain->Initialize(u"127.0.0.1:8080"), S_OK);
    IDeviceConnection* clone = plain->Clone(true);
    ASSERT_NE(clone, nullptr);
    EXPECT_TRUE(clone->PerformsHTTP());
    EXPECT_EQ(std::u16string(clone->GetPort()), u"443");
    clone->Dispose();

    auto* created = static_cast<CIOSecureT<CIONetwork>*>(secure.get())->CreateInstance();
    ASSERT_NE(created, nullptr);
    EXPECT_TRUE(created->PerformsHTTP());
    EXPECT_FALSE(created->IsOpen());
    delete created;
}

TEST_F(SecureConnectionTest, InitTakesPort443UnlessAnotherPortIsNamed) {
    struct Case {
        const char16_t* address;
        HRESULT result;
        const char16_t* host;
        const char16_t* port;
        USHORT family;
    };
    const Case cases[] = {
        {u"192.168.1.20", S_OK, u"192.168.1.20", u"443", AF_INET},
        {u"192.168.1.20:8080", S_OK, u"192.168.1.20", u"443", AF_INET},
        {u"192.168.1.20:8088", S_OK, u"192.168.1.20", u"443", AF_INET},
        {u"192.168.1.20:8443", S_OK, u"192.168.1.20", u"8443", AF_INET},
        {u"[fe80::1]:631", S_OK, u"fe80::1", u"631", AF_INET6},
        {u"printer.example", S_OK, u"printer.example", u"443", AF_INET},
        {u"nodotnocolon", IOError_Fail, nullptr, nullptr, AF_INET},
        {u"", IOError_Fail, nullptr, nullptr, AF_INET},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.address, c.address + std::char_traits<char16_t>::length(c.address)));
        ConnectionPtr connection = NewSecure();
        ASSERT_EQ(connection->Initialize(c.address), c.result);
        if (c.result != S_OK) continue;
        EXPECT_EQ(std::u16string(connection->GetAddress()), c.host);
        EXPECT_EQ(std::u16string(connection->GetPort()), c.port);
        EXPECT_EQ(std::u16string(connection->GetServiceAddress()), c.address);
        EXPECT_EQ(connection->GetAddressFamily(), c.family);
    }
    EXPECT_EQ(NewSecure()->Initialize(static_cast<const WCHAR*>(nullptr)), IOError_Fail);
}

TEST_F(SecureConnectionTest, SessionsNestAndByteIoIsRefused) {
    ConnectionPtr connection = NewSecure();
    ASSERT_EQ(connection->Initialize(u"127.0.0.1:8443"), S_OK);
    EXPECT_FALSE(connection->IsOpen());
    // Opening makes the WinINet session and connection; nothing goes to the network yet.
    ASSERT_EQ(connection->Open(nullptr), S_OK);
    ASSERT_EQ(connection->Open(nullptr), S_OK);
    EXPECT_TRUE(connection->IsOpen());
    EXPECT_EQ(connection->GetSessionCount(), 2);

    BYTE buffer[16];
    ULONG count = 99;
    EXPECT_EQ(connection->Read(buffer, sizeof buffer, &count, nullptr), IOError_Fail);
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(connection->Write(buffer, sizeof buffer, &count, nullptr), IOError_Fail);

    EXPECT_EQ(connection->Close(), S_OK);
    EXPECT_TRUE(connection->IsOpen());
    EXPECT_EQ(connection->Close(), S_OK);
    EXPECT_FALSE(connection->IsOpen());
    EXPECT_EQ(connection->GetSessionCount(), 0);
    // One more Close than Opens leaves it closed with no negative count.
    EXPECT_EQ(connection->Close(), S_OK);
    EXPECT_EQ(connection->GetSessionCount(), 0);

    // Init on an open connection closes it first.
    ASSERT_EQ(connection->Open(nullptr), S_OK);
    ASSERT_EQ(connection->Initialize(u"127.0.0.1:9443"), S_OK);
    EXPECT_FALSE(connection->IsOpen());
    EXPECT_EQ(connection->GetSessionCount(), 0);
}

TEST_F(SecureConnectionTest, NavigateOnAClosedConnectionFails) {
    ConnectionPtr connection = NewSecure();
    ASSERT_EQ(connection->Initialize(u"127.0.0.1:8443"), S_OK);
    EXPECT_EQ(connection->Navigate(nullptr, nullptr, nullptr), IOError_Fail);
}

TEST(DeviceKeyPinsIdentity, SerialNumberFirstElseHostAndPort) {
    EXPECT_EQ(CDeviceKeyPins::Identity(u"SN-0042", u"10.0.0.5", u"443", false), u"SN-0042");
    EXPECT_EQ(CDeviceKeyPins::Identity(u"", u"10.0.0.5", u"443", false), u"10.0.0.5:443");
    EXPECT_EQ(CDeviceKeyPins::Identity(u"", u"fe80::1", u"8443", true), u"[fe80::1]:8443");
}

TEST_F(SecureConnectionTest, FirstKeyIsPinnedThenOnlyItMatches) {
    LSTATUS stored = 1;
    EXPECT_EQ(CDeviceKeyPins::Check(u"SN-1", kHashA, stored), CDeviceKeyPins::Verdict::Pinned);
    EXPECT_EQ(stored, ERROR_SUCCESS);
    EXPECT_EQ(CDeviceKeyPins::Read(u"SN-1"), kHashA);
    EXPECT_EQ(CDeviceKeyPins::Check(u"SN-1", kHashA, stored), CDeviceKeyPins::Verdict::Matched);
    EXPECT_EQ(CDeviceKeyPins::Check(u"SN-1", kHashB, stored), CDeviceKeyPins::Verdict::Mismatched);
    EXPECT_EQ(CDeviceKeyPins::Read(u"SN-1"), kHashA);  // a refused key never replaces the pin
    // Pins are per device.
    EXPECT_EQ(CDeviceKeyPins::Check(u"SN-2", kHashB, stored), CDeviceKeyPins::Verdict::Pinned);

    // Deleting the value trusts the next key again.
    HKEY key = nullptr;
    ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, CDeviceKeyPins::kKeyPath, 0, KEY_WRITE, &key), ERROR_SUCCESS);
    ASSERT_EQ(RegDeleteValueW(key, u"SN-1"), ERROR_SUCCESS);
    RegCloseKey(key);
    EXPECT_EQ(CDeviceKeyPins::Check(u"SN-1", kHashB, stored), CDeviceKeyPins::Verdict::Pinned);
    EXPECT_EQ(CDeviceKeyPins::Read(u"SN-1"), kHashB);
}

TEST_F(SecureConnectionTest, AStoredValueThatIsNoPinRefusesEveryKey) {
    const DWORD number = 7;
    const std::u16string upper = u"AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA";
    const std::u16string tooLong = kHashA + u"00";
    ASSERT_EQ(StorePin(u"dword", REG_DWORD, &number, sizeof number), ERROR_SUCCESS);
    ASSERT_EQ(StorePin(u"upper", REG_SZ, upper.c_str(), DWORD((upper.size() + 1) * 2)), ERROR_SUCCESS);
    ASSERT_EQ(StorePin(u"long", REG_SZ, tooLong.c_str(), DWORD((tooLong.size() + 1) * 2)), ERROR_SUCCESS);
    ASSERT_EQ(StorePin(u"empty", REG_SZ, u"", 2), ERROR_SUCCESS);
    for (const char16_t* name : {u"dword", u"upper", u"long", u"empty"}) {
        LSTATUS stored = 1;
        EXPECT_EQ(CDeviceKeyPins::Check(name, kHashA, stored), CDeviceKeyPins::Verdict::Mismatched)
            << std::string(name, name + std::char_traits<char16_t>::length(name));
    }
}

// The machine hive first; a process that cannot write there pins in the user's hive; one that can
// write in neither refuses the key instead of accepting it unpinned on every connection.
TEST_F(SecureConnectionTest, APinGoesToTheMachineElseTheUserAndIsNeverLeftUnstored) {
    struct Case {
        const char* what;
        std::set<HKEY> refused;
        CDeviceKeyPins::Verdict first;
        HKEY storedIn;  // null: nowhere
    } cases[] = {
        {"both writable", {}, CDeviceKeyPins::Verdict::Pinned, HKEY_LOCAL_MACHINE},
        {"machine refused", {HKEY_LOCAL_MACHINE}, CDeviceKeyPins::Verdict::Pinned, HKEY_CURRENT_USER},
        {"user refused", {HKEY_CURRENT_USER}, CDeviceKeyPins::Verdict::Pinned, HKEY_LOCAL_MACHINE},
        {"both refused", {HKEY_LOCAL_MACHINE, HKEY_CURRENT_USER}, CDeviceKeyPins::Verdict::Unstored, nullptr},
    };
    int device = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::u16string name = u"SN-HIVE-" + std::u16string(1, char16_t(u'0' + device++));
        qvtest::RefusingRegistry registry(c.refused);
        LSTATUS stored = 1;
        EXPECT_EQ(CDeviceKeyPins::Check(name, kHashA, stored), c.first);
        EXPECT_EQ(stored, c.storedIn ? LSTATUS(ERROR_SUCCESS) : LSTATUS(ERROR_ACCESS_DENIED));
        for (HKEY hive : {HKEY_LOCAL_MACHINE, HKEY_CURRENT_USER})
            EXPECT_EQ(ReadHive(hive, name), hive == c.storedIn ? kHashA : u"") << (hive == HKEY_LOCAL_MACHINE);
        if (!c.storedIn) {
            // Still nothing to match: refused again, never accepted on a later connection.
            EXPECT_EQ(CDeviceKeyPins::Check(name, kHashA, stored), CDeviceKeyPins::Verdict::Unstored);
            continue;
        }
        EXPECT_EQ(CDeviceKeyPins::Read(name), kHashA);
        EXPECT_EQ(CDeviceKeyPins::Check(name, kHashA, stored), CDeviceKeyPins::Verdict::Matched);
        EXPECT_EQ(CDeviceKeyPins::Check(name, kHashB, stored), CDeviceKeyPins::Verdict::Mismatched);
    }
    // A lookup reads the machine's pin before the user's.
    ASSERT_EQ(StoreIn(HKEY_LOCAL_MACHINE, u"SN-BOTH", kHashA), ERROR_SUCCESS);
    ASSERT_EQ(StoreIn(HKEY_CURRENT_USER, u"SN-BOTH", kHashB), ERROR_SUCCESS);
    LSTATUS stored = 1;
    EXPECT_EQ(CDeviceKeyPins::Read(u"SN-BOTH"), kHashA);
    EXPECT_EQ(CDeviceKeyPins::Check(u"SN-BOTH", kHashA, stored), CDeviceKeyPins::Verdict::Matched);
    EXPECT_EQ(CDeviceKeyPins::Check(u"SN-BOTH", kHashB, stored), CDeviceKeyPins::Verdict::Mismatched);
}

// A device reached with a certificate the trust store vouched for is recorded with its key: that
// key stays accepted under any certificate, another one only when the trust store vouches again.
TEST_F(SecureConnectionTest, ATrustedCertificateIsRecordedWithItsKey) {
    const std::u16string trustedA = std::u16string(CDeviceKeyPins::kTrustedPrefix) + kHashA;
    const std::u16string trustedB = std::u16string(CDeviceKeyPins::kTrustedPrefix) + kHashB;
    LSTATUS stored = 1;
    EXPECT_EQ(CDeviceKeyPins::RecordTrusted(u"SN-T", kHashA, stored), CDeviceKeyPins::Record::Recorded);
    EXPECT_EQ(ReadHive(HKEY_LOCAL_MACHINE, u"SN-T"), trustedA);
    EXPECT_EQ(CDeviceKeyPins::RecordTrusted(u"SN-T", kHashA, stored), CDeviceKeyPins::Record::Kept);
    // Without the trust store: the same key is accepted, another is refused and changes nothing.
    EXPECT_EQ(CDeviceKeyPins::Check(u"SN-T", kHashA, stored), CDeviceKeyPins::Verdict::Matched);
    EXPECT_EQ(CDeviceKeyPins::Check(u"SN-T", kHashB, stored), CDeviceKeyPins::Verdict::Mismatched);
    EXPECT_EQ(CDeviceKeyPins::Read(u"SN-T"), trustedA);
    // A renewed certificate the trust store vouches for brings its new key.
    EXPECT_EQ(CDeviceKeyPins::RecordTrusted(u"SN-T", kHashB, stored), CDeviceKeyPins::Record::Recorded);
    EXPECT_EQ(CDeviceKeyPins::Read(u"SN-T"), trustedB);
    EXPECT_EQ(CDeviceKeyPins::Check(u"SN-T", kHashA, stored), CDeviceKeyPins::Verdict::Mismatched);

    // A first-use pin is left as it is.
    ASSERT_EQ(CDeviceKeyPins::Check(u"SN-P", kHashA, stored), CDeviceKeyPins::Verdict::Pinned);
    EXPECT_EQ(CDeviceKeyPins::RecordTrusted(u"SN-P", kHashB, stored), CDeviceKeyPins::Record::Kept);
    EXPECT_EQ(CDeviceKeyPins::Read(u"SN-P"), kHashA);

    // The user's hive when the machine's refuses; nowhere when both do (reported, not fatal).
    {
        qvtest::RefusingRegistry registry({HKEY_LOCAL_MACHINE});
        EXPECT_EQ(CDeviceKeyPins::RecordTrusted(u"SN-U", kHashA, stored), CDeviceKeyPins::Record::Recorded);
        EXPECT_EQ(ReadHive(HKEY_CURRENT_USER, u"SN-U"), trustedA);
        EXPECT_EQ(CDeviceKeyPins::Check(u"SN-U", kHashA, stored), CDeviceKeyPins::Verdict::Matched);
    }
    {
        qvtest::RefusingRegistry registry({HKEY_LOCAL_MACHINE, HKEY_CURRENT_USER});
        EXPECT_EQ(CDeviceKeyPins::RecordTrusted(u"SN-N", kHashA, stored), CDeviceKeyPins::Record::Unstored);
        EXPECT_EQ(stored, LSTATUS(ERROR_ACCESS_DENIED));
        EXPECT_EQ(CDeviceKeyPins::Read(u"SN-N"), u"");
    }
    // A mark that is not exactly the prefix and 64 lower-case hex digits refuses every key.
    const std::u16string bad = std::u16string(CDeviceKeyPins::kTrustedPrefix) + kHashA.substr(1);
    ASSERT_EQ(StorePin(u"bad-mark", REG_SZ, bad.c_str(), DWORD((bad.size() + 1) * 2)), ERROR_SUCCESS);
    EXPECT_EQ(CDeviceKeyPins::Check(u"bad-mark", kHashA, stored), CDeviceKeyPins::Verdict::Mismatched);
}

// The watchdog closes the request only while a call runs on it; between calls it only stops the
// owner from making another call, and the owner closes the request itself. Either way one close.
TEST_F(SecureConnectionTest, TheWatchdogClosesTheRequestOnlyDuringACall) {
    HINTERNET session = InternetOpenW(u"ZQ", INTERNET_OPEN_TYPE_DIRECT, nullptr, nullptr, 0);
    ASSERT_NE(session, nullptr);
    HINTERNET connect = InternetConnectW(session, u"127.0.0.1", 9, nullptr, nullptr, INTERNET_SERVICE_HTTP, 0, 0);
    ASSERT_NE(connect, nullptr);
    HANDLE cancel = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    struct Case {
        bool inCall;
        bool cancelled;  // fired by the cancel event, else by the timeout
    };
    for (const Case& c : {Case{false, false}, Case{true, false}, Case{false, true}, Case{true, true}}) {
        SCOPED_TRACE(std::string(c.inCall ? "in a call, " : "between calls, ") + (c.cancelled ? "cancel" : "timeout"));
        HINTERNET request = HttpOpenRequestW(connect, u"GET", u"/", nullptr, nullptr, nullptr, 0x04A40000u, 1);
        ASSERT_NE(request, nullptr);
        ResetEvent(cancel);
        CIOSecureWatchdog watchdog(request, c.cancelled ? INFINITE : 50, cancel);
        ASSERT_EQ(watchdog.Start(), 0u);
        if (c.inCall) {
            ASSERT_TRUE(watchdog.BeginCall());
        }
        if (c.cancelled) SetEvent(cancel);
        for (int i = 0; i < 200 && !watchdog.Fired(); ++i) Sleep(10);
        ASSERT_TRUE(watchdog.Fired());
        if (c.inCall) watchdog.EndCall();
        EXPECT_EQ(watchdog.Stop(), c.cancelled ? CIOSecureWatchdog::kExitCancelled : CIOSecureWatchdog::kExitTimeout);
        EXPECT_EQ(watchdog.ClosedRequest(), c.inCall);
        EXPECT_FALSE(watchdog.BeginCall());  // no call once it has fired
        if (!watchdog.ClosedRequest()) {
            EXPECT_TRUE(InternetCloseHandle(request));
        }
    }
    // In time: nothing fires and the exit code says so.
    HINTERNET request = HttpOpenRequestW(connect, u"GET", u"/", nullptr, nullptr, nullptr, 0x04A40000u, 1);
    CIOSecureWatchdog watchdog(request, 10000, cancel);
    ResetEvent(cancel);
    ASSERT_EQ(watchdog.Start(), 0u);
    ASSERT_TRUE(watchdog.BeginCall());
    watchdog.EndCall();
    EXPECT_EQ(watchdog.Stop(), CIOSecureWatchdog::kExitDone);
    EXPECT_FALSE(watchdog.Fired());
    EXPECT_TRUE(InternetCloseHandle(request));
    EXPECT_EQ(CIOSecureWatchdog::WatchdogThread(nullptr), unsigned(ERROR_INVALID_PARAMETER));
    CloseHandle(cancel);
    InternetCloseHandle(connect);
    InternetCloseHandle(session);
}

}  // namespace
