// The throwing wrappers of the WIA service calls: their log lines, their failures, and what an
// entry point built like the minidriver's returns for them; a failed call keeps its own result
// while other threads' calls succeed.
#include "tests/support/WiaTestItems.h"
#include "tests/wia/WiaTestLog.h"
#include "wia/PropertyList.h"
#include "wia/WiaServices.h"

#include <atomic>
#include <stdexcept>
#include <thread>

namespace {

using namespace ZQWIA;
using qvtest::SpecOf;

class WiaServicesTest : public wiatest::WiaLogTest {
protected:
    void SetUp() override {
        WiaLogTest::SetUp();
        ASSERT_EQ(m_item.CreateResult(), S_OK);
        static const LONG kDepths[] = {24, 8, 1};
        static const LONG kResolutions[] = {50, 100};
        static const LONG kDataTypes[] = {0, 2, 3};
        const ULONG rwList = WIA_PROP_RW | WIA_PROP_LIST;
        PropertyList list;
        list.AddList(WIA_IPA_DEPTH, u"Bits Per Pixel", rwList, 24, 24, kDepths, 3);
        list.AddList(WIA_IPS_XRES, u"Horizontal Resolution", rwList, 50, 50, kResolutions, 2);
        list.AddList(WIA_IPA_DATATYPE, u"Data Type", rwList, 3, 3, kDataTypes, 3);
        list.AddRange(WIA_IPS_BRIGHTNESS, u"Brightness", WIA_PROP_RW | WIA_PROP_RANGE, 0, 0, -1000, 1000, 1);
        list.AddString(WIA_DPA_FIRMWARE_VERSION, u"Firmware Version", WIA_PROP_READ | WIA_PROP_NONE, u"1.0.na");
        list.AddGuid(WIA_IPA_FORMAT, u"Format", WIA_PROP_READ | WIA_PROP_NONE, WiaImgFmt_BMP);
        ASSERT_EQ(list.ApplyToItem(Ctx()), S_OK);
    }

    BYTE* Ctx() { return m_item.Context(); }

    // An application's write of `value` to `id` validated by `validate` (the service's part).
    HRESULT Write(PROPID id, LONG value, const std::function<HRESULT()>& validate) {
        PROPSPEC spec = SpecOf(id);
        plat::wia::PropValue v = plat::wia::PropValue::Long(value);
        return plat::wia::WriteAsApplication(Ctx(), 1, &spec, &v.Get(), validate);
    }

    // An entry point built like the minidriver's drvReadItemProperties.
    static HRESULT ReadEntry(const std::function<HRESULT()>& body) {
        return GuardEntryPoint(WIA_ERROR_EXCEPTION_IN_DRIVER, WIA_ERROR_EXCEPTION_IN_DRIVER, body);
    }
    // Built like drvValidateItemProperties: a property context for the written properties, the
    // changed values, then each written property validated by the service.
    HRESULT ValidateEntry(ULONG count, const PROPSPEC* specs, const std::vector<PROPID>& changed) {
        return GuardEntryPoint(E_OUTOFMEMORY, WIA_ERROR_EXCEPTION_IN_DRIVER, [&] {
            WiasPropContext context(count, specs);
            for (PROPID id : changed) {
                WIAS_CHANGED_VALUE_INFO info;
                WiaServices::GetChangedValueLong(Ctx(), context.Get(), FALSE, id, &info);
            }
            WiaServices::ValidateItemProperties(Ctx(), count, specs);
            return S_OK;
        });
    }

