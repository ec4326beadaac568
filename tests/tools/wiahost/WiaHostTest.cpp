// The WIA host with a small minidriver (a root and a flatbed item, one page): the service's start,
// the item properties as the minidriver defined them, application writes and their validation,
// acquisitions with pages in memory streams, skipped and cancelled streams, a cancel from another
// thread while the device is locked, and a close that does not wait for the driver's unloading.
#include "platform/clock.h"
#include "platform/regseed.h"
#include "platform/text.h"
#include "tests/support/ImageClassFixture.h"
#include "tests/support/ScopedRoot.h"
#include "tests/tools/wiahost/TestMiniDriver.h"
#include "tools/wiahost/WiaHost.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

namespace {

using plat::wia::PropValue;
using plat::wia::ValidValues;
using QVTools::CWiaHost;
using QVTools::WiaStreamAnswer;
using QVTools::WiaTransferResult;
using QVTools::WiaTransferScript;

class WiaHostTest : public ::testing::Test {
protected:
    void SetUp() override {
        plat::RegSeedError error = plat::SeedRegistryUtf8(
            "REGEDIT4\n[HKEY_CLASSES_ROOT\\CLSID\\{6E0C2F8A-3B1D-4C5E-9F70-81A2B3C4D5E6}\\InprocServer32]\n@=\"" +
            std::string(QVTEST_MINIDRIVER) + "\"\n");
        ASSERT_FALSE(error) << error.message;
        qvtest::ImageClassDevice device;
        device.index = "0007";
        device.friendlyName = "Test Scanner";
        device.createFileName = "\\\\.\\Usbscan3";
        ASSERT_EQ(qvtest::SeedImageClassDevice(device), "");
        m_itemsBefore = plat::wia::LiveItemCount();
        ASSERT_EQ(m_host.Open({wiatest::CLSID_TestMiniDriver, u"0007"}), S_OK);
        m_flatbed = m_host.FindItem(u"Flatbed");
        ASSERT_NE(m_flatbed, nullptr);
    }

    PropValue Read(const QVTools::WiaHostItem& item, PROPID id) {
        std::vector<plat::wia::PropertyRecord> records;
        EXPECT_EQ(m_host.ReadProperties(item, {id}, records), S_OK) << id;
        return records.empty() ? PropValue() : records[0].current;
    }

    qvtest::ScopedRoot m_root;
    CWiaHost m_host;
    const QVTools::WiaHostItem* m_flatbed = nullptr;
    size_t m_itemsBefore = 0;
};

TEST_F(WiaHostTest, OpenStartsTheDriverAsTheServiceDoes) {
    ASSERT_EQ(m_host.Items().size(), 2u);
    const QVTools::WiaHostItem& root = m_host.Items()[0];
    EXPECT_EQ(root.name, u"Root");
    EXPECT_EQ(root.fullName, u"0007\\Root");
    EXPECT_EQ(root.flags, WiaItemTypeFolder | WiaItemTypeDevice | WiaItemTypeRoot);
    EXPECT_EQ(m_flatbed->fullName, u"0007\\Root\\Flatbed");
    EXPECT_EQ(m_host.DeviceId(), u"{6BDD1FC6-810F-11D0-BEC7-08002BE2092F}\\0007");
    // What the driver was given, as it reports it in its root properties.
    EXPECT_EQ(Read(root, wiatest::kPortNameProperty).AsText(), u"\\\\.\\Usbscan3");
    EXPECT_EQ(Read(root, wiatest::kDeviceIdProperty).AsText(), m_host.DeviceId());
    EXPECT_EQ(Read(root, wiatest::kKeyIndexProperty).AsText(), u"0007");
    EXPECT_EQ(Read(*m_flatbed, WIA_IPA_ITEM_FLAGS).AsLong(), m_flatbed->flags);
    EXPECT_EQ(m_host.StiCapabilities().dwGenericCaps, STI_GENCAP_WIA);
    // The driver announced a notification when it got the host's event.
    STINOTIFY notify{};
    ASSERT_EQ(m_host.WaitForNotification(0, notify), S_OK);
    EXPECT_EQ(notify.guidNotificationCode, WIA_EVENT_DEVICE_CONNECTED);
    EXPECT_EQ(m_host.WaitForNotification(0, notify), HRESULT_FROM_WIN32(WAIT_TIMEOUT));

    m_host.Close();
    EXPECT_FALSE(m_host.IsOpen());
    EXPECT_EQ(plat::wia::LiveItemCount(), m_itemsBefore);  // the tree is gone with the driver
}

TEST_F(WiaHostTest, OpenFailuresLeaveTheHostClosed) {
    CWiaHost host;
    const GUID unregistered = {0x1, 0x2, 0x3, {4, 5, 6, 7, 8, 9, 10, 11}};
    EXPECT_EQ(host.Open({unregistered, u"0007"}), REGDB_E_CLASSNOTREG);
    EXPECT_FALSE(host.IsOpen());
    EXPECT_EQ(host.Open({wiatest::CLSID_TestMiniDriver, u"0009"}), HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND));
    EXPECT_FALSE(host.IsOpen());
}

