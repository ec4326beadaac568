// The scanner object's scan path: buffer information, scan settings, scan start with the duplex
// back side read ahead and turned, page reading, scan stop, feeder control and the compression
// setters.
#include "scanner/object/GlyxoRestScanner.h"

#include "devicemodel/scan/IScanJob.h"
#include "scanner/log2/CallTracer.h"
#include "scanner/object/ScanGeometry.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace {

// The scan path's own copies of the scanner result codes, matched in StartScan and ADFIsReady.
constexpr HRESULT kScanCancelled = static_cast<HRESULT>(0x83E8EBFCu);
constexpr HRESULT kScanAdfCoverOpen = static_cast<HRESULT>(0x83E8EBF3u);
constexpr HRESULT kScanAdfPickFailure = static_cast<HRESULT>(0x83E8EBF6u);
constexpr HRESULT kScanAdfJam = static_cast<HRESULT>(0x83E8EBF7u);
constexpr HRESULT kScanAdfEmpty = static_cast<HRESULT>(0x83E8EBF8u);
constexpr HRESULT kScanUnspecified = static_cast<HRESULT>(0x83E8EBFDu);
constexpr HRESULT kScanBusy = static_cast<HRESULT>(0x83E8EBFFu);
// The back side is read ahead in chunks of this many device lines, which also sizes the transfer
// buffer.
constexpr ULONG kReadAheadLines = 128;
// Log level used for the error lines written by DeviceLineHoldsItsPixels and the back-side
// read-ahead.
constexpr DWORD kErrorLevel = 0x80000008;

// The bits-per-pixel failure's log line of a scan mode.
const WCHAR* BadBitsText(ULONG scanMode) {
    switch (scanMode) {
    case SCAN_MODE_COLOR:
        return u"%s bad color bpc";
    case SCAN_MODE_GREYSCALE:
        return u"%s bad grey bpc";
    case SCAN_MODE_BW:
        return u"%s bad bw bpc";
    default:
        return u"%s bad data type";
    }
}

// Computes a*b/c rounded half up in 64 bits and saturates at the ULONG maximum; e.g. 3300*200/300
// gives 2200, and (3300*150 + 150)/300 gives 1650. c must not be 0.
ULONG MulDivRounded(ULONG a, ULONG b, ULONG c) {
    const uint64_t value = (uint64_t(a) * b + c / 2) / c;
    return value > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<ULONG>(value);
}

}  // namespace

// ---- buffer information and settings ----

STDMETHODIMP CGlyxoRestScanner::GetBufferInfo(ULONG hSession, SCANNER_PARAMETERS* pScanParam,
                                              BUFFER_INFO* pBufferInfo, ULONG* pdwErrorCode) {
    // Derives pixel width, height and stride from the parameters without storing them;
    // SetScannerParameters uses it to validate before committing.
    static const WCHAR* const kFunction = u"CGlyxoRestScanner::GetBufferInfo";
    CHRESULT2 trace(m_pLog, kFunction, hSession, pdwErrorCode, 0);
    if (!pdwErrorCode) return trace = E_POINTER;
    *pdwErrorCode = GERR_NONE;
    if (!CheckSession(hSession, true, pdwErrorCode)) return trace = E_FAIL;
    // The parameters are checked only after the session, so a bad session is reported first.
    if (!pScanParam) return trace = E_POINTER;
    // A mode and bits-per-channel pair that gives 0 bits per pixel is refused with the
    // mode-specific log text.
    const ULONG bpp = BitsPerPixel(pScanParam->dwScanMode, pScanParam->byBitsPerChannel);
    BUFFER_INFO info = {};
    if (bpp == 0) {
        if (m_pLog) m_pLog->LogMessage(BadBitsText(pScanParam->dwScanMode), kFunction);
        *pdwErrorCode = GERR_INVALID_PARAMETER;
        return trace = E_FAIL;
    }
    // Fails when the computed image size does not fit 32 bits.
    if (!ComputeBufferInfo(*pScanParam, bpp, info)) {
        if (m_pLog) m_pLog->LogMessage(u"%s image size does not fit 32 bits", kFunction);
        *pdwErrorCode = GERR_INVALID_PARAMETER;
        return trace = E_FAIL;
    }
    // The buffer-info out-pointer is optional; only its three size fields are written.
    if (pBufferInfo) {
        pBufferInfo->dwPixelWidth = info.dwPixelWidth;
        pBufferInfo->dwPixelHeight = info.dwPixelHeight;
        pBufferInfo->dwBytesPerLine = info.dwBytesPerLine;
        if (m_pLog) {
            m_pLog->LogMessage(u"GetBufferInfo: width %d * bpp %d / 8 = %4.2f bytes per line", info.dwPixelWidth, bpp,
                               double(info.dwPixelWidth) * bpp / 8.0);
            m_pLog->LogMessage(u"GetBufferInfo: bytes per line rounded up to %d", info.dwBytesPerLine);
            m_pLog->DumpBufferInfo(pBufferInfo, LOG2_DEFAULT_LEVEL);
        }
    }
    return trace = S_OK;
}

