// The minidriver's test fixtures: registration, the image class key and the WIA host over the
// scripted scanner or `imagelink` on the emulated device; BMP pages read by stb_image.
#include "tests/wia/acqbridge/AcqbridgeFixture.h"

#include "platform/clock.h"
#include "platform/text.h"

#include <stb_image.h>

namespace acqtest {

// Asking stb_image for `channels` converts any BMP it can decode to that many samples a pixel; the
// file's own count lands in `n` and is not used. A failed decode returns ok false with size 0 and
// no pixels. The pixels are row by row, width*height*channels bytes: a 4x2 page read with 3
// channels gives 24.
BmpImage ReadBmp(const std::vector<BYTE>& bytes, int channels) {
    BmpImage image;
    int w = 0, h = 0, n = 0;
    unsigned char* data =
        stbi_load_from_memory(bytes.data(), static_cast<int>(bytes.size()), &w, &h, &n, channels);
    if (!data) return image;
    image.ok = true;
    image.width = w;
    image.height = h;
    // The cast makes the product a size_t before multiplying. The bytes are copied out before
    // stb_image's buffer is freed.
    image.pixels.assign(data, data + static_cast<size_t>(w) * h * channels);
    stbi_image_free(data);
    return image;
}

// ---- the host ----

const QVTools::WiaHostItem& HostFixture::Item(const char16_t* name) {
    // A missing item records a non-fatal failure naming it, and the test goes on with an empty
    // item.
    const QVTools::WiaHostItem* item = m_host.FindItem(name);
    // A function-local static, so the returned reference stays valid after the call.
    static const QVTools::WiaHostItem kNone;
    EXPECT_NE(item, nullptr) << plat::Utf16ToUtf8(name);
    return item ? *item : kNone;
}

plat::wia::PropertyRecord HostFixture::Record(const char16_t* item, PROPID id) {
    std::vector<plat::wia::PropertyRecord> records;
    // Reads just this one property. If the read fails, the failure is recorded and a default
    // record is returned, so Long then reads an empty value.
    EXPECT_EQ(m_host.ReadProperties(Item(item), {id}, records), S_OK) << id;
    return records.empty() ? plat::wia::PropertyRecord() : records[0];
}

LONG HostFixture::Long(const char16_t* item, PROPID id) { return Record(item, id).current.AsLong(); }

HRESULT HostFixture::Write(const char16_t* item, const Values& values) {
    // The HRESULT is returned unchecked, so the tests can expect failures such as E_INVALIDARG.
    return m_host.WriteProperties(Item(item), values);
}

QVTools::WiaTransferResult HostFixture::Acquire(const char16_t* item, const QVTools::WiaTransferScript& script) {
    QVTools::WiaTransferResult result;
    // The host call's own return is dropped; the outcome is whatever it put into `result`.
    m_host.Acquire(Item(item), script, result);
    return result;
}

// ---- the scripted scanner ----

clienttest::ScannerScript ScriptedAcqbridge::BaseScript() {
    clienttest::ScannerScript script = clienttest::FeederScript();
    // The scanner applies tone settings itself, as imagelink's does.
    script.flatbed.dwScanOptionsSupported = T_TONEMAP_PARAMETERS | T_BW_THRESHOLD;
    // The feeder gets resolution and size limits of its own, apart from the flatbed's.
    script.adf2.wMinimumResolution = 100;
    script.adf2.wMaximumXResolution = script.adf2.wMaximumYResolution = 600;
    script.adf2.dwMinimumWidth = script.adf2.dwMinimumHeight = 300;
    // The two hardware values the scanner answers when asked by these names.
    script.hwValues = {{u"PROPVAL_AIO_FRONTPANEL_DUPLEX", 1}, {u"PROP_AIO_FRONTPANEL_FLOW_STATE", 4}};
    return script;
}

void ScriptedAcqbridge::SetUp() {
    // The virtual clock starts before COM and registration; TearDown undoes these steps in
    // reverse, stopping the clock last.
    plat::clock::StartVirtual(1000);
    ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED)));
    // Tests may edit m_server.script after SetUp and before calling Start.
    m_server.script = BaseScript();
    ASSERT_EQ(qvtest::CallServerExport(QVTEST_ACQBRIDGE, "DllRegisterServer"), S_OK);
}

HRESULT ScriptedAcqbridge::Start() {
    // Serving must start before the host is opened, which starts the minidriver. TearDown stops
    // serving only after the host is closed.
    clienttest::ScriptedServer::Serve(&m_server);
    qvtest::ImageClassDevice device;
    // This index is the device name Open is given below, and the prefix of the items' full names.
    device.index = "0005";
    device.friendlyName = "Scripted Scanner";
    device.createFileName = "\\\\.\\Usbscan5";
    device.glyxoClsid = "{5C7A1E00-41C1-4E7B-9A10-3D2C1B0A9F8E}";
    device.modelString = device.exactModelString = "ZQ Inkjet 3000";
    // An empty string means the key was seeded; otherwise it holds the error text.
    EXPECT_EQ(qvtest::SeedImageClassDevice(device), "");
    // Open's result is returned so tests can expect a start to fail.
    return m_host.Open({kAcqbridgeClsid, u"0005"});
}

void ScriptedAcqbridge::TearDown() {
    m_host.Close();
    clienttest::ScriptedServer::Serve(nullptr);
    CoUninitialize();
    plat::clock::StopVirtual();
}

// ---- imagelink on the emulated device ----

void AcqbridgeOnDevice::SetUp() { m_device = std::make_unique<qvtest::ScanDevice>(qvtest::ScanProfile::Duplex); }

void AcqbridgeOnDevice::Start(const std::string& script) {
    ASSERT_TRUE(m_device->Emulator().SetScanner(""));
    std::string error;
    ASSERT_TRUE(m_device->Start(error, script)) << error;
    // RegisterImagelink fills in imagelink's class id. An ASSERT inside it leaves only that
    // helper, so the HasFatalFailure check below is what stops Start.
    CLSID imagelink = GUID_NULL;
    clienttest::RegisterImagelink(QVTEST_IMAGELINK, &imagelink);
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_EQ(qvtest::CallServerExport(QVTEST_ACQBRIDGE, "DllRegisterServer"), S_OK);
    // A braced GUID is 38 characters, plus the terminator.
    WCHAR clsid[39] = {};
    StringFromGUID2(imagelink, clsid, 39);
    qvtest::ImageClassDevice key = m_device->ImageClassKey();
    // The class key names imagelink as the scanner object the minidriver creates.
    key.glyxoClsid = plat::Utf16ToUtf8(clsid);
    ASSERT_EQ(qvtest::SeedImageClassDevice(key), "");
    ASSERT_EQ(m_host.Open({kAcqbridgeClsid, plat::Utf8ToUtf16(key.index)}), S_OK);
}

void AcqbridgeOnDevice::TearDown() {
    // The device's session ends on the real clock; the STI part's pause on leaving runs on the
    // virtual one.
    m_host.CloseWithoutUnloadPause();
    // The device is released only after the host is closed.
    m_device.reset();
}

}  // namespace acqtest
