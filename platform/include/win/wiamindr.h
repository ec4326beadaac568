// The WIA minidriver model: IWiaMiniDrv (which a minidriver implements), the driver item
// IWiaDrvItem, the transfer callbacks, the records they pass, and the wias* service functions a
// minidriver calls. Written from the published WIA documentation.
//
// The service functions are exported by the image acquisition service's stand-in,
// libwinplat_wia.so (platform/wiaservice/, one per process), which a minidriver links as it links
// the service's library on Windows. A WIA context (BYTE* pWiasContext) names one item of the
// service's tree; every function checks that it names a live item (else E_INVALIDARG). All of
// them are thread-safe.
#pragma once

#include "win/wia.h"

// ---- property attributes, contexts and changed values ----
typedef struct _WIA_PROPERTY_INFO {
    ULONG lAccessFlags;
    VARTYPE vt;
    union {
        struct {
            LONG Min;
            LONG Nom;
            LONG Max;
            LONG Inc;
        } Range;
        struct {
            DOUBLE Min;
            DOUBLE Nom;
            DOUBLE Max;
            DOUBLE Inc;
        } RangeFloat;
        struct {
            LONG cNumList;
            LONG Nom;
            BYTE* pList;
        } List;
        struct {
            LONG cNumList;
            DOUBLE Nom;
            BYTE* pList;
        } ListFloat;
        struct {
            LONG cNumList;
            GUID Nom;
            GUID* pList;
        } ListGuid;
        struct {
            LONG cNumList;
            BSTR Nom;
            LPOLESTR* pList;
        } ListBStr;
        struct {
            LONG Nom;
            LONG ValidBits;
        } Flag;
        struct {
            LONG Dummy;
        } None;
    } ValidVal;
} WIA_PROPERTY_INFO, *PWIA_PROPERTY_INFO;

// The properties one validation concerns, each with its changed mark.
typedef struct _WIA_PROPERTY_CONTEXT {
    ULONG cProps;
    PROPID* pProps;
    BOOL* pChanged;
} WIA_PROPERTY_CONTEXT;

typedef struct _WIAS_CHANGED_VALUE_INFO {
    BOOL bChanged;
    LONG vt;
    union {
        LONG lVal;
        FLOAT fltVal;
        BSTR bstrVal;
        GUID guidVal;
    } Old;
    union {
        LONG lVal;
        FLOAT fltVal;
        BSTR bstrVal;
        GUID guidVal;
    } Current;
} WIAS_CHANGED_VALUE_INFO, *PWIAS_CHANGED_VALUE_INFO;

// ---- transfers ----
#define WIA_MINIDRV_TRANSFER_UPLOAD 0x1
#define WIA_MINIDRV_TRANSFER_DOWNLOAD 0x2
#define WIAS_INIT_CONTEXT 1

interface IWiaMiniDrvCallBack;

typedef struct _MINIDRV_TRANSFER_CONTEXT {
    LONG lSize;
    LONG lWidthInPixels;
    LONG lLines;
    LONG lDepth;
    LONG lXRes;
    LONG lYRes;
    LONG lCompression;
    GUID guidFormatID;
    LONG tymed;
    LONG_PTR hFile;
    LONG cbOffset;
    LONG lBufferSize;
    LONG lActiveBuffer;
    LONG lNumBuffers;
    BYTE* pBaseBuffer;
    BYTE* pTransferBuffer;
    BOOL bTransferDataCB;
    BOOL bClassDrvAllocBuf;
    LONG_PTR lClientAddress;
    IWiaMiniDrvCallBack* pIWiaMiniDrvCallBack;
    LONG lImageSize;
    LONG lHeaderSize;
    LONG lItemSize;
    LONG cbWidthInBytes;
    LONG lPage;
    LONG lCurIfdOffset;
    LONG lPrevIfdOffset;
} MINIDRV_TRANSFER_CONTEXT, *PMINIDRV_TRANSFER_CONTEXT;

// One capability of a device: an event or a command.
typedef struct _WIA_DEV_CAP_DRV {
    GUID* guid;
    ULONG ulFlags;
    LPOLESTR wszName;
    LPOLESTR wszDescription;
    LPOLESTR wszIcon;
} WIA_DEV_CAP_DRV, *PWIA_DEV_CAP_DRV;