// Validates a parameter set and commits it, with the derived buffer sizes and page lines, to the
// session; StartScan refuses to run until one set has been accepted.
STDMETHODIMP CGlyxoRestScanner::SetScannerParameters(ULONG hSession, SCANNER_PARAMETERS* pScanParam,
                                                     ULONG* pdwErrorCode) {
    static const WCHAR* const kFunction = u"CGlyxoRestScanner::SetScannerParameters";
    CHRESULT2 trace(m_pLog, kFunction, hSession, pdwErrorCode, 0);
    if (!pScanParam || !pdwErrorCode) return trace = E_POINTER;
    *pdwErrorCode = GERR_NONE;
    ScannerSessionRef session = CheckSession(hSession, true, pdwErrorCode);
    if (!session) return trace = E_FAIL;
    if (m_pLog) m_pLog->DumpScannerParameters(pScanParam, LOG2_DEFAULT_LEVEL);

    // Validated into temporaries; the session keeps its last accepted set until this one passes.
    const SCANNER_PARAMETERS params = *pScanParam;
    BUFFER_INFO info = {};
    // GetBufferInfo is called before the state lock is taken; it validates the session again and
    // fills info and the error code on failure.
    HRESULT hr = GetBufferInfo(hSession, pScanParam, &info, pdwErrorCode);
    if (FAILED(hr)) {
        if (m_pLog) m_pLog->LogMessage(u"%s can't get buffer info", kFunction);
        return trace = hr;
    }
    CAutoCriticalSection state(&session->StateSection());
    SessionState& s = session->State();
    // Methods other than 0 and 1 keep the page lines of the previous accepted set and skip the
    // bits-per-channel check.
    ULONG pageLines = s.acceptedPageLines;
    const BYTE* colorBits = nullptr;
    const BYTE* greyBits = nullptr;
    const WCHAR* texts[3] = {};
    switch (params.wScanMethod) {
    case 0:
        colorBits = s.flatbedCapabilities.byColorBitsPerChannel;
        greyBits = s.flatbedCapabilities.byGreyBitsPerChannel;
        texts[0] = u"%s invalid color bpc";
        texts[1] = u"%s invalid grey bpc";
        texts[2] = u"%s invalid bw bpc";
        break;
    case 1:
        // For the feeder the page lines are derived from length and Y resolution, e.g. length 3300
        // at 200 gives 2200 lines; a zero resolution gives 0.
        pageLines = params.wYResolution ? MulDivRounded(params.dwLength, params.wYResolution, 300) : 0;
        if (m_pLog) m_pLog->LogMessage(u"%s ADF Using length = %d (true height %d)", kFunction, params.dwLength, pageLines);
        colorBits = s.feederRecord.byColorBitsPerChannel;
        greyBits = s.feederRecord.byGreyBitsPerChannel;
        texts[0] = u"%s bad adf color bpc";
        texts[1] = u"%s bad adf grey bpc";
        texts[2] = u"%s bad adf bw bpc";
        break;
    case 2:
    case 3:
        // Methods 2 and 3 are refused outright.
        if (m_pLog) m_pLog->LogMessage(u"%s xpa negative not supported", kFunction);
        *pdwErrorCode = GERR_INVALID_PARAMETER;
        return trace = E_FAIL;
    default:
        break;
    }
    if (colorBits) {
        const WCHAR* failure = nullptr;
        // Only the first entry of each capability's bits-per-channel array is accepted;
        // black-and-white always needs exactly 1.
        if (params.dwScanMode == SCAN_MODE_COLOR && params.byBitsPerChannel != colorBits[0]) failure = texts[0];
        if (params.dwScanMode == SCAN_MODE_GREYSCALE && params.byBitsPerChannel != greyBits[0]) failure = texts[1];
        if (params.dwScanMode == SCAN_MODE_BW && params.byBitsPerChannel != 1) failure = texts[2];
        if (failure) {
            if (m_pLog) m_pLog->LogMessage(failure, kFunction);
            *pdwErrorCode = GERR_INVALID_PARAMETER;
            return trace = E_FAIL;
        }
    }
    // Everything is committed together under the state lock only after all checks pass, so a
    // rejected call leaves the previous accepted set intact.
    s.scanParameters = params;
    s.bufferInfo.dwPixelWidth = info.dwPixelWidth;
    s.bufferInfo.dwPixelHeight = info.dwPixelHeight;
    s.bufferInfo.dwBytesPerLine = info.dwBytesPerLine;
    // Both values are set: acceptedPageLines is the baseline that StartScan restores, pageLines is
    // the per-page value the read-ahead may shorten.
    s.acceptedPageLines = pageLines;
    s.pageLines = pageLines;
    s.parametersAccepted = 1;
    if (m_pLog)
        m_pLog->LogMessage(u"SetScannerParameters - Passed in:w=%d h=%d Saved: w=%d h=%d", params.dwWidth,
                           params.dwLength, s.scanParameters.dwWidth, s.scanParameters.dwLength);
    return trace = S_OK;
}

// ---- scan start ----

HRESULT CGlyxoRestScanner::SendRestParams(const SessionState& s) {
    // Writes the session's accepted parameters into the engine's scan job; the caller must hold
    // the engine lock.
    static const WCHAR* const kFunction = u"CGlyxoRestScanner::SendRestParams";
    const SCANNER_PARAMETERS& p = s.scanParameters;
    if (m_pLog) m_pLog->LogMessage(u"%s T_SHARPSMOOTH=%d", kFunction, 128);
    if (!m_pEngine) return E_FAIL;
    QVDeviceModel::IScanJob* job = nullptr;
    const HRESULT hr = m_pEngine->GetScanJob(&job);
    // A successful call that hands back no job yields E_POINTER.
    if (FAILED(hr) || !job) return FAILED(hr) ? hr : E_POINTER;

    const bool feeder = p.wScanMethod == 1;
    const bool color = p.dwScanMode == SCAN_MODE_COLOR, grey = p.dwScanMode == SCAN_MODE_GREYSCALE;
    const COMPRESSION_CAPABILITIES& cc = s.compressionCapabilities;
    // JPEG is chosen only for colour or grey, when the session selected JPEG and the capabilities
    // do not exclude it for that mode.
    const bool jpeg = (color || grey) && (s.compressionType & T_COMPRESS_JPEG) &&
                      !((color ? cc.dwExcludeColorCompressionTypes : cc.dwExcludeGreyscaleCompressionTypes) &
                        T_COMPRESS_JPEG);
    // Colour gives colour space 3, grey 2, black-and-white 1, and any other mode falls back to 3.
    const LONG colorSpace = color ? 3 : grey ? 2 : p.dwScanMode == SCAN_MODE_BW ? 1 : 3;
    const bool toneMap = (p.dwScanOptions & T_TONEMAP_PARAMETERS) != 0;

    job->set_InputSourceType(feeder ? 2 : 1);
    job->set_XResolution(p.wXResolution);
    job->set_YResolution(p.wYResolution);
    job->set_XStart(static_cast<LONG>(p.dwLeft));
    job->set_YStart(static_cast<LONG>(p.dwTop));
    job->set_Width(static_cast<LONG>(p.dwWidth));
    // A duplex feeder job asks for the feeder's maximum duplex height instead of the requested
    // length; the read-ahead later cuts the page to the requested lines.
    job->set_Height(static_cast<LONG>(feeder && s.duplex ? s.feederRecord.dwDuplexMaximumHeight : p.dwLength));
    job->set_Format(jpeg ? 2 : 1);
    job->set_CompressionQFactor(0);
    job->set_ColorSpace(colorSpace);
    // Bit depth 1 goes with colour space 1 only; every other colour space is sent as 2.
    job->set_BitDepth(colorSpace == 1 ? 1 : 2);
    job->set_GrayRendering(1);
    job->set_ToneMapGamma(1000);
    // Tone-map values scale the 0 to 255 byte onto 0 to about 2000, e.g. 128 gives 1000, the same
    // value sent when tone mapping is off.
    job->set_ToneMapBrightness(toneMap ? p.tonemap.byBrightness * 2000 / 256 : 1000);
    job->set_ToneMapContrast(toneMap ? p.tonemap.byContrast * 2000 / 256 : 1000);
    job->set_ToneMapHighlite(179);
    job->set_ToneMapShadow(25);
    job->set_SharpeningLevel(128);
    job->set_NoiseRemoval(0);
    // A threshold is only set for colour space 1; it is 128 unless the client enabled its own
    // threshold.
    if (colorSpace == 1)
        job->set_ToneMapThreshold(
            static_cast<LONG>((p.dwScanOptions & T_BW_THRESHOLD) ? DeviceThreshold(p.dwBWThreshold) : 128));
    // Content defaults to 2 for the feeder and 1 for the flatbed; the client's choice overrides it
    // only when the flatbed capabilities list content-type support.
    LONG content = feeder ? 2 : 1;
    if (s.flatbedCapabilities.dwScanOptionsSupported & T_CONTENT_TYPE) {
        if (p.byContentType == T_CONTENT_PHOTO) {
            content = 1;
            if (m_pLog) m_pLog->LogText(u"T_CONTENT_TYPE supported, Photo content specified");
        } else if (p.byContentType == T_CONTENT_DOCUMENT) {
            content = 2;
            if (m_pLog) m_pLog->LogText(u"T_CONTENT_TYPE supported, Document content specified");
        } else if (m_pLog) {
            m_pLog->LogMessage(u"invalid content type %d specified, defaulting content to %s", p.byContentType,
                               content == 2 ? u"Document" : u"Photo");
        }
    }
    job->set_ContentType(content);
    // Releases the job taken at the top of this method; the returned hr is the GetScanJob success
    // code.
    m_pEngine->ReleaseScanJob();
    return hr;
}

