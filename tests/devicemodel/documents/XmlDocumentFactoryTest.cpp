// Typed documents and the device-schema factories: parsing, root checks, empty documents,
// registration in an aggregator, GetDocument and Serialize.
#include "devicemodel/binding/CQVBrixXml.h"
#include "devicemodel/binding/CQVScanXml.h"
#include "devicemodel/binding/SchemaNamespaces.h"
#include "devicemodel/documents/BrixXmlDocumentFactories.h"
#include "devicemodel/documents/DeviceDocumentLimits.h"
#include "devicemodel/documents/ScanXmlDocumentFactories.h"
#include "devicemodel/documents/XmlDocumentFactoryAggregator.h"
#include "tests/devicemodel/documents/DocumentTestSupport.h"

#include "altova/XmlRuntime.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

using namespace QVDeviceModel;
using qvtest::ReadFixture;
using qvtest::Ref;

// An aggregator filled by the test.
class TestAggregator : public CXmlDocumentFactoryAggregator {
public:
    // Returns without registering anything, so the test fills the aggregator through
    // RegisterXsdFactory alone.
    HRESULT Initialize() override { return S_OK; }
};

// A factory that counts its releases and never deletes itself.
class CountingFactory : public CXsdFactoryBase<QVBrixXml::CQVBrixXml> {
public:
    // SetNoAutoDelete stops a release to zero from deleting this object, which lives on the test's
    // stack.
    explicit CountingFactory(const std::u16string& type) : CXsdFactoryBase(type, u"x.xsd") { SetNoAutoDelete(true); }
    // Counts each release before passing it to DisposeImpl, so the test can see how many times the
    // aggregator lets go of the factory.
    ULONG Dispose() override {
        ++disposed;
        return DisposeImpl();
    }
    int disposed = 0;

protected:
    // Accepts any root, so even "<a/>" parses under this factory.
    HRESULT IsExpectedRootElementPresent(QVBrixXml::CQVBrixXml&) override { return S_OK; }
    QVLogging::CLogModule* LogModule() const override { return nullptr; }
    QVLogging::CLogSourceFile* LogSourceFile() const override { return nullptr; }
};

// Reads xsi:schemaLocation from the root element through the brix binding. GetDocument throws for
// a document bound to another schema, so this works only for brix documents.
std::u16string RootSchemaLocation(IXmlDocument* document) {
    auto binding = document->GetDocument<QVBrixXml::CQVBrixXml>();
    auto root = altova::xml::FirstElementChild(binding.GetNode());
    std::u16string value;
    EXPECT_TRUE(altova::xml::GetAttribute(root, altova::xml::kXsiNamespace, u"schemaLocation", value));
    return value;
}

// The discovery tree factory parses its fixture. The job factory refuses the same text as a wrong
// root and accepts both its own fixtures; broken, DTD-bearing, empty and unreadable inputs each
// get a fixed code.
TEST(XsdFactory, DiscoveryTreeParsesUnderItsTypeAndIsRefusedUnderAnother) {
    std::string text = ReadFixture("DiscoveryTree.xml");
    ASSERT_FALSE(text.empty());
    CDiscoveryTreeXmlDocumentFactory* tree = new CDiscoveryTreeXmlDocumentFactory();
    tree->AddRef();
    Ref<IXmlDocument> document;
    EXPECT_EQ(tree->DeserializeFromText(text, &document), S_OK);
    ASSERT_NE(document.get(), nullptr);
    EXPECT_EQ(qvtest::XsdName(document.get()), u"brix:zqBrixDiscoveryTree");
    EXPECT_TRUE(document->GetDocument<QVBrixXml::CQVBrixXml>().DiscoveryTree.exists());
    // Without an out pointer the parse is refused.
    EXPECT_EQ(tree->DeserializeFromText(text, nullptr), E_INVALIDARG);
    tree->Dispose();

    CFWJobXmlDocumentFactory* job = new CFWJobXmlDocumentFactory();
    job->AddRef();
    // Seeded with a non-null value to show that a refused parse clears the out pointer.
    IXmlDocument* wrong = reinterpret_cast<IXmlDocument*>(1);
    EXPECT_EQ(job->DeserializeFromText(text, &wrong), E_BCM_UNEXPECTED_ROOT);
    EXPECT_EQ(wrong, nullptr);
    // The job factory accepts Job and JobList.
    for (const char* fixture : {"Job.xml", "JobList.xml"}) {
        Ref<IXmlDocument> accepted;
        EXPECT_EQ(job->DeserializeFromText(ReadFixture(fixture), &accepted), S_OK) << fixture;
    }
    // Broken XML, a document type declaration and no text at all.
    Ref<IXmlDocument> broken;
    EXPECT_EQ(job->DeserializeFromText("<j:Job xmlns:j=\"urn:x\"><j:JobUrl>", &broken), E_BCM_XML_PARSE_FAILED);
    EXPECT_EQ(job->DeserializeFromText("<!DOCTYPE a [<!ENTITY e \"x\">]><a>&e;</a>", &broken), E_BCM_XML_PARSE_FAILED);
    // Empty text is reported as a wrong root, not as a parse failure.
    EXPECT_EQ(job->DeserializeFromText("", &broken), E_BCM_UNEXPECTED_ROOT);
    EXPECT_EQ(broken.get(), nullptr);
    // From a file, and from a location that cannot be read.
    Ref<IXmlDocument> fromFile;
    std::string path = qvtest::FixturePath("Job.xml");
    EXPECT_EQ(job->Deserialize(std::u16string(path.begin(), path.end()), &fromFile), S_OK);
    Ref<IXmlDocument> missing;
    // An unreadable path is reported as a parse failure, the same code as malformed text.
    EXPECT_EQ(job->Deserialize(u"/nonexistent/Job.xml", &missing), E_BCM_XML_PARSE_FAILED);
    job->Dispose();
}