// {D8CDEE14-3C6C-11D2-9A35-00C04FA36145}
DEFINE_GUID(IID_IWiaMiniDrv, 0xD8CDEE14, 0x3C6C, 0x11D2, 0x9A, 0x35, 0x00, 0xC0, 0x4F, 0xA3, 0x61, 0x45);
// {33A57D5A-3DE8-11D2-9A36-00C04FA36145}
DEFINE_GUID(IID_IWiaMiniDrvCallBack, 0x33A57D5A, 0x3DE8, 0x11D2, 0x9A, 0x36, 0x00, 0xC0, 0x4F, 0xA3, 0x61, 0x45);
// {1F02B5C5-B00C-11D2-A094-00C04F72DC3C}
DEFINE_GUID(IID_IWiaDrvItem, 0x1F02B5C5, 0xB00C, 0x11D2, 0xA0, 0x94, 0x00, 0xC0, 0x4F, 0x72, 0xDC, 0x3C);
// {A9D2EE89-2CE5-4FF0-8ADB-C961D1D774CA}
DEFINE_GUID(IID_IWiaMiniDrvTransferCallback, 0xA9D2EE89, 0x2CE5, 0x4FF0, 0x8A, 0xDB, 0xC9, 0x61, 0xD1, 0xD7, 0x74,
            0xCA);

interface IWiaMiniDrvCallBack : public IUnknown {
    STDMETHOD(MiniDrvCallback)(LONG lReason, LONG lStatus, LONG lPercentComplete, LONG lOffset, LONG lLength,
                               PMINIDRV_TRANSFER_CONTEXT pTranCtx, LONG lReserved) PURE;

protected:
    ~IWiaMiniDrvCallBack() = default;
};

// The WIA 2.0 transfer callback: a stream per page from the application, and progress messages
// to it. S_FALSE from either is the application's cancel; WIA_STATUS_SKIP_ITEM from
// GetNextStream skips the page.
interface IWiaMiniDrvTransferCallback : public IUnknown {
    STDMETHOD(GetNextStream)(LONG lFlags, BSTR bstrItemName, BSTR bstrFullItemName, IStream** ppIStream) PURE;
    STDMETHOD(SendMessage)(LONG lFlags, WiaTransferParams* pWiaTransferParams) PURE;

protected:
    ~IWiaMiniDrvTransferCallback() = default;
};

// A driver item: a node of the minidriver's item tree, with its name, full name, item flags and
// the minidriver's device-specific context bytes.
interface IWiaDrvItem : public IUnknown {
    STDMETHOD(GetItemFlags)(LONG* plFlags) PURE;
    STDMETHOD(GetDeviceSpecContext)(BYTE** ppSpecContext) PURE;
    STDMETHOD(GetFullItemName)(BSTR* pbstrFullItemName) PURE;
    STDMETHOD(GetItemName)(BSTR* pbstrItemName) PURE;
    STDMETHOD(AddItemToFolder)(IWiaDrvItem* pIParent) PURE;
    STDMETHOD(UnlinkItemTree)(LONG lReason) PURE;
    STDMETHOD(RemoveItemFromFolder)(LONG lReason) PURE;
    STDMETHOD(FindItemByName)(LONG lFlags, BSTR bstrFullItemName, IWiaDrvItem** ppItem) PURE;
    STDMETHOD(FindChildItemByName)(BSTR bstrItemName, IWiaDrvItem** ppIChildItem) PURE;
    STDMETHOD(GetParentItem)(IWiaDrvItem** ppIParentItem) PURE;
    STDMETHOD(GetFirstChildItem)(IWiaDrvItem** ppIChildItem) PURE;
    STDMETHOD(GetNextSiblingItem)(IWiaDrvItem** ppSiblingItem) PURE;
    STDMETHOD(DumpItemData)(BSTR* bstrDrvItemData) PURE;

protected:
    ~IWiaDrvItem() = default;
};