TEST_F(WiaHostTest, PropertyListReadsBackAsDefined) {
    auto valid = [](ULONG access, VARTYPE vt) {
        ValidValues v;
        v.access = access;
        v.vt = vt;
        return v;
    };
    auto readOnly = [&](VARTYPE vt) { return valid(WIA_PROP_READ | WIA_PROP_NONE, vt); };
    auto list = [&](LONG nom, std::vector<LONG> values) {
        ValidValues v = valid(WIA_PROP_RW | WIA_PROP_LIST, VT_I4);
        v.nom = nom;
        v.list = std::move(values);
        return v;
    };
    ValidValues formats = valid(WIA_PROP_RW | WIA_PROP_LIST, VT_CLSID);
    formats.nomGuid = WiaImgFmt_BMP;
    formats.guids = {WiaImgFmt_BMP};
    ValidValues intent = valid(WIA_PROP_RW | WIA_PROP_FLAG, VT_I4);
    intent.validBits = 0x30007;
    ValidValues brightness = valid(WIA_PROP_RW | WIA_PROP_RANGE, VT_I4);
    brightness.min = -1000;
    brightness.max = 1000;
    brightness.inc = 1;
    const struct {
        PROPID id;
        const char16_t* name;
        PropValue value;
        ValidValues valid;
    } expected[] = {
        {WIA_IPA_ITEM_NAME, u"Item Name", PropValue::Text(u"Flatbed"), readOnly(VT_BSTR)},
        {WIA_IPA_FULL_ITEM_NAME, u"Full Item Name", PropValue::Text(u"0007\\Root\\Flatbed"), readOnly(VT_BSTR)},
        {WIA_IPA_ITEM_FLAGS, u"Item Flags", PropValue::Long(m_flatbed->flags), readOnly(VT_I4)},
        {WIA_IPA_ITEM_CATEGORY, u"Item Category", PropValue::Guid(WIA_CATEGORY_FLATBED), readOnly(VT_CLSID)},
        {WIA_IPA_ACCESS_RIGHTS, u"Access Rights", PropValue::Long(WIA_ITEM_RD), readOnly(VT_I4)},
        {WIA_IPA_FORMAT, u"Format", PropValue::Guid(WiaImgFmt_BMP), formats},
        {WIA_IPA_PREFERRED_FORMAT, u"Preferred Format", PropValue::Guid(WiaImgFmt_BMP), readOnly(VT_CLSID)},
        {WIA_IPA_TYMED, u"Media Type", PropValue::Long(TYMED_FILE), list(TYMED_FILE, {TYMED_FILE})},
        {WIA_IPA_DATATYPE, u"Data Type", PropValue::Long(WIA_DATA_COLOR), list(WIA_DATA_COLOR, {3, 2, 0})},
        {WIA_IPA_DEPTH, u"Bits Per Pixel", PropValue::Long(24), list(24, {24, 8, 1})},
        {WIA_IPS_CUR_INTENT, u"Current Intent", PropValue::Long(WIA_INTENT_NONE), intent},
        {WIA_IPS_XRES, u"Horizontal Resolution", PropValue::Long(50), list(50, {50, 100})},
        {WIA_IPS_BRIGHTNESS, u"Brightness", PropValue::Long(0), brightness},
        {WIA_IPA_PIXELS_PER_LINE, u"Pixels Per Line", PropValue::Long(wiatest::kPageWidth), readOnly(VT_I4)},
        {WIA_IPA_NUMBER_OF_LINES, u"Number of Lines", PropValue::Long(wiatest::kPageLines), readOnly(VT_I4)},
        {WIA_DPA_FIRMWARE_VERSION, u"Firmware Version", PropValue::Text(u"1.0.na"), readOnly(VT_BSTR)},
    };
    std::vector<plat::wia::PropertyRecord> records;
    ASSERT_EQ(plat::wia::ReadProperties(m_flatbed->context, records), S_OK);
    ASSERT_EQ(records.size(), std::size(expected));
    for (size_t i = 0; i < records.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(records[i].id, expected[i].id);
        EXPECT_EQ(records[i].name, expected[i].name);
        EXPECT_TRUE(records[i].current == expected[i].value);
        EXPECT_TRUE(records[i].old == expected[i].value);
        EXPECT_TRUE(records[i].valid == expected[i].valid);
    }
}

