// CZQWiaMiniDrvBase: keeping dependent item properties consistent while an application changes
// them (intent, data type, resolutions, scan rectangle, sizes), the scan request an acquisition
// sends to the device, and the BMP headers of a page.
#include "wia/ZQWiaMiniDrvBase.h"

#include "wia/FunctionTrace.h"
#include "wia/ToneTable.h"
#include "wia/WiaLog.h"
#include "wia/WiaServices.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

namespace ZQWIA {

namespace {

// Smallest WIA_IPA_BUFFER_SIZE that UpdateItemSize reports (256 KiB).
constexpr LONG kMinBufferSize = 0x40000;
// Largest buffer size (1 GiB); doubling stops here even if 16 lines would need more.
constexpr LONG kMaxBufferSize = 0x40000000;
// Number of image lines the reported buffer should hold at least.
constexpr LONG kBufferLines = 16;

// WIA's -1000..1000 around a device default: -1000 gives `low`, 0 `middle`, 1000 `high`.
LONG AroundDefault(LONG value, LONG low, LONG middle, LONG high) {
    // Maps the value to t in 0..1, and each half of the range interpolates linearly between its
    // ends. With low 255, middle 128 and high 0: -500 gives t 0.25 and 255 + trunc(-63.5 + 0.5) =
    // 192; 500 gives t 0.75 and 128 + trunc(-64 + 0.5) = 65.
    const double t = (value + 1000) / 2000.0;
    // Because trunc rounds toward zero, the added 0.5 rounds half up only for positive steps; a
    // negative step of -63.5 becomes -63.
    if (t <= 0.5) return low + static_cast<LONG>(std::trunc((middle - low) * 2.0 * t + 0.5));
    return middle + static_cast<LONG>(std::trunc((high - middle) * 2.0 * (t - 0.5) + 0.5));
}

// value × to / from in 64 bits (0 for a zero `from`).
LONG Scale(LONG value, LONG to, LONG from) {
    if (from == 0) return 0;
    // Multiplying first in 64 bits keeps large coordinates from overflowing: 2550 scaled from 300
    // to 150 dpi is 150 × 2550 / 300 = 1275. The quotient truncates toward zero.
    return static_cast<LONG>(static_cast<int64_t>(to) * value / from);
}

// Stores the low byte first, the byte order of BMP header fields.
void PutWord(BYTE* at, WORD value) {
    at[0] = static_cast<BYTE>(value);
    at[1] = static_cast<BYTE>(value >> 8);
}

void PutLong(BYTE* at, LONG value) {
    const DWORD bits = static_cast<DWORD>(value);
    for (int i = 0; i < 4; ++i) at[i] = static_cast<BYTE>(bits >> (8 * i));
}

// One axis of the scan rectangle: its resolution, position and extent as the context has them,
// and the source's limits in pixels at the old and the new resolution.
struct Axis {
    // Property ids of this axis: resolution, offset, length, and the pixel-count property that
    // follows the extent.
    PROPID resolution, position, extent, pixels;
    // Changed-value records read from the property context, each with an old and a current value.
    WIAS_CHANGED_VALUE_INFO res{}, pos{}, ext{};
    // Source minimum and maximum in pixels at the old (o) and new (n) resolution, filled in by
    // UpdateScanRect.
    LONG oMin = 0, oMax = 0, nMin = 0, nMax = 0;
};

}  // namespace

// Rounds inches to the nearest thousandth, then multiplies in 64 bits and truncates: 8.5 in at 300
// dpi is 8500 × 300 / 1000 = 2550, and 8.27 in at 150 dpi is 1240.5, which becomes 1240.
LONG CZQWiaMiniDrvBase::Px(LONG resolution, double inches) {
    const int64_t thousandths = static_cast<int64_t>(std::trunc(inches * 1000.0 + 0.5));
    return static_cast<LONG>(static_cast<int64_t>(resolution) * thousandths / 1000);
}

// Acts only when the intent itself changed in this context: the image-type bits pick the data
// type, and the size bits may move both resolutions.
void CZQWiaMiniDrvBase::ValidateIntent(BYTE* pWiasContext, WIA_PROPERTY_CONTEXT* context, bool feeder) {
    FunctionTrace trace(u"CZQWiaMiniDrvBase::ValidateIntent");
    WIAS_CHANGED_VALUE_INFO intent;
    WiaServices::GetChangedValueLong(pWiasContext, context, FALSE, WIA_IPS_CUR_INTENT, &intent);
    if (!intent.bChanged) return;
    // Colour, grayscale and text map to a data type; any other image type leaves WIA_IPA_DATATYPE
    // as it is.
    const LONG type = intent.Current.lVal & WIA_INTENT_IMAGE_TYPE_MASK;
    LONG dataType = -1;
    if (type == WIA_INTENT_IMAGE_TYPE_COLOR)
        dataType = WIA_DATA_COLOR;
    else if (type == WIA_INTENT_IMAGE_TYPE_GRAYSCALE)
        dataType = WIA_DATA_GRAYSCALE;
    else if (type == WIA_INTENT_IMAGE_TYPE_TEXT)
        dataType = WIA_DATA_THRESHOLD;
    if (dataType >= 0) {
        WiaServices::WritePropLong(pWiasContext, WIA_IPA_DATATYPE, dataType);
        // Marking the data type changed in the context lets later checks, such as
        // ValidateDataType, which acts only on changed values, see it as changed.
        WiaServices::SetPropChanged(pWiasContext, WIA_IPA_DATATYPE, context, TRUE);
    }
    const SOURCE_CAPS& caps = SourceCaps(feeder);
    const LONG size = intent.Current.lVal & WIA_INTENT_SIZE_MASK;
    // size is compared whole, so only exactly one of these two flags triggers a change; neither,
    // or both set together, return here.
    if (size != WIA_INTENT_MINIMIZE_SIZE && size != WIA_INTENT_MAXIMIZE_QUALITY) return;
    for (PROPID id : {WIA_IPS_XRES, WIA_IPS_YRES}) {
        LONG resolution = 0;
        WiaServices::ReadPropLong(pWiasContext, id, &resolution);
        LONG wanted = resolution;
        // Minimize size only lowers a resolution above the source default; maximize quality only
        // raises one below dwResolution300. A resolution already in range is neither written nor
        // marked changed.
        if (size == WIA_INTENT_MINIMIZE_SIZE && resolution > static_cast<LONG>(caps.dwDefaultResolution))
            wanted = static_cast<LONG>(caps.dwDefaultResolution);
        if (size == WIA_INTENT_MAXIMIZE_QUALITY && resolution < static_cast<LONG>(caps.dwResolution300))
            wanted = static_cast<LONG>(caps.dwResolution300);
        if (wanted == resolution) continue;
        WiaServices::WritePropLong(pWiasContext, id, wanted);
        WiaServices::SetPropChanged(pWiasContext, id, context, TRUE);
    }
}

// Derives the pixel layout from a changed data type: threshold gives 1 channel × 1 bit = depth 1,
// grayscale 1 × 8 = 8, anything else 3 × 8 = 24. These writes are not marked changed in the
// context.
void CZQWiaMiniDrvBase::ValidateDataType(BYTE* pWiasContext, WIA_PROPERTY_CONTEXT* context) {
    FunctionTrace trace(u"CZQWiaMiniDrvBase::ValidateDataType");
    WIAS_CHANGED_VALUE_INFO dataType;
    WiaServices::GetChangedValueLong(pWiasContext, context, FALSE, WIA_IPA_DATATYPE, &dataType);
    if (!dataType.bChanged) return;
    LONG channels = 3, bits = 8;
    if (dataType.Current.lVal == WIA_DATA_THRESHOLD) {
        channels = 1;
        bits = 1;
    } else if (dataType.Current.lVal == WIA_DATA_GRAYSCALE) {
        channels = 1;
    }
    WiaServices::WritePropLong(pWiasContext, WIA_IPA_BITS_PER_CHANNEL, bits);
    WiaServices::WritePropLong(pWiasContext, WIA_IPA_CHANNELS_PER_PIXEL, channels);
    WiaServices::WritePropLong(pWiasContext, WIA_IPA_DEPTH, channels * bits);
}

// Keeps XRES and YRES equal. If both changed they must agree, or false is returned; if one changed
// it is copied onto the other, which is marked changed so the scan rectangle sees both axes move;
// if neither changed the check passes.
bool CZQWiaMiniDrvBase::MatchResolutions(BYTE* pWiasContext, WIA_PROPERTY_CONTEXT* context) {
    static const WCHAR* const kName = u"CZQWiaMiniDrvBase::MatchResolutions";
    FunctionTrace trace(kName);
    WIAS_CHANGED_VALUE_INFO x, y;
    WiaServices::GetChangedValueLong(pWiasContext, context, FALSE, WIA_IPS_XRES, &x);
    WiaServices::GetChangedValueLong(pWiasContext, context, FALSE, WIA_IPS_YRES, &y);
    if (x.bChanged && y.bChanged) {
        if (x.Current.lVal == y.Current.lVal) return trace.Return(true);
        WiaLog(kWiaLogError, u"%s: XRES=%d and YRES=%d differ; the device scans both directions at one resolution",
               kName, static_cast<int>(x.Current.lVal), static_cast<int>(y.Current.lVal));
        return trace.Return(false);
    }
    if (!x.bChanged && !y.bChanged) return trace.Return(true);
    const PROPID other = x.bChanged ? WIA_IPS_YRES : WIA_IPS_XRES;
    const LONG value = x.bChanged ? x.Current.lVal : y.Current.lVal;
    WiaServices::WritePropLong(pWiasContext, other, value);
    WiaServices::SetPropChanged(pWiasContext, other, context, TRUE);
    return trace.Return(true);
}

void CZQWiaMiniDrvBase::UpdateScanRect(BYTE* pWiasContext, WIA_PROPERTY_CONTEXT* context, bool feeder) {
    FunctionTrace trace(u"CZQWiaMiniDrvBase::UpdateScanRect");
    const SOURCE_CAPS& caps = SourceCaps(feeder);
    Axis axes[2] = {{WIA_IPS_XRES, WIA_IPS_XPOS, WIA_IPS_XEXTENT, WIA_IPA_PIXELS_PER_LINE},
                    {WIA_IPS_YRES, WIA_IPS_YPOS, WIA_IPS_YEXTENT, WIA_IPA_NUMBER_OF_LINES}};
    bool any = false;
    // The flag passed for position is set once this axis's resolution changed, and for extent once
    // resolution or position changed, so each later property in the chain is read with it set
    // whenever an earlier one moved.
    for (Axis& a : axes) {
        WiaServices::GetChangedValueLong(pWiasContext, context, FALSE, a.resolution, &a.res);
        WiaServices::GetChangedValueLong(pWiasContext, context, a.res.bChanged, a.position, &a.pos);
        WiaServices::GetChangedValueLong(pWiasContext, context, a.res.bChanged || a.pos.bChanged, a.extent, &a.ext);
        any = any || a.res.bChanged || a.pos.bChanged || a.ext.bChanged;
    }
    // Nothing changed on either axis, so the rectangle and its ranges are left as they are.
    if (!any) return;
    const double minimum[2] = {caps.dMinWidth, caps.dMinHeight};
    const double maximum[2] = {caps.dMaxWidth, caps.dMaxHeight};
    for (int i = 0; i < 2; ++i) {
        Axis& a = axes[i];
        // Limits are computed at both resolutions so that old values sitting at a limit can be
        // recognised before they are carried to the new resolution.
        const LONG o = a.res.Old.lVal, n = a.res.Current.lVal;
        a.oMin = Px(o, minimum[i]);
        a.oMax = Px(o, maximum[i]);
        a.nMin = Px(n, minimum[i]);
        a.nMax = Px(n, maximum[i]);
        const LONG oSpan = a.oMax - a.oMin, nSpan = a.nMax - a.nMin;
        bool posChanged = a.pos.bChanged, extChanged = a.ext.bChanged;
        LONG position = a.pos.Current.lVal, extent = a.ext.Current.lVal;
        if (a.res.bChanged) {
            // A new resolution gives position the range 0..nSpan. An unchanged position is carried
            // over: at the old span end it moves to nSpan, 0 stays 0, and other values scale, so
            // 150 at 300 dpi becomes 300 at 600 dpi.
            WiaServices::SetValidRangeLong(pWiasContext, a.position, 0, 0, nSpan, 1);
            if (!posChanged) {
                position = position == oSpan ? nSpan : position == 0 ? 0 : Scale(position, n, o);
                WiaServices::WritePropLong(pWiasContext, a.position, position);
                WiaServices::SetPropChanged(pWiasContext, a.position, context, TRUE);
                posChanged = true;
            }
        }
        // limit is the largest extent that still fits after the position. It stays nMax when the
        // position did not change or lies outside 0..nSpan, and in that case the extent range is
        // not reset.
        LONG limit = a.nMax;
        if (posChanged && position >= 0 && position <= nSpan) {
            limit = a.nMax - position;
            WiaServices::SetValidRangeLong(pWiasContext, a.extent, a.nMin, limit, limit, 1);
            if (!extChanged) {
                // An extent at the old maximum becomes the whole limit, one at the old minimum
                // becomes the new minimum, and others scale: with an 8.5 in maximum, position 0
                // and a move from 300 to 150 dpi, 2550 becomes 1275.
                extent = extent == a.oMax ? limit : extent == a.oMin ? a.nMin : Scale(extent, n, o);
                WiaServices::WritePropLong(pWiasContext, a.extent, extent);
                WiaServices::SetPropChanged(pWiasContext, a.extent, context, TRUE);
                extChanged = true;
            }
        }
        // The pixel count follows the extent only when the extent lies within nMin..limit.
        if (extChanged && extent >= a.nMin && extent <= limit)
            WiaServices::WritePropLong(pWiasContext, a.pixels, extent);
    }
}

void CZQWiaMiniDrvBase::UpdateItemSize(BYTE* pWiasContext) {
    FunctionTrace trace(u"CZQWiaMiniDrvBase::UpdateItemSize");
    MINIDRV_TRANSFER_CONTEXT transfer{};
    WiaServices::GetImageInformation(pWiasContext, WIAS_INIT_CONTEXT, &transfer);
    LONG tymed = 0;
    WiaServices::ReadPropLong(pWiasContext, WIA_IPA_TYMED, &tymed);
    // Item size is reported only for callback transfers; every other transfer type reports 0.
    WiaServices::WritePropLong(pWiasContext, WIA_IPA_ITEM_SIZE, tymed == TYMED_CALLBACK ? transfer.lItemSize : 0);
    WiaServices::WritePropLong(pWiasContext, WIA_IPA_BYTES_PER_LINE, transfer.cbWidthInBytes);
    // Starts at 256 KiB and doubles until 16 lines fit or 1 GiB is reached: 7650 bytes per line
    // needs 122400, so it stays 262144, while 30000 needs 480000 and ends at 524288. A width of 0
    // or less keeps the minimum.
    LONG buffer = kMinBufferSize;
    if (transfer.cbWidthInBytes > 0)
        while (buffer < kMaxBufferSize &&
               static_cast<int64_t>(buffer) < static_cast<int64_t>(kBufferLines) * transfer.cbWidthInBytes)
            buffer *= 2;
    WiaServices::WritePropLong(pWiasContext, WIA_IPA_BUFFER_SIZE, buffer);
}

// Rebuilds m_ScanRequest from scratch on each call from the item's properties and, where needed,
// the root's private ones, then passes it to the device together with m_ScanImageInfo.
HRESULT CZQWiaMiniDrvBase::SetScanParams(BYTE* pWiasContext, bool feeder, bool duplex, bool allPages) {
    static const WCHAR* const kName = u"CZQWiaMiniDrvBase::SetScanParams";
    FunctionTrace trace(kName);
    SCAN_REQUEST& r = m_ScanRequest;
    r = SCAN_REQUEST();
    r.lSource = feeder ? 1 : 0;
    // Duplex and all-pages apply only to the feeder; the flatbed always gets FALSE for both.
    r.bDuplex = feeder && duplex ? TRUE : FALSE;
    r.bAllPages = feeder && allPages ? TRUE : FALSE;
    const SOURCE_CAPS& caps = SourceCaps(feeder);

    LONG xPos = 0, yPos = 0, xExtent = 0, yExtent = 0, yResolution = 0, dataType = 0;
    WiaServices::ReadPropLong(pWiasContext, WIA_IPS_XPOS, &xPos);
    WiaServices::ReadPropLong(pWiasContext, WIA_IPS_YPOS, &yPos);
    WiaServices::ReadPropLong(pWiasContext, WIA_IPS_XEXTENT, &xExtent);
    WiaServices::ReadPropLong(pWiasContext, WIA_IPS_YEXTENT, &yExtent);
    WiaServices::ReadPropLong(pWiasContext, WIA_IPS_XRES, &r.lResolution);
    WiaServices::ReadPropLong(pWiasContext, WIA_IPS_YRES, &yResolution);
    WiaServices::ReadPropLong(pWiasContext, WIA_IPA_DATATYPE, &dataType);
    WiaServices::ReadPropLong(pWiasContext, WIA_IPS_BRIGHTNESS, &r.lBrightness);
    WiaServices::ReadPropLong(pWiasContext, WIA_IPS_CONTRAST, &r.lContrast);
    WiaServices::ReadPropLong(pWiasContext, WIA_IPS_THRESHOLD, &r.lThreshold);
    // Each direction in inches at its own resolution (validation keeps the two equal).
    if (r.lResolution >= 1) {
        // Pixels become inches, so XPOS 300 at 300 dpi is 1.0 in. A resolution below 1 leaves both
        // fields at their reset value.
        r.dXPos = static_cast<double>(xPos) / r.lResolution;
        r.dXExtent = static_cast<double>(xExtent) / r.lResolution;
    }
    if (yResolution >= 1) {
        r.dYPos = static_cast<double>(yPos) / yResolution;
        r.dYExtent = static_cast<double>(yExtent) / yResolution;
    }

    // Text scans fall back to greyscale when the source has no threshold mode; any data type other
    // than threshold or grayscale is sent as colour.
    if (dataType == WIA_DATA_THRESHOLD)
        r.lDataType = caps.byThresholdAvailable ? kDataTypeBlackAndWhite : kDataTypeGreyscale;
    else if (dataType == WIA_DATA_GRAYSCALE)
        r.lDataType = kDataTypeGreyscale;
    else
        r.lDataType = kDataTypeColour;

    IWiaDevControl* control = DevControl();
    if (dataType == WIA_DATA_THRESHOLD) {
        // Brightness folded into the threshold when the threshold is the device's default.
        const LONG byDefault = static_cast<LONG>(caps.dwDefaultThreshold);
        // Only a threshold still at the device default takes in the brightness: -1000 maps to 255,
        // 0 to the default and 1000 to 0, so a brighter setting lowers the threshold. Threshold
        // scans always send brightness 0.
        if (r.lThreshold == byDefault && r.lBrightness != 0) r.lThreshold = AroundDefault(r.lBrightness, 255, byDefault, 0);
        r.lBrightness = 0;
    } else if (caps.byToneAvailable || (r.lBrightness == 0 && r.lContrast == 0)) {
        // No tone table is built here when the source applies tone itself or neither brightness
        // nor contrast is set.
        m_ToneTable.clear();
    } else {
        // These values are used unchanged when there is no device control.
        TONE_DEFAULTS defaults{1000, 128, 128, 255, 0};
        if (control) control->GetDefaultTonemap(&defaults);
        // A device default of 128 maps to 0 on the -1000..1000 scale, and 160 maps to 32 × 1000 /
        // 128 = 250. That point becomes the middle argument of AroundDefault, so an application
        // value of 0 means the device default.
        const LONG u = (defaults.lBrightness - 128) * 1000 / 128;
        const LONG v = (defaults.lContrast - 128) * 1000 / 128;
        BuildToneTable(m_ToneTable, AroundDefault(r.lBrightness, -1000, u, 1000),
                       AroundDefault(r.lContrast, -1000, v, 1000));
    }

    BYTE* root = nullptr;
    // The root item is fetched at most once, and only when one of its private properties is
    // needed; InitPrivateRootItemProperties creates both on the root.
    if (caps.byContentTypeAvailable) {
        WiaServices::GetRootItem(pWiasContext, &root);
        WiaServices::ReadPropLong(root, DPRIV_CONTENT_TYPE, &r.lContentType);
        WiaLog(kWiaLogInfo, u"DPRIV_CONTENT_TYPE = %d", static_cast<int>(r.lContentType));
    }
    if (control && control->IsJpegTransferSupported()) {
        if (!root) WiaServices::GetRootItem(pWiasContext, &root);
        WiaServices::ReadPropLong(root, DPRIV_COMPRESSION_TYPE, &r.lCompression);
    }
    // Without a device control the request is built but not sent, and success is reported.
    if (!control) return trace.Return(S_OK);
    return trace.Return(control->SetScanParameters(&m_ScanRequest, &m_ScanImageInfo));
}

// Writes one page's BMP header into buffer, with the 14-byte file header optional, and sets
// *headerSize to its length: 1078 for depth 8 with a file header, 40 for depth 24 without.
HRESULT CZQWiaMiniDrvBase::InitBMPHeader(const MINIDRV_TRANSFER_CONTEXT* pmdtc, BYTE* buffer, LONG* headerSize,
                                         bool withFileHeader, bool topDown) {
    if (!pmdtc || !buffer || !headerSize) return E_INVALIDARG;
    // Only depths 1 and 8 get a palette, of 2 and 256 entries; other depths, such as 24, have
    // none.
    const LONG colours = pmdtc->lDepth == 1 ? 2 : pmdtc->lDepth == 8 ? 256 : 0;
    // A negative height marks rows stored top to bottom.
    const LONG height = topDown ? -pmdtc->lLines : pmdtc->lLines;
    // Rows are padded to whole 4-byte words: 2550 pixels at depth 24 are 7650 bytes, rounded up to
    // 7652; at depth 1 they take 320.
    const int64_t stride = (static_cast<int64_t>(pmdtc->lWidthInPixels) * pmdtc->lDepth + 31) / 32 * 4;
    const int64_t image = std::llabs(static_cast<int64_t>(height)) * stride;
    // File header plus info header (54 bytes) plus 4 bytes per palette entry, e.g. 1078 for depth
    // 8; only the file header records it.
    const LONG offBits = 54 + 4 * colours;
    BYTE* info = buffer;
    if (withFileHeader) {
        std::memset(buffer, 0, 14);
        buffer[0] = 'B';
        buffer[1] = 'M';
        // File size is the pixel offset plus the image bytes, cut to 32 bits.
        PutLong(buffer + 2, static_cast<LONG>(offBits + image));
        PutLong(buffer + 10, offBits);
        info = buffer + 14;
    }
    // Fields of the 40-byte info header that are not written below, among them compression at
    // offset 16, stay 0.
    std::memset(info, 0, 40);
    PutLong(info, 40);
    PutLong(info + 4, pmdtc->lWidthInPixels);
    PutLong(info + 8, height);
    PutWord(info + 12, 1);
    PutWord(info + 14, static_cast<WORD>(pmdtc->lDepth));
    PutLong(info + 20, static_cast<LONG>(image));
    // Resolution in pixels per metre, at 39.37 inches to the metre: 300 dpi gives 11811.
    PutLong(info + 24, static_cast<LONG>(std::trunc(pmdtc->lXRes * 39.37 + 0.5)));
    PutLong(info + 28, static_cast<LONG>(std::trunc(pmdtc->lYRes * 39.37 + 0.5)));
    PutLong(info + 32, colours);
    BYTE* palette = info + 40;
    for (LONG i = 0; i < colours; ++i) {
        // Depth 1: black, then white; depth 8: the grey ramp.
        const BYTE level = colours == 2 ? static_cast<BYTE>(i ? 255 : 0) : static_cast<BYTE>(i);
        // Entries are blue, green, red and a reserved byte; equal levels give greys.
        palette[4 * i] = palette[4 * i + 1] = palette[4 * i + 2] = level;
        palette[4 * i + 3] = 0;
    }
    *headerSize = (withFileHeader ? 14 : 0) + 40 + 4 * colours;
    return S_OK;
}

}  // namespace ZQWIA