// Grows only: memory is reused when it already holds at least the requested bytes. A request for 0
// allocates one byte so the pointer is non-null.
BYTE* CGlyxoRestScanner::KeptBuffer::Reserve(size_t bytes) {
    if (bytes > size || !data) {
        // The old memory is freed before the new allocation, so the two never coexist; on failure
        // the buffer is left empty with size 0.
        data.reset();
        size = 0;
        data.reset(new (std::nothrow) BYTE[bytes ? bytes : 1]);
        if (!data) return nullptr;
        size = bytes;
    }
    return data.get();
}

void CGlyxoRestScanner::KeptBuffer::Release() {
    data.reset();
    size = 0;
}

// Forgets the current back side without freeing the kept memory, so the next page can reuse it.
void CGlyxoRestScanner::FreeBackSide() {
    m_pBackSideBuffer = nullptr;
    m_backSideBytes = 0;
}

// Frees both kept buffers as well; the back-side pointer must be cleared first since it points
// into them.
void CGlyxoRestScanner::ReleaseBackSideMemory() {
    FreeBackSide();
    m_backSideMemory.Release();
    m_backSideTransfer.Release();
}

// Reads the whole back side into kept memory before the client asks for any row, turning it by 180
// degrees; ReadScanEx then serves the rows from the buffer. The caller holds the engine and state
// locks.
HRESULT CGlyxoRestScanner::ReadBackSideAhead(SessionState& s, QVDeviceModel::IScanJob* job, ULONG* pdwErrorCode) {
    const SCANNER_PARAMETERS& p = s.scanParameters;
    LONG yResolution = 0, colorSpace = 0;
    job->get_YResolution(&yResolution);
    job->get_ColorSpace(&colorSpace);
    const ULONG B = s.deviceBytesPerLine;
    // The back side is sized for the feeder's maximum duplex height, e.g. height 4200 at 200 gives
    // L = 2800 lines.
    const uint64_t L = yResolution > 0 ? uint64_t(s.feederRecord.dwDuplexMaximumHeight) * uint64_t(yResolution) / 300 : 0;
    const uint64_t total = L * B;
    const uint64_t pixels =
        (p.dwScanOptions & T_PIXELCOORDINATES) ? p.dwWidth : uint64_t(p.wXResolution) * p.dwWidth / 300;

    FreeBackSide();
    // The device's line length is checked before anything is sized from it: a line longer than
    // the client's stride is refused by every read anyway, and would size the buffer at will.
    const ULONG D = s.bufferInfo.dwBytesPerLine;
    // B is the device stride and D the client stride; every failure path here clears the buffered
    // flag and releases the scan job.
    if (B > D) {
        if (m_pLog) m_pLog->LogMessage(u"Error: BytesPerLine mismatch Src=%d > Dest=%d", B, D);
        *pdwErrorCode = GERR_INVALID_PARAMETER;
        m_bBackSideBuffered = false;
        m_pEngine->ReleaseScanJob();
        return E_FAIL;
    }
    // The buffer reads as zero-filled wherever the page leaves it unwritten: the lines a short
    // back side does not reach are cleared once the page has ended (every line it reaches is
    // written whole), so that no earlier page's bytes remain in kept memory.
    BYTE* transfer = nullptr;
    // Nothing is reserved for an empty back side or one above kMaxBackSideBytes, which makes the
    // check below fail with out-of-memory.
    if (L > 0 && total <= kMaxBackSideBytes) {
        m_pBackSideBuffer = m_backSideMemory.Reserve(static_cast<size_t>(total));
        transfer = m_backSideTransfer.Reserve(size_t(kReadAheadLines) * B);
    }
    if (!m_pBackSideBuffer || !transfer) {
        if (m_pLog) m_pLog->LogText(kErrorLevel, u"memory allocation failure for backside pages");
        *pdwErrorCode = GERR_OUT_OF_MEMORY;
        ReleaseBackSideMemory();
        m_bBackSideBuffered = false;
        m_pEngine->ReleaseScanJob();
        return E_FAIL;
    }
    m_backSideBytes = static_cast<size_t>(total);

    const DWORD begin = GetTickCount();
    uint64_t remaining = L, lineRead = 0;
    HRESULT result = S_OK;
    while (remaining > 0) {
        // Each pass asks for at most 128 lines, or fewer for the last chunk; n*B cannot overflow
        // because L*B was bounded above.
        const ULONG n = static_cast<ULONG>(std::min<uint64_t>(remaining, kReadAheadLines));
        if (m_pLog) m_pLog->LogMessage(u"Starting duplex m_pRestScan->ReadScan lines =%d, bytes=%d", n, n * B);
        ULONG bytesRead = 0;
        const HRESULT hr = m_pEngine->ReadScan(transfer, n * B, &bytesRead);
        // Only whole lines count; a partial line at the end of a read is dropped.
        const ULONG k = std::min(bytesRead, n * B) / B;
        if (m_pLog)
            m_pLog->LogMessage(u" .. Done, result hr=0x%08X, bytesRead=%d (%d lines), tick=%d", hr, bytesRead, k,
                               GetTickCount() - begin);
        // A cancel is checked first and wins over any engine result; failures come next, then an
        // empty or S_FALSE read as the end of page.
        if (m_bCancelRequested) {
            if (m_pLog) m_pLog->LogText(u"A cancel has been received");
            *pdwErrorCode = GERR_CANCEL_PRESSED;
        } else if (FAILED(hr)) {
            MapHResultToError(hr, pdwErrorCode);
        } else if (bytesRead == 0 || hr == S_FALSE) {
            if (m_pLog) m_pLog->LogText(u"Duplex: End of ScanData to Read (ReadScan returns S_FALSE)");
            *pdwErrorCode = GERR_SCANNER_END_OF_PAGE;
        }
        // The lines just read are still turned into the buffer before any failure is acted on.
        remaining -= k;
        // The k lines turned by 180 degrees: read line j goes to buffer line L - 1 - j.
        for (ULONG i = 0; i < k; ++i, ++lineRead)
            TurnLine(transfer + size_t(i) * B, m_pBackSideBuffer + size_t(L - 1 - lineRead) * B, B, colorSpace,
                     pixels);
        // A cancel seen with a successful read ends the read-ahead too.
        if (*pdwErrorCode == GERR_CANCEL_PRESSED || (hr != S_OK && *pdwErrorCode != GERR_SCANNER_END_OF_PAGE)) {
            if (m_pLog) m_pLog->LogText(u"Duplex page failed scan, releasing scan job.");
            m_pEngine->ReleaseScanJob();
            FreeBackSide();
            m_bBackSideBuffered = false;
            result = E_FAIL;
            break;
        }
        if (*pdwErrorCode == GERR_SCANNER_END_OF_PAGE) {
            // A short back side: its lines sit at the buffer's end, the lines before them are
            // the buffer's zero fill.
            const uint64_t requested = uint64_t(p.dwLength) * uint64_t(yResolution) / 300;
            // The page is cut to the requested length when the back side was longer.
            s.pageLines = static_cast<ULONG>(std::min<uint64_t>(requested, L - remaining));
            s.backSideStart = static_cast<ULONG>(remaining * B);
            std::memset(m_pBackSideBuffer, 0, static_cast<size_t>(remaining * B));
            if (m_pLog) m_pLog->LogMessage(u"Backside lines = %d", s.pageLines);
            *pdwErrorCode = GERR_NONE;
            break;
        }
    }
    // When all L lines arrive without an end-of-page the page keeps the accepted page lines and
    // starts at byte 0; the scan job stays held on success.
    return result;
}

