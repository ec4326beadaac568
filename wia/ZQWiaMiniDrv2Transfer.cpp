// CZQWiaMiniDrv2: the acquisition: the scan settings sent once, then one page after another, each
// written as a BMP stream that the application gives through the WIA 2.0 transfer callback, the
// device's lines converted on the way; a short page completed with white lines, a page of no
// line failed.
#include "wia/ZQWiaMiniDrv2.h"

#include "wia/FunctionTrace.h"
#include "wia/WiaLog.h"
#include "wia/WiaLogLines.h"
#include "wia/WiaServices.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

namespace ZQWIA {

namespace {

// Pages of a feeder acquisition that runs until the feeder is empty.
constexpr LONG kAllPages = 500;
// The longest line the page buffer takes (a 48-bit line of 8.5 inches at 4800 dpi is 245 KB).
constexpr LONG kMaxLineBytes = 16 << 20;
// 54 bytes is the BMP file header (14) plus the info header (40), the part that AdjustBMPHeader
// reads back and rewrites.
constexpr LONG kBmpHeaderBytes = 54;

// Deleter for buffers from CoTaskMemAlloc, so ScanPage's page buffer is freed on every return and
// every exception.
struct TaskMemoryFree {
    void operator()(BYTE* p) const { CoTaskMemFree(p); }
};
using TaskBuffer = std::unique_ptr<BYTE, TaskMemoryFree>;

// The acquisition's is-scanning flag and done event: set when it starts, cleared and set in every
// exit path.
class ScanningScope {
public:
    // The flag is set to 1 and the event reset before any work, so a thread waiting on the event
    // blocks until the acquisition ends.
    ScanningScope(std::atomic<LONG>& flag, HANDLE done) : m_flag(flag), m_done(done) {
        m_flag.exchange(1);
        ResetEvent(m_done);
    }
    // The flag is cleared before the event is set, so a waiter that wakes sees 0.
    ~ScanningScope() {
        m_flag.exchange(0);
        SetEvent(m_done);
    }
    ScanningScope(const ScanningScope&) = delete;
    ScanningScope& operator=(const ScanningScope&) = delete;

private:
    std::atomic<LONG>& m_flag;
    HANDLE m_done;
};

// Writes the value as four little-endian bytes, the byte order of BMP fields. For example, -5 is
// written as FB FF FF FF.
void PutLong(BYTE* at, LONG value) {
    const DWORD bits = static_cast<DWORD>(value);
    for (int i = 0; i < 4; ++i) at[i] = static_cast<BYTE>(bits >> (8 * i));
}

// The little-endian reverse of PutLong, used to read the header fields AdjustBMPHeader needs.
LONG GetLong(const BYTE* at) {
    return static_cast<LONG>(static_cast<DWORD>(at[0]) | static_cast<DWORD>(at[1]) << 8 |
                             static_cast<DWORD>(at[2]) << 16 | static_cast<DWORD>(at[3]) << 24);
}

}  // namespace

// Each of the four members is freed only if it was set, so a record left half filled by
// InitTransferCallbackInfo is still cleaned up.
CZQWiaMiniDrv2::TransferCallbackInfo::~TransferCallbackInfo() {
    if (Params) CoTaskMemFree(Params);
    if (ItemName) SysFreeString(ItemName);
    if (FullItemName) SysFreeString(FullItemName);
    if (Callback) Callback->Release();
}

STDMETHODIMP CZQWiaMiniDrv2::drvAcquireItemData(BYTE* pWiasContext, LONG lFlags, PMINIDRV_TRANSFER_CONTEXT pmdtc,
                                                LONG* plDevErrVal) {
    static const WCHAR* const kName = u"CZQWiaMiniDrv2::drvAcquireItemData";
    DriverLog().ReadSettings();
    FunctionTrace trace(kName);
    // The callback is checked here because InitTransferCallbackInfo queries it without checking.
    if (!pWiasContext || !pmdtc || !plDevErrVal || !pmdtc->pIWiaMiniDrvCallBack) return trace.Return(E_INVALIDARG);
    *plDevErrVal = 0;
    WiaLog(kWiaLogInfo, u"pWiasContext=%p", static_cast<const void*>(pWiasContext));
    // Only download transfers are accepted; any other flags are logged and refused.
    if (!(lFlags & WIA_MINIDRV_TRANSFER_DOWNLOAD)) {
        WiaLog(kWiaLogError, u"%s: Invalid lFlags=0x%x. Expect WIA_MINIDRV_TRANSFER_DOWNLOAD.", kName,
               static_cast<DWORD>(lFlags));
        return trace.Return(E_INVALIDARG);
    }
    // The cancel flag is cleared first, so a cancel left over from an earlier acquisition does not
    // end this one.
    m_CancelSeen.exchange(0);
    // `scanning` is declared before `info` and is destroyed after it, and after EndAcquisition has
    // run in the return statement. The done event is therefore set only once the device has been
    // ended and the callback released.
    ScanningScope scanning(m_IsScanning, m_hAcquisitionDone);
    TransferCallbackInfo info;
    // Exceptions thrown by the service wrappers and by allocation become the HRESULT here, and
    // that HRESULT still passes through EndAcquisition.
    const HRESULT hr = GuardEntryPoint(E_OUTOFMEMORY, WIA_ERROR_EXCEPTION_IN_DRIVER, [&]() -> HRESULT {
        WiaServices::GetImageInformation(pWiasContext, 0, pmdtc);
        DumpTransferContext(pmdtc);
        // For BMP, a width in bytes of 0 means the image information was not filled in, and a
        // negative item size is treated as a file too large.
        if (IsEqualGUID(pmdtc->guidFormatID, WiaImgFmt_BMP)) {
            if (pmdtc->cbWidthInBytes == 0) {
                WiaLog(kWiaLogError, u"%s: pmdtc->cbWidthInBytes not initialized.", kName);
                return E_UNEXPECTED;
            }
            if (pmdtc->lItemSize < 0) {
                WiaLog(kWiaLogError, u"%s: Max file size exceeded.", kName);
                return E_OUTOFMEMORY;
            }
        }
        HRESULT hr = InitTransferCallbackInfo(pWiasContext, pmdtc, info);
        if (FAILED(hr)) return hr;

        BOOL feeder = FALSE, duplex = FALSE;
        LONG pages = 1;
        hr = GetDocumentHandling(pWiasContext, &feeder, &duplex, &pages);
        if (FAILED(hr)) return hr;
        bool allPages = false;
        // The flatbed always scans one page. A feeder with Pages 0 runs up to 500 pages and marks
        // the run as all pages.
        if (!feeder) {
            pages = 1;
        } else if (pages == 0) {
            pages = kAllPages;
            allPages = true;
        }
        // Scan settings are sent once, before the first page.
        hr = SetScanParams(pWiasContext, feeder != FALSE, duplex != FALSE, allPages);
        if (FAILED(hr)) return hr;

        WiaLog(kWiaLogInfo, u"%s: Pages to Scan = %d", kName, static_cast<int>(pages));
        LONG page = 0, morePaper = 0;
        HRESULT result = S_OK;
        while (page < pages) {
            // The host's cancel ends the acquisition, also where the device's answers after it
            // read as an end that went well: a page stopped after a cancel reports no more paper.
            if (m_CancelSeen.load()) break;
            pmdtc->lPage = page;
            // lPage counts from 0 and is set before each page is scanned.
            const HRESULT r = ScanPage(pWiasContext, pmdtc, info, &morePaper);
            result = r;
            if (r == S_OK) {
                ++page;
                WiaLog(kWiaLogInfo, u"%s: Scanned Page %d", kName, static_cast<int>(page));
                // When the feeder is empty after a page, the run ends. It succeeds if it was all
                // pages or the count was reached; otherwise the result is end of media. For
                // example, with 3 pages asked and no paper after page 2, the result is
                // WIA_STATUS_END_OF_MEDIA.
                if (feeder && morePaper == 0) {
                    result = allPages || page >= pages ? S_OK : WIA_STATUS_END_OF_MEDIA;
                    break;
                }
            } else if (r == WIA_STATUS_SKIP_ITEM) {
                ++page;
                WiaLog(kWiaLogInfo, u"%s: Skipped Page %d", kName, static_cast<int>(page));
            } else {
                // S_FALSE and every failure end the loop, and the result keeps that value.
                if (r == S_FALSE) WiaLog(kWiaLogInfo, u"%s: user cancelled the scan.", kName);
                break;
            }
        }
        // A cancel seen at the end overrides S_OK, end of media and failures alike, so the host's
        // cancel is always reported as S_FALSE.
        if (result != S_FALSE && m_CancelSeen.load()) {
            WiaLog(kWiaLogInfo, u"%s: user cancelled the scan.", kName);
            result = S_FALSE;
        }
        return result;
    });
    return trace.Return(EndAcquisition(hr));
}

HRESULT CZQWiaMiniDrv2::EndAcquisition(HRESULT result) {
    // A feeder job with sides or sheets left (a duplex sheet's back side, sheets beyond the pages
    // asked for) stays for the next acquisition when this one took every page it asked for; after
    // a cancel or a failure the scanner keeps nothing of the acquisition.
    IWiaDevControl* control = DevControl();
    if (!control) return result;
    // The device is told the acquisition went well only for a success other than S_FALSE. Without
    // a device control, the result passes through unchanged.
    const HRESULT ended = control->EndAcquisition(SUCCEEDED(result) && result != S_FALSE);
    // A failure to end it is the result of an acquisition that went well; a cancel or an earlier
    // failure stays the result.
    if (FAILED(ended) && SUCCEEDED(result) && result != S_FALSE) return ended;
    return result;
}

HRESULT CZQWiaMiniDrv2::InitTransferCallbackInfo(BYTE* pWiasContext, PMINIDRV_TRANSFER_CONTEXT pmdtc,
                                                 TransferCallbackInfo& info) {
    FunctionTrace trace(u"CZQWiaMiniDrv2::InitTransferCallbackInfo");
    // Both names must exist; a missing name throws before the callback is queried.
    WiaServices::ReadPropStr(pWiasContext, WIA_IPA_ITEM_NAME, &info.ItemName);
    WiaServices::ReadPropStr(pWiasContext, WIA_IPA_FULL_ITEM_NAME, &info.FullItemName);
    const HRESULT hr = pmdtc->pIWiaMiniDrvCallBack->QueryInterface(IID_IWiaMiniDrvTransferCallback,
                                                                   reinterpret_cast<void**>(&info.Callback));
    // A null interface with a success code is treated like a failed query, and the member is
    // cleared so the destructor does not release it.
    if (FAILED(hr) || !info.Callback) {
        info.Callback = nullptr;
        return trace.Return(E_NOINTERFACE);
    }
    info.Params = static_cast<WiaTransferParams*>(CoTaskMemAlloc(sizeof(WiaTransferParams)));
    if (!info.Params) return trace.Return(E_OUTOFMEMORY);
    // The record is zeroed so the transferred-byte count that SendScanData adds to starts at 0.
    std::memset(info.Params, 0, sizeof(WiaTransferParams));
    return trace.Return(S_OK);
}

HRESULT CZQWiaMiniDrv2::ScanPage(BYTE* pWiasContext, PMINIDRV_TRANSFER_CONTEXT pmdtc, TransferCallbackInfo& info,
                                 LONG* morePaper) {
    static const WCHAR* const kName = u"CZQWiaMiniDrv2::ScanPage";
    FunctionTrace trace(kName);
    *morePaper = 0;
    IStream* stream = nullptr;
    HRESULT hr = info.Callback->GetNextStream(0, info.ItemName, info.FullItemName, &stream);
    // Any answer but S_OK, including the application's S_FALSE, is returned unchanged, and
    // drvAcquireItemData ends the loop on it.
    if (hr != S_OK) {
        WiaLog(kWiaLogError, u"%s: GetNextStream failed = hr=0x%x", kName, static_cast<DWORD>(hr));
        if (stream) stream->Release();
        return trace.Return(hr);
    }
    if (!stream) return trace.Return(E_INVALIDARG);
    // Releases the stream on every return after this point.
    struct StreamRelease {
        IStream* s;
        ~StreamRelease() { s->Release(); }
    } release{stream};

    IWiaDevControl* control = DevControl();
    if (!control) return trace.Return(E_UNEXPECTED);
    LONG bufferSize = 0;
    WiaServices::ReadPropLong(pWiasContext, WIA_IPA_BUFFER_SIZE, &bufferSize);
    // W is the transfer's line stride and S is the device's. The page buffer has to hold whole
    // lines of either.
    const LONG W = pmdtc->cbWidthInBytes;
    const LONG S = static_cast<LONG>(m_ScanImageInfo.BytesPerLine);
    if (W <= 0 || S <= 0) return trace.Return(E_UNEXPECTED);
    // Strides above 16 MiB end the page before the buffer is allocated.
    if (W > kMaxLineBytes || S > kMaxLineBytes) {
        WiaLog(kWiaLogError, u"%s: line of %d bytes (device %d) refused", kName, static_cast<int>(W),
               static_cast<int>(S));
        return trace.Return(WIA_ERROR_INVALID_DRIVER_RESPONSE);
    }
    // At least one line of the larger stride, and room for the headers.
    bufferSize = std::max({bufferSize, std::max(W, S), kMaxBmpHeaderSize});
    TaskBuffer buffer(static_cast<BYTE*>(CoTaskMemAlloc(static_cast<SIZE_T>(bufferSize))));
    if (!buffer) throw std::bad_alloc();
    info.Params->lPercentComplete = 0;
    info.Params->ulTransferredBytes = 0;

    LONG headerSize = 0;
    hr = InitBMPHeader(pmdtc, buffer.get(), &headerSize, true, true);
    // The headers are appended first, at 0 percent, before the device is started.
    if (hr == S_OK) hr = SendScanData(info, stream, buffer.get(), static_cast<ULONG>(headerSize), 0);
    // A cancel answered to the header's message ends the page before the device starts.
    if (hr != S_OK) return trace.Return(hr);
    hr = control->ScanStart();
    if (FAILED(hr)) return trace.Return(hr);

    // The page is read up to the smaller of the device's line count and the item's line count.
    const LONG lines = std::min(static_cast<LONG>(m_ScanImageInfo.NumLines), pmdtc->lLines);
    // Whole lines of the larger stride that fit in the buffer. For example, 262144 / 7650 gives 34
    // lines per read.
    LONG perRead = bufferSize / std::max(W, S);
    LONG current = 0;
    bool endOfPage = false;
    HRESULT r = S_OK;
    while (current < lines && !endOfPage) {
        // The last read shrinks to the lines still missing. For example, with 100 lines and 68
        // read, it asks for min(34, 32) = 32.
        perRead = std::min(perRead, lines - current);
        LONG read = 0;
        r = control->ScanRead(buffer.get(), perRead * S, &read);
        // No data is not an error; with nothing read, the loop reads again.
        if (r == kScanReadNoData) {
            r = S_OK;
        } else if (r == kScanReadEndOfPage) {
            // At the end of the page, this read's lines are still converted and sent before the
            // loop stops.
            endOfPage = true;
            r = S_OK;
        } else if (FAILED(r)) {
            // A device failure is reported to the application as device status, and the loop
            // breaks with it.
            SendDeviceStatusMsg(info, r);
        }
        if (r != S_OK) break;
        if (read <= 0) continue;
        // Only whole device lines count. For example, 20000 bytes with S 7650 gives 2 lines, and
        // the trailing partial line is not kept.
        const LONG got = std::min(read, perRead * S) / S;
        current += got;
        // The product is computed in 64 bits so current * 100 cannot overflow. For example, 68 of
        // 100 lines gives 68.
        const LONG percent = static_cast<LONG>(static_cast<int64_t>(current) * 100 / lines);
        WiaLog(kWiaLogInfo, u"%s: currentLine=%d LinesActual=%d", kName, static_cast<int>(current),
               static_cast<int>(got));
        // The lines are converted in place to the transfer's stride, so got * W bytes are sent.
        ConvertScanLines(buffer.get(), got, pmdtc);
        r = SendScanData(info, stream, buffer.get(), static_cast<ULONG>(got) * static_cast<ULONG>(W), percent);
        if (r != S_OK) break;
    }
    // An application cancel answered to a progress message cancels the device scan before it is
    // stopped.
    if (r == S_FALSE) control->ScanCancel();
    // Every page whose ScanStart succeeded reaches ScanStop, which also gives the paper answer.
    const HRESULT stopped = control->ScanStop(morePaper);
    // A failure to stop replaces only a clean result.
    if (FAILED(stopped) && r == S_OK) r = stopped;

    if (current < pmdtc->lLines) {
        // A page of no line is no page: white lines would make it a blank sheet reported as scanned.
        if (r == S_OK && current == 0) {
            r = WIA_ERROR_DEVICE_COMMUNICATION;
            SendDeviceStatusMsg(info, r);
        }
        WiaLog(r == S_OK ? kWiaLogInfo : kWiaLogError, u"%s: %d of %d lines received", kName,
               static_cast<int>(current), static_cast<int>(pmdtc->lLines));
    }
    // A short page that went well is finished in one of two ways. With automatic page size, the
    // header is rewritten for the lines received, and the negative height marks it top-down.
    // Otherwise the page is padded with white lines up to lLines.
    if (r == S_OK && current < pmdtc->lLines) {
        LONG pageSize = WIA_PAGE_CUSTOM;
        WiaServices::ReadPropLong(pWiasContext, WIA_DPS_PAGE_SIZE, &pageSize);
        if (pageSize == WIA_PAGE_AUTO) {
            r = AdjustBMPHeader(stream, buffer.get(), -current);
        } else {
            WiaLog(kWiaLogInfo, u"%s: Padding %d lines", kName, static_cast<int>(pmdtc->lLines - current));
            // For example, with lLines 3300, 3000 received, a 262144-byte buffer and W 7650, fill
            // is min(34, 300) = 34: eight chunks of 34 lines, then a last chunk of 28.
            const LONG fill = std::min(bufferSize / W, pmdtc->lLines - current);
            // 0xFF is all bits set, the same white that ConvertScanLines pads with, and that a set
            // bit means in packed lines.
            std::memset(buffer.get(), 0xFF, static_cast<size_t>(fill) * static_cast<size_t>(W));
            while (current < pmdtc->lLines && r == S_OK) {
                const LONG chunk = std::min(fill, pmdtc->lLines - current);
                current += chunk;
                const LONG percent = static_cast<LONG>(static_cast<int64_t>(current) * 100 / pmdtc->lLines);
                r = SendScanData(info, stream, buffer.get(), static_cast<ULONG>(chunk) * static_cast<ULONG>(W),
                                 percent);
            }
        }
    }
    return trace.Return(r);
}

// Appends and then reports, returning the application's answer. S_FALSE is its cancel. An empty
// write is refused with E_INVALIDARG.
HRESULT CZQWiaMiniDrv2::SendScanData(TransferCallbackInfo& info, IStream* stream, const BYTE* data, ULONG bytes,
                                     LONG percent) {
    static const WCHAR* const kName = u"CZQWiaMiniDrv2::SendScanData";
    if (!stream || !data || bytes == 0 || !info.Callback || !info.Params) return E_INVALIDARG;
    LARGE_INTEGER zero{};
    // Seeking to the end each time keeps the data appended even after AdjustBMPHeader or the
    // application has moved the position.
    HRESULT hr = stream->Seek(zero, STREAM_SEEK_END, nullptr);
    if (FAILED(hr)) {
        WiaLog(kWiaLogError, u"%s: pStream->Seek failed, hr=0x%x", kName, static_cast<DWORD>(hr));
        return hr;
    }
    ULONG written = 0;
    hr = stream->Write(data, bytes, &written);
    // Anything but S_OK from Write, a short-write success code included, ends the page.
    if (hr != S_OK) {
        WiaLog(kWiaLogError, u"%s: pStream->Write failed, hr=0x%x", kName, static_cast<DWORD>(hr));
        return hr;
    }
    info.Params->lMessage = WIA_TRANSFER_MSG_STATUS;
    info.Params->hrErrorStatus = S_OK;
    info.Params->lPercentComplete = percent;
    // The byte count adds up over the whole page; ScanPage resets it to 0 before the headers.
    info.Params->ulTransferredBytes += written;
    WiaLog(kWiaLogInfo, u"WIA_TRANSFER_MSG_STATUS percent=%d totalBytesWritten=%d", static_cast<int>(percent),
           static_cast<int>(info.Params->ulTransferredBytes));
    return info.Callback->SendMessage(0, info.Params);
}

// Only the message type and status change, so the application sees the last percent and byte count
// alongside the error.
HRESULT CZQWiaMiniDrv2::SendDeviceStatusMsg(TransferCallbackInfo& info, HRESULT status) {
    if (!info.Callback || !info.Params) return E_POINTER;
    info.Params->lMessage = WIA_TRANSFER_MSG_DEVICE_STATUS;
    info.Params->hrErrorStatus = status;
    return info.Callback->SendMessage(0, info.Params);
}

HRESULT CZQWiaMiniDrv2::AdjustBMPHeader(IStream* stream, BYTE* scratch, LONG height) {
    static const WCHAR* const kName = u"CZQWiaMiniDrv2::AdjustBMPHeader";
    // "pStream->Seek failed", "pStream->Read failed" or "pStream->Write failed".
    auto failed = [](const WCHAR* call, HRESULT hr) {
        WiaLog(kWiaLogError, u"%s: pStream->%s failed, hr=0x%x", kName, call, static_cast<DWORD>(hr));
        return hr;
    };
    LARGE_INTEGER zero{};
    HRESULT hr = stream->Seek(zero, STREAM_SEEK_SET, nullptr);
    if (FAILED(hr)) return failed(u"Seek", hr);
    ULONG done = 0;
    hr = stream->Read(scratch, kBmpHeaderBytes, &done);
    // A read shorter than 54 bytes counts as a failure with E_FAIL.
    if (SUCCEEDED(hr) && done != kBmpHeaderBytes) hr = E_FAIL;
    if (FAILED(hr)) return failed(u"Read", hr);
    // The width is at offset 18 and the bits per pixel at 28. The image size is |height| times the
    // row rounded up to 4 bytes. For example, width 2550 at 24 bits gives (61200 + 31) / 32 * 4 =
    // 7652 bytes, and height -3000 gives 22956000.
    const int64_t width = GetLong(scratch + 18);
    const int64_t bits = scratch[28] | scratch[29] << 8;
    const int64_t image = (height < 0 ? -static_cast<int64_t>(height) : height) * ((width * bits + 31) / 32 * 4);
    // Writes the height at offset 22, the image size at 34, and at offset 2 the file size, which
    // is the image size plus the pixel data offset read from offset 10.
    PutLong(scratch + 22, height);
    PutLong(scratch + 34, static_cast<LONG>(image));
    PutLong(scratch + 2, static_cast<LONG>(image + GetLong(scratch + 10)));
    hr = stream->Seek(zero, STREAM_SEEK_SET, nullptr);
    if (FAILED(hr)) return failed(u"Seek", hr);
    hr = stream->Write(scratch, kBmpHeaderBytes, &done);
    return FAILED(hr) ? failed(u"Write", hr) : hr;
}

// Three cases. For a black-and-white item scanned in grey, samples are packed to bits. Otherwise,
// if the depth is not 1, 24-bit bytes are swapped and the tone table applied. A 1-bit item scanned
// at 1 bit only has its stride changed.
void CZQWiaMiniDrv2::ConvertScanLines(BYTE* buffer, LONG lines, const MINIDRV_TRANSFER_CONTEXT* pmdtc) {
    const LONG W = pmdtc->cbWidthInBytes;
    LONG source = static_cast<LONG>(m_ScanImageInfo.BytesPerLine);
    if (!buffer || lines <= 0 || W <= 0 || source <= 0) return;
    const size_t count = static_cast<size_t>(lines);
    std::vector<BYTE> packed;
    const BYTE* from = buffer;
    if (pmdtc->lDepth == 1 && m_ScanRequest.lDataType == kDataTypeGreyscale) {
        // The device scanned grey for a black-and-white item: a sample above the threshold is white.
        const size_t pixels = std::min<size_t>(m_ScanImageInfo.PixelsPerLine, static_cast<size_t>(source));
        // The packed stride rounds up to 4 bytes. For example, 2550 pixels give (2550 + 31) / 32 *
        // 4 = 320 bytes.
        const size_t stride = (m_ScanImageInfo.PixelsPerLine + 31) / 32 * 4;
        packed.assign(stride * count, 0);
        for (size_t y = 0; y < count; ++y) {
            const BYTE* line = buffer + y * static_cast<size_t>(source);
            BYTE* out = packed.data() + y * stride;
            for (size_t x = 0; x < pixels; ++x)
                if (line[x] > m_ScanRequest.lThreshold) out[x / 8] |= static_cast<BYTE>(0x80u >> (x % 8));
        }
        source = static_cast<LONG>(stride);
        from = packed.data();
    } else if (pmdtc->lDepth != 1) {
        const size_t bytes = count * static_cast<size_t>(source);
        // Swaps the first and third byte of every triple to reverse the colour order, over all
        // count * source bytes.
        if (pmdtc->lDepth == 24)
            for (size_t i = 0; i + 2 < bytes; i += 3) std::swap(buffer[i], buffer[i + 2]);
        // The table is applied only when it has at least 256 entries, so every byte value has an
        // entry.
        if (m_ToneTable.size() >= 256)
            for (size_t i = 0; i < bytes; ++i) buffer[i] = m_ToneTable[buffer[i]];
    }
    const size_t s = static_cast<size_t>(source), w = static_cast<size_t>(W);
    if (from != buffer) {
        // Packed lines come from their own buffer: copy each line's first bytes, white after them.
        for (size_t y = 0; y < count; ++y) {
            BYTE* out = buffer + y * w;
            std::memcpy(out, from + y * s, std::min(s, w));
            if (w > s) std::memset(out + s, 0xFF, w - s);
        }
    } else if (w > s) {
        for (size_t y = count; y-- > 0;) {
            std::memmove(buffer + y * w, buffer + y * s, s);
            std::memset(buffer + y * w + s, 0xFF, w - s);
        }
    } else if (w < s) {
        // When narrowing, lines are moved from the first onward, each to a lower offset, and the
        // last s - w bytes of each line are dropped.
        for (size_t y = 0; y < count; ++y) std::memmove(buffer + y * w, buffer + y * s, w);
    }
}

}  // namespace ZQWIA
