// The schema bindings: namespace URIs from the host setting, root-element accessors, metadata.
#include "devicemodel/SchemaNamespace.h"
#include "devicemodel/binding/CQVBrixXml.h"
#include "devicemodel/binding/CQVScanXml.h"
#include "devicemodel/binding/SchemaNamespaces.h"

#include "altova/Exception.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

namespace ns = QVDeviceModel::SchemaNamespaces;

std::vector<BYTE> Bytes(const std::u16string& text) {
    std::string utf8;
    for (char16_t c : text) utf8.push_back(static_cast<char>(c));  // the texts here are ASCII
    return std::vector<BYTE>(utf8.begin(), utf8.end());
}

TEST(SchemaBinding, NamespaceUrisComeFromTheHostSetting) {
    EXPECT_EQ(std::u16string(ns::kScan), QVDeviceModel::SchemaNamespace(u"/schemas/imaging/con/cnx/scan/2008/08/19"));
    EXPECT_EQ(std::u16string(ns::kWalkupScanToComp),
              QVDeviceModel::SchemaNamespace(u"/schemas/imaging/con/brix/walkupscan/2010/09/28"));
    EXPECT_EQ(std::u16string(ns::kDictionaries),
              QVDeviceModel::SchemaNamespace(u"/schemas/imaging/con/dictionaries/1.0/"));
    // Every namespace record of both bindings names its own types, and every global element is a
    // member of the document type.
    for (const altova::Binding* binding : {&QVScanXml::Binding(), &QVBrixXml::Binding()}) {
        int next = 0;
        for (size_t i = 0; i < binding->namespaceCount; ++i) {
            EXPECT_EQ(binding->namespaces[i].typeBegin, next);
            next = binding->namespaces[i].typeEnd;
            for (int t = binding->namespaces[i].typeBegin; t < binding->namespaces[i].typeEnd; ++t)
                EXPECT_EQ(binding->types[t].namespaceIndex, static_cast<int>(i));
        }
        EXPECT_EQ(static_cast<size_t>(next), binding->typeCount);
        EXPECT_EQ(static_cast<size_t>(binding->types[0].memberEnd), binding->memberCount);
    }
}

TEST(SchemaBinding, RootAccessorsMatchNamespaceAndLocalName) {
    std::u16string text = u"<scan:ScanStatus xmlns:scan=\"" + std::u16string(ns::kScan) + u"\"/>";
    auto doc = QVScanXml::CQVScanXml::LoadFromBytes(Bytes(text));
    EXPECT_TRUE(doc.ScanStatus.exists());
    EXPECT_EQ(doc.ScanStatus.count(), 1u);
    EXPECT_FALSE(doc.ScanStatus[1]);  // an index equal to the count gives nothing
    EXPECT_FALSE(doc.ScanCaps.exists());
    // The same local name in another namespace is another element.
    auto other = QVScanXml::CQVScanXml::LoadFromBytes(Bytes(u"<ScanStatus xmlns=\"urn:other\"/>"));
    EXPECT_FALSE(other.ScanStatus.exists());
    // A copy shares the document and has its own accessors.
    QVScanXml::CQVScanXml copy(doc);
    EXPECT_TRUE(copy.ScanStatus.exists());
    doc.ReleaseDocument();
    EXPECT_FALSE(doc.HasDocument());
    EXPECT_FALSE(doc.ScanStatus.exists());
    EXPECT_TRUE(copy.ScanStatus.exists());
}

TEST(SchemaBinding, AppendedRootCarriesPrefixAndNamespace) {
    auto doc = QVBrixXml::CQVBrixXml::CreateNewDocument();
    EXPECT_FALSE(doc.Job.exists());
    auto job = doc.Job.append();
    ASSERT_TRUE(job);
    EXPECT_TRUE(doc.Job.exists());
    doc.SetSchemaLocation(u"Jobs.xsd");
    auto bytes = doc.SaveToBytes(true, u"UTF-8");
    std::string text(bytes.begin(), bytes.end());
    std::string uri(ns::kJobs, ns::kJobs + std::char_traits<char16_t>::length(ns::kJobs));
    EXPECT_NE(text.find("<jobs:Job xmlns:jobs=\"" + uri + "\""), std::string::npos) << text;
    EXPECT_NE(text.find("xsi:schemaLocation=\"" + uri + " Jobs.xsd\""), std::string::npos) << text;
    // Iteration walks the elements of the name in document order.
    auto list = QVBrixXml::CQVBrixXml::LoadFromBytes(Bytes(u"<j:JobList xmlns:j=\"" + std::u16string(ns::kJobs) + u"\"/>"));
    size_t seen = 0;
    for (auto element : list.JobList) {
        EXPECT_TRUE(element);
        ++seen;
    }
    EXPECT_EQ(seen, 1u);
}

TEST(SchemaBinding, LoadErrorsNameTheLocation) {
    try {
        QVScanXml::CQVScanXml::LoadFromLocation(u"/nonexistent/ScanCaps.xml");
        FAIL();
    } catch (const altova::DataSourceUnavailableException& e) {
        EXPECT_NE(e.message().find(u"/nonexistent/ScanCaps.xml"), std::u16string::npos);
    }
    EXPECT_FALSE(QVScanXml::CQVScanXml::LoadFromBytes({}).HasDocument());
}

}  // namespace
