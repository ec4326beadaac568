// The scanner object's capability records: the flatbed, the three feeder records (gathered once
// per session), the resolution list and the compression capabilities.
#include "scanner/object/GlyxoRestScanner.h"

#include "devicemodel/scan/IScanCapabilities.h"
#include "scanner/log2/CallTracer.h"
#include "scanner/object/ScanGeometry.h"

#include <cstring>
#include <vector>

namespace {

// The fixed ladder the legacy branch of GetResCCDCapabilities walks in ascending order; the order
// matters, because the walk stops at the first value that reaches the flatbed maximum or passes
// the feeder's optical resolution.
constexpr USHORT kDefaultResolutions[] = {75, 100, 200, 300, 600, 1200, 2400, 4800};
// The option sets of the flatbed and feeder records share pixel coordinates, threshold and tone
// map. Only the flatbed offers content type, and only the feeder offers preview.
constexpr ULONG kFlatbedScanOptions = T_PIXELCOORDINATES | T_BW_THRESHOLD | T_TONEMAP_PARAMETERS | T_CONTENT_TYPE;
constexpr ULONG kFeederScanOptions = T_PREVIEW | T_PIXELCOORDINATES | T_BW_THRESHOLD | T_TONEMAP_PARAMETERS;

// A capability object reference for the span of one call.
class CapsRef {
public:
    // Disposes the engine's capability object when the caller's scope ends, so every early return
    // of the capability methods gives it back.
    ~CapsRef() {
        if (m_caps) m_caps->Dispose();
    }
    // Taking the address yields the inner pointer's address, so `&caps` can be passed straight to
    // GetCapabilities as its out-parameter.
    QVDeviceModel::IScanCapabilities** operator&() { return &m_caps; }
    QVDeviceModel::IScanCapabilities* operator->() const { return m_caps; }
    explicit operator bool() const { return m_caps != nullptr; }

private:
    QVDeviceModel::IScanCapabilities* m_caps = nullptr;
};

// The model name in the thread's ANSI code page, zero-terminated in 16 bytes.
void CopyModelName(QVDeviceModel::IScanCapabilities* caps, BYTE (&model)[16]) {
    // Cleared first so that every early return leaves an empty, zero-terminated name.
    std::memset(model, 0, sizeof(model));
    std::u16string name;
    if (FAILED(caps->GetModelName(&name)) || name.empty()) return;
    // At most 15 UTF-16 units are converted and the output is capped at 15 bytes, so byte 16
    // always stays zero; characters the code page cannot map become '?'. If a multibyte code page
    // needs more than 15 bytes, the conversion returns 0 and the name stays empty.
    if (name.size() > sizeof(model) - 1) name.resize(sizeof(model) - 1);
    char text[sizeof(model)] = {};
    int bytes = WideCharToMultiByte(CP_ACP, 0, name.c_str(), static_cast<int>(name.size()), text,
                                    static_cast<int>(sizeof(model) - 1), "?", nullptr);
    if (bytes <= 0) return;
    std::memcpy(model, text, static_cast<size_t>(bytes));
}

// The modes, grey channels and bit depths gathered from the color entries; all zero when the
// entries cannot be read.
struct ModeFields {
    ULONG modes = 0;
    USHORT greyChannels = 0;
    BYTE colorBits = 0;
    BYTE greyBits = 0;
    bool anyJpeg = false;
};

ModeFields ReadColorEntries(QVDeviceModel::IScanCapabilities* caps) {
    ModeFields fields;
    std::vector<QVDeviceModel::ColorEntryInfo> entries;
    if (FAILED(caps->GetColorEntries(&entries))) return fields;
    for (const auto& entry : entries) {
        // Color type 4 adds the color mode at 8 bits, 2 adds greyscale at 8 bits and 1 adds black
        // and white; other types add no mode. A repeated type only ORs the same bit again.
        switch (entry.ColorType) {
        case 4:
            fields.modes |= SCAN_MODE_COLOR;
            fields.colorBits = 8;
            break;
        case 2:
            fields.modes |= SCAN_MODE_GREYSCALE;
            fields.greyBits = 8;
            for (LONG rendering : entry.GrayRenderings) {
                // Indexed by the rendering number. Slot 0 is never read, because only renderings 1
                // to 6 are used and others are skipped; for example renderings {1, 5} give NTSC |
                // GREEN.
                static constexpr USHORT kChannels[] = {0,
                                                       GREY_CHANNEL_NTSC,
                                                       GREY_CHANNEL_CCD,
                                                       GREY_CHANNEL_CCD_EMULATION,
                                                       GREY_CHANNEL_RED,
                                                       GREY_CHANNEL_GREEN,
                                                       GREY_CHANNEL_BLUE};
                if (rendering >= 1 && rendering <= 6) fields.greyChannels |= kChannels[rendering];
            }
            break;
        case 1:
            fields.modes |= SCAN_MODE_BW;
            break;
        default:
            break;
        }
        // Format 2 in an entry of any color type sets anyJpeg, which the flatbed record reports as
        // byCanSharpen.
        for (LONG format : entry.Formats)
            if (format == 2) fields.anyJpeg = true;
    }
    return fields;
}

// The gamma table's layout and the scan modes, the same in the flatbed's and the feeder's records.
template <typename Record>
void SetGammaAndModes(Record& record, const ModeFields& modes) {
    // 65536 two-byte entries per channel, each up to 0xFFFF. Only the first element of each
    // bits-per-channel array is filled, the rest stay as the caller cleared them.
    record.dwGammaEntriesPerChannel = 0x10000;
    record.dwGammaMaxEntryValue = 0xFFFF;
    record.dwGammaBytesPerEntry = 2;
    record.dwScanModesSupported = modes.modes;
    record.wGreyChannelsSupported = modes.greyChannels;
    record.byColorBitsPerChannel[0] = modes.colorBits;
    record.byGreyBitsPerChannel[0] = modes.greyBits;
}

}  // namespace

