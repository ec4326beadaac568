// The scanner client against the scripted scanner served through COM, on the virtual clock:
// creation (the private class factory for a model string), the session's records and optional
// interfaces, the capability queries (one table), hardware properties, the network reservation's
// readiness check, the calls of a flatbed page and of feeder jobs, the end of an acquisition that
// ends what it left running (a feeder job only after a cancel or a failure), a kept feeder job that
// goes on only with its own settings or another page count, failures that release the page lock,
// reads that find no data
// yet, and cancels: of a reading page, between feeder pages (at once, or at the end of a page
// operation that runs on another thread), and before the first read.
#include "tests/support/ScopedRoot.h"
#include "tests/wia/client/ScriptedScanner.h"
#include "wia/client/ScanGlyxo.h"

#include "platform/clock.h"
#include "scanner/contract/DriverErrors.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using clienttest::kScriptedClsid;
using clienttest::ReadAnswer;
using clienttest::ScannerScript;
using clienttest::ScriptedScanner;
using clienttest::ScriptedServer;
using Glyxo::CScanGlyxo;
using Strings = std::vector<std::string>;

// Each test gets a new client and the scripted scanner served through COM; tests edit
// m_server.script before Open, because SetUp only installs the feeder script and the server.
class ScanClient : public ::testing::Test {
protected:
    void SetUp() override {
        // Multithreaded apartment, because the tests call the client from std::thread and platform
        // threads as well as from the test thread; TearDown balances it with CoUninitialize.
        ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED)));
        // The feeder script is the base every case starts from; parameterised cases then change
        // single fields of it.
        m_server.script = clienttest::FeederScript();
        // From here the scripted CLSID is served by m_server, and m_server.last names the newest
        // scripted scanner, which Scanner() reads.
        ScriptedServer::Serve(&m_server);
    }
    void TearDown() override {
        // The client goes first, while the server is still served, so any scanner call made as it
        // is destroyed still reaches the scripted scanner.
        m_client.reset();
        ScriptedServer::Serve(nullptr);
        CoUninitialize();
    }

    // The device record that Open and the creation cases use: device name "0000", IOType 1 and the
    // scripted CLSID; the model is empty unless a creation case passes one.
    GLYXO_DEV_INFO Info(std::u16string_view model = u"") const {
        GLYXO_DEV_INFO info = {};
        CopyDevInfoText(info.DevName, u"0000");
        CopyDevInfoText(info.ModelString, model);
        info.IOType = 1;
        info.clsidGlyxo = kScriptedClsid;
        return info;
    }
    // OpenSession writes through its error pointer, so a local stands in when the caller does not
    // want the code.
    HRESULT Open(DWORD* error = nullptr) {
        const GLYXO_DEV_INFO info = Info();
        DWORD ignored = 0;
        return m_client->OpenSession(&info, error ? error : &ignored);
    }
    // Valid only after an open or a creation has made a scripted scanner.
    ScriptedScanner& Scanner() { return *m_server.last; }
    // The calls after the first `from`.
    Strings CallsFrom(size_t from) {
        const Strings calls = Scanner().Calls();
        // The std::min keeps a `from` beyond the record inside it: with 5 calls and a `from` of 7,
        // the result is empty rather than an iterator past the end.
        return Strings(calls.begin() + std::min(from, calls.size()), calls.end());
    }

    // 300 by 150 in 1/300 inch at 100 dpi is 100 pixels by 50 lines; in 8-bit colour that is 300
    // bytes a line and 15000 a page, the sizes that Page and the JPEG test expect.
    static GLYXO_SCAN_PARAMS Params(WORD method, DWORD adfOptions = T_ADF_MULTIPAGE_FLOW) {
        GLYXO_SCAN_PARAMS params = {};
        params.dwWidth = 300;
        params.dwLength = 150;
        params.dwScanMode = SCAN_MODE_COLOR;
        params.byBitsPerChannel = 8;
        params.wXResolution = params.wYResolution = 100;
        params.wScanMethod = method;
        // Only a feeder request carries feeder options; a flatbed request always sends 0.
        params.dwADFOptions = method == 1 ? adfOptions : 0;
        return params;
    }
    HRESULT SetParams(WORD method, DWORD adfOptions = T_ADF_MULTIPAGE_FLOW) {
        const GLYXO_SCAN_PARAMS params = Params(method, adfOptions);
        // The buffer information is not kept; tests that need it call SetScanParams themselves.
        BUFFER_INFO info;
        DWORD error = 0;
        return m_client->SetScanParams(&params, &info, &error);
    }
    // The feeder options that the scanner was last given at each page's start after the first `from`
    // calls.
    std::vector<DWORD> OptionsAtStarts(size_t from) {
        // The whole call record is scanned, not only the part after `from`, so options set before
        // `from` still count for a start after it.
        const Strings calls = Scanner().Calls();
        const std::string set = "SetADFOptions(";
        std::vector<DWORD> options;
        DWORD last = 0;
        for (size_t i = 0; i < calls.size(); ++i) {
            if (calls[i].compare(0, set.size(), set) == 0)
                last = static_cast<DWORD>(std::stoul(calls[i].substr(set.size())));
            // With calls SetADFOptions(5), StartScan, SetADFOptions(9), StartScan, a `from` of 1
            // gives {5, 9} and a `from` of 2 gives {9}.
            if (calls[i] == "StartScan" && i >= from) options.push_back(last);
        }
        return options;
    }
    // Reads the started page to its end; the bytes, the last result and error code.
    HRESULT ReadPage(std::vector<BYTE>& page, DWORD& error) {
        // With a 6000-byte buffer, a 15000-byte page takes at least three reads, so the read-ahead
        // is crossed more than once.
        std::vector<BYTE> buffer(6000);
        HRESULT hr = S_OK;
        // The cap of 100 reads turns a page that never ends into a failed check instead of a hang.
        for (int call = 0; call < 100; ++call) {
            LONG got = 0;
            hr = m_client->ScanRead(buffer.data(), static_cast<LONG>(buffer.size()), &got, &error);
            // The bytes go in before the result is checked, so the data of the read that also
            // reports the end of page is kept.
            page.insert(page.end(), buffer.begin(), buffer.begin() + got);
            // Any nonzero code ends the loop, the expected one being GERR_SCANNER_END_OF_PAGE.
            if (FAILED(hr) || error != 0) break;
        }
        return hr;
    }
    // One page: start, read, stop. The stop's morePages.
    LONG Page() {
        // One whole page, which must end with S_OK, the end-of-page code and exactly 15000 bytes.
        DWORD error = 0;
        EXPECT_EQ(m_client->ScanStart(&error), S_OK) << error;
        std::vector<BYTE> page;
        EXPECT_EQ(ReadPage(page, error), S_OK);
        EXPECT_EQ(error, GERR_SCANNER_END_OF_PAGE);
        EXPECT_EQ(page.size(), 15000u);
        // Starts at -1, so a morePages the stop never wrote cannot pass as 0 or 1.
        LONG more = -1;
        EXPECT_EQ(m_client->ScanStop(&error, &more), S_OK) << error;
        return more;
    }

    qvtest::ScopedRoot m_root;
    // The tests run on this virtual clock, started at 1000; the flatbed page test reads
    // GetTickCount across a page to see the lamp's warm-up pass.
    plat::clock::VirtualClock m_clock{1000};
    ScriptedServer m_server;
    // A fresh client for each test; the kept-job test replaces it once for each of its two passes.
    std::unique_ptr<CScanGlyxo> m_client = std::make_unique<CScanGlyxo>();
};

// ---- creation and the session ----

struct CreateCase {
    // Used as the test's name suffix.
    const char* name;
    const char16_t* model;
    // Whether the server offers the private class factory that takes a model string.
    bool offerModelFactory;
    // What that private factory returns when it is used.
    HRESULT factoryResult;
    HRESULT expected;
    // The expected text shows the model string is cut: "ZQ Inkjet 3000 Series" reaches the factory
    // as its first 15 characters, "ZQ Inkjet 3000 ".
    const char16_t* modelSeen;  // what the private factory was given; empty: not used
};