// Refuses a raw page whose device line cannot hold one row of its own pixels; any other format is
// accepted without this check.
bool CGlyxoRestScanner::DeviceLineHoldsItsPixels(const SCANNER_PARAMETERS& p, QVDeviceModel::IScanJob* job,
                                                 ULONG bytesPerLine) {
    static const WCHAR* const kFunction = u"CGlyxoRestScanner::StartScan";
    if (bytesPerLine == 0) {
        // Nothing could be divided into lines.
        if (m_pLog) m_pLog->LogMessage(kErrorLevel, u"%s the device's line length is 0", kFunction);
        return false;
    }
    // A raw page's line holds the page's own pixels at the mode's bits per pixel; a shorter one
    // would shear every row (a JPEG page's rows are checked against its frame when they are
    // decoded). A line longer than that, or shorter than the client's, is padded as it comes.
    LONG format = 0;
    ULONG width = 0;
    job->get_Format(&format);
    job->get_ImageWidth(&width);
    if (format != 1) return true;
    const ULONG bpp = BitsPerPixel(p.dwScanMode, p.byBitsPerChannel);
    // Bytes needed for one row, rounded up, e.g. 2550 pixels at 24 bits need 7650 bytes and at 1
    // bit need 319.
    const uint64_t needed = (uint64_t(width) * bpp + 7) / 8;
    if (bytesPerLine >= needed) return true;
    if (m_pLog)
        m_pLog->LogMessage(kErrorLevel,
                           u"%s the device announces lines of %lu bytes; its page of %lu pixels at %lu bits per "
                           u"pixel needs %I64u bytes a line",
                           kFunction, bytesPerLine, width, bpp, static_cast<ULONGLONG>(needed));
    return false;
}

