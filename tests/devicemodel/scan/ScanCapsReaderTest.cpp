// The ScanCaps reader and the scan data adaptor's capability questions over the emulator's
// profile documents and hostile variants of them: colour entries, resolutions, per-source values,
// feeder options, and integers that are malformed or out of their element's range.
#include "devicemodel/DeviceModelErrors.h"
#include "devicemodel/scan/ScanDataAdaptor.h"
#include "devicemodel/scan/ScanDataAdaptorScanCapsHelper.h"
#include "tests/devicemodel/documents/DocumentTestSupport.h"
#include "tests/devicemodel/scan/ScanTestSupport.h"

#include <gtest/gtest.h>

#include <functional>
#include <regex>
#include <string>
#include <vector>

namespace {

using namespace QVDeviceModel;
using qvtest::CannedCache;
using qvtest::Ref;

// Serves ScanCaps texts from a canned cache, starting with the duplex profile. A reader fetches
// through the cache on each question, so a text served later is what the next question reads, even
// for a reader made before it.
class ScanCapsReader : public ::testing::Test {
protected:
    void SetUp() override {
        m_cache = new CannedCache();
        m_cache->AddRef();
        Serve(qvtest::ReadProfile("duplex/Scan/ScanCaps.xml"));
    }
    void TearDown() override { m_cache->Dispose(); }
    // Replaces the text the cache returns for scan:ScanCaps.
    void Serve(const std::string& text) { m_cache->texts[u"scan:ScanCaps"] = text; }
    // The duplex profile with the first match of `pattern` replaced.
    void ServeEdited(const std::string& pattern, const std::string& replacement) {
        // Always starts from the duplex profile, whatever was served before; a pattern with
        // [\s\S]* is greedy and runs from the first opening tag to the last closing one.
        Serve(std::regex_replace(qvtest::ReadProfile("duplex/Scan/ScanCaps.xml"), std::regex(pattern), replacement,
                                 std::regex_constants::format_first_only));
    }

