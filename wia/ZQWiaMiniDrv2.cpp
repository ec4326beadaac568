// CZQWiaMiniDrv2: the item tree, the items' initial properties, the format query and the document
// handling of the WIA 2.0 layer.
#include "wia/ZQWiaMiniDrv2.h"

#include "wia/FunctionTrace.h"
#include "wia/WiaLog.h"
#include "wia/WiaLogLines.h"
#include "wia/WiaServices.h"

#include "platform/unique_bstr.h"

#include <cmath>
#include <cstring>
#include <vector>

namespace ZQWIA {

namespace {

// Root flags for the single top item that CreateItemTree makes; the two child items get
// kChildFlags, so drvInitItemProperties can tell the root apart by its WiaItemTypeRoot bit alone.
constexpr LONG kRootFlags = WiaItemTypeFolder | WiaItemTypeDevice | WiaItemTypeRoot;
constexpr LONG kChildFlags =
    WiaItemTypeImage | WiaItemTypeFile | WiaItemTypeTransfer | WiaItemTypeProgrammableDataSource;
// Access and value-kind pairs handed to PropertyList, one per kind of property: read-only single
// values, writable lists, writable ranges and writable flag sets.
constexpr ULONG kReadOnly = WIA_PROP_READ | WIA_PROP_NONE;
constexpr ULONG kRwList = WIA_PROP_RW | WIA_PROP_LIST;
constexpr ULONG kRwRange = WIA_PROP_RW | WIA_PROP_RANGE;
constexpr ULONG kRwFlag = WIA_PROP_RW | WIA_PROP_FLAG;
// 0x40000 is 262144 bytes; ScanPage reads this Buffer Size back and sizes its page buffer from it,
// raising it only when one line or the headers need more.
constexpr LONG kInitialBufferSize = 0x40000;
constexpr LONG kIntentBits = WIA_INTENT_IMAGE_TYPE_COLOR | WIA_INTENT_IMAGE_TYPE_GRAYSCALE |
                             WIA_INTENT_IMAGE_TYPE_TEXT | WIA_INTENT_MINIMIZE_SIZE | WIA_INTENT_MAXIMIZE_QUALITY;

// The category GUID in a child item's device-specific context; GUID_NULL for none.
GUID CategoryOf(BYTE* pWiasContext) {
    IWiaDrvItem* item = nullptr;
    BYTE* specific = nullptr;
    if (FAILED(wiasGetDrvItem(pWiasContext, &item)) || !item || FAILED(item->GetDeviceSpecContext(&specific)) ||
        !specific)
        return GUID_NULL;
    // The context is raw bytes, so the GUID is copied out with memcpy instead of being read
    // through a cast pointer.
    GUID category;
    std::memcpy(&category, specific, sizeof(category));
    return category;
}

}  // namespace

CZQWiaMiniDrv2::CZQWiaMiniDrv2() = default;

CZQWiaMiniDrv2::~CZQWiaMiniDrv2() = default;

// Builds the root and then one child for each source the device reports present. The flatbed is
// made first; the feeder is made only if the flatbed step did not fail. With no flatbed, hr still
// holds the root's own success result.
HRESULT CZQWiaMiniDrv2::CreateItemTree() {
    FunctionTrace trace(u"CZQWiaMiniDrv2::CreateItemTree");
    // A second call finds the root already made and returns at once, so the tree is built only
    // once.
    if (m_pIDrvItemRoot) return trace.Return(S_OK);
    plat::unique_bstr name(std::u16string(u"Root"));
    plat::unique_bstr fullName(m_RootFullItemName);
    // A null name or full name is treated as an allocation failure, and nothing is created.
    if (!name || !fullName) return trace.Return(E_OUTOFMEMORY);
    HRESULT hr = wiasCreateDrvItem(kRootFlags, name.get(), fullName.get(), this, 0, nullptr, &m_pIDrvItemRoot);
    if (FAILED(hr)) {
        // The root pointer is cleared after a failure, so the check at the top does not treat a
        // failed tree as built and a later call tries again.
        m_pIDrvItemRoot = nullptr;
        return trace.Return(hr);
    }
    if (m_FlatbedInfo.byPresent) hr = CreateChildItem(u"Flatbed", m_pIDrvItemRoot, WIA_CATEGORY_FLATBED);
    if (SUCCEEDED(hr) && m_FeederInfo.byPresent)
        hr = CreateChildItem(u"Feeder", m_pIDrvItemRoot, WIA_CATEGORY_FEEDER);
    return trace.Return(hr);
}

// Makes one child item under `root`, with a GUID-sized device-specific context that holds its
// category. For example, a root full name of R and the name Feeder give R\Feeder.
HRESULT CZQWiaMiniDrv2::CreateChildItem(const WCHAR* itemName, IWiaDrvItem* root, const GUID& category) {
    static const WCHAR* const kName = u"CZQWiaMiniDrv2::CreateChildItem";
    FunctionTrace trace(kName);
    const std::u16string full = m_RootFullItemName + u"\\" + itemName;
    WiaLog(kWiaLogInfo, u"%s: FullItemName=%s", kName, full.c_str());
    plat::unique_bstr name{std::u16string(itemName)};
    plat::unique_bstr fullName(full);
    if (!name || !fullName) return trace.Return(E_OUTOFMEMORY);
    IWiaDrvItem* item = nullptr;
    BYTE* context = nullptr;
    const HRESULT hr =
        wiasCreateDrvItem(kChildFlags, name.get(), fullName.get(), this, sizeof(GUID), &context, &item);
    if (FAILED(hr)) return trace.Return(hr);
    if (!item || !context) {
        WiaLog(kWiaLogError, u"%s: null pointer returned from wiasCreateDrvItem", kName);
        if (item) item->Release();
        return trace.Return(E_POINTER);
    }
    // This category is what CategoryOf reads later to choose the flatbed or feeder property set.
    std::memcpy(context, &category, sizeof(category));
    const HRESULT added = item->AddItemToFolder(root);
    // The local reference from wiasCreateDrvItem is dropped whether or not the item was added, and
    // the result of adding it is what gets returned.
    item->Release();
    return trace.Return(added);
}

// Checks its arguments and clears the device error before any service call. Inside
// GuardEntryPoint, a service failure comes back as its HRESULT, running out of memory as
// E_OUTOFMEMORY, and anything else as WIA_ERROR_EXCEPTION_IN_DRIVER.
STDMETHODIMP CZQWiaMiniDrv2::drvInitItemProperties(BYTE* pWiasContext, LONG, LONG* plDevErrVal) {
    FunctionTrace trace(u"CZQWiaMiniDrv2::drvInitItemProperties");
    if (!pWiasContext || !plDevErrVal) return trace.Return(E_INVALIDARG);
    *plDevErrVal = 0;
    return trace.Return(GuardEntryPoint(E_OUTOFMEMORY, WIA_ERROR_EXCEPTION_IN_DRIVER, [&] {
        LONG type = 0;
        WiaServices::GetItemType(pWiasContext, &type);
        WiaLog(kWiaLogInfo, u"pWiasContext=%p", static_cast<const void*>(pWiasContext));
        LogItemType(type);
        // The root is recognised by its type bit. A child is recognised by the category stored in
        // its context. An item that is neither gets S_OK and no properties.
        if (type & WiaItemTypeRoot) return InitRootItemProperties(pWiasContext);
        const GUID category = CategoryOf(pWiasContext);
        if (IsEqualGUID(category, WIA_CATEGORY_FLATBED)) return InitFlatbedItemProperties(pWiasContext);
        if (IsEqualGUID(category, WIA_CATEGORY_FEEDER)) return InitFeederItemProperties(pWiasContext);
        return S_OK;
    }));
}

// Capabilities come from the presence flags alone. For example, a flatbed plus a duplex feeder
// gives FLAT|FEED|DUP, while a duplex flag without a feeder adds nothing. The ready bits come from
// the device control when one exists; without one, the status stays 0.
HRESULT CZQWiaMiniDrv2::InitRootItemProperties(BYTE* pWiasContext) {
    FunctionTrace trace(u"CZQWiaMiniDrv2::InitRootItemProperties");
    LONG capabilities = 0;
    if (m_FlatbedInfo.byPresent) capabilities |= FLAT;
    if (m_FeederInfo.byPresent) capabilities |= FEED;
    if (m_FeederInfo.byPresent && m_FeederInfo.byDuplex) capabilities |= DUP;
    LONG status = 0;
    if (IWiaDevControl* control = DevControl()) {
        BYTE ready = 0;
        if (m_FlatbedInfo.byPresent) {
            const HRESULT hr = control->GetSourceReady(FALSE, &ready);
            // Any answer but S_OK, including S_FALSE, stops the root's properties from being set
            // and becomes the result.
            if (hr != S_OK) return trace.Return(hr);
            if (ready) status |= FLAT_READY;
        }
        if (m_FeederInfo.byPresent) {
            // The same `ready` byte is reused, and the feeder's query overwrites what the
            // flatbed's query left in it.
            const HRESULT hr = control->GetSourceReady(TRUE, &ready);
            if (hr != S_OK) return trace.Return(hr);
            if (ready) status |= FEED_READY;
        }
    }
    PropertyList list;
    list.AddGuid(WIA_IPA_ITEM_CATEGORY, u"Item Category", kReadOnly, WIA_CATEGORY_ROOT);
    list.AddLong(WIA_DPS_DOCUMENT_HANDLING_CAPABILITIES, u"Document Handling Capabilities", kReadOnly, capabilities);
    list.AddLong(WIA_DPS_DOCUMENT_HANDLING_STATUS, u"Document Handling Status", kReadOnly, status);
    list.AddLong(WIA_IPA_ACCESS_RIGHTS, u"Access Rights", kReadOnly, WIA_ITEM_RD);
    list.AddString(WIA_DPA_FIRMWARE_VERSION, u"Firmware Version", kReadOnly, u"1.0.na");
    // More root properties are added to the same list before the whole list is applied to the
    // item.
    InitPrivateRootItemProperties(list);
    return trace.Return(list.ApplyToItem(pWiasContext));
}

HRESULT CZQWiaMiniDrv2::InitFlatbedItemProperties(BYTE* pWiasContext) {
    FunctionTrace trace(u"CZQWiaMiniDrv2::InitFlatbedItemProperties");
    PropertyList list;
    InitChildItemProperties(list, false);
    return trace.Return(list.ApplyToItem(pWiasContext));
}

// Adds the common child properties first, then the feeder-only ones for document handling, page
// count and registration.
HRESULT CZQWiaMiniDrv2::InitFeederItemProperties(BYTE* pWiasContext) {
    FunctionTrace trace(u"CZQWiaMiniDrv2::InitFeederItemProperties");
    PropertyList list;
    InitChildItemProperties(list, true);
    const FEEDER_INFO& feeder = m_FeederInfo;
    // The front side is the default. Duplex becomes a valid bit only when the feeder reports
    // duplex.
    list.AddFlag(WIA_DPS_DOCUMENT_HANDLING_SELECT, u"Document Handling Select", kRwFlag, FRONT_ONLY,
                 feeder.byDuplex ? FRONT_ONLY | DUPLEX : FRONT_ONLY);
    // Current and nominal are 1, the range is 0 to dwMaxPages and the step is 1. A Pages value of
    // 0 is what drvAcquireItemData turns into an all-pages run.
    list.AddRange(WIA_DPS_PAGES, u"Pages", kRwRange, 1, 1, 0, static_cast<LONG>(feeder.dwMaxPages), 1);
    // dwRegistration 0 maps to left, 2 maps to right, and every other value, 1 among them, maps to
    // centred.
    const LONG registration = feeder.dwRegistration == 0 ? LEFT_JUSTIFIED
                              : feeder.dwRegistration == 2 ? RIGHT_JUSTIFIED
                                                           : CENTERED;
    list.AddLong(WIA_DPS_SHEET_FEEDER_REGISTRATION, u"Sheet Feeder Registration", kReadOnly, registration);
    return trace.Return(list.ApplyToItem(pWiasContext));
}

void CZQWiaMiniDrv2::InitChildItemProperties(PropertyList& list, bool feeder) {
    FunctionTrace trace(u"InitChildItemProperties");
    static const LONG kTymeds[] = {TYMED_FILE};
    static const LONG kCompressions[] = {WIA_COMPRESSION_NONE};
    static const LONG kDataTypes[] = {WIA_DATA_COLOR, WIA_DATA_GRAYSCALE, WIA_DATA_THRESHOLD};
    static const LONG kDepths[] = {24, 8, 1};
    static const LONG kPhotometric[] = {WIA_PHOTO_WHITE_1};
    static const LONG kPreviews[] = {WIA_FINAL_SCAN, WIA_PREVIEW_SCAN};
    static const LONG kPageSizes[] = {WIA_PAGE_CUSTOM};
    static const LONG kOrientations[] = {PORTRAIT};
    const SOURCE_CAPS& caps = SourceCaps(feeder);
    // r is the default resolution. It is the current and nominal value of both resolution lists,
    // and the pixel bounds below are computed from it.
    const LONG r = static_cast<LONG>(caps.dwDefaultResolution);
    const LONG minW = Px(r, caps.dMinWidth), maxW = Px(r, caps.dMaxWidth);
    const LONG minH = Px(r, caps.dMinHeight), maxH = Px(r, caps.dMaxHeight);
    // A copy of the capability resolutions as a LONG vector, so data() can be passed as the list
    // both resolution properties offer.
    const std::vector<LONG> resolutions(caps.resolutions.begin(), caps.resolutions.end());

    list.AddGuid(WIA_IPA_ITEM_CATEGORY, u"Item Category", kReadOnly, feeder ? WIA_CATEGORY_FEEDER : WIA_CATEGORY_FLATBED);
    list.AddLong(WIA_IPA_ACCESS_RIGHTS, u"Access Rights", kReadOnly, WIA_ITEM_RD);
    // BMP is the only format offered, and this matches the single entry drvGetWiaFormatInfo
    // returns.
    list.AddGuidList(WIA_IPA_FORMAT, u"Format", kRwList, WiaImgFmt_BMP, WiaImgFmt_BMP, &WiaImgFmt_BMP, 1);
    list.AddGuid(WIA_IPA_PREFERRED_FORMAT, u"Preferred Format", kReadOnly, WiaImgFmt_BMP);
    list.AddList(WIA_IPA_TYMED, u"Media Type", kRwList, TYMED_FILE, TYMED_FILE, kTymeds, 1);
    list.AddList(WIA_IPA_COMPRESSION, u"Compression", kRwList, WIA_COMPRESSION_NONE, WIA_COMPRESSION_NONE,
                 kCompressions, 1);
    list.AddLong(WIA_IPS_MIN_HORIZONTAL_SIZE, u"Minimum Horizontal Scan Size", kReadOnly, Px(1000, caps.dMinWidth));
    list.AddLong(WIA_IPS_MAX_HORIZONTAL_SIZE, u"Maximum Horizontal Scan Size", kReadOnly, Px(1000, caps.dMaxWidth));
    list.AddLong(WIA_IPS_MIN_VERTICAL_SIZE, u"Minimum Vertical Scan Size", kReadOnly, Px(1000, caps.dMinHeight));
    list.AddLong(WIA_IPS_MAX_VERTICAL_SIZE, u"Maximum Vertical Scan Size", kReadOnly, Px(1000, caps.dMaxHeight));
    // The three data types pair with the three depths on the next line: colour with 24, greyscale
    // with 8 and threshold with 1. The defaults of colour and 24 agree with 3 channels of 8 bits.
    list.AddList(WIA_IPA_DATATYPE, u"Data Type", kRwList, WIA_DATA_COLOR, WIA_DATA_COLOR, kDataTypes, 3);
    list.AddList(WIA_IPA_DEPTH, u"Bits Per Pixel", kRwList, 24, 24, kDepths, 3);
    list.AddLong(WIA_IPA_CHANNELS_PER_PIXEL, u"Channels Per Pixel", kReadOnly, 3);
    list.AddLong(WIA_IPA_BITS_PER_CHANNEL, u"Bits Per Channel", kReadOnly, 8);
    list.AddLong(WIA_IPA_PLANAR, u"Planar", kReadOnly, 0);
    list.AddFlag(WIA_IPS_CUR_INTENT, u"Current Intent", kRwFlag, WIA_INTENT_NONE, kIntentBits);
    list.AddList(WIA_IPS_XRES, u"Horizontal Resolution", kRwList, r, r, resolutions.data(),
                 static_cast<ULONG>(resolutions.size()));
    list.AddList(WIA_IPS_YRES, u"Vertical Resolution", kRwList, r, r, resolutions.data(),
                 static_cast<ULONG>(resolutions.size()));
    list.AddLong(WIA_DPS_OPTICAL_XRES, u"Horizontal Optical Resolution", kReadOnly,
                 static_cast<LONG>(caps.dwOpticalResolution));
    list.AddLong(WIA_DPS_OPTICAL_YRES, u"Vertical Optical Resolution", kReadOnly,
                 static_cast<LONG>(caps.dwOpticalResolution));
    // Start positions run from 0 to maxW - minW, so a start plus the smallest extent stays inside
    // the widest scan. For example, minW 100 and maxW 2550 give XPOS 0..2450 and XEXTENT
    // 100..2550, defaulting to 2550.
    list.AddRange(WIA_IPS_XPOS, u"Horizontal Start Position", kRwRange, 0, 0, 0, maxW - minW, 1);
    list.AddRange(WIA_IPS_YPOS, u"Vertical Start Position", kRwRange, 0, 0, 0, maxH - minH, 1);
    list.AddRange(WIA_IPS_XEXTENT, u"Horizontal Extent", kRwRange, maxW, maxW, minW, maxW, 1);
    list.AddRange(WIA_IPS_YEXTENT, u"Vertical Extent", kRwRange, maxH, maxH, minH, maxH, 1);
    list.AddLong(WIA_IPA_PIXELS_PER_LINE, u"Pixels Per Line", kReadOnly, maxW);
    list.AddLong(WIA_IPA_NUMBER_OF_LINES, u"Number of Lines", kReadOnly, maxH);
    // Bytes per line and item size start at 0; the transfer reads its line width and item size
    // from the transfer context instead.
    list.AddLong(WIA_IPA_BYTES_PER_LINE, u"Bytes Per Line", kReadOnly, 0);
    list.AddLong(WIA_IPA_ITEM_SIZE, u"Item Size", kReadOnly, 0);
    list.AddLong(WIA_IPA_BUFFER_SIZE, u"Buffer Size", kReadOnly, kInitialBufferSize);
    list.AddList(WIA_IPS_PHOTOMETRIC_INTERP, u"Photometric Interpretation", kRwList, WIA_PHOTO_WHITE_1,
                 WIA_PHOTO_WHITE_1, kPhotometric, 1);
    list.AddRange(WIA_IPS_BRIGHTNESS, u"Brightness", kRwRange, 0, 0, -1000, 1000, 1);
    list.AddRange(WIA_IPS_CONTRAST, u"Contrast", kRwRange, 0, 0, -1000, 1000, 1);
    const LONG threshold = static_cast<LONG>(caps.dwDefaultThreshold);
    // The range 0..255 covers one 8-bit grey sample, which is what ConvertScanLines compares
    // against a threshold.
    list.AddRange(WIA_IPS_THRESHOLD, u"Threshold", kRwRange, threshold, threshold, 0, 255, 1);
    // The feeder offers only the first entry, the final scan; the flatbed also offers preview.
    list.AddList(WIA_DPS_PREVIEW, u"Preview", kRwList, WIA_FINAL_SCAN, WIA_FINAL_SCAN, kPreviews, feeder ? 1 : 2);
    list.AddList(WIA_DPS_PAGE_SIZE, u"Page Size", kRwList, WIA_PAGE_CUSTOM, WIA_PAGE_CUSTOM, kPageSizes, 1);
    if (feeder) {
        // The largest size times 1000, rounded half up. For example, 8.5 gives 8500.5, which
        // truncates to 8500, and 8.2705 gives 8271.
        list.AddLong(WIA_DPS_PAGE_WIDTH, u"Page Width", kReadOnly,
                     static_cast<LONG>(std::trunc(caps.dMaxWidth * 1000 + 0.5)));
        list.AddLong(WIA_DPS_PAGE_HEIGHT, u"Page Height", kReadOnly,
                     static_cast<LONG>(std::trunc(caps.dMaxHeight * 1000 + 0.5)));
    }
    list.AddList(WIA_IPS_ORIENTATION, u"Orientation", kRwList, PORTRAIT, PORTRAIT, kOrientations, 1);
}

// Hands out a pointer to the member m_FormatInfo, not a copy. The single entry stays valid for as
// long as the driver object does.
STDMETHODIMP CZQWiaMiniDrv2::drvGetWiaFormatInfo(BYTE* pWiasContext, LONG, LONG* pcelt, WIA_FORMAT_INFO** ppwfi,
                                                 LONG* plDevErrVal) {
    FunctionTrace trace(u"CZQWiaMiniDrv2::drvGetWiaFormatInfo");
    if (!pWiasContext || !pcelt || !ppwfi || !plDevErrVal) return trace.Return(E_INVALIDARG);
    *plDevErrVal = 0;
    *pcelt = 1;
    *ppwfi = &m_FormatInfo;
    return trace.Return(S_OK);
}

// The flatbed and feeder bits are ORed into one status. The feeder is queried only if the flatbed
// query succeeded, and any failure returns before anything is written.
HRESULT CZQWiaMiniDrv2::UpdateDocumentHandlingStatus(BYTE* pWiasContext) {
    FunctionTrace trace(u"CZQWiaMiniDrv2::UpdateDocumentHandlingStatus");
    LONG flatbed = 0, feeder = 0;
    HRESULT hr = GetFlatbedStatus(&flatbed);
    if (SUCCEEDED(hr)) hr = GetFeederStatus(&feeder);
    if (FAILED(hr)) return trace.Return(hr);
    WiaServices::WritePropLong(pWiasContext, WIA_DPS_DOCUMENT_HANDLING_STATUS, flatbed | feeder);
    return trace.Return(S_OK);
}

// Selects the feeder only when it reports paper ready. Otherwise the property is left as it was.
HRESULT CZQWiaMiniDrv2::UpdateDPSDocumentHandlingSelect(BYTE* pWiasContext) {
    FunctionTrace trace(u"CZQWiaMiniDrv2::UpdateDPSDocumentHandlingSelect");
    LONG feeder = 0;
    const HRESULT hr = GetFeederStatus(&feeder);
    if (FAILED(hr)) return trace.Return(hr);
    if (feeder & FEED_READY) WiaServices::WritePropLong(pWiasContext, WIA_DPS_DOCUMENT_HANDLING_SELECT, FEEDER);
    return trace.Return(S_OK);
}

// Goes by the item's category property, so the root and the flatbed both give false. A missing
// property throws CWiaServiceException.
bool CZQWiaMiniDrv2::IsADFSelected(BYTE* pWiasContext) {
    FunctionTrace trace(u"CZQWiaMiniDrv2::IsADFSelected");
    GUID category = GUID_NULL;
    WiaServices::ReadPropGuid(pWiasContext, WIA_IPA_ITEM_CATEGORY, &category);
    return trace.Return(IsEqualGUID(category, WIA_CATEGORY_FEEDER) != 0);
}

// The three pointers are written without checks. The flatbed gets no duplex and one page. The
// feeder reads duplex from the DUPLEX bit of Document Handling Select and the count from Pages,
// where 0 means all pages. A failed read throws.
HRESULT CZQWiaMiniDrv2::GetDocumentHandling(BYTE* pWiasContext, BOOL* feederSelected, BOOL* duplex, LONG* pages) {
    FunctionTrace trace(u"CZQWiaMiniDrv2::GetDocumentHandling");
    *feederSelected = IsADFSelected(pWiasContext) ? TRUE : FALSE;
    *duplex = FALSE;
    *pages = 1;
    if (*feederSelected) {
        LONG select = 0;
        WiaServices::ReadPropLong(pWiasContext, WIA_DPS_DOCUMENT_HANDLING_SELECT, &select);
        *duplex = (select & DUPLEX) ? TRUE : FALSE;
        WiaServices::ReadPropLong(pWiasContext, WIA_DPS_PAGES, pages);
    }
    return trace.Return(S_OK);
}

}  // namespace ZQWIA
