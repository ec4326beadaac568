// The driver object of the minidriver's tests and its fixture over the scripted scanner.
#include "tests/wia/DriverTestObject.h"

#include "tests/support/WiaTestItems.h"
#include "tools/wiahost/HostObjects.h"

#include "platform/clock.h"
#include "platform/text.h"

#include <vector>

namespace wiadrivertest {

using ZQWIA::kScanReadEndOfPage;
using ZQWIA::kScanReadNoData;

// CreateEventW with FALSE, FALSE makes an auto-reset event that starts unset. ReadPage sets it
// once a page's scan has started, and one wait on it consumes it. The object itself is passed to
// SetStiSide.
CTestDriverObject::CTestDriverObject() : m_pageStarted(CreateEventW(nullptr, FALSE, FALSE, nullptr)) {
    SetDriverVersion(0x01000003);
    SetStiSide(this);
}

// The page-started handle belongs to the object and is closed only here. The destructor is
// private, so this runs only from the last Release.
CTestDriverObject::~CTestDriverObject() { CloseHandle(m_pageStarted); }

// Both base classes answer through this one QueryInterface, handed to
// qvtest::QueryDriverInterface, so the object has a single identity.
STDMETHODIMP CTestDriverObject::QueryInterface(REFIID riid, void** ppv) {
    return qvtest::QueryDriverInterface(this, riid, ppv);
}

// m_refs starts at 1, so the creator holds the first reference. The decrement is atomic, and the
// call that reaches 0 deletes the object and returns 0.
STDMETHODIMP_(ULONG) CTestDriverObject::Release() {
    const ULONG refs = --m_refs;
    if (refs == 0) delete this;
    return refs;
}

// m_IsScanning is raised and m_hAcquisitionDone reset before the page is read. Both are flipped
// back only after m_lastAcquisition holds the result, so anyone woken by m_hAcquisitionDone sees
// this acquisition's result. The buffer, context and error arguments are ignored.
STDMETHODIMP CTestDriverObject::drvAcquireItemData(BYTE*, LONG, PMINIDRV_TRANSFER_CONTEXT, LONG*) {
    m_IsScanning.exchange(1);
    ResetEvent(m_hAcquisitionDone);
    const HRESULT hr = ReadPage();
    m_lastAcquisition = hr;
    m_IsScanning.exchange(0);
    SetEvent(m_hAcquisitionDone);
    return hr;
}

// Asks the session's device control for a 1.0 by 1.0 colour page at 75. With no session open there
// is no control, and the read returns E_UNEXPECTED.
HRESULT CTestDriverObject::ReadPage() {
    ZQWIA::IWiaDevControl* control = DevControl();
    if (!control) return E_UNEXPECTED;
    ZQWIA::SCAN_REQUEST request;
    request.dXExtent = request.dYExtent = 1.0;
    request.lResolution = 75;
    request.lDataType = ZQWIA::kDataTypeColour;
    ZQWIA::SCAN_IMAGE_INFO info;
    HRESULT hr = control->SetScanParameters(&request, &info);
    // ScanStart is tried only if the parameters were accepted. Either failure returns before the
    // page-started event is set.
    if (SUCCEEDED(hr)) hr = control->ScanStart();
    if (FAILED(hr)) return hr;
    SetEvent(m_pageStarted);
    std::vector<BYTE> buffer(4096);
    // Reads 4096-byte chunks while the scanner answers S_OK or kScanReadNoData. Any other answer,
    // end of page included, leaves the loop. The 100000-call bound ends a page that never
    // finishes.
    for (int call = 0; call < 100000; ++call) {
        LONG read = 0;
        hr = control->ScanRead(buffer.data(), static_cast<LONG>(buffer.size()), &read);
        if (hr != S_OK && hr != kScanReadNoData) break;
    }
    LONG more = 0;
    // ScanStop runs on every path out of the loop. At end of page its result is returned;
    // otherwise the read answer that ended the loop becomes the acquisition's result.
    const HRESULT stop = control->ScanStop(&more);
    return hr == kScanReadEndOfPage ? stop : hr;
}

// Starts from FeederScript and also offers IID_IStiHandler, so the scripted scanner serves as the
// STI handler. Its two events keep this order, Scan then Copy, in the driver's capability list.
clienttest::ScannerScript DriverFixture::Script() {
    clienttest::ScannerScript script = clienttest::FeederScript();
    script.offered.push_back(IID_IStiHandler);
    // The scanner applies tone settings itself, as imagelink's does.
    script.flatbed.dwScanOptionsSupported = T_TONEMAP_PARAMETERS | T_BW_THRESHOLD;
    STI_EVENT_INFO scan = {{0xA6C5A715, 0x8C6E, 0x11D2, {0x97, 0x7A, 0x00, 0x00, 0xF8, 0x7A, 0x92, 0x6F}}, u"Scan"};
    STI_EVENT_INFO copy = {{0xB8E2E5C1, 0x1D7B, 0x4A2E, {0x9B, 0x60, 0x2F, 0x3A, 0x4C, 0x5D, 0x6E, 0x7F}}, u"Copy"};
    script.stiEvents = {scan, copy};
    return script;
}

// Index 0005 matches the default device id and root name that InitializeWia passes.
qvtest::ImageClassDevice DriverFixture::Device() {
    qvtest::ImageClassDevice device;
    device.index = "0005";
    device.friendlyName = "Scripted Scanner";
    device.createFileName = "\\\\.\\Usbscan5";
    device.glyxoClsid = kScriptedClsidText;
    device.modelString = "ZQ Inkjet 3000";
    device.exactModelString = "ZQ Inkjet 3000 Series";
    return device;
}

void DriverFixture::SetUp() {
    // The virtual clock starts before any driver exists, so the driver's timed waits, such as its
    // STI part's pause, move virtual time instead of blocking.
    plat::clock::StartVirtual(1000);
    ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED)));
    m_server.script = Script();
    // From here m_server answers for the scripted scanner; m_server.last is the scanner it created
    // most recently.
    clienttest::ScriptedServer::Serve(&m_server);
}

