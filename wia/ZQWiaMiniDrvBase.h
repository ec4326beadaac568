// CZQWiaMiniDrvBase: the WIA minidriver object's parts that do not depend on the WIA version: the
// session that the service's first client opens through the device control and the last one
// closes, the client count, the device lock, the capability lists, device commands and
// plug-and-play events, and the cancel of a running acquisition.
//
//   closed --drvInitializeWia (first)--> open: device control with its scanner session, source
//   information, item tree and capability lists; every further drvInitializeWia counts one more
//   client --drvUnInitializeWia (last client) / destruction--> closed
//
// The WIA 2.0 layer derives from it and supplies the item tree, the item properties and the
// acquisition (the pure operations below); its IUnknown is the coclass's, which also holds the STI
// part this object reaches through its STI side link.
//
// Threads: the WIA service may call from different threads. The device control's pointer is
// guarded for a cancel that comes from another thread (CancelScan); the is-scanning flag and the
// acquisition-done event coordinate an acquisition with a cancel; the other fields are used under
// the service's device lock.
#pragma once

#include <windows.h>

#include "wia/CapabilityLists.h"
#include "wia/bridge/WiaDevControl.h"

#include "win/sti.h"
#include "win/wiamindr.h"

#include <atomic>
#include <string>
#include <vector>

namespace ZQWIA {

class CZQStiUSD;

class CZQWiaMiniDrvBase : public IWiaMiniDrv {
public:
    CZQWiaMiniDrvBase();
    CZQWiaMiniDrvBase(const CZQWiaMiniDrvBase&) = delete;
    CZQWiaMiniDrvBase& operator=(const CZQWiaMiniDrvBase&) = delete;

    // ---- IWiaMiniDrv, in slot order (IUnknown is the coclass's) ----
    STDMETHODIMP drvInitializeWia(BYTE* pWiasContext, LONG lFlags, BSTR bstrDeviceID, BSTR bstrRootFullItemName,
                                  IUnknown* pStiDevice, IUnknown* pIUnknownOuter, IWiaDrvItem** ppIDrvItemRoot,
                                  IUnknown** ppIUnknownInner, LONG* plDevErrVal) override;
    // drvAcquireItemData, drvInitItemProperties, drvValidateItemProperties, drvWriteItemProperties,
    // drvReadItemProperties: the item layer's.
    STDMETHODIMP drvLockWiaDevice(BYTE* pWiasContext, LONG lFlags, LONG* plDevErrVal) override;
    STDMETHODIMP drvUnLockWiaDevice(BYTE* pWiasContext, LONG lFlags, LONG* plDevErrVal) override;
    STDMETHODIMP drvAnalyzeItem(BYTE* pWiasContext, LONG lFlags, LONG* plDevErrVal) override;
    STDMETHODIMP drvGetDeviceErrorStr(LONG lFlags, LONG lDevErrVal, LPOLESTR* ppszDevErrStr, LONG* plDevErr) override;
    STDMETHODIMP drvDeviceCommand(BYTE* pWiasContext, LONG lFlags, const GUID* pGUIDCommand,
                                  IWiaDrvItem** ppWiaDrvItem, LONG* plDevErrVal) override;
    STDMETHODIMP drvGetCapabilities(BYTE* pWiasContext, LONG ulFlags, LONG* pcelt, WIA_DEV_CAP_DRV** ppCapabilities,
                                    LONG* plDevErrVal) override;
    // drvDeleteItem: the item layer's.
    STDMETHODIMP drvFreeDrvItemContext(LONG lFlags, BYTE* pSpecContext, LONG* plDevErrVal) override;
    // drvGetWiaFormatInfo: the item layer's.
    STDMETHODIMP drvNotifyPnpEvent(const GUID* pEventGUID, BSTR bstrDeviceID, ULONG ulReserved) override;
    STDMETHODIMP drvUnInitializeWia(BYTE* pWiasContext) override;

    // Closes the session.
    virtual ~CZQWiaMiniDrvBase();

    // ---- the item layer's operations ----
    // Builds the item tree under m_pIDrvItemRoot once (the root full item name is known); a later
    // call changes nothing. Leaving the root null gives the service no tree.
    virtual HRESULT CreateItemTree() = 0;
    virtual HRESULT UpdateDocumentHandlingStatus(BYTE* pWiasContext) = 0;
    virtual bool IsADFSelected(BYTE* pWiasContext) = 0;
    // The source, duplex and page count the item's properties chose for an acquisition.
    virtual HRESULT GetDocumentHandling(BYTE* pWiasContext, BOOL* feederSelected, BOOL* duplex, LONG* pages) = 0;
    virtual HRESULT UpdateDPSDocumentHandlingSelect(BYTE* pWiasContext);

    // The STI part of the same object (set by the coclass when it is built; not owned).
    void SetStiSide(CZQStiUSD* sti) { m_pStiUSD = sti; }

    // Opens the device control's session and reads the sources (kept when they fail).
    HRESULT OpenDevice();
    // Destroys the item tree, gives the STI device back and closes the device control's session.
    void CloseWiaSession();
    void DestroyItemTree();
    // Cancels the device's scan; with `wait`, a running acquisition is waited for (60 s at most).
    void CancelScan(bool wait);

protected:
    // The capability lists: the standard events and command, then the device's STI events. Built
    // once (a failure leaves what was added).
    HRESULT BuildCapabilities();

    // The device control under its guard; null when closed.
    IWiaDevControl* DevControl() const { return m_pDevControl.load(); }

    CZQStiUSD* m_pStiUSD = nullptr;
    FLATBED_INFO m_FlatbedInfo;
    FEEDER_INFO m_FeederInfo;
    SCAN_REQUEST m_ScanRequest;
    SCAN_IMAGE_INFO m_ScanImageInfo;
    std::vector<BYTE> m_ToneTable;  // empty or 256 entries
    CCapabilityLists m_Capabilities;
    IStiDevice* m_pStiDevice = nullptr;
    IWiaDrvItem* m_pIDrvItemRoot = nullptr;
    LONG m_lClientsConnected = 0;
    std::u16string m_DeviceID;
    std::u16string m_RootFullItemName;
    // Set (auto-reset) when an acquisition ends, in every exit path.
    HANDLE m_hAcquisitionDone = nullptr;
    // 1 while drvAcquireItemData runs; changed by atomic exchange.
    std::atomic<LONG> m_IsScanning{0};

private:
    void SetDevControl(IWiaDevControl* control);

    // Owned. Changed under m_devControlLock on the service's thread; read under it by a cancel.
    std::atomic<IWiaDevControl*> m_pDevControl{nullptr};
    CRITICAL_SECTION m_devControlLock;
};

}  // namespace ZQWIA