    CannedCache* m_cache = nullptr;
};

// Gives a braced list a type and shields its commas inside parentheses, so it can go into
// EXPECT_EQ, whose arguments are split at bare commas.
std::vector<LONG> L(std::initializer_list<LONG> values) { return values; }

// The list is replaced, not appended to: it starts with one stale entry and holds exactly the
// three document entries, colour types 1, 2 and 4 in document order, after each of two calls.
TEST_F(ScanCapsReader, ColorEntriesInDocumentOrderReplacingTheList) {
    CScanDataAdaptorScanCapsHelper reader(m_cache);
    std::vector<ColorEntryInfo> entries(1);
    ASSERT_EQ(S_OK, reader.GetColorEntries(entries));
    ASSERT_EQ(3u, entries.size());
    EXPECT_EQ(1, entries[0].ColorType);  // K1
    EXPECT_EQ(L({1}), entries[0].Formats);
    EXPECT_EQ(L({6}), entries[0].ImageTransforms);
    EXPECT_TRUE(entries[0].GrayRenderings.empty());
    EXPECT_EQ(2, entries[1].ColorType);  // Gray8
    EXPECT_EQ(L({1, 2}), entries[1].Formats);
    EXPECT_EQ(L({1, 2}), entries[1].ImageTransforms);
    EXPECT_EQ(L({1, 3}), entries[1].GrayRenderings);
    EXPECT_EQ(4, entries[2].ColorType);  // Color8
    EXPECT_EQ(L({1, 2, 3}), entries[2].ImageTransforms);
    ASSERT_EQ(S_OK, reader.GetColorEntries(entries));
    EXPECT_EQ(3u, entries.size());
}

TEST_F(ScanCapsReader, ColorEntryEdgeCases) {
    CScanDataAdaptorScanCapsHelper reader(m_cache);
    std::vector<ColorEntryInfo> entries;
    // An unknown format is listed as 0 and the call still succeeds; a letter-case variant of a
    // colour type reads as 0.
    ServeEdited("<scan:Format>Jpeg</scan:Format>", "<scan:Format>Jpeg2000</scan:Format>");
    // The unknown Jpeg2000 stands as 0 at its position, after the known format 1.
    ASSERT_EQ(S_OK, reader.GetColorEntries(entries));
    EXPECT_EQ(L({1, 0}), entries[1].Formats);
    ServeEdited("<scan:ColorType>Gray8</scan:ColorType>", "<scan:ColorType>gray8</scan:ColorType>");
    ASSERT_EQ(S_OK, reader.GetColorEntries(entries));
    // Colour type names match with letter case, so gray8 reads as 0 while the call succeeds.
    EXPECT_EQ(0, entries[1].ColorType);
    // No ColorEntries, or an empty one: the information is not supplied and the list is empty.
    ServeEdited("<scan:ColorEntries>[\\s\\S]*</scan:ColorEntries>", "");
    // The entries from the previous call are cleared as well.
    EXPECT_EQ(E_SM_INFORMATIONNOTSUPPLIED, reader.GetColorEntries(entries));
    EXPECT_TRUE(entries.empty());
    ServeEdited("<scan:ColorEntries>[\\s\\S]*</scan:ColorEntries>", "<scan:ColorEntries/>");
    EXPECT_EQ(E_SM_INFORMATIONNOTSUPPLIED, reader.GetColorEntries(entries));
}

// Resolutions are appended, unlike colour entries: source 1 gives 5 records and a second call
// makes 10. Sources 3 and 0 are not supplied and leave the 3 feeder records alone.
TEST_F(ScanCapsReader, ResolutionsPerSourceAppendingToTheList) {
    CScanDataAdaptorScanCapsHelper reader(m_cache);
    std::vector<ResolutionInfo> list;
    ASSERT_EQ(S_OK, reader.GetResolutions(1, list));
    ASSERT_EQ(5u, list.size());
    EXPECT_EQ(75, list[0].XResolution);
    EXPECT_EQ(1200, list[4].YResolution);
    EXPECT_EQ(1, list[4].NumCcd);
    EXPECT_EQ(L({1, 2, 4}), list[4].ColorTypes);
    ASSERT_EQ(S_OK, reader.GetResolutions(1, list));
    EXPECT_EQ(10u, list.size());
    list.clear();
    ASSERT_EQ(S_OK, reader.GetResolutions(2, list));
    EXPECT_EQ(3u, list.size());
    EXPECT_EQ(E_SM_INFORMATIONNOTSUPPLIED, reader.GetResolutions(3, list));
    EXPECT_EQ(E_SM_INFORMATIONNOTSUPPLIED, reader.GetResolutions(0, list));
    EXPECT_EQ(3u, list.size());

    Serve(qvtest::ReadProfile("platen/Scan/ScanCaps.xml"));
    EXPECT_EQ(E_SM_INFORMATIONNOTSUPPLIED, reader.GetResolutions(2, list));
    // ServeEdited edits the duplex profile again, not the platen one just served. Only the first
    // NumCcd goes, so the first record reads 0 and the second keeps 1.
    ServeEdited("<scan:NumCcd>1</scan:NumCcd>", "");
    list.clear();
    ASSERT_EQ(S_OK, reader.GetResolutions(1, list));
    EXPECT_EQ(0, list[0].NumCcd);
    EXPECT_EQ(1, list[1].NumCcd);
}

// Each getter takes an input source and writes one value: source 1 reads the platen values and 2
// the feeder values of the duplex profile, while any other source is not supplied and leaves the
// preset -7.
TEST_F(ScanCapsReader, ValuesOfTheSelectedSource) {
    CScanDataAdaptorScanCapsHelper reader(m_cache);
    using Getter = HRESULT (CScanDataAdaptorScanCapsHelper::*)(LONG, LONG&);
    struct Case {
        const char* name;
        Getter getter;
        LONG source;
        HRESULT result;
        LONG value;
    } cases[] = {
        {"MaxXRes platen", &CScanDataAdaptorScanCapsHelper::GetMaxXRes, 1, S_OK, 1200},
        {"MaxYRes platen", &CScanDataAdaptorScanCapsHelper::GetMaxYRes, 1, S_OK, 1200},
        {"MinXRes platen", &CScanDataAdaptorScanCapsHelper::GetMinXRes, 1, S_OK, 75},
        {"MinYRes platen", &CScanDataAdaptorScanCapsHelper::GetMinYRes, 1, S_OK, 75},
        {"MaxWidth platen", &CScanDataAdaptorScanCapsHelper::GetMaxWidth, 1, S_OK, 2550},
        {"MinWidth platen", &CScanDataAdaptorScanCapsHelper::GetMinWidth, 1, S_OK, 8},
        {"MaxHeight platen", &CScanDataAdaptorScanCapsHelper::GetMaxHeight, 1, S_OK, 3508},
        {"MinHeight platen", &CScanDataAdaptorScanCapsHelper::GetMinHeight, 1, S_OK, 8},
        {"MaxXRes feeder", &CScanDataAdaptorScanCapsHelper::GetMaxXRes, 2, S_OK, 600},
        {"MaxHeight feeder", &CScanDataAdaptorScanCapsHelper::GetMaxHeight, 2, S_OK, 4200},
        {"MaxXRes none", &CScanDataAdaptorScanCapsHelper::GetMaxXRes, 0, E_SM_INFORMATIONNOTSUPPLIED, -7},
        {"MaxWidth other", &CScanDataAdaptorScanCapsHelper::GetMaxWidth, 3, E_SM_INFORMATIONNOTSUPPLIED, -7},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LONG value = -7;
        EXPECT_EQ(c.result, (reader.*c.getter)(c.source, value));
        EXPECT_EQ(c.value, value);
    }
    std::u16string model;
    ASSERT_EQ(S_OK, reader.GetModelName(model));
    EXPECT_EQ(u"ZQ Inkjet 3000", model);
    LONG pages = 0;
    ASSERT_EQ(S_OK, reader.GetMaxAdfPages(pages));
    EXPECT_EQ(50, pages);
    // Options are appended after the 9 already in the list.
    std::vector<LONG> options{9};
    ASSERT_EQ(S_OK, reader.GetInputSourceOptions(1, options));
    EXPECT_EQ(L({9, 1, 4}), options);

    // A missing element leaves the value alone.
    ServeEdited("<scan:MinHeight>8</scan:MinHeight>", "");
    LONG value = -7;
    EXPECT_EQ(E_SM_INFORMATIONNOTSUPPLIED, reader.GetMinHeight(1, value));
    EXPECT_EQ(-7, value);
    // An unknown option reads as 0 in place of the one it replaced, and the call still succeeds.
    ServeEdited("<scan:InputSourceOption>Preview</scan:InputSourceOption>", "<scan:InputSourceOption>Zoom</scan:InputSourceOption>");
    options.clear();
    ASSERT_EQ(S_OK, reader.GetInputSourceOptions(1, options));
    EXPECT_EQ(L({0, 4}), options);
}

// Each case reads a profile, optionally edited, and a fresh reader answers both feeder questions.
// The outputs are preset to true and 0, yet failing cases report false and both extents read 5
// whenever the duplexer's extents are not used, so the reader writes its outputs even when it
// fails. Removing the duplexer element still gives a duplex answer of true, while removing
// AdfOptions gives not supplied, so the duplex answer comes from the feeder options.
TEST_F(ScanCapsReader, FeederOptions) {
    struct Case {
        const char* name;
        const char* profile;
        const char* pattern;      // edited in the profile, when not null
        const char* replacement;
        HRESULT duplexResult;
        bool duplex;
        LONG width, height;
        HRESULT singleResult;
        bool single;
    } cases[] = {
        {"duplex", "duplex", nullptr, nullptr, S_OK, true, 2550, 3508, S_OK, true},
        {"feeder", "feeder", nullptr, nullptr, S_OK, false, 5, 5, S_OK, true},
        {"platen only", "platen", nullptr, nullptr, E_SM_INFORMATIONNOTSUPPLIED, false, 5, 5,
         E_SM_INFORMATIONNOTSUPPLIED, false},
        {"no AdfOptions", "duplex", "<scan:AdfOptions>[\\s\\S]*</scan:AdfOptions>", "", E_SM_INFORMATIONNOTSUPPLIED,
         false, 5, 5, E_SM_INFORMATIONNOTSUPPLIED, false},
        {"duplex without duplexer", "duplex", "<scan:AdfDuplexer>[\\s\\S]*</scan:AdfDuplexer>", "", S_OK, true, 5, 5,
         S_OK, true},
        {"unknown last option", "feeder", "<scan:AdfOption>SelectSinglePage</scan:AdfOption>",
         "<scan:AdfOption>Staple</scan:AdfOption>", E_INVALIDARG, false, 5, 5, E_INVALIDARG, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string text = qvtest::ReadProfile(std::string(c.profile) + "/Scan/ScanCaps.xml");
        // Without format_first_only, std::regex_replace replaces every match.
        if (c.pattern) text = std::regex_replace(text, std::regex(c.pattern), c.replacement);
        Serve(text);
        CScanDataAdaptorScanCapsHelper reader(m_cache);
        bool duplex = true, single = true;
        LONG width = 0, height = 0;
        EXPECT_EQ(c.duplexResult, reader.GetDuplexInfo(duplex, width, height));
        EXPECT_EQ(c.duplex, duplex);
        EXPECT_EQ(c.width, width);
        EXPECT_EQ(c.height, height);
        EXPECT_EQ(c.singleResult, reader.IsSinglePageSupported(single));
        EXPECT_EQ(c.single, single);
    }
}

// Numbers the device sends are checked against their element's type: a malformed one, or one
// that does not fit the field, reads as information not supplied and leaves the value alone;
// blanks around a number and a leading "+" are valid, and so are large values that fit.
TEST_F(ScanCapsReader, MalformedAndOutOfRangeIntegersGiveInformationNotSupplied) {
    struct Case {
        const char* text;
        HRESULT result;
        LONG value;
    } cases[] = {
        {"abc", E_SM_INFORMATIONNOTSUPPLIED, -7},
        {"", E_SM_INFORMATIONNOTSUPPLIED, -7},
        {"12.5", E_SM_INFORMATIONNOTSUPPLIED, -7},
        {"0x258", E_SM_INFORMATIONNOTSUPPLIED, -7},
        {"-1", E_SM_INFORMATIONNOTSUPPLIED, -7},  // a non-negative integer
        {"2147483648", E_SM_INFORMATIONNOTSUPPLIED, -7},
        {"4294967296", E_SM_INFORMATIONNOTSUPPLIED, -7},
        {"99999999999999999999999999", E_SM_INFORMATIONNOTSUPPLIED, -7},
        {" 600 ", S_OK, 600},
        {"+600", S_OK, 600},
        {"2147483647", S_OK, 2147483647},
    };
    // Each text goes into the platen's MaxOpticalXResolution and a fresh reader is asked for
    // source 1's maximum; 2147483648 is one past the largest LONG, so it fails while 2147483647
    // fits.
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string("\"") + c.text + "\"");
        ServeEdited("<scan:MaxOpticalXResolution>1200</scan:MaxOpticalXResolution>",
                    std::string("<scan:MaxOpticalXResolution>") + c.text + "</scan:MaxOpticalXResolution>");
        CScanDataAdaptorScanCapsHelper reader(m_cache);
        LONG value = -7;
        EXPECT_EQ(c.result, reader.GetMaxXRes(1, value));
        EXPECT_EQ(c.value, value);
    }

