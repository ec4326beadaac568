// Items of the image acquisition service's stand-in for tests that need no real minidriver: a
// stub IWiaMiniDrv (only its formats answer) and an owned driver item made by wiasCreateDrvItem.
// Header-only: programs that include it link winplat_wia.
#pragma once

#include "platform/wiaservice.h"
#include "win/stiusd.h"
#include "win/wiamindr.h"

#include <string>
#include <vector>

namespace qvtest {

// A minidriver that answers drvGetWiaFormatInfo with `formats` and nothing else. Not counted:
// tests keep it on the stack.
class StubMiniDriver final : public IWiaMiniDrv {
public:
    std::vector<WIA_FORMAT_INFO> formats{{WiaImgFmt_BMP, TYMED_FILE}};

    STDMETHODIMP QueryInterface(REFIID, void** ppv) override {
        if (ppv) *ppv = nullptr;
        return E_NOINTERFACE;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return 2; }
    STDMETHODIMP_(ULONG) Release() override { return 1; }
    STDMETHODIMP drvInitializeWia(BYTE*, LONG, BSTR, BSTR, IUnknown*, IUnknown*, IWiaDrvItem**, IUnknown**,
                                  LONG*) override {
        return E_NOTIMPL;
    }
    STDMETHODIMP drvAcquireItemData(BYTE*, LONG, PMINIDRV_TRANSFER_CONTEXT, LONG*) override { return E_NOTIMPL; }
    STDMETHODIMP drvInitItemProperties(BYTE*, LONG, LONG*) override { return E_NOTIMPL; }
    STDMETHODIMP drvValidateItemProperties(BYTE*, LONG, ULONG, const PROPSPEC*, LONG*) override { return E_NOTIMPL; }
    STDMETHODIMP drvWriteItemProperties(BYTE*, LONG, PMINIDRV_TRANSFER_CONTEXT, LONG*) override { return E_NOTIMPL; }
    STDMETHODIMP drvReadItemProperties(BYTE*, LONG, ULONG, const PROPSPEC*, LONG*) override { return E_NOTIMPL; }
    STDMETHODIMP drvLockWiaDevice(BYTE*, LONG, LONG*) override { return E_NOTIMPL; }
    STDMETHODIMP drvUnLockWiaDevice(BYTE*, LONG, LONG*) override { return E_NOTIMPL; }
    STDMETHODIMP drvAnalyzeItem(BYTE*, LONG, LONG*) override { return E_NOTIMPL; }
    STDMETHODIMP drvGetDeviceErrorStr(LONG, LONG, LPOLESTR*, LONG*) override { return E_NOTIMPL; }
    STDMETHODIMP drvDeviceCommand(BYTE*, LONG, const GUID*, IWiaDrvItem**, LONG*) override { return E_NOTIMPL; }
    STDMETHODIMP drvGetCapabilities(BYTE*, LONG, LONG*, WIA_DEV_CAP_DRV**, LONG*) override { return E_NOTIMPL; }
    STDMETHODIMP drvDeleteItem(BYTE*, LONG, LONG*) override { return E_NOTIMPL; }
    STDMETHODIMP drvFreeDrvItemContext(LONG, BYTE*, LONG*) override { return E_NOTIMPL; }
    STDMETHODIMP drvGetWiaFormatInfo(BYTE*, LONG, LONG* count, WIA_FORMAT_INFO** out, LONG* error) override {
        *count = static_cast<LONG>(formats.size());
        *out = formats.data();
        *error = 0;
        return S_OK;
    }
    STDMETHODIMP drvNotifyPnpEvent(const GUID*, BSTR, ULONG) override { return E_NOTIMPL; }
    STDMETHODIMP drvUnInitializeWia(BYTE*) override { return E_NOTIMPL; }
};

// QueryInterface of a test driver object that is both the STI driver and the minidriver, as the
// minidriver's coclass is: IUnknown and IStiUSD give the STI part, IWiaMiniDrv the other.
template <class Driver>
HRESULT QueryDriverInterface(Driver* driver, REFIID riid, void** ppv) {
    if (!ppv) return E_POINTER;
    if (IsEqualGUID(riid, IID_IUnknown) || IsEqualGUID(riid, IID_IStiUSD))
        *ppv = static_cast<IStiUSD*>(driver);
    else if (IsEqualGUID(riid, IID_IWiaMiniDrv))
        *ppv = static_cast<IWiaMiniDrv*>(driver);
    else {
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    driver->AddRef();
    return S_OK;
}

// A driver item of the service, released when the object goes.
class TestItem {
public:
    TestItem(IWiaMiniDrv* driver, const std::u16string& name, LONG flags = WiaItemTypeImage | WiaItemTypeFile,
             LONG contextBytes = 0) {
        BSTR text = SysAllocString(name.c_str());
        m_hr = wiasCreateDrvItem(flags, text, text, driver, contextBytes, &m_specContext, &m_item);
        SysFreeString(text);
    }
    ~TestItem() {
        if (m_item) m_item->Release();
    }
    TestItem(const TestItem&) = delete;
    TestItem& operator=(const TestItem&) = delete;

    HRESULT CreateResult() const { return m_hr; }
    IWiaDrvItem* Item() const { return m_item; }
    BYTE* Context() const { return plat::wia::ContextOf(m_item); }
    BYTE* SpecContext() const { return m_specContext; }

private:
    HRESULT m_hr = E_FAIL;
    IWiaDrvItem* m_item = nullptr;
    BYTE* m_specContext = nullptr;
};

// A PROPSPEC naming a property by id.
inline PROPSPEC SpecOf(PROPID id) {
    PROPSPEC spec{};
    spec.ulKind = PRSPEC_PROPID;
    spec.propid = id;
    return spec;
}

}  // namespace qvtest