STDMETHODIMP CGlyxoRestScanner::GetScannerCapabilities(ULONG hSession, SCANNER_CAPABILITIES* pScannerCapabilities,
                                                       ULONG* pdwErrorCode) {
    static const WCHAR* const kFunction = u"CGlyxoRestScanner::GetScannerCapabilities";
    CHRESULT2 trace(m_pLog, kFunction, hSession, pdwErrorCode, 0);
    if (!pScannerCapabilities || !pdwErrorCode) return trace = E_POINTER;
    *pdwErrorCode = GERR_NONE;
    // Cleared before the session check, so the caller gets a zeroed record back from every failure
    // after the pointer test.
    std::memset(pScannerCapabilities, 0, sizeof(*pScannerCapabilities));
    ScannerSessionRef session = CheckSession(hSession, true, pdwErrorCode);
    if (!session) return trace = E_FAIL;
    // The engine section is taken before the session's state section, here and in the feeder and
    // resolution methods; keeping one order means two threads never hold the pair in opposite
    // orders.
    CAutoCriticalSection guard(&m_engineSection);
    if (!m_pEngine) return trace = E_FAIL;

    double maxWidth = 0, maxHeight = 0, minWidth = 0, minHeight = 0;
    // A failed extents query reports a maximum width and height of 0 instead of failing the call.
    if (FAILED(m_pEngine->GetExtents(1, &maxWidth, &maxHeight, &minWidth, &minHeight))) maxWidth = maxHeight = 0;
    if (m_pLog) m_pLog->LogMessage(u"%s Platen Extents: max height = %d", kFunction, WholeInches(maxHeight));

    CapsRef caps;
    if (FAILED(m_pEngine->GetCapabilities(&caps)) || !caps) return trace = E_FAIL;
    caps->SetInputSource(1);  // the selection is shared with the feeder's queries
    LONG maxX = 0, maxY = 0, minRes = 0, optical = 0;
    caps->GetMaxXRes(&maxX);
    caps->GetMaxYRes(&maxY);
    m_pEngine->GetMinRes(&minRes);
    // This query's result becomes the method's result, so its failure fails the call even though
    // the record below is still filled and stored. Optical then stays 0, and min(maxX, 0) reports
    // an optical resolution of 0.
    HRESULT hr = m_pEngine->GetMaxOpticalResolution(1, &optical);

    SCANNER_CAPABILITIES& record = *pScannerCapabilities;
    CopyModelName(caps.operator->(), record.byModelNumber);
    // Both reported resolutions are capped by maxX. For example, maxX 1200 with optical 2400
    // reports 1200 optical, and maxY 2400 reports a maximum Y of 1200.
    record.wOpticalResolution = ClampUShort(std::min(maxX, optical));
    record.wMaximumXResolution = ClampUShort(maxX);
    record.wMaximumYResolution = ClampUShort(std::min(maxX, maxY));
    record.wMinimumResolution = ClampUShort(minRes);
    record.dwMaximumWidth = InchesToDots(maxWidth);
    record.dwMaximumHeight = InchesToDots(maxHeight);
    record.dwMinimumWidth = 10;
    record.dwMinimumHeight = 10;
    record.wRawPixelOrder = PIXEL_ORDER_RGB;
    record.wPixelPacking = 1;
    record.dwScanOptionsSupported = kFlatbedScanOptions;
    const ModeFields modes = ReadColorEntries(caps.operator->());
    SetGammaAndModes(record, modes);
    record.byCanSharpen = modes.anyJpeg ? 1 : 0;

    {
        CAutoCriticalSection state(&session->StateSection());
        // Stored for the session so that the legacy resolution list can read the flatbed maximum;
        // until this method has run, that list sees 0.
        session->State().flatbedCapabilities = record;
    }
    if (m_pLog) {
        m_pLog->LogMessage(u"%s Finished", kFunction);
        m_pLog->DumpScannerCapabilities(&record, LOG2_DEFAULT_LEVEL);
    }
    return trace = hr;
}