    // In a list, the records read before the malformed one are kept.
    ServeEdited("<scan:XResolution>150</scan:XResolution>", "<scan:XResolution>15O</scan:XResolution>");
    CScanDataAdaptorScanCapsHelper reader(m_cache);
    std::vector<ResolutionInfo> list;
    EXPECT_EQ(E_SM_INFORMATIONNOTSUPPLIED, reader.GetResolutions(1, list));
    ASSERT_EQ(1u, list.size());
    EXPECT_EQ(75, list[0].XResolution);

    // The feeder's capacity and duplex extents: any 32-bit integer, nothing beyond. A malformed
    // extent keeps its preset and does not change the duplex answer, which does not use it.
    ServeEdited("<scan:FeederCapacity>50</scan:FeederCapacity>", "<scan:FeederCapacity>4294967295</scan:FeederCapacity>");
    // 4294967295 does not fit a signed 32-bit integer, so the capacity is not supplied and pages
    // keeps -7.
    LONG pages = -7;
    EXPECT_EQ(E_SM_INFORMATIONNOTSUPPLIED, reader.GetMaxAdfPages(pages));
    EXPECT_EQ(-7, pages);
    // Only the height is spoiled: the answer stays S_OK and true, the width reads 2550 and the
    // height keeps the preset 5.
    ServeEdited("<scan:AdfDuplexMaxHeight>3508</scan:AdfDuplexMaxHeight>",
                "<scan:AdfDuplexMaxHeight>tall</scan:AdfDuplexMaxHeight>");
    bool duplex = false;
    LONG width = 0, height = 0;
    EXPECT_EQ(S_OK, reader.GetDuplexInfo(duplex, width, height));
    EXPECT_TRUE(duplex);
    EXPECT_EQ(2550, width);
    EXPECT_EQ(5, height);
}