TEST_F(WiaHostTest, ApplicationWritesAreValidatedByTheDriver) {
    // Depth alone names the data type; the old value is kept.
    ASSERT_EQ(m_host.WriteProperties(*m_flatbed, {{WIA_IPA_DEPTH, PropValue::Long(8)}}), S_OK);
    EXPECT_EQ(Read(*m_flatbed, WIA_IPA_DATATYPE).AsLong(), WIA_DATA_GRAYSCALE);
    plat::wia::PropertyRecord depth;
    ASSERT_EQ(plat::wia::ReadProperty(m_flatbed->context, WIA_IPA_DEPTH, depth), S_OK);
    EXPECT_EQ(depth.current.AsLong(), 8);
    EXPECT_EQ(depth.old.AsLong(), 24);

    const struct {
        PROPID id;
        PropValue value;
        HRESULT expected;
    } refused[] = {
        {WIA_IPS_XRES, PropValue::Long(75), E_INVALIDARG},           // not in the list
        {WIA_IPS_BRIGHTNESS, PropValue::Long(1001), E_INVALIDARG},   // outside the range
        {WIA_IPS_CUR_INTENT, PropValue::Long(0x8), E_INVALIDARG},    // a bit not valid
        {WIA_IPA_PIXELS_PER_LINE, PropValue::Long(9), E_ACCESSDENIED},  // read-only
        {WIA_IPS_XRES, PropValue::Text(u"100"), DISP_E_TYPEMISMATCH},
        {99999, PropValue::Long(1), E_INVALIDARG},
    };
    for (const auto& c : refused) {
        EXPECT_EQ(m_host.WriteProperties(*m_flatbed, {{WIA_IPS_XRES, PropValue::Long(100)}, {c.id, c.value}}),
                  c.expected)
            << c.id;
        EXPECT_EQ(Read(*m_flatbed, WIA_IPS_XRES).AsLong(), 50);  // the whole write is taken back
    }
    EXPECT_EQ(Read(*m_flatbed, WIA_IPS_BRIGHTNESS).AsLong(), 0);
}

TEST_F(WiaHostTest, AcquisitionGivesThePageInAMemoryStream) {
    WiaTransferResult result;
    m_host.Acquire(*m_flatbed, WiaTransferScript(), result);
    ASSERT_EQ(result.hr, S_OK);
    ASSERT_EQ(result.pages.size(), 1u);
    const QVTools::WiaPage& page = result.pages[0];
    EXPECT_EQ(page.itemName, u"Flatbed");
    EXPECT_EQ(page.fullItemName, u"0007\\Root\\Flatbed");
    const size_t header = 54, stride = 24;
    ASSERT_EQ(page.bytes.size(), header + stride * wiatest::kPageLines);
    EXPECT_EQ(page.bytes[0], 'B');
    EXPECT_EQ(page.bytes[1], 'M');
    for (LONG line = 0; line < wiatest::kPageLines; ++line)
        for (LONG k = 0; k < static_cast<LONG>(stride); ++k)
            ASSERT_EQ(page.bytes[header + static_cast<size_t>(line) * stride + static_cast<size_t>(k)],
                      wiatest::PageByte(line, k));
    ASSERT_EQ(result.messages.size(), 4u);
    EXPECT_EQ(result.messages[3].lMessage, WIA_TRANSFER_MSG_STATUS);
    EXPECT_EQ(result.messages[3].lPercentComplete, 100);
    EXPECT_EQ(result.messages[3].ulTransferredBytes, stride * wiatest::kPageLines);
    // The service held the device lock around the call.
    EXPECT_EQ(Read(m_host.Items()[0], wiatest::kLockHeldProperty).AsLong(), 1);

    // The page follows the item's properties: 8 bits per pixel give lines of 8 bytes and a palette.
    ASSERT_EQ(m_host.WriteProperties(*m_flatbed, {{WIA_IPA_DEPTH, PropValue::Long(8)}}), S_OK);
    m_host.Acquire(*m_flatbed, WiaTransferScript(), result);
    ASSERT_EQ(result.hr, S_OK);
    ASSERT_EQ(result.pages.size(), 1u);
    EXPECT_EQ(result.pages[0].bytes.size(), 54u + 1024u + 8u * wiatest::kPageLines);
}

