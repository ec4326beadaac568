// The minidriver object as its coclass puts it together, for the driver's tests: the STI part and
// the version-independent minidriver part in one object with one IUnknown, over an item layer stub
// (no item tree; an acquisition that reads one page through the device control until the page
// ends or fails). And the fixture that builds it against the scripted scanner: the device's image
// class key, the STI start through IStiUSD::Initialize, and the object's release on the virtual
// clock (its STI part pauses 1000 ms).
#pragma once

#include <windows.h>

#include "tests/support/ImageClassFixture.h"
#include "tests/support/ScopedRoot.h"
#include "tests/wia/client/ScriptedScanner.h"
#include "wia/ZQWiaMiniDrvBase.h"
#include "wia/sti/ZQStiUSD.h"

#include "platform/unique_hkey.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>

namespace wiadrivertest {

// The scripted scanner's CLSID as GlyxoCLSID holds it.
constexpr const char* kScriptedClsidText = "{5C7A1E00-41C1-4E7B-9A10-3D2C1B0A9F8E}";

class CTestDriverObject final : public ZQWIA::CZQStiUSD, public ZQWIA::CZQWiaMiniDrvBase {
public:
    CTestDriverObject();

    // ---- IUnknown of both parts ----
    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override;
    STDMETHODIMP_(ULONG) AddRef() override { return ++m_refs; }
    STDMETHODIMP_(ULONG) Release() override;

    // ---- the item layer stub ----
    // Reads one page of the flatbed (the request below) until it ends, fails or is cancelled; the
    // page's result is kept in LastAcquisition().
    STDMETHODIMP drvAcquireItemData(BYTE*, LONG, PMINIDRV_TRANSFER_CONTEXT, LONG*) override;
    STDMETHODIMP drvInitItemProperties(BYTE*, LONG, LONG*) override { return E_NOTIMPL; }
    STDMETHODIMP drvValidateItemProperties(BYTE*, LONG, ULONG, const PROPSPEC*, LONG*) override { return E_NOTIMPL; }
    STDMETHODIMP drvWriteItemProperties(BYTE*, LONG, PMINIDRV_TRANSFER_CONTEXT, LONG*) override { return S_OK; }
    STDMETHODIMP drvReadItemProperties(BYTE*, LONG, ULONG, const PROPSPEC*, LONG*) override { return E_NOTIMPL; }
    STDMETHODIMP drvDeleteItem(BYTE*, LONG, LONG*) override { return E_ACCESSDENIED; }
    STDMETHODIMP drvGetWiaFormatInfo(BYTE*, LONG, LONG*, WIA_FORMAT_INFO**, LONG*) override { return E_NOTIMPL; }
    HRESULT CreateItemTree() override {
        ++m_treeBuilds;
        return S_OK;
    }
    HRESULT UpdateDocumentHandlingStatus(BYTE*) override { return S_OK; }
    bool IsADFSelected(BYTE*) override { return false; }
    HRESULT GetDocumentHandling(BYTE*, BOOL* feeder, BOOL* duplex, LONG* pages) override {
        *feeder = *duplex = FALSE;
        *pages = 1;
        return S_OK;
    }

    // What the tests look at.
    LONG Clients() const { return m_lClientsConnected; }
    bool SessionOpen() const { return DevControl() != nullptr; }
    const std::u16string& DeviceId() const { return m_DeviceID; }
    const std::u16string& RootFullItemName() const { return m_RootFullItemName; }
    const ZQWIA::FLATBED_INFO& Flatbed() const { return m_FlatbedInfo; }
    const ZQWIA::FEEDER_INFO& Feeder() const { return m_FeederInfo; }
    bool IsScanning() const { return m_IsScanning.load() != 0; }
    int TreeBuilds() const { return m_treeBuilds; }
    HRESULT LastAcquisition() const { return m_lastAcquisition.load(); }
    // Set when the next acquisition has started its page.
    HANDLE PageStarted() const { return m_pageStarted; }

private:
    ~CTestDriverObject() override;
    HRESULT ReadPage();

    std::atomic<ULONG> m_refs{1};
    int m_treeBuilds = 0;
    std::atomic<HRESULT> m_lastAcquisition{S_OK};
    HANDLE m_pageStarted;
};

// A test of the driver object against the scripted scanner, on the virtual clock.
class DriverFixture : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // The scripted scanner's flatbed and feeder with an STI handler of two events.
    static clienttest::ScannerScript Script();
    // The device key 0005 as the installation writes it for the scripted scanner: its CLSID and both
    // model strings (so no session reads them), the port "\\.\Usbscan5".
    static qvtest::ImageClassDevice Device();
    // Seeds the key, makes a new driver object and runs IStiUSD::Initialize on it with a device
    // control that answers `portName`. The object stays for the test.
    HRESULT Start(const qvtest::ImageClassDevice& device, const std::u16string& portName = u"\\\\.\\Usbscan5");
    // drvInitializeWia as the service's first call makes it, with the host's STI device.
    HRESULT InitializeWia(const WCHAR* deviceId = u"{6BDD1FC6-810F-11D0-BEC7-08002BE2092F}\\0005",
                          const WCHAR* rootName = u"0005\\Root");
    // Releases the driver object.
    void ReleaseDriver();
    // The DeviceData value `name` of the key, or "<missing>".
    std::u16string DeviceDataText(const WCHAR* name);
    DWORD DeviceDataDword(const WCHAR* name, DWORD missing = 0xFFFFFFFFu);
    clienttest::ScriptedScanner& Scanner() { return *m_server.last; }

    qvtest::ScopedRoot m_root;
    clienttest::ScriptedServer m_server;
    CTestDriverObject* m_driver = nullptr;
    IStiDevice* m_stiDevice = nullptr;
    plat::unique_hkey m_key;
    BYTE m_context = 0;  // the service's context: only its address is used
};

}  // namespace wiadrivertest