// A cache failure is passed back unchanged and empties the colour list; a successful fetch with no
// document gives E_ACCESSDENIED; a document of another binding gives not supplied and leaves the
// value alone.
TEST_F(ScanCapsReader, CacheFailuresAndOtherDocuments) {
    CScanDataAdaptorScanCapsHelper reader(m_cache);
    std::vector<ColorEntryInfo> entries(2);
    std::vector<ResolutionInfo> list;
    LONG value = -7;
    m_cache->fetchResult = E_SM_RESOURCENOTREGISTERED;
    EXPECT_EQ(E_SM_RESOURCENOTREGISTERED, reader.GetColorEntries(entries));
    EXPECT_TRUE(entries.empty());
    EXPECT_EQ(E_SM_RESOURCENOTREGISTERED, reader.GetMaxXRes(1, value));
    m_cache->fetchResult = S_OK;
    m_cache->texts.clear();  // success without a document
    EXPECT_EQ(E_ACCESSDENIED, reader.GetResolutions(1, list));
    EXPECT_EQ(E_ACCESSDENIED, reader.GetMaxXRes(1, value));
    // A job document where the ScanCaps should be: a document of another binding.
    Serve(qvtest::JobDocument("Processing", ""));
    // The served text is parsed under the job binding, so the reader gets a job document for its
    // ScanCaps question.
    m_cache->parseAs[u"scan:ScanCaps"] = u"job:Job";
    EXPECT_EQ(E_SM_INFORMATIONNOTSUPPLIED, reader.GetMaxXRes(1, value));
    EXPECT_EQ(-7, value);
}