interface IWiaMiniDrv : public IUnknown {
    STDMETHOD(drvInitializeWia)(BYTE* pWiasContext, LONG lFlags, BSTR bstrDeviceID, BSTR bstrRootFullItemName,
                                IUnknown* pStiDevice, IUnknown* pIUnknownOuter, IWiaDrvItem** ppIDrvItemRoot,
                                IUnknown** ppIUnknownInner, LONG* plDevErrVal) PURE;
    STDMETHOD(drvAcquireItemData)(BYTE* pWiasContext, LONG lFlags, PMINIDRV_TRANSFER_CONTEXT pmdtc,
                                  LONG* plDevErrVal) PURE;
    STDMETHOD(drvInitItemProperties)(BYTE* pWiasContext, LONG lFlags, LONG* plDevErrVal) PURE;
    STDMETHOD(drvValidateItemProperties)(BYTE* pWiasContext, LONG lFlags, ULONG nPropSpec, const PROPSPEC* pPropSpec,
                                         LONG* plDevErrVal) PURE;
    STDMETHOD(drvWriteItemProperties)(BYTE* pWiasContext, LONG lFlags, PMINIDRV_TRANSFER_CONTEXT pmdtc,
                                      LONG* plDevErrVal) PURE;
    STDMETHOD(drvReadItemProperties)(BYTE* pWiasContext, LONG lFlags, ULONG nPropSpec, const PROPSPEC* pPropSpec,
                                     LONG* plDevErrVal) PURE;
    STDMETHOD(drvLockWiaDevice)(BYTE* pWiasContext, LONG lFlags, LONG* plDevErrVal) PURE;
    STDMETHOD(drvUnLockWiaDevice)(BYTE* pWiasContext, LONG lFlags, LONG* plDevErrVal) PURE;
    STDMETHOD(drvAnalyzeItem)(BYTE* pWiasContext, LONG lFlags, LONG* plDevErrVal) PURE;
    STDMETHOD(drvGetDeviceErrorStr)(LONG lFlags, LONG lDevErrVal, LPOLESTR* ppszDevErrStr, LONG* plDevErr) PURE;
    STDMETHOD(drvDeviceCommand)(BYTE* pWiasContext, LONG lFlags, const GUID* pGUIDCommand,
                                IWiaDrvItem** ppWiaDrvItem, LONG* plDevErrVal) PURE;
    STDMETHOD(drvGetCapabilities)(BYTE* pWiasContext, LONG ulFlags, LONG* pcelt, WIA_DEV_CAP_DRV** ppCapabilities,
                                  LONG* plDevErrVal) PURE;
    STDMETHOD(drvDeleteItem)(BYTE* pWiasContext, LONG lFlags, LONG* plDevErrVal) PURE;
    STDMETHOD(drvFreeDrvItemContext)(LONG lFlags, BYTE* pSpecContext, LONG* plDevErrVal) PURE;
    STDMETHOD(drvGetWiaFormatInfo)(BYTE* pWiasContext, LONG lFlags, LONG* pcelt, WIA_FORMAT_INFO** ppwfi,
                                   LONG* plDevErrVal) PURE;
    STDMETHOD(drvNotifyPnpEvent)(const GUID* pEventGUID, BSTR bstrDeviceID, ULONG ulReserved) PURE;
    STDMETHOD(drvUnInitializeWia)(BYTE* pWiasContext) PURE;

protected:
    ~IWiaMiniDrv() = default;
};