// Starts one page: resets the per-page state, sends the parameters, starts the engine and, for a
// duplex back side, reads the whole page ahead. The engine lock is taken before the state lock,
// the same order as in ReadScanEx and StopScan.
STDMETHODIMP CGlyxoRestScanner::StartScan(ULONG hSession, ULONG* pdwErrorCode) {
    static const WCHAR* const kFunction = u"CGlyxoRestScanner::StartScan";
    // Clears any earlier cancel before anything else, so a cancel only affects the page it arrives
    // during.
    m_bCancelRequested = false;
    CHRESULT2 trace(m_pLog, kFunction, hSession, pdwErrorCode, 0);
    if (!pdwErrorCode) return trace = E_POINTER;
    *pdwErrorCode = GERR_NONE;
    ScannerSessionRef session = CheckSession(hSession, true, pdwErrorCode);
    if (!session) return trace = E_FAIL;
    CAutoCriticalSection guard(&m_engineSection);
    CAutoCriticalSection state(&session->StateSection());
    SessionState& s = session->State();
    if (!s.parametersAccepted) {
        if (m_pLog) m_pLog->LogMessage(u"%s no scan parameters were accepted", kFunction);
        *pdwErrorCode = GERR_INVALID_PARAMETER;
        return trace = E_FAIL;
    }
    const SCANNER_PARAMETERS& p = s.scanParameters;
    s.linePosition = static_cast<ULONG>(uint64_t(p.wYResolution) * p.dwTop / 300);
    m_iFeederScan = p.wScanMethod == 1 ? 1 : 0;
    const bool duplexPage = m_iFeederScan && s.duplex;
    // Every page starts from the accepted set's page lines and the buffer's start.
    s.pageLines = s.acceptedPageLines;
    s.backSideStart = 0;
    s.linesDelivered = 0;
    s.deviceBytesPerLine = 0;
    FreeBackSide();
    m_bBackSideBuffered = false;

    if (!m_pEngine) {
        if (m_pLog) m_pLog->LogText(u"StartScan - m_pRestScan is null - return E_FAIL");
        return trace = E_FAIL;
    }
    QVDeviceModel::IScanJob* job = nullptr;
    // The job is taken here and released on every failure path below; on success it stays held for
    // reading and StopScan releases it.
    if (FAILED(m_pEngine->GetScanJob(&job)) || !job) {
        if (m_pLog) m_pLog->LogText(u"StartScan - pIScanJob is null - return E_FAIL");
        return trace = E_FAIL;
    }
    if (m_pLog) m_pLog->LogMessage(u"StartScan - Params: w=%d h=%d", p.dwWidth, p.dwLength);
    HRESULT hr = SendRestParams(s);
    if (FAILED(hr)) {
        if (m_pLog) m_pLog->LogMessage(u"StartScan - Failed SendRestParams - return hr=0x%08X", hr);
        m_pEngine->ReleaseScanJob();
        return trace = hr;
    }
    if (m_iFeederScan) {
        job->set_AdfOptions(duplexPage, m_bSinglePageFlow);
        if (m_pLog)
            m_pLog->LogMessage(u"StartScan: pIScanJob->set_AdfOptions duplex=%d singlepage=%d", duplexPage ? 1 : 0,
                               m_bSinglePageFlow ? 1 : 0);
    }
    hr = m_pEngine->StartScan();
    // An S_FALSE start is treated as a cancel, so it maps to GERR_CANCEL_PRESSED.
    if (hr == S_FALSE) hr = kScanCancelled;
    if (FAILED(hr)) {
        MapHResultToError(hr, pdwErrorCode);
        m_pEngine->ReleaseScanJob();
        return trace = hr;
    }
    // In a duplex feeder job only pages whose engine page number is even are read ahead and
    // turned; odd pages are read straight from the engine.
    m_bBackSideBuffered = duplexPage && (m_pEngine->GetPageNumber() % 2 == 0);
    job->set_InputSourceType(m_iFeederScan ? 2 : 1);
    ULONG bytesPerLine = 0;
    hr = job->get_BytesPerLine(&bytesPerLine);
    // Stored even when the query failed, so ReadScanEx refuses to read while this is 0.
    s.deviceBytesPerLine = bytesPerLine;
    if (SUCCEEDED(hr) && !DeviceLineHoldsItsPixels(p, job, bytesPerLine)) {
        // The page is given up before any row, also before a back side is read ahead: none of
        // its rows could be told apart.
        *pdwErrorCode = GERR_UNKNOWN;
        m_bBackSideBuffered = false;
        m_pEngine->ReleaseScanJob();
        return trace = E_FAIL;
    }
    // A failed stride query is returned as is, and a page that is not read ahead is finished here
    // with the job still held.
    if (FAILED(hr) || !m_bBackSideBuffered) return trace = hr;
    return trace = ReadBackSideAhead(s, job, pdwErrorCode);
}

// ---- page reading and scan stop ----

STDMETHODIMP CGlyxoRestScanner::ReadScan(ULONG hSession, BYTE* pbyBuffer, ULONG dwBytes, ULONG* pdwErrorCode) {
    // Same as ReadScanEx, but the count of bytes delivered is not passed back.
    if (!pbyBuffer || !pdwErrorCode) return E_POINTER;
    ULONG bytesRead = 0;
    return ReadScanEx(hSession, pbyBuffer, dwBytes, &bytesRead, pdwErrorCode);
}