// The adaptor's input source: none selected at first, kept when its selection fails.
TEST_F(ScanCapsReader, AdaptorSelectsTheSourceOfItsQuestions) {
    Ref<CScanDataAdaptor> held;
    *&held = new CScanDataAdaptor(m_cache, nullptr);
    CScanDataAdaptor* adaptor = held.get();
    adaptor->AddRef();
    LONG value = -7;
    // No source is selected yet, so a source-dependent question is not supplied, while the model
    // name and page count, which take no source, succeed.
    EXPECT_EQ(E_SM_INFORMATIONNOTSUPPLIED, adaptor->GetMaxXRes(&value));
    std::u16string model;
    EXPECT_EQ(S_OK, adaptor->GetModelName(&model));
    LONG pages = 0;
    EXPECT_EQ(S_OK, adaptor->GetMaxAdfPages(&pages));
    // Source 2 is the feeder, whose maximum X resolution is 600.
    EXPECT_EQ(S_OK, adaptor->SetInputSource(2));
    EXPECT_EQ(S_OK, adaptor->GetMaxXRes(&value));
    EXPECT_EQ(600, value);

    Serve(qvtest::ReadProfile("platen/Scan/ScanCaps.xml"));
    // The platen profile has no source 2, so its selection fails; the earlier selection 2 stays,
    // and questions about it remain unanswered until source 1 is chosen.
    EXPECT_EQ(E_SM_INFORMATIONNOTSUPPLIED, adaptor->SetInputSource(2));
    EXPECT_EQ(2, adaptor->GetInputSource());
    EXPECT_EQ(E_SM_INFORMATIONNOTSUPPLIED, adaptor->GetMaxWidth(&value));
    EXPECT_EQ(S_OK, adaptor->SetInputSource(1));
    EXPECT_EQ(S_OK, adaptor->GetMaxWidth(&value));
    EXPECT_EQ(2550, value);
    // A null output pointer is rejected with E_POINTER.
    EXPECT_EQ(E_POINTER, adaptor->GetMaxWidth(nullptr));
}

}  // namespace