TEST_F(WiaHostTest, SkippedAndCancelledStreamsAsScripted) {
    const struct {
        WiaTransferScript script;
        HRESULT expected;
        size_t pages;
        size_t messages;
    } cases[] = {
        {{{WiaStreamAnswer::Skip}, -1, {}, {}, {}}, WIA_STATUS_SKIP_ITEM, 0, 0},
        {{{WiaStreamAnswer::Cancel}, -1, {}, {}, {}}, S_FALSE, 0, 0},
        {{{}, 1, {}, {}, {}}, S_FALSE, 1, 2},  // the application cancels at the second progress message
    };
    for (const auto& c : cases) {
        WiaTransferResult result;
        m_host.Acquire(*m_flatbed, c.script, result);
        EXPECT_EQ(result.hr, c.expected);
        EXPECT_EQ(result.pages.size(), c.pages);
        EXPECT_EQ(result.messages.size(), c.messages);
        ASSERT_EQ(result.streamAnswers.size(), 1u);
    }
}

// A cancel from another thread reaches the driver while an acquisition holds the device lock: the
// notification is not held back by the lock (ThreadSanitizer runs this too).
TEST_F(WiaHostTest, PnpEventsComeWithoutTheDeviceLock) {
    HRESULT notified = E_FAIL;
    WiaTransferScript script;
    script.onNextStream = [&] {
        std::thread other([&] { notified = m_host.NotifyPnpEvent(WIA_EVENT_CANCEL_IO); });
        other.join();
    };
    WiaTransferResult result;
    m_host.Acquire(*m_flatbed, script, result);
    EXPECT_EQ(notified, S_OK);
    EXPECT_EQ(result.hr, S_FALSE);  // the driver gave up the page
    m_host.Acquire(*m_flatbed, WiaTransferScript(), result);
    EXPECT_EQ(result.hr, S_OK);
    EXPECT_EQ(result.pages.size(), 1u);
}

// A close that does not wait for the driver's unloading: the device's session ends on the real
// clock, the release of the driver (here with a pause of two minutes) on the virtual one, and the
// process is back on the real clock after it. A plain close runs both on the real clock.
TEST_F(WiaHostTest, ACloseWithoutTheUnloadPauseReleasesTheDriverOnTheVirtualClock) {
    HMODULE library = LoadLibraryW(plat::Utf8ToUtf16(QVTEST_MINIDRIVER).c_str());
    ASSERT_NE(library, nullptr);
    auto pauseOnRelease = reinterpret_cast<wiatest::PauseOnReleaseFn>(
        reinterpret_cast<void*>(GetProcAddress(library, "TestMiniDriverPauseOnRelease")));
    auto clocks =
        reinterpret_cast<wiatest::ClocksFn>(reinterpret_cast<void*>(GetProcAddress(library, "TestMiniDriverClocks")));
    ASSERT_TRUE(pauseOnRelease && clocks);
    LONG uninitialized = -1, released = -1;
    m_host.Close();
    clocks(&uninitialized, &released);
    EXPECT_EQ(uninitialized, 0);
    EXPECT_EQ(released, 0);

    ASSERT_EQ(m_host.Open({wiatest::CLSID_TestMiniDriver, u"0007"}), S_OK);
    pauseOnRelease(120000);
    std::promise<void> closed;
    std::thread closer([&] {
        m_host.CloseWithoutUnloadPause();
        closed.set_value();
    });
    // A hang guard, far below the pause.
    EXPECT_EQ(closed.get_future().wait_for(std::chrono::seconds(60)), std::future_status::ready);
    closer.join();
    pauseOnRelease(0);
    EXPECT_FALSE(m_host.IsOpen());
    EXPECT_FALSE(plat::clock::IsVirtual());
    clocks(&uninitialized, &released);
    EXPECT_EQ(uninitialized, 0);
    EXPECT_EQ(released, 1);
    FreeLibrary(library);
}

}  // namespace
