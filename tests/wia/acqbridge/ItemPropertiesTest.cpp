// The minidriver's item tree and item properties over the scripted scanner: the tree and the root's
// values for the device's sources, the document handling status with a paper jam, the ranges a
// source's sizes give, refused deletion, and validation keeping the dependent properties right
// (depth and data type, intent, resolutions, scan rectangle, buffer size).
#include "tests/wia/acqbridge/AcqbridgeFixture.h"

#include "scanner/contract/DriverErrors.h"
#include "win/wia.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace {

using acqtest::Values;
using plat::wia::PropValue;

class ItemProperties : public acqtest::ScriptedAcqbridge {};

std::vector<std::u16string> Names(const QVTools::CWiaHost& host) {
    std::vector<std::u16string> names;
    for (const auto& item : host.Items()) names.push_back(item.name);
    return names;
}

// The tree and the root's capabilities follow the device's sources; the feeder's document
// handling select takes duplex only from a duplex feeder.
TEST_F(ItemProperties, TheTreeAndTheRootFollowTheDevicesSources) {
    const struct {
        const char* name;
        std::function<void(clienttest::ScannerScript&)> edit;
        std::vector<std::u16string> items;
        LONG capabilities;
        LONG selectBits;
    } cases[] = {
        {"flatbed only", [](auto& s) { s.adf2.byHasADF = 0; s.adf3.byHasADF = 0; }, {u"Root", u"Flatbed"}, FLAT, 0},
        {"flatbed and feeder", [](auto&) {}, {u"Root", u"Flatbed", u"Feeder"}, FLAT | FEED, FRONT_ONLY},
        {"duplex feeder", [](auto& s) { s.adf2.dwADFOptionsSupported |= T_ADF_DUPLEX; },
         {u"Root", u"Flatbed", u"Feeder"}, FLAT | FEED | DUP, FRONT_ONLY | DUPLEX},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        m_server.script = BaseScript();
        c.edit(m_server.script);
        ASSERT_EQ(Start(), S_OK);
        EXPECT_EQ(Names(m_host), c.items);
        EXPECT_EQ(Item(u"Root").flags, 0x4C);
        EXPECT_EQ(Item(u"Flatbed").flags, 0x82003);
        EXPECT_EQ(Item(u"Root").fullName, u"0005\\Root");
        EXPECT_EQ(Item(u"Flatbed").fullName, u"0005\\Root\\Flatbed");
        EXPECT_EQ(Long(u"Root", WIA_DPS_DOCUMENT_HANDLING_CAPABILITIES), c.capabilities);
        EXPECT_EQ(Long(u"Root", WIA_DPS_DOCUMENT_HANDLING_STATUS), FLAT_READY);
        // The front-panel values the device answers, and only those.
        EXPECT_EQ(Long(u"Root", 38916), 1);
        EXPECT_EQ(Long(u"Root", 38919), 4);
        plat::wia::PropertyRecord unanswered;
        EXPECT_EQ(plat::wia::ReadProperty(Item(u"Root").context, 38917, unanswered), E_INVALIDARG);
        if (c.selectBits) {
            EXPECT_EQ(Record(u"Feeder", WIA_DPS_DOCUMENT_HANDLING_SELECT).valid.validBits, c.selectBits);
            EXPECT_EQ(Record(u"Feeder", WIA_DPS_PAGES).valid.max, 35);
        }
        for (const auto& item : m_host.Items()) {
            LONG error = 0;
            EXPECT_EQ(m_host.MiniDriver()->drvDeleteItem(item.context, 0, &error), E_ACCESSDENIED);
        }
        m_host.Close();
    }
}

// A jammed feeder shows in the status a read gives, and the read succeeds; the same jam while the
// root is first set up fails the start with the device's error.
TEST_F(ItemProperties, AFeederJamShowsInTheStatusButFailsTheStart) {
    m_server.script.sheets = 1;
    ASSERT_EQ(Start(), S_OK);
    EXPECT_EQ(Long(u"Root", WIA_DPS_DOCUMENT_HANDLING_STATUS), FLAT_READY | FEED_READY);
    Scanner().Edit([](auto& s) { s.failures["ADFIsReady"] = {E_FAIL, GERR_ADF_JAMMED}; });
    EXPECT_EQ(Long(u"Root", WIA_DPS_DOCUMENT_HANDLING_STATUS), FLAT_READY | PAPER_JAM);
    m_host.Close();

    m_server.script.failures["ADFIsReady"] = {E_FAIL, GERR_ADF_JAMMED};
    EXPECT_EQ(Start(), WIA_ERROR_PAPER_JAM);
}

