// CZQWiaMiniDrv2: validation of the properties an application changed, keeping the dependent ones
// consistent before the service checks every value against its valid values.
#include "wia/ZQWiaMiniDrv2.h"

#include "wia/FunctionTrace.h"
#include "wia/WiaLog.h"
#include "wia/WiaLogLines.h"
#include "wia/WiaServices.h"

namespace ZQWIA {

// The steps run in a fixed order because each one reads what the one before it wrote. The intent
// sets the data type and resolutions. The depth and the data type then agree with each other. One
// resolution is copied to the other axis. The scan rectangle is recomputed at that resolution, and
// the item size from the rectangle and depth. For the feeder, the page size comes from the final
// extents. The service wrappers throw, and GuardEntryPoint wraps the whole body with its two error
// codes.
STDMETHODIMP CZQWiaMiniDrv2::drvValidateItemProperties(BYTE* pWiasContext, LONG, ULONG nPropSpec,
                                                       const PROPSPEC* pPropSpec, LONG* plDevErrVal) {
    FunctionTrace trace(u"CZQWiaMiniDrv2::drvValidateItemProperties");
    if (!pWiasContext || nPropSpec == 0 || !pPropSpec || !plDevErrVal) return trace.Return(E_INVALIDARG);
    *plDevErrVal = 0;
    return trace.Return(GuardEntryPoint(E_OUTOFMEMORY, WIA_ERROR_EXCEPTION_IN_DRIVER, [&] {
        LogRequestedProperties(pWiasContext, nPropSpec, pPropSpec);
        LONG type = 0;
        WiaServices::GetItemType(pWiasContext, &type);
        // The root item gets none of the driver's adjustments, but it still reaches the service's
        // check below.
        if (!(type & WiaItemTypeRoot)) {
            WiasPropContext properties(nPropSpec, pPropSpec);
            const bool feeder = IsADFSelected(pWiasContext);
            ValidateIntent(pWiasContext, properties.Get(), feeder);
            ValidateDepth(pWiasContext, properties.Get());
            ValidateDataType(pWiasContext, properties.Get());
            // Both resolutions were changed to different values; nothing after this runs,
            // including the service's check.
            if (!MatchResolutions(pWiasContext, properties.Get())) return E_INVALIDARG;
            UpdateScanRect(pWiasContext, properties.Get(), feeder);
            UpdateItemSize(pWiasContext);
            UpdatePageWidthHeight(pWiasContext, feeder);
            WiaServices::UpdateValidFormat(pWiasContext, properties.Get(), this);
        }
        // The service checks every requested property against its valid values after the driver's
        // own writes, so the dependent values it just set are checked too.
        WiaServices::ValidateItemProperties(pWiasContext, nPropSpec, pPropSpec);
        return S_OK;
    }));
}

// The data type is derived from a changed depth only when the application left the data type
// alone. Depth 8 gives grayscale, 24 gives color, and any other value, such as 1, gives threshold.
// Marking the data type changed makes ValidateDataType, which runs next, fill in the channels and
// bits for it.
void CZQWiaMiniDrv2::ValidateDepth(BYTE* pWiasContext, WIA_PROPERTY_CONTEXT* context) {
    FunctionTrace trace(u"CZQWiaMiniDrv2::ValidateDepth");
    WIAS_CHANGED_VALUE_INFO depth, dataType;
    WiaServices::GetChangedValueLong(pWiasContext, context, FALSE, WIA_IPA_DEPTH, &depth);
    WiaServices::GetChangedValueLong(pWiasContext, context, FALSE, WIA_IPA_DATATYPE, &dataType);
    // When both changed, the application's data type wins and ValidateDataType reconciles the
    // depth.
    if (!depth.bChanged || dataType.bChanged) return;
    const LONG named = depth.Current.lVal == 8    ? WIA_DATA_GRAYSCALE
                       : depth.Current.lVal == 24 ? WIA_DATA_COLOR
                                                  : WIA_DATA_THRESHOLD;
    WiaServices::WritePropLong(pWiasContext, WIA_IPA_DATATYPE, named);
    WiaServices::SetPropChanged(pWiasContext, WIA_IPA_DATATYPE, context, TRUE);
}

// Page width and height are set in thousandths of an inch as extent × 1000 / resolution, for
// example 2550 px at 300 dpi gives 8500. The flatbed's page size is never touched.
void CZQWiaMiniDrv2::UpdatePageWidthHeight(BYTE* pWiasContext, bool feeder) {
    FunctionTrace trace(u"CZQWiaMiniDrv2::UpdatePageWidthHeight");
    if (!feeder) return;
    LONG xExtent = 0, yExtent = 0, xResolution = 0, yResolution = 0;
    WiaServices::ReadPropLong(pWiasContext, WIA_IPS_XEXTENT, &xExtent);
    WiaServices::ReadPropLong(pWiasContext, WIA_IPS_YEXTENT, &yExtent);
    WiaServices::ReadPropLong(pWiasContext, WIA_IPS_XRES, &xResolution);
    WiaServices::ReadPropLong(pWiasContext, WIA_IPS_YRES, &yResolution);
    // Multiplying in 64 bits keeps extent × 1000 from overflowing a LONG. A zero or negative
    // resolution leaves the page property unchanged.
    if (xResolution > 0)
        WiaServices::WritePropLong(pWiasContext, WIA_DPS_PAGE_WIDTH,
                                   static_cast<LONG>(static_cast<int64_t>(xExtent) * 1000 / xResolution));
    if (yResolution > 0)
        WiaServices::WritePropLong(pWiasContext, WIA_DPS_PAGE_HEIGHT,
                                   static_cast<LONG>(static_cast<int64_t>(yExtent) * 1000 / yResolution));
}

}  // namespace ZQWIA