// Without the private factory, a model string is ignored and creation succeeds; when the factory
// fails, its HRESULT comes back unchanged.
const CreateCase kCreateCases[] = {
    {"NoModelString", u"", true, S_OK, S_OK, u""},
    {"ModelStringThroughThePrivateFactory", u"ZQ3000", true, S_OK, S_OK, u"ZQ3000"},
    {"PrivateFactoryFailureIsReturned", u"ZQ3000", true, E_ACCESSDENIED, E_ACCESSDENIED, u"ZQ3000"},
    {"ModelStringWithoutThePrivateFactory", u"ZQ3000", false, S_OK, S_OK, u""},
    {"LongModelStringCut", u"ZQ Inkjet 3000 Series", true, S_OK, S_OK, u"ZQ Inkjet 3000 "},
};

class ScanClientCreate : public ScanClient, public ::testing::WithParamInterface<CreateCase> {};

// CreateScanner is called without a client object, and the scanner it gives back is released here.
TEST_P(ScanClientCreate, CreatesTheScannerObject) {
    const CreateCase& c = GetParam();
    m_server.offerModelFactory = c.offerModelFactory;
    m_server.modelFactoryResult = c.factoryResult;
    const GLYXO_DEV_INFO info = Info(c.model);
    IScanner* scanner = nullptr;
    EXPECT_EQ(CScanGlyxo::CreateScanner(&info, &scanner), c.expected);
    EXPECT_EQ(m_server.lastModel, c.modelSeen);
    // A scanner pointer comes back exactly when the expected result succeeds.
    EXPECT_EQ(scanner != nullptr, SUCCEEDED(c.expected));
    if (scanner) scanner->Release();
}

INSTANTIATE_TEST_SUITE_P(Cases, ScanClientCreate, ::testing::ValuesIn(kCreateCases),
                         [](const ::testing::TestParamInfo<CreateCase>& info) { return std::string(info.param.name); });

// Neither failure makes a session, so OpenSession answers each call on its own terms.
TEST_F(ScanClient, AnUnregisteredClassIsNotCreatedAndOpensNoSession) {
    GLYXO_DEV_INFO info = Info();
    info.clsidGlyxo = CLSID_scanner;  // not registered in this root
    DWORD error = 0;
    EXPECT_EQ(m_client->OpenSession(&info, &error), REGDB_E_CLASSNOTREG);
    // A null device record fails with E_POINTER before any class is looked up.
    EXPECT_EQ(m_client->OpenSession(nullptr, &error), E_POINTER);
}

struct OpenCase {
    const char* name;
    std::function<void(ScannerScript&)> script;
    // Each case's list is compared after the kThreadCheck calls.
    Strings calls;  // after the thread's event capability check
};

// Each open case expects these four calls first: the session's opening, then the event
// capabilities read under the scanner's lock.
const Strings kThreadCheck = {"OpenScannerSession", "LockScanner", "GetEventCapabilities", "UnlockScanner"};

// Offers every optional interface and a feeder behind IADF4, so the expected calls include both
// IADF4 records, IResolution's records in place of ResCCD's, and five GetCapabilities.
void AllOptional(ScannerScript& s) {
    s.offered.insert(s.offered.end(), {IID_IADF4, IID_INetworkScanReserve, IID_IResolution, IID_IOptionalF2F5586B,
                                       IID_IOptionalB70D71A5, IID_IOptionalE383AAD9, IID_IOptional9CB47BBF,
                                       IID_IOptional73C93BB4, IID_IOptional46D00E3B, IID_IOptional00A3981B,
                                       IID_IOptional4D623AE3, IID_IOptional3198F15C});
    // Without a feeder behind IADF4, its capability records would not be expected.
    s.adf4.byHasADF = 1;
}

const OpenCase kOpenCases[] = {
    {"WhatImagelinkOffers", [](ScannerScript&) {},
     {"LockScanner", "GetScannerCapabilities", "GetADF2Capabilities", "GetADF3Capabilities",
      "GetCompressionCapabilities", "GetResCCDCapabilities(0)", "GetResCCDCapabilities(1)",
      "GetHWPropValue(Lines Last Scanned)", "GetEventCapabilities", "UnlockScanner"}},
    {"EveryOptionalInterface", AllOptional,
     {"LockScanner", "GetScannerCapabilities", "GetADF2Capabilities", "GetADF3Capabilities", "GetADF4Capabilities",
      "GetADF4ExtendedCapabilities", "GetCompressionCapabilities", "GetResolutionCapabilities(0)",
      "GetResolutionCapabilities(1)", "GetCapabilities", "GetCapabilities", "GetCapabilities", "GetCapabilities",
      "GetCapabilities", "GetHWPropValue(Lines Last Scanned)", "GetEventCapabilities", "UnlockScanner"}},
    {"LegacyResolutionValuesKeepIResCCD",
     [](ScannerScript& s) {
         // With IResolution offered, only the flatbed record asks for the legacy values.
         s.offered.push_back(IID_IResolution);
         // The expected calls then read GetResolutionCapabilities(0) only, followed by the ResCCD
         // records of both sources.
         s.resolution[0].bUseLegacyValues = 1;
     },
     {"LockScanner", "GetScannerCapabilities", "GetADF2Capabilities", "GetADF3Capabilities",
      "GetCompressionCapabilities", "GetResolutionCapabilities(0)", "GetResCCDCapabilities(0)",
      "GetResCCDCapabilities(1)", "GetHWPropValue(Lines Last Scanned)", "GetEventCapabilities", "UnlockScanner"}},
    // No feeder behind the feeder interfaces: released, so no feeder record is read.
    {"FeederInterfacesWithoutAFeeder",
     [](ScannerScript& s) {
         // With neither feeder interface reporting a feeder, only the flatbed's ResCCD record is
         // expected.
         s.adf2.byHasADF = 0;
         s.adf3.byHasADF = 0;
     },
     {"LockScanner", "GetScannerCapabilities", "GetADF2Capabilities", "GetADF3Capabilities",
      "GetCompressionCapabilities", "GetResCCDCapabilities(0)", "GetHWPropValue(Lines Last Scanned)",
      "GetEventCapabilities", "UnlockScanner"}},
};

class ScanClientOpen : public ScanClient, public ::testing::WithParamInterface<OpenCase> {};

// The case edits the script before the open, so the scanner made by the open runs with it.
TEST_P(ScanClientOpen, ReadsTheRecordsOfTheInterfacesItGets) {
    GetParam().script(m_server.script);
    // Starts at 77 so the check that follows proves the open wrote 0.
    DWORD error = 77;
    ASSERT_EQ(Open(&error), S_OK);
    EXPECT_EQ(error, 0u);
    Strings expected = kThreadCheck;
    expected.insert(expected.end(), GetParam().calls.begin(), GetParam().calls.end());
    // The whole call record must match, so an extra or reordered capability read fails the case.
    EXPECT_EQ(Scanner().Calls(), expected);
    // Every lock taken during the open is given back.
    EXPECT_EQ(Scanner().LockDepth(), 0);
    // A second open on an open session is refused with E_UNEXPECTED.
    EXPECT_EQ(Open(&error), E_UNEXPECTED);
    EXPECT_EQ(m_client->CloseSession(&error), S_OK);
    // One close call, even though a second open was tried.
    EXPECT_EQ(Scanner().Count("CloseScannerSession"), 1u);
}

INSTANTIATE_TEST_SUITE_P(Cases, ScanClientOpen, ::testing::ValuesIn(kOpenCases),
                         [](const ::testing::TestParamInfo<OpenCase>& info) { return std::string(info.param.name); });

// GetADF3Capabilities fails, so the open stops there, which the missing compression query shows.
TEST_F(ScanClient, AFailedOpenLeavesNoSessionBehind) {
    m_server.script.failures["GetADF3Capabilities"] = {E_FAIL, GERR_SCANNER_COMMUNICATION_FAILED};
    DWORD error = 0;
    // The scanner's HRESULT and error code both reach the caller.
    EXPECT_EQ(Open(&error), E_FAIL);
    EXPECT_EQ(error, GERR_SCANNER_COMMUNICATION_FAILED);
    // The half-open session is closed once and its lock given back.
    EXPECT_EQ(Scanner().Count("CloseScannerSession"), 1u);
    EXPECT_EQ(Scanner().Count("GetCompressionCapabilities"), 0u);
    EXPECT_EQ(Scanner().LockDepth(), 0);
    m_server.script.failures.clear();
    // With the failures cleared, the same client opens a new session.
    EXPECT_EQ(Open(&error), S_OK);  // the failed object is gone; a new one opens
}

