// The XML file cache against the device emulator: misses, hits and their times, bypass, ETags and
// 304, status mapping, two processes sharing one cache folder, hostile URIs, cache root rules,
// the purge, and documents never half-written.
#include <windows.h>

#include "devicemodel/cache/XmlFileCache.h"
#include "devicemodel/documents/DeviceDocumentLimits.h"
#include "foundation/utils/FileUtils.h"
#include "foundation/utils/IDisposableImpl.h"
#include "foundation/utils/KernelObjectUtils.h"
#include "foundation/utils/PathUtils.h"
#include "foundation/utils/SystemTimeWrapper.h"
#include "foundation/winapi/KernelApi.h"
#include "iostack/HTTPClientFactory.h"
#include "iostack/IOErrors.h"
#include "iostack/IONetwork.h"
#include "iostack/IOStub.h"
#include "platform/paths.h"
#include "platform/text.h"
#include "tests/iostack/tcp/LoopbackServer.h"
#include "tests/support/EmulatorProcess.h"
#include "tests/support/ScopedRoot.h"

#include <qv/SchemaHost.h>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <thread>

using QVDeviceModel::CXmlFileCache;
using QVDeviceModel::XmlCacheTimes;
using qvtest::EmulatorProcess;

namespace {

// The default model and serial. Each cache initialised with them builds the same root folder and
// the same mutex name (see the name built in TakesOverAnAbandonedMutex), so two Device objects
// made with the defaults share one cache.
const char16_t kModel[] = u"QV-4200 Series";
const char16_t kSerial[] = u"QV12A3B4C5";
const char16_t kCapsUri[] = u"/Scan/ScanCaps.xml";

// A capabilities document with line ends of both kinds, as devices send them.
std::string CapsText() {
    // The device's copy has CRLF line ends, one lone CR inside Platen and one bare LF before the
    // closing tag. A fetch from the device hands these bytes on unchanged.
    return std::string("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<ScanCaps xmlns=\"http://") + qv::kSchemaHost +
           "/schemas/imaging/con/cnx/scan/2008/08/19\">\r\n<Platen>lone\rreturn</Platen>\n</ScanCaps>\r\n";
}
// What a text-mode read gives back: CR dropped before LF only.
std::string CapsTextRead() {
    // The same text as read back from the cache file. Each CRLF becomes LF, so "\r\n<ScanCaps"
    // reads as "\n<ScanCaps". The lone CR in "lone\rreturn" and the bare LF stay as they were.
    return std::string("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<ScanCaps xmlns=\"http://") + qv::kSchemaHost +
           "/schemas/imaging/con/cnx/scan/2008/08/19\">\n<Platen>lone\rreturn</Platen>\n</ScanCaps>\n";
}

// Each byte becomes one UTF-16 unit with no decoding, so only ASCII text keeps its meaning.
// Callers pass emulator addresses and single-digit child indices.
std::u16string Wide(const std::string& text) { return std::u16string(text.begin(), text.end()); }

// The whole file is read in binary. A file that cannot be opened yields an empty string, which the
// child-log messages tolerate.
std::string ReadHostFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// A network connection and HTTP client to the emulator, and a file cache initialised on them.
struct Device {
    // These are raw pointers. The constructor AddRefs the connection and the cache, and the
    // destructor Disposes all three.
    QVIOStack::CIONetwork* connection = nullptr;
    QVIOStack::IHTTPClient* client = nullptr;
    CXmlFileCache* cache = nullptr;

    // The client is built on an already initialised connection. The cache is created but not
    // initialised, so tests can call Initialize themselves with bad arguments and check the
    // result.
    explicit Device(const std::string& address) {
        connection = QVIOStack::CreateNetworkConnection(false);
        connection->AddRef();
        connection->Initialize(Wide(address).c_str());
        client = QVIOStack::CHTTPClientFactory::CreateHTTPClient(connection);
        cache = new CXmlFileCache();
        cache->AddRef();
    }
    // Disposal runs in the reverse order of creation: the cache first, because it was initialised
    // on the client and the connection, then the client, then the connection.
    ~Device() {
        cache->Dispose();
        client->Dispose();
        connection->Dispose();
    }
    // Initialize takes the model and serial the cache root is built from, so tests can pass
    // refused names and check the result.
    HRESULT Initialize(const std::u16string& model = kModel, const std::u16string& serial = kSerial) {
        return cache->Initialize(model, serial, connection, client);
    }
    // Callers that do not check the times get a throwaway local. The etag argument is in-out: it
    // is sent to the device and replaced with what the answer or the file gives.
    HRESULT Fetch(const std::u16string& uri, bool bypass, std::u16string& etag, std::string& text,
                  XmlCacheTimes* times = nullptr) {
        XmlCacheTimes local;
        return cache->GetStringForUri(uri, bypass, etag, text, times ? *times : local, nullptr);
    }
    // The boolean result of EvaluateFilePath is dropped. For a refused URI the returned path is
    // only used to check that no file exists.
    std::u16string FileOf(const std::u16string& uri) const {
        std::u16string path;
        CXmlFileCache::EvaluateFilePath(cache->CacheRootPath(), uri, path);
        return path;
    }
};

class XmlFileCacheTest : public ::testing::Test {
protected:
    // Each test gets a fresh documents folder under its own ScopedRoot, holding two files written
    // in binary so the CRLFs survive. The emulator object is built here but not started, so each
    // test can choose its script.
    void SetUp() override {
        m_documents = (std::filesystem::path(m_root.Path()) / "device").string();
        std::filesystem::create_directories(m_documents + "/Scan");
        std::ofstream(m_documents + "/Scan/ScanCaps.xml", std::ios::binary) << CapsText();
        std::ofstream(m_documents + "/Scan/Status", std::ios::binary) << "<ScanStatus/>";
        m_emulator = std::make_unique<EmulatorProcess>(m_documents);
    }
    // The emulator process object is destroyed before the fixture's members are torn down.
    void TearDown() override { m_emulator.reset(); }

