// The data adaptor against the device emulator: the discovery tree's announcements registered
// with the document cache and the resource-type registry, skipped announcements, and the
// failures that register nothing.
#include <windows.h>

#include "devicemodel/DeviceModelErrors.h"
#include "devicemodel/adaptor/DataAdaptorImpl.h"
#include "devicemodel/resources/ResourceTypeRegistry.h"
#include "tests/devicemodel/doccache/EmulatedDevice.h"

#include <qv/SchemaHost.h>

#include <gtest/gtest.h>

using QVDeviceModel::CDataAdaptorImpl;
using QVDeviceModel::CResourceTypeRegistry;
using QVDeviceModel::CXmlDocumentCacheEntry;
using QVDeviceModel::IXmlDocument;
using qvtest::DeviceService;
using qvtest::Held;

namespace {

std::u16string RegistryUri(const std::u16string& type) {
    CResourceTypeRegistry::Position found = CResourceTypeRegistry::Find(type);
    return found == CResourceTypeRegistry::End() ? u"(none)" : found->second->GetResourceUri().get();
}

class DataAdaptorImplTest : public qvtest::EmulatedDeviceTest {
protected:
    HRESULT InitializeAdaptor(DeviceService& device) {
        CDataAdaptorImpl* adaptor = new CDataAdaptorImpl(device.cache, device.client);
        adaptor->AddRef();
        HRESULT hr = adaptor->Initialize(nullptr);
        adaptor->Dispose();
        return hr;
    }
};

TEST_F(DataAdaptorImplTest, RegistersTheAnnouncedTypesAndTheCacheServesThemThere) {
    StartEmulator();
    DeviceService device(m_emulator->Address());
    ASSERT_EQ(device.Open(), S_OK);
    ASSERT_EQ(InitializeAdaptor(device), S_OK);

    struct Expected {
        const char16_t* type;
        const char16_t* uri;  // null: not registered
        LONG mode;
        const char16_t* revision;
    };
    const Expected expected[] = {
        // First announcement wins in the document cache.
        {u"scan:ScanCaps", u"/Scan/Device/ScanCaps.xml", 2, u"1.1"},
        {u"scan:ScanStatus", u"/Scan/Device/Status", 0, u"1.0"},
        // Types the table lacks: mode 0 for a tree, mode 2 for an interface manifest.
        {u"x:NotInTheTable", u"/Other/Thing.xml", 0, u"3.0"},
        {u"x:InterfaceNotInTheTable", u"/Other/Manifest.xml", 2, u"1.0"},
        {u"brix:zqBrixScanJobIfc", u"/Scan/Device/ScanJobManifest.xml", 2, u"1.0"},
        // Skipped: no Revision; an interface without ManifestURI.
        {u"brix:zqBrixMediaCap", nullptr, 0, nullptr},
        {u"brix:zqBrixJobsIfc", nullptr, 0, nullptr},
    };
    for (const Expected& e : expected) {
        SCOPED_TRACE(std::string(e.type, e.type + std::char_traits<char16_t>::length(e.type)));
        std::unique_ptr<CXmlDocumentCacheEntry> entry(device.cache->CopyEntry(e.type));
        if (!e.uri) {
            EXPECT_EQ(entry, nullptr);
            continue;
        }
        ASSERT_NE(entry, nullptr);
        EXPECT_EQ(entry->ResourceURI(), e.uri);
        EXPECT_EQ(entry->Volatile(), e.mode);
        EXPECT_EQ(entry->RevisionText(), e.revision);
    }
    // The registry takes every announced URI of its own types (the last one of a type) and
    // learns nothing of others.
    EXPECT_EQ(RegistryUri(u"scan:ScanCaps"), u"/Scan/Later/ScanCaps.xml");
    EXPECT_EQ(RegistryUri(u"scan:ScanStatus"), u"/Scan/Device/Status");
    EXPECT_EQ(RegistryUri(u"brix:zqBrixScanJobIfc"), u"/Scan/Device/ScanJobManifest.xml");
    EXPECT_EQ(RegistryUri(u"brix:zqBrixMediaCap"), u"");
    EXPECT_EQ(RegistryUri(u"x:NotInTheTable"), u"(none)");

    // Documents by type come from the announced URIs, mode 2 once, mode 0 every time.
    for (int round = 0; round < 2; ++round) {
        for (const char16_t* type : {u"scan:ScanCaps", u"scan:ScanStatus", u"brix:zqBrixScanJobIfc"}) {
            Held<IXmlDocument> document;
            ASSERT_EQ(device.cache->GetDocument(type, &document, nullptr), S_OK);
            ASSERT_NE(document.get(), nullptr);
        }
    }
    EXPECT_EQ(Gets("/Scan/Device/ScanCaps.xml"), 1u);
    EXPECT_EQ(Gets("/Scan/Device/Status"), 2u);
    EXPECT_EQ(Gets("/Scan/Device/ScanJobManifest.xml"), 1u);
    EXPECT_EQ(Gets("/Scan/ScanCaps.xml"), 0u);
}

TEST_F(DataAdaptorImplTest, ATreeWithoutAnnouncementsRegistersNothing) {
    Put("/DevMgmt/DiscoveryTree.xml", std::string("<bx:DiscoveryTree xmlns:bx=\"http://") + qv::kSchemaHost +
                                          "/schemas/imaging/con/brix/2007/09/21\"/>");
    StartEmulator();
    DeviceService device(m_emulator->Address());
    ASSERT_EQ(device.Open(), S_OK);
    const std::u16string before = RegistryUri(u"scan:ScanCaps");
    ASSERT_EQ(InitializeAdaptor(device), S_OK);
    EXPECT_EQ(std::unique_ptr<CXmlDocumentCacheEntry>(device.cache->CopyEntry(u"scan:ScanCaps")), nullptr);
    EXPECT_EQ(RegistryUri(u"scan:ScanCaps"), before);
}

// An announced URI that cannot be a file of the on-disk cache is registered as announced and
// fetched uncached, every time.
TEST_F(DataAdaptorImplTest, AHostileManifestUriIsFetchedUncached) {
    const std::string ns = std::string("http://") + qv::kSchemaHost;
    Put("/DevMgmt/DiscoveryTree.xml",
        "<bx:DiscoveryTree xmlns:bx=\"" + ns + "/schemas/imaging/con/brix/2007/09/21\" xmlns:dd=\"" + ns +
            "/schemas/imaging/con/dictionaries/1.0/\"><bx:SupportedIfc><dd:ResourceType>brix:zqBrixScanJobIfc"
            "</dd:ResourceType><bx:ManifestURI>/Scan/x:y/Manifest.xml</bx:ManifestURI><dd:Revision>1.0"
            "</dd:Revision></bx:SupportedIfc></bx:DiscoveryTree>");
    Put("/Scan/x:y/Manifest.xml", qvtest::ReadFixture("ScanJobManifest.xml"));
    StartEmulator();
    DeviceService device(m_emulator->Address());
    ASSERT_EQ(device.Open(), S_OK);
    ASSERT_EQ(InitializeAdaptor(device), S_OK);
    std::unique_ptr<CXmlDocumentCacheEntry> entry(device.cache->CopyEntry(u"brix:zqBrixScanJobIfc"));
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->Volatile(), 2);
    for (int round = 0; round < 2; ++round) {
        Held<IXmlDocument> manifest;
        ASSERT_EQ(device.cache->GetDocument(u"brix:zqBrixScanJobIfc", &manifest, nullptr), S_OK);
    }
    EXPECT_EQ(Gets("/Scan/x:y/Manifest.xml"), 2u);
}