// ---- capability queries ----

std::string Join(const std::vector<DWORD>& values) {
    // Space-separated values with no trailing space: {75, 100} gives "75 100".
    std::ostringstream out;
    for (size_t i = 0; i < values.size(); ++i) out << (i ? " " : "") << values[i];
    return out.str();
}

// The list starts as {1} and no expected list holds that 1, so the call replaces the list's
// contents rather than adding to them.
std::function<std::string(CScanGlyxo&)> Resolutions(WORD source) {
    return [source](CScanGlyxo& c) {
        std::vector<DWORD> list = {1};
        c.GetDiscreteXYCommonResolutions(source, list);
        return Join(list);
    };
}

// The chosen channel is printed as its numeric value and compared as text.
std::function<std::string(CScanGlyxo&)> Grey(WORD source, WORD resolution) {
    return [source, resolution](CScanGlyxo& c) {
        return std::to_string(c.ChooseGreyChannel(source, GREY_CHANNEL_CCD, resolution));
    };
}

// Values in the order minimum X, maximum X, minimum Y, maximum Y, long-page maximum Y; duplex
// extents have a call of their own with no source.
std::function<std::string(CScanGlyxo&)> Extents(WORD source, bool duplex = false) {
    return [source, duplex](CScanGlyxo& c) {
        DWORD v[5] = {};
        if (duplex)
            c.GetADFDuplexExtents(&v[0], &v[1], &v[2], &v[3], &v[4]);
        else
            c.GetExtents(source, &v[0], &v[1], &v[2], &v[3], &v[4]);
        return Join({v[0], v[1], v[2], v[3], v[4]});
    };
}

// The default script gives "1 1 0 35 0 0 600 1200": flatbed, feeder, no duplex, 35 pages, kind 0,
// offset 0, then optical resolutions of 600 for source 1 and 1200 for source 0.
std::string Feeder(CScanGlyxo& c) {
    return Join({c.IsFlatbedAvailable(), c.IsADFAvailable(), c.IsADFDuplexAvailable(), c.GetMaxFeederPages(),
                 c.GetFeederKind(), c.GetFeederLeftOffset(), c.GetOpticalResolution(1), c.GetOpticalResolution(0)});
}

// Three flags, for colour, greyscale and black and white, at one depth.
std::function<std::string(CScanGlyxo&)> Modes(WORD source, BYTE bits) {
    return [source, bits](CScanGlyxo& c) {
        return Join({c.SupportsScanModeAndBitsPerChannel(source, SCAN_MODE_COLOR, bits),
                     c.SupportsScanModeAndBitsPerChannel(source, SCAN_MODE_GREYSCALE, bits),
                     c.SupportsScanModeAndBitsPerChannel(source, SCAN_MODE_BW, bits)});
    };
}

void Discrete(RESOLUTION_CAPABILITIES& r, USHORT minimum, USHORT maximum, USHORT multiplier) {
    // Appends an entry and raises the record's count, so repeated calls build the list in order.
    RESOLUTION_DISCRETE_ENTRY& e = r.discreteResList[r.wDiscreteResCount++];
    e.wXMinRes = e.wYMinRes = minimum;
    e.wXMaxRes = e.wYMaxRes = maximum;
    e.wMultiplier = multiplier;
}

// Offers IResolution on top of the feeder script; the records stay as the case sets them.
void WithIResolution(ScannerScript& s) { s.offered.push_back(IID_IResolution); }

// Every number differs, so each reported extent shows which field it came from.
void WithIADF4(ScannerScript& s) {
    s.offered.push_back(IID_IADF4);
    s.adf4.byHasADF = 1;
    ADF4_EXTENDED_CAPABILITIES& x = s.adf4Extended;
    x.byDuplex = 1;
    x.dwMinimumWidth = 10, x.dwMaximumWidth = 20, x.dwMinimumHeight = 30, x.dwMaximumHeight = 40;
    // Above the maximum height of 40, and the feeder extents report it as is: "10 20 30 40 400".
    x.dwLongPageMaximumHeight = 400;
    x.dwDuplexMinimumWidth = 11, x.dwDuplexMaximumWidth = 21, x.dwDuplexMinimumHeight = 31;
    // The duplex long-page maximum, 5, lies below the duplex maximum height, 41, and the duplex
    // case expects 41 in its place.
    x.dwDuplexMaximumHeight = 41, x.dwDuplexLongPageMaximumHeight = 5;
    // These come back unchanged as the kind 3 and offset 12 of "1 1 1 35 3 12 600 1200".
    x.wFeederKind = 3;
    x.wLeftOffset = 12;
}

struct QueryCase {
    const char* name;
    std::function<void(ScannerScript&)> script;
    std::function<std::string(CScanGlyxo&)> query;
    std::string expected;
};