// Each source's sizes give its ranges; a source whose sizes or resolutions leave nothing to choose
// stops the start before its item has a property.
TEST_F(ItemProperties, TheSourcesSizesGiveTheRanges) {
    m_server.script.flatbed.dwMinimumHeight = 600;  // 2 inches; the width's minimum is 1/2 inch
    ASSERT_EQ(Start(), S_OK);
    // 200 dpi: 8.5 x 11.693 inches, at least 0.5 x 2 inches.
    const plat::wia::PropertyRecord ypos = Record(u"Flatbed", WIA_IPS_YPOS);
    EXPECT_EQ(ypos.valid.max, 2338 - 400);
    EXPECT_EQ(Record(u"Flatbed", WIA_IPS_XPOS).valid.max, 1700 - 100);
    EXPECT_EQ(Record(u"Flatbed", WIA_IPS_YEXTENT).valid.min, 400);
    EXPECT_EQ(Long(u"Flatbed", WIA_IPS_XRES), 200);
    EXPECT_EQ(Long(u"Flatbed", WIA_IPS_MIN_VERTICAL_SIZE), 2000);
    EXPECT_EQ(Long(u"Feeder", WIA_DPS_PAGE_HEIGHT), 14000);
    EXPECT_EQ(Record(u"Flatbed", WIA_IPS_XRES).valid.list, (std::vector<LONG>{75, 100, 200, 300, 600, 1200}));
    m_host.Close();

    m_server.script = BaseScript();
    m_server.script.flatbed.wMinimumResolution = 5000;  // no resolution to offer
    EXPECT_EQ(Start(), E_INVALIDARG);
}

// What an application writes and what validation makes of it.
TEST_F(ItemProperties, ValidationKeepsTheDependentPropertiesRight) {
    ASSERT_EQ(Start(), S_OK);
    struct Expected {
        PROPID id;
        LONG value;
    };
    const struct {
        const char* name;
        Values write;
        HRESULT result;
        std::vector<Expected> after;
    } cases[] = {
        {"depth alone names the data type", {{WIA_IPA_DEPTH, PropValue::Long(8)}}, S_OK,
         {{WIA_IPA_DATATYPE, WIA_DATA_GRAYSCALE}, {WIA_IPA_CHANNELS_PER_PIXEL, 1}, {WIA_IPA_BITS_PER_CHANNEL, 8}}},
        {"the data type wins over the depth",
         {{WIA_IPA_DEPTH, PropValue::Long(8)}, {WIA_IPA_DATATYPE, PropValue::Long(WIA_DATA_COLOR)}}, S_OK,
         {{WIA_IPA_DATATYPE, WIA_DATA_COLOR}, {WIA_IPA_DEPTH, 24}, {WIA_IPA_CHANNELS_PER_PIXEL, 3}}},
        {"300 dpi", {{WIA_IPS_XRES, PropValue::Long(300)}}, S_OK, {{WIA_IPS_YRES, 300}}},
        {"text at minimum size", {{WIA_IPS_CUR_INTENT, PropValue::Long(WIA_INTENT_IMAGE_TYPE_TEXT | WIA_INTENT_MINIMIZE_SIZE)}},
         S_OK, {{WIA_IPA_DATATYPE, WIA_DATA_THRESHOLD}, {WIA_IPA_DEPTH, 1}, {WIA_IPS_XRES, 200}, {WIA_IPS_YRES, 200}}},
        // Doubling: the full width stays full, the corner stays where it is.
        {"600 dpi", {{WIA_IPS_XRES, PropValue::Long(600)}, {WIA_IPS_YRES, PropValue::Long(600)}}, S_OK,
         {{WIA_IPS_XPOS, 0}, {WIA_IPS_XEXTENT, 5100}, {WIA_IPA_PIXELS_PER_LINE, 5100}, {WIA_IPS_YEXTENT, 7015},
          {WIA_IPA_NUMBER_OF_LINES, 7015}, {WIA_IPA_BUFFER_SIZE, 0x40000}}},
        // 1200 dpi: 10200 colour pixels a line; 16 lines need 489600 bytes.
        {"colour at 1200 dpi",
         {{WIA_IPS_XRES, PropValue::Long(1200)}, {WIA_IPA_DATATYPE, PropValue::Long(WIA_DATA_COLOR)}}, S_OK,
         {{WIA_IPA_BYTES_PER_LINE, 30600}, {WIA_IPA_BUFFER_SIZE, 0x80000}, {WIA_IPS_YRES, 1200}}},
        // The device scans both directions at one resolution: the vertical one moves the other.
        {"vertical resolution alone", {{WIA_IPS_YRES, PropValue::Long(100)}}, S_OK,
         {{WIA_IPS_XRES, 100}, {WIA_IPA_PIXELS_PER_LINE, 850}, {WIA_IPA_NUMBER_OF_LINES, 1169}}},
        {"two resolutions", {{WIA_IPS_XRES, PropValue::Long(300)}, {WIA_IPS_YRES, PropValue::Long(600)}},
         E_INVALIDARG, {{WIA_IPS_XRES, 100}, {WIA_IPS_YRES, 100}}},
        {"a corner moves the extent's limit", {{WIA_IPS_XPOS, PropValue::Long(50)}}, S_OK,
         {{WIA_IPS_XEXTENT, 800}, {WIA_IPA_PIXELS_PER_LINE, 800}}},
        {"an extent beyond the limit", {{WIA_IPS_XEXTENT, PropValue::Long(801)}}, E_INVALIDARG,
         {{WIA_IPS_XEXTENT, 800}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Write(u"Flatbed", c.write), c.result);
        for (const Expected& e : c.after) EXPECT_EQ(Long(u"Flatbed", e.id), e.value) << e.id;
    }
}

}  // namespace