    qvtest::StubMiniDriver m_driver;
    qvtest::TestItem m_item{&m_driver, u"Flatbed"};
};

TEST_F(WiaServicesTest, SuccessfulCallsLogTheValue) {
    WiaServices::WritePropLong(Ctx(), WIA_IPA_DATATYPE, WIA_DATA_COLOR);
    LONG value = 0;
    WiaServices::ReadPropLong(Ctx(), WIA_IPS_XRES, &value);
    EXPECT_EQ(value, 50);
    BSTR text = nullptr;
    WiaServices::ReadPropStr(Ctx(), WIA_DPA_FIRMWARE_VERSION, &text);
    EXPECT_EQ(std::u16string(text), u"1.0.na");
    SysFreeString(text);
    WiaServices::WritePropStr(Ctx(), WIA_DPA_FIRMWARE_VERSION, u"2.0");
    GUID format{};
    WiaServices::ReadPropGuid(Ctx(), WIA_IPA_FORMAT, &format);
    EXPECT_EQ(format, WiaImgFmt_BMP);
    WiaServices::SetValidRangeLong(Ctx(), WIA_IPS_BRIGHTNESS, -10, 0, 10, 1);
    PROPVARIANT v;
    PropVariantInit(&v);
    EXPECT_EQ(WiaServices::ReadPropVariant(Ctx(), SpecOf(WIA_IPA_DATATYPE), &v), S_OK);
    PropVariantClear(&v);
    EXPECT_EQ(WiaServices::ReadPropVariant(Ctx(), SpecOf(WIA_IPA_FORMAT), &v), S_OK);
    PropVariantClear(&v);
    // A property the item lacks: logged, not thrown.
    EXPECT_EQ(WiaServices::ReadPropVariant(Ctx(), SpecOf(99999), &v), S_FALSE);

    for (const char* line : {"wiasWritePropLong: WIA_IPA_DATATYPE = 0x3 (WIA_DATA_COLOR)",
                             "wiasReadPropLong: WIA_IPS_XRES = 50",
                             "wiasReadPropStr: WIA_DPA_FIRMWARE_VERSION = 1.0.na",
                             "wiasWritePropStr: WIA_DPA_FIRMWARE_VERSION = 2.0",
                             "wiasReadPropGuid: WIA_IPA_FORMAT",
                             "wiasSetValidRangeLong: WIA_IPS_BRIGHTNESS lMin=-10 lNom=0 lMax=10 lStep=1",
                             "ReadPropVariant: WIA_IPA_DATATYPE = 0x3 (WIA_DATA_COLOR)",
                             "ReadPropVariant: WIA_IPA_FORMAT property exists",
                             "ReadPropVariant: Unknown Property(99999) property doesn't exist"})
        EXPECT_TRUE(HasLine(line)) << line;
}

TEST_F(WiaServicesTest, AFailedCallIsLoggedThrownAndReturnedByTheEntryPoint) {
    try {
        LONG value = 0;
        WiaServices::ReadPropLong(Ctx(), 99999, &value);
        FAIL() << "no exception";
    } catch (const CWiaServiceException& e) {
        EXPECT_STREQ(e.what(), "wiasReadPropLong");
        EXPECT_EQ(e.Result(), E_INVALIDARG);
    }
    EXPECT_TRUE(HasLine("wiasReadPropLong: error accessing Unknown Property(99999), hr=0x80070057"));

    // A value of another type: the service's own error reaches the entry point's caller.
    EXPECT_EQ(ReadEntry([&] {
                  LONG value = 0;
                  WiaServices::ReadPropLong(Ctx(), WIA_DPA_FIRMWARE_VERSION, &value);
                  return S_OK;
              }),
              DISP_E_TYPEMISMATCH);
    // The context wrappers' lines: an item that is gone.
    BYTE* dead = nullptr;
    {
        qvtest::TestItem gone(&m_driver, u"Gone");
        dead = gone.Context();
    }
    EXPECT_EQ(ReadEntry([&] {
                  LONG type = 0;
                  WiaServices::GetItemType(dead, &type);
                  return S_OK;
              }),
              E_INVALIDARG);
    EXPECT_TRUE(HasLine("wiasGetItemType failed, m_hr=0x80070057"));
}

TEST_F(WiaServicesTest, ValidationReturnsTheServicesRefusal) {
    // A changed value outside its list: the invalid-value line, E_INVALIDARG, the old value stays.
    PROPSPEC depth = SpecOf(WIA_IPA_DEPTH);
    EXPECT_EQ(Write(WIA_IPA_DEPTH, 12, [&] { return ValidateEntry(1, &depth, {WIA_IPA_DEPTH}); }), E_INVALIDARG);
    EXPECT_TRUE(HasLine("wiasGetChangedValueLong: WIA_IPA_DEPTH        invalid property value, m_hr=E_INVALIDARG"));
    LONG value = 0;
    ASSERT_EQ(wiasReadPropLong(Ctx(), WIA_IPA_DEPTH, &value, nullptr, TRUE), S_OK);
    EXPECT_EQ(value, 24);

    // A valid one: the changed-value line.
    PROPSPEC xres = SpecOf(WIA_IPS_XRES);
    EXPECT_EQ(Write(WIA_IPS_XRES, 100, [&] { return ValidateEntry(1, &xres, {WIA_IPS_XRES, WIA_IPA_DEPTH}); }), S_OK);
    EXPECT_TRUE(HasLine("wiasGetChangedValueLong: WIA_IPS_XRES         bChanged=1 Cur=100    Old=50"));
    EXPECT_TRUE(HasLine("wiasGetChangedValueLong: WIA_IPA_DEPTH        bChanged=0 Cur=24     Old=24"));

    // A property the item lacks is logged and skipped; a later invalid one still fails.
    PROPSPEC both[] = {SpecOf(99999), SpecOf(WIA_IPS_BRIGHTNESS)};
    EXPECT_EQ(Write(WIA_IPS_BRIGHTNESS, 5000, [&] { return ValidateEntry(2, both, {}); }), E_INVALIDARG);
    EXPECT_TRUE(HasLine("wiasValidateItemProperties: error accessing Unknown Property(99999), hr=0x1"));
    EXPECT_TRUE(HasLine("wiasValidateItemProperties: error accessing WIA_IPS_BRIGHTNESS, hr=0x80070057"));

    // A property context that cannot be made: its failure, not S_OK.
    PROPSPEC byName{};
    byName.ulKind = PRSPEC_LPWSTR;
    byName.lpwstr = const_cast<LPOLESTR>(u"Brightness");
    EXPECT_EQ(ValidateEntry(1, &byName, {}), E_INVALIDARG);
    EXPECT_TRUE(HasLine("wiasCreatePropContext failed, hr=0x80070057"));
}

TEST(WiaEntryPoint, MapsWhatTheBodyThrows) {
    auto serviceFailure = [] { throw CWiaServiceException("wiasWritePropLong", E_ACCESSDENIED); };
    auto outOfMemory = [] { throw std::bad_alloc(); };
    auto other = [] { throw std::runtime_error("x"); };
    auto anything = [] { throw 42; };
    const struct {
        HRESULT onOutOfMemory, onOther;  // the row of the entry point
        std::function<void()> body;
        HRESULT expected;
    } cases[] = {
        // drvAcquireItemData
        {E_OUTOFMEMORY, WIA_ERROR_EXCEPTION_IN_DRIVER, serviceFailure, E_ACCESSDENIED},
        {E_OUTOFMEMORY, WIA_ERROR_EXCEPTION_IN_DRIVER, outOfMemory, E_OUTOFMEMORY},
        {E_OUTOFMEMORY, WIA_ERROR_EXCEPTION_IN_DRIVER, other, WIA_ERROR_EXCEPTION_IN_DRIVER},
        {E_OUTOFMEMORY, WIA_ERROR_EXCEPTION_IN_DRIVER, anything, WIA_ERROR_EXCEPTION_IN_DRIVER},
        // drvReadItemProperties
        {WIA_ERROR_EXCEPTION_IN_DRIVER, WIA_ERROR_EXCEPTION_IN_DRIVER, serviceFailure, E_ACCESSDENIED},
        {WIA_ERROR_EXCEPTION_IN_DRIVER, WIA_ERROR_EXCEPTION_IN_DRIVER, outOfMemory, WIA_ERROR_EXCEPTION_IN_DRIVER},
    };
    for (const auto& c : cases) {
        HRESULT hr = GuardEntryPoint(c.onOutOfMemory, c.onOther, [&]() -> HRESULT {
            c.body();
            return S_OK;
        });
        EXPECT_EQ(hr, c.expected);
    }
    EXPECT_EQ(GuardEntryPoint(E_OUTOFMEMORY, E_FAIL, [] { return S_FALSE; }), S_FALSE);
}

// The minidriver's wrappers are shared by every thread the service calls in on. A call that fails
// on one thread must give its own result at the entry point's end, even when another thread's
// call succeeds between the throw and the handler (ThreadSanitizer runs this too).
TEST_F(WiaServicesTest, AFailedCallKeepsItsResultWhileAnotherThreadSucceeds) {
    for (int round = 0; round < 20; ++round) {
        std::atomic<int> stage{0};
        std::thread other([&] {
            while (stage.load() != 1) std::this_thread::yield();
            WiaServices::WritePropLong(Ctx(), WIA_IPS_XRES, 100);  // succeeds: S_OK
            LONG value = 0;
            WiaServices::ReadPropLong(Ctx(), WIA_IPS_XRES, &value);
            stage.store(2);
        });
        HRESULT hr = ReadEntry([&]() -> HRESULT {
            try {
                LONG value = 0;
                WiaServices::ReadPropLong(Ctx(), 99999, &value);
            } catch (...) {
                // Between the throw and the entry point's handler, the other thread's calls run.
                stage.store(1);
                while (stage.load() != 2) std::this_thread::yield();
                throw;
            }
            return S_OK;
        });
        other.join();
        ASSERT_EQ(hr, E_INVALIDARG) << "round " << round;
    }
}

}  // namespace