const QueryCase kQueryCases[] = {
    // Resolution lists. The flatbed's own range is 75..1200 dpi.
    {"ResCCDUnequalDiscreteGivesTheDefaultList",
     [](ScannerScript& s) {
         // One discrete entry whose minimum and maximum differ; the answer is the flatbed's
         // default list.
         s.resCCD[0].wDiscreteResCount = 1;
         s.resCCD[0].wDiscreteRes[0] = {300, 600, 1};
     },
     Resolutions(0), "75 100 200 300 600 1200"},
    {"ResCCDContinuousRange",
     [](ScannerScript& s) {
         // The expected 200 300 600 are the default list's values from 150 to 600.
         s.resCCD[0].wContinuousResCount = 1;
         s.resCCD[0].wContinuousRes[0] = {150, 1200, 100, 600, 1, 0};
     },
     Resolutions(0), "200 300 600"},
    {"ResCCDDiscreteSortedWithoutDuplicates",
     [](ScannerScript& s) {
         // A repeated 600 and an entry of 0: the answer is sorted, lists 600 once and holds no 0.
         s.resCCD[1].wDiscreteResCount = 4;
         s.resCCD[1].wDiscreteRes[0] = {600, 600, 1};
         s.resCCD[1].wDiscreteRes[1] = {300, 300, 1};
         s.resCCD[1].wDiscreteRes[2] = {600, 600, 1};
         s.resCCD[1].wDiscreteRes[3] = {0, 0, 1};
     },
     Resolutions(1), "300 600"},
    {"ResCCDCountsBeyondTheRecordReadThirty",
     [](ScannerScript& s) {
         // Counts of 0xFFFF are read as 30 entries, so the entries at index 29 are the last ones
         // that count.
         s.resCCD[0].wDiscreteResCount = 0xFFFF;
         s.resCCD[0].wContinuousResCount = 0xFFFF;
         s.resCCD[0].wDiscreteRes[29] = {150, 150, 1};
         // The continuous entry at index 29 gives its two ends, 4800 and 9600.
         s.resCCD[0].wContinuousRes[29] = {4800, 9600, 4800, 9600, 1, 1};
     },
     Resolutions(0), "150 4800 9600"},
    {"IResolutionMultiplierTwo",
     [](ScannerScript& s) {
         WithIResolution(s);
         // From 75 with multiplier 2 up to 600: 75, 150, 300, 600.
         Discrete(s.resolution[0], 75, 600, 2);
     },
     Resolutions(0), "75 150 300 600"},
    {"IResolutionSingleValuesAndRanges",
     [](ScannerScript& s) {
         WithIResolution(s);
         // Multipliers 0 and 1 over a single value each add just that value, 250 and 333.
         Discrete(s.resolution[0], 250, 250, 0);
         Discrete(s.resolution[0], 333, 333, 1);
         s.resolution[0].wContinuousResCount = 1;
         // The range then adds the default values from 150 to 600, 200 300 600, which are merged
         // in sorted order.
         s.resolution[0].continuousResList[0] = {150, 1200, 100, 600, {}};
     },
     Resolutions(0), "200 250 300 333 600"},
    // An entry from 0 would never grow: nothing to add, and the list falls back to the default.
    {"IResolutionMultiplierFromZero",
     [](ScannerScript& s) {
         WithIResolution(s);
         Discrete(s.resolution[0], 0, 600, 2);
     },
     Resolutions(0), "75 100 200 300 600 1200"},
    {"IResolutionFeederRecord",
     [](ScannerScript& s) {
         // Source 1 reads the second record only, so the flatbed's 100 is absent.
         WithIResolution(s);
         Discrete(s.resolution[0], 100, 100, 0);
         Discrete(s.resolution[1], 300, 300, 0);
     },
     Resolutions(1), "300"},
    {"NoResolutionInterfaceGivesTheFeedersDefaultList",
     [](ScannerScript& s) {
         // With only IADF2, the feeder's limits cut the default list: from 150 up to 300, the
         // lower of the two maxima, leaves 200 300.
         s.offered = {IID_IADF2};
         s.adf2.wMinimumResolution = 150;
         s.adf2.wMaximumXResolution = 600;
         s.adf2.wMaximumYResolution = 300;
     },
     Resolutions(1), "200 300"},
    // Grey channels (the flatbed's maximum grey CCD resolution is 600).
    {"GreyCCDAboveItsResolution",
     [](ScannerScript& s) { s.flatbed.wGreyChannelsSupported = GREY_CHANNEL_CCD | GREY_CHANNEL_GREEN; }, Grey(0, 1200),
     "2"},
    {"GreyCCDWithinItsResolution",
     [](ScannerScript& s) { s.flatbed.wGreyChannelsSupported = GREY_CHANNEL_CCD | GREY_CHANNEL_GREEN; }, Grey(0, 600),
     "16"},
    {"GreyCCDEmulation",
     [](ScannerScript& s) { s.flatbed.wGreyChannelsSupported = GREY_CHANNEL_CCD_EMULATION | GREY_CHANNEL_RED; },
     Grey(0, 300), "32"},
    {"GreyNtscFirst",
     [](ScannerScript& s) { s.flatbed.wGreyChannelsSupported = GREY_CHANNEL_BLUE | GREY_CHANNEL_NTSC | GREY_CHANNEL_RED; },
     Grey(0, 300), "8"},
    {"GreyRedBeforeBlue",
     [](ScannerScript& s) { s.flatbed.wGreyChannelsSupported = GREY_CHANNEL_BLUE | GREY_CHANNEL_RED; }, Grey(0, 300), "1"},
    {"GreyNone", [](ScannerScript& s) { s.flatbed.wGreyChannelsSupported = 0; }, Grey(0, 300), "0"},
    {"GreyFeederChannels", [](ScannerScript& s) { s.adf2.wGreyChannelsSupported = GREY_CHANNEL_BLUE; }, Grey(1, 300),
     "4"},
    // Extents: minX maxX minY maxY longPageMaxY, in 1/300 inch.
    {"FlatbedExtents", [](ScannerScript&) {}, Extents(0), "150 2550 150 3508 3508"},
    {"FeederExtentsWithALongPage",
     [](ScannerScript& s) {
         // The minima and the long page come from these fields; the maxima 2550 and 4200 come from
         // the script's own record.
         s.adf2.dwMinimumWidth = 600, s.adf2.dwMinimumHeight = 900, s.adf2.dwLongPageMaximumHeight = 9000;
     },
     Extents(1), "600 2550 900 4200 9000"},
    {"FeederExtentsOfIADF4", WithIADF4, Extents(1), "10 20 30 40 400"},
    {"DuplexExtentsWithoutIADF4",
     [](ScannerScript& s) {
         // Without IADF4, the duplex extents come from IADF2's duplex fields, and a long page of
         // 44 above the height 4 is reported as is.
         s.adf2.dwDuplexMinimumWidth = 1, s.adf2.dwDuplexMaximumWidth = 2, s.adf2.dwDuplexMinimumHeight = 3;
         s.adf2.dwDuplexMaximumHeight = 4, s.adf2.dwDuplexLongPageMaximumHeight = 44;
     },
     Extents(1, true), "1 2 3 4 44"},
    {"DuplexExtentsOfIADF4", WithIADF4, Extents(1, true), "11 21 31 41 41"},
    // Sources: flatbed, feeder, duplex, pages, kind, left offset, optical resolutions.
    {"FeederOfImagelink", [](ScannerScript&) {}, Feeder, "1 1 0 35 0 0 600 1200"},
    {"ScrollFedWithoutFlatbed",
     [](ScannerScript& s) {
         // Paper path 1 with only IADF2 gives no flatbed, a feeder with duplex taken from its
         // options, and 1000 pages.
         s.flatbed.wPaperPath = 1;
         s.offered = {IID_IADF2};
         s.adf2.dwADFOptionsSupported = T_ADF_DUPLEX;
     },
     Feeder, "0 1 1 1000 0 0 600 1200"},
    {"FeederInterfacesWithoutAFeeder", [](ScannerScript& s) { s.adf2.byHasADF = 0; }, Feeder,
     "1 0 0 0 0 0 600 1200"},
    {"FeederOfIADF4", WithIADF4, Feeder, "1 1 1 35 3 12 600 1200"},
    // Scan modes: colour, grey, black and white at a depth.
    {"FlatbedModesAtEightBits", [](ScannerScript& s) { s.flatbed.dwScanModesSupported &= ~SCAN_MODE_BW; },
     Modes(0, 8), "1 1 0"},
    {"FlatbedModesAtOneBit", [](ScannerScript&) {}, Modes(0, 1), "1 1 1"},
    {"FlatbedModesAtSixteenBits",
     [](ScannerScript& s) {
         // The 16 sits in the grey list's second slot, after an 8 or some other nonzero entry of
         // the base script, so grey at 16 bits answers 1.
         s.flatbed.byGreyBitsPerChannel[1] = 16;
         s.flatbed.byColorBitsPerChannel[2] = 16;  // after a 0 entry: not listed
     },
     Modes(0, 16), "0 1 0"},
    {"FeederModes", [](ScannerScript& s) { s.adf2.byColorBitsPerChannel[0] = 8; }, Modes(1, 8), "1 0 0"},
};

class ScanClientQuery : public ScanClient, public ::testing::WithParamInterface<QueryCase> {};