// ---- the service functions ----
extern "C" {

// A new driver item with `lSize` zeroed context bytes (owned by the item, freed with it; the
// service does not call drvFreeDrvItemContext). The item is its own WIA context, and the service
// gives it, read-only, WIA_IPA_ITEM_NAME, WIA_IPA_FULL_ITEM_NAME and WIA_IPA_ITEM_FLAGS.
// `pIMiniDrv` is kept without a reference. One reference goes to the caller.
HRESULT wiasCreateDrvItem(LONG lObjectFlags, BSTR bstrItemName, BSTR bstrFullItemName, IWiaMiniDrv* pIMiniDrv,
                          LONG cbDevSpecContext, BYTE** ppDevSpecContext, IWiaDrvItem** ppIWiaDrvItem);
// The driver item of a context (no reference is added).
HRESULT wiasGetDrvItem(BYTE* pWiasContext, IWiaDrvItem** ppIWiaDrvItem);
HRESULT wiasGetItemType(BYTE* pWiasContext, LONG* plType);
// The context of the root of the item's tree.
HRESULT wiasGetRootItem(BYTE* pWiasContext, BYTE** ppWiasContext);

// Reads: a missing property gives E_INVALIDARG with `bMustExist`, else S_FALSE (value untouched);
// a value of another type DISP_E_TYPEMISMATCH. The BSTRs go to the caller. Writes: a missing
// property E_INVALIDARG; the value's type must match the property's.
HRESULT wiasReadPropLong(BYTE* pWiasContext, PROPID propid, LONG* plVal, LONG* plValOld, BOOL bMustExist);
HRESULT wiasWritePropLong(BYTE* pWiasContext, PROPID propid, LONG lVal);
HRESULT wiasReadPropStr(BYTE* pWiasContext, PROPID propid, BSTR* pbstr, BSTR* pbstrOld, BOOL bMustExist);
HRESULT wiasWritePropStr(BYTE* pWiasContext, PROPID propid, BSTR bstr);
HRESULT wiasReadPropGuid(BYTE* pWiasContext, PROPID propid, GUID* pguidVal, GUID* pguidValOld, BOOL bMustExist);
// Deep copies into the caller's PROPVARIANTs (cleared by the caller); a property that does not
// exist reads as VT_EMPTY and makes the answer S_FALSE.
HRESULT wiasReadMultiple(BYTE* pWiasContext, ULONG ulCount, const PROPSPEC* ps, PROPVARIANT* pv,
                         PROPVARIANT* pvOld);
// Writes values, creating properties not yet defined (named by id).
HRESULT wiasWriteMultiple(BYTE* pWiasContext, ULONG ulCount, const PROPSPEC* ps, const PROPVARIANT* pv);
// Defines properties: ids with their display names (copied).
HRESULT wiasSetItemPropNames(BYTE* pWiasContext, LONG cItemProps, PROPID* ppId, LPOLESTR* ppszNames);
// Sets access flags and valid values (copied).
HRESULT wiasSetItemPropAttribs(BYTE* pWiasContext, LONG cPropSpec, PROPSPEC* pPropSpec, PWIA_PROPERTY_INFO pwpi);
HRESULT wiasSetValidRangeLong(BYTE* pWiasContext, PROPID propid, LONG lMin, LONG lNom, LONG lMax, LONG lStep);

// A context of the properties named by `pPropSpec` (marked changed), by `pProps` and by the
// service's list of dependent scanner properties (not marked). Free it with wiasFreePropContext.
HRESULT wiasCreatePropContext(ULONG cPropSpec, PROPSPEC* pPropSpec, ULONG cProps, PROPID* pProps,
                              WIA_PROPERTY_CONTEXT* pContext);
HRESULT wiasFreePropContext(WIA_PROPERTY_CONTEXT* pContext);
// E_INVALIDARG for a property that is not in the context.
HRESULT wiasSetPropChanged(PROPID propid, WIA_PROPERTY_CONTEXT* pContext, BOOL bChanged);
// The current and old values of an integer property and whether the context marks it changed;
// unless `bNoValidation`, a changed value outside its valid values gives E_INVALIDARG.
HRESULT wiasGetChangedValueLong(BYTE* pWiasContext, WIA_PROPERTY_CONTEXT* pContext, BOOL bNoValidation,
                                PROPID propID, WIAS_CHANGED_VALUE_INFO* pInfo);
// Checks each property's current value against its valid values: E_INVALIDARG for one outside
// them, S_FALSE when a property does not exist.
HRESULT wiasValidateItemProperties(BYTE* pWiasContext, ULONG nPropSpec, const PROPSPEC* pPropSpec);
// Makes WIA_IPA_FORMAT's valid list the formats drvGetWiaFormatInfo gives for the current
// WIA_IPA_TYMED; a format that is no longer valid becomes the first valid one (marked changed).
HRESULT wiasUpdateValidFormat(BYTE* pWiasContext, WIA_PROPERTY_CONTEXT* pContext, IWiaMiniDrv* pIMiniDrv);
// The transfer context of an item from its properties: size, pixels, lines, depth, resolutions,
// compression, format, media type, and for BMP the line stride, header, image and item sizes.
// WIAS_INIT_CONTEXT zeroes the record first; otherwise the callback, buffers and page stay.
HRESULT wiasGetImageInformation(BYTE* pWiasContext, LONG lFlags, PMINIDRV_TRANSFER_CONTEXT pmdtc);

}  // extern "C"