// A device document is parsed within the device document bounds: a document just past one (bytes,
// nodes, one text) does not parse, from text or from a file; one at the byte bound does.
TEST(XsdFactory, DeviceDocumentsJustPastTheirBoundsDoNotParse) {
    const std::string tree = ReadFixture("DiscoveryTree.xml");
    const std::string rootTag = "<brix:DiscoveryTree";
    // Just past the root's tag name, where blanks may go before its attributes or its '>'.
    const size_t inTag = tree.find(rootTag) + rootTag.size();
    // Just after the '>' of the root start tag, where new child elements can be inserted.
    const size_t inRoot = tree.find('>', inTag) + 1;
    const size_t revision = tree.find("1.0</dd:Revision>");
    ASSERT_NE(tree.find(rootTag), std::string::npos);
    ASSERT_NE(revision, std::string::npos);
    // Blanks inside the root's start tag: bytes without nodes.
    auto sized = [&](size_t size) { return std::string(tree).insert(inTag, size - tree.size(), ' '); };
    std::string manyNodes = tree;
    std::string children;
    // kMaxDeviceDocumentNodes empty children, added to the fixture's own nodes, push the count
    // past the node bound.
    for (ULONG i = 0; i < kMaxDeviceDocumentNodes; ++i) children += "<x/>";
    manyNodes.insert(inRoot, children);
    // Replaces the three bytes "1.0" of the revision with a text one byte longer than the text
    // bound.
    const std::string longRevision =
        std::string(tree).replace(revision, 3, std::string(kMaxDeviceDocumentTextBytes + 1, '1'));

    CDiscoveryTreeXmlDocumentFactory* factory = new CDiscoveryTreeXmlDocumentFactory();
    factory->AddRef();
    const std::string file = (std::filesystem::temp_directory_path() /
                              ("qv-devicedoc-" + std::to_string(reinterpret_cast<uintptr_t>(factory)) + ".xml"))
                                 .string();
    const struct {
        const char* name;
        std::string text;
        HRESULT expected;
    } cases[] = {
        {"at the byte bound", sized(kMaxDeviceDocumentBytes), S_OK},
        {"one byte past", sized(kMaxDeviceDocumentBytes + 1), E_BCM_XML_PARSE_FAILED},
        {"as many nodes again as the bound", manyNodes, E_BCM_XML_PARSE_FAILED},
        {"a revision one byte past the text bound", longRevision, E_BCM_XML_PARSE_FAILED},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Ref<IXmlDocument> parsed;
        EXPECT_EQ(factory->DeserializeFromText(c.text, &parsed), c.expected);
        // A document comes back exactly when the parse succeeds.
        EXPECT_EQ(parsed.get() != nullptr, c.expected == S_OK);
        // The same text written to a file must give the same result through Deserialize, so both
        // input paths keep the bounds.
        std::ofstream(file, std::ios::binary | std::ios::trunc) << c.text;
        Ref<IXmlDocument> loaded;
        EXPECT_EQ(factory->Deserialize(std::u16string(file.begin(), file.end()), &loaded), c.expected);
    }
    std::filesystem::remove(file);
    factory->Dispose();
}

