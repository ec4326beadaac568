// The item property list builder: sticky errors, the last definition of an id winning, the three
// service calls, and nothing called for an empty or failed list.
#include "platform/wiaservice.h"
#include "tests/support/ScopedRoot.h"
#include "tests/support/WiaTestItems.h"
#include "wia/PropertyList.h"

#include <gtest/gtest.h>

#include <functional>

namespace {

using ZQWIA::PropertyList;

// The access flags of the plain read-only entries below: readable, with no valid-value constraint.
const ULONG kRead = WIA_PROP_READ | WIA_PROP_NONE;

class PropertyListTest : public ::testing::Test {
protected:
    // Reads back the properties the service holds for the item; a failed read is recorded as a
    // test failure, but whatever was gathered is still returned, so the callers' size checks fail
    // instead of crashing.
    std::vector<plat::wia::PropertyRecord> Properties() {
        std::vector<plat::wia::PropertyRecord> records;
        EXPECT_EQ(plat::wia::ReadProperties(m_item.Context(), records), S_OK);
        return records;
    }

    qvtest::ScopedRoot m_root;
    qvtest::StubMiniDriver m_driver;
    qvtest::TestItem m_item{&m_driver, u"Item"};
    // The item holds these three before any list is applied, so counts and indexes of applied
    // records start after them.
    const size_t m_serviceProperties = 3;  // name, full name, flags
};

TEST_F(PropertyListTest, FirstErrorSticksAndNothingIsWritten) {
    static const LONG kValues[] = {1, 2};
    static const GUID kGuids[] = {WiaImgFmt_BMP};
    // Each entry breaks one argument rule: a null name, a range whose fourth or fifth value lies
    // outside 0..10, a minimum equal to its maximum, a zero step, a list with no values, a null
    // list with a count of 2, a null string, and a GUID list with no values.
    const std::function<HRESULT(PropertyList&)> failing[] = {
        [](PropertyList& l) { return l.AddLong(1, nullptr, kRead, 0); },
        [](PropertyList& l) { return l.AddRange(1, u"R", WIA_PROP_RW | WIA_PROP_RANGE, 11, 5, 0, 10, 1); },
        [](PropertyList& l) { return l.AddRange(1, u"R", WIA_PROP_RW | WIA_PROP_RANGE, 5, 11, 0, 10, 1); },
        [](PropertyList& l) { return l.AddRange(1, u"R", WIA_PROP_RW | WIA_PROP_RANGE, 5, 5, 10, 10, 1); },
        [](PropertyList& l) { return l.AddRange(1, u"R", WIA_PROP_RW | WIA_PROP_RANGE, 5, 5, 0, 10, 0); },
        [](PropertyList& l) { return l.AddList(1, u"L", WIA_PROP_RW | WIA_PROP_LIST, 1, 1, kValues, 0); },
        [](PropertyList& l) { return l.AddList(1, u"L", WIA_PROP_RW | WIA_PROP_LIST, 1, 1, nullptr, 2); },
        [](PropertyList& l) { return l.AddString(1, u"S", kRead, nullptr); },
        [](PropertyList& l) {
            return l.AddGuidList(1, u"G", WIA_PROP_RW | WIA_PROP_LIST, kGuids[0], kGuids[0], kGuids, 0);
        },
    };
    // A fresh list for each case, so one case's sticky error cannot reach the next.
    for (size_t i = 0; i < std::size(failing); ++i) {
        PropertyList list;
        // A valid entry comes first, to show that an error after a good entry still blocks it.
        ASSERT_EQ(list.AddLong(WIA_IPA_ACCESS_RIGHTS, u"Access Rights", kRead, 3), S_OK);
        EXPECT_EQ(failing[i](list), E_INVALIDARG) << "case " << i;
        EXPECT_EQ(list.AddLong(WIA_IPA_PLANAR, u"Planar", kRead, 0), E_INVALIDARG);  // ignored
        // Neither the failing add nor the later one is counted; only the first good entry is.
        EXPECT_EQ(list.Count(), 1u);
        // Applying hands back the stored first error and writes nothing, so the item still holds
        // only the service's three properties.
        EXPECT_EQ(list.ApplyToItem(m_item.Context()), E_INVALIDARG);
        EXPECT_EQ(Properties().size(), m_serviceProperties) << "case " << i;
    }
}

TEST_F(PropertyListTest, TheLastDefinitionOfAnIdWinsAndGoesLast) {
    PropertyList list;
    list.AddLong(WIA_IPA_PLANAR, u"First", kRead, 1);
    list.AddString(WIA_DPA_FIRMWARE_VERSION, u"Firmware Version", kRead, u"1.0.na");
    // Redefines the same id as a flag entry; the list keeps one entry per id, so the count stays
    // 2.
    list.AddFlag(WIA_IPA_PLANAR, u"Second", WIA_PROP_RW | WIA_PROP_FLAG, 2, 3);
    ASSERT_EQ(list.Count(), 2u);
    ASSERT_EQ(list.ApplyToItem(m_item.Context()), S_OK);
    std::vector<plat::wia::PropertyRecord> records = Properties();
    ASSERT_EQ(records.size(), m_serviceProperties + 2);
    // The firmware entry comes right after the service's three, at index 3, because the redefined
    // planar entry moved behind it.
    EXPECT_EQ(records[m_serviceProperties].id, static_cast<PROPID>(WIA_DPA_FIRMWARE_VERSION));
    const plat::wia::PropertyRecord& planar = records.back();
    EXPECT_EQ(planar.id, static_cast<PROPID>(WIA_IPA_PLANAR));
    // Name, value, access and valid bits all come from the second definition; nothing of the first
    // survives.
    EXPECT_EQ(planar.name, u"Second");
    EXPECT_EQ(planar.current.AsLong(), 2);
    EXPECT_EQ(planar.valid.access, static_cast<ULONG>(WIA_PROP_RW | WIA_PROP_FLAG));
    EXPECT_EQ(planar.valid.validBits, 3);
}

TEST_F(PropertyListTest, EmptyListCallsNothingAndANullContextIsRefused) {
    PropertyList empty;
    EXPECT_EQ(empty.ApplyToItem(m_item.Context()), S_OK);
    // A null context is refused even when there is nothing to write, so the null check comes
    // before the empty-list shortcut.
    EXPECT_EQ(empty.ApplyToItem(nullptr), E_INVALIDARG);
    EXPECT_EQ(Properties().size(), m_serviceProperties);
    PropertyList one;
    one.AddLong(WIA_IPA_PLANAR, u"Planar", kRead, 0);
    EXPECT_EQ(one.ApplyToItem(nullptr), E_INVALIDARG);
    // Eight zeroed bytes that the service never handed out as an item context.
    BYTE stranger[8] = {};
    EXPECT_EQ(one.ApplyToItem(stranger), E_INVALIDARG);  // the service's refusal of a context it does not know
}

}  // namespace