// Fills the client's buffer with whole lines at the client stride D, taken from the back-side
// buffer or straight from the engine at the device stride S. Every byte not covered by a delivered
// line is set to 0xFF.
STDMETHODIMP CGlyxoRestScanner::ReadScanEx(ULONG hSession, BYTE* pbyBuffer, ULONG dwBytes, ULONG* pdwBytesRead,
                                           ULONG* pdwErrorCode) {
    static const WCHAR* const kFunction = u"CGlyxoRestScanner::ReadScanEx";
    CHRESULT2 trace(m_pLog, kFunction, hSession, pdwErrorCode, 0);
    if (!pbyBuffer || !pdwBytesRead || !pdwErrorCode) return trace = E_POINTER;
    *pdwErrorCode = GERR_NONE;
    *pdwBytesRead = 0;
    ScannerSessionRef session = CheckSession(hSession, true, pdwErrorCode);
    if (!session) return trace = E_FAIL;
    CAutoCriticalSection guard(&m_engineSection);
    CAutoCriticalSection state(&session->StateSection());
    SessionState& s = session->State();
    const ULONG D = s.bufferInfo.dwBytesPerLine;
    const ULONG S = s.deviceBytesPerLine;
    // Both strides must exist: D from accepted parameters and S from a started page.
    if (D == 0 || S == 0) {
        if (m_pLog) m_pLog->LogMessage(u"%s no line length: scan parameters or scan start missing", kFunction);
        *pdwErrorCode = GERR_INVALID_PARAMETER;
        return trace = E_FAIL;
    }
    // Requests must be whole client lines, e.g. with D = 7650 a request of 15300 asks for 2 lines.
    if (dwBytes % D != 0) {
        if (m_pLog) m_pLog->LogMessage(u"%s mismatch scan lines", kFunction);
        *pdwErrorCode = GERR_INVALID_PARAMETER;
        return trace = E_FAIL;
    }
    ULONG count = dwBytes / D;
    bool pageEnd = false;
    // Feeder reads are cut at the page's lines, e.g. pageLines 2200, 2150 delivered and 100 asked
    // gives 50 lines and an end of page.
    if (m_iFeederScan && uint64_t(s.linesDelivered) + count > s.pageLines) {
        count = s.pageLines > s.linesDelivered ? s.pageLines - s.linesDelivered : 0;
        pageEnd = true;
    }
    // The client's buffer reads as filled with 0xFF wherever no line lands: the lines are read
    // straight into it, spread to the client's stride, and only what they leave is filled.
    if (D < S) {
        if (m_pLog) m_pLog->LogMessage(u"Error: BytesPerLine mismatch Src=%d > Dest=%d", S, D);
        std::memset(pbyBuffer, 0xFF, dwBytes);
        *pdwErrorCode = GERR_INVALID_PARAMETER;
        return trace = E_FAIL;
    }

    HRESULT hr = S_OK;
    // A back side read ahead is served from kept memory without calling the engine.
    if (m_iFeederScan && s.duplex && m_bBackSideBuffered) {
        if (!m_pBackSideBuffer) {
            std::memset(pbyBuffer, 0xFF, dwBytes);
            *pdwErrorCode = GERR_OUT_OF_MEMORY;
            return trace = E_FAIL;
        }
        if (m_bCancelRequested) {
            if (m_pLog) m_pLog->LogText(u"A cancel has been received - from user");
            std::memset(pbyBuffer, 0xFF, dwBytes);
            *pdwErrorCode = GERR_CANCEL_PRESSED;
            return trace = E_FAIL;
        }
        // No more lines than the buffer holds after the page's start.
        const uint64_t held = m_backSideBytes > s.backSideStart ? (m_backSideBytes - s.backSideStart) / S : 0;
        const uint64_t available = held > s.linesDelivered ? held - s.linesDelivered : 0;
        if (count > available) {
            count = static_cast<ULONG>(available);
            pageEnd = true;
        }
        const BYTE* from = m_pBackSideBuffer + s.backSideStart + size_t(S) * s.linesDelivered;
        if (D == S) {
            std::memcpy(pbyBuffer, from, size_t(count) * S);
        } else {
            // Each line is padded from S to D bytes with 0xFF.
            for (ULONG i = 0; i < count; ++i) {
                std::memcpy(pbyBuffer + size_t(i) * D, from + size_t(S) * i, S);
                std::memset(pbyBuffer + size_t(i) * D + S, 0xFF, D - S);
            }
        }
    } else {
        if (m_pLog) m_pLog->LogMessage(u"Starting m_pRestScan->ReadScan bytesRequesting=%d", count * S);
        ULONG bytesRead = 0;
        // count*S cannot exceed dwBytes, since count is at most dwBytes/D and S is at most D here.
        hr = m_pEngine ? m_pEngine->ReadScan(pbyBuffer, count * S, &bytesRead) : E_FAIL;
        // A larger count reported by the engine is clipped to what was requested.
        bytesRead = std::min(bytesRead, count * S);
        if (m_pLog) m_pLog->LogMessage(u"Finished m_pRestScan->ReadScan bytesRead=%d hr=0x%08X", bytesRead, hr);
        if (m_bCancelRequested) {
            if (m_pLog) m_pLog->LogText(u"A cancel has been received - from user");
            std::memset(pbyBuffer, 0xFF, dwBytes);
            *pdwErrorCode = GERR_CANCEL_PRESSED;
            return trace = E_FAIL;
        }
        if (FAILED(hr)) {
            MapHResultToError(hr, pdwErrorCode);
            std::memset(pbyBuffer, 0xFF, dwBytes);
            return trace = E_FAIL;
        }
        // An empty or S_FALSE read marks the end of page; lines delivered with it are still passed
        // on.
        if (bytesRead == 0 || hr == S_FALSE) {
            if (m_pLog) m_pLog->LogText(u"End of ScanData to Read");
            pageEnd = true;
        }
        count = bytesRead / S;
        // From the last line back, so that no line is overwritten before it has moved.
        if (D != S) {
            for (ULONG i = count; i-- > 0;) {
                std::memmove(pbyBuffer + size_t(i) * D, pbyBuffer + size_t(i) * S, S);
                std::memset(pbyBuffer + size_t(i) * D + S, 0xFF, D - S);
            }
        }
    }
    // The lines not delivered, and any part of a line read beyond them.
    std::memset(pbyBuffer + size_t(count) * D, 0xFF, dwBytes - size_t(count) * D);
    s.linesDelivered += count;
    s.linePosition += count;
    *pdwBytesRead = D * count;
    // A feeder end of page is returned as E_FAIL with GERR_SCANNER_END_OF_PAGE, yet *pdwBytesRead
    // still counts the lines delivered with it.
    if (m_iFeederScan && pageEnd) {
        *pdwErrorCode = GERR_SCANNER_END_OF_PAGE;
        return trace = E_FAIL;
    }
    return trace = hr;
}

// Ends the page: the engine is stopped and its scan job released, and the back side is forgotten
// while its memory is kept for the next page.
STDMETHODIMP CGlyxoRestScanner::StopScan(ULONG hSession, ULONG* pdwErrorCode) {
    CHRESULT2 trace(m_pLog, u"CGlyxoRestScanner::StopScan", hSession, pdwErrorCode, 0);
    if (!pdwErrorCode) return trace = E_POINTER;
    *pdwErrorCode = GERR_NONE;
    ScannerSessionRef session = CheckSession(hSession, true, pdwErrorCode);
    if (!session) return trace = E_FAIL;
    CAutoCriticalSection guard(&m_engineSection);
    CAutoCriticalSection state(&session->StateSection());
    SessionState& s = session->State();
    HRESULT hr = S_OK;
    if (m_pEngine) {
        BYTE frontPanelCancel = 0;
        // The flush flag is set only for a duplex feeder page delivered to its last line without a
        // cancel.
        const BOOL flush = s.linesDelivered >= s.pageLines && m_iFeederScan && s.duplex && !m_bCancelRequested;
        hr = m_pEngine->StopScan(&frontPanelCancel, flush);
        if (m_pLog) m_pLog->LogMessage(u"Finished m_pRestScan->StopScan hr=0x%08X", hr);
        if (m_bCancelRequested) {
            if (m_pLog) m_pLog->LogText(u"A cancel has been received - from user");
            *pdwErrorCode = GERR_CANCEL_PRESSED;
        } else if (FAILED(hr)) {
            MapHResultToError(hr, pdwErrorCode);
        }
        m_pEngine->ReleaseScanJob();
    }
    FreeBackSide();
    m_bBackSideBuffered = false;
    // Any driver error code set above turns the result into E_FAIL, even when the engine's stop
    // succeeded.
    return trace = (*pdwErrorCode != GERR_NONE ? E_FAIL : hr);
}

// ---- feeder control ----