void CGlyxoRestScanner::GatherFeederValues(SessionState& state) {
    static const WCHAR* const kFunction = u"CGlyxoRestScanner::ADFCaps";
    ADF3_CAPABILITIES& record = state.feederRecord;
    std::memset(&record, 0, sizeof(record));
    std::memset(&state.feederCapabilities, 0, sizeof(state.feederCapabilities));
    // Marked gathered before any early return. A device without a feeder, or a failing query, is
    // therefore not asked again in the session, and the record stays zeroed with byHasADF 0.
    state.feederGathered = 1;
    if (!m_pEngine) return;
    BYTE hasAdf = 0;
    if (FAILED(m_pEngine->IsAdfSupported(&hasAdf)) || !hasAdf) {
        if (m_pLog) m_pLog->LogText(u"CGlyxoRestScanner::ADFCaps NOTICE: Device does not have ADF");
        return;
    }
    double maxWidth = 0, maxHeight = 0, minWidth = 0, minHeight = 0;
    // Extents for input source 2, which this file logs as the ADF. Unlike the flatbed path, a
    // failure here leaves the session's record saying there is no feeder.
    HRESULT hr = m_pEngine->GetExtents(2, &maxWidth, &maxHeight, &minWidth, &minHeight);
    if (m_pLog) m_pLog->LogMessage(u"%s ADF Extents: max height = %d", kFunction, WholeInches(maxHeight));
    if (FAILED(hr)) {
        if (m_pLog) m_pLog->LogMessage(u"%s could not get extents", kFunction);
        return;
    }
    CapsRef caps;
    if (FAILED(m_pEngine->GetCapabilities(&caps)) || !caps) {
        if (m_pLog) m_pLog->LogMessage(u"%s could not get rest scan capabilities", kFunction);
        return;
    }
    // Selects source 2 for the resolution, duplex, single-page and color queries that follow on
    // this capability object.
    caps->SetInputSource(2);
    LONG maxX = 0, maxY = 0, minX = 0;
    caps->GetMaxXRes(&maxX);
    caps->GetMaxYRes(&maxY);
    caps->GetMinXRes(&minX);
    LONG capacity = 0;
    // When the page count cannot be read, a capacity of 20 is reported.
    if (FAILED(m_pEngine->GetMaxAdfPages(&capacity))) capacity = 20;
    bool duplex = false, singlePage = false;
    caps->IsDuplexSupported(&duplex);
    caps->IsSinglePageSupported(&singlePage);
    // A choice of SetADFOptions made earlier in the session stands.
    if (!state.duplexChosen) state.duplex = duplex ? 1 : 0;

    record.byHasADF = 1;
    CopyModelName(caps.operator->(), record.byModelNumber);
    // The feeder's optical resolution is its maximum X resolution, with no separate optical query;
    // simplex and duplex report the same extents.
    record.wOpticalResolution = record.wMaximumXResolution = ClampUShort(maxX);
    record.wMaximumYResolution = ClampUShort(maxY);
    record.wMinimumResolution = ClampUShort(minX);
    record.dwMaximumWidth = record.dwDuplexMaximumWidth = InchesToDots(maxWidth);
    record.dwMaximumHeight = record.dwDuplexMaximumHeight = InchesToDots(maxHeight);
    // A 300-dot minimum in each direction, for simplex and duplex alike.
    record.dwMinimumWidth = record.dwMinimumHeight = 300;
    record.dwDuplexMinimumWidth = record.dwDuplexMinimumHeight = 300;
    // Multipage flow is always offered; single-page flow and duplex are offered only when the
    // capability object reports them.
    record.dwADFOptionsSupported =
        T_ADF_MULTIPAGE_FLOW | (singlePage ? T_ADF_SINGLEPAGE_FLOW : 0) | (duplex ? T_ADF_DUPLEX : 0);
    record.wMaxFeederCapacity = ClampUShort(capacity);
    record.byADFCanDetectEndOfPage = 1;
    record.dwScanOptionsSupported = kFeederScanOptions;
    const ModeFields modes = ReadColorEntries(caps.operator->());
    SetGammaAndModes(record, modes);

    // The bit depths, duplex maximum height and capacity are also kept in the session's
    // feederCapabilities. Fields not set above, such as ADF type, hardware duplex toggle, reverse
    // order and page-length detection, stay 0 from the clearing.
    std::memcpy(state.feederCapabilities.byColorBitsPerChannel, record.byColorBitsPerChannel, 8);
    std::memcpy(state.feederCapabilities.byGreyBitsPerChannel, record.byGreyBitsPerChannel, 8);
    state.feederCapabilities.dwDuplexMaximumHeight = record.dwDuplexMaximumHeight;
    state.feederCapabilities.wMaxFeederCapacity = record.wMaxFeederCapacity;
}

