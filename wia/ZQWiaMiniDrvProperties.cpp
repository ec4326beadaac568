// CZQWiaMiniDrvBase: the item property calls that do not depend on the WIA version: writing
// (nothing to do), reading (the properties whose value lives in the device), deleting (refused),
// the root's private properties and the document handling status of the sources.
#include "wia/ZQWiaMiniDrvBase.h"

#include "wia/FunctionTrace.h"
#include "wia/WiaLog.h"
#include "wia/WiaLogLines.h"
#include "wia/WiaServices.h"

#include "platform/unique_bstr.h"

namespace ZQWIA {

namespace {

// Access flags shared by every private front-panel property created on the root item: readable,
// with no range or list of valid values.
constexpr ULONG kReadOnly = WIA_PROP_READ | WIA_PROP_NONE;

// The front-panel values by their device tags.
struct FrontPanelValue {
    // Property id the value is published under on the root item.
    PROPID id;
    // Tag passed to GetHWPropValue to fetch the value from the device.
    int tag;
    // Name given to the property when InitPrivateRootItemProperties creates it.
    const WCHAR* name;
};

// Drives both creating these properties at initialisation and refreshing them on each read, so a
// new numeric front-panel value needs only a row here; the shortcut is handled separately because
// it is a string read with GetHWPropString.
const FrontPanelValue kFrontPanelValues[] = {
    {DPRIV_FRONTPANEL_DUPLEX, 1, u"Private Frontpanel Duplex"},
    {DPRIV_FRONTPANEL_SCAN_CAPS, 2, u"Private Frontpanel Scan Capabilities"},
    {DPRIV_FRONTPANEL_USER_TIMEOUT, 3, u"Private Frontpanel User Timeout"},
    {DPRIV_FRONTPANEL_FLOW_STATE, 4, u"Private Frontpanel Flow State"},
};

}  // namespace

// Accepts every write without touching the device: after the argument checks it only clears the
// device error value and reports success.
STDMETHODIMP CZQWiaMiniDrvBase::drvWriteItemProperties(BYTE* pWiasContext, LONG, PMINIDRV_TRANSFER_CONTEXT,
                                                       LONG* plDevErrVal) {
    FunctionTrace trace(u"CZQWiaMiniDrvBase::drvWriteItemProperties");
    if (!pWiasContext || !plDevErrVal) return trace.Return(E_INVALIDARG);
    *plDevErrVal = 0;
    return trace.Return(S_OK);
}

// Refreshes the requested properties whose current value must come from the device; every other
// property is returned as already stored.
STDMETHODIMP CZQWiaMiniDrvBase::drvReadItemProperties(BYTE* pWiasContext, LONG, ULONG nPropSpec,
                                                      const PROPSPEC* pPropSpec, LONG* plDevErrVal) {
    static const WCHAR* const kName = u"CZQWiaMiniDrvBase::drvReadItemProperties";
    FunctionTrace trace(kName);
    // An empty request is rejected as invalid rather than treated as a no-op.
    if (!pWiasContext || !pPropSpec || !plDevErrVal || nPropSpec == 0) return trace.Return(E_INVALIDARG);
    *plDevErrVal = 0;
    return trace.Return(GuardEntryPoint(WIA_ERROR_EXCEPTION_IN_DRIVER, WIA_ERROR_EXCEPTION_IN_DRIVER, [&] {
        IWiaDrvItem* item = nullptr;
        HRESULT hr = wiasGetDrvItem(pWiasContext, &item);
        // A success code with no item is still turned into E_INVALIDARG, so the code below never
        // uses a null item.
        if (FAILED(hr) || !item) {
            WiaLog(kWiaLogError, u"%s: wiasGetDrvItem failed, hr=0x%x", kName, static_cast<DWORD>(hr));
            return FAILED(hr) ? hr : E_INVALIDARG;
        }
        LONG flags = 0;
        hr = item->GetItemFlags(&flags);
        if (FAILED(hr)) return hr;
        // Root item: each PROPID-kind spec is refreshed from its own source, and specs given by
        // name are skipped. The loop stops at the first failing refresh, and that failure is
        // returned without logging the request.
        if (flags & WiaItemTypeRoot) {
            for (ULONG i = 0; i < nPropSpec && SUCCEEDED(hr); ++i) {
                if (pPropSpec[i].ulKind != PRSPEC_PROPID) continue;
                const PROPID id = pPropSpec[i].propid;
                if (id == WIA_DPS_DOCUMENT_HANDLING_STATUS) {
                    hr = UpdateDocumentHandlingStatus(pWiasContext);
                } else if (id == WIA_DPS_DOCUMENT_HANDLING_SELECT) {
                    hr = UpdateDPSDocumentHandlingSelect(pWiasContext);
                } else if (id == DPRIV_FRONTPANEL_SHORTCUT) {
                    hr = UpdateFromHWPropString(pWiasContext, 1, id);
                } else {
                    // Any other id is looked up in kFrontPanelValues; an id not found there leaves
                    // hr unchanged and keeps its stored value.
                    for (const FrontPanelValue& value : kFrontPanelValues)
                        if (value.id == id) hr = UpdateFromHWPropValue(pWiasContext, value.tag, id);
                }
            }
        } else {
            // Non-root items: any one of the three size properties triggers a single
            // UpdateItemSize, which rewrites all three at once, so the loop breaks after the first
            // match; its result is not checked.
            for (ULONG i = 0; i < nPropSpec; ++i) {
                if (pPropSpec[i].ulKind != PRSPEC_PROPID) continue;
                const PROPID id = pPropSpec[i].propid;
                if (id == WIA_IPA_BYTES_PER_LINE || id == WIA_IPA_ITEM_SIZE || id == WIA_IPA_BUFFER_SIZE) {
                    UpdateItemSize(pWiasContext);
                    break;
                }
            }
        }
        // Only a fully successful read is logged; hr here is the last refresh result on the root,
        // or the GetItemFlags result on other items.
        if (FAILED(hr)) return hr;
        LogRequestedProperties(pWiasContext, nPropSpec, pPropSpec);
        return hr;
    }));
}

// Deleting is always refused: E_NOTIMPL when the item claims it can be deleted, E_ACCESSDENIED
// otherwise, and both cases are logged as errors.
STDMETHODIMP CZQWiaMiniDrvBase::drvDeleteItem(BYTE* pWiasContext, LONG, LONG* plDevErrVal) {
    static const WCHAR* const kName = u"CZQWiaMiniDrvBase::drvDeleteItem";
    FunctionTrace trace(kName);
    if (!pWiasContext || !plDevErrVal) return trace.Return(E_INVALIDARG);
    *plDevErrVal = 0;
    return trace.Return(GuardEntryPoint(WIA_ERROR_EXCEPTION_IN_DRIVER, WIA_ERROR_EXCEPTION_IN_DRIVER, [&] {
        // Starts at 0, so unless the read supplies rights the item is treated as lacking the
        // delete right.
        LONG rights = 0;
        WiaServices::ReadPropLong(pWiasContext, WIA_IPA_ACCESS_RIGHTS, &rights);
        if (rights & WIA_ITEM_CAN_BE_DELETED) {
            WiaLog(kWiaLogError,
                   u"%s: Unexpected: item has WIA_ITEM_CAN_BE_DELETED access but we don't support deleting items.",
                   kName);
            return E_NOTIMPL;
        }
        WiaLog(kWiaLogError, u"%s: Trying to delete item without WIA_ITEM_CAN_BE_DELETED access", kName);
        return E_ACCESSDENIED;
    }));
}

// Adds the root's private properties to list; without a device control none are added and only the
// list's accumulated result is returned.
HRESULT CZQWiaMiniDrvBase::InitPrivateRootItemProperties(PropertyList& list) {
    FunctionTrace trace(u"CZQWiaMiniDrvBase::InitPrivateRootItemProperties");
    IWiaDevControl* control = DevControl();
    if (!control) return trace.Return(list.Result());
    plat::unique_bstr shortcut;
    // The shortcut is added only when the device returns a non-null string, and each front-panel
    // value only when its own query succeeds, so the set of properties can differ between devices.
    if (SUCCEEDED(control->GetHWPropString(1, shortcut.put())) && shortcut)
        list.AddString(DPRIV_FRONTPANEL_SHORTCUT, u"Private Frontpanel Shortcut", kReadOnly, shortcut.get());
    for (const FrontPanelValue& value : kFrontPanelValues) {
        DWORD answer = 0;
        if (SUCCEEDED(control->GetHWPropValue(value.tag, &answer)))
            list.AddLong(value.id, value.name, kReadOnly, static_cast<LONG>(answer));
    }
    // Content type is always created; compression type only when the device supports JPEG
    // transfer, the same test SetScanParams uses before reading it back from the root.
    list.AddRange(DPRIV_CONTENT_TYPE, u"Private Content Type", WIA_PROP_RW | WIA_PROP_RANGE, 0, 0, 0, 3, 1);
    if (control->IsJpegTransferSupported())
        list.AddRange(DPRIV_COMPRESSION_TYPE, u"Private Compression Type", WIA_PROP_RW | WIA_PROP_RANGE, 1, 1, 0, 1,
                      1);
    return trace.Return(list.Result());
}

// Clears *status, then sets FLAT_READY when the flatbed reports ready; an absent flatbed makes
// SourceReady return S_FALSE, which is not a failure, so the result is S_OK with status 0.
HRESULT CZQWiaMiniDrvBase::GetFlatbedStatus(LONG* status) {
    FunctionTrace trace(u"CZQWiaMiniDrvBase::GetFlatbedStatus");
    *status = 0;
    BYTE ready = 0;
    const HRESULT hr = SourceReady(false, &ready);
    if (FAILED(hr)) return trace.Return(hr);
    if (ready) *status |= FLAT_READY;
    return trace.Return(S_OK);
}

// Paper jam, paper problem and open cover become status bits with S_OK rather than errors; any
// other failure is returned with status left at 0.
HRESULT CZQWiaMiniDrvBase::GetFeederStatus(LONG* status) {
    FunctionTrace trace(u"CZQWiaMiniDrvBase::GetFeederStatus");
    *status = 0;
    BYTE ready = 0;
    const HRESULT hr = SourceReady(true, &ready);
    if (hr == WIA_ERROR_PAPER_JAM || hr == WIA_ERROR_PAPER_PROBLEM)
        *status |= PAPER_JAM;
    else if (hr == WIA_ERROR_COVER_OPEN)
        *status |= PATH_COVER_UP;
    else if (FAILED(hr))
        return trace.Return(hr);
    else if (ready)
        *status |= FEED_READY;
    return trace.Return(S_OK);
}

// Gives S_FALSE with *ready 0 when the chosen source is not present or there is no device control,
// so callers see success and an unready source without the device being queried.
HRESULT CZQWiaMiniDrvBase::SourceReady(bool feeder, BYTE* ready) {
    *ready = 0;
    IWiaDevControl* control = DevControl();
    const bool present = feeder ? m_FeederInfo.byPresent != 0 : m_FlatbedInfo.byPresent != 0;
    if (!present || !control) return S_FALSE;
    return control->GetSourceReady(feeder ? TRUE : FALSE, ready);
}

// With no device control the property is written as an empty string; a failed query returns its
// error and leaves the property unchanged.
HRESULT CZQWiaMiniDrvBase::UpdateFromHWPropString(BYTE* pWiasContext, int tag, PROPID id) {
    FunctionTrace trace(u"CZQWiaMiniDrvBase::UpdateFromHWPropString");
    plat::unique_bstr text;
    if (IWiaDevControl* control = DevControl()) {
        const HRESULT hr = control->GetHWPropString(tag, text.put());
        if (FAILED(hr)) return trace.Return(hr);
    }
    // A null string from the device is also written as empty.
    WiaServices::WritePropStr(pWiasContext, id, text ? text.get() : u"");
    return trace.Return(S_OK);
}

// Same pattern for a number: no device control writes 0, and a failed query returns its error
// without writing. The DWORD is cast to LONG, so values above 0x7FFFFFFF become negative.
HRESULT CZQWiaMiniDrvBase::UpdateFromHWPropValue(BYTE* pWiasContext, int tag, PROPID id) {
    FunctionTrace trace(u"CZQWiaMiniDrvBase::UpdateFromHWPropValue");
    DWORD value = 0;
    if (IWiaDevControl* control = DevControl()) {
        const HRESULT hr = control->GetHWPropValue(tag, &value);
        if (FAILED(hr)) return trace.Return(hr);
    }
    WiaServices::WritePropLong(pWiasContext, id, static_cast<LONG>(value));
    return trace.Return(S_OK);
}

}  // namespace ZQWIA