TEST_F(DataAdaptorImplTest, AFailedFetchIsReturnedAndRegistersNothing) {
    Put("/DevMgmt/DiscoveryTree.xml", qvtest::ReadFixture("ScanStatus.xml"));
    StartEmulator();
    DeviceService device(m_emulator->Address());
    ASSERT_EQ(device.Open(), S_OK);
    const std::u16string before = RegistryUri(u"scan:ScanCaps");
    // Another document at the tree's URI: its factory refuses the root.
    EXPECT_EQ(InitializeAdaptor(device), E_BCM_UNEXPECTED_ROOT);
    // No tree at all.
    m_emulator->SetScript("GET /DevMgmt/DiscoveryTree.xml status=404\n");
    device.fileCache->PurgeCache();
    EXPECT_EQ(static_cast<DWORD>(InitializeAdaptor(device)), 0x80190194u);
    EXPECT_EQ(std::unique_ptr<CXmlDocumentCacheEntry>(device.cache->CopyEntry(u"scan:ScanCaps")), nullptr);
    EXPECT_EQ(RegistryUri(u"scan:ScanCaps"), before);

    CDataAdaptorImpl* alone = new CDataAdaptorImpl(nullptr, nullptr);
    alone->AddRef();
    EXPECT_EQ(alone->Initialize(nullptr), E_UNEXPECTED);
    EXPECT_EQ(alone->OpenSession(nullptr, 0), E_UNEXPECTED);
    EXPECT_EQ(alone->CloseSession(), E_UNEXPECTED);
    alone->Dispose();
}

}  // namespace