    // An ASSERT here only returns from this helper, so callers that must stop wrap the call in
    // ASSERT_NO_FATAL_FAILURE.
    void StartEmulator(const std::string& script = "") {
        std::string error;
        ASSERT_TRUE(m_emulator->Start(script, error)) << error;
    }

    // Starts the emulator and a device whose cache holds the capabilities document.
    void StartWithCapsCached(std::unique_ptr<Device>& device) {
        // After this helper the emulator has answered exactly one GET for the capabilities
        // document, and its file exists under the cache root.
        StartEmulator();
        device = std::make_unique<Device>(m_emulator->Address());
        ASSERT_EQ(device->Initialize(), S_OK);
        std::u16string etag;
        std::string text;
        // The call is not bypassed, so the answer is written to the cache file.
        ASSERT_EQ(device->Fetch(kCapsUri, false, etag, text), S_OK);
    }

    // Every file and folder under the platform root's drives, except the share-mode gate.
    std::set<std::string> Snapshot() const {
        // The error_code overloads keep a missing drives folder from throwing; the result is then
        // simply an empty set. Folders get a trailing "/" so a file and a folder with the same
        // name differ.
        std::set<std::string> entries;
        std::error_code ec;
        for (auto it = std::filesystem::recursive_directory_iterator(m_root.Path() + "/drives", ec);
             it != std::filesystem::recursive_directory_iterator(); it.increment(ec))
            entries.insert(it->path().string() + (it->is_directory() ? "/" : ""));
        return entries;
    }