STDMETHODIMP CGlyxoRestScanner::SetADFOptions(ULONG hSession, ULONG dwADFOptionsSelected, ULONG* pdwErrorCode) {
    CHRESULT2 trace(m_pLog, u"CGlyxoRestScanner::SetADFOptions", hSession, pdwErrorCode, 0);
    if (!pdwErrorCode) return trace = E_POINTER;
    *pdwErrorCode = GERR_NONE;
    ScannerSessionRef session = CheckSession(hSession, true, pdwErrorCode);
    if (!session) return trace = E_FAIL;
    {
        CAutoCriticalSection state(&session->StateSection());
        // The duplex choice is stored per session and read by StartScan and SendRestParams.
        session->State().duplex = (dwADFOptionsSelected & T_ADF_DUPLEX) ? 1 : 0;
        session->State().duplexChosen = 1;
    }
    if ((dwADFOptionsSelected & T_ADF_DUPLEX) && m_pLog) m_pLog->LogText(u"SetADFOptions: Duplex is TRUE");
    if (dwADFOptionsSelected & T_ADF_SINGLEPAGE_FLOW) {
        m_bSinglePageFlow = true;
        if (m_pLog) m_pLog->LogText(u"SetADFOptions: SINGLE PAGE FLOW");
    }
    // Checked after the single-page bit, so when both bits are given multi-page flow wins; with
    // neither the previous flow setting stays.
    if (dwADFOptionsSelected & T_ADF_MULTIPAGE_FLOW) {
        m_bSinglePageFlow = false;
        if (m_pLog) m_pLog->LogText(u"SetADFOptions: MULTI PAGE FLOW");
    }
    return trace = S_OK;
}

// Ready only when the engine sets the ready byte and returns exactly S_OK; a not-ready device with
// S_OK, or no engine, gives GERR_UNKNOWN and E_FAIL.
STDMETHODIMP CGlyxoRestScanner::ADFIsReady(ULONG hSession, BYTE* pbIsReady, ULONG* pdwErrorCode) {
    CHRESULT2 trace(m_pLog, u"CGlyxoRestScanner::ADFIsReady", hSession, pdwErrorCode, 0);
    if (!pbIsReady || !pdwErrorCode) return trace = E_POINTER;
    *pbIsReady = 0;
    *pdwErrorCode = GERR_NONE;
    if (!CheckSession(hSession, true, pdwErrorCode)) return trace = E_FAIL;
    CAutoCriticalSection guard(&m_engineSection);
    BYTE ready = 0;
    HRESULT hr2 = m_pEngine ? m_pEngine->IsAdfReady(&ready) : S_OK;
    if (m_pLog) m_pLog->LogMessage(u"Result of m_pRestScan->IsAdfReady bADFReady=%d hr2=0x%08X", ready, hr2);
    HRESULT hr = S_OK;
    if (ready && hr2 == S_OK) {
        *pbIsReady = 1;
    } else {
        const WCHAR* text = u"CGlyxoRestScanner::ADFIsReady - Unknown Error";
        ULONG code = GERR_UNKNOWN;
        hr = E_FAIL;
        switch (hr2) {
        case kScanAdfCoverOpen:
            text = u"CGlyxoRestScanner::ADFIsReady - ADF Cover Open";
            code = GERR_ADF_HATCH_OPEN;
            break;
        case kScanAdfPickFailure:
            text = u"CGlyxoRestScanner::ADFIsReady - ADF Pick Failure";
            code = GERR_ADF_PICK_FAILED;
            break;
        case kScanAdfJam:
            text = u"CGlyxoRestScanner::ADFIsReady - ADF Paper Jam";
            code = GERR_ADF_JAMMED;
            break;
        // An empty feeder is the only not-ready case returned as success, with GERR_ADF_EMPTY in
        // the error code.
        case kScanAdfEmpty:
            text = u"CGlyxoRestScanner::ADFIsReady - ADF Empty";
            code = GERR_ADF_EMPTY;
            hr = S_OK;
            break;
        case kScanUnspecified:
            text = u"CGlyxoRestScanner::ADFIsReady - Unspecified Error";
            break;
        case kScanBusy:
            text = u"CGlyxoRestScanner::ADFIsReady - ADF Busy Scanning or Feeding Pages";
            code = GERR_RESERVE_BUSY;
            break;
        default:
            break;
        }
        if (m_pLog) m_pLog->LogText(text);
        *pdwErrorCode = code;
    }
    if (m_pLog) m_pLog->LogMessage(u"ADF Is Ready: %s", *pbIsReady ? u"TRUE" : u"FALSE");
    return trace = hr;
}

STDMETHODIMP CGlyxoRestScanner::ADFStartJob(ULONG hSession, ULONG* pdwErrorCode) {
    CHRESULT2 trace(m_pLog, u"CGlyxoRestScanner::ADFStartJob", hSession, pdwErrorCode, 0);
    if (!pdwErrorCode) return trace = E_POINTER;
    *pdwErrorCode = GERR_NONE;
    if (!CheckSession(hSession, true, pdwErrorCode)) return trace = E_FAIL;
    CAutoCriticalSection guard(&m_engineSection);
    if (m_pEngine) m_pEngine->StartAdfJob();
    return trace = S_OK;
}

STDMETHODIMP CGlyxoRestScanner::ADFEndJob(ULONG hSession, ULONG* pdwErrorCode) {
    CHRESULT2 trace(m_pLog, u"CGlyxoRestScanner::ADFEndJob", hSession, pdwErrorCode, 0);
    if (!pdwErrorCode) return trace = E_POINTER;
    *pdwErrorCode = GERR_NONE;
    if (!CheckSession(hSession, true, pdwErrorCode)) return trace = E_FAIL;
    CAutoCriticalSection guard(&m_engineSection);
    // The engine's return value is ignored, so the call reports success once the session is valid.
    if (m_pEngine) m_pEngine->EndAdfJob();
    // No back side is read before the next feeder job starts (one still being handed out keeps
    // its buffer, which then goes with the object).
    if (!m_pBackSideBuffer) ReleaseBackSideMemory();
    return trace = S_OK;
}