TEST_P(ScanClientQuery, AnswersFromTheRecords) {
    GetParam().script(m_server.script);
    // Set after the case's script, so every query case runs with a grey CCD maximum of 600; the
    // grey cases at 1200 and at 600 fall on either side of it.
    m_server.script.flatbed.wMaxGreyCCDResolution = 600;
    ASSERT_EQ(Open(), S_OK);
    EXPECT_EQ(GetParam().query(*m_client), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Cases, ScanClientQuery, ::testing::ValuesIn(kQueryCases),
                         [](const ::testing::TestParamInfo<QueryCase>& info) { return std::string(info.param.name); });

TEST_F(ScanClient, HardwarePropertiesNeedTheirInterface) {
    // The scripted property value the client must pass through unchanged.
    m_server.script.hwValues[u"PROPVAL_DEFAULT_TM_GAMMA"] = 2200;
    ASSERT_EQ(Open(), S_OK);
    DWORD value = 0, error = 0;
    EXPECT_EQ(m_client->GetHWPropValue(u"PROPVAL_DEFAULT_TM_GAMMA", &value, &error), S_OK);
    EXPECT_EQ(value, 2200u);
    // A null name is refused before the scanner is asked.
    EXPECT_EQ(m_client->GetHWPropValue(nullptr, &value, &error), E_POINTER);
    EXPECT_EQ(m_client->GetHWPropValue(u"Unknown", &value, &error), E_FAIL);
    EXPECT_EQ(error, GERR_INVALID_PROPERTY);
    // Each property read takes and gives back its own lock.
    EXPECT_EQ(Scanner().LockDepth(), 0);

    // A second client, opened while no optional interface is offered.
    CScanGlyxo bare;
    // The next open, for `bare`, runs with no optional interface offered.
    m_server.script.offered = {};
    const GLYXO_DEV_INFO info = Info();
    ASSERT_EQ(bare.OpenSession(&info, &error), S_OK);
    // Without the interface, both property calls answer E_NOTIMPL with GERR_NOT_IMPLEMENTED.
    EXPECT_EQ(bare.GetHWPropValue(u"PROPVAL_DEFAULT_TM_GAMMA", &value, &error), E_NOTIMPL);
    EXPECT_EQ(error, GERR_NOT_IMPLEMENTED);
    std::u16string text = u"old";
    EXPECT_EQ(bare.GetHWPropStringText(u"Exact Model String", text, &error), E_NOTIMPL);
    EXPECT_EQ(error, GERR_NOT_IMPLEMENTED);
    // The text output is cleared even when the call fails.
    EXPECT_EQ(text, u"");
}

// ---- network reservation ----

struct ReadyCase {
    const char* name;
    // The case names give the meaning the client puts on each value.
    ULONG userReady;  // the device's ready-to-scan answer
    HRESULT hr;
    DWORD error;
    // Compared with the calls recorded after the open.
    Strings calls;  // after the open
};

// A ready device needs no more calls, and the reservation's lock stays held until the close.
const ReadyCase kReadyCases[] = {
    {"Ready", 3, S_OK, 0, {"LockScanner", "JobReserveHW", "GetUserReadyToScanState"}},
    {"WaitingIsMadeReady", 2, S_OK, 0,
     {"LockScanner", "JobReserveHW", "GetUserReadyToScanState", "SetUserReadyToScanState(3)"}},
    // The user cancelled at the device: released at once, nothing more to tell the device.
    {"CancelledAtTheDevice", 1, E_FAIL, GERR_RESERVE_FAILED,
     {"LockScanner", "JobReserveHW", "GetUserReadyToScanState", "JobReleaseHW", "UnlockScanner"}},
    {"UnknownAnswer", 7, E_FAIL, GERR_RESERVE_FAILED,
     {"LockScanner", "JobReserveHW", "GetUserReadyToScanState", "SetUserReadyToScanState(1)", "JobReleaseHW",
      "UnlockScanner"}},
};

class ScanClientReady : public ScanClient, public ::testing::WithParamInterface<ReadyCase> {};

TEST_P(ScanClientReady, VerifiesTheNetworkReservation) {
    // The reservation is only checked when the scanner offers INetworkScanReserve.
    m_server.script.offered.push_back(IID_INetworkScanReserve);
    m_server.script.userReady = GetParam().userReady;
    ASSERT_EQ(Open(), S_OK);
    // Everything the open did is left out, so the comparison starts at the readiness check.
    const size_t opened = Scanner().Calls().size();
    // Starts at 77 so the check proves that success writes 0.
    DWORD error = 77;
    EXPECT_EQ(m_client->VerifyScannerReady(&error), GetParam().hr);
    EXPECT_EQ(error, GetParam().error);
    EXPECT_EQ(CallsFrom(opened), GetParam().calls);
    EXPECT_EQ(m_client->CloseSession(&error), S_OK);  // a reservation left is given back
    // Whether the reservation was kept or released, no lock is left.
    EXPECT_EQ(Scanner().LockDepth(), 0);
}

INSTANTIATE_TEST_SUITE_P(Cases, ScanClientReady, ::testing::ValuesIn(kReadyCases),
                         [](const ::testing::TestParamInfo<ReadyCase>& info) { return std::string(info.param.name); });

// ---- pages ----

TEST_F(ScanClient, AFlatbedPageRunsItsCallsUnderThePageLock) {
    // The lamp is off and warms up for 3, which the check on GetTickCount below expects as at
    // least 3000 ticks.
    m_server.script.lampOn = 0;
    m_server.script.flatbed.wLampWarmupTime = 3;
    m_server.script.reads = {ReadAnswer()};
    // A height of 0 leaves the buffer information's height in force, so the read asks for the
    // whole 15000 bytes.
    m_server.script.hwValues[u"PROPVAL_IM_PIXEL_HEIGHT"] = 0;  // no better height than the buffer info
    ASSERT_EQ(Open(), S_OK);
    const size_t opened = Scanner().Calls().size();
    ASSERT_EQ(SetParams(0), S_OK);
    // Ticks before the page, to measure the wait the lamp's warm-up takes.
    const DWORD before = GetTickCount();
    EXPECT_EQ(Page(), 1);
    EXPECT_GE(GetTickCount() - before, 3000u);  // the lamp's warm-up
    // The parameters take a lock of their own; the page lock then spans from ScanStart to
    // ScanStop, with the lamp calls and the pixel height query under nested locks of their own.
    const Strings expected = {
        "LockScanner", "SetCompressionType(1)", "GetBufferInfo", "UnlockScanner",  // parameters
        "LockScanner",                                                             // the page lock
        "LockScanner", "GetLampStatus", "UnlockScanner", "LockScanner", "LampOn", "UnlockScanner",
        "InitializeScanner", "SetScannerParameters", "StartScan", "LockScanner",
        "GetHWPropValue(PROPVAL_IM_PIXEL_HEIGHT)", "UnlockScanner",
        "ReadScanEx(15000)", "StopScan",  // the read-ahead thread
        "UnlockScanner"};
    EXPECT_EQ(CallsFrom(opened), expected);
    EXPECT_EQ(Scanner().LockDepth(), 0);
}

// JPEG on the wire changes the compression calls but not the buffer information: 100 colour pixels
// still give 300 bytes a line.
TEST_F(ScanClient, JpegPagesSetTheWireCompression) {
    ASSERT_EQ(Open(), S_OK);
    GLYXO_SCAN_PARAMS params = Params(0);
    params.byJpegCompression = 1;
    params.dwJpegLevel = 40;
    BUFFER_INFO info = {};
    DWORD error = 0;
    ASSERT_EQ(m_client->SetScanParams(&params, &info, &error), S_OK);
    EXPECT_EQ(info.dwBytesPerLine, 300u);
    // Each compression call appears once, with the JPEG level of 40 passed on.
    EXPECT_EQ(Scanner().Count("SetCompressionType(4)"), 1u);
    EXPECT_EQ(Scanner().Count("SetCompressionOption(1,40)"), 1u);
    EXPECT_EQ(Scanner().Count("SetCompressionLongevity(1)"), 1u);
}

struct FeederCase {
    const char* name;
    DWORD options;
    int pages;
    std::vector<LONG> morePages;
};

const FeederCase kFeederCases[] = {
    {"MultiPageFlowUntilTheFeederIsEmpty", T_ADF_MULTIPAGE_FLOW, 3, {1, 1, 0}},
    // The job ends after the sheet's second side, although the feeder holds more paper.
    {"DuplexSinglePageFlowEndsAfterTheSecondSide", T_ADF_DUPLEX | T_ADF_SINGLEPAGE_FLOW, 2, {1, 1}},
    {"SinglePageFlow", T_ADF_SINGLEPAGE_FLOW, 1, {1}},
};

class ScanClientFeeder : public ScanClient, public ::testing::WithParamInterface<FeederCase> {};

TEST_P(ScanClientFeeder, AJobHoldsItsLockAcrossItsPages) {
    const FeederCase& c = GetParam();
    // Three sheets, each with one scripted read, so a multi-page flow runs dry after its third
    // page.
    m_server.script.sheets = 3;
    m_server.script.reads.assign(3, ReadAnswer());
    ASSERT_EQ(Open(), S_OK);
    ASSERT_EQ(SetParams(1, c.options), S_OK);
    // The options reach the scanner exactly as requested, once for the whole job.
    EXPECT_EQ(Scanner().Count("SetADFOptions(" + std::to_string(c.options) + ")"), 1u);
    std::vector<LONG> more;
    for (int page = 0; page < c.pages; ++page) {
        more.push_back(Page());
        // The job's lock is held between its pages only.
        EXPECT_EQ(Scanner().LockDepth(), page + 1 < c.pages ? 1 : 0) << page;
    }
    // morePages is 1 while the job goes on and 0 for the last sheet of a multi-page flow.
    EXPECT_EQ(more, c.morePages);
    EXPECT_EQ(Scanner().Count("ADFStartJob"), 1u);
    // One paper feed for each page, in a single job.
    EXPECT_EQ(Scanner().Count("ADF2PaperFeed"), size_t(c.pages));
    // The scanner parameters and the lamp are only set for the job's first page.
    EXPECT_EQ(Scanner().Count("SetScannerParameters"), 1u);  // lamp and parameters: first page only
    EXPECT_EQ(Scanner().Count("StartScan"), size_t(c.pages));
    const Strings calls = Scanner().Calls();
    // Every case ends with the job's end, the eject and the release of the job's lock, in that
    // order.
    const Strings end(calls.end() - 3, calls.end());
    EXPECT_EQ(end, (Strings{"ADFEndJob", "ADFEjectMedia", "UnlockScanner"}));
}

INSTANTIATE_TEST_SUITE_P(Cases, ScanClientFeeder, ::testing::ValuesIn(kFeederCases),
                         [](const ::testing::TestParamInfo<FeederCase>& info) { return std::string(info.param.name); });

// The end of an acquisition ends what it left on the scanner after a cancel or a failure: a duplex
// job after its first side (a side left), a job with sheets left, a page started and never stopped;
// after it the scanner is unlocked and the next acquisition starts a job of its own, with lamp and
// parameters. An acquisition that took every page it asked for keeps a job with sides or sheets
// left (its lock held) for the next one with its settings, but never a page left running.
TEST_F(ScanClient, TheEndOfAnAcquisitionEndsWhatItLeftRunning) {
    // One client runs every case in turn; each case ends with an acquisition that is not
    // completed, so the next case starts without a job.
    const struct {
        const char* name;
        WORD method;
        DWORD options;
        bool stopped;    // the page was stopped before the end
        bool completed;  // the acquisition took every page it asked for
        Strings end;     // the scanner calls of the end
    } cases[] = {
        {"duplex single-page flow, one side", 1, T_ADF_DUPLEX | T_ADF_SINGLEPAGE_FLOW, true, false,
         {"ADFEndJob", "ADFEjectMedia", "UnlockScanner"}},
        {"multi-page flow, sheets left", 1, T_ADF_MULTIPAGE_FLOW, true, false,
         {"ADFEndJob", "ADFEjectMedia", "UnlockScanner"}},
        {"a feeder page never stopped", 1, T_ADF_MULTIPAGE_FLOW, false, false,
         {"StopScan", "UnlockScanner", "ADFEndJob", "ADFEjectMedia", "UnlockScanner"}},
        {"a flatbed page never stopped", 0, 0, false, false, {"StopScan", "UnlockScanner"}},
        {"a flatbed page", 0, 0, true, false, {}},
        {"completed: duplex single-page flow, one side", 1, T_ADF_DUPLEX | T_ADF_SINGLEPAGE_FLOW, true, true, {}},
        {"completed: multi-page flow, sheets left", 1, T_ADF_MULTIPAGE_FLOW, true, true, {}},
        {"completed: a feeder page never stopped", 1, T_ADF_MULTIPAGE_FLOW, false, true,
         {"StopScan", "UnlockScanner", "ADFEndJob", "ADFEjectMedia", "UnlockScanner"}},
    };
    // Enough sheets and reads that no case runs the feeder dry.
    m_server.script.sheets = 50;
    m_server.script.reads.assign(50, ReadAnswer());
    ASSERT_EQ(Open(), S_OK);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(SetParams(c.method, c.options), S_OK);
        // Counts before the case's first page, so the checks below see only what this case adds.
        const size_t jobs = Scanner().Count("ADFStartJob"), parameters = Scanner().Count("SetScannerParameters");
        DWORD error = 0;
        if (c.stopped) {
            EXPECT_EQ(Page(), 1);
        } else {
            // Started but never stopped, so the end must stop the page itself.
            ASSERT_EQ(m_client->ScanStart(&error), S_OK);
        }
        // Only what EndAcquisition does is compared.
        const size_t from = Scanner().Calls().size();
        EXPECT_EQ(m_client->EndAcquisition(c.completed, &error), S_OK);
        EXPECT_EQ(CallsFrom(from), c.end);
        // A feeder job survives only when the end made no scanner calls.
        const bool kept = c.end.empty() && c.method == 1;
        EXPECT_EQ(Scanner().LockDepth(), kept ? 1 : 0);  // a kept job holds its lock
        // Ending a second time finds nothing left and adds no calls.
        EXPECT_EQ(m_client->EndAcquisition(c.completed, &error), S_OK);  // nothing more to end
        EXPECT_EQ(CallsFrom(from), c.end);
        // The next acquisition, with the same settings: the kept job's next page, else a job of its
        // own with lamp and parameters.
        ASSERT_EQ(SetParams(c.method, c.options), S_OK);
        EXPECT_EQ(Page(), 1);
        // The case's first feeder page started one job; a kept job adds none for the next page,
        // otherwise the next acquisition starts a second.
        const size_t feederJobs = c.method != 1 ? 0u : kept ? 1u : 2u;
        EXPECT_EQ(Scanner().Count("ADFStartJob"), jobs + feederJobs);
        // The first page always set the parameters once; the next acquisition sets them again
        // unless it goes on in the kept job.
        EXPECT_EQ(Scanner().Count("SetScannerParameters"), parameters + (kept ? 1u : 2u));
        // An acquisition that is not completed ends any job, so the next case starts with no lock
        // held.
        EXPECT_EQ(m_client->EndAcquisition(false, &error), S_OK);
        EXPECT_EQ(Scanner().LockDepth(), 0);
    }
}

