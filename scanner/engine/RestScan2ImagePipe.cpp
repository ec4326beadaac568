// The REST scan engine's JPEG page reading: device chunks through the image pipe into raw rows.
#include "scanner/engine/RestScan2.h"

#include "devicemodel/scan/IScanJob.h"
#include "scanner/engine/RestScanLog.h"
#include "scanner/imagepipe/ConvertColorSpaceTransform.h"
#include "scanner/imagepipe/ImagePipe.h"
#include "scanner/imagepipe/JPEGDecodeTransform.h"

#include <new>

namespace QVRestScan {

using namespace QVImagePipeline;

namespace {

LONG RoundedSeconds(DWORD ms) { return static_cast<LONG>((ms + 500) / 1000); }

// How long a job may go on answering reads with no data before the page is given up: the job's
// own read timeout of page data.
constexpr DWORD kEmptyReadLimitMs = 60000;
constexpr DWORD kEmptyReadPauseMs = 100;
// Pipe calls in a row that neither take input nor give output before the page is given up.
constexpr int kMaxIdleConverts = 64;

// Handed to the pipe as input that holds no bytes while the device data goes on: the pipe reads a
// null input as the end of the data.
const BYTE kNoBytes[1] = {0};

}  // namespace

HRESULT CRestScan2::SetUpImagePipeLine(LONG inputSource) {
    RESTSCAN_LOG(u"QVRestScan::CRestScan2::SetUpImagePipeLine");
    log.Log(kLogInfo, __LINE__, u"CRestScan2::SetUpImagePipeLine Set up Image Pipe");
    DeleteImagePipeLine();
    std::unique_ptr<CImagePipe> pipe(new (std::nothrow) CImagePipe());
    if (!pipe) return log.m_hr = E_OUTOFMEMORY;
    auto* jpeg = new (std::nothrow) CJPEGDecodeTransform();
    if (!jpeg) return log.m_hr = E_OUTOFMEMORY;
    pipe->AddTransform(jpeg);
    auto* color = new (std::nothrow) CConvertColorSpaceTransform();
    if (!color) return log.m_hr = E_OUTOFMEMORY;
    pipe->AddTransform(color);
    color->m_spec.dw[0] = 2;  // YCbCr to RGB
    color->m_spec.dw[1] = 0;

    IP_IMAGE_TRAITS traits{640, 24, 3, 0x012C0000, 0x012C0000, -1, 1, 1, 0};
    if (inputSource == 2) {
        traits.lUseDNLHeight = 1;
        log.Log(kLogInfo, __LINE__, u"CRestScan2::SetUpImagePipeLine ADF Scan - forcing use of DNL height");
    }
    HRESULT hr = S_OK;
    if (pipe->ipSetDefaultInputTraits(traits) != IP_DONE) {
        log.Log(kLogFail, __LINE__, u"CRestScan2::SetUpImagePipeLine ipSetDefaultInputTraits error");
        hr = E_FAIL;
    } else {
        m_pImagePipe = std::move(pipe);
    }
    m_ReadDone = false;
    m_IP_DONEreached = false;
    m_frameChecked = 0;
    return log.m_hr = hr;
}

bool CRestScan2::FrameMatchesJob() {
    IP_IMAGE_TRAITS frame{};
    if (m_frameChecked != 0 || !m_pImagePipe || m_pImagePipe->ipGetImageTraits(&frame, nullptr) != IP_DONE)
        return m_frameChecked >= 0;
    ULONG width = 0, bytesPerLine = 0;
    if (m_pIScanJob) {
        m_pIScanJob->get_ImageWidth(&width);
        m_pIScanJob->get_BytesPerLine(&bytesPerLine);
    }
    // The rows the frame decodes into must be the page's rows: its width, and its components (1
    // grey, 3 colour) making the page's line length.
    const bool matches = frame.lHorizPixels > 0 && static_cast<ULONG>(frame.lHorizPixels) == width &&
                         frame.lComponents > 0 &&
                         uint64_t(frame.lHorizPixels) * uint64_t(frame.lComponents) == bytesPerLine;
    m_frameChecked = matches ? 1 : -1;
    if (!matches) {
        RESTSCAN_LOG(u"QVRestScan::CRestScan2::FrameMatchesJob");
        log.Log(kLogFail, __LINE__,
                u"CRestScan2::UseImagePipeLine: the JPEG frame is %ld pixels of %ld components, the page %lu pixels "
                u"and %lu bytes a line",
                static_cast<LONG>(frame.lHorizPixels), static_cast<LONG>(frame.lComponents),
                static_cast<unsigned long>(width), static_cast<unsigned long>(bytesPerLine));
    }
    return matches;
}

void CRestScan2::DeleteImagePipeLine() {
    if (!m_pImagePipe) return;
    RESTSCAN_LOG(u"QVRestScan::CRestScan2::DeleteImagePipeLine");
    log.Log(kLogInfo, __LINE__, u"CRestScan2::DeleteImagePipeLine Delete Image Pipe");
    m_pImagePipe.reset();
}

void CRestScan2::Delete_pInBuffer() {
    if (!m_pInBuffer) return;
    delete[] m_pInBuffer;
    m_pInBuffer = nullptr;
    RESTSCAN_LOG(u"QVRestScan::CRestScan2::Delete_pInBuffer");
    log.Log(kLogInfo, __LINE__, u"CRestScan2::Delete_pInBuffer Delete m_pInBuffer");
}

HRESULT CRestScan2::UseImagePipeLine(BYTE* buffer, ULONG bytesRequested, ULONG* bytesReturned) {
    RESTSCAN_LOG(u"QVRestScan::CRestScan2::UseImagePipeLine");
    if (!buffer || !bytesReturned || !m_pImagePipe) return log.m_hr = E_POINTER;
    *bytesReturned = 0;
    if (m_IP_DONEreached) {
        // The image is complete: the end of the page's data, never made-up white rows, so that a
        // reader can tell the image's lines from the area's.
        log.Log(kLogInfo, __LINE__, u"CRestScan2::UseImagePipeLine = m_IP_DONEreached, no data left for %d bytes",
                static_cast<int>(bytesRequested));
        return S_FALSE;
    }
    if (bytesRequested == 0) return log.m_hr = E_FAIL;
    if (m_frameChecked < 0) return log.m_hr = E_FAIL;

    ULONG outCount = 0;
    HRESULT hr = S_OK;
    DWORD emptyReadsSince = 0;
    bool emptyReads = false;
    int idleConverts = 0;
    do {
        // 1. Device read.
        bool readEnded = false;
        bool readNow = false;
        if (!m_ReadDone && !m_pInBuffer) {
            ULONG chunk = bytesRequested / 5;
            if (chunk == 0) chunk = bytesRequested;
            m_ulInBufferOffset = 0;
            m_ulInBufferBytes = 0;
            m_pInBuffer = new (std::nothrow) BYTE[chunk];
            if (!m_pInBuffer) {
                log.Log(kLogFail, __LINE__, u"CRestScan2::Initialize -- failed to allocate m_pInBuffer, %S",
                        "out of memory");
                return log.m_hr = E_FAIL;
            }
            if (IsScanJobPresent() != S_OK || !m_pIScanJob) {
                Delete_pInBuffer();
                return log.m_hr = E_FAIL;
            }
            const DWORD start = GetTickCount();
            ULONG got = 0;
            const HRESULT readHr = m_pIScanJob->ReadScan(m_pInBuffer, chunk, &got);
            const DWORD ms = GetTickCount() - start;
            // Never trust a count beyond what was asked for.
            m_ulInBufferBytes = got > chunk ? chunk : got;
            log.Log(kLogInfo, __LINE__,
                    u"*TIME4A-J1*  CRestScan2::UseImagePipeLine m_pIScanJob->ReadScan %ld secs %ld m_ulInBufferBytes "
                    u"%ld HR 0x%08X",
                    RoundedSeconds(ms), static_cast<LONG>(ms), static_cast<LONG>(m_ulInBufferBytes), readHr);
            if (FAILED(readHr)) {
                if (readHr == kScanCancelled)
                    log.Log(kLogFail, __LINE__,
                            u"CRestScan2::UseImagePipeLine: m_pIScanJob->ReadScan returned E_SCAN_CANCELLED 0x%08X",
                            readHr);
                else
                    log.Log(kLogFail, __LINE__, u"CRestScan2::UseImagePipeLine: m_pIScanJob->ReadScan failed 0x%08X",
                            readHr);
                m_ReadDone = true;
                Delete_pInBuffer();
                return log.m_hr = readHr;
            }
            readNow = true;
            if (m_ulInBufferBytes == 0 && readHr == S_OK) {
                // Nothing yet: pause and ask again, for at most the job's own read timeout.
                if (!emptyReads) {
                    emptyReads = true;
                    emptyReadsSince = GetTickCount();
                } else if (GetTickCount() - emptyReadsSince >= kEmptyReadLimitMs) {
                    log.Log(kLogFail, __LINE__, u"CRestScan2::UseImagePipeLine: no page data for %lu ms",
                            static_cast<unsigned long>(kEmptyReadLimitMs));
                    Delete_pInBuffer();
                    return log.m_hr = E_FAIL;
                }
                Sleep(kEmptyReadPauseMs);
                Delete_pInBuffer();
                continue;
            }
            emptyReads = false;
            if (readHr == S_FALSE) {
                readEnded = true;
                if (m_ulInBufferBytes == 0) {
                    m_ReadDone = true;
                    Delete_pInBuffer();
                }
            }
        }

        // 2. Host cancel.
        if (m_bPCCancel.load()) {
            log.Log(kLogInfo, __LINE__, u"%s: m_bPCCancel is true so set HR=E_SCAN_CANCELLED",
                    u"CRestScan2::UseImagePipeLine");
            if (m_pIScanJob) {
                bool cancelled = false;
                m_pIScanJob->StopScan(&cancelled, false);
            }
            Delete_pInBuffer();
            return log.m_hr = kScanCancelled;
        }

        // 3. Convert. A null input tells the pipe that the data has ended: only once it has.
        const ULONG left = m_pInBuffer ? m_ulInBufferBytes - m_ulInBufferOffset : 0;
        const BYTE* input = m_pInBuffer ? m_pInBuffer + m_ulInBufferOffset : (m_ReadDone || readEnded ? nullptr : kNoBytes);
        DWORD used = 0, nextPos = 0, produced = 0, outPos = 0;
        const DWORD start = GetTickCount();
        const IP_STATUS status = m_pImagePipe->ipConvert(left, input, &used, &nextPos, bytesRequested - outCount,
                                                         buffer + outCount, &produced, &outPos);
        const DWORD ms = GetTickCount() - start;
        if (used > left) used = left;
        if (produced > bytesRequested - outCount) produced = bytesRequested - outCount;
        m_ulInBufferOffset += used;
        outCount += produced;
        log.Log(kLogInfo, __LINE__,
                u" *TIME4A-J2*  CRestScan2::UseImagePipeLine -ipConvert took %ld secs %ld dwOutUsed %ld wResult %ld HR "
                u"0x%08X \r\n",
                RoundedSeconds(ms), static_cast<LONG>(ms), static_cast<LONG>(produced), static_cast<LONG>(status), hr);

        // A frame that does not match the job's page fails it before any of its rows is handed out.
        if (!FrameMatchesJob()) {
            Delete_pInBuffer();
            return log.m_hr = E_FAIL;
        }

        // 4. End of the device data: stop the job's page once.
        if (readEnded) {
            log.Log(kLogInfo, __LINE__, u"CRestScan2::HR == S_FALSE - done reading from device switch HR to S_OK");
            m_ReadDone = true;
            bool cancelled = false;
            const HRESULT stopHr = m_pIScanJob ? m_pIScanJob->StopScan(&cancelled, false) : S_OK;
            if (stopHr == kScanCancelled) {
                log.Log(kLogFail, __LINE__, u"%s: StopScan returned HR=E_SCAN_CANCELLED",
                        u"CRestScan2::UseImagePipeLine");
                Delete_pInBuffer();
                return log.m_hr = stopHr;
            }
            hr = stopHr;
        }

        // 5. Pipe failure.
        if (status & (IP_INPUT_ERROR | IP_FATAL_ERROR)) {
            log.Log(kLogFail, __LINE__, u"CRestScan2::UseImagePipeLine: ipConvert problem. %x returning E_FAIL",
                    static_cast<unsigned>(status));
            Delete_pInBuffer();
            hr = E_FAIL;
        }

        // 6. Image complete.
        if (status & IP_DONE) {
            IP_IMAGE_TRAITS inTraits{}, outTraits{};
            const DWORD traitsStart = GetTickCount();
            const IP_STATUS traitsStatus = m_pImagePipe->ipGetImageTraits(&inTraits, &outTraits);
            const DWORD traitsMs = GetTickCount() - traitsStart;
            log.Log(kLogInfo, __LINE__,
                    u" *TIME4A-J3*  CRestScan2::UseImagePipeLine ipGetImageTraits took %ld secs %ld wResult %ld HR "
                    u"0x%08X \r\n",
                    RoundedSeconds(traitsMs), static_cast<LONG>(traitsMs), static_cast<LONG>(traitsStatus), hr);
            log.Log(kLogInfo, __LINE__, u"CRestScan2::UseImagePipeLine ipGetImageTraits %d outTraits.lNumRows %d",
                    static_cast<int>(traitsStatus), static_cast<int>(outTraits.lNumRows));
            m_IP_DONEreached = true;
        }

        // 7. Input consumed.
        if (m_pInBuffer && m_ulInBufferOffset >= m_ulInBufferBytes) Delete_pInBuffer();

        // A pipe that neither takes nor gives anything while nothing new arrives would spin.
        if (used || produced || readNow || (status & IP_DONE))
            idleConverts = 0;
        else if (++idleConverts > kMaxIdleConverts) {
            log.Log(kLogFail, __LINE__, u"CRestScan2::UseImagePipeLine: the pipe makes no progress, status %x",
                    static_cast<unsigned>(status));
            Delete_pInBuffer();
            hr = E_FAIL;
        }
    } while (outCount < bytesRequested && hr != E_FAIL && hr != kScanCancelled && !m_IP_DONEreached);

    if (FAILED(hr)) {
        *bytesReturned = 0;
        return log.m_hr = hr;
    }
    *bytesReturned = outCount;
    if (m_IP_DONEreached) {
        if (outCount < bytesRequested) hr = S_FALSE;
        log.Log(kLogInfo, __LINE__, u"CRestScan2::UseImagePipeLine m_IP_DONEreached at end of func");
        m_ReadDone = false;
        Delete_pInBuffer();
    }
    return log.m_hr = hr;
}

}  // namespace QVRestScan