// SetUp in reverse: the driver goes while the server still serves and COM is still initialized,
// and the clock stops last.
void DriverFixture::TearDown() {
    ReleaseDriver();
    m_key.reset();
    clienttest::ScriptedServer::Serve(nullptr);
    CoUninitialize();
    plat::clock::StopVirtual();
}

// Seeding and opening the key are only EXPECTed, so the result returned is IStiUSD::Initialize's.
// The control's reference from new is dropped right after the call.
HRESULT DriverFixture::Start(const qvtest::ImageClassDevice& device, const std::u16string& portName) {
    EXPECT_EQ(qvtest::SeedImageClassDevice(device), "");
    const std::u16string path = plat::Utf8ToUtf16(qvtest::ImageClassKeyPath(device.index));
    EXPECT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_ALL_ACCESS, m_key.put()), ERROR_SUCCESS);
    m_driver = new CTestDriverObject();
    auto* control = new QVTools::CHostStiDeviceControl(portName);
    const HRESULT hr = m_driver->Initialize(control, STI_VERSION_3 | STI_VERSION_FLAG_UNICODE, m_key.get());
    control->Release();
    return hr;
}

// The host STI device is created on the first call and reused by every later client. The out
// values are preset to 1 and -1 so the checks below catch a driver that leaves them unwritten.
HRESULT DriverFixture::InitializeWia(const WCHAR* deviceId, const WCHAR* rootName) {
    if (!m_stiDevice) m_stiDevice = new QVTools::CHostStiDevice(m_driver);
    BSTR id = SysAllocString(deviceId);
    BSTR root = SysAllocString(rootName);
    IWiaDrvItem* rootItem = reinterpret_cast<IWiaDrvItem*>(1);
    IUnknown* inner = reinterpret_cast<IUnknown*>(1);
    LONG deviceError = -1;
    const HRESULT hr =
        m_driver->drvInitializeWia(&m_context, 0, id, root, m_stiDevice, nullptr, &rootItem, &inner, &deviceError);
    EXPECT_EQ(rootItem, nullptr);  // the stub builds no tree
    EXPECT_EQ(inner, nullptr);
    EXPECT_EQ(deviceError, 0);
    SysFreeString(id);
    SysFreeString(root);
    return hr;
}

void DriverFixture::ReleaseDriver() {
    // As the service does before it lets the driver go: the clients leave, the STI device with them.
    if (m_driver) {
        while (m_driver->Clients() > 0) m_driver->drvUnInitializeWia(&m_context);
        // Closes the session even when the loop found no client left.
        m_driver->CloseWiaSession();
    }
    // The STI device goes before the driver. Both pointers are nulled, so TearDown calling this
    // after a test already did does nothing.
    if (m_stiDevice) m_stiDevice->Release();
    m_stiDevice = nullptr;
    if (m_driver) m_driver->Release();
    m_driver = nullptr;
}

// The size leaves room for a terminating null. An absent value, a non-string, or one longer than
// 511 characters all give "<missing>".
std::u16string DriverFixture::DeviceDataText(const WCHAR* name) {
    WCHAR text[512] = {};
    DWORD size = sizeof(text) - sizeof(WCHAR);
    if (RegGetValueW(m_key.get(), u"DeviceData", name, RRF_RT_REG_SZ, nullptr, text, &size) != ERROR_SUCCESS)
        return u"<missing>";
    return text;
}

// Returns `missing` when the value is absent or not a DWORD. The default 0xFFFFFFFF tells a
// missing value apart from a stored 0.
DWORD DriverFixture::DeviceDataDword(const WCHAR* name, DWORD missing) {
    DWORD value = 0, size = sizeof(value);
    if (RegGetValueW(m_key.get(), u"DeviceData", name, RRF_RT_REG_DWORD, nullptr, &value, &size) != ERROR_SUCCESS)
        return missing;
    return value;
}

}  // namespace wiadrivertest
