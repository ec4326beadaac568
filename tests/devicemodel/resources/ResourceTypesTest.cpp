// The table's rows that the data model names directly, the rows worth noting, and its counts.
#include "devicemodel/resources/ResourceTypeRegistry.h"
#include "devicemodel/resources/ResourceTypes.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

using namespace QVDeviceModel;
namespace RT = QVDeviceModel::ResourceTypes;

namespace {

std::u16string UriOf(const CResourceTypeDescriptor& row) {
    return row.GetResourceUri().get();
}

// Builds a trace label by casting each UTF-16 unit to char, so a non-ASCII unit is cut to its low
// byte.
std::string Narrow(const WCHAR* text) {
    std::string narrow;
    for (; *text; ++text) narrow += static_cast<char>(*text);
    return narrow;
}

// One expected row: a reference to the named descriptor object, plus the name, default URI and
// cache mode it should carry.
struct NamedRow {
    const CResourceTypeDescriptor& row;
    const char16_t* typeName;
    const char16_t* uri;
    LONG cacheMode;
};

// Each named descriptor is checked for its name, default URI and cache mode, and must not own its
// URI yet. Find must return the address of this very object, so a URI replaced by name through the
// registry is what the named constant then reports.
TEST(ResourceTypesTest, NamedRows) {
    const NamedRow rows[] = {
        // The rows the data model's code uses by name.
        {RT::brix_zqBrixDiscoveryTree, u"brix:zqBrixDiscoveryTree", u"/DevMgmt/DiscoveryTree.xml", 2},
        {RT::brix_zqBrixEventTable, u"brix:zqBrixEventTable", u"/EventMgmt/EventTable", 0},
        {RT::brix_zqBrixScanJobIfc, u"brix:zqBrixScanJobIfc", u"", 2},
        {RT::scan_ScanCaps, u"scan:ScanCaps", u"/Scan/ScanCaps.xml", 2},
        {RT::scan_ScanSettings, u"scan:ScanSettings", u"/Scan/ScanSettings.xml", 0},
        {RT::scan_BufferInfo, u"scan:BufferInfo", u"/Scan/BufferInfo", 0},
        {RT::scan_ScanStatus, u"scan:ScanStatus", u"/Scan/Status", 0},
        {RT::job_Job, u"job:Job", u"", 0},
        {RT::wus_WalkupScanDestinations, u"wus:WalkupScanDestinations", u"/WalkupScan/WalkupScanDestinations", 0},
        {RT::wus_WalkupScanDestination, u"wus:WalkupScanDestination", u"", 0},
        {RT::wus_WalkupScanToCompCaps, u"wus:WalkupScanToCompCaps", u"/WalkupScanToComp/WalkupScanToCompCaps", 2},
        {RT::wus_WalkupScanToCompDestinations, u"wus:WalkupScanToCompDestinations",
         u"/WalkupScanToComp/WalkupScanToCompDestinations", 0},
        {RT::wus_WalkupScanToCompDestination, u"wus:WalkupScanToCompDestination", u"", 0},
        {RT::wus_WalkupScanToCompEvent, u"wus:WalkupScanToCompEvent", u"/WalkupScanToComp/WalkupScanToCompEvent", 0},
        // Capability names that are never cached, and the names without a prefix.
        {RT::brix_zqBrixFolderServiceCap, u"brix:zqBrixFolderServiceCap", u"", 0},
        {RT::brix_zqBrixDeviceFaxArchiveCap, u"brix:zqBrixDeviceFaxArchiveCap", u"", 0},
        {RT::brix_zqBrixDeviceFaxArchiveCap2, u"brix:zqBrixDeviceFaxArchiveCap2", u"", 0},
        {RT::emailcap_EmailAccountsCap, u"emailcap:EmailAccountsCap", u"", 0},
        {RT::emailcap_EmailResourceType_EmailAccountsCap, u"emailcap:EmailResourceType/EmailAccountsCap", u"", 0},
        {RT::MediaAccessories, u"MediaAccessories", u"", 2},
        {RT::MediaTypes, u"MediaTypes", u"", 2},
        {RT::zqWebFirmwareUpdateManifest, u"zqWebFirmwareUpdateManifest", u"", 2},
        {RT::zqFirmwareUpdateManifest, u"zqFirmwareUpdateManifest", u"", 2},
        // The first and the last row, and a row of the element-of-a-type form.
        {RT::cal_CalibrationType_CalibrationSession, u"cal:CalibrationType/CalibrationSession", u"/Calibration/Session",
         0},
        {RT::fwudyn_FirmwareUpdateElementType_FirmwareUpdateConfig,
         u"fwudyn:FirmwareUpdateElementType/FirmwareUpdateConfig", u"", 0},
    };
    for (const NamedRow& expected : rows) {
        SCOPED_TRACE(Narrow(expected.typeName));
        EXPECT_EQ(std::u16string(expected.row.GetTypeName()), expected.typeName);
        EXPECT_EQ(UriOf(expected.row), expected.uri);
        EXPECT_EQ(expected.row.GetCacheMode(), expected.cacheMode);
        EXPECT_EQ(expected.row.GetOwnsUri(), 0u);
        // The registry hands out the very same object.
        auto position = CResourceTypeRegistry::Find(expected.typeName);
        ASSERT_NE(position, CResourceTypeRegistry::End());
        EXPECT_EQ(position->second, &expected.row);
    }
}

// All lists the descriptors in table order, brix:zqBrixDiscoveryTree first and the firmware update
// config row last. Names are non-empty, and a set of 129 shows no two rows share one. Every cache
// mode is 0 or 2 and every non-empty URI starts with a slash. Of the 42 rows with mode 2, 11 have
// a default URI, so the other 31 start with none.
TEST(ResourceTypesTest, Counts) {
    auto all = RT::All();
    ASSERT_EQ(all.size(), 129u);
    EXPECT_EQ(all.front(), &RT::brix_zqBrixDiscoveryTree);
    EXPECT_EQ(all.back(), &RT::fwudyn_FirmwareUpdateElementType_FirmwareUpdateConfig);
    std::set<std::u16string> names;
    size_t withUri = 0, fileCached = 0, fileCachedWithUri = 0;
    for (const CResourceTypeDescriptor* row : all) {
        std::u16string name = row->GetTypeName();
        EXPECT_FALSE(name.empty());
        names.insert(name);
        std::u16string uri = UriOf(*row);
        bool cached = row->GetCacheMode() == 2;
        EXPECT_TRUE(cached || row->GetCacheMode() == 0) << Narrow(row->GetTypeName());
        if (!uri.empty()) {
            EXPECT_EQ(uri[0], u'/') << Narrow(row->GetTypeName());
            ++withUri;
        }
        // A bool adds as 0 or 1.
        fileCached += cached;
        fileCachedWithUri += cached && !uri.empty();
    }
    EXPECT_EQ(names.size(), 129u);
    EXPECT_EQ(withUri, 31u);
    EXPECT_EQ(fileCached, 42u);
    EXPECT_EQ(fileCachedWithUri, 11u);
}

// The row is changed by name through the registry and read through the named constant; both reach
// one object, so the new path shows there, the row owns it and its cache mode stays 0.
TEST(ResourceTypesTest, ReplacementThroughTheRegistryIsSeenByTheNamedRow) {
    // Another path than the default, as a device's discovery tree may announce it.
    EXPECT_EQ(CResourceTypeRegistry::SetResourceUri(u"faxcfgdyn:SystemSettings", u"/Fax/Settings/System.xml"), S_OK);
    EXPECT_EQ(UriOf(RT::faxcfgdyn_SystemSettings), u"/Fax/Settings/System.xml");
    EXPECT_EQ(RT::faxcfgdyn_SystemSettings.GetOwnsUri(), 1u);
    EXPECT_EQ(RT::faxcfgdyn_SystemSettings.GetCacheMode(), 0);
}

}  // namespace