// A feeder job that an acquisition left (a duplex sheet's back side) goes on with the next
// acquisition's parameters only when they are its own, member by member, whatever the record's
// padding bytes hold, or differ only in the page count's flow (every sheet after one page): the
// back side in the job's own flow, which ends it, the acquisition's next page in a job of its own
// in the acquisition's flow. Any other setting (source, resolution, mode, area, duplex, tone,
// compression) ends it before anything is set, and the acquisition starts a job of its own.
TEST_F(ScanClient, AKeptFeederJobGoesOnOnlyWithItsOwnSettings) {
    // A duplex sheet in single-page flow: after its front side, an acquisition that completed
    // keeps the job for the back side.
    const GLYXO_SCAN_PARAMS duplex = Params(1, T_ADF_DUPLEX | T_ADF_SINGLEPAGE_FLOW);
    const struct {
        const char* name;
        std::function<void(GLYXO_SCAN_PARAMS&)> change;
        bool continued;
    } cases[] = {
        {"the same settings", [](GLYXO_SCAN_PARAMS&) {}, true},
        {"the same settings, other padding bytes",
         [](GLYXO_SCAN_PARAMS& p) {
             // Fills every byte after byJpegCompression up to the record's end, and the bytes
             // between wScanMethod and dwBWThreshold, with 0xA5: the bytes the case treats as
             // padding.
             BYTE* const record = reinterpret_cast<BYTE*>(&p);
             BYTE* const last = reinterpret_cast<BYTE*>(&p.byJpegCompression);
             std::fill(last + 1, record + sizeof(p), BYTE(0xA5));
             std::fill(reinterpret_cast<BYTE*>(&p.wScanMethod + 1), reinterpret_cast<BYTE*>(&p.dwBWThreshold),
                       BYTE(0xA5));
         },
         true},
        {"the flatbed",
         [](GLYXO_SCAN_PARAMS& p) {
             p.wScanMethod = 0;
             p.dwADFOptions = 0;
         },
         false},
        {"another resolution", [](GLYXO_SCAN_PARAMS& p) { p.wXResolution = p.wYResolution = 200; }, false},
        {"another mode", [](GLYXO_SCAN_PARAMS& p) { p.dwScanMode = SCAN_MODE_GREYSCALE; }, false},
        {"another area", [](GLYXO_SCAN_PARAMS& p) { p.dwTop = 30; }, false},
        {"every sheet", [](GLYXO_SCAN_PARAMS& p) { p.dwADFOptions = T_ADF_DUPLEX | T_ADF_MULTIPAGE_FLOW; }, true},
        {"simplex", [](GLYXO_SCAN_PARAMS& p) { p.dwADFOptions = T_ADF_SINGLEPAGE_FLOW; }, false},
        {"simplex, every sheet", [](GLYXO_SCAN_PARAMS& p) { p.dwADFOptions = T_ADF_MULTIPAGE_FLOW; }, false},
        {"another brightness", [](GLYXO_SCAN_PARAMS& p) { p.tonemap.byBrightness = 140; }, false},
        {"JPEG on the wire", [](GLYXO_SCAN_PARAMS& p) { p.byJpegCompression = 1; }, false},
        {"another JPEG level", [](GLYXO_SCAN_PARAMS& p) { p.dwJpegLevel = 40; }, false},
    };
    // Enough sheets and reads that the loop never runs the feeder dry.
    m_server.script.sheets = 50;
    m_server.script.reads.assign(50, ReadAnswer());
    ASSERT_EQ(Open(), S_OK);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        BUFFER_INFO info = {};
        DWORD error = 0;
        // Each case starts from the same duplex request, so the kept job always has the same
        // settings.
        ASSERT_EQ(m_client->SetScanParams(&duplex, &info, &error), S_OK);
        EXPECT_EQ(Page(), 1);
        ASSERT_EQ(m_client->EndAcquisition(true, &error), S_OK);
        // The front side is read and the acquisition completed, so the job and its lock stay for
        // the back side.
        ASSERT_EQ(Scanner().LockDepth(), 1);  // the job, kept with its back side
        const size_t jobs = Scanner().Count("ADFStartJob"), parameters = Scanner().Count("SetScannerParameters");
        // Only what the new request and its pages do is compared.
        const size_t from = Scanner().Calls().size();
        GLYXO_SCAN_PARAMS next = duplex;
        c.change(next);
        ASSERT_EQ(m_client->SetScanParams(&next, &info, &error), S_OK);
        const Strings calls = CallsFrom(from);
        // A job that is not continued ends before anything else, after which the new request takes
        // its own lock.
        const Strings ended = {"ADFEndJob", "ADFEjectMedia", "UnlockScanner", "LockScanner"};
        // The record's first four calls are compared, so a continued job must not begin with the
        // end of the job.
        EXPECT_EQ(Strings(calls.begin(), calls.begin() + std::min(calls.size(), ended.size())) == ended,
                  !c.continued);
        EXPECT_EQ(Page(), 1);
        // A continued job needs no new start, and a flatbed page never starts a feeder job.
        EXPECT_EQ(Scanner().Count("ADFStartJob"), jobs + (c.continued || next.wScanMethod == 0 ? 0u : 1u));
        // A continued job keeps its parameters; any other request sets them again.
        EXPECT_EQ(Scanner().Count("SetScannerParameters"), parameters + (c.continued ? 0u : 1u));
        if (c.continued) {
            EXPECT_EQ(Scanner().LockDepth(), 0) << "the job ends with the sheet's back side";
            EXPECT_EQ(Page(), 1);
            EXPECT_EQ(Scanner().Count("ADFStartJob"), jobs + 1) << "the next page in a job of its own";
            // The back side starts under the kept job's options, set before `from`, and the next
            // job starts under the new request's options.
            EXPECT_EQ(OptionsAtStarts(from), (std::vector<DWORD>{duplex.dwADFOptions, next.dwADFOptions}));
        } else if (next.wScanMethod == 1) {
            // One start, under the options just requested.
            EXPECT_EQ(OptionsAtStarts(from), std::vector<DWORD>{next.dwADFOptions});
        }
        EXPECT_EQ(m_client->EndAcquisition(false, &error), S_OK);
        EXPECT_EQ(Scanner().LockDepth(), 0);
    }
}

