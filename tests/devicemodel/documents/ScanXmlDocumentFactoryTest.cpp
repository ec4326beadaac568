// The scan service's aggregator: every document type from its fixture, wrong roots, empty
// documents with their schema locations, and the saved ScanSettings document checked by xmllint.
#include "devicemodel/binding/CQVBrixXml.h"
#include "devicemodel/binding/CQVScanXml.h"
#include "devicemodel/binding/SchemaNamespaces.h"
#include "devicemodel/documents/ScanXmlDocumentFactoryAggregator.h"
#include "tests/devicemodel/documents/DocumentTestSupport.h"

#include "altova/XmlRuntime.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

namespace {

using namespace QVDeviceModel;
using qvtest::ReadFixture;
using qvtest::Ref;

// Each test gets an aggregator on which Initialize has succeeded, and the tests then expect it to
// answer every scan type. TearDown releases the single reference taken here.
class ScanAggregator : public ::testing::Test {
protected:
    void SetUp() override {
        m_aggregator = new CScanXmlDocumentFactoryAggregator();
        m_aggregator->AddRef();
        ASSERT_EQ(m_aggregator->Initialize(), S_OK);
    }
    void TearDown() override { m_aggregator->Dispose(); }

    CScanXmlDocumentFactoryAggregator* m_aggregator = nullptr;
};

// A type name and the fixture file that must parse under it.
struct TypeCase {
    const char16_t* type;
    const char* fixture;
};

// job:Job appears twice because its factory takes both a Job and a JobList root. The cross check
// skips entries with the same type name, so the two job fixtures are never tried against each
// other.
const TypeCase kEveryType[] = {
    {u"brix:zqBrixDiscoveryTree", "DiscoveryTree.xml"},
    {u"brix:zqBrixScanJobIfc", "ScanJobManifest.xml"},
    {u"scan:ScanCaps", "ScanCaps.xml"},
    {u"scan:ScanSettings", "ScanSettings.xml"},
    {u"scan:BufferInfo", "BufferInfo.xml"},
    {u"job:Job", "Job.xml"},
    {u"job:Job", "JobList.xml"},
    {u"scan:ScanStatus", "ScanStatus.xml"},
    {u"wus:WalkupScanDestinations", "WalkupScanDestinations.xml"},
    {u"wus:WalkupScanDestination", "WalkupScanDestination.xml"},
    {u"wus:WalkupScanToCompCaps", "WalkupScanToCompCaps.xml"},
    {u"wus:WalkupScanToCompDestinations", "WalkupScanToCompDestinations.xml"},
    {u"wus:WalkupScanToCompDestination", "WalkupScanToCompDestination.xml"},
    {u"wus:WalkupScanToCompEvent", "WalkupScanToCompEvent.xml"},
    {u"brix:zqBrixEventTable", "EventTable.xml"},
};

// Each fixture must parse from text and from its file path under its own type, and must be refused
// as a wrong root under every other type.
TEST_F(ScanAggregator, EveryTypeParsesFromItsFixtureAndKeepsItsName) {
    for (const TypeCase& c : kEveryType) {
        SCOPED_TRACE(c.fixture);
        Ref<IXmlDocument> fromText;
        ASSERT_EQ(m_aggregator->DeserializeFromText(c.type, ReadFixture(c.fixture), &fromText), S_OK);
        EXPECT_EQ(qvtest::XsdName(fromText.get()), c.type);
        std::string path = qvtest::FixturePath(c.fixture);
        Ref<IXmlDocument> fromFile;
        // The path is widened by copying each byte, which keeps it intact only while the fixture
        // path is ASCII.
        ASSERT_EQ(m_aggregator->Deserialize(c.type, std::u16string(path.begin(), path.end()), &fromFile), S_OK);
        EXPECT_EQ(qvtest::XsdName(fromFile.get()), c.type);
        // Each fixture is refused under every type whose root differs.
        for (const TypeCase& other : kEveryType) {
            // Entries with the same type name are skipped, because both job fixtures are valid
            // under job:Job.
            if (std::u16string(other.type) == c.type) continue;
            Ref<IXmlDocument> refused;
            EXPECT_EQ(m_aggregator->DeserializeFromText(other.type, ReadFixture(c.fixture), &refused),
                      E_BCM_UNEXPECTED_ROOT);
        }
    }
    Ref<IXmlDocument> broken;
    // A tag cut off before '>' is reported as a parse failure, not as a wrong root.
    EXPECT_EQ(m_aggregator->DeserializeFromText(u"scan:ScanCaps", "<scan:ScanCaps", &broken), E_BCM_XML_PARSE_FAILED);
}

// Only four types produce an empty document. Each must serialize to a root with the expected local
// name and namespace, and with an xsi:schemaLocation made of the namespace, one space and the
// schema file.
TEST_F(ScanAggregator, EmptyDocumentsOfTheFourWritableTypes) {
    struct Writable {
        const char16_t* type;
        const char16_t* ns;
        const char16_t* root;
        const char16_t* schema;
    };
    const Writable writable[] = {
        {u"scan:ScanSettings", SchemaNamespaces::kScan, u"ScanSettings", u"Scan Schema - 0.26.xsd"},
        {u"wus:WalkupScanDestination", SchemaNamespaces::kWalkupScan, u"WalkupScanDestination",
         u"WalkupScanDestinations.xsd"},
        {u"wus:WalkupScanToCompDestination", SchemaNamespaces::kWalkupScanToComp, u"WalkupScanToCompDestination",
         u"WalkupScanToComp.xsd"},
        {u"job:Job", SchemaNamespaces::kJobs, u"Job", u"Jobs.xsd"},
    };
    for (const Writable& w : writable) {
        Ref<IXmlDocument> document;
        ASSERT_EQ(m_aggregator->CreateEmptyDocument(w.type, &document), S_OK);
        EXPECT_EQ(qvtest::XsdName(document.get()), w.type);
        std::string text;
        ASSERT_EQ(document->Serialize(text), S_OK);
        // Reloaded from the serialized bytes so the checks see what would be written out, not the
        // in-memory binding.
        auto bytes = std::vector<BYTE>(text.begin(), text.end());
        auto reread = altova::xml::LoadDocument(bytes.data(), bytes.size());
        auto root = altova::xml::FirstElementChild(reread);
        EXPECT_EQ(altova::xml::GetLocalName(root), w.root);
        EXPECT_EQ(altova::xml::GetNamespaceURI(root), w.ns);
        std::u16string location;
        EXPECT_TRUE(altova::xml::GetAttribute(root, altova::xml::kXsiNamespace, u"schemaLocation", location));
        // For job:Job, for example, the expected value is the kJobs namespace followed by "
        // Jobs.xsd".
        EXPECT_EQ(location, std::u16string(w.ns) + u" " + w.schema);
    }
    // Each of the remaining scan types is read-only. CreateEmptyDocument must give E_FAIL and
    // leave the out pointer null.
    for (const char16_t* type : {u"scan:ScanCaps", u"scan:BufferInfo", u"scan:ScanStatus", u"wus:WalkupScanDestinations",
                                 u"wus:WalkupScanToCompCaps", u"wus:WalkupScanToCompDestinations",
                                 u"wus:WalkupScanToCompEvent", u"brix:zqBrixDiscoveryTree", u"brix:zqBrixScanJobIfc",
                                 u"brix:zqBrixEventTable"}) {
        Ref<IXmlDocument> none;
        EXPECT_EQ(m_aggregator->CreateEmptyDocument(type, &none), E_FAIL);
        EXPECT_EQ(none.get(), nullptr);
    }
}

// Runs a shell command and returns its standard output in 512-byte reads, with trailing newlines
// stripped. If popen fails, the result is empty, and no assertion below accepts an empty string.
std::string RunCommand(const std::string& command) {
    std::string out;
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return out;
    char buffer[512];
    size_t got;
    while ((got = fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, got);
    pclose(pipe);
    while (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
}

// xmllint, a parser separate from the one that wrote the document, must find the file well-formed
// and read the same root name, namespace and schemaLocation.
TEST_F(ScanAggregator, SavedEmptyScanSettingsShowsNamespaceAndSchemaLocationToXmllint) {
    Ref<IXmlDocument> document;
    ASSERT_EQ(m_aggregator->CreateEmptyDocument(u"scan:ScanSettings", &document), S_OK);
    std::string text;
    ASSERT_EQ(document->Serialize(text), S_OK);
    // mkstemp replaces the trailing X's with a unique suffix in place, so the path string is
    // passed as writable data.
    std::string path = (std::filesystem::temp_directory_path() / "qv-scansettings-XXXXXX").string();
    int fd = mkstemp(path.data());
    ASSERT_GE(fd, 0);
    // Only the name is needed. The descriptor is closed and the text is written through ofstream
    // instead.
    close(fd);
    std::ofstream(path, std::ios::binary) << text;
    std::string file = path;
    // "echo rc=$?" turns xmllint's exit status into output. With --noout and stderr merged, any
    // message from xmllint would appear before it and break the match.
    EXPECT_EQ(RunCommand("xmllint --noout '" + file + "' 2>&1; echo rc=$?"), "rc=0");
    // kScan is narrowed to a std::string by copying each char16_t, so it can be compared with
    // xmllint's output.
    std::string scanUri(SchemaNamespaces::kScan, SchemaNamespaces::kScan + std::char_traits<char16_t>::length(SchemaNamespaces::kScan));
    EXPECT_EQ(RunCommand("xmllint --xpath 'namespace-uri(/*)' '" + file + "'"), scanUri);
    EXPECT_EQ(RunCommand("xmllint --xpath 'local-name(/*)' '" + file + "'"), "ScanSettings");
    // Selects the schemaLocation attribute by local name and the XML Schema instance namespace,
    // whatever prefix the serializer gave it.
    EXPECT_EQ(RunCommand("xmllint --xpath \"string(/*/@*[local-name()='schemaLocation' and "
                  "namespace-uri()='http://www.w3.org/2001/XMLSchema-instance'])\" '" +
                  file + "'"),
              scanUri + " Scan Schema - 0.26.xsd");
    std::remove(path.c_str());
}

}  // namespace
