// The resource-type registry reached by type names only: this program names no row of the table.
#include "devicemodel/resources/ResourceTypeRegistry.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

using namespace QVDeviceModel;

namespace {

// Looks a type name up in the registry map and returns the stored descriptor, or nullptr when the
// name is not a key.
const CResourceTypeDescriptor* Row(const std::u16string& typeName) {
    auto position = CResourceTypeRegistry::Find(typeName);
    return position == CResourceTypeRegistry::End() ? nullptr : position->second;
}

// The text is copied while the temporary shared_ptr is alive, so the copy cannot read freed text
// even if the row's URI is replaced meanwhile.
std::u16string UriOf(const CResourceTypeDescriptor& row) {
    return row.GetResourceUri().get();
}

// Walks the whole map: each key must equal its row's own type name, and the 42 file-cached and 87
// never-cached rows add up to all 129, so every row has one of these two modes.
TEST(ResourceTypeRegistryTest, HoldsTheWholeTableUnderTheRowsOwnNames) {
    size_t rows = 0, fileCached = 0, neverCached = 0;
    for (auto it = CResourceTypeRegistry::Begin(); it != CResourceTypeRegistry::End(); ++it) {
        ++rows;
        EXPECT_EQ(it->first, std::u16string(it->second->GetTypeName()));
        if (it->second->GetCacheMode() == RESOURCE_CACHE_FILE) ++fileCached;
        if (it->second->GetCacheMode() == RESOURCE_CACHE_NONE) ++neverCached;
    }
    EXPECT_EQ(rows, 129u);
    EXPECT_EQ(fileCached, 42u);
    EXPECT_EQ(neverCached, 87u);
}

// Lookup matches the whole UTF-16 name exactly: a letter-case change, a trailing blank, a missing
// prefix or the empty string all miss. ScanCaps keeps its built-in URI, so it does not own its
// text.
TEST(ResourceTypeRegistryTest, FindsByExactCaseSensitiveName) {
    const CResourceTypeDescriptor* caps = Row(u"scan:ScanCaps");
    ASSERT_NE(caps, nullptr);
    EXPECT_EQ(UriOf(*caps), u"/Scan/ScanCaps.xml");
    EXPECT_EQ(caps->GetCacheMode(), 2);
    EXPECT_EQ(caps->GetOwnsUri(), 0u);
    for (const char16_t* name : {u"scan:scancaps", u"SCAN:SCANCAPS", u"scan:ScanCaps ", u"ScanCaps", u"",
                                 u"mediaTypes", u"brix:zqbrixeventtable"}) {
        // The failure message narrows each UTF-16 unit to a char, enough for these ASCII names.
        EXPECT_EQ(Row(name), nullptr) << std::string(name, name + std::char_traits<char16_t>::length(name));
    }
}

// GetResourceUri hands out shared ownership of the URI text. Replacing it, even with the same
// text, gives the row its own copy at a new address; a second replacement drops that copy from the
// row, but first still holds it and it stays readable, as builtIn does for the default.
// Replacement leaves the cache mode alone.
TEST(ResourceTypeRegistryTest, ReplacedUriStaysValidForAReaderThatHoldsIt) {
    const CResourceTypeDescriptor* table = Row(u"brix:zqBrixEventTable");
    ASSERT_NE(table, nullptr);
    std::shared_ptr<const WCHAR> builtIn = table->GetResourceUri();

    // The same text as the default: now a copy that the row owns.
    EXPECT_EQ(CResourceTypeRegistry::SetResourceUri(u"brix:zqBrixEventTable", u"/EventMgmt/EventTable"), S_OK);
    EXPECT_EQ(table->GetOwnsUri(), 1u);
    std::shared_ptr<const WCHAR> first = table->GetResourceUri();
    EXPECT_NE(first.get(), builtIn.get());
    EXPECT_EQ(std::u16string(first.get()), u"/EventMgmt/EventTable");

    // A second replacement drops the row's copy, but the reader's reference keeps it.
    EXPECT_EQ(CResourceTypeRegistry::SetResourceUri(u"brix:zqBrixEventTable", u"/EventMgmt/Table2"), S_OK);
    EXPECT_EQ(table->GetOwnsUri(), 1u);
    EXPECT_EQ(std::u16string(first.get()), u"/EventMgmt/EventTable");
    EXPECT_EQ(UriOf(*table), u"/EventMgmt/Table2");
    EXPECT_EQ(std::u16string(builtIn.get()), u"/EventMgmt/EventTable");
    EXPECT_EQ(table->GetCacheMode(), 0);
}

// Unknown and empty names are accepted with S_OK and change no row: no URI equals the given text
// and the count is still 129.
TEST(ResourceTypeRegistryTest, UnknownTypeChangesNothing) {
    EXPECT_EQ(CResourceTypeRegistry::SetResourceUri(u"scan:NoSuchType", u"/Scan/Nothing"), S_OK);
    EXPECT_EQ(CResourceTypeRegistry::SetResourceUri(u"", u"/Scan/Nothing"), S_OK);
    EXPECT_EQ(Row(u"scan:NoSuchType"), nullptr);
    size_t rows = 0;
    for (auto it = CResourceTypeRegistry::Begin(); it != CResourceTypeRegistry::End(); ++it, ++rows) {
        EXPECT_NE(UriOf(*it->second), u"/Scan/Nothing") << rows;
    }
    EXPECT_EQ(rows, 129u);
}

// A row with an empty default takes the announced path and owns it, keeping its cache mode. An
// empty announcement is stored as an owned empty text, so the owning flag stays 1.
TEST(ResourceTypeRegistryTest, AnnouncedUriOfATypeWithoutDefault) {
    const CResourceTypeDescriptor* ifc = Row(u"brix:zqBrixScanJobIfc");
    ASSERT_NE(ifc, nullptr);
    EXPECT_EQ(UriOf(*ifc), u"");
    EXPECT_EQ(ifc->GetOwnsUri(), 0u);
    EXPECT_EQ(CResourceTypeRegistry::SetResourceUri(u"brix:zqBrixScanJobIfc", u"/Scan/Jobs/Manifest.xml"), S_OK);
    EXPECT_EQ(UriOf(*ifc), u"/Scan/Jobs/Manifest.xml");
    EXPECT_EQ(ifc->GetOwnsUri(), 1u);
    EXPECT_EQ(ifc->GetCacheMode(), 2);
    // An empty announcement is kept as given.
    EXPECT_EQ(CResourceTypeRegistry::SetResourceUri(u"brix:zqBrixScanJobIfc", u""), S_OK);
    EXPECT_EQ(UriOf(*ifc), u"");
    EXPECT_EQ(ifc->GetOwnsUri(), 1u);
}

// Data adaptors of several devices replace a URI while other threads read it: every read sees
// one whole text of those written, and no text is freed under a reader (ThreadSanitizer and
// AddressSanitizer watch this program).
TEST(ResourceTypeRegistryTest, ConcurrentReplacementsAndReads) {
    // The two texts differ in length, so a read torn between them would match neither and be
    // counted as bad.
    const std::u16string uris[] = {u"/Jobs/JobList", u"/Jobs/Other/JobList/With/A/Longer/Path/Than/The/First"};
    const CResourceTypeDescriptor* jobs = Row(u"job:Jobs");
    ASSERT_NE(jobs, nullptr);
    constexpr int kWriters = 2, kReaders = 4, kRounds = 2000;
    std::atomic<int> bad{0};
    std::vector<std::thread> threads;
    for (int w = 0; w < kWriters; ++w) {
        threads.emplace_back([&, w] {
            for (int i = 0; i < kRounds; ++i) {
                // Writer w starts at uris[w], so in every round the two writers store opposite
                // texts; a failing call counts as bad.
                if (CResourceTypeRegistry::SetResourceUri(u"job:Jobs", uris[(i + w) % 2]) != S_OK) ++bad;
            }
        });
    }
    for (int r = 0; r < kReaders; ++r) {
        threads.emplace_back([&] {
            for (int i = 0; i < kRounds; ++i) {
                // The row is found afresh each round and its text copied while held is in scope,
                // so no writer can free it under the copy.
                std::shared_ptr<const WCHAR> held = Row(u"job:Jobs")->GetResourceUri();
                std::u16string text = held.get();
                if (text != uris[0] && text != uris[1]) ++bad;
                if (jobs->GetCacheMode() != 0) ++bad;
            }
        });
    }
    // Joining every thread before reading bad makes all the counts visible.
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(bad.load(), 0);
    EXPECT_EQ(jobs->GetOwnsUri(), 1u);
}

// Returns 0 when all three checks hold, else the number of the first that failed: the map must be
// empty, ScanCaps must be gone, and SetResourceUri on a cleared registry must still give S_OK.
int ClearedRegistry() {
    CResourceTypeRegistry::Clear();
    if (CResourceTypeRegistry::Begin() != CResourceTypeRegistry::End()) return 1;
    if (CResourceTypeRegistry::Find(u"scan:ScanCaps") != CResourceTypeRegistry::End()) return 2;
    if (CResourceTypeRegistry::SetResourceUri(u"scan:ScanCaps", u"/x") != S_OK) return 3;
    return 0;
}

// Clear empties the process's map, so it runs in a death-test child whose exit code carries the
// result; std::_Exit ends the child at once without running destructors, and the threadsafe style
// starts that child by re-running the test binary.
TEST(ResourceTypeRegistryDeathTest, ClearEmptiesTheMap) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(std::_Exit(ClearedRegistry()), ::testing::ExitedWithCode(0), "");
}

}  // namespace