    qvtest::ScopedRoot m_root;
    std::string m_documents;
    std::unique_ptr<EmulatorProcess> m_emulator;
};

TEST_F(XmlFileCacheTest, FetchesOnceFromTheDeviceThenFromItsFile) {
    StartEmulator();
    Device device(m_emulator->Address());
    ASSERT_EQ(device.Initialize(), S_OK);

    std::u16string etag;
    std::string text;
    XmlCacheTimes fetched, hit;
    // This is a miss: the document comes from the device, and its ETag is handed back.
    ASSERT_EQ(device.Fetch(kCapsUri, false, etag, text, &fetched), S_OK);
    EXPECT_EQ(text, CapsText());
    EXPECT_FALSE(etag.empty());  // the answer's ETag
    EXPECT_FALSE(fetched.Flag);
    // For a device answer, Updated and Expires are byte-for-byte the same SYSTEMTIME.
    EXPECT_EQ(std::memcmp(&fetched.Updated, &fetched.Expires, sizeof(SYSTEMTIME)), 0);
    // The year check shows a real clock time was filled in, not a zeroed struct.
    EXPECT_GE(fetched.Updated.wYear, 2020);

    // Stored under the cache root as the URI's path, the body's bytes exactly.
    const std::u16string file = device.FileOf(kCapsUri);
    // The file path is the cache root plus the URI's segments joined with backslashes.
    EXPECT_EQ(file, device.cache->CacheRootPath() + u"\\Scan\\ScanCaps.xml");
    ASSERT_TRUE(QVUtils::CFileUtils::FileExists(file));

    // A non-empty ETag is passed in to show that a hit overwrites it rather than leaving the
    // caller's value.
    std::u16string second = u"\"stale\"";
    ASSERT_EQ(device.Fetch(kCapsUri, false, second, text, &hit), S_OK);
    // This text comes from the file, so CRLFs read back as LF.
    EXPECT_EQ(text, CapsTextRead());
    EXPECT_EQ(second, u"");  // a copy on disk has no ETag
    EXPECT_EQ(std::memcmp(&hit.Updated, &hit.Expires, sizeof(SYSTEMTIME)), 0);
    // On a hit, Updated comes from the file's last-write time. The compared fields show it is that
    // time and not the time of the fetch.
    WIN32_FILE_ATTRIBUTE_DATA data{};
    ASSERT_TRUE(GetFileAttributesExW(file.c_str(), GetFileExInfoStandard, &data));
    QVUtils::SystemTimeWrapper lastWrite(data.ftLastWriteTime);
    EXPECT_EQ(hit.Updated.wYear, lastWrite.wYear);
    EXPECT_EQ(hit.Updated.wMinute, lastWrite.wMinute);
    EXPECT_EQ(hit.Updated.wSecond, lastWrite.wSecond);
    EXPECT_EQ(hit.Updated.wMilliseconds, lastWrite.wMilliseconds);

    // The second fetch was served from the file, so the emulator saw only one GET.
    EXPECT_EQ(m_emulator->Count("GET", "/Scan/ScanCaps.xml"), 1u);
    // No temporary file is left beside the document.
    std::list<std::u16string> files;
    // Only the document should be listed in the folder; any temporary file left from writing would
    // raise the count.
    QVUtils::CFileUtils::GetFilesInFolder(device.cache->CacheRootPath() + u"\\Scan", u"*", files);
    EXPECT_EQ(files.size(), 1u);
}

TEST_F(XmlFileCacheTest, BypassFetchesEveryTimeAndWritesNothing) {
    StartEmulator();
    Device device(m_emulator->Address());
    ASSERT_EQ(device.Initialize(), S_OK);
    std::u16string etag;
    std::string text;
    // Both rounds bypass the cache, so each one goes to the device.
    for (int i = 0; i < 2; ++i) {
        // The ETag is cleared each round so the request starts without one.
        etag.clear();
        ASSERT_EQ(device.Fetch(kCapsUri, true, etag, text), S_OK);
        EXPECT_EQ(text, CapsText());
        EXPECT_FALSE(etag.empty());
    }
    // Bypassed fetches write no file, and the emulator counts one GET per round.
    EXPECT_FALSE(QVUtils::CFileUtils::FileExists(device.FileOf(kCapsUri)));
    EXPECT_EQ(m_emulator->Count("GET", "/Scan/ScanCaps.xml"), 2u);
}

TEST_F(XmlFileCacheTest, SendsTheCallersETagAndMapsA304ToNotModified) {
    StartEmulator();
    Device device(m_emulator->Address());
    ASSERT_EQ(device.Initialize(), S_OK);
    std::u16string current;
    std::string text;
    // A bypassed fetch learns the device's current ETag for Status without writing anything.
    ASSERT_EQ(device.Fetch(u"/Scan/Status", true, current, text), S_OK);

    // headerSent says whether the request's If-None-Match header should carry the case's ETag or
    // be absent.
    struct Case {
        const char* what;
        std::u16string uri;
        bool bypass;
        std::u16string etag;
        HRESULT expected;
        bool headerSent;
    };
    // 111 'a' characters plus two quote marks give 113 characters, one more than the case expects
    // to be sent.
    const std::u16string longTag = u"\"" + std::u16string(111, u'a') + u"\"";  // 113 characters
    const Case cases[] = {
        {"mode 0, unchanged", u"/Scan/Status", true, current, QVDeviceModel::E_BCM_NOT_MODIFIED, true},
        {"mode 2, file absent, changed", kCapsUri, false, u"\"old\"", S_OK, true},
        {"mode 0, changed", u"/Scan/Status", true, u"\"old\"", S_OK, true},
        {"ETag of 113 characters is not sent", u"/Scan/Status", true, longTag, S_OK, false},
    };
    for (const Case& c : cases) {
        // The request count is taken before each case so the check below proves exactly one
        // request per fetch.
        size_t before = m_emulator->Requests().size();
        std::u16string etag = c.etag;
        // The text is seeded so the check below proves a 304 empties it rather than leaving it as
        // it was.
        text = "left over";
        EXPECT_EQ(device.Fetch(c.uri, c.bypass, etag, text), c.expected) << c.what;
        if (c.expected == QVDeviceModel::E_BCM_NOT_MODIFIED) {
            EXPECT_EQ(text, "") << c.what;
        }
        std::vector<qvtest::EmulatorRequest> log = m_emulator->Requests();
        ASSERT_EQ(log.size(), before + 1) << c.what;
        // The emulator logs an empty ifNoneMatch when the header is absent.
        EXPECT_EQ(log.back().ifNoneMatch, c.headerSent ? plat::Utf16ToUtf8(c.etag) : "") << c.what;
        // The purge removes the capabilities file the second case writes, so each case starts with
        // an empty cache.
        device.cache->PurgeCache();
    }

    // A mode-2 document whose file is absent, asked with the ETag it still has: 304, no document,
    // no file.
    std::u16string capsTag;
    // A bypassed fetch learns the capabilities ETag and leaves no file behind.
    ASSERT_EQ(device.Fetch(kCapsUri, true, capsTag, text), S_OK);
    std::u16string etag = capsTag;
    // The fetch is not bypassed and no file exists. The matching ETag still brings a 304, which is
    // reported as not modified with no text.
    EXPECT_EQ(device.Fetch(kCapsUri, false, etag, text), QVDeviceModel::E_BCM_NOT_MODIFIED);
    EXPECT_EQ(text, "");
    EXPECT_FALSE(QVUtils::CFileUtils::FileExists(device.FileOf(kCapsUri)));
}

TEST_F(XmlFileCacheTest, MapsTheDevicesAnswers) {
    // Each script line makes the emulator answer one path with a fixed status. "/s200empty"
    // answers 200 with no body.
    StartEmulator("GET /s204 status=204\nGET /s400 status=400\nGET /s500 status=500\nGET /s503 status=503\n"
                  "GET /s200empty status=200\nGET /s404 status=404\n");
    Device device(m_emulator->Address());
    ASSERT_EQ(device.Initialize(), S_OK);
    const std::pair<const char16_t*, HRESULT> cases[] = {
        {u"/s204", QVDeviceModel::E_BCM_NO_CONTENT}, {u"/s400", QVDeviceModel::E_BCM_BAD_REQUEST},
        {u"/s500", static_cast<HRESULT>(0x801901F4u)}, {u"/s503", static_cast<HRESULT>(0x801901F7u)},
        {u"/s200empty", E_FAIL}, {u"/s404", static_cast<HRESULT>(0x80190194u)}};
    for (const auto& c : cases) {
        // Every status must map the same way whether the cache is bypassed or not, and neither way
        // may write a file.
        for (bool bypass : {true, false}) {
            std::u16string etag;
            std::string text;
            EXPECT_EQ(device.Fetch(c.first, bypass, etag, text), c.second) << plat::Utf16ToUtf8(c.first);
            EXPECT_FALSE(QVUtils::CFileUtils::FileExists(device.FileOf(c.first)));
        }
    }
    std::u16string etag;
    std::string text;
    // An empty URI is refused with E_INVALIDARG.
    EXPECT_EQ(device.Fetch(u"", true, etag, text), E_INVALIDARG);

    // Nobody listening: the connection cannot be opened. The port stays bound (never listening)
    // for the whole check, so no other test's server can take it meanwhile.
    qvtest::RefusingPort refusing;
    // A zero port would mean the port could not be bound, and the check below would mean nothing.
    ASSERT_NE(refusing.Port(), 0);
    Device nobody("127.0.0.1:" + std::to_string(refusing.Port()));
    // Initialisation succeeds with nothing listening; the failure shows only when a fetch tries to
    // connect.
    ASSERT_EQ(nobody.Initialize(), S_OK);
    EXPECT_EQ(nobody.Fetch(u"/Scan/Status", true, etag, text), QVDeviceModel::E_SM_DEVICENOTFOUND);
}

TEST_F(XmlFileCacheTest, HostileUrisAreFetchedUncachedAndWriteNothing) {
    // The "*" rule answers every path with the capabilities document, so each hostile URI gets a
    // 200 from the device.
    StartEmulator("GET * document=/Scan/ScanCaps.xml\n");
    Device device(m_emulator->Address());
    ASSERT_EQ(device.Initialize(), S_OK);
    const std::u16string root = device.cache->CacheRootPath();
    // 257 characters: with the leading "/" the segment takes 258 of the 260 characters kept.
    const std::u16string longSegment(257, u'a');
    const std::u16string hostile[] = {
        u"/Scan/../../../Escaped.xml", u"/../x", u"/./x", u"/a/..", u"/a/...", u"/a/ . ", u"//x", u"/", u"/Scan/",
        u"/a\\..\\..\\b", u"/a:b", u"/a<b", u"/a>b", u"/a\"b", u"/a|b", u"/a?b", u"/a*b",
        u"/~$xfc1-1.tmp",               // the name of a temporary file
        u"/" + longSegment + u"/..",  // the 260-character cut leaves "/.."
        u"/" + longSegment + u"/.x",  // ... and here "/."
    };
    // Every file and folder under the drives is recorded, so the final comparison can prove no
    // fetch wrote anywhere.
    const std::set<std::string> before = Snapshot();
    for (const std::u16string& uri : hostile) {
        std::u16string path;
        // Each hostile URI must be refused a file path.
        EXPECT_FALSE(CXmlFileCache::EvaluateFilePath(root, uri, path)) << plat::Utf16ToUtf8(uri);
        // The URI is cut to 300 characters so failure messages stay short.
        const std::string target = plat::Utf16ToUtf8(uri.substr(0, 300));
        size_t asked = m_emulator->Requests().size();
        int answered = 0;
        // The second fetch would be served from a file if the first had written one; the request
        // count below rules that out.
        for (int i = 0; i < 2; ++i) {
            std::u16string etag;
            std::string text;
            if (device.Fetch(uri, false, etag, text) == S_OK) {
                ++answered;
                EXPECT_EQ(text, CapsText()) << target;
            }
        }
        // Both fetches asked the device (nothing came from a file). A URI with blanks is not even a
        // request line the emulator's library accepts.
        if (uri.find(u' ') == std::u16string::npos) {
            EXPECT_EQ(answered, 2) << target;
            EXPECT_EQ(m_emulator->Requests().size(), asked + 2) << target;
        }
    }
    // Control characters and unpaired surrogates are refused without a request being needed.
    for (const std::u16string& uri : {std::u16string(u"/a\x01" u"b"), std::u16string(u"/a\x7f"),
                                     std::u16string(u"/a") + char16_t(0xD800), std::u16string(u"/") + char16_t(0xDC00)}) {
        // These URIs are only checked against EvaluateFilePath; none of them is fetched.
        std::u16string path;
        EXPECT_FALSE(CXmlFileCache::EvaluateFilePath(root, uri, path));
    }
    // No fetch above created, removed or renamed anything under the drives.
    EXPECT_EQ(Snapshot(), before);

    // Ordinary URIs still map inside the root.
    std::u16string path;
    EXPECT_TRUE(CXmlFileCache::EvaluateFilePath(root, u"/DevMgmt/DiscoveryTree.xml", path));
    EXPECT_EQ(path, root + u"\\DevMgmt\\DiscoveryTree.xml");
    // Dots inside a name, a segment that starts with "." but is not "." or "..", and "~$xfc" not
    // at the start of a name are all accepted.
    EXPECT_TRUE(CXmlFileCache::EvaluateFilePath(root, u"/a..b/.c/x~$xfc", path));
    EXPECT_TRUE(CXmlFileCache::EvaluateFilePath(root, u"/" + longSegment + u"/abcdef", path));
    // Tracing the cut: "/" plus 257 'a' is 258 characters, "/a" brings it to 260, so only "a" of
    // "abcdef" survives.
    EXPECT_EQ(path, root + u"\\" + longSegment + u"\\a");  // the URI's first 260 characters
}

TEST_F(XmlFileCacheTest, RefusesCacheRootsOutsideTheDataFolder) {
    StartEmulator();
    Device device(m_emulator->Address());
    const std::pair<std::u16string, std::u16string> refused[] = {
        {u"", kSerial},      {kModel, u""},         {u"..", kSerial},        {kModel, u".."},
        {u".", kSerial},     {kModel, u"a\\..\\..\\x"}, {u"a/../../x", kSerial}, {kModel, u"C:x"},
        {u"a:b", kSerial},   {kModel, u"a\x01"},    {u"a\x1f", kSerial},     {kModel, u"x\\ .. "},
    };
    // Each refused pair must fail before any state is set up: the root stays empty and no named
    // mutex exists.
    for (const auto& names : refused) {
        const std::string what = plat::Utf16ToUtf8(names.first + u"|" + names.second);
        EXPECT_EQ(device.Initialize(names.first, names.second), E_INVALIDARG) << what;
        EXPECT_EQ(device.cache->CacheRootPath(), u"") << what;
        // No mutex was made for the names.
        std::u16string name;
        // The same name the cache gives its mutex is built here. OpenMutexW returning null shows
        // no such mutex was created.
        QVUtils::CKernelObjectUtils::GenerateObjectName(u"XmlFileCache#" + names.first + u"#" + names.second, name);
        HANDLE mutex = OpenMutexW(SYNCHRONIZE, FALSE, name.c_str());
        EXPECT_EQ(mutex, nullptr) << what;
        if (mutex) CloseHandle(mutex);
    }
    // A null connection or null client is refused just like bad names.
    EXPECT_EQ(device.cache->Initialize(kModel, kSerial, nullptr, device.client), E_INVALIDARG);
    EXPECT_EQ(device.cache->Initialize(kModel, kSerial, device.connection, nullptr), E_INVALIDARG);
    // A cache without a root reports E_SM_NOFILECACHE on purge instead of touching any folder.
    EXPECT_EQ(device.cache->PurgeCache(), QVDeviceModel::E_SM_NOFILECACHE);

    // A model name with its own sub-folder stays below the data folder.
    const std::u16string data = QVUtils::CPathUtils::GetQuorvelDataDirectory();
    ASSERT_EQ(device.Initialize(u"Maker\\Model", kSerial), S_OK);
    // The root is laid out as data folder, then model, then "XmlFileCache", then serial. The
    // model's backslash makes two folders.
    EXPECT_EQ(device.cache->CacheRootPath(), data + u"\\Maker\\Model\\XmlFileCache\\" + kSerial);
    // A data folder that already ends with the model name does not get it twice.
    Device again(m_emulator->Address());
    // GetFileName gives the data folder's last component. Used as the model, it is not appended
    // again, so the root is data\XmlFileCache\S1.
    ASSERT_EQ(again.Initialize(QVUtils::CPathUtils::GetFileName(data), u"S1"), S_OK);
    EXPECT_EQ(again.cache->CacheRootPath(), data + u"\\XmlFileCache\\S1");
    EXPECT_TRUE(QVUtils::CPathUtils::DirectoryExists(again.cache->CacheRootPath()));
}

TEST_F(XmlFileCacheTest, PurgeEmptiesTheRootAndNeverFollowsALinkOut) {
    std::unique_ptr<Device> cached;
    ASSERT_NO_FATAL_FAILURE(StartWithCapsCached(cached));
    Device& device = *cached;
    std::u16string etag;
    std::string text;
    const std::u16string root = device.cache->CacheRootPath();

    // A folder outside the cache, and a link to it planted inside.
    const std::u16string outside = QVUtils::CPathUtils::GetQuorvelDataDirectory() + u"\\Precious";
    ASSERT_EQ(QVUtils::CPathUtils::CreatePathHierarchy(outside, nullptr), S_OK);
    // The file is created with no sharing and closed at once; only its existence matters.
    HANDLE keep = CreateFileW((outside + u"\\keep.txt").c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(keep, INVALID_HANDLE_VALUE);
    CloseHandle(keep);
    // A directory symbolic link inside the cache points at the outside folder, so a purge that
    // followed it would delete keep.txt.
    ASSERT_TRUE(CreateSymbolicLinkW((root + u"\\Scan\\Link").c_str(), outside.c_str(), SYMBOLIC_LINK_FLAG_DIRECTORY));

    ASSERT_EQ(device.cache->PurgeCache(), S_OK);
    EXPECT_TRUE(QVUtils::CPathUtils::DirectoryExists(root));
    EXPECT_FALSE(QVUtils::CFileUtils::FileExists(device.FileOf(kCapsUri)));
    // The link is gone from the cache, while the file it pointed to is kept.
    EXPECT_FALSE(QVUtils::CFileUtils::FileExists(root + u"\\Scan\\Link\\keep.txt"));
    EXPECT_TRUE(QVUtils::CFileUtils::FileExists(outside + u"\\keep.txt"));

    // The next fetch goes to the device again; a new initialisation purges as well.
    etag.clear();
    // After the purge the document must come from the device again, so the GET count rises to 2.
    ASSERT_EQ(device.Fetch(kCapsUri, false, etag, text), S_OK);
    Device other(m_emulator->Address());
    // The second Device uses the same model and serial, so its initialisation purges the same root
    // and removes the file fetched just before.
    ASSERT_EQ(other.Initialize(), S_OK);
    EXPECT_FALSE(QVUtils::CFileUtils::FileExists(device.FileOf(kCapsUri)));
    EXPECT_EQ(m_emulator->Count("GET", "/Scan/ScanCaps.xml"), 2u);
}

// The kernel facade with a WriteFile that writes half of what it is given, then fails.
class HalfWritingKernel : public QVWinApi::CKernelApi {
public:
    // Half the buffer really reaches the file, yet the call reports zero bytes written and a
    // disk-full error. The cache must then remove the half-written file.
    BOOL WriteFile(HANDLE file, LPCVOID buffer, DWORD size, LPDWORD written, LPOVERLAPPED overlapped) override {
        DWORD half = 0;
        ::WriteFile(file, buffer, size / 2, &half, overlapped);
        if (written) *written = 0;
        ::SetLastError(ERROR_DISK_FULL);
        return FALSE;
    }
};

TEST_F(XmlFileCacheTest, AFailedWriteLeavesNoDocumentToServe) {
    StartEmulator();
    Device device(m_emulator->Address());
    ASSERT_EQ(device.Initialize(), S_OK);
    HalfWritingKernel failing;
    // The global kernel facade is swapped only around the first fetch, and restored before any
    // check runs, so later fetches and other tests write normally.
    QVWinApi::IKernelApi* saved = QVWinApi::g_pKernelApi;
    QVWinApi::g_pKernelApi = &failing;
    std::u16string etag;
    std::string text;
    HRESULT first = device.Fetch(kCapsUri, false, etag, text);
    QVWinApi::g_pKernelApi = saved;
    EXPECT_EQ(first, S_OK);  // a failed cache write never fails the fetch
    EXPECT_EQ(text, CapsText());
    // The half-written file is not left behind for the next fetch to serve.
    EXPECT_FALSE(QVUtils::CFileUtils::FileExists(device.FileOf(kCapsUri)));

    etag.clear();
    ASSERT_EQ(device.Fetch(kCapsUri, false, etag, text), S_OK);
    EXPECT_EQ(text, CapsText());  // from the device again, whole
    // Two GETs: the failed write left nothing, so the second fetch went to the device.
    EXPECT_EQ(m_emulator->Count("GET", "/Scan/ScanCaps.xml"), 2u);
}

TEST_F(XmlFileCacheTest, ADocumentPastTheBoundIsRefused) {
    const ULONG bound = QVDeviceModel::kMaxDeviceDocumentBytes;
    // sized(n) gives exactly n bytes: "<r", then n - 4 spaces, then "/>". For example, sized(10)
    // is "<r" followed by six spaces and "/>".
    auto sized = [](size_t size) { return "<r" + std::string(size - 4, ' ') + "/>"; };
    std::ofstream(m_documents + "/Scan/AtBound.xml", std::ios::binary) << sized(bound);
    std::ofstream(m_documents + "/Scan/Past.xml", std::ios::binary) << sized(bound + 1);
    // The chunked route serves Past.xml in 65536-byte pieces with no Content-Length, so the cache
    // must enforce the bound while reading.
    StartEmulator("GET /Scan/PastChunked.xml body=chunked piece=65536 document=/Scan/Past.xml\n");
    Device device(m_emulator->Address());
    ASSERT_EQ(device.Initialize(), S_OK);
    const struct {
        const char16_t* uri;
        HRESULT expected;
    } cases[] = {
        {u"/Scan/AtBound.xml", S_OK},
        {u"/Scan/Past.xml", E_FAIL},
        {u"/Scan/PastChunked.xml", E_FAIL},  // no length announced
    };
    for (const auto& c : cases) {
        for (bool bypass : {true, false}) {
            SCOPED_TRACE(plat::Utf16ToUtf8(c.uri) + (bypass ? " bypass" : " cached"));
            std::u16string etag;
            std::string text = "left over";
            EXPECT_EQ(device.Fetch(c.uri, bypass, etag, text), c.expected);
            // On refusal the text is emptied; on success it holds exactly the bound's worth of
            // bytes.
            EXPECT_EQ(text.size(), c.expected == S_OK ? bound : 0u);
            // A file exists only for an accepted document fetched without bypass.
            EXPECT_EQ(QVUtils::CFileUtils::FileExists(device.FileOf(c.uri)), c.expected == S_OK && !bypass);
            // The next exchange on the same client is answered whole.
            etag.clear();
            // A fetch on the same client right after shows the refused body left nothing unread
            // that would spill into the next answer.
            EXPECT_EQ(device.Fetch(u"/Scan/Status", true, etag, text), S_OK);
            EXPECT_EQ(text, "<ScanStatus/>");
            // The purge keeps the next case's cached run from being served from a file written
            // here.
            device.cache->PurgeCache();
        }
    }
}

// The text of a host file in the cache, rewritten by a test.
void WriteCacheFile(const std::u16string& file, const std::string& text) {
    std::string host;
    // The cache's path is mapped to the host file system so std::ofstream can rewrite it. An
    // ASSERT here only returns from this helper.
    ASSERT_EQ(plat::MapToHostPath(file, host), DWORD(ERROR_SUCCESS));
    // trunc makes sure shorter damage, such as the empty text, replaces the whole old content.
    std::ofstream(host, std::ios::binary | std::ios::trunc) << text;
}

TEST_F(XmlFileCacheTest, ADamagedCacheFileIsDeletedAndFetchedAgainOnce) {
    // A document the device itself serves cut off.
    std::ofstream(m_documents + "/Scan/Cut.xml", std::ios::binary) << CapsText().substr(0, 100);
    std::unique_ptr<Device> cached;
    ASSERT_NO_FATAL_FAILURE(StartWithCapsCached(cached));
    Device& device = *cached;
    std::u16string etag;
    std::string text;
    const std::u16string file = device.FileOf(kCapsUri);

    const struct {
        const char* name;
        std::string text;
    } damage[] = {
        {"cut to 100 bytes", CapsText().substr(0, 100)},
        {"emptied", ""},
        {"not XML", "\x01\x02garbage"},
        {"one byte past the document bound", CapsText() + std::string(QVDeviceModel::kMaxDeviceDocumentBytes, ' ')},
    };
    // The baseline is one GET, from StartWithCapsCached.
    size_t requests = m_emulator->Count("GET", "/Scan/ScanCaps.xml");
    for (const auto& d : damage) {
        SCOPED_TRACE(d.name);
        // The cache file is overwritten behind the cache's back.
        WriteCacheFile(file, d.text);
        etag.clear();
        // A damaged file is not served: the device is asked again, so an ETag comes back.
        ASSERT_EQ(device.Fetch(kCapsUri, false, etag, text), S_OK);
        EXPECT_EQ(text, CapsText());  // the device's answer
        EXPECT_FALSE(etag.empty());
        // Each kind of damage costs exactly one extra GET.
        EXPECT_EQ(m_emulator->Count("GET", "/Scan/ScanCaps.xml"), ++requests);
        // The file holds the document again and serves the next fetch.
        ASSERT_EQ(device.Fetch(kCapsUri, false, etag, text), S_OK);
        // The refetched answer was stored again, so this second fetch reads the file, without CRs
        // before LF and with no new request.
        EXPECT_EQ(text, CapsTextRead());
        EXPECT_EQ(m_emulator->Count("GET", "/Scan/ScanCaps.xml"), requests);
    }

    // What the device sends is handed on as it is and kept; the damaged copy is fetched again once
    // on each later fetch, never more.
    for (size_t i = 1; i <= 3; ++i) {
        etag.clear();
        // Cut.xml is damaged as the device serves it: it is returned unchanged each time, and each
        // fetch makes exactly one GET, never a retry loop.
        EXPECT_EQ(device.Fetch(u"/Scan/Cut.xml", false, etag, text), S_OK);
        EXPECT_EQ(text, CapsText().substr(0, 100));
        EXPECT_EQ(m_emulator->Count("GET", "/Scan/Cut.xml"), i);
    }
}

TEST_F(XmlFileCacheTest, ACacheFileIsReadNoFurtherThanTheDocumentBound) {
    std::unique_ptr<Device> cached;
    ASSERT_NO_FATAL_FAILURE(StartWithCapsCached(cached));
    Device& device = *cached;
    std::u16string etag;
    std::string text;
    // The cache file becomes a pipe that offers 32 MiB: a writer thread counts what the cache
    // takes before it closes its end.
    std::string host;
    // The host path of the capabilities file is replaced by a FIFO, so reading the "file" blocks
    // on whatever the writer thread supplies.
    ASSERT_EQ(plat::MapToHostPath(device.FileOf(kCapsUri), host), DWORD(ERROR_SUCCESS));
    ASSERT_EQ(::unlink(host.c_str()), 0);
    ASSERT_EQ(::mkfifo(host.c_str(), 0600), 0);
    ::signal(SIGPIPE, SIG_IGN);
    // written is shared with the writer thread and is only read after join.
    size_t written = 0;
    std::thread writer([&] {
        // The other end opens it within seconds, or the test fails without hanging.
        int fd = -1;
        // A non-blocking write-only open of a FIFO fails while no reader has it open. Polling 1000
        // times every 10 ms waits about ten seconds and then gives up instead of blocking forever.
        for (int tries = 0; fd < 0 && tries < 1000; ++tries) {
            fd = ::open(host.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
            if (fd < 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        if (fd < 0) return;
        ::fcntl(fd, F_SETFL, 0);
        // 64 KiB pieces, up to 32 << 20 bytes (32 MiB) in all.
        const std::string piece(64 * 1024, ' ');
        while (written < (32u << 20)) {
            const ssize_t n = ::write(fd, piece.data(), piece.size());
            // With SIGPIPE ignored, a write after the cache closes its end fails instead of
            // killing the process, which ends the loop.
            if (n <= 0) break;
            written += static_cast<size_t>(n);
        }
        ::close(fd);
    });
    etag.clear();
    EXPECT_EQ(device.Fetch(kCapsUri, false, etag, text), S_OK);
    // The thread is joined before written is read.
    writer.join();
    // Reading past the bound counts as damage, so the device's text comes back, from a second GET.
    EXPECT_EQ(text, CapsText());  // past the bound: damaged, fetched again
    EXPECT_EQ(m_emulator->Count("GET", "/Scan/ScanCaps.xml"), 2u);
    // The bound, a piece of the read and what the pipe holds: far from the 32 MiB offered.
    EXPECT_LE(written, QVDeviceModel::kMaxDeviceDocumentBytes + (2u << 20));
}

DWORD WINAPI TakeAndDie(LPVOID name) {
    // The thread exits while still owning the mutex, which leaves it abandoned for the next
    // waiter.
    HANDLE mutex = OpenMutexW(SYNCHRONIZE | MUTEX_MODIFY_STATE, FALSE, static_cast<const WCHAR*>(name));
    if (mutex) WaitForSingleObject(mutex, INFINITE);  // ends still owning it
    return 0;
}

TEST_F(XmlFileCacheTest, TakesOverAnAbandonedMutex) {
    StartEmulator();
    Device device(m_emulator->Address());
    ASSERT_EQ(device.Initialize(), S_OK);
    std::u16string name;
    // The name is built the same way the cache names its mutex for these model and serial values.
    ASSERT_EQ(QVUtils::CKernelObjectUtils::GenerateObjectName(std::u16string(u"XmlFileCache#") + kModel + u"#" + kSerial,
                                                              name),
              S_OK);
    // The name's buffer outlives the thread, because the thread is waited for right below.
    HANDLE thread = CreateThread(nullptr, 0, TakeAndDie, const_cast<WCHAR*>(name.c_str()), 0, nullptr);
    ASSERT_NE(thread, nullptr);
    // Only after the thread has exited is the mutex abandoned.
    WaitForSingleObject(thread, INFINITE);
    CloseHandle(thread);
    std::u16string etag;
    std::string text;
    // Both fetches succeed with only one GET: the cache took the abandoned mutex, wrote the file,
    // and the second fetch read it.
    EXPECT_EQ(device.Fetch(kCapsUri, false, etag, text), S_OK);
    EXPECT_EQ(device.Fetch(kCapsUri, false, etag, text), S_OK);
    EXPECT_EQ(m_emulator->Count("GET", "/Scan/ScanCaps.xml"), 1u);
}

// A client whose OpenSession gives a chosen result (the session mapping needs no device).
class SessionClient : public QVIOStack::IHTTPClient, public IDisposableImpl {
public:
    QV_IMPLEMENT_IDISPOSABLE
    explicit SessionClient(HRESULT open) : m_open(open) {}
    HRESULT Initialize(QVIOStack::IDeviceConnection*) override { return S_OK; }
    void SetRoot(const WCHAR*) override {}
    const WCHAR* GetRoot() override { return u""; }
    // OpenSession returns the chosen result, so the cache's mapping can be checked with no device
    // behind it.
    HRESULT OpenSession(QVUtils::IProgress*, ULONG) override { return m_open; }
    // A distinctive value the test checks to show the cache returns the client's CloseSession
    // result as it is.
    HRESULT CloseSession() override { return 0x1234; }
    HRESULT Navigate(QVIOStack::IHTTPNavigateParams*, QVUtils::IProgress*) override { return E_FAIL; }
    HRESULT Navigate(const WCHAR*, LONG, QVUtils::IProgress*) override { return E_FAIL; }
    void SetUserName(const WCHAR*) override {}
    void SetPassword(const WCHAR*) override {}
    const WCHAR* GetRequest() override { return u""; }
    QVIOStack::IDeviceConnection* GetDeviceConnection() override { return nullptr; }
    LONG GetStatusCode() override { return 0; }
    const char* GetHeader() override { return ""; }
    ULONG GetHeaderLength() override { return 0; }
    const BYTE* GetContent() override { return nullptr; }
    ULONG GetContentLength() override { return 0; }
    const WCHAR* GetContentType() override { return u""; }
    const WCHAR* GetHeaderEntry(const WCHAR*) override { return nullptr; }
    void GetHeaders(QVIOStack::HTTPHeaderMap&) override {}
    void LockExchange() override {}
    void UnlockExchange() override {}
    bool EndedByTimeBound() override { return false; }

private:
    HRESULT m_open;
};

TEST_F(XmlFileCacheTest, MapsSessionResultsAndPointsTheSimulatedDeviceAtItsFolder) {
    const std::pair<HRESULT, HRESULT> cases[] = {
        {S_OK, S_OK},
        {QVIOStack::Error_DeviceBusy, QVDeviceModel::E_FILECACHE_DEVICEBUSY},
        {QVIOStack::Error_OpenFailed, QVDeviceModel::E_SM_DEVICENOTFOUND},
        {QVIOStack::Error_DeviceNotInstalled, QVDeviceModel::E_SM_DEVICENOTINSTALLED},
        {QVIOStack::Error_Cancelled, QVIOStack::Error_Cancelled},
        {QVIOStack::Error_Timeout, E_FAIL},
    };
    CXmlFileCache* cache = new CXmlFileCache();
    cache->AddRef();
    // Before Initialize, opening and closing a session both report E_UNEXPECTED.
    EXPECT_EQ(cache->OpenSession(nullptr, 0), E_UNEXPECTED);
    EXPECT_EQ(cache->CloseSession(), E_UNEXPECTED);
    // The default root path points into the canned-files test data. It is replaced with a fixed
    // path so the stub's response path can be compared exactly.
    EXPECT_NE(cache->RootPath().find(u"TestData\\DeviceModel\\CannedXmlFiles"), std::u16string::npos);
    cache->RootPath(u"C:\\Canned");
    // An IO stub serves as the connection for every case.
    QVTest::CIOStub* stub = new QVTest::CIOStub();
    stub->AddRef();
    for (const auto& c : cases) {
        SessionClient* client = new SessionClient(c.first);
        client->AddRef();
        // The same cache is initialised again for each case, on a new client.
        ASSERT_EQ(cache->Initialize(kModel, kSerial, stub, client), S_OK);
        // Dropping the test's reference leaves the client alive only through the cache's own
        // reference.
        client->Dispose();  // the cache keeps its own reference
        EXPECT_EQ(cache->OpenSession(nullptr, 0), c.second);
        // CloseSession returns the client's value whatever OpenSession gave.
        EXPECT_EQ(cache->CloseSession(), 0x1234);
    }
    // Initialising on the stub pointed it at a folder under the root set above, with a trailing
    // backslash, and set its files to carry no header.
    EXPECT_EQ(std::u16string(stub->GetResponseFilePath()), u"C:\\Canned\\QV4200A\\");
    EXPECT_FALSE(stub->GetOptions()->FileIncludesHeader);
    cache->Dispose();
    stub->Dispose();
}

// Two processes that have both initialised their caches fetch the capabilities at once: one GET
// between them, the second reads the file the first wrote.
TEST_F(XmlFileCacheTest, TwoProcessesShareOneFetch) {
    // The 400 ms delay keeps the first GET in flight while the other process arrives, so the
    // second must wait for it rather than send its own.
    StartEmulator("GET /Scan/ScanCaps.xml document=/Scan/ScanCaps.xml delay=400\n");
    HANDLE ready[2];
    for (int i = 0; i < 2; ++i) {
        // Manual-reset named events in the Global namespace, so the child processes can open them
        // by name.
        ready[i] = CreateEventW(nullptr, TRUE, FALSE, (u"Global\\qvtest-filecache-ready-" + Wide(std::to_string(i))).c_str());
        ASSERT_NE(ready[i], nullptr);
    }
    HANDLE go = CreateEventW(nullptr, TRUE, FALSE, u"Global\\qvtest-filecache-go");
    ASSERT_NE(go, nullptr);
    pid_t children[2];
    for (int i = 0; i < 2; ++i) {
        // Each child is this same test binary, re-run in child mode.
        std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
        std::string index = std::to_string(i);
        std::string output = m_root.Path() + "/child" + index + ".log";
        std::string address = m_emulator->Address();
        std::vector<char*> args = {self.data(), const_cast<char*>("--fetch-child"), address.data(), index.data(),
                                   nullptr};
        // Each child's stdout and stderr go to its own log, which is printed if the child fails.
        int out = ::open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        // The child redirects its output and execs itself with --fetch-child. _exit(127) runs only
        // if execv fails.
        children[i] = ::fork();
        if (children[i] == 0) {
            ::dup2(out, 1);
            ::dup2(out, 2);
            ::execv(args[0], args.data());
            ::_exit(127);
        }
        ::close(out);
        ASSERT_GT(children[i], 0);
    }
    // Both children must have initialised before either one is released.
    EXPECT_EQ(WaitForMultipleObjects(2, ready, TRUE, 30000), WAIT_OBJECT_0);
    // A single manual-reset event releases both children at once.
    SetEvent(go);
    for (int i = 0; i < 2; ++i) {
        int status = 0;
        ::waitpid(children[i], &status, 0);
        // Exit status 0 means the child got S_OK and the capabilities text.
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
            << "child " << i << ": " << ReadHostFile(m_root.Path() + "/child" + std::to_string(i) + ".log");
    }
    // Exactly one GET between the two processes.
    EXPECT_EQ(m_emulator->Count("GET", "/Scan/ScanCaps.xml"), 1u);
    for (HANDLE h : ready) CloseHandle(h);
    CloseHandle(go);
}

// One process of TwoProcessesShareOneFetch: initialise, say so, wait for the start, fetch.
int FetchChild(const std::string& address, const std::string& index) {
    Device device(address);
    HRESULT hr = device.Initialize();
    // Exit codes 2, 3 and 4 tell apart a failed Initialize, events that could not be opened, and a
    // start signal that never came.
    if (hr != S_OK) return 2;
    HANDLE ready = OpenEventW(EVENT_ALL_ACCESS, FALSE, (u"Global\\qvtest-filecache-ready-" + Wide(index)).c_str());
    HANDLE go = OpenEventW(SYNCHRONIZE, FALSE, u"Global\\qvtest-filecache-go");
    if (!ready || !go) return 3;
    // Signalled only after Initialize, so the parent starts the race with both caches ready.
    SetEvent(ready);
    if (WaitForSingleObject(go, 30000) != WAIT_OBJECT_0) return 4;
    std::u16string etag;
    std::string text;
    hr = device.Fetch(kCapsUri, false, etag, text);
    // What the child got is printed into its log for the parent's failure message.
    std::printf("child %s: hr=0x%08X bytes=%zu etag=%s\n", index.c_str(), static_cast<unsigned>(hr), text.size(),
                plat::Utf16ToUtf8(etag).c_str());
    CloseHandle(ready);
    CloseHandle(go);
    // Either text is accepted: which child fetched from the device and which read the file is not
    // fixed.
    return hr == S_OK && (text == CapsText() || text == CapsTextRead()) ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    // Child mode is chosen before gtest is set up, so a child runs no tests and exits with
    // FetchChild's code.
    if (argc == 4 && std::string(argv[1]) == "--fetch-child") return FetchChild(argv[2], argv[3]);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
