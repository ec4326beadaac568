// The image acquisition service's stand-in: driver items and their tree, property values and
// attributes, validation against valid values, property contexts, application writes, formats and
// the transfer context; hostile arguments.
#include "platform/wiaservice.h"
#include "tests/support/ScopedRoot.h"
#include "tests/support/WiaTestItems.h"

#include <gtest/gtest.h>

#include <thread>

namespace {

using plat::wia::PropValue;
using qvtest::SpecOf;
using qvtest::StubMiniDriver;
using qvtest::TestItem;

// Defines properties on an item: names, values, attributes.
void Define(BYTE* context, PROPID id, const char16_t* name, const PropValue& value, WIA_PROPERTY_INFO info) {
    // Sets the name first, then writes the value, then sets the attributes. The type in the
    // attributes is taken from the value, so callers never give vt themselves. An ASSERT here
    // returns only from this helper, not from the calling test.
    LPOLESTR names[] = {const_cast<LPOLESTR>(name)};
    PROPID ids[] = {id};
    PROPSPEC spec = SpecOf(id);
    ASSERT_EQ(wiasSetItemPropNames(context, 1, ids, names), S_OK);
    ASSERT_EQ(wiasWriteMultiple(context, 1, &spec, &value.Get()), S_OK);
    info.vt = value.Type();
    ASSERT_EQ(wiasSetItemPropAttribs(context, 1, &spec, &info), S_OK);
}

// Builds read-write attributes whose valid values are a range from min to max in steps of inc,
// with nom as the nominal value.
WIA_PROPERTY_INFO Range(LONG min, LONG nom, LONG max, LONG inc) {
    WIA_PROPERTY_INFO info{};
    info.lAccessFlags = WIA_PROP_RW | WIA_PROP_RANGE;
    info.ValidVal.Range = {min, nom, max, inc};
    return info;
}

// The list is not copied here: pList points into the caller's array, which must outlive the Define
// call that uses it.
WIA_PROPERTY_INFO List(LONG nom, LONG* values, LONG count) {
    WIA_PROPERTY_INFO info{};
    info.lAccessFlags = WIA_PROP_RW | WIA_PROP_LIST;
    info.ValidVal.List.cNumList = count;
    info.ValidVal.List.Nom = nom;
    info.ValidVal.List.pList = reinterpret_cast<BYTE*>(values);
    return info;
}

// Builds read-write attributes whose valid values are the bits in the given mask, with nom as the
// nominal value.
WIA_PROPERTY_INFO Flag(LONG nom, LONG bits) {
    WIA_PROPERTY_INFO info{};
    info.lAccessFlags = WIA_PROP_RW | WIA_PROP_FLAG;
    info.ValidVal.Flag = {nom, bits};
    return info;
}

// Read-only attributes with no valid values. The minidriver can still write such a property;
// applications cannot, and validation accepts any value.
WIA_PROPERTY_INFO ReadOnly() {
    WIA_PROPERTY_INFO info{};
    info.lAccessFlags = WIA_PROP_READ | WIA_PROP_NONE;
    return info;
}

// If the read fails, the -12345 sentinel is returned, so the caller's comparison fails too and
// shows the wrong value.
LONG ReadLong(BYTE* context, PROPID id, LONG* old = nullptr) {
    LONG value = -12345;
    EXPECT_EQ(wiasReadPropLong(context, id, &value, old, TRUE), S_OK) << id;
    return value;
}

class WiaService : public ::testing::Test {
protected:
    qvtest::ScopedRoot m_root;
    StubMiniDriver m_driver;
};

// Checks the properties the service gives every new item, the zero-filled minidriver bytes, and
// the live-item count, which rises by one and falls back when the item is destroyed.
TEST_F(WiaService, ItemsCarryTheServicePropertiesAndZeroedContextBytes) {
    size_t before = plat::wia::LiveItemCount();
    {
        TestItem item(&m_driver, u"Flatbed", WiaItemTypeImage | WiaItemTypeFile, 16);
        ASSERT_EQ(item.CreateResult(), S_OK);
        ASSERT_TRUE(plat::wia::IsLiveContext(item.Context()));
        // The 16 context bytes requested at creation all start at zero.
        EXPECT_EQ(std::vector<BYTE>(item.SpecContext(), item.SpecContext() + 16), std::vector<BYTE>(16, 0));
        LONG type = 0;
        EXPECT_EQ(wiasGetItemType(item.Context(), &type), S_OK);
        EXPECT_EQ(type, WiaItemTypeImage | WiaItemTypeFile);
        // The item flags property holds the same type bits given at creation.
        EXPECT_EQ(ReadLong(item.Context(), WIA_IPA_ITEM_FLAGS), WiaItemTypeImage | WiaItemTypeFile);
        BSTR name = nullptr;
        ASSERT_EQ(wiasReadPropStr(item.Context(), WIA_IPA_FULL_ITEM_NAME, &name, nullptr, TRUE), S_OK);
        EXPECT_EQ(std::u16string(name), u"Flatbed");
        SysFreeString(name);
        // ITEM_NAME carries its display name and is read-only, with no valid values.
        plat::wia::PropertyRecord record;
        ASSERT_EQ(plat::wia::ReadProperty(item.Context(), WIA_IPA_ITEM_NAME, record), S_OK);
        EXPECT_EQ(record.name, u"Item Name");
        EXPECT_EQ(record.valid.access, static_cast<ULONG>(WIA_PROP_READ | WIA_PROP_NONE));
        IWiaDrvItem* same = nullptr;
        EXPECT_EQ(wiasGetDrvItem(item.Context(), &same), S_OK);
        EXPECT_EQ(same, item.Item());
        EXPECT_EQ(plat::wia::LiveItemCount(), before + 1);
    }
    EXPECT_EQ(plat::wia::LiveItemCount(), before);
}

// Bad arguments to creation, dead or foreign contexts, bad counts, nameless specs and malformed
// lists are all refused with E_INVALIDARG.
TEST_F(WiaService, HostileArgumentsAreRefused) {
    BSTR name = SysAllocString(u"x");
    IWiaDrvItem* item = nullptr;
    BYTE* context = nullptr;
    // In argument order, the cases are: no item name, no minidriver, a negative context size, a
    // context size of 1 << 30, and no place to return the context.
    EXPECT_EQ(wiasCreateDrvItem(0, nullptr, name, &m_driver, 0, &context, &item), E_INVALIDARG);
    EXPECT_EQ(wiasCreateDrvItem(0, name, name, nullptr, 0, &context, &item), E_INVALIDARG);
    EXPECT_EQ(wiasCreateDrvItem(0, name, name, &m_driver, -1, &context, &item), E_INVALIDARG);
    EXPECT_EQ(wiasCreateDrvItem(0, name, name, &m_driver, 1 << 30, &context, &item), E_INVALIDARG);
    EXPECT_EQ(wiasCreateDrvItem(0, name, name, &m_driver, 4, nullptr, &item), E_INVALIDARG);
    // After every refused creation, the item pointer is left null.
    EXPECT_EQ(item, nullptr);
    SysFreeString(name);

    // A context that names no live item: every call refuses it.
    BYTE* dead = nullptr;
    {
        // The TestItem is destroyed at the end of the block, so dead keeps the address of a
        // context that is no longer live.
        TestItem gone(&m_driver, u"Gone");
        dead = gone.Context();
    }
    // A buffer the service never issued as a context; it must be refused just like the dead
    // context and null.
    BYTE stranger[64] = {};
    for (BYTE* bad : {dead, stranger, static_cast<BYTE*>(nullptr)}) {
        LONG value = 0;
        EXPECT_EQ(wiasReadPropLong(bad, WIA_IPA_ITEM_FLAGS, &value, nullptr, TRUE), E_INVALIDARG);
        EXPECT_EQ(wiasWritePropLong(bad, WIA_IPA_ITEM_FLAGS, 1), E_INVALIDARG);
        EXPECT_EQ(wiasGetItemType(bad, &value), E_INVALIDARG);
        MINIDRV_TRANSFER_CONTEXT mdtc{};
        EXPECT_EQ(wiasGetImageInformation(bad, 0, &mdtc), E_INVALIDARG);
    }

    TestItem item2(&m_driver, u"Item");
    PROPSPEC spec = SpecOf(WIA_IPA_ITEM_FLAGS);
    PROPVARIANT value;
    PropVariantInit(&value);
    // A count of 0 and a count of 100000 are both refused before any spec is read.
    EXPECT_EQ(wiasReadMultiple(item2.Context(), 0, &spec, &value, nullptr), E_INVALIDARG);
    EXPECT_EQ(wiasReadMultiple(item2.Context(), 100000, &spec, &value, nullptr), E_INVALIDARG);
    // A by-name spec whose name pointer is null.
    PROPSPEC nameless{};
    nameless.ulKind = PRSPEC_LPWSTR;
    EXPECT_EQ(wiasReadMultiple(item2.Context(), 1, &nameless, &value, nullptr), E_INVALIDARG);
    // A list attribute must come with its array: a count of 3 with no pList, and then a negative
    // count, are both refused.
    WIA_PROPERTY_INFO badList{};
    badList.lAccessFlags = WIA_PROP_LIST;
    badList.vt = VT_I4;
    badList.ValidVal.List.cNumList = 3;  // and no list
    EXPECT_EQ(wiasSetItemPropAttribs(item2.Context(), 1, &spec, &badList), E_INVALIDARG);
    badList.ValidVal.List.cNumList = -1;
    EXPECT_EQ(wiasSetItemPropAttribs(item2.Context(), 1, &spec, &badList), E_INVALIDARG);
    // Creating a property context from a spec given by name is refused when no item is passed,
    // since nothing can resolve the name.
    WIA_PROPERTY_CONTEXT propContext{};
    PROPSPEC byName{};
    byName.ulKind = PRSPEC_LPWSTR;
    byName.lpwstr = const_cast<LPOLESTR>(u"Item Name");
    EXPECT_EQ(wiasCreatePropContext(1, &byName, 0, nullptr, &propContext), E_INVALIDARG);  // names need an item
}

// Builds a root with two children, checks links, lookup and siblings, and then checks that
// unlinking releases the children.
TEST_F(WiaService, TreeLinksRootsAndUnlinks) {
    size_t before = plat::wia::LiveItemCount();
    TestItem root(&m_driver, u"0000\\Root", WiaItemTypeRoot | WiaItemTypeFolder);
    {
        TestItem flatbed(&m_driver, u"0000\\Root\\Flatbed");
        TestItem feeder(&m_driver, u"0000\\Root\\Feeder");
        ASSERT_EQ(flatbed.Item()->AddItemToFolder(root.Item()), S_OK);
        ASSERT_EQ(feeder.Item()->AddItemToFolder(root.Item()), S_OK);
        // An item can be in only one folder. Adding the root under its own child would form a
        // cycle and is refused too.
        EXPECT_EQ(flatbed.Item()->AddItemToFolder(root.Item()), E_INVALIDARG);  // already in a folder
        EXPECT_EQ(root.Item()->AddItemToFolder(flatbed.Item()), E_INVALIDARG);  // a cycle

        BYTE* rootContext = nullptr;
        EXPECT_EQ(wiasGetRootItem(feeder.Context(), &rootContext), S_OK);
        EXPECT_EQ(rootContext, root.Context());
        IWiaDrvItem* found = nullptr;
        // Lookup by full name ignores letter case: "ROOT" and "feeder" find the item named with
        // "Root" and "Feeder".
        BSTR name = SysAllocString(u"0000\\ROOT\\feeder");
        EXPECT_EQ(root.Item()->FindItemByName(0, name, &found), S_OK);
        SysFreeString(name);
        EXPECT_EQ(found, feeder.Item());
        // Found items and siblings come back with a reference the caller must release.
        found->Release();
        IWiaDrvItem* next = nullptr;
        EXPECT_EQ(flatbed.Item()->GetNextSiblingItem(&next), S_OK);
        EXPECT_EQ(next, feeder.Item());
        next->Release();
        // The last child has no next sibling: S_FALSE is returned and the output is set to null.
        EXPECT_EQ(feeder.Item()->GetNextSiblingItem(&next), S_FALSE);
        EXPECT_EQ(next, nullptr);
    }
    // The tree holds the children now; unlinking gives them up.
    EXPECT_EQ(plat::wia::LiveItemCount(), before + 3);
    // Until this point, the two children are kept alive only by the tree's references, which is
    // why the count stood at three.
    IWiaDrvItem* child = nullptr;
    EXPECT_EQ(root.Item()->GetFirstChildItem(&child), S_OK);
    // The context is saved before Release, so it can be checked after the unlink frees the child.
    BYTE* childContext = plat::wia::ContextOf(child);
    child->Release();
    // Unlinking drops the tree's references, so the children die and only the root, still held by
    // its TestItem, is counted.
    EXPECT_EQ(root.Item()->UnlinkItemTree(WiaItemTypeDisconnected), S_OK);
    EXPECT_FALSE(plat::wia::IsLiveContext(childContext));
    EXPECT_EQ(plat::wia::LiveItemCount(), before + 1);
    // The root has no children left, so S_FALSE is returned.
    EXPECT_EQ(root.Item()->GetFirstChildItem(&child), S_FALSE);
}

// Long, string and GUID values are read and written by type, with errors for unknown ids and
// mismatched types.
TEST_F(WiaService, ValuesReadAndWriteByType) {
    TestItem item(&m_driver, u"Item");
    BYTE* ctx = item.Context();
    Define(ctx, WIA_IPS_XRES, u"Horizontal Resolution", PropValue::Long(100), ReadOnly());
    Define(ctx, WIA_DPA_FIRMWARE_VERSION, u"Firmware Version", PropValue::Text(u"1.0"), ReadOnly());
    Define(ctx, WIA_IPA_FORMAT, u"Format", PropValue::Guid(WiaImgFmt_BMP), ReadOnly());

    // The minidriver's write succeeds even though the property's attributes are read-only.
    EXPECT_EQ(wiasWritePropLong(ctx, WIA_IPS_XRES, 200), S_OK);  // the minidriver writes read-only ones
    LONG old = 0;
    EXPECT_EQ(ReadLong(ctx, WIA_IPS_XRES, &old), 200);
    EXPECT_EQ(old, 100);  // the value from its definition until an application write
    GUID format{};
    EXPECT_EQ(wiasReadPropGuid(ctx, WIA_IPA_FORMAT, &format, nullptr, TRUE), S_OK);
    EXPECT_EQ(format, WiaImgFmt_BMP);

    LONG value = 7;
    // With the required flag TRUE, a missing property is an error. With FALSE, S_FALSE is returned
    // and the output is left untouched, so value keeps 7.
    EXPECT_EQ(wiasReadPropLong(ctx, 99999, &value, nullptr, TRUE), E_INVALIDARG);
    EXPECT_EQ(wiasReadPropLong(ctx, 99999, &value, nullptr, FALSE), S_FALSE);
    EXPECT_EQ(value, 7);
    // A string property is not read or written as a long; both calls fail with
    // DISP_E_TYPEMISMATCH.
    EXPECT_EQ(wiasReadPropLong(ctx, WIA_DPA_FIRMWARE_VERSION, &value, nullptr, TRUE), DISP_E_TYPEMISMATCH);
    EXPECT_EQ(wiasWritePropLong(ctx, WIA_DPA_FIRMWARE_VERSION, 1), DISP_E_TYPEMISMATCH);
    EXPECT_EQ(wiasWritePropLong(ctx, 99999, 1), E_INVALIDARG);

    PROPSPEC specs[] = {SpecOf(WIA_DPA_FIRMWARE_VERSION), SpecOf(99999)};
    PROPVARIANT values[2];
    // One found and one missing property give S_FALSE overall. The missing one comes back as
    // VT_EMPTY, and the found string comes back as a BSTR that PropVariantClear frees.
    EXPECT_EQ(wiasReadMultiple(ctx, 2, specs, values, nullptr), S_FALSE);
    EXPECT_EQ(values[0].vt, VT_BSTR);
    EXPECT_EQ(std::u16string(values[0].bstrVal), u"1.0");
    EXPECT_EQ(values[1].vt, VT_EMPTY);
    for (PROPVARIANT& v : values) PropVariantClear(&v);
}

// Each kind of valid value (range, list, flag bits, none) decides whether the value stored by the
// minidriver passes validation.
TEST_F(WiaService, ValidValuesDecideValidation) {
    TestItem item(&m_driver, u"Item");
    BYTE* ctx = item.Context();
    // The list keeps a pointer to this array, which stays alive for the whole test.
    LONG resolutions[] = {75, 150, 300};
    Define(ctx, WIA_IPS_BRIGHTNESS, u"Brightness", PropValue::Long(0), Range(-1000, 0, 1000, 10));
    Define(ctx, WIA_IPS_XRES, u"Horizontal Resolution", PropValue::Long(150), List(150, resolutions, 3));
    // The flag mask 0x30007 allows only these bits. 0x10004 lies within the mask and passes; 0x8
    // lies outside it and fails.
    Define(ctx, WIA_IPS_CUR_INTENT, u"Current Intent", PropValue::Long(0), Flag(0, 0x30007));
    Define(ctx, WIA_IPA_ITEM_SIZE, u"Item Size", PropValue::Long(0), ReadOnly());
    // Brightness steps by 10 from -1000. 1000 and -1000 pass; 15 is off the step and 1010 is past
    // the maximum, so both fail.
    const struct {
        PROPID id;
        LONG value;
        HRESULT expected;
    } cases[] = {
        {WIA_IPS_BRIGHTNESS, 1000, S_OK},          {WIA_IPS_BRIGHTNESS, -1000, S_OK},
        {WIA_IPS_BRIGHTNESS, 15, E_INVALIDARG},     {WIA_IPS_BRIGHTNESS, 1010, E_INVALIDARG},
        {WIA_IPS_XRES, 300, S_OK},                  {WIA_IPS_XRES, 200, E_INVALIDARG},
        {WIA_IPS_CUR_INTENT, 0x10004, S_OK},        {WIA_IPS_CUR_INTENT, 0x8, E_INVALIDARG},
        {WIA_IPA_ITEM_SIZE, 123456, S_OK},  // no valid values: anything
    };
    for (const auto& c : cases) {
        // The minidriver's write stores any value of the right type. Only
        // wiasValidateItemProperties checks it against the valid values.
        ASSERT_EQ(wiasWritePropLong(ctx, c.id, c.value), S_OK);
        PROPSPEC spec = SpecOf(c.id);
        EXPECT_EQ(wiasValidateItemProperties(ctx, 1, &spec), c.expected) << c.id << " = " << c.value;
    }
    // Validating a property the item does not have gives S_FALSE, not an error.
    PROPSPEC missing = SpecOf(99999);
    EXPECT_EQ(wiasValidateItemProperties(ctx, 1, &missing), S_FALSE);
    // The range becomes 0 to 20 in steps of 5, with nominal 10. The value 25, accepted earlier
    // under the old range, is now above the maximum and fails.
    EXPECT_EQ(wiasSetValidRangeLong(ctx, WIA_IPS_BRIGHTNESS, 0, 10, 20, 5), S_OK);
    ASSERT_EQ(wiasWritePropLong(ctx, WIA_IPS_BRIGHTNESS, 25), S_OK);
    PROPSPEC brightness = SpecOf(WIA_IPS_BRIGHTNESS);
    // Validation uses the valid values as they are now, not as they were when the property was
    // defined.
    EXPECT_EQ(wiasValidateItemProperties(ctx, 1, &brightness), E_INVALIDARG);
    EXPECT_EQ(wiasSetValidRangeLong(ctx, WIA_IPS_XRES, 0, 1, 2, 1), E_INVALIDARG);  // a list, not a range
}

// A property context marks the written properties as changed, adds the extra ids unmarked, and
// refuses ids it does not hold.
TEST_F(WiaService, PropertyContextMarksChangesAndHoldsTheDependentProperties) {
    TestItem item(&m_driver, u"Item");
    BYTE* ctx = item.Context();
    LONG depths[] = {24, 8};
    Define(ctx, WIA_IPA_DEPTH, u"Bits Per Pixel", PropValue::Long(24), List(24, depths, 2));
    Define(ctx, WIA_IPS_XRES, u"Horizontal Resolution", PropValue::Long(150), Range(75, 150, 600, 75));
    PROPSPEC written = SpecOf(WIA_IPA_DEPTH);
    WIA_PROPERTY_CONTEXT context{};
    // An extra id added to the context with no property defined on the item; marking it still
    // succeeds.
    PROPID extra = 38000;
    // The written spec (DEPTH) starts marked as changed; the extra id starts unmarked.
    ASSERT_EQ(wiasCreatePropContext(1, &written, 1, &extra, &context), S_OK);

    ASSERT_EQ(wiasWritePropLong(ctx, WIA_IPA_DEPTH, 12), S_OK);  // outside the list
    WIAS_CHANGED_VALUE_INFO info{};
    // With the validation flag FALSE, the value 12 is checked against the list {24, 8} and
    // refused. With TRUE, it is read as it is, together with the old value 24 from the definition.
    EXPECT_EQ(wiasGetChangedValueLong(ctx, &context, FALSE, WIA_IPA_DEPTH, &info), E_INVALIDARG);
    EXPECT_EQ(wiasGetChangedValueLong(ctx, &context, TRUE, WIA_IPA_DEPTH, &info), S_OK);
    EXPECT_TRUE(info.bChanged);
    EXPECT_EQ(info.Current.lVal, 12);
    EXPECT_EQ(info.Old.lVal, 24);
    // XRES is in every context, unmarked until marked.
    EXPECT_EQ(wiasGetChangedValueLong(ctx, &context, FALSE, WIA_IPS_XRES, &info), S_OK);
    EXPECT_FALSE(info.bChanged);
    EXPECT_EQ(wiasSetPropChanged(WIA_IPS_XRES, &context, TRUE), S_OK);
    EXPECT_EQ(wiasGetChangedValueLong(ctx, &context, FALSE, WIA_IPS_XRES, &info), S_OK);
    EXPECT_TRUE(info.bChanged);
    EXPECT_EQ(wiasSetPropChanged(extra, &context, TRUE), S_OK);
    // 99999 is not in the context, so it can be neither marked nor read through the context.
    EXPECT_EQ(wiasSetPropChanged(99999, &context, TRUE), E_INVALIDARG);
    EXPECT_EQ(wiasGetChangedValueLong(ctx, &context, FALSE, 99999, &info), E_INVALIDARG);
    // Freeing the context releases its arrays and sets pProps to null, so a second free sees
    // nothing left to release.
    EXPECT_EQ(wiasFreePropContext(&context), S_OK);
    EXPECT_EQ(context.pProps, nullptr);
}

// Application writes through WriteAsApplication: the validation callback, rollback on refusal, and
// refusals that happen before any value is written.
TEST_F(WiaService, ApplicationWritesKeepOldValuesAndAreTakenBackWhenRefused) {
    TestItem item(&m_driver, u"Item");
    BYTE* ctx = item.Context();
    // The extent range starts at 1 to 1275. The first callback widens it to 2550; the second tries
    // 637 and is rolled back.
    Define(ctx, WIA_IPS_XRES, u"Horizontal Resolution", PropValue::Long(150), Range(75, 150, 600, 75));
    Define(ctx, WIA_IPS_XEXTENT, u"Horizontal Extent", PropValue::Long(1275), Range(1, 1275, 1275, 1));
    Define(ctx, WIA_IPA_ITEM_SIZE, u"Item Size", PropValue::Long(0), ReadOnly());
    PROPSPEC spec = SpecOf(WIA_IPS_XRES);
    PropValue value = PropValue::Long(300);

    // The validation runs without the service's locks and sees old and new values.
    HRESULT hr = plat::wia::WriteAsApplication(ctx, 1, &spec, &value.Get(), [&] {
        // Inside the callback, the new value 300 is current and the previous value 150 is the old
        // one.
        LONG old = 0;
        EXPECT_EQ(ReadLong(ctx, WIA_IPS_XRES, &old), 300);
        EXPECT_EQ(old, 150);
        // The callback, acting as the minidriver, may change other properties' valid values and
        // values; on success those changes stay.
        EXPECT_EQ(wiasSetValidRangeLong(ctx, WIA_IPS_XEXTENT, 1, 2550, 2550, 1), S_OK);
        return wiasWritePropLong(ctx, WIA_IPS_XEXTENT, 2550);
    });
    EXPECT_EQ(hr, S_OK);
    EXPECT_EQ(ReadLong(ctx, WIA_IPS_XEXTENT), 2550);

    // A refusal takes back the values and the valid values the minidriver changed.
    value = PropValue::Long(75);
    // The callback changes the extent and then refuses. Both the XRES write of 75 and the extent
    // changes are taken back.
    hr = plat::wia::WriteAsApplication(ctx, 1, &spec, &value.Get(), [&] {
        wiasSetValidRangeLong(ctx, WIA_IPS_XEXTENT, 1, 637, 637, 1);
        wiasWritePropLong(ctx, WIA_IPS_XEXTENT, 637);
        return E_INVALIDARG;
    });
    EXPECT_EQ(hr, E_INVALIDARG);
    // XRES is back to 300 from the first write, with old still 150. The extent value and its
    // maximum are back to 2550.
    LONG old = 0;
    EXPECT_EQ(ReadLong(ctx, WIA_IPS_XRES, &old), 300);
    EXPECT_EQ(old, 150);
    EXPECT_EQ(ReadLong(ctx, WIA_IPS_XEXTENT), 2550);
    plat::wia::PropertyRecord extent;
    ASSERT_EQ(plat::wia::ReadProperty(ctx, WIA_IPS_XEXTENT, extent), S_OK);
    EXPECT_EQ(extent.valid.max, 2550);

    // Refused before anything is written.
    bool called = false;
    // Records whether any refusal below got as far as validation.
    auto validate = [&] {
        called = true;
        return S_OK;
    };
    // Each of these refusals happens before the callback runs: a read-only property gives
    // E_ACCESSDENIED, a missing one gives E_INVALIDARG, and a text value for a long property gives
    // DISP_E_TYPEMISMATCH.
    PROPSPEC readOnly = SpecOf(WIA_IPA_ITEM_SIZE), missing = SpecOf(99999);
    PropValue text = PropValue::Text(u"300");
    EXPECT_EQ(plat::wia::WriteAsApplication(ctx, 1, &readOnly, &value.Get(), validate), E_ACCESSDENIED);
    EXPECT_EQ(plat::wia::WriteAsApplication(ctx, 1, &missing, &value.Get(), validate), E_INVALIDARG);
    EXPECT_EQ(plat::wia::WriteAsApplication(ctx, 1, &spec, &text.Get(), validate), DISP_E_TYPEMISMATCH);
    // The callback was never reached and XRES still holds 300, so nothing was written.
    EXPECT_FALSE(called);
    EXPECT_EQ(ReadLong(ctx, WIA_IPS_XRES), 300);
}

// wiasUpdateValidFormat takes the formats the minidriver offers for the current media type and
// makes them the format's valid list.
TEST_F(WiaService, ValidFormatFollowsTheMediaType) {
    // Each entry pairs a format with the media type it serves. No entry serves
    // TYMED_MULTIPAGE_FILE.
    m_driver.formats = {{WiaImgFmt_BMP, TYMED_FILE}, {WiaImgFmt_MEMORYBMP, TYMED_CALLBACK}};
    TestItem item(&m_driver, u"Item");
    BYTE* ctx = item.Context();
    LONG tymeds[] = {TYMED_FILE, TYMED_CALLBACK, TYMED_MULTIPAGE_FILE};
    Define(ctx, WIA_IPA_TYMED, u"Media Type", PropValue::Long(TYMED_FILE), List(TYMED_FILE, tymeds, 3));
    Define(ctx, WIA_IPA_FORMAT, u"Format", PropValue::Guid(WiaImgFmt_BMP), ReadOnly());
    PROPSPEC spec = SpecOf(WIA_IPA_TYMED);
    WIA_PROPERTY_CONTEXT context{};
    // The context starts with only TYMED marked.
    ASSERT_EQ(wiasCreatePropContext(1, &spec, 0, nullptr, &context), S_OK);

    ASSERT_EQ(wiasWritePropLong(ctx, WIA_IPA_TYMED, TYMED_CALLBACK), S_OK);
    // For TYMED_CALLBACK, the only matching entry is MEMORYBMP. It becomes the sole valid value
    // and the current format, and the format's attributes become a list.
    EXPECT_EQ(wiasUpdateValidFormat(ctx, &context, &m_driver), S_OK);
    plat::wia::PropertyRecord format;
    ASSERT_EQ(plat::wia::ReadProperty(ctx, WIA_IPA_FORMAT, format), S_OK);
    EXPECT_EQ(format.current.AsGuid(), WiaImgFmt_MEMORYBMP);
    EXPECT_EQ(format.valid.guids, std::vector<GUID>{WiaImgFmt_MEMORYBMP});
    EXPECT_TRUE(format.valid.access & WIA_PROP_LIST);
    WIAS_CHANGED_VALUE_INFO info{};
    ASSERT_EQ(wiasGetChangedValueLong(ctx, &context, TRUE, WIA_IPA_TYMED, &info), S_OK);
    // The update put FORMAT into the context and marked it as changed; its index is found by
    // searching pProps.
    LONG formatIndex = -1;
    for (ULONG i = 0; i < context.cProps; ++i)
        if (context.pProps[i] == WIA_IPA_FORMAT) formatIndex = static_cast<LONG>(i);
    ASSERT_GE(formatIndex, 0);
    EXPECT_TRUE(context.pChanged[formatIndex]);

    // No format serves TYMED_MULTIPAGE_FILE, so the update fails, and it also fails when no
    // minidriver is given.
    ASSERT_EQ(wiasWritePropLong(ctx, WIA_IPA_TYMED, TYMED_MULTIPAGE_FILE), S_OK);
    EXPECT_EQ(wiasUpdateValidFormat(ctx, &context, &m_driver), E_INVALIDARG);  // no format for it
    EXPECT_EQ(wiasUpdateValidFormat(ctx, &context, nullptr), E_INVALIDARG);
    wiasFreePropContext(&context);
}

// wiasGetImageInformation fills the transfer context from the item's size, depth, resolution,
// media type and format properties.
TEST_F(WiaService, TransferContextComesFromTheItemProperties) {
    struct Case {
        LONG width, lines, depth;
        GUID format;
        LONG stride, header, image, itemSize;
    };
    // Worked rows. For 8 px at 24 bits, the stride is 24 bytes and the header is 54 = 14 + 40, so
    // the image is 24 * 4 = 96 and the item 150. At 1 bit, 10 px take 2 bytes, padded to 4, and
    // the header holds two 4-byte palette entries (62). At 8 bits, 5 px are padded to 8 bytes,
    // with 256 palette entries (1078). MEMORYBMP has the 40-byte header only. JPEG is unpadded
    // (15) and sizeless. For 60000 px, 180000 * 60000 bytes exceed 32 bits, so the sizes are -1.
    const Case cases[] = {
        {8, 4, 24, WiaImgFmt_BMP, 24, 54, 96, 150},
        {10, 3, 1, WiaImgFmt_BMP, 4, 62, 12, 74},
        {5, 2, 8, WiaImgFmt_BMP, 8, 1078, 16, 1094},
        {5, 2, 24, WiaImgFmt_MEMORYBMP, 16, 40, 32, 72},
        {5, 2, 24, WiaImgFmt_JPEG, 15, 0, 30, 0},
        {60000, 60000, 24, WiaImgFmt_BMP, 180000, 54, -1, -1},  // too large for 32 bits
    };
    // Each case gets a fresh item, so properties from one case never leak into the next.
    for (const Case& c : cases) {
        TestItem item(&m_driver, u"Item");
        BYTE* ctx = item.Context();
        Define(ctx, WIA_IPA_PIXELS_PER_LINE, u"Pixels Per Line", PropValue::Long(c.width), ReadOnly());
        Define(ctx, WIA_IPA_NUMBER_OF_LINES, u"Number of Lines", PropValue::Long(c.lines), ReadOnly());
        Define(ctx, WIA_IPA_DEPTH, u"Bits Per Pixel", PropValue::Long(c.depth), ReadOnly());
        Define(ctx, WIA_IPS_XRES, u"Horizontal Resolution", PropValue::Long(300), ReadOnly());
        Define(ctx, WIA_IPA_TYMED, u"Media Type", PropValue::Long(TYMED_FILE), ReadOnly());
        Define(ctx, WIA_IPA_FORMAT, u"Format", PropValue::Guid(c.format), ReadOnly());
        MINIDRV_TRANSFER_CONTEXT mdtc{};
        // The callback pointer just needs to be non-null and recognisable; the address of mdtc
        // itself serves. It is never called here.
        auto* callback = reinterpret_cast<IWiaMiniDrvCallBack*>(&mdtc);
        mdtc.pIWiaMiniDrvCallBack = callback;
        mdtc.lPage = 3;
        // With flags 0, the computed fields are filled in, while the callback and page set by the
        // caller are kept.
        ASSERT_EQ(wiasGetImageInformation(ctx, 0, &mdtc), S_OK);
        EXPECT_EQ(mdtc.lSize, static_cast<LONG>(sizeof(mdtc)));
        EXPECT_EQ(mdtc.lWidthInPixels, c.width);
        EXPECT_EQ(mdtc.lLines, c.lines);
        EXPECT_EQ(mdtc.lDepth, c.depth);
        EXPECT_EQ(mdtc.lXRes, 300);
        EXPECT_EQ(mdtc.tymed, TYMED_FILE);
        EXPECT_EQ(mdtc.guidFormatID, c.format);
        EXPECT_EQ(mdtc.cbWidthInBytes, c.stride) << c.width << "x" << c.depth;
        EXPECT_EQ(mdtc.lHeaderSize, c.header);
        EXPECT_EQ(mdtc.lImageSize, c.image);
        EXPECT_EQ(mdtc.lItemSize, c.itemSize);
        EXPECT_EQ(mdtc.pIWiaMiniDrvCallBack, callback);  // flags 0 keep what the caller set
        EXPECT_EQ(mdtc.lPage, 3);
        // WIAS_INIT_CONTEXT also clears the caller's fields, such as the callback and the page.
        ASSERT_EQ(wiasGetImageInformation(ctx, WIAS_INIT_CONTEXT, &mdtc), S_OK);
        EXPECT_EQ(mdtc.pIWiaMiniDrvCallBack, nullptr);
        EXPECT_EQ(mdtc.lPage, 0);
    }
    // An item without the size and format properties cannot fill a context, and a null context is
    // refused too.
    TestItem bare(&m_driver, u"Bare");
    MINIDRV_TRANSFER_CONTEXT mdtc{};
    EXPECT_EQ(wiasGetImageInformation(bare.Context(), 0, &mdtc), E_INVALIDARG);
    EXPECT_EQ(wiasGetImageInformation(bare.Context(), 0, nullptr), E_INVALIDARG);
}

// Threads defining, writing and reading properties of one item at once, and items made and
// released while others resolve contexts (ThreadSanitizer).
TEST_F(WiaService, ConcurrentCallsOnOneItem) {
    // All threads share this item's context; each loop also creates and destroys its own items
    // alongside the others.
    TestItem item(&m_driver, u"Item");
    BYTE* ctx = item.Context();
    // The range up to 1000000 admits every value the threads write, up to 3 * 1000 + 199.
    Define(ctx, WIA_IPS_XRES, u"Horizontal Resolution", PropValue::Long(0), Range(0, 0, 1000000, 1));
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 200; ++i) {
                // Each thread writes values of its own (t * 1000 + i), but a read may see another
                // thread's value, so only the result codes are checked.
                EXPECT_EQ(wiasWritePropLong(ctx, WIA_IPS_XRES, t * 1000 + i), S_OK);
                LONG value = 0;
                EXPECT_EQ(wiasReadPropLong(ctx, WIA_IPS_XRES, &value, nullptr, TRUE), S_OK);
                // The item is created and destroyed in each iteration while other threads resolve
                // contexts, which exercises the registry of live items under contention.
                TestItem other(&m_driver, u"Other");
                EXPECT_TRUE(plat::wia::IsLiveContext(other.Context()));
            }
        });
    }
    // All threads are joined before item is destroyed, since they use its context.
    for (std::thread& thread : threads) thread.join();
}

}  // namespace