// The job factory's empty document carries a Job root and its schemaLocation. The other three
// device-schema factories refuse to create one.
TEST(XsdFactory, EmptyJobDocumentCarriesItsSchemaLocation) {
    CFWJobXmlDocumentFactory* job = new CFWJobXmlDocumentFactory();
    job->AddRef();
    Ref<IXmlDocument> document;
    ASSERT_EQ(job->CreateEmptyDocument(&document), S_OK);
    EXPECT_EQ(qvtest::XsdName(document.get()), u"job:Job");
    EXPECT_TRUE(document->GetDocument<QVBrixXml::CQVBrixXml>().Job.exists());
    EXPECT_EQ(RootSchemaLocation(document.get()), std::u16string(SchemaNamespaces::kJobs) + u" Jobs.xsd");
    // A null out pointer gives E_ACCESSDENIED here, unlike the E_INVALIDARG that
    // DeserializeFromText returns.
    EXPECT_EQ(job->CreateEmptyDocument(nullptr), E_ACCESSDENIED);
    job->Dispose();
    // The three other device-schema factories create nothing.
    IXsdFactory* others[] = {new CEventTableXmlDocumentFactory(), new CDiscoveryTreeXmlDocumentFactory(),
                             new CBrixManifestXmlDocumentFactory(u"brix:zqBrixScanJobIfc")};
    // Each factory gets one reference and gives it back after the check.
    for (IXsdFactory* factory : others) {
        factory->AddRef();
        Ref<IXmlDocument> none;
        EXPECT_EQ(factory->CreateEmptyDocument(&none), E_FAIL);
        EXPECT_EQ(none.get(), nullptr);
        factory->Dispose();
    }
}

// Registering a second factory for a type releases the replaced one once. Lookups for unknown
// types fail with E_SM_NOXSDFACTORY, and ending the aggregator releases the held factory once.
TEST(XmlDocumentFactoryAggregator, DispatchesByTypeAndReplacesFactories) {
    TestAggregator* aggregator = new TestAggregator();
    aggregator->AddRef();
    // A null factory is refused before anything is filed.
    EXPECT_EQ(aggregator->RegisterXsdFactory(nullptr), E_INVALIDARG);
    CountingFactory first(u"job:Job"), second(u"job:Job");
    first.AddRef();
    second.AddRef();
    EXPECT_EQ(aggregator->RegisterXsdFactory(&first), S_OK);
    EXPECT_EQ(aggregator->RegisterXsdFactory(&second), S_OK);
    EXPECT_EQ(first.disposed, 1);  // the replaced factory is released exactly once
    EXPECT_EQ(second.disposed, 0);
    // A type without a factory: all three look-ups, the out document of the parses null.
    IXmlDocument* out = reinterpret_cast<IXmlDocument*>(1);
    // Type lookup is case sensitive, so "JOB:JOB" finds no factory even though job:Job is filed.
    EXPECT_EQ(aggregator->DeserializeFromText(u"JOB:JOB", "<a/>", &out), E_SM_NOXSDFACTORY);
    EXPECT_EQ(out, nullptr);
    out = reinterpret_cast<IXmlDocument*>(1);
    EXPECT_EQ(aggregator->Deserialize(u"scan:ScanCaps", u"/x.xml", &out), E_SM_NOXSDFACTORY);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(aggregator->CreateEmptyDocument(u"scan:ScanCaps", &out), E_SM_NOXSDFACTORY);
    // The filed factory answers.
    Ref<IXmlDocument> document;
    // Routed to `second`, whose root check accepts anything.
    EXPECT_EQ(aggregator->DeserializeFromText(u"job:Job", "<a/>", &document), S_OK);
    aggregator->Dispose();
    // `first` is still at one, so the replaced factory is not released a second time when the
    // aggregator ends.
    EXPECT_EQ(second.disposed, 1);  // the aggregator's end releases what it holds once
    EXPECT_EQ(first.disposed, 1);
}

TEST(XmlDocument, GetDocumentChecksTheBindingAndSerializeWritesUtf8) {
    CScanStatusXmlDocumentFactory* status = new CScanStatusXmlDocumentFactory();
    status->AddRef();
    Ref<IXmlDocument> document;
    ASSERT_EQ(status->DeserializeFromText(ReadFixture("ScanStatus.xml"), &document), S_OK);
    status->Dispose();
    // Asking for the brix binding on a scan document throws CXmlNotAccessibleException instead of
    // returning an error code.
    try {
        document->GetDocument<QVBrixXml::CQVBrixXml>();
        FAIL();
    } catch (const CXmlNotAccessibleException& e) {
        EXPECT_STREQ(e.what(), "IXmlDocument::GetDocument: document not of expected type");
    }
    auto scan = document->GetDocument<QVScanXml::CQVScanXml>();
    EXPECT_TRUE(scan.ScanStatus.exists());
    // Pre-filled so the prefix check shows that Serialize replaces the string instead of appending
    // to it.
    std::string text = "left over";
    ASSERT_EQ(document->Serialize(text), S_OK);
    // rfind starting at position 0 tests only for a prefix: the XML declaration, one newline, then
    // the scan root.
    EXPECT_EQ(text.rfind("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<scan:ScanStatus", 0), 0u) << text;
    EXPECT_NE(text.find("<scan:ScannerState>Idle</scan:ScannerState>"), std::string::npos);
    // The copy shares the DOM: releasing it leaves the document whole.
    scan.ReleaseDocument();
    std::string again;
    EXPECT_EQ(document->Serialize(again), S_OK);
    EXPECT_EQ(again, text);
}

}  // namespace
