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
#include "wia/PropertyList.h"
#include "wia/bridge/WiaDevControl.h"

#include "win/sti.h"
#include "win/wiamindr.h"

#include <atomic>
#include <string>
#include <vector>

namespace ZQWIA {

class CZQStiUSD;

// The root item's driver-private properties.
constexpr PROPID DPRIV_FRONTPANEL_SHORTCUT = 38915;
constexpr PROPID DPRIV_FRONTPANEL_DUPLEX = 38916;
constexpr PROPID DPRIV_FRONTPANEL_SCAN_CAPS = 38917;
constexpr PROPID DPRIV_FRONTPANEL_USER_TIMEOUT = 38918;
constexpr PROPID DPRIV_FRONTPANEL_FLOW_STATE = 38919;
constexpr PROPID DPRIV_CONTENT_TYPE = 38920;      // 0..3, passed to the device
constexpr PROPID DPRIV_COMPRESSION_TYPE = 38921;  // 0 raw, 1 JPEG on the wire

class CZQWiaMiniDrvBase : public IWiaMiniDrv {
public:
    CZQWiaMiniDrvBase();
    CZQWiaMiniDrvBase(const CZQWiaMiniDrvBase&) = delete;
    CZQWiaMiniDrvBase& operator=(const CZQWiaMiniDrvBase&) = delete;

    // ---- IWiaMiniDrv, in slot order (IUnknown is the coclass's) ----
    STDMETHODIMP drvInitializeWia(BYTE* pWiasContext, LONG lFlags, BSTR bstrDeviceID, BSTR bstrRootFullItemName,
                                  IUnknown* pStiDevice, IUnknown* pIUnknownOuter, IWiaDrvItem** ppIDrvItemRoot,
                                  IUnknown** ppIUnknownInner, LONG* plDevErrVal) override;
    // drvAcquireItemData, drvInitItemProperties, drvValidateItemProperties: the WIA 2.0 layer's.
    // Nothing goes to the device: settings are taken when an acquisition starts.
    STDMETHODIMP drvWriteItemProperties(BYTE* pWiasContext, LONG lFlags, PMINIDRV_TRANSFER_CONTEXT pmdtc,
                                        LONG* plDevErrVal) override;
    // Refreshes the properties whose value lives in the device: the root's document handling
    // status and front-panel values, a child's sizes.
    STDMETHODIMP drvReadItemProperties(BYTE* pWiasContext, LONG lFlags, ULONG nPropSpec, const PROPSPEC* pPropSpec,
                                       LONG* plDevErrVal) override;
    STDMETHODIMP drvLockWiaDevice(BYTE* pWiasContext, LONG lFlags, LONG* plDevErrVal) override;
    STDMETHODIMP drvUnLockWiaDevice(BYTE* pWiasContext, LONG lFlags, LONG* plDevErrVal) override;
    STDMETHODIMP drvAnalyzeItem(BYTE* pWiasContext, LONG lFlags, LONG* plDevErrVal) override;
    STDMETHODIMP drvGetDeviceErrorStr(LONG lFlags, LONG lDevErrVal, LPOLESTR* ppszDevErrStr, LONG* plDevErr) override;
    STDMETHODIMP drvDeviceCommand(BYTE* pWiasContext, LONG lFlags, const GUID* pGUIDCommand,
                                  IWiaDrvItem** ppWiaDrvItem, LONG* plDevErrVal) override;
    STDMETHODIMP drvGetCapabilities(BYTE* pWiasContext, LONG ulFlags, LONG* pcelt, WIA_DEV_CAP_DRV** ppCapabilities,
                                    LONG* plDevErrVal) override;
    // No item can be deleted.
    STDMETHODIMP drvDeleteItem(BYTE* pWiasContext, LONG lFlags, LONG* plDevErrVal) override;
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

    // ---- item properties (ZQWiaMiniDrvProperties.cpp); the service wrappers throw ----
    // The root's front-panel values (38915 to 38919, those the device answers) and the private
    // content type and compression (38920, 38921); nothing without a device control.
    HRESULT InitPrivateRootItemProperties(PropertyList& list);
    // FLAT_READY when a flatbed exists and is ready; the device's failure is returned.
    HRESULT GetFlatbedStatus(LONG* status);
    // FEED_READY when the feeder is ready, PAPER_JAM or PATH_COVER_UP for those device errors
    // (which count as success); any other failure is returned.
    HRESULT GetFeederStatus(LONG* status);
    // The device's readiness of a source; S_FALSE (not ready) without the source or a device control.
    HRESULT SourceReady(bool feeder, BYTE* ready);
    // The device's front-panel text (tag 1) or value (tags 1 to 4) written to the property; empty
    // or 0 without a device control.
    HRESULT UpdateFromHWPropString(BYTE* pWiasContext, int tag, PROPID id);
    HRESULT UpdateFromHWPropValue(BYTE* pWiasContext, int tag, PROPID id);
    // A length in inches as pixels at `resolution` (thousandths of an inch at 1000):
    // resolution × trunc(inches × 1000 + 0.5) / 1000.
    static LONG Px(LONG resolution, double inches);
    // The source's capabilities: the feeder's when it is selected, else the flatbed's.
    const SOURCE_CAPS& SourceCaps(bool feeder) const { return feeder ? m_FeederInfo.caps : m_FlatbedInfo.caps; }

    // ---- validation and scan settings (ZQWiaMiniDrvSettings.cpp); the service wrappers throw ----
    // The intent's data type and resolutions.
    void ValidateIntent(BYTE* pWiasContext, WIA_PROPERTY_CONTEXT* context, bool feeder);
    // The channels, bits and depth of a changed data type.
    void ValidateDataType(BYTE* pWiasContext, WIA_PROPERTY_CONTEXT* context);
    // The device scans both directions at one resolution: a resolution changed alone is written
    // to the other axis (marked changed). False when both changed to different values.
    bool MatchResolutions(BYTE* pWiasContext, WIA_PROPERTY_CONTEXT* context);
    // The position and extent ranges and values after a change of resolution, position or extent,
    // and the pixels per line and number of lines.
    void UpdateScanRect(BYTE* pWiasContext, WIA_PROPERTY_CONTEXT* context, bool feeder);
    // Item size, bytes per line and buffer size from the item's image information.
    void UpdateItemSize(BYTE* pWiasContext);
    // The item's properties as the scan request, the threshold or tone table, and the device's
    // image information (SetScanParameters).
    HRESULT SetScanParams(BYTE* pWiasContext, bool feeder, bool duplex, bool allPages);
    // The BMP headers of the transfer's image into `buffer` (at least kMaxBmpHeaderSize bytes):
    // with `withFileHeader` the 14-byte file header first; `topDown` a negative height.
    static HRESULT InitBMPHeader(const MINIDRV_TRANSFER_CONTEXT* pmdtc, BYTE* buffer, LONG* headerSize,
                                 bool withFileHeader, bool topDown);
    static constexpr LONG kMaxBmpHeaderSize = 14 + 40 + 256 * 4;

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
    // 1 once a cancel (CancelScan) came while the running acquisition ran; cleared when one starts.
    std::atomic<LONG> m_CancelSeen{0};

private:
    void SetDevControl(IWiaDevControl* control);

    // Owned. Changed under m_devControlLock on the service's thread; read under it by a cancel.
    std::atomic<IWiaDevControl*> m_pDevControl{nullptr};
    CRITICAL_SECTION m_devControlLock;
};

}  // namespace ZQWIA