// A kept feeder job never outlives the session, and a cancel between acquisitions (from another
// thread, as the service's removal notification sends it) ends it: the next acquisition with the
// same settings starts a job of its own.
TEST_F(ScanClient, AKeptFeederJobEndsWithACancelOrTheSessionsClose) {
    // First a cancel between acquisitions, then the session's close, each on a new client.
    for (const bool close : {false, true}) {
        SCOPED_TRACE(close ? "the session's close" : "a cancel between acquisitions");
        m_client = std::make_unique<CScanGlyxo>();
        m_server.script.sheets = 3;
        m_server.script.reads.assign(3, ReadAnswer());
        ASSERT_EQ(Open(), S_OK);
        ASSERT_EQ(SetParams(1, T_ADF_DUPLEX | T_ADF_SINGLEPAGE_FLOW), S_OK);
        EXPECT_EQ(Page(), 1);
        DWORD error = 0;
        // The completed acquisition keeps the job for the sheet's back side.
        ASSERT_EQ(m_client->EndAcquisition(true, &error), S_OK);
        ASSERT_EQ(Scanner().LockDepth(), 1);
        // Only the calls of the close or of the cancel are compared.
        const size_t from = Scanner().Calls().size();
        if (close) {
            EXPECT_EQ(m_client->CloseSession(&error), S_OK);
        } else {
            std::thread canceller([&] {
                plat::clock::Join();
                m_client->ScanCancel();
            });
            canceller.join();
        }
        const Strings calls = CallsFrom(from);
        const Strings ended = {"ADFEndJob", "ADFEjectMedia", "UnlockScanner"};
        // Both ways begin with the job's end, the eject and the unlock; the close may make further
        // calls after them.
        EXPECT_EQ(Strings(calls.begin(), calls.begin() + std::min(calls.size(), ended.size())), ended);
        EXPECT_EQ(Scanner().LockDepth(), 0);
        // A closed session takes no more pages.
        if (close) continue;
        ASSERT_EQ(SetParams(1, T_ADF_DUPLEX | T_ADF_SINGLEPAGE_FLOW), S_OK);
        EXPECT_EQ(Page(), 1);
        // After the cancel, the same settings start a second job instead of taking up the first.
        EXPECT_EQ(Scanner().Count("ADFStartJob"), 2u);
        EXPECT_EQ(m_client->EndAcquisition(false, &error), S_OK);
    }
}

struct FailureCase {
    const char* name;
    std::function<void(ScannerScript&)> script;
    WORD method;
    // Whether SetScanParams fails, or it succeeds and ScanStart fails.
    bool failsInParameters;  // else in ScanStart
    HRESULT hr;
    DWORD error;
};

// Rejected parameters and a missing imprinter's paper only show at ScanStart; a refused buffer
// query or a feeder request without a feeder fail in SetScanParams.
const FailureCase kFailureCases[] = {
    {"FeederNotReady", [](ScannerScript& s) { s.sheets = 0; }, 1, false, E_FAIL, GERR_ADF_EMPTY},
    {"ImprinterWithoutPaper",
     [](ScannerScript& s) { s.failures["StartScan"] = {E_FAIL, GERR_IMPRINTER_NO_PAPER}; }, 0, false, E_FAIL,
     GERR_IMPRINTER_NO_PAPER},
    {"RejectedParameters",
     [](ScannerScript& s) { s.failures["SetScannerParameters"] = {E_FAIL, GERR_INVALID_PARAMETER}; }, 1, false,
     E_FAIL, GERR_INVALID_PARAMETER},
    {"PageHeightZero", [](ScannerScript& s) { s.bufferInfo.dwPixelHeight = 0; }, 0, false, E_UNEXPECTED, 0},
    {"BufferInfoRefused",
     [](ScannerScript& s) { s.failures["GetBufferInfo"] = {E_FAIL, GERR_INVALID_PARAMETER}; }, 0, true, E_FAIL,
     GERR_INVALID_PARAMETER},
    {"FeederRequestWithoutAFeeder", [](ScannerScript& s) { s.offered = {}; }, 1, true, E_NOTIMPL,
     GERR_NOT_IMPLEMENTED},
};

class ScanClientFailure : public ScanClient, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(ScanClientFailure, ReleasesThePageAndTheJob) {
    const FailureCase& c = GetParam();
    // Set before the case's script, so the empty-feeder case can set it back to 0.
    m_server.script.sheets = 2;
    c.script(m_server.script);
    ASSERT_EQ(Open(), S_OK);
    const GLYXO_SCAN_PARAMS params = Params(c.method);
    BUFFER_INFO info = {};
    DWORD error = 0;
    HRESULT hr = m_client->SetScanParams(&params, &info, &error);
    if (!c.failsInParameters) {
        ASSERT_EQ(hr, S_OK);
        hr = m_client->ScanStart(&error);
    }
    EXPECT_EQ(hr, c.hr);
    EXPECT_EQ(error, c.error);
    // Whichever call fails, every lock it took is given back.
    EXPECT_EQ(Scanner().LockDepth(), 0);
    // Only the imprinter failure resets the scanner.
    EXPECT_EQ(Scanner().Count("ResetScanner"), c.error == GERR_IMPRINTER_NO_PAPER ? 1u : 0u);
    // Every feeder job that was started has also been ended.
    EXPECT_EQ(Scanner().Count("ADFStartJob"), Scanner().Count("ADFEndJob"));
}

INSTANTIATE_TEST_SUITE_P(Cases, ScanClientFailure, ::testing::ValuesIn(kFailureCases),
                         [](const ::testing::TestParamInfo<FailureCase>& info) { return std::string(info.param.name); });

