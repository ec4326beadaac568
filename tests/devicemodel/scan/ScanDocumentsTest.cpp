// The ScanSettings writer (element order and texts, checked also by xmllint against a schema of
// the fixed order), the job and page readers with the open-content search, the ScanStatus reader,
// and the scan data adaptor's job, page and status questions and its resource registrations.
#include "devicemodel/DeviceModelErrors.h"
#include "devicemodel/binding/CQVScanXml.h"
#include "devicemodel/scan/JobDataAdaptorHelper.h"
#include "devicemodel/scan/ScanDataAdaptor.h"
#include "devicemodel/scan/ScanJobDataAdaptorHelper.h"
#include "devicemodel/scan/ScanSettingsDataAdaptorHelper.h"
#include "devicemodel/scan/ScanStatusDataAdaptorHelper.h"
#include "tests/devicemodel/documents/DocumentTestSupport.h"
#include "tests/devicemodel/scan/ScanTestSupport.h"

#include "altova/XmlRuntime.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <regex>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

namespace {

using namespace QVDeviceModel;
using qvtest::CannedCache;
using qvtest::Ref;

using Children = std::vector<std::pair<std::string, std::string>>;

// Each UTF-16 unit is cast to char on its own, so the result matches the text only where every
// unit fits in a char. The names and values compared in these tests are ASCII.
std::string Narrow(const std::u16string& text) { return std::string(text.begin(), text.end()); }

// The element children of a node: local name and text, in document order.
Children ChildrenOf(IXMLDOMNode* node) {
    Children children;
    CComPtr<IXMLDOMNodeList> list;
    // A node whose child list can't be read gives an empty list. That list then fails the
    // comparison with the expected children instead of dereferencing a null list.
    if (node->get_childNodes(&list) != S_OK) return children;
    LONG count = 0;
    // If the length query fails, count stays 0 and the loop is skipped.
    list->get_length(&count);
    for (LONG i = 0; i < count; ++i) {
        CComPtr<IXMLDOMNode> child;
        list->get_item(i, &child);
        DOMNodeType type = NODE_ELEMENT;
        // Only element nodes are kept, so whitespace text and comments between the elements of a
        // serialized document never show up as children. A null child or a failed type query is
        // skipped the same way.
        if (!child || child->get_nodeType(&type) != S_OK || type != NODE_ELEMENT) continue;
        // The text of an element with element children, such as ToneMap, is its descendants' texts
        // run together, which is why some expected values below look like concatenations.
        children.emplace_back(Narrow(altova::xml::GetLocalName(child)), Narrow(altova::xml::GetText(child)));
    }
    return children;
}

// Returns only what the command wrote to standard output; callers append 2>&1 when they also need
// the error text. An empty string comes back if the pipe can't be opened.
std::string RunCommand(const std::string& command) {
    std::string out;
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return out;
    char buffer[512];
    size_t got;
    while ((got = fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, got);
    pclose(pipe);
    return out;
}

class ScanDocuments : public ::testing::Test {
protected:
    void SetUp() override {
        // Each test gets a fresh cache, referenced here and disposed in TearDown, so canned texts,
        // refusals and registrations never carry over between tests.
        m_cache = new CannedCache();
        m_cache->AddRef();
    }
    void TearDown() override { m_cache->Dispose(); }

    // The ScanSettings document of the record, as the root's children.
    Children Settings(const ScanJobSettings& settings, std::string* text = nullptr) {
        // The EXPECT records a failing writer result. The null check then returns an empty list,
        // so the caller's comparison fails rather than the binding being built on no document.
        CScanSettingsDataAdaptorHelper writer;
        Ref<IXmlDocument> document;
        EXPECT_EQ(S_OK, writer.GetScanSettingsPayload(m_cache->Factory(), settings, &document));
        if (!document.get()) return {};
        // The serialized text is produced only on request; the xmllint test needs the exact bytes
        // that are sent to the device.
        if (text) document->Serialize(*text);
        QVScanXml::CQVScanXml binding = document->GetDocument<QVScanXml::CQVScanXml>();
        return ChildrenOf(binding.ScanSettings.first().GetNode());
    }

    CannedCache* m_cache = nullptr;
};

// The coded values map to Jpeg, Color, 8 bits, Platen, NTSC and Document. Both feeder flags are
// set, but InputSource 1 is the platen, so no AdfOptions are written and the root has 16 children.
ScanJobSettings TypicalSettings() {
    ScanJobSettings s;
    s.XResolution = 300;
    s.YResolution = 600;
    s.XStart = 10;
    s.Width = 2550;
    s.YStart = 20;
    s.Height = 3300;
    s.Format = 2;
    s.CompressionQFactor = 85;
    s.ColorSpace = 3;
    s.BitDepth = 2;
    s.InputSource = 1;
    s.GrayRendering = 1;
    s.Gamma = 1000;
    s.Brightness = 500;
    s.Contrast = 0;
    s.Highlite = 255;
    s.Shadow = 0;
    s.Threshold = 128;
    s.SharpeningLevel = 2;
    s.NoiseRemoval = 0;
    s.ContentType = 2;
    s.AdfDuplex = 1;
    s.AdfSelectSinglePage = 1;
    return s;
}

TEST_F(ScanDocuments, SettingsInTheFixedOrderWithTheirTexts) {
    // The writer's order differs from the record's: XStart, YStart, Width, Height. The six tone
    // fields become one ToneMap whose text is 1000, 500, 0, 255, 0 and 128 run together, giving
    // 100050002550128.
    const Children expected = {
        {"XResolution", "300"}, {"YResolution", "600"}, {"XStart", "10"},   {"YStart", "20"},
        {"Width", "2550"},      {"Height", "3300"},     {"Format", "Jpeg"}, {"CompressionQFactor", "85"},
        {"ColorSpace", "Color"}, {"BitDepth", "8"},     {"InputSource", "Platen"}, {"GrayRendering", "NTSC"},
        {"ToneMap", "100050002550128"}, {"SharpeningLevel", "2"}, {"NoiseRemoval", "0"}, {"ContentType", "Document"},
    };
    EXPECT_EQ(expected, Settings(TypicalSettings()));
}

TEST_F(ScanDocuments, SettingsDefaultsAndFeederOptions) {
    // Each case edits the typical settings, then checks the child count and the text at given
    // indices. The indices are 4 Width, 6 Format, 8 ColorSpace, 9 BitDepth, 10 InputSource, 11
    // GrayRendering, 15 ContentType, and 16 and 17 for the AdfOptions.
    struct Case {
        const char* name;
        void (*edit)(ScanJobSettings&);
        std::vector<std::pair<size_t, std::string>> texts;  // child index -> text
        size_t count;
    } cases[] = {
        {"format 0 and 9 are Raw", [](ScanJobSettings& s) { s.Format = 0; }, {{6, "Raw"}}, 16},
        {"format 9", [](ScanJobSettings& s) { s.Format = 9; }, {{6, "Raw"}}, 16},
        {"colour space 0 is Color", [](ScanJobSettings& s) { s.ColorSpace = 0; }, {{8, "Color"}}, 16},
        {"bit depth 4 is 8", [](ScanJobSettings& s) { s.BitDepth = 4; }, {{9, "8"}}, 16},
        {"bit depth 3 is 16", [](ScanJobSettings& s) { s.BitDepth = 3; }, {{9, "16"}}, 16},
        {"content type 0 is Photo", [](ScanJobSettings& s) { s.ContentType = 0; }, {{15, "Photo"}}, 16},
        {"grey rendering 7 is NTSC", [](ScanJobSettings& s) { s.GrayRendering = 7; }, {{11, "NTSC"}}, 16},
        {"minus one", [](ScanJobSettings& s) { s.Width = 0xFFFFFFFFu; }, {{4, "4294967295"}}, 16},
        {"feeder with both flags", [](ScanJobSettings& s) { s.InputSource = 2; },
         {{10, "Adf"}, {16, "Duplex"}, {17, "SelectSinglePage"}}, 18},
        {"feeder, single page only",
         [](ScanJobSettings& s) {
             // InputSource 2 selects the feeder. With AdfDuplex cleared only the SelectSinglePage
             // option is written, so there are 17 children; in the minus one case above,
             // 0xFFFFFFFF is written as the unsigned 4294967295.
             s.InputSource = 2;
             s.AdfDuplex = 0;
         },
         {{16, "SelectSinglePage"}}, 17},
        {"source 7 is Platen without feeder options", [](ScanJobSettings& s) { s.InputSource = 7; },
         {{10, "Platen"}}, 16},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScanJobSettings settings = TypicalSettings();
        c.edit(settings);
        Children children = Settings(settings);
        // ASSERT ends the test on a wrong count, which keeps the index lookups below inside the
        // vector.
        ASSERT_EQ(c.count, children.size());
        for (const auto& [index, text] : c.texts) {
            EXPECT_EQ(text, children[index].second) << index;
        }
        // Each AdfOptions element holds one option, so its text is that option's name, and Duplex
        // comes before SelectSinglePage.
        if (c.count > 16) {
            EXPECT_EQ("AdfOptions", children[16].first);
        }
    }
}

// The document as the device receives it, validated by xmllint against a schema that fixes the
// order of the elements and each one's text.
TEST_F(ScanDocuments, SettingsDocumentPassesXmllintAgainstTheFixedOrder) {
    ScanJobSettings settings = TypicalSettings();
    // The feeder source adds both AdfOptions, giving all 18 children that the schema below
    // requires.
    settings.InputSource = 2;
    std::string text;
    Children children = Settings(settings, &text);
    ASSERT_EQ(18u, children.size());
    const std::pair<const char*, const char*> texts[] = {
        {"XResolution", "300"}, {"YResolution", "600"}, {"XStart", "10"}, {"YStart", "20"},
        {"Width", "2550"}, {"Height", "3300"}, {"Format", "Jpeg"}, {"CompressionQFactor", "85"},
        {"ColorSpace", "Color"}, {"BitDepth", "8"}, {"InputSource", "Adf"}, {"GrayRendering", "NTSC"}};
    // The schema fixes every element's text and their order. AdfOptions must occur exactly twice,
    // each holding one AdfOption of Duplex or SelectSinglePage, and any attribute is allowed on
    // ScanSettings.
    std::string schema = "<?xml version=\"1.0\"?>\n<xs:schema xmlns:xs=\"http://www.w3.org/2001/XMLSchema\" "
                         "targetNamespace=\"" + qvtest::Narrow(SchemaNamespaces::kScan) +
                         "\" elementFormDefault=\"qualified\">\n<xs:element name=\"ScanSettings\"><xs:complexType><xs:sequence>\n";
    for (const auto& [name, value] : texts)
        schema += std::string("<xs:element name=\"") + name + "\" type=\"xs:string\" fixed=\"" + value + "\"/>\n";
    schema += "<xs:element name=\"ToneMap\"><xs:complexType><xs:sequence>\n";
    const std::pair<const char*, const char*> tone[] = {{"Gamma", "1000"}, {"Brightness", "500"}, {"Contrast", "0"},
                                                        {"Highlite", "255"}, {"Shadow", "0"}, {"Threshold", "128"}};
    for (const auto& [name, value] : tone)
        schema += std::string("<xs:element name=\"") + name + "\" type=\"xs:string\" fixed=\"" + value + "\"/>\n";
    schema += "</xs:sequence></xs:complexType></xs:element>\n"
              "<xs:element name=\"SharpeningLevel\" type=\"xs:string\" fixed=\"2\"/>\n"
              "<xs:element name=\"NoiseRemoval\" type=\"xs:string\" fixed=\"0\"/>\n"
              "<xs:element name=\"ContentType\" type=\"xs:string\" fixed=\"Document\"/>\n"
              "<xs:element name=\"AdfOptions\" minOccurs=\"2\" maxOccurs=\"2\"><xs:complexType><xs:sequence>"
              "<xs:element name=\"AdfOption\"><xs:simpleType><xs:restriction base=\"xs:string\">"
              "<xs:enumeration value=\"Duplex\"/><xs:enumeration value=\"SelectSinglePage\"/>"
              "</xs:restriction></xs:simpleType></xs:element></xs:sequence></xs:complexType></xs:element>\n"
              "</xs:sequence><xs:anyAttribute processContents=\"skip\"/></xs:complexType></xs:element>\n</xs:schema>\n";
    // The folder name joins the run's random seed and the fixture's address, so repeated or
    // parallel runs do not share files.
    const std::filesystem::path folder = std::filesystem::temp_directory_path() /
                                         ("qv-scansettings-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
                                          "-" + std::to_string(reinterpret_cast<uintptr_t>(this)));
    std::filesystem::create_directories(folder);
    std::ofstream(folder / "settings.xsd") << schema;
    // Written in binary so the serialized bytes reach xmllint unchanged.
    std::ofstream(folder / "settings.xml", std::ios::binary) << text;
    // Paths are single-quoted for the shell. Stderr is merged in because the validation message is
    // checked, and echo appends the exit status so rc=0 can be checked too. xmllint must be on the
    // PATH.
    const std::string output = RunCommand("xmllint --noout --schema '" + (folder / "settings.xsd").string() + "' '" +
                                          (folder / "settings.xml").string() + "' 2>&1; echo rc=$?");
    EXPECT_NE(std::string::npos, output.find("validates")) << output;
    EXPECT_NE(std::string::npos, output.find("rc=0")) << output;
    // The Duplex option comes first.
    EXPECT_EQ("Duplex\n", RunCommand("xmllint --xpath \"normalize-space(/*/*[local-name()='AdfOptions'][1])\" '" +
                                   (folder / "settings.xml").string() + "'"));
    // Removal is reached even after failed EXPECTs, since none of them abort the test.
    std::filesystem::remove_all(folder);
}

TEST_F(ScanDocuments, SettingsWriterFailures) {
    CScanSettingsDataAdaptorHelper writer;
    Ref<IXmlDocument> document;
    // A null factory is rejected with E_INVALIDARG, and the out document is left null.
    EXPECT_EQ(E_INVALIDARG, writer.GetScanSettingsPayload(nullptr, TypicalSettings(), &document));
    EXPECT_EQ(nullptr, document.get());

    // A factory that answers success without a document.
    struct EmptyFactory : IDisposableImpl, IXmlDocumentFactory {
        QV_IMPLEMENT_IDISPOSABLE
        HRESULT Initialize() override { return S_OK; }
        HRESULT Deserialize(const std::u16string&, const std::u16string&, IXmlDocument**) override { return E_FAIL; }
        HRESULT DeserializeFromText(const std::u16string&, const std::string&, IXmlDocument**) override { return E_FAIL; }
        HRESULT CreateEmptyDocument(const std::u16string&, IXmlDocument** out) override {
            *out = nullptr;
            return S_OK;
        }
    } empty;
    // The factory is a stack object; SetNoAutoDelete(true) is called before its address is handed
    // to the writer.
    empty.SetNoAutoDelete(true);
    // A factory that reports success but returns a null document makes the writer answer
    // E_ACCESSDENIED, and the out pointer stays null.
    EXPECT_EQ(E_ACCESSDENIED, writer.GetScanSettingsPayload(&empty, TypicalSettings(), &document));
    EXPECT_EQ(nullptr, document.get());
}

// The number and height are spliced in unescaped, so malformed integers can be tested. extra lands
// inside BufferInfo after BytesPerLine, which is where the Cooked element is placed.
std::string PreScanPage(const std::string& number, const std::string& height, const std::string& extra = "") {
    return "<s:ScanJob><s:PreScanPage><s:PageNumber>" + number +
           "</s:PageNumber><s:PageState>ReadyToUpload</s:PageState><s:BufferInfo><s:ScanSettings>"
           "<s:Format>Jpeg</s:Format></s:ScanSettings><s:ImageWidth>2550</s:ImageWidth><s:ImageHeight>" +
           height + "</s:ImageHeight><s:BytesPerLine>7650</s:BytesPerLine>" + extra +
           "</s:BufferInfo><s:BinaryURL>/Scan/Jobs/1/Pages/1</s:BinaryURL>"
           "<s:ImageOrientation>Normal</s:ImageOrientation></s:PreScanPage></s:ScanJob>";
}

// Builds a ScanJob for page 2 in state UploadCompleted; lines becomes the raw TotalLines text.
std::string PostScanPage(const std::string& lines) {
    return "<s:ScanJob><s:PostScanPage><s:PageNumber>2</s:PageNumber><s:PageState>UploadCompleted</s:PageState>"
           "<s:TotalLines>" + lines + "</s:TotalLines></s:PostScanPage></s:ScanJob>";
}

class JobDocuments : public ScanDocuments {
protected:
    Ref<IXmlDocument>& Job(const std::string& text) {
        // The document is reset first, so a failed parse leaves null rather than the previous job.
        // The returned reference is m_job itself, so each call replaces what earlier references
        // see.
        m_job.Reset();
        EXPECT_EQ(S_OK, m_cache->Factory()->DeserializeFromText(u"job:Job", text, &m_job));
        return m_job;
    }
    Ref<IXmlDocument> m_job;
};

TEST_F(JobDocuments, PreScanPageWithItsBufferInfo) {
    CScanJobDataAdaptorHelper reader;
    PreScanInfo info;
    // Cooked is preset to true to show that a missing Cooked element leaves the caller's value.
    info.Buffer.Cooked = true;
    // ReadyToUpload reads as 4, Jpeg as 2 and Normal orientation as 1. 4294967295 is the largest
    // height that fits in 32 bits.
    ASSERT_EQ(S_OK, reader.GetPreScanInfo(Job(qvtest::JobDocument("Processing", PreScanPage("1", "4294967295"))).get(), info));
    EXPECT_EQ(1, info.PageNumber);
    EXPECT_EQ(4, info.PageState);  // ReadyToUpload
    EXPECT_EQ(2550u, info.Buffer.ImageWidth);
    EXPECT_EQ(4294967295u, info.Buffer.ImageHeight);  // large values that fit are kept
    EXPECT_EQ(7650u, info.Buffer.BytesPerLine);
    EXPECT_TRUE(info.Buffer.Cooked);  // no Cooked element: the caller's value
    EXPECT_EQ(2, info.Format);
    EXPECT_EQ(u"/Scan/Jobs/1/Pages/1", info.BinaryURL);
    EXPECT_EQ(1, info.ImageOrientation);

    EXPECT_EQ(S_OK, reader.GetPreScanInfo(
                        Job(qvtest::JobDocument("Processing", PreScanPage("1", "10", "<s:Cooked>disabled</s:Cooked>"))).get(),
                        info));
    EXPECT_FALSE(info.Buffer.Cooked);
    EXPECT_EQ(S_OK, reader.GetPreScanInfo(
                        Job(qvtest::JobDocument("Processing", PreScanPage("1", "10", "<s:Cooked>enabled</s:Cooked>"))).get(),
                        info));
    EXPECT_TRUE(info.Buffer.Cooked);
    // An unknown Cooked text reads as false; the later mappings decide the result.
    EXPECT_EQ(S_OK, reader.GetPreScanInfo(
                        Job(qvtest::JobDocument("Processing", PreScanPage("1", "10", "<s:Cooked>on</s:Cooked>"))).get(),
                        info));
    EXPECT_FALSE(info.Buffer.Cooked);
    // Read on its own, the BufferInfo reader answers E_INVALIDARG for the unknown text, while the
    // job reader above still gave S_OK. In both cases the flag ends false.
    CBufferInfoDataAdaptorHelper buffer;
    Ref<IXmlDocument> bufferInfo;
    ASSERT_EQ(S_OK, m_cache->Factory()->DeserializeFromText(
                        u"scan:BufferInfo", qvtest::ScanDocument("BufferInfo", "<scan:Cooked>on</scan:Cooked>"), &bufferInfo));
    ScanBufferInfo record;
    record.Cooked = true;
    EXPECT_EQ(E_INVALIDARG,
              buffer.GetBufferInfo(bufferInfo->GetDocument<QVScanXml::CQVScanXml>().BufferInfo.first(), record));
    EXPECT_FALSE(record.Cooked);
}

TEST_F(JobDocuments, PostScanPage) {
    CScanJobDataAdaptorHelper reader;
    PostScanInfo info;
    // UploadCompleted reads as 5, and 4294967295 fits in TotalLines.
    ASSERT_EQ(S_OK, reader.GetPostScanInfo(Job(qvtest::JobDocument("Completed", PostScanPage("4294967295"))).get(), info));
    EXPECT_EQ(2, info.PageNumber);
    EXPECT_EQ(5, info.PageState);
    EXPECT_EQ(4294967295u, info.TotalLines);
    PreScanInfo pre;
    // m_job now holds the post-scan page, so asking it for pre-scan information gives information
    // not supplied.
    EXPECT_EQ(E_SM_INFORMATIONNOTSUPPLIED, reader.GetPreScanInfo(m_job.get(), pre));
}

// Integers of the job document that are malformed or outside their field give information not
// supplied; the fields read before keep their new values and the later ones the caller's.
TEST_F(JobDocuments, MalformedIntegersGiveInformationNotSupplied) {
    // Every case starts the four fields at 9, and the expected values show the read order: page
    // number, width, height, then bytes per line. A bad height leaves page 3 and width 2550
    // written while the height and bytes per line keep 9; a bad page number leaves all four at 9.
    struct Case {
        const char* name;
        std::string number, height;
        LONG pageNumber;
        ULONG width, height32, bytesPerLine;
    } cases[] = {
        {"height beyond 32 bits", "3", "4294967296", 3, 2550, 9, 9},
        {"negative height", "3", "-1", 3, 2550, 9, 9},
        {"height with a letter", "3", "33OO", 3, 2550, 9, 9},
        {"empty height", "3", "", 3, 2550, 9, 9},
        {"negative page number", "-1", "10", 9, 9, 9, 9},
        {"page number beyond 31 bits", "2147483648", "10", 9, 9, 9, 9},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CScanJobDataAdaptorHelper reader;
        PreScanInfo info;
        info.PageNumber = 9;
        info.Buffer.ImageWidth = info.Buffer.ImageHeight = info.Buffer.BytesPerLine = 9;
        // 4294967296 is one past the 32-bit unsigned maximum and 2147483648 is one past the signed
        // maximum, so both are outside their fields.
        EXPECT_EQ(E_SM_INFORMATIONNOTSUPPLIED,
                  reader.GetPreScanInfo(Job(qvtest::JobDocument("Processing", PreScanPage(c.number, c.height))).get(), info));
        EXPECT_EQ(c.pageNumber, info.PageNumber);
        EXPECT_EQ(c.width, info.Buffer.ImageWidth);
        EXPECT_EQ(c.height32, info.Buffer.ImageHeight);
        EXPECT_EQ(c.bytesPerLine, info.Buffer.BytesPerLine);
        // BinaryURL stays empty in every case, so it is not filled before the failing field stops
        // the read.
        EXPECT_EQ(u"", info.BinaryURL);
    }
    CScanJobDataAdaptorHelper reader;
    PostScanInfo post;
    post.TotalLines = 9;
    EXPECT_EQ(E_SM_INFORMATIONNOTSUPPLIED,
              reader.GetPostScanInfo(Job(qvtest::JobDocument("Completed", PostScanPage("1e3"))).get(), post));
    EXPECT_EQ(2, post.PageNumber);
    EXPECT_EQ(9u, post.TotalLines);
}

TEST_F(JobDocuments, TheScanJobIsFoundInTheOpenContentByLocalName) {
    const std::string page = PreScanPage("1", "10");
    const std::string jobs = qvtest::Narrow(SchemaNamespaces::kJobs);
    // The match is on the exact local name, case-sensitive, so Scanjob and ScanJobs are missed. An
    // unprefixed element in the scan namespace is still found.
    struct Case {
        const char* name;
        std::string text;
        bool found;
    } cases[] = {
        {"after the four leading children", qvtest::JobDocument("Processing", page), true},
        {"after the optional children",
         qvtest::JobDocument("Processing", "<j:JobPercentageComplete>5</j:JobPercentageComplete><j:JobSource>x</j:JobSource>" + page),
         true},
        {"without a prefix",
         qvtest::JobDocument("Processing",
                             std::regex_replace(std::regex_replace(page, std::regex("<s:ScanJob>"),
                                                                   "<ScanJob xmlns=\"" + qvtest::Narrow(SchemaNamespaces::kScan) + "\">"),
                                                std::regex("</s:ScanJob>"), "</ScanJob>")),
         true},
        {"another letter case", qvtest::JobDocument("Processing", std::regex_replace(page, std::regex("s:ScanJob"), "s:Scanjob")), false},
        {"a longer name", qvtest::JobDocument("Processing", std::regex_replace(page, std::regex("s:ScanJob"), "s:ScanJobs")), false},
        {"at index 3", "<?xml version=\"1.0\"?><j:Job xmlns:j=\"" + jobs + "\" xmlns:s=\"" +
                           qvtest::Narrow(SchemaNamespaces::kScan) +
                           "\"><j:JobUrl>/x</j:JobUrl><j:JobCategory>Scan</j:JobCategory><j:JobState>Processing</j:JobState>" +
                           page + "</j:Job>",
         false},
    };
    // The hand-built last case has only three leading children, JobUrl, JobCategory and JobState,
    // which puts the ScanJob at index 3, where it is not found.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CJobDataAdaptorHelper helper;
        Ref<IXmlDocument>& job = Job(c.text);
        if (c.found) {
            EXPECT_TRUE(static_cast<bool>(helper.AccessScanJob(job.get())));
        } else {
            EXPECT_THROW(helper.AccessScanJob(job.get()), CXmlNotAccessibleException);
            PreScanInfo info;
            // When the ScanJob is missed, the pre-scan reader turns the exception into information
            // not supplied instead of letting it escape.
            EXPECT_EQ(E_SM_INFORMATIONNOTSUPPLIED, CScanJobDataAdaptorHelper().GetPreScanInfo(job.get(), info));
        }
    }
    CJobDataAdaptorHelper helper;
    // A null document throws the same exception as a missing element.
    EXPECT_THROW(helper.AccessScanJob(nullptr), CXmlNotAccessibleException);

    // This job has no open content, so HasXsAnyElement(4) gives E_FAIL and GetXsAnyElement throws
    // with a message naming ScanJob.
    QVBrixXml::CQVBrixXml binding = Job(qvtest::JobDocument("Processing", "")).get()->GetDocument<QVBrixXml::CQVBrixXml>();
    CJobWithScanJobElement element(binding.Job.first());
    EXPECT_EQ(E_FAIL, element.HasXsAnyElement(4));
    try {
        element.GetXsAnyElement();
        ADD_FAILURE() << "no exception";
    } catch (const altova::DataSourceUnavailableException& e) {
        EXPECT_EQ(u"Unable to access xs:any element named \"ScanJob\"", e.message());
    }
    // Only the text up to the first colon is removed, so a:b:Job keeps b:Job. A name without a
    // colon comes back unchanged.
    EXPECT_EQ(u"b:Job", CJobWithScanJobElement::StripNamespacePrefix(u"a:b:Job"));
    EXPECT_EQ(u"ScanJob", CJobWithScanJobElement::StripNamespacePrefix(u"ScanJob"));
}

TEST_F(ScanDocuments, ScanStatus) {
    // ScannerState Idle reads 1, BusyWithScanJob 2, and an unknown value 0 with S_OK. AdfState
    // Empty reads 2, Loaded 3, and an unknown value 0 with E_INVALIDARG; a missing AdfState leaves
    // the caller's value.
    struct Case {
        const char* name;
        std::string body;
        HRESULT result;
        LONG scanner, adf;
    } cases[] = {
        {"busy without feeder state", "<scan:ScannerState>BusyWithScanJob</scan:ScannerState>", S_OK, 2, 9},
        {"idle and empty", "<scan:ScannerState>Idle</scan:ScannerState><scan:AdfState>Empty</scan:AdfState>", S_OK, 1, 2},
        {"unknown scanner state, feeder decides",
         "<scan:ScannerState>Sleeping</scan:ScannerState><scan:AdfState>Loaded</scan:AdfState>", S_OK, 0, 3},
        {"unknown feeder state", "<scan:ScannerState>Idle</scan:ScannerState><scan:AdfState>Gone</scan:AdfState>",
         E_INVALIDARG, 1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Ref<IXmlDocument> document;
        ASSERT_EQ(S_OK, m_cache->Factory()->DeserializeFromText(u"scan:ScanStatus", qvtest::ScanDocument("ScanStatus", c.body),
                                                               &document));
        CScanStatusDataAdaptorHelper reader;
        ScanStatusInfo info;
        // Both fields start at 9, so untouched fields can be told apart from written ones.
        info.ScannerState = info.AdfState = 9;
        EXPECT_EQ(c.result, reader.GetScanStatus(document.get(), info));
        EXPECT_EQ(c.scanner, info.ScannerState);
        EXPECT_EQ(c.adf, info.AdfState);
    }
    Ref<IXmlDocument> caps;
    // A ScanCaps document holds no ScanStatus, which gives information not supplied, whereas a
    // null document is an invalid argument.
    ASSERT_EQ(S_OK, m_cache->Factory()->DeserializeFromText(u"scan:ScanCaps", qvtest::ReadProfile("platen/Scan/ScanCaps.xml"), &caps));
    ScanStatusInfo info;
    EXPECT_EQ(E_SM_INFORMATIONNOTSUPPLIED, CScanStatusDataAdaptorHelper().GetScanStatus(caps.get(), info));
    EXPECT_EQ(E_INVALIDARG, CScanStatusDataAdaptorHelper().GetScanStatus(static_cast<IXmlDocument*>(nullptr), info));
}

// The adaptor's questions about a job at its URL and about the scanner.
TEST_F(JobDocuments, AdaptorJobPageAndScannerStates) {
    Ref<CScanDataAdaptor> adaptor;
    *&adaptor = new CScanDataAdaptor(m_cache, nullptr);
    // The new adaptor is stored through the Ref's address and then given its reference with
    // AddRef.
    adaptor->AddRef();
    // The cache serves these job texts by URL. Processing, ProcessingError, Blocked, Canceled and
    // Completed read as job states 1, 2, 3, 5 and 6 in the checks below.
    m_cache->texts[u"/Jobs/processing"] = qvtest::JobDocument("Processing", PreScanPage("1", "10"));
    m_cache->texts[u"/Jobs/blocked"] = qvtest::JobDocument("Blocked", PreScanPage("1", "10"));
    m_cache->texts[u"/Jobs/cancelled"] = qvtest::JobDocument("Canceled", PostScanPage("10"));
    m_cache->texts[u"/Jobs/completed"] = qvtest::JobDocument("Completed", PostScanPage("10"));
    m_cache->texts[u"/Jobs/error"] = qvtest::JobDocument("ProcessingError", PostScanPage("10"));
    m_cache->texts[u"/Jobs/broken"] = qvtest::JobDocument("Completed", PostScanPage("ten"));

    LONG job = -1, page = -1;
    EXPECT_EQ(S_OK, adaptor->GetJobAndPageState(u"/Jobs/processing", &job, &page));
    EXPECT_EQ(1, job);
    EXPECT_EQ(4, page);
    EXPECT_EQ(S_OK, adaptor->GetJobAndPageState(u"/Jobs/blocked", &job, &page));
    EXPECT_EQ(3, job);
    // A Blocked job reports page state 0 even though its PreScanPage says ReadyToUpload.
    EXPECT_EQ(0, page);
    EXPECT_EQ(S_OK, adaptor->GetJobAndPageState(u"/Jobs/error", &job, &page));
    EXPECT_EQ(2, job);
    EXPECT_EQ(5, page);
    // The text ten in TotalLines makes the whole job-and-page query fail with information not
    // supplied.
    EXPECT_EQ(E_SM_INFORMATIONNOTSUPPLIED, adaptor->GetJobAndPageState(u"/Jobs/broken", &job, &page));

    PostScanInfo post;
    post.PageNumber = 7;
    // For a canceled job the call succeeds with job state 5 and resets PageNumber from 7 to 0. A
    // ProcessingError job gives E_FAIL.
    EXPECT_EQ(S_OK, adaptor->GetPostScanInfo(u"/Jobs/cancelled", &job, &post));
    EXPECT_EQ(5, job);
    EXPECT_EQ(0, post.PageNumber);
    EXPECT_EQ(E_FAIL, adaptor->GetPostScanInfo(u"/Jobs/error", &job, &post));
    EXPECT_EQ(S_OK, adaptor->GetPostScanInfo(u"/Jobs/completed", &job, &post));
    EXPECT_EQ(10u, post.TotalLines);

    PreScanInfo pre;
    pre.PageNumber = 7;
    // A completed job holds a post-scan page, so GetPreScanInfo still succeeds with job state 6
    // but leaves PageNumber at the caller's 7.
    EXPECT_EQ(S_OK, adaptor->GetPreScanInfo(u"/Jobs/completed", &job, &pre));
    EXPECT_EQ(6, job);
    EXPECT_EQ(7, pre.PageNumber);
    EXPECT_EQ(S_OK, adaptor->GetPreScanInfo(u"/Jobs/processing", &job, &pre));
    EXPECT_EQ(1, pre.PageNumber);

    // The adaptor fetches the status by its resource name. BusyWithCopyJob reads as 8, and a
    // missing AdfState gives 1 here, unlike the helper, which leaves the field as it was.
    m_cache->texts[u"scan:ScanStatus"] = qvtest::ScanDocument("ScanStatus", "<scan:ScannerState>BusyWithCopyJob</scan:ScannerState>");
    LONG state = 0;
    EXPECT_EQ(S_OK, adaptor->GetScannerState(&state));
    EXPECT_EQ(8, state);
    EXPECT_EQ(S_OK, adaptor->GetAdfState(&state));
    EXPECT_EQ(1, state);  // no AdfState element

    // A failing fetch code is passed back unchanged by both the job and the scanner queries, and
    // the job state is set to 0.
    m_cache->fetchResult = static_cast<HRESULT>(0x80190194u);
    EXPECT_EQ(static_cast<HRESULT>(0x80190194u), adaptor->GetJobAndPageState(u"/Jobs/processing", &job, &page));
    EXPECT_EQ(0, job);
    EXPECT_EQ(static_cast<HRESULT>(0x80190194u), adaptor->GetScannerState(&state));
}

TEST_F(ScanDocuments, AdaptorRegistersTheScanResources) {
    // With job:Job refused, Initialize fails, yet ScanCaps and Status are already registered at
    // the paths checked below.
    m_cache->texts[u"brix:zqBrixDiscoveryTree"] = qvtest::ReadProfile("common/DevMgmt/DiscoveryTree.xml");
    m_cache->refused.insert(u"job:Job");
    Ref<CScanDataAdaptor> adaptor;
    *&adaptor = new CScanDataAdaptor(m_cache, nullptr);
    adaptor->AddRef();
    EXPECT_EQ(E_FAIL, adaptor->Initialize(nullptr));
    EXPECT_EQ(u"/Scan/ScanCaps.xml", m_cache->registered[u"scan:ScanCaps"]);
    EXPECT_EQ(u"/Scan/Status", m_cache->registered[u"scan:ScanStatus"]);
    EXPECT_EQ(0u, m_cache->registered.count(u"job:Job"));
    // Once the refusal is lifted, a second Initialize on the same adaptor succeeds and registers
    // job:Job.
    m_cache->refused.clear();
    EXPECT_EQ(S_OK, adaptor->Initialize(nullptr));
    EXPECT_EQ(1u, m_cache->registered.count(u"job:Job"));

    // Without a discovery tree nothing is registered.
    m_cache->registered.clear();
    // Clearing the texts removes the discovery tree as well, so Initialize returns a failure code.
    m_cache->texts.clear();
    EXPECT_NE(S_OK, adaptor->Initialize(nullptr));
    EXPECT_TRUE(m_cache->registered.empty());
}

}  // namespace
