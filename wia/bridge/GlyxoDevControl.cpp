// CGlyxoDevControl: the session with its capability records and tone defaults, the sources'
// capabilities, one page's request as scanner parameters with its tone settings, and the page
// operations with their results mapped for WIA.
#include "wia/bridge/GlyxoDevControl.h"

#include "scanner/contract/DriverErrors.h"
#include "wia/FunctionTrace.h"
#include "wia/WiaLog.h"
#include "wia/bridge/GlyxoDevUtil.h"

#include <algorithm>
#include <cmath>
#include <new>
#include <vector>

namespace ZQWIA {

using Glyxo::kSourceFeeder;
using Glyxo::kSourceFlatbed;

namespace {

// A device that claims larger gamma tables than this gets none: 65536 entries of 4 bytes.
constexpr uint64_t kMaxGammaTableBytes = 65536u * 4u;

// The contone set's flag, left at its default: the set takes no value for it.
constexpr int kToneFlag = 107;

// Inches to 1/300 inch, rounded; never below 0 or beyond 32 bits.
LONGLONG ToUnits(double inches) {
    // Rounds to the nearest 1/300 inch: 8.5 inches gives floor(2550.5) = 2550, and 0.0017 inch
    // (0.51 unit) gives floor(1.01) = 1.
    const double units = std::floor(inches * 300.0 + 0.5);
    // Written as !(units > 0) so that negative values, zero and NaN all give 0.
    if (!(units > 0)) return 0;
    return units >= 4294967295.0 ? 0xFFFFFFFFLL : static_cast<LONGLONG>(units);
}

// Values below 0 become 0, and values past 32 bits saturate at 0xFFFFFFFF instead of wrapping.
DWORD ClampToDword(LONGLONG value) { return static_cast<DWORD>(std::clamp<LONGLONG>(value, 0, 0xFFFFFFFFLL)); }

// `value` × 255 ÷ `maximum` and back, in 64 bits.
LONG ToByteScale(DWORD value, DWORD maximum) {
    // `maximum` must not be 0, which ReadToneDefaults checks first. With maximum 1023, 1023 gives
    // 255 and 512 gives 127 (130560 ÷ 1023, truncated).
    return static_cast<LONG>(uint64_t(value) * 255u / maximum);
}
uint64_t FromByteScale(LONG value, DWORD maximum) {
    // The input is clamped to 0..255 first. With maximum 1023, 128 gives 513 (130944 ÷ 255,
    // truncated) and 255 gives 1023.
    return uint64_t(std::clamp<LONG>(value, 0, 255)) * maximum / 255u;
}

// A WIA brightness or contrast (-1000..1000) as 0..255 around the device's default: -1000 gives 0,
// 0 the default and 1000 gives 255.
BYTE ToneByte(LONG wia, LONG deflt) {
    // The WIA value becomes t in 0..1, with the lower half scaling 0..default and the upper half
    // default..255. With default 128, -500 gives t 0.25 and 64, 0 gives 128, and 500 gives t 0.75
    // and 128 + 64 = 192.
    const double t = (std::clamp<LONG>(wia, -1000, 1000) + 1000) / 2000.0;
    const double value = t <= 0.5 ? std::floor(2.0 * t * deflt + 0.5)
                                  : deflt + std::floor(2.0 * (t - 0.5) * (255 - deflt) + 0.5);
    // The clamp keeps an out-of-range default from wrapping in the BYTE cast.
    return static_cast<BYTE>(std::clamp(value, 0.0, 255.0));
}

// The 0..255 tone value as the contone curve's -1..1 parameter.
double ContoneValue(BYTE value) { return value == 128 ? 0.0 : (value / 255.0 - 0.5) * 2.0; }

// The listed value nearest `target` (the first of equals; 0 for an empty list).
DWORD Nearest(const std::vector<DWORD>& list, DWORD target) {
    // An empty list leaves the result at 0.
    DWORD best = 0;
    DWORD bestDistance = 0xFFFFFFFFu;
    for (DWORD value : list) {
        // The distance is taken in whichever direction is positive, so the unsigned subtraction
        // never wraps.
        const DWORD distance = value > target ? value - target : target - value;
        // Strict < keeps the first of equally near values: for {150, 250} and target 200 the
        // result is 150.
        if (distance < bestDistance) {
            best = value;
            bestDistance = distance;
            // An exact match cannot be beaten, so the search stops.
            if (distance == 0) break;
        }
    }
    return best;
}

}  // namespace

// Returns null when allocation fails, since new (std::nothrow) throws no exception.
IWiaDevControl* CreateGlyxoDevControl() { return new (std::nothrow) CGlyxoDevControl(); }

// The destructor closes any open session; CloseSession does nothing when none is open.
CGlyxoDevControl::~CGlyxoDevControl() { CloseSession(); }

HRESULT CGlyxoDevControl::OpenSession(const DEVICE_PARAMETERS& parameters) {
    static const WCHAR* const kName = u"CGlyxoDevControl::OpenSession";
    FunctionTrace trace(kName);
    // A second open keeps the existing session and its parameters rather than reopening.
    if (m_bSessionOpen) {
        WiaLog(kWiaLogInfo, u"%s: session already open.", kName);
        return trace.Return(S_OK);
    }
    const GLYXO_DEV_INFO info = MakeDevInfo(parameters);
    HRESULT hr = m_client.OpenSession(&info, &m_dwLastError);
    // On failure the session flag stays false, so the other operations keep returning
    // E_UNEXPECTED.
    if (FAILED(hr)) return trace.Return(CGlyxoDevUtil::MapGlyxoError(hr, m_dwLastError));
    m_bSessionOpen = true;
    m_params = parameters;
    // The capability records are copied before ReadToneDefaults, which reads m_scannerCaps.
    m_client.GetScannerCapabilitiesCopy(&m_scannerCaps);
    m_client.GetADF2CapabilitiesCopy(&m_adf2Caps);
    m_client.GetCompressionCapabilitiesCopy(&m_compressionCaps);
    ReadToneDefaults();
    return trace.Return(S_OK);
}

bool CGlyxoDevControl::ReadDefault(const WCHAR* tag, DWORD* value) {
    *value = 0;
    // A value counts only when the call succeeds and the scanner reports error code 0; *value is
    // zeroed first, so a failed read leaves 0.
    return SUCCEEDED(m_client.GetHWPropValue(tag, value, &m_dwLastError)) && m_dwLastError == 0;
}

void CGlyxoDevControl::ReadToneDefaults() {
    static const WCHAR* const kName = u"CGlyxoDevControl::ReadToneDefaults";
    const DWORD options = m_scannerCaps.dwScanOptionsSupported;
    // Emulation is needed exactly where the scanner lacks the hardware option.
    m_bEmulateThreshold = !(options & T_BW_THRESHOLD);
    m_bEmulateTone = !(options & T_TONEMAP_PARAMETERS);
    m_bThresholdAvailable = true;
    m_bToneAvailable = true;

    // M is the largest gamma table entry the scanner accepts; the 64-bit copy keeps 2*M and 4*M
    // from overflowing in the range tests below.
    const DWORD M = m_scannerCaps.dwGammaMaxEntryValue;
    const uint64_t M64 = M;
    DWORD value = 0;
    // Each default is kept only inside its range, otherwise the member's initial value stays:
    // gamma 1000..4000 in thousandths, brightness and contrast 51..204.
    if (ReadDefault(u"PROPVAL_DEFAULT_TM_GAMMA", &value) && value >= 1000 && value <= 4000)
        m_lGamma = static_cast<LONG>(value);
    if (ReadDefault(u"PROPVAL_DEFAULT_TM_BRIGHTNESS", &value) && value >= 51 && value <= 204)
        m_lBrightness = static_cast<LONG>(value);
    if (ReadDefault(u"PROPVAL_DEFAULT_TM_CONTRAST", &value) && value >= 51 && value <= 204)
        m_lContrast = static_cast<LONG>(value);
    // Highlight, shadow and threshold are read in the scanner's 0..M scale and need M to convert,
    // so M = 0 skips them.
    if (M != 0) {
        // With M = 255, highlight must be 170..255, shadow 0..85 and threshold 51..204. The shadow
        // is read only when the highlight was accepted.
        if (ReadDefault(u"PROPVAL_DEFAULT_TM_HIGHLIGHT", &value) && value >= 2 * M64 / 3 && value <= M) {
            m_lHighlight = ToByteScale(value, M);
            if (ReadDefault(u"PROPVAL_DEFAULT_TM_SHADOW", &value) && value <= M64 / 3)
                m_lShadow = ToByteScale(value, M);
        }
        if (ReadDefault(u"PROPVAL_DEFAULT_BW_THRESHOLD", &value) && value >= M64 / 5 && value <= 4 * M64 / 5)
            m_lThreshold = ToByteScale(value, M);
    }
    WiaLog(kWiaLogInfo, u"%s: G=%d B=%d C=%d H=%d S=%d T=%d", kName, m_lGamma, m_lBrightness, m_lContrast,
           m_lHighlight, m_lShadow, m_lThreshold);
    // The contone parameters take gamma as a multiple (1000 gives 1.0), and highlight and shadow
    // as fractions of 255.
    m_contone.SetParam(kToneGamma, m_lGamma / 1000.0);
    m_contone.SetParam(kToneHighlight, m_lHighlight / 255.0);
    m_contone.SetParam(kToneShadow, m_lShadow / 255.0);
    m_contone.SetParam(kToneFlag, 0.0);
}

void CGlyxoDevControl::CloseSession() {
    // Returns at once when closed, so the destructor and repeated calls do nothing more.
    if (!m_bSessionOpen) return;
    FunctionTrace trace(u"CGlyxoDevControl::CloseSession");
    // The flag is cleared before the client closes, so ScanCancel, which may run on another
    // thread, sees the session closed before the client is.
    m_bSessionOpen = false;
    m_client.CloseSession(&m_dwLastError);
}

void CGlyxoDevControl::FillSourceCaps(WORD source, SOURCE_CAPS& caps) {
    double longPage = 0;
    // The extents in inches go straight into caps; the long-page length is read and dropped.
    m_client.GetExtentsInInches(source, &caps.dMinWidth, &caps.dMaxWidth, &caps.dMinHeight, &caps.dMaxHeight,
                                &longPage);
    m_client.GetDiscreteXYCommonResolutions(source, caps.resolutions);
    caps.dwOpticalResolution = m_client.GetOpticalResolution(source);
    // The default resolution is the listed one nearest 200, and dwResolution300 is the one nearest
    // 300; both are 0 for an empty list.
    caps.dwDefaultResolution = Nearest(caps.resolutions, 200);
    caps.dwResolution300 = Nearest(caps.resolutions, 300);
    caps.byDataTypes = 0;
    // Each data type is offered only at the depth the request path uses: 8 bits for colour and
    // greyscale, 1 bit for black and white.
    if (m_client.SupportsScanModeAndBitsPerChannel(source, SCAN_MODE_COLOR, 8)) caps.byDataTypes |= kDataTypeColour;
    if (m_client.SupportsScanModeAndBitsPerChannel(source, SCAN_MODE_GREYSCALE, 8))
        caps.byDataTypes |= kDataTypeGreyscale;
    if (m_client.SupportsScanModeAndBitsPerChannel(source, SCAN_MODE_BW, 1))
        caps.byDataTypes |= kDataTypeBlackAndWhite;
    // A threshold is offered only for a source that can scan black and white.
    caps.byThresholdAvailable = (caps.byDataTypes & kDataTypeBlackAndWhite) && m_bThresholdAvailable ? 1 : 0;
    caps.byToneAvailable = m_bToneAvailable ? 1 : 0;
    // The threshold default is already on the 0..255 scale from ReadToneDefaults.
    caps.dwDefaultThreshold = static_cast<DWORD>(m_lThreshold);
}

HRESULT CGlyxoDevControl::GetSourceInfo(FLATBED_INFO* flatbed) {
    FunctionTrace trace(u"CGlyxoDevControl::GetSourceInfo");
    // Both overloads need an open session and clear the caller's record, so an absent source
    // reports byPresent 0.
    if (!m_bSessionOpen) return trace.Return(E_UNEXPECTED);
    if (!flatbed) return trace.Return(E_INVALIDARG);
    flatbed->Clear();
    if (m_client.IsFlatbedAvailable()) {
        flatbed->byPresent = 1;
        FillSourceCaps(kSourceFlatbed, flatbed->caps);
        // Content type comes from the scanner capability record for the flatbed and from the ADF
        // record for the feeder.
        flatbed->caps.byContentTypeAvailable = (m_scannerCaps.dwScanOptionsSupported & T_CONTENT_TYPE) ? 1 : 0;
    }
    return trace.Return(S_OK);
}

HRESULT CGlyxoDevControl::GetSourceInfo(FEEDER_INFO* feeder) {
    FunctionTrace trace(u"CGlyxoDevControl::GetSourceInfo");
    if (!m_bSessionOpen) return trace.Return(E_UNEXPECTED);
    if (!feeder) return trace.Return(E_INVALIDARG);
    feeder->Clear();
    if (m_client.IsADFAvailable()) {
        feeder->byPresent = 1;
        FillSourceCaps(kSourceFeeder, feeder->caps);
        feeder->byDuplex = m_client.IsADFDuplexAvailable() ? 1 : 0;
        feeder->dwMaxPages = m_client.GetMaxFeederPages();
        feeder->caps.byContentTypeAvailable = (m_adf2Caps.dwScanOptionsSupported & T_CONTENT_TYPE) ? 1 : 0;
        // Feeder kinds 1 and 3 give registration 0, kind 2 gives 2, and any other kind gives 1.
        switch (m_client.GetFeederKind()) {
        case 1:
        case 3:
            feeder->dwRegistration = 0;
            break;
        case 2:
            feeder->dwRegistration = 2;
            break;
        default:
            feeder->dwRegistration = 1;
            break;
        }
    }
    return trace.Return(S_OK);
}

HRESULT CGlyxoDevControl::GetSourceReady(BOOL feeder, BYTE* ready) {
    FunctionTrace trace(u"CGlyxoDevControl::GetSourceReady");
    if (!m_bSessionOpen) return trace.Return(E_UNEXPECTED);
    if (!ready) return trace.Return(E_INVALIDARG);
    *ready = 0;
    // The flatbed is reported ready without asking the scanner; only the feeder is queried.
    if (!feeder) {
        *ready = 1;
        return trace.Return(S_OK);
    }
    const HRESULT hr = m_client.GetADFReady(ready, &m_dwLastError);
    // A successful hr, including S_FALSE, is returned as is; failures are mapped with the
    // scanner's last error code.
    return trace.Return(FAILED(hr) ? CGlyxoDevUtil::MapGlyxoError(hr, m_dwLastError) : hr);
}

HRESULT CGlyxoDevControl::SetScanParameters(const SCAN_REQUEST* request, SCAN_IMAGE_INFO* info) {
    static const WCHAR* const kName = u"CGlyxoDevControl::SetScanParameters";
    FunctionTrace trace(kName);
    if (!m_bSessionOpen) return trace.Return(E_UNEXPECTED);
    if (!request || !info) return trace.Return(E_INVALIDARG);
    // Any nonzero lSource selects the feeder, and the resolution is cut to 16 bits for both axes.
    const bool useFeeder = request->lSource != 0;
    const WORD source = useFeeder ? kSourceFeeder : kSourceFlatbed;
    const WORD resolution = static_cast<WORD>(request->lResolution);

    GLYXO_SCAN_PARAMS params = {};
    params.wScanMethod = useFeeder ? 1 : 0;
    params.wXResolution = params.wYResolution = resolution;
    // Black and white is 1 bit and greyscale 8 bits, each on a chosen grey channel; colour has no
    // grey channel. An unknown data type leaves mode and depth at their zero-initialised values.
    switch (request->lDataType) {
    case kDataTypeBlackAndWhite:
        params.dwScanMode = SCAN_MODE_BW;
        params.byBitsPerChannel = 1;
        params.wGreyChannel = m_client.ChooseGreyChannel(source, GREY_CHANNEL_CCD, resolution);
        break;
    case kDataTypeGreyscale:
        params.dwScanMode = SCAN_MODE_GREYSCALE;
        params.byBitsPerChannel = 8;
        params.wGreyChannel = m_client.ChooseGreyChannel(source, GREY_CHANNEL_CCD, resolution);
        break;
    case kDataTypeColour:
        params.dwScanMode = SCAN_MODE_COLOR;
        params.byBitsPerChannel = 8;
        break;
    default:
        break;
    }

    // The area in 1/300 inch, kept inside the source's extents and at least its minimum size.
    LONGLONG x = ToUnits(request->dXPos);
    const LONGLONG y = ToUnits(request->dYPos);
    const LONGLONG width = ToUnits(request->dXExtent);
    const LONGLONG height = ToUnits(request->dYExtent);
    // For feeder kind 3, the scanner's left offset is added to x before clamping.
    if (useFeeder && m_client.GetFeederKind() == 3) x += m_client.GetFeederLeftOffset();
    DWORD minW = 0, maxW = 0, minH = 0, maxH = 0, longPage = 0;
    // Duplex feeder scans are bounded by the duplex extents, and everything else by the chosen
    // source's extents.
    if (useFeeder && request->bDuplex)
        m_client.GetADFDuplexExtents(&minW, &maxW, &minH, &maxH, &longPage);
    else
        m_client.GetExtents(source, &minW, &maxW, &minH, &maxH, &longPage);
    // The origin goes no further than max - min, so at least the minimum size still fits.
    const LONGLONG left = std::max<LONGLONG>(0, std::min<LONGLONG>(x, LONGLONG(maxW) - minW));
    const LONGLONG top = std::max<LONGLONG>(0, std::min<LONGLONG>(y, LONGLONG(maxH) - minH));
    params.dwLeft = ClampToDword(left);
    params.dwTop = ClampToDword(top);
    // The size is raised to the minimum, then cut to what remains past the origin. With maxW 2550,
    // minW 300, x 2400 and width 600: left = min(2400, 2250) = 2250, and width = min(600, 2550 -
    // 2250) = 300.
    params.dwWidth = ClampToDword(std::min<LONGLONG>(std::max<LONGLONG>(width, minW), LONGLONG(maxW) - left));
    params.dwLength = ClampToDword(std::min<LONGLONG>(std::max<LONGLONG>(height, minH), LONGLONG(maxH) - top));

    if (useFeeder) {
        const DWORD supported = m_adf2Caps.dwADFOptionsSupported;
        // All pages prefers multipage flow and a single page prefers single-page flow; each falls
        // back to the other when the feeder does not list it.
        if (request->bDuplex) params.dwADFOptions |= T_ADF_DUPLEX;
        if (request->bAllPages)
            params.dwADFOptions |= (supported & T_ADF_MULTIPAGE_FLOW) ? T_ADF_MULTIPAGE_FLOW : T_ADF_SINGLEPAGE_FLOW;
        else
            params.dwADFOptions |= (supported & T_ADF_SINGLEPAGE_FLOW) ? T_ADF_SINGLEPAGE_FLOW : T_ADF_MULTIPAGE_FLOW;
    }

    // A tone failure, such as a gamma table that cannot be built, returns before SetScanParams is
    // called.
    HRESULT hr = SetTonemap(request->lBrightness, request->lContrast, request->lThreshold, params);
    if (FAILED(hr)) return trace.Return(hr);

    // Content type depends on the chosen source's capability record.
    const DWORD sourceOptions = useFeeder ? m_adf2Caps.dwScanOptionsSupported : m_scannerCaps.dwScanOptionsSupported;
    if (sourceOptions & T_CONTENT_TYPE) {
        params.dwScanOptions |= T_CONTENT_TYPE;
        // Values 0..3 pass through; anything else is logged and sent as 0.
        if (request->lContentType >= 0 && request->lContentType <= 3) {
            params.byContentType = static_cast<BYTE>(request->lContentType);
        } else {
            WiaLog(kWiaLogError, u"Invalid content type specified: %d, defaulting to ANY", request->lContentType);
            params.byContentType = 0;
        }
    }
    // Compression is set only when the scanner does JPEG on the wire. Only 0 and 1 are accepted,
    // and the level is the scanner's minimum.
    if (IsJpegTransferSupported()) {
        if (request->lCompression == 0 || request->lCompression == 1) {
            params.byJpegCompression = static_cast<BYTE>(request->lCompression);
        } else {
            WiaLog(kWiaLogError, u"Invalid compression type specified: %d, defaulting to Raw", request->lCompression);
            params.byJpegCompression = 0;
        }
        params.dwJpegLevel = m_compressionCaps.dwJPEGLevelMinimum;
    }

    BUFFER_INFO buffer = {};
    hr = m_client.SetScanParams(&params, &buffer, &m_dwLastError);
    if (FAILED(hr)) return trace.Return(CGlyxoDevUtil::MapGlyxoError(hr, m_dwLastError));
    // The caller's image info is filled only after the scanner accepted the parameters, from the
    // buffer layout it returned.
    info->PixelsPerLine = buffer.dwPixelWidth;
    info->BytesPerLine = buffer.dwBytesPerLine;
    info->NumLines = buffer.dwPixelHeight;
    WiaLog(kWiaLogInfo, u"%s: ScanImageInfo.NumLines = %d", kName, info->NumLines);
    WiaLog(kWiaLogInfo, u"%s: ScanImageInfo.PixelsPerLine = %d", kName, info->PixelsPerLine);
    WiaLog(kWiaLogInfo, u"%s: ScanImageInfo.BytesPerLine = %d", kName, info->BytesPerLine);
    return trace.Return(hr);
}

HRESULT CGlyxoDevControl::SetTonemap(LONG brightness, LONG contrast, LONG threshold, GLYXO_SCAN_PARAMS& params) {
    FunctionTrace trace(u"CGlyxoDevControl::SetTonemap");
    // Tone options and M come from the scanner capability record for both sources.
    const DWORD options = m_scannerCaps.dwScanOptionsSupported;
    const DWORD M = m_scannerCaps.dwGammaMaxEntryValue;
    const bool blackAndWhite = params.dwScanMode == SCAN_MODE_BW;
    bool thresholdTable = false;
    // Black and white uses the hardware threshold when offered, converted from 0..255 to 0..M;
    // otherwise it may need a threshold gamma table.
    if (blackAndWhite) {
        if (options & T_BW_THRESHOLD) {
            params.dwScanOptions |= T_BW_THRESHOLD;
            params.dwBWThreshold = static_cast<DWORD>(FromByteScale(threshold, M));
        } else {
            thresholdTable = m_bEmulateThreshold;
        }
    }
    // Brightness and contrast are converted for every mode because either tone path may use them.
    const BYTE bv = ToneByte(brightness, m_lBrightness);
    const BYTE cv = ToneByte(contrast, m_lContrast);
    // With hardware tone parameters the request is done unless a threshold table is still needed;
    // without them, gamma tables carry the tone settings.
    if (options & T_TONEMAP_PARAMETERS) {
        params.dwScanOptions |= T_TONEMAP_PARAMETERS;
        params.tonemap.byBrightness = bv;
        params.tonemap.byContrast = cv;
        params.tonemap.wGamma = static_cast<USHORT>(m_lGamma);
        params.tonemap.wHighlight = static_cast<USHORT>(FromByteScale(m_lHighlight, M));
        params.tonemap.wShadow = static_cast<USHORT>(FromByteScale(m_lShadow, M));
        if (!thresholdTable) return trace.Return(S_OK);
    }
    return trace.Return(SendGammaTables(thresholdTable, bv, cv, threshold));
}

HRESULT CGlyxoDevControl::SendGammaTables(bool threshold, BYTE brightness, BYTE contrast, LONG wiaThreshold) {
    static const WCHAR* const kName = u"CGlyxoDevControl::SetTonemap";
    // The table size is entries × bytes per entry in 64 bits, so a large claim cannot wrap before
    // the 256 KiB limit test.
    const DWORD entries = m_scannerCaps.dwGammaEntriesPerChannel;
    const DWORD bytesPerEntry = m_scannerCaps.dwGammaBytesPerEntry;
    const DWORD M = m_scannerCaps.dwGammaMaxEntryValue;
    const uint64_t size = uint64_t(entries) * bytesPerEntry;
    if (size > kMaxGammaTableBytes) {
        // An oversized table is refused with E_FAIL before any allocation.
        WiaLog(kWiaLogError, u"%s: GetContoneTonemap failed. tmError=%d", kName, 1);
        return E_FAIL;
    }
    // One table per colour channel, each of the full size.
    std::vector<BYTE> red(size), green(size), blue(size);
    // A threshold table takes the WIA threshold as 0..1 (128 gives about 0.502); otherwise
    // brightness and contrast go in as -1..1.
    if (threshold) {
        m_contone.SetParam(kToneThreshold, std::clamp<LONG>(wiaThreshold, 0, 255) / 255.0);
        m_contone.GetThresholdMap(red.data(), green.data(), blue.data(), static_cast<int>(entries),
                                  static_cast<int>(bytesPerEntry), static_cast<int>(M));
    } else {
        m_contone.SetParam(kToneBrightness, ContoneValue(brightness));
        m_contone.SetParam(kToneContrast, ContoneValue(contrast));
        const int error = m_contone.GetContoneTonemap(red.data(), green.data(), blue.data(), static_cast<int>(entries),
                                                      static_cast<int>(bytesPerEntry), static_cast<int>(M));
        if (error != 0) {
            WiaLog(kWiaLogError, u"%s: GetContoneTonemap failed. tmError=%d", kName, error);
            return E_FAIL;
        }
    }
    // All three tables are sent with the byte size of one.
    const HRESULT hr = m_client.SetGammaTable(static_cast<DWORD>(size), red.data(), green.data(), blue.data(),
                                              &m_dwLastError);
    return FAILED(hr) ? CGlyxoDevUtil::MapGlyxoError(hr, m_dwLastError) : hr;
}

HRESULT CGlyxoDevControl::ScanStart() {
    FunctionTrace trace(u"CGlyxoDevControl::ScanStart");
    if (!m_bSessionOpen) return trace.Return(E_UNEXPECTED);
    const HRESULT hr = m_client.ScanStart(&m_dwLastError);
    return trace.Return(FAILED(hr) ? CGlyxoDevUtil::MapGlyxoError(hr, m_dwLastError) : hr);
}

HRESULT CGlyxoDevControl::ScanStop(LONG* morePages) {
    FunctionTrace trace(u"CGlyxoDevControl::ScanStop");
    if (!m_bSessionOpen) return trace.Return(E_UNEXPECTED);
    const HRESULT hr = m_client.ScanStop(&m_dwLastError, morePages);
    return trace.Return(FAILED(hr) ? CGlyxoDevUtil::MapGlyxoError(hr, m_dwLastError) : hr);
}

HRESULT CGlyxoDevControl::ScanRead(BYTE* buffer, LONG bytes, LONG* read) {
    if (!m_bSessionOpen) return E_UNEXPECTED;
    const HRESULT hr = m_client.ScanRead(buffer, bytes, read, &m_dwLastError);
    // S_FALSE means no data and is reported as kScanReadNoData before the error code is looked at.
    if (hr == S_FALSE) return kScanReadNoData;
    // End of page is detected from the last error code whatever hr is, and it is checked before
    // any failure is mapped.
    if (m_dwLastError == GERR_SCANNER_END_OF_PAGE) return kScanReadEndOfPage;
    if (FAILED(hr)) return CGlyxoDevUtil::MapGlyxoError(hr, m_dwLastError);
    return hr;
}

HRESULT CGlyxoDevControl::EndAcquisition(bool completed) {
    FunctionTrace trace(u"CGlyxoDevControl::EndAcquisition");
    if (!m_bSessionOpen) return trace.Return(E_UNEXPECTED);
    const HRESULT hr = m_client.EndAcquisition(completed, &m_dwLastError);
    return trace.Return(FAILED(hr) ? CGlyxoDevUtil::MapGlyxoError(hr, m_dwLastError) : hr);
}

void CGlyxoDevControl::ScanCancel() {
    // May be called from another thread; it cancels only while the flag shows an open session.
    if (m_bSessionOpen) m_client.ScanCancel();
}

void CGlyxoDevControl::GetDefaultTonemap(TONE_DEFAULTS* defaults) {
    // A null pointer is ignored; the values are the session's accepted defaults or the initial
    // ones.
    if (!defaults) return;
    defaults->lGamma = m_lGamma;
    defaults->lBrightness = m_lBrightness;
    defaults->lContrast = m_lContrast;
    defaults->lHighlight = m_lHighlight;
    defaults->lShadow = m_lShadow;
}

HRESULT CGlyxoDevControl::GetHWPropString(int which, BSTR* value) {
    FunctionTrace trace(u"CGlyxoDevControl::GetHWPropString");
    if (!value) return trace.Return(E_INVALIDARG);
    *value = nullptr;
    // Only selector 1 is valid here, and it reads the front panel shortcut string.
    if (which != 1) return trace.Return(E_INVALIDARG);
    const HRESULT hr = m_client.GetHWPropStringBstr(u"PROPSTR_AIO_FRONTPANEL_SHORTCUT", value, &m_dwLastError);
    // A nonzero error code counts as failure even when hr succeeded.
    if (FAILED(hr) || m_dwLastError != 0) return trace.Return(CGlyxoDevUtil::MapGlyxoError(hr, m_dwLastError));
    return trace.Return(hr);
}

HRESULT CGlyxoDevControl::GetHWPropValue(int which, DWORD* value) {
    FunctionTrace trace(u"CGlyxoDevControl::GetHWPropValue");
    if (!value) return trace.Return(E_INVALIDARG);
    *value = 0;
    static const WCHAR* const kTags[] = {u"PROPVAL_AIO_FRONTPANEL_DUPLEX", u"PROP_AIO_FRONTPANEL_SCAN_CAPS",
                                         u"PROP_AIO_FRONTPANEL_USER_TIMEOUT", u"PROP_AIO_FRONTPANEL_FLOW_STATE"};
    // The range check comes before indexing: selectors 1..4 map to the four tags in order.
    if (which < 1 || which > 4) return trace.Return(E_INVALIDARG);
    const HRESULT hr = m_client.GetHWPropValue(kTags[which - 1], value, &m_dwLastError);
    if (FAILED(hr) || m_dwLastError != 0) return trace.Return(CGlyxoDevUtil::MapGlyxoError(hr, m_dwLastError));
    return trace.Return(hr);
}

bool CGlyxoDevControl::IsJpegTransferSupported() {
    // JPEG transfer needs both JPEG among the compression types and wire-only compression
    // longevity.
    return (m_compressionCaps.dwTypesOfCompression & T_COMPRESS_JPEG) &&
           (m_compressionCaps.dwCompressionLongevity & T_COMPRESS_WIRE_ONLY);
}

}  // namespace ZQWIA