namespace {

// The feeder values into one of the three feeder records: every field the record has.
template <class Record>
void CopyFeederValues(const ADF3_CAPABILITIES& from, Record& to) {
    // Without a feeder only byHasADF is written; the other fields keep what the caller left, which
    // the feeder methods clear beforehand.
    to.byHasADF = from.byHasADF;
    if (!from.byHasADF) return;
    std::memcpy(to.byModelNumber, from.byModelNumber, sizeof(to.byModelNumber));
    to.wADFType = from.wADFType;
    to.wOpticalResolution = from.wOpticalResolution;
    to.wMaximumXResolution = from.wMaximumXResolution;
    to.wMaximumYResolution = from.wMaximumYResolution;
    to.wMinimumResolution = from.wMinimumResolution;
    to.dwMaximumWidth = from.dwMaximumWidth;
    to.dwMinimumWidth = from.dwMinimumWidth;
    to.dwMaximumHeight = from.dwMaximumHeight;
    to.dwMinimumHeight = from.dwMinimumHeight;
    to.dwScanModesSupported = from.dwScanModesSupported;
    to.dwScanOptionsSupported = from.dwScanOptionsSupported;
    to.wGreyChannelsSupported = from.wGreyChannelsSupported;
    std::memcpy(to.byColorBitsPerChannel, from.byColorBitsPerChannel, sizeof(to.byColorBitsPerChannel));
    std::memcpy(to.byGreyBitsPerChannel, from.byGreyBitsPerChannel, sizeof(to.byGreyBitsPerChannel));
    to.dwGammaEntriesPerChannel = from.dwGammaEntriesPerChannel;
    to.dwGammaMaxEntryValue = from.dwGammaMaxEntryValue;
    to.dwGammaBytesPerEntry = from.dwGammaBytesPerEntry;
    // ADF2 and ADF3 records also carry the end-of-page, options and duplex extent fields; only
    // ADF3 gets the toggle, reverse order and capacity.
    if constexpr (!std::is_same_v<Record, ADF_CAPABILITIES>) {
        to.byADFCanDetectEndOfPage = from.byADFCanDetectEndOfPage;
        to.byADFFeedCanDetectLengthOfPage = from.byADFFeedCanDetectLengthOfPage;
        to.dwADFOptionsSupported = from.dwADFOptionsSupported;
        to.dwDuplexMaximumWidth = from.dwDuplexMaximumWidth;
        to.dwDuplexMinimumWidth = from.dwDuplexMinimumWidth;
        to.dwDuplexMaximumHeight = from.dwDuplexMaximumHeight;
        to.dwDuplexMinimumHeight = from.dwDuplexMinimumHeight;
    }
    if constexpr (std::is_same_v<Record, ADF3_CAPABILITIES>) {
        to.byHasHWDuplexToggle = from.byHasHWDuplexToggle;
        to.wHWDuplexToggleType = from.wHWDuplexToggleType;
        to.byADFReverseOrder = from.byADFReverseOrder;
        to.wMaxFeederCapacity = from.wMaxFeederCapacity;
    }
}

}  // namespace

