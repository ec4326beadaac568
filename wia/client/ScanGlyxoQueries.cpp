// CScanGlyxo: the capability queries over the records read when the session opened (sources,
// extents, resolutions, grey channel, scan modes, feeder capacity and registration).
#include "wia/client/ScanGlyxo.h"

#include "wia/FunctionTrace.h"
#include "wia/WiaLog.h"

#include <algorithm>

namespace Glyxo {

using ZQWIA::FunctionTrace;
using ZQWIA::kWiaLogInfo;
using ZQWIA::WiaLog;

namespace {

// These are the values offered when a range, rather than a list, is given.
constexpr DWORD kStandardResolutions[] = {75, 100, 200, 300, 600, 1200, 2400, 4800, 9600};

// This appends the standard values inside [low, high], ends included, in ascending order. For
// example, low 150 and high 600 give 200, 300 and 600. If low is above high, nothing is added.
void AddStandardRange(std::vector<DWORD>& list, DWORD low, DWORD high) {
    for (DWORD resolution : kStandardResolutions)
        if (resolution >= low && resolution <= high) list.push_back(resolution);
}

// The lines "<list>[n].wXMinRes = v" ... of an IResolution entry.
template <class Entry>
void LogRanges(const WCHAR* list, size_t index, const Entry& e) {
    const int n = static_cast<int>(index);
    WiaLog(kWiaLogInfo, u"%s[%d].wXMinRes = %d", list, n, e.wXMinRes);
    WiaLog(kWiaLogInfo, u"%s[%d].wYMinRes = %d", list, n, e.wYMinRes);
    WiaLog(kWiaLogInfo, u"%s[%d].wXMaxRes = %d", list, n, e.wXMaxRes);
    WiaLog(kWiaLogInfo, u"%s[%d].wYMaxRes = %d", list, n, e.wYMaxRes);
}

}  // namespace

// Any paper-path value other than 1 counts as having a flatbed.
bool CScanGlyxo::IsFlatbedAvailable() {
    FunctionTrace trace(u"CScanGlyxo::IsFlatbedAvailable");
    return trace.Return(m_scannerCaps.wPaperPath != 1);
}

// A feeder needs both the ADF2 interface and a nonzero flag in its capabilities.
bool CScanGlyxo::IsADFAvailable() {
    FunctionTrace trace(u"CScanGlyxo::IsADFAvailable");
    return trace.Return(m_pADF2 && m_adf2Caps.byHasADF != 0);
}

bool CScanGlyxo::IsADFDuplexAvailable() {
    FunctionTrace trace(u"CScanGlyxo::IsADFDuplexAvailable");
    // When ADF4 is present, only the low bit of its duplex field decides.
    if (m_pADF4) return trace.Return((m_adf4ExtendedCaps.byDuplex & 1) != 0);
    return trace.Return(IsADFAvailable() && (m_adf2Caps.dwADFOptionsSupported & T_ADF_DUPLEX) != 0);
}

DWORD CScanGlyxo::GetMaxFeederPages() {
    if (!IsADFAvailable()) return 0;
    // Without ADF3 capabilities the fixed 1000 is returned for any feeder.
    return m_pADF3 ? m_adf3Caps.wMaxFeederCapacity : 1000;
}

// Without ADF4 this is 0.
WORD CScanGlyxo::GetFeederKind() { return m_pADF4 ? m_adf4ExtendedCaps.wFeederKind : 0; }

WORD CScanGlyxo::GetFeederLeftOffset() { return m_adf4ExtendedCaps.wLeftOffset; }

WORD CScanGlyxo::GetOpticalResolution(WORD source) {
    return source == kSourceFeeder ? m_adf2Caps.wOpticalResolution : m_scannerCaps.wOpticalResolution;
}

// The mode is checked against the source's mask first. Bit depths 0 and 1 are then always
// accepted.
bool CScanGlyxo::SupportsScanModeAndBitsPerChannel(WORD source, DWORD mode, BYTE bits) {
    FunctionTrace trace(u"CScanGlyxo::SupportsScanModeAndBitsPerChannel");
    const bool feeder = source == kSourceFeeder;
    const DWORD modes = feeder ? m_adf2Caps.dwScanModesSupported : m_scannerCaps.dwScanModesSupported;
    if (!(modes & mode)) return trace.Return(false);
    if (bits == 0 || bits == 1) return trace.Return(true);
    // Every mode other than greyscale is checked against the colour list.
    const BYTE* list = mode == SCAN_MODE_GREYSCALE
                           ? (feeder ? m_adf2Caps.byGreyBitsPerChannel : m_scannerCaps.byGreyBitsPerChannel)
                           : (feeder ? m_adf2Caps.byColorBitsPerChannel : m_scannerCaps.byColorBitsPerChannel);
    // The list holds at most 8 entries and ends at the first 0. With a grey list of 8, 16, 0, a
    // depth of 16 is accepted and 12 is not.
    for (size_t i = 0; i < 8 && list[i] != 0; ++i)
        if (list[i] == bits) return trace.Return(true);
    return trace.Return(false);
}

WORD CScanGlyxo::ChooseGreyChannel(WORD source, WORD requested, WORD resolution) {
    const WORD supported =
        source == kSourceFeeder ? m_adf2Caps.wGreyChannelsSupported : m_scannerCaps.wGreyChannelsSupported;
    // CCD needs support and a resolution no higher than the flatbed's grey CCD maximum, which
    // applies even for the feeder. Otherwise CCD emulation is tried instead.
    if (requested == GREY_CHANNEL_CCD) {
        if ((supported & GREY_CHANNEL_CCD) && resolution <= m_scannerCaps.wMaxGreyCCDResolution)
            return GREY_CHANNEL_CCD;
        requested = GREY_CHANNEL_CCD_EMULATION;
    }
    // A request of 0, or one with any bit unsupported, falls through to the first supported
    // channel among NTSC, green, red and blue. If none is supported, the result is 0.
    if (requested && (supported & requested) == requested) return requested;
    for (WORD channel : {GREY_CHANNEL_NTSC, GREY_CHANNEL_GREEN, GREY_CHANNEL_RED, GREY_CHANNEL_BLUE})
        if (supported & channel) return channel;
    return 0;
}

void CScanGlyxo::GetExtents(WORD source, DWORD* minX, DWORD* maxX, DWORD* minY, DWORD* maxY, DWORD* longPageMaxY) {
    const bool feeder = source == kSourceFeeder;
    // For the feeder, the ADF4 record is preferred over ADF2. The long-page maximum is never below
    // maxY.
    if (!feeder) {
        *minX = m_scannerCaps.dwMinimumWidth;
        *maxX = m_scannerCaps.dwMaximumWidth;
        *minY = m_scannerCaps.dwMinimumHeight;
        *maxY = m_scannerCaps.dwMaximumHeight;
        *longPageMaxY = *maxY;
    } else if (m_pADF4) {
        *minX = m_adf4ExtendedCaps.dwMinimumWidth;
        *maxX = m_adf4ExtendedCaps.dwMaximumWidth;
        *minY = m_adf4ExtendedCaps.dwMinimumHeight;
        *maxY = m_adf4ExtendedCaps.dwMaximumHeight;
        *longPageMaxY = std::max(*maxY, m_adf4ExtendedCaps.dwLongPageMaximumHeight);
    } else {
        *minX = m_adf2Caps.dwMinimumWidth;
        *maxX = m_adf2Caps.dwMaximumWidth;
        *minY = m_adf2Caps.dwMinimumHeight;
        *maxY = m_adf2Caps.dwMaximumHeight;
        *longPageMaxY = std::max(*maxY, m_adf2Caps.dwLongPageMaximumHeight);
    }
    WiaLog(kWiaLogInfo, u"Extents in 300dpi: minX=%d maxX=%d minY=%d maxY=%d LongPageMaxY=%d useADF=%d", *minX, *maxX,
           *minY, *maxY, *longPageMaxY, feeder);
}

void CScanGlyxo::GetADFDuplexExtents(DWORD* minX, DWORD* maxX, DWORD* minY, DWORD* maxY, DWORD* longPageMaxY) {
    if (m_pADF4) {
        *minX = m_adf4ExtendedCaps.dwDuplexMinimumWidth;
        *maxX = m_adf4ExtendedCaps.dwDuplexMaximumWidth;
        *minY = m_adf4ExtendedCaps.dwDuplexMinimumHeight;
        *maxY = m_adf4ExtendedCaps.dwDuplexMaximumHeight;
        *longPageMaxY = std::max(*maxY, m_adf4ExtendedCaps.dwDuplexLongPageMaximumHeight);
    } else {
        *minX = m_adf2Caps.dwDuplexMinimumWidth;
        *maxX = m_adf2Caps.dwDuplexMaximumWidth;
        *minY = m_adf2Caps.dwDuplexMinimumHeight;
        *maxY = m_adf2Caps.dwDuplexMaximumHeight;
        *longPageMaxY = std::max(*maxY, m_adf2Caps.dwDuplexLongPageMaximumHeight);
    }
    WiaLog(kWiaLogInfo, u"ADF Duplex Extents in 300dpi: minX=%d maxX=%d minY=%d maxY=%d LongPageMaxY=%d", *minX,
           *maxX, *minY, *maxY, *longPageMaxY);
}

void CScanGlyxo::GetExtentsInInches(WORD source, double* minX, double* maxX, double* minY, double* maxY,
                                    double* longPageMaxY) {
    // Extents come in 1/300 inch. For example, 2550 becomes 8.5 inches.
    DWORD values[5] = {};
    GetExtents(source, &values[0], &values[1], &values[2], &values[3], &values[4]);
    *minX = values[0] / 300.0;
    *maxX = values[1] / 300.0;
    *minY = values[2] / 300.0;
    *maxY = values[3] / 300.0;
    *longPageMaxY = values[4] / 300.0;
    WiaLog(kWiaLogInfo, u"Extents in inches: minX=%.3f maxX=%.3f minY=%.3f maxY=%.3f LongPageMaxY=%.3f", *minX, *maxX,
           *minY, *maxY, *longPageMaxY);
}

void CScanGlyxo::GetDiscreteXYCommonResolutions(WORD source, std::vector<DWORD>& resolutions) {
    static const WCHAR* const kName = u"CScanGlyxo::GetDiscreteXYCommonResolutions";
    FunctionTrace trace(kName);
    const bool feeder = source == kSourceFeeder;
    WiaLog(kWiaLogInfo, u"%s: IsADF=%d", kName, feeder);
    // Only resolutions with equal X and Y are collected.
    resolutions.clear();
    if (m_pResolution) {
        WiaLog(kWiaLogInfo, u"Using IResolution to build resolution list");
        // Index 1 holds the feeder's record and index 0 the flatbed's.
        const RESOLUTION_CAPABILITIES& caps = m_resolutionCaps[feeder ? 1 : 0];
        WiaLog(kWiaLogInfo, u"wDiscreteResCount = %d", caps.wDiscreteResCount);
        // The reported counts are capped at the array sizes.
        const size_t discrete = std::min<size_t>(caps.wDiscreteResCount, kResolutionEntries);
        for (size_t i = 0; i < discrete; ++i) {
            const RESOLUTION_DISCRETE_ENTRY& e = caps.discreteResList[i];
            WiaLog(kWiaLogInfo, u"discreteResList[%d].wMultiplier = %d", static_cast<int>(i), e.wMultiplier);
            LogRanges(u"discreteResList", i, e);
            // With a multiplier, the X and Y values grow geometrically from their minimums, and a
            // value is kept only where X equals Y. With 75/75, multiplier 2 and maximums 600/600,
            // this gives 75, 150, 300 and 600, because 1200 exceeds the maximum. The minimum is
            // added before any maximum check.
            if (e.wMultiplier > 1) {
                DWORD x = e.wXMinRes, y = e.wYMinRes;
                // Both 0 would never grow; values stay below 2^32 (16-bit times 16-bit).
                while (x || y) {
                    if (x == y) resolutions.push_back(x);
                    x *= e.wMultiplier;
                    y *= e.wMultiplier;
                    if (x > e.wXMaxRes || y > e.wYMaxRes) break;
                }
            } else if (e.wXMinRes == e.wYMinRes && e.wXMinRes != 0) {
                resolutions.push_back(e.wXMinRes);
            }
        }
        WiaLog(kWiaLogInfo, u"wContinuousResCount = %d", caps.wContinuousResCount);
        const size_t continuous = std::min<size_t>(caps.wContinuousResCount, kResolutionEntries);
        for (size_t i = 0; i < continuous; ++i) {
            const RESOLUTION_CONTINUOUS_ENTRY& e = caps.continuousResList[i];
            LogRanges(u"continuousResList", i, e);
            // The X and Y ranges are intersected: the larger minimum and the smaller maximum. The
            // standard values inside that range are added.
            AddStandardRange(resolutions, std::max(e.wXMinRes, e.wYMinRes), std::min(e.wXMaxRes, e.wYMaxRes));
        }
    } else if (m_pResCCD) {
        WiaLog(kWiaLogInfo, u"Using IResCCD to build resolution list");
        const RESCCD_CAPABILITIES& caps = m_resCCDCaps[feeder ? 1 : 0];
        WiaLog(kWiaLogInfo, u"wDiscreteResCount = %d", caps.wDiscreteResCount);
        const size_t discrete = std::min<size_t>(caps.wDiscreteResCount, kResCCDEntries);
        for (size_t i = 0; i < discrete; ++i) {
            const RESCCD_DISCRETE_ENTRY& e = caps.wDiscreteRes[i];
            WiaLog(kWiaLogInfo, u"wDiscreteRes[%d].wXRes = %d", static_cast<int>(i), e.wXRes);
            WiaLog(kWiaLogInfo, u"wDiscreteRes[%d].wYRes = %d", static_cast<int>(i), e.wYRes);
            if (e.wXRes == e.wYRes && e.wXRes != 0) resolutions.push_back(e.wXRes);
        }
        WiaLog(kWiaLogInfo, u"wContinuousResCount = %d", caps.wContinuousResCount);
        const size_t continuous = std::min<size_t>(caps.wContinuousResCount, kResCCDEntries);
        for (size_t i = 0; i < continuous; ++i) {
            const RESCCD_CONTINUOUS_ENTRY& e = caps.wContinuousRes[i];
            AddStandardRange(resolutions, std::max(e.wMinXRes, e.wMinYRes), std::min(e.wMaxXRes, e.wMaxYRes));
        }
    } else {
        WiaLog(kWiaLogInfo, u"Neither IResCCD nor IResolution used for discrete resolutions");
    }
    // If nothing was found, the standard values from the minimum up to the smaller of the two
    // maximums are used.
    if (resolutions.empty()) {
        WiaLog(kWiaLogInfo, u"Creating a default list.");
        const USHORT minimum = feeder ? m_adf2Caps.wMinimumResolution : m_scannerCaps.wMinimumResolution;
        const USHORT maxX = feeder ? m_adf2Caps.wMaximumXResolution : m_scannerCaps.wMaximumXResolution;
        const USHORT maxY = feeder ? m_adf2Caps.wMaximumYResolution : m_scannerCaps.wMaximumYResolution;
        AddStandardRange(resolutions, minimum, std::min(maxX, maxY));
    } else {
        // The entries may overlap, so the list is sorted and duplicates are removed.
        std::sort(resolutions.begin(), resolutions.end());
        resolutions.erase(std::unique(resolutions.begin(), resolutions.end()), resolutions.end());
    }
}

}  // namespace Glyxo
