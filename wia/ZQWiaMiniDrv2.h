// CZQWiaMiniDrv2: the WIA 2.0 layer of the minidriver object: the item tree (root, flatbed,
// feeder) and the items' properties, their validation, the format query, and the acquisition
// that writes each page as a BMP stream that the application hands out through the WIA 2.0
// transfer callback.
//
//   acquisition: idle --drvAcquireItemData--> scanning (m_IsScanning 1) --settings sent--> page
//   loop: stream asked for -> BMP headers -> device started -> lines read, converted and written
//   until the page's lines, its end, an error or a cancel -> device stopped -> short page completed
//   with white lines (or its header rewritten) -> stream released --> idle (flag 0, event set)
//
// Threads: as CZQWiaMiniDrvBase. An acquisition runs on a service thread under the device lock;
// a cancel (drvNotifyPnpEvent) may come from another thread and waits for it to end.
#pragma once

#include <windows.h>

#include "wia/ZQWiaMiniDrvBase.h"

#include <string>

namespace ZQWIA {

class CZQWiaMiniDrv2 : public CZQWiaMiniDrvBase {
public:
    CZQWiaMiniDrv2();
    ~CZQWiaMiniDrv2() override;

    // ---- IWiaMiniDrv (the WIA 2.0 layer's) ----
    STDMETHODIMP drvAcquireItemData(BYTE* pWiasContext, LONG lFlags, PMINIDRV_TRANSFER_CONTEXT pmdtc,
                                    LONG* plDevErrVal) override;
    STDMETHODIMP drvInitItemProperties(BYTE* pWiasContext, LONG lFlags, LONG* plDevErrVal) override;
    STDMETHODIMP drvValidateItemProperties(BYTE* pWiasContext, LONG lFlags, ULONG nPropSpec, const PROPSPEC* pPropSpec,
                                           LONG* plDevErrVal) override;
    STDMETHODIMP drvGetWiaFormatInfo(BYTE* pWiasContext, LONG lFlags, LONG* pcelt, WIA_FORMAT_INFO** ppwfi,
                                     LONG* plDevErrVal) override;

    // ---- the item layer's operations ----
    HRESULT CreateItemTree() override;
    HRESULT UpdateDocumentHandlingStatus(BYTE* pWiasContext) override;
    bool IsADFSelected(BYTE* pWiasContext) override;
    HRESULT GetDocumentHandling(BYTE* pWiasContext, BOOL* feederSelected, BOOL* duplex, LONG* pages) override;
    HRESULT UpdateDPSDocumentHandlingSelect(BYTE* pWiasContext) override;

protected:
    // What one acquisition hands between its pages: the application's callback, the item's names
    // and the progress record. Released when the acquisition ends, whatever the outcome.
    struct TransferCallbackInfo {
        IWiaMiniDrvTransferCallback* Callback = nullptr;
        BSTR ItemName = nullptr;
        BSTR FullItemName = nullptr;
        WiaTransferParams* Params = nullptr;

        TransferCallbackInfo() = default;
        ~TransferCallbackInfo();
        TransferCallbackInfo(const TransferCallbackInfo&) = delete;
        TransferCallbackInfo& operator=(const TransferCallbackInfo&) = delete;
    };

    // ---- tree and properties (ZQWiaMiniDrv2.cpp) ----
    HRESULT CreateChildItem(const WCHAR* itemName, IWiaDrvItem* root, const GUID& category);
    HRESULT InitRootItemProperties(BYTE* pWiasContext);
    HRESULT InitFlatbedItemProperties(BYTE* pWiasContext);
    HRESULT InitFeederItemProperties(BYTE* pWiasContext);
    // The source's category and the properties both sources have, from its capabilities.
    void InitChildItemProperties(PropertyList& list, bool feeder);

    // ---- validation (ZQWiaMiniDrv2Validate.cpp) ----
    // A depth written without a data type names the data type.
    void ValidateDepth(BYTE* pWiasContext, WIA_PROPERTY_CONTEXT* context);
    // The feeder's page size in thousandths of an inch.
    void UpdatePageWidthHeight(BYTE* pWiasContext, bool feeder);

    // ---- transfer (ZQWiaMiniDrv2Transfer.cpp) ----
    // One page: S_OK, S_FALSE (cancelled), the application's answer to GetNextStream, or an error.
    // `morePaper` is the device's word on another sheet.
    HRESULT ScanPage(BYTE* pWiasContext, PMINIDRV_TRANSFER_CONTEXT pmdtc, TransferCallbackInfo& info,
                     LONG* morePaper);
    // The end of every acquisition: the device control ends a page it left running, and a feeder
    // job it left with sides or sheets after a cancel or a failure (one that took every page it
    // asked for leaves the job to the next acquisition); gives the acquisition's result, or the
    // failure to end it when the acquisition went well.
    HRESULT EndAcquisition(HRESULT result);
    HRESULT InitTransferCallbackInfo(BYTE* pWiasContext, PMINIDRV_TRANSFER_CONTEXT pmdtc, TransferCallbackInfo& info);
    // Appends the bytes to the stream and reports the progress; S_FALSE is the application's cancel.
    HRESULT SendScanData(TransferCallbackInfo& info, IStream* stream, const BYTE* data, ULONG bytes, LONG percent);
    HRESULT SendDeviceStatusMsg(TransferCallbackInfo& info, HRESULT status);
    // Rewrites the headers at the start of the stream for `height` lines (negative: top-down).
    HRESULT AdjustBMPHeader(IStream* stream, BYTE* scratch, LONG height);
    // The device's `lines` lines of the scan image information's stride, converted in place into
    // lines of the transfer's stride: grey packed to one bit per pixel for a black-and-white item
    // that the device scanned in grey, colour in blue-green-red order, the tone table, the stride.
    void ConvertScanLines(BYTE* buffer, LONG lines, const MINIDRV_TRANSFER_CONTEXT* pmdtc);

    WIA_FORMAT_INFO m_FormatInfo{WiaImgFmt_BMP, TYMED_FILE};
};

}  // namespace ZQWIA