TEST_F(ScanClient, PageOperationsOutOfOrderAreUnexpected) {
    m_server.script.reads = {ReadAnswer()};
    ASSERT_EQ(Open(), S_OK);
    BYTE buffer[16];
    LONG got = 0;
    DWORD error = 0;
    // A read without a started page is refused.
    EXPECT_EQ(m_client->ScanRead(buffer, sizeof buffer, &got, &error), E_UNEXPECTED);  // no page
    ASSERT_EQ(SetParams(0), S_OK);
    ASSERT_EQ(m_client->ScanStart(&error), S_OK);
    // The refused request also stops the running page and gives back its lock.
    EXPECT_EQ(SetParams(0), E_UNEXPECTED);  // under the page lock; the failure stops the page
    EXPECT_EQ(Scanner().LockDepth(), 0);
    ASSERT_EQ(SetParams(0), S_OK);
    ASSERT_EQ(m_client->ScanStart(&error), S_OK);
    // A second start on a running page is refused, and the page is stopped.
    EXPECT_EQ(m_client->ScanStart(&error), E_UNEXPECTED);
    EXPECT_EQ(Scanner().LockDepth(), 0);
    // Both refused calls stopped a page that was started but never read.
    EXPECT_EQ(Scanner().Count("StopScan"), 2u);  // started, never read: stopped by the client
}

TEST_F(ScanClient, AReadWithoutDataInItsWaitIsNoDataYet) {
    // The scripted read holds back its data until Unblock.
    ReadAnswer slow;
    slow.block = true;
    m_server.script.reads = {slow};
    ASSERT_EQ(Open(), S_OK);
    ASSERT_EQ(SetParams(0), S_OK);
    DWORD error = 0;
    ASSERT_EQ(m_client->ScanStart(&error), S_OK);
    std::vector<BYTE> buffer(6000);
    // Starts at 5 so the check proves the read wrote 0.
    LONG got = 5;
    // No data in the read's wait gives S_FALSE with no bytes and no error, not a failure.
    EXPECT_EQ(m_client->ScanRead(buffer.data(), 6000, &got, &error), S_FALSE);
    EXPECT_EQ(got, 0);
    EXPECT_EQ(error, 0u);
    // The held data is released, and the rest of the page reads through to its end.
    Scanner().Unblock();
    std::vector<BYTE> page;
    EXPECT_EQ(ReadPage(page, error), S_OK);
    EXPECT_EQ(error, GERR_SCANNER_END_OF_PAGE);
    EXPECT_EQ(page.size(), 15000u);
    // The page's bytes, in order, are the scripted scanner's pattern.
    for (size_t i = 0; i < page.size(); ++i) ASSERT_EQ(page[i], ScriptedScanner::PatternByte(i)) << i;
}

// ---- cancels ----

TEST_F(ScanClient, OnlyTheFirstCancelOfAPageActs) {
    m_server.script.reads = {ReadAnswer()};
    ASSERT_EQ(Open(), S_OK);
    // With no page started, the cancel does nothing, which the later page shows.
    m_client->ScanCancel();  // no page: nothing to cancel
    ASSERT_EQ(SetParams(0), S_OK);
    DWORD error = 0;
    ASSERT_EQ(m_client->ScanStart(&error), S_OK);
    // Two cancels from another thread: the first sends the app event, the second adds none.
    std::thread canceller([&] {
        plat::clock::Join();
        m_client->ScanCancel();
        m_client->ScanCancel();
    });
    canceller.join();
    EXPECT_EQ(Scanner().Count("SendAppEvent"), 1u);
    std::vector<BYTE> page;
    // After the cancel, reading fails with the cancel's code.
    EXPECT_TRUE(FAILED(ReadPage(page, error)));
    EXPECT_EQ(error, GERR_CANCEL_PRESSED);
    // Stopping a cancelled page succeeds, and a null morePages is accepted.
    EXPECT_EQ(m_client->ScanStop(&error, nullptr), S_OK);
    EXPECT_EQ(Scanner().LockDepth(), 0);
}

TEST_F(ScanClient, ACancelBeforeTheFirstReadEndsThePage) {
    m_server.script.offered = {};  // no cancel event at the scanner: only the client can end the page
    m_server.script.reads = {ReadAnswer()};
    ASSERT_EQ(Open(), S_OK);
    ASSERT_EQ(SetParams(0), S_OK);
    DWORD error = 0;
    ASSERT_EQ(m_client->ScanStart(&error), S_OK);
    m_client->ScanCancel();
    std::vector<BYTE> page;
    // The cancel ends the page before any ReadScanEx, and the read answers E_ABORT.
    EXPECT_EQ(ReadPage(page, error), E_ABORT);
    EXPECT_EQ(error, GERR_CANCEL_PRESSED);
    EXPECT_EQ(Scanner().Count("ReadScanEx"), 0u);
    EXPECT_EQ(m_client->ScanStop(&error, nullptr), S_OK);
    EXPECT_EQ(Scanner().LockDepth(), 0);
}

TEST_F(ScanClient, ACancelBetweenFeederPagesEndsTheJobOnceAndForAll) {
    m_server.script.sheets = 3;
    m_server.script.reads.assign(3, ReadAnswer());
    ASSERT_EQ(Open(), S_OK);
    ASSERT_EQ(SetParams(1), S_OK);
    // The first page leaves the job running with its lock held.
    EXPECT_EQ(Page(), 1);
    std::thread canceller([&] {
        plat::clock::Join();
        m_client->ScanCancel();
    });
    canceller.join();
    // The cancel ends the job at once, from the other thread, and gives back its lock.
    EXPECT_EQ(Scanner().Count("ADFEndJob"), 1u);
    EXPECT_EQ(Scanner().LockDepth(), 0);
    const size_t calls = Scanner().Calls().size();
    DWORD error = 0;
    EXPECT_EQ(m_client->ScanStart(&error), E_FAIL);  // the job's next page does not start
    EXPECT_EQ(error, GERR_CANCEL_PRESSED);
    // The refused start makes no scanner call at all.
    EXPECT_EQ(Scanner().Calls().size(), calls);
    // A second cancel finds no job left to end.
    m_client->ScanCancel();
    EXPECT_EQ(Scanner().Count("ADFEndJob"), 1u);
    // New parameters start a new acquisition, and a new job.
    ASSERT_EQ(SetParams(1), S_OK);
    // New parameters begin a new acquisition, which takes pages again.
    EXPECT_EQ(Page(), 1);
    EXPECT_EQ(Scanner().Count("ADFStartJob"), 2u);
}

TEST_F(ScanClient, ACancelDuringAPageOperationStopsTheJobWhenTheOperationEnds) {
    m_server.script.sheets = 3;
    m_server.script.reads.assign(3, ReadAnswer());
    ASSERT_EQ(Open(), S_OK);
    ASSERT_EQ(SetParams(1), S_OK);
    EXPECT_EQ(Page(), 1);
    // The next page's start waits for the page lock while the cancel comes.
    Scanner().Edit([](ScannerScript& s) { s.blockIn = "LockScanner"; });
    HRESULT started = S_OK;
    DWORD startError = 0;
    {
        // The braces bound the client thread's object; started and startError are read only after
        // it.
        clienttest::PlatformThread client([&] { started = m_client->ScanStart(&startError); });
        // Waits until the start is held in LockScanner.
        EXPECT_TRUE(Scanner().WaitBlocked(INFINITE));
        m_client->ScanCancel();
        // The job is not ended while the start is still running.
        EXPECT_EQ(Scanner().Count("ADFEndJob"), 0u);  // not under the running start
        // Released, the start ends with the cancel and the job is ended then.
        Scanner().Unblock();
    }
    EXPECT_EQ(started, E_FAIL);
    EXPECT_EQ(startError, GERR_CANCEL_PRESSED);
    // One StartScan and one paper feed: the second page never started.
    EXPECT_EQ(Scanner().Count("StartScan"), 1u);
    EXPECT_EQ(Scanner().Count("ADF2PaperFeed"), 1u);
    EXPECT_EQ(Scanner().Count("ADFEndJob"), 1u);
    EXPECT_EQ(Scanner().Count("ADFEjectMedia"), 1u);
    EXPECT_EQ(Scanner().LockDepth(), 0);
    DWORD error = 0;
    // The cancel still holds for a later start in the same acquisition.
    EXPECT_EQ(m_client->ScanStart(&error), E_FAIL);
    EXPECT_EQ(error, GERR_CANCEL_PRESSED);
}

}  // namespace