// Each expansion defines one feeder method: it gathers the feeder values once per session under
// both sections, then copies the stored ADF3 record into the caller's record type. The noFeeder
// statement runs only with a log and no feeder, and GetADF3Capabilities logs nothing extra.
#define QV_FEEDER_CAPS_METHOD(name, Record, dump, noFeeder)                                                  \
    STDMETHODIMP CGlyxoRestScanner::name(ULONG hSession, Record* pCaps, ULONG* pdwErrorCode) {                \
        CHRESULT2 trace(m_pLog, u"CGlyxoRestScanner::" #name, hSession, pdwErrorCode, 0);                     \
        if (!pCaps || !pdwErrorCode) return trace = E_POINTER;                                                 \
        *pdwErrorCode = GERR_NONE;                                                                             \
        std::memset(pCaps, 0, sizeof(*pCaps));                                                                 \
        ScannerSessionRef session = CheckSession(hSession, true, pdwErrorCode);                                \
        if (!session) return trace = E_FAIL;                                                                   \
        CAutoCriticalSection guard(&m_engineSection);                                                          \
        CAutoCriticalSection state(&session->StateSection());                                                  \
        if (!session->State().feederGathered) GatherFeederValues(session->State());                            \
        CopyFeederValues(session->State().feederRecord, *pCaps);                                               \
        if (!pCaps->byHasADF && m_pLog) noFeeder;                                                              \
        if (m_pLog) m_pLog->dump(pCaps, LOG2_DEFAULT_LEVEL);                                                   \
        return trace = S_OK;                                                                                   \
    }

QV_FEEDER_CAPS_METHOD(GetADFCapabilities, ADF_CAPABILITIES, DumpAdfCapabilities,
                      m_pLog->LogMessage(u"%s does not have adf", u"CGlyxoRestScanner::GetADFCapabilities"))
QV_FEEDER_CAPS_METHOD(GetADF2Capabilities, ADF2_CAPABILITIES, DumpAdf2Capabilities,
                      m_pLog->LogText(u"CGlyxoRestScanner::GetADF2Capabilities NOTICE: Device does not have ADF"))
QV_FEEDER_CAPS_METHOD(GetADF3Capabilities, ADF3_CAPABILITIES, DumpAdf3Capabilities, (void)0)
#undef QV_FEEDER_CAPS_METHOD

STDMETHODIMP CGlyxoRestScanner::GetResCCDCapabilities(ULONG hSession, USHORT wScanMethod,
                                                      RESCCD_CAPABILITIES* pResCCDcaps, ULONG* pdwErrorCode) {
    static const WCHAR* const kFunction = u"CGlyxoRestScanner::GetResCCDCapabilities";
    CHRESULT2 trace(m_pLog, kFunction, hSession, pdwErrorCode, 0);
    if (!pResCCDcaps || !pdwErrorCode) return trace = E_POINTER;
    *pdwErrorCode = GERR_NONE;
    std::memset(pResCCDcaps, 0, sizeof(*pResCCDcaps));
    ScannerSessionRef session = CheckSession(hSession, true, pdwErrorCode);
    if (!session) return trace = E_FAIL;
    CAutoCriticalSection guard(&m_engineSection);
    // Scan method 1 maps to input source 2 and method 0 to source 1. Any other method gives source
    // 0, which the engine branch still passes to GetResolutions.
    const LONG inputSource = wScanMethod == 1 ? 2 : wScanMethod == 0 ? 1 : 0;
    // Without an engine the call succeeds with a zeroed, empty list.
    if (!m_pEngine) return trace = S_OK;

    RESCCD_CAPABILITIES& record = *pResCCDcaps;
    std::vector<QVDeviceModel::ResolutionInfo> list;
    if (SUCCEEDED(m_pEngine->GetResolutions(inputSource, list))) {
        if (m_pLog) m_pLog->LogText(u"GetResolutions supported, pulling res list from device.");
        USHORT count = 0;
        for (const auto& entry : list) {
            // The record holds at most kResCCDEntries entries; further device entries are dropped
            // after one log line.
            if (count == kResCCDEntries) {
                if (m_pLog) m_pLog->LogMessage(0x80000008, u"Resolution list cannot exceed 30!");
                break;
            }
            record.wDiscreteRes[count].wXRes = ClampUShort(entry.XResolution);
            record.wDiscreteRes[count].wYRes = ClampUShort(entry.YResolution);
            record.wDiscreteRes[count].byNumCCD = static_cast<BYTE>(entry.NumCcd);
            if (m_pLog)
                m_pLog->LogMessage(u"GetResolutions (%s): X,Y,CCD (%d, %d, %d)",
                                   inputSource == 1 ? u"Flatbed" : u"ADF", entry.XResolution, entry.YResolution,
                                   entry.NumCcd);
            ++count;
        }
        record.wDiscreteResCount = count;
    } else {
        if (m_pLog) m_pLog->LogText(u"GetResolutions not supported, hard-coding the res lists (legacy approach)");
        USHORT flatbedMaximum, feederOptical;
        {
            // Both values come from records that earlier capability calls in this session stored;
            // each is 0 if its call has not run.
            CAutoCriticalSection state(&session->StateSection());
            flatbedMaximum = session->State().flatbedCapabilities.wMaximumXResolution;
            feederOptical = session->State().feederRecord.wOpticalResolution;
        }
        USHORT count = 0;
        auto add = [&](USHORT resolution) {
            record.wDiscreteRes[count].wXRes = resolution;
            record.wDiscreteRes[count].wYRes = resolution;
            record.wDiscreteRes[count].byNumCCD = 1;
            ++count;
        };
        // For example, a flatbed maximum of 1200 gives 75, 100, 200, 300, 600 and then 1200
        // itself. A feeder (method 1) with optical 600 stops after 600, since 1200 passes it. A
        // maximum above 4800 lists all eight values without the maximum.
        if (wScanMethod == 0 || wScanMethod == 1) {
            for (USHORT resolution : kDefaultResolutions) {
                // The feeder walk stops at its optical resolution, so with a feeder optical of 0
                // its list has no entries.
                if (wScanMethod == 1 && resolution > feederOptical) break;
                if (resolution < flatbedMaximum) {
                    add(resolution);
                } else {
                    add(flatbedMaximum);
                    break;
                }
            }
        } else if (wScanMethod <= 3) {
            // Scan methods 2 and 3 get the single 300 entry.
            add(300);
        } else {
            // Methods above 3 fail with GERR_INVALID_PARAMETER, but only in this branch; the
            // engine branch accepts them.
            if (m_pLog) m_pLog->LogMessage(u"%s bad scan method", kFunction);
            *pdwErrorCode = GERR_INVALID_PARAMETER;
            return trace = E_FAIL;
        }
        record.wDiscreteResCount = count;
    }
    if (m_pLog) m_pLog->DumpResCCDCapabilities(wScanMethod, &record, LOG2_DEFAULT_LEVEL);
    return trace = S_OK;
}

STDMETHODIMP CGlyxoRestScanner::GetCompressionCapabilities(ULONG hSession,
                                                           COMPRESSION_CAPABILITIES* pCompressionCapabilities,
                                                           ULONG* pdwErrorCode) {
    CHRESULT2 trace(m_pLog, u"CGlyxoRestScanner::GetCompressionCapabilities", hSession, pdwErrorCode, 0);
    if (!pCompressionCapabilities || !pdwErrorCode) return trace = E_POINTER;
    *pdwErrorCode = GERR_NONE;
    std::memset(pCompressionCapabilities, 0, sizeof(*pCompressionCapabilities));
    ScannerSessionRef session = CheckSession(hSession, true, pdwErrorCode);
    if (!session) return trace = E_FAIL;
    CAutoCriticalSection guard(&m_engineSection);
    COMPRESSION_CAPABILITIES& record = *pCompressionCapabilities;
    record.dwTypesOfCompression = T_COMPRESS_NONE;
    record.dwDefaultCompressionType = T_COMPRESS_NONE;
    if (m_pEngine) {
        BYTE color = 0, grey = 0, bw = 0;
        // A failing query counts as no JPEG for that type. 4, 2 and 1 are the type numbers
        // ReadColorEntries maps to color, greyscale and black and white.
        if (FAILED(m_pEngine->IsJPEGSupported(4, &color))) color = 0;
        if (FAILED(m_pEngine->IsJPEGSupported(2, &grey))) grey = 0;
        if (FAILED(m_pEngine->IsJPEGSupported(1, &bw))) bw = 0;
        // JPEG is offered when any type supports it, and each type lacking it is excluded; for
        // example, support for color and grey only sets the black-and-white exclusion.
        if (color || grey || bw) {
            record.dwTypesOfCompression |= T_COMPRESS_JPEG;
            record.dwCompressionLongevity |= T_COMPRESS_WIRE_ONLY;
            record.dwCompressionOptions |= T_COMPRESS_OPT_JPEG_LEVEL;
            if (!color) record.dwExcludeColorCompressionTypes |= T_COMPRESS_JPEG;
            if (!grey) record.dwExcludeGreyscaleCompressionTypes |= T_COMPRESS_JPEG;
            if (!bw) record.dwExcludeBWCompressionTypes |= T_COMPRESS_JPEG;
        }
    }
    {
        CAutoCriticalSection state(&session->StateSection());
        // Stored for the session, also when there is no engine and only no compression is
        // reported.
        session->State().compressionCapabilities = record;
    }
    if (m_pLog) m_pLog->DumpCompressionCapabilities(&record, LOG2_DEFAULT_LEVEL);
    return trace = S_OK;
}