STDMETHODIMP CGlyxoRestScanner::ADF2PaperFeed(ULONG hSession, ULONG* pdwLength, ULONG* pdwErrorCode) {
    static const WCHAR* const kFunction = u"CGlyxoRestScanner::ADF2PaperFeed";
    CHRESULT2 trace(m_pLog, kFunction, hSession, pdwErrorCode, 0);
    if (!pdwLength || !pdwErrorCode) return trace = E_POINTER;
    *pdwLength = 0;
    *pdwErrorCode = GERR_NONE;
    if (!CheckSession(hSession, true, pdwErrorCode)) return trace = E_FAIL;
    CAutoCriticalSection guard(&m_engineSection);
    if (!m_pEngine) return trace = S_OK;
    double maxWidth = 0, maxHeight = 0, minWidth = 0, minHeight = 0;
    // Asks the engine for the extents of source 2 and reports the maximum height converted by
    // WholeInches; the extents' HRESULT is returned even if it failed.
    const HRESULT hr = m_pEngine->GetExtents(2, &maxWidth, &maxHeight, &minWidth, &minHeight);
    *pdwLength = static_cast<ULONG>(WholeInches(maxHeight));
    if (m_pLog) m_pLog->LogMessage(u"%s Length is %d", kFunction, *pdwLength);
    return trace = hr;
}

// Unlike the inert methods these validate the session before reporting success.
#define QV_FEEDER_NOOP(name)                                                                 \
    STDMETHODIMP CGlyxoRestScanner::name(ULONG hSession, ULONG* pdwErrorCode) {              \
        CHRESULT2 trace(m_pLog, u"CGlyxoRestScanner::" #name, hSession, pdwErrorCode, 0);    \
        if (!pdwErrorCode) return trace = E_POINTER;                                         \
        *pdwErrorCode = GERR_NONE;                                                           \
        if (!CheckSession(hSession, true, pdwErrorCode)) return trace = E_FAIL;              \
        if (m_pLog) m_pLog->LogText(u"Function does nothing currently");                     \
        return trace = S_OK;                                                                 \
    }
QV_FEEDER_NOOP(ADFPaperFeed)
QV_FEEDER_NOOP(ADFEjectMedia)
#undef QV_FEEDER_NOOP

STDMETHODIMP CGlyxoRestScanner::GetHWDuplexToggleState(ULONG, BYTE* pbyState, ULONG* pdwErrorCode) {
    if (!pbyState || !pdwErrorCode) return E_POINTER;
    *pbyState = 0;
    *pdwErrorCode = GERR_NONE;
    return S_OK;
}

STDMETHODIMP CGlyxoRestScanner::SetHWDuplexToggleState(ULONG, BYTE, ULONG* pdwErrorCode) {
    if (!pdwErrorCode) return E_POINTER;
    *pdwErrorCode = GERR_NONE;
    return S_OK;
}

// ---- compression setters ----

namespace {

// True when value has exactly one bit set and that bit is among supported, e.g. value 4 with
// supported 5 passes, value 5 or 0 fails.
bool OneSharedBit(ULONG value, ULONG supported) {
    return (value & supported) != 0 && (value & (value - 1)) == 0;
}

}  // namespace

// Accepts one compression type the capabilities list; SendRestParams reads it to decide on JPEG.
STDMETHODIMP CGlyxoRestScanner::SetCompressionType(ULONG hSession, ULONG dwType, ULONG* pdwErrorCode) {
    CHRESULT2 trace(m_pLog, u"CGlyxoRestScanner::SetCompressionType", hSession, pdwErrorCode, 0);
    if (!pdwErrorCode) return trace = E_POINTER;
    *pdwErrorCode = GERR_NONE;
    ScannerSessionRef session = CheckSession(hSession, true, pdwErrorCode);
    if (!session) return trace = E_FAIL;
    CAutoCriticalSection state(&session->StateSection());
    if (!OneSharedBit(dwType, session->State().compressionCapabilities.dwTypesOfCompression)) {
        *pdwErrorCode = GERR_INVALID_PARAMETER;
        return trace = E_FAIL;
    }
    session->State().compressionType = dwType;
    if (m_pLog) m_pLog->LogMessage(u"CompressionType = %d (1 = None, 4 = JPEG)", dwType);
    return trace = S_OK;
}

STDMETHODIMP CGlyxoRestScanner::SetCompressionLongevity(ULONG hSession, ULONG dwLongevity, ULONG* pdwErrorCode) {
    CHRESULT2 trace(m_pLog, u"CGlyxoRestScanner::SetCompressionLongevity", hSession, pdwErrorCode, 0);
    if (!pdwErrorCode) return trace = E_POINTER;
    *pdwErrorCode = GERR_NONE;
    ScannerSessionRef session = CheckSession(hSession, true, pdwErrorCode);
    if (!session) return trace = E_FAIL;
    CAutoCriticalSection state(&session->StateSection());
    // Accepts one longevity bit the capabilities list.
    if (!OneSharedBit(dwLongevity, session->State().compressionCapabilities.dwCompressionLongevity)) {
        *pdwErrorCode = GERR_INVALID_PARAMETER;
        return trace = E_FAIL;
    }
    session->State().compressionLongevity = dwLongevity;
    if (m_pLog) m_pLog->LogMessage(u"CompressionLongevity = %d (1 = WireOnly, 2 = PassThru)", dwLongevity);
    return trace = S_OK;
}

STDMETHODIMP CGlyxoRestScanner::SetCompressionOption(ULONG hSession, ULONG dwCompOption, ULONG dwValue,
                                                     ULONG* pdwErrorCode) {
    CHRESULT2 trace(m_pLog, u"CGlyxoRestScanner::SetCompressionOption", hSession, pdwErrorCode, 0);
    if (!pdwErrorCode) return trace = E_POINTER;
    *pdwErrorCode = GERR_NONE;
    ScannerSessionRef session = CheckSession(hSession, true, pdwErrorCode);
    if (!session) return trace = E_FAIL;
    CAutoCriticalSection state(&session->StateSection());
    const COMPRESSION_CAPABILITIES& caps = session->State().compressionCapabilities;
    // Only the JPEG level option is accepted; it must be listed in the capabilities and its value
    // must lie within the minimum and maximum, both inclusive.
    if (!(dwCompOption & caps.dwCompressionOptions) || dwCompOption != T_COMPRESS_OPT_JPEG_LEVEL ||
        dwValue < caps.dwJPEGLevelMinimum || dwValue > caps.dwJPEGLevelMaximum) {
        *pdwErrorCode = GERR_INVALID_PARAMETER;
        return trace = E_FAIL;
    }
    session->State().jpegLevel = dwValue;
    if (m_pLog) m_pLog->LogMessage(u"CompressionOption = JPEGLevel (Value = %d)", dwValue);
    return trace = S_OK;
}
