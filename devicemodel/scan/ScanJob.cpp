// CScanJob: settings, the device job's creation, page starts, page data, the end of a page and the
// abort of the device job.
#include "devicemodel/scan/ScanJob.h"

#include "devicemodel/DeviceModelErrors.h"
#include "devicemodel/documents/XmlDocument.h"
#include "devicemodel/documents/XmlDocumentFactoryAggregator.h"
#include "devicemodel/jobs/FWJobsHelper.h"
#include "devicemodel/sender/XmlDocumentSender.h"
#include "devicemodel/service/DeviceModelLog.h"
#include "foundation/logging/LogFunction.h"
#include "foundation/utils/Progress.h"
#include "foundation/utils/TickCountHelper.h"
#include "iostack/IDeviceConnection.h"
#include "iostack/IHTTPClient.h"

#include <new>

namespace QVDeviceModel {

using QVLogging::CLogFunction;
using QVLogging::LOG_ERROR;
using QVLogging::LOG_INFO;
using QVLogging::LOG_WARNING;

// Each method that uses this macro gets a local named log and records its result in log.m_hr as it
// returns.
#define SCANJOB_LOG(name) CLogFunction log(BrixScanLogModule(), LogSourceFile(LogSource::ScanJob), name, __LINE__)

namespace {

// Input source 2 is the feeder, which is the value the ScanCaps reader accepts for it beside 1 for
// the platen.
constexpr LONG kInputSourceAdf = 2;

// An HTTP status carried in an HRESULT (facility 25), or 0 for any other code.
LONG HttpStatusOf(HRESULT hr) {
    // Example: 0x80190194 is a failure, (0x8019 & 0x1FFF) is 25, and its low word 0x0194 gives
    // status 404; success codes and other facilities give 0.
    if (!FAILED(hr) || ((static_cast<DWORD>(hr) >> 16) & 0x1FFF) != 25) return 0;
    return static_cast<LONG>(static_cast<DWORD>(hr) & 0xFFFF);
}

template <class T>
void Release(T*& pointer) {
    // Objects are disposed, not released, and the pointer is nulled so a second call does nothing.
    if (pointer) pointer->Dispose();
    pointer = nullptr;
}

template <class T>
void Keep(T*& field, T* given) {
    // AddRef comes before Release, so keeping the object already held does not drop its last
    // reference before it is stored again.
    if (given) given->AddRef();
    Release(field);
    field = given;
}

}  // namespace

// Initialize calls the maker to build the adaptor; this constructor passes CreateScanJobAdaptor,
// and the other one accepts any maker.
CScanJob::CScanJob(QVDeviceManager::IDevice* device) : CScanJob(device, AdaptorMaker(CreateScanJobAdaptor)) {}

CScanJob::CScanJob(QVDeviceManager::IDevice* device, AdaptorMaker maker)
    : IServiceJobImpl(1, u"BRIX_ScanJob"), m_device(device), m_maker(std::move(maker)) {}

CScanJob::~CScanJob() {
    SCANJOB_LOG(u"QVDeviceModel::CScanJob::~CScanJob");
    // The page's worker goes first: it uses the HTTP client's connection.
    ReplaceTransfer(nullptr);
    // The session is closed only when Initialize opened it, and the flag is cleared first so it is
    // never closed twice.
    if (m_ioSessionOpen && m_pScanDataAdaptor) {
        m_ioSessionOpen = false;
        HRESULT hr = m_pScanDataAdaptor->CloseSession();
        if (FAILED(hr)) log.Log(LOG_ERROR, __LINE__, u"CloseSession failed 0x%08X", DWORD(hr));
    }
    // The adaptor goes before the cache and HTTP client it was made with are disposed.
    m_pScanDataAdaptor.reset();
    Release(m_pIXmlDocumentFactory);
    Release(m_pIXmlDocumentCache);
    Release(m_pIHTTPClient);
}

void CScanJob::Pause() {
    // Time actually slept is added to m_pausedMs; WaitForTransferEnd adds its own wait the same
    // way.
    const ULONGLONG start = GetTickCount64();
    Sleep(kPollMs);
    m_pausedMs += GetTickCount64() - start;
}

bool CScanJob::WaitForTransferEnd() {
    const ULONGLONG start = GetTickCount64();
    // Waits at most one poll period and reports whether the page's worker has ended by then.
    const bool ended = m_bufferedHttpTransaction->WaitComplete(kPollMs);
    m_pausedMs += GetTickCount64() - start;
    return ended;
}

bool CScanJob::TransferWorkerEnded() { return m_bufferedHttpTransaction->IsComplete(); }

bool CScanJob::IsPageComplete(ULONG imageHeight, ULONG bytesPerLine, ULONGLONG totalBytesRead) {
    // The product is taken in 64 bits so that large pages do not wrap. The page is complete only
    // on an exact match; for example, 100 lines of 300 bytes need exactly 30000 bytes read.
    return static_cast<ULONGLONG>(imageHeight) * bytesPerLine == totalBytesRead;
}

ULONG CScanJob::PageBodyTimeout(ULONG readTimeout, ULONG imageHeight, ULONG bytesPerLine) {
    // The page's raw size at the slowest rate a device may send it (a JPEG page is smaller than
    // its raw size, whose length is not known before), on top of the read timeout.
    const ULONGLONG raw = static_cast<ULONGLONG>(imageHeight) * bytesPerLine;
    // Milliseconds are rounded up. At a rate of 100000 bytes per second, a 1000000-byte page adds
    // 10000 ms, so a 30000 ms read timeout gives 40000.
    const ULONGLONG ms = static_cast<ULONGLONG>(readTimeout) + (raw * 1000 + kSlowestPageRate - 1) / kSlowestPageRate;
    // Sums at or above 0xFFFFFFFF are capped one below the 32-bit maximum.
    return ms >= 0xFFFFFFFFull ? 0xFFFFFFFEu : static_cast<ULONG>(ms);
}

// The value is stored without any check and logged with the caller's format.
void CScanJob::Set(LONG& field, LONG value, const WCHAR* format) {
    SCANJOB_LOG(u"QVDeviceModel::CScanJob::set_Setting");
    field = value;
    log.Log(LOG_INFO, __LINE__, format, value);
}

ScanJobSettings CScanJob::SettingsRecord() const {
    // Stored as given; the record carries them unchanged.
    ScanJobSettings r;
    r.XResolution = static_cast<ULONG>(m_settings.XResolution);
    r.YResolution = static_cast<ULONG>(m_settings.YResolution);
    r.XStart = static_cast<ULONG>(m_settings.XStart);
    r.Width = static_cast<ULONG>(m_settings.Width);
    r.YStart = static_cast<ULONG>(m_settings.YStart);
    r.Height = static_cast<ULONG>(m_settings.Height);
    r.Format = m_settings.Format;
    r.CompressionQFactor = static_cast<ULONG>(m_settings.CompressionQFactor);
    r.ColorSpace = m_settings.ColorSpace;
    r.BitDepth = m_settings.BitDepth;
    r.InputSource = m_settings.InputSourceType;
    r.GrayRendering = m_settings.GrayRendering;
    r.Gamma = static_cast<ULONG>(m_settings.ToneMapGamma);
    r.Brightness = static_cast<ULONG>(m_settings.ToneMapBrightness);
    r.Contrast = static_cast<ULONG>(m_settings.ToneMapContrast);
    r.Highlite = static_cast<ULONG>(m_settings.ToneMapHighlite);
    r.Shadow = static_cast<ULONG>(m_settings.ToneMapShadow);
    r.Threshold = static_cast<ULONG>(m_settings.ToneMapThreshold);
    r.SharpeningLevel = static_cast<ULONG>(m_settings.SharpeningLevel);
    r.NoiseRemoval = static_cast<ULONG>(m_settings.NoiseRemoval);
    r.ContentType = m_settings.ContentType;
    // The two feeder flags become 1 or 0 in the record.
    r.AdfDuplex = m_settings.Duplex ? 1 : 0;
    r.AdfSelectSinglePage = m_settings.SinglePage ? 1 : 0;
    return r;
}

void CScanJob::get_AdfOptions(bool* duplex, bool* singlePage) {
    // Null out pointers are skipped, so a caller can ask for just one flag.
    if (duplex) *duplex = m_settings.Duplex;
    if (singlePage) *singlePage = m_settings.SinglePage;
}

void CScanJob::set_AdfOptions(bool duplex, bool singlePage) {
    SCANJOB_LOG(u"QVDeviceModel::CScanJob::set_AdfOptions");
    m_settings.Duplex = duplex;
    m_settings.SinglePage = singlePage;
    log.Log(LOG_INFO, __LINE__, u"AdfOptions duplex = %d singlePage = %d", int(duplex), int(singlePage));
}

HRESULT CScanJob::get_ImageWidth(ULONG* width) {
    // These getters report the page last taken from GetPreScanPageInfo or re-read in
    // StartScanTransaction.
    if (width) *width = m_ulImageWidth;
    return S_OK;
}

HRESULT CScanJob::get_ImageHeight(ULONG* height) {
    if (height) *height = m_ulImageHeight;
    return S_OK;
}

HRESULT CScanJob::get_BytesPerLine(ULONG* bytesPerLine) {
    if (bytesPerLine) *bytesPerLine = m_ulBytesPerLine;
    return S_OK;
}

HRESULT CScanJob::get_CanCookData(bool* cooked) {
    if (cooked) *cooked = m_cooked;
    return S_OK;
}

HRESULT CScanJob::Initialize(IXmlDocumentFactory* documentFactory, IXmlDocumentCache* documentCache,
                             QVIOStack::IHTTPClient* client) {
    SCANJOB_LOG(u"QVDeviceModel::CScanJob::Initialize");
    // References are taken before any check, so they are held (and released by the destructor)
    // even when Initialize fails.
    Keep(m_pIXmlDocumentFactory, documentFactory);
    Keep(m_pIXmlDocumentCache, documentCache);
    Keep(m_pIHTTPClient, client);
    // With no cache there is no adaptor; Initialize still succeeds, but StartFirstPage then gives
    // E_FAIL and GetAdfState gives E_UNEXPECTED.
    if (!documentCache) {
        log.Log(LOG_WARNING, __LINE__, u"no document cache: the job has no adaptor");
        return log.m_hr = S_OK;
    }
    try {
        std::unique_ptr<IScanJobAdaptor> adaptor;
        // A missing maker gives E_FAIL, and a maker that succeeds without producing an adaptor is
        // reported as E_OUTOFMEMORY.
        HRESULT hr = m_maker ? m_maker(documentCache, client, adaptor) : E_FAIL;
        if (FAILED(hr) || !adaptor) {
            log.Log(LOG_ERROR, __LINE__, u"the scan data adaptor could not be made 0x%08X", DWORD(hr));
            return log.m_hr = FAILED(hr) ? hr : E_OUTOFMEMORY;
        }
        m_pScanDataAdaptor = std::move(adaptor);
        hr = m_pScanDataAdaptor->OpenSession();
        if (FAILED(hr)) {
            log.Log(LOG_ERROR, __LINE__, u"OpenSession failed 0x%08X", DWORD(hr));
            return log.m_hr = hr;
        }
        // Marked open as soon as OpenSession succeeds, so the destructor closes the session even
        // when the adaptor's Initialize fails.
        m_ioSessionOpen = true;
        hr = m_pScanDataAdaptor->Initialize();
        if (FAILED(hr)) log.Log(LOG_ERROR, __LINE__, u"the adaptor's Initialize failed 0x%08X", DWORD(hr));
        return log.m_hr = hr;
    } catch (const std::bad_alloc&) {
        return log.m_hr = E_OUTOFMEMORY;
    }
}

HRESULT CScanJob::Start(QVUtils::IProgress* progress) {
    SCANJOB_LOG(u"QVDeviceModel::CScanJob::Start");
    { QVUtils::CProgressAggregator done(progress, 1); }
    return log.m_hr = S_OK;
}

HRESULT CScanJob::Terminate() { return S_OK; }

void CScanJob::SetCancel(bool cancel) {
    SCANJOB_LOG(u"QVDeviceModel::CScanJob::SetCancel");
    // The flag is stored before the lock is taken. ReplaceTransfer checks it under the same lock,
    // so a transfer installed at the same moment is aborted by one path or the other.
    m_bPCCancel.store(cancel, std::memory_order_release);
    log.Log(LOG_INFO, __LINE__, u"bPCCancel = %d", int(cancel));
    if (!cancel) return;
    // A page read waiting for a device that has stalled would otherwise wait out the read
    // timeout: the transfer is stopped now, and its read returns at once.
    std::lock_guard<std::mutex> guard(m_transferLock);
    if (m_bufferedHttpTransaction) m_bufferedHttpTransaction->AbortTransaction();
}

void CScanJob::ReplaceTransfer(std::unique_ptr<QVIOStack::CBufferedHTTPTransaction> transfer) {
    {
        std::lock_guard<std::mutex> guard(m_transferLock);
        // After the swap, `transfer` holds the one replaced, which is destroyed outside the lock.
        m_bufferedHttpTransaction.swap(transfer);
        // A cancel set before the new transfer was in place has not reached it.
        if (m_bufferedHttpTransaction && Cancelled()) m_bufferedHttpTransaction->AbortTransaction();
    }
    // The one replaced waits for its worker in its destructor: not while holding the lock.
    transfer.reset();
}

// A feeder job counts as in progress while a page number is set; ClearJobUrl zeroes that number
// and so ends it.
bool CScanJob::IsADFScanJobInProgress() { return m_settings.InputSourceType == kInputSourceAdf && m_pageNumber != 0; }

void CScanJob::ClearJobUrl() {
    m_wsJobUrl.clear();
    m_pageNumber = 0;
    m_lastPageDelivered = 0;
}

void CScanJob::SetConnectionReadTimeout(ULONG timeout) {
    SCANJOB_LOG(u"QVDeviceModel::CScanJob::SetConnectionReadTimeout");
    // With no client or no connection, the timeout is only logged, and the caller is not told.
    QVIOStack::IDeviceConnection* connection = m_pIHTTPClient ? m_pIHTTPClient->GetDeviceConnection() : nullptr;
    if (!connection) {
        log.Log(LOG_WARNING, __LINE__, u"no device connection: read timeout %lu not set", timeout);
        return;
    }
    connection->SetReadTimeout(timeout);
}

void CScanJob::CancelFWJob() {
    SCANJOB_LOG(u"QVDeviceModel::CScanJob::CancelFWJob");
    // With no device job open there is nothing to cancel; failures here are only logged and never
    // reach the caller.
    if (m_wsJobUrl.empty()) return;
    try {
        CFWJobsHelper helper(m_pIXmlDocumentCache, m_pIHTTPClient, 2, false);
        HRESULT hr = helper.CancelJob(m_wsJobUrl, false, nullptr);
        if (FAILED(hr)) log.Log(LOG_ERROR, __LINE__, u"CancelJob failed 0x%08X", DWORD(hr));
    } catch (const std::bad_alloc&) {
        log.Log(LOG_ERROR, __LINE__, u"CancelJob: out of memory");
    }
}

HRESULT CScanJob::GetAdfState(LONG& state) {
    // The state is zeroed first, so with no adaptor the caller sees 0, which GetErrorFromAdfState
    // answers as E_SCAN_UNSPECIFIED.
    state = 0;
    if (!m_pScanDataAdaptor) return E_UNEXPECTED;
    return m_pScanDataAdaptor->GetAdfState(state);
}

HRESULT CScanJob::GetErrorFromAdfState(LONG adfState) {
    // Loaded is the only state that gives S_OK; feeding and scanning both count as busy, and
    // unlisted values give E_SCAN_UNSPECIFIED.
    switch (adfState) {
    case AdfState_CoverOpen: return E_SCAN_ADF_COVER_OPEN;
    case AdfState_Empty: return E_SCAN_ADF_EMPTY;
    case AdfState_Loaded: return S_OK;
    case AdfState_Jammed: return E_SCAN_ADF_JAM;
    case AdfState_FeedingPaper:
    case AdfState_Scanning: return E_SCAN_BUSY;
    case AdfState_PickFailure: return E_SCAN_ADF_PICK_FAILURE;
    default: return E_SCAN_UNSPECIFIED;
    }
}

HRESULT CScanJob::CheckScannerState() {
    SCANJOB_LOG(u"QVDeviceModel::CScanJob::CheckScannerState");
    LONG state = 0;
    HRESULT hr = m_pScanDataAdaptor ? m_pScanDataAdaptor->GetScannerState(state) : E_UNEXPECTED;
    // A failed query counts as state 0, which is reported as E_SCAN_UNSPECIFIED unless the host
    // has cancelled.
    if (FAILED(hr)) {
        log.Log(LOG_WARNING, __LINE__, u"GetScannerState failed 0x%08X (may be unimportant)", DWORD(hr));
        state = 0;
    }
    if (state == ScannerState_BusyWithScanJob || state == ScannerState_Calibrating) {
        // Busy with a scan job or calibrating is polled once each poll period until the state
        // changes, kBusyWaitMs passes or the host cancels. A state still busy at the deadline maps
        // to E_SCAN_BUSY or E_SCAN_CALIBRATING below.
        QVUtils::CTickCountHelper deadline(kBusyWaitMs);
        while (state == ScannerState_BusyWithScanJob || state == ScannerState_Calibrating) {
            if (deadline.IsExpired() || Cancelled()) break;
            Pause();
            // The adaptor is not null here: without it the state was 0 and the loop was never
            // entered.
            if (FAILED(m_pScanDataAdaptor->GetScannerState(state))) state = 0;
        }
    }
    // The host's cancel takes precedence over whatever state the device reported.
    if (Cancelled()) return log.m_hr = E_SCAN_CANCELLED_HOST;
    switch (state) {
    case ScannerState_Idle: return log.m_hr = S_OK;
    case 0: return log.m_hr = E_SCAN_UNSPECIFIED;
    case ScannerState_BusyWithScanJob:
    case ScannerState_BusyWithPrintJob:
    case ScannerState_BusyWithCopyJob:
    case ScannerState_BusyWithFaxJob:
    case ScannerState_BusyWithNonScanJob: return log.m_hr = E_SCAN_BUSY;
    case ScannerState_Calibrating: return log.m_hr = E_SCAN_CALIBRATING;
    case ScannerState_CalibrationFailure: return log.m_hr = E_SCAN_CALIBRATION_FAILURE;
    case ScannerState_MotorFailure: return log.m_hr = E_SCAN_MOTOR_FAILURE;
    case ScannerState_AdfError: {
        LONG adf = 0;
        GetAdfState(adf);
        HRESULT result = GetErrorFromAdfState(adf);
        // A feeder error whose feeder still reports Loaded is answered as a jam, so this case
        // never returns S_OK.
        return log.m_hr = result == S_OK ? E_SCAN_ADF_JAM : result;
    }
    default: return log.m_hr = E_FAIL;
    }
}

HRESULT CScanJob::IsAdfReady(bool* ready) {
    SCANJOB_LOG(u"QVDeviceModel::CScanJob::IsAdfReady");
    if (!ready) return log.m_hr = E_POINTER;
    *ready = false;
    // While a feeder job is in progress the feeder is taken as ready without asking the device.
    if (IsADFScanJobInProgress()) {
        *ready = true;
        return log.m_hr = S_OK;
    }
    LONG state = 0;
    HRESULT hr = GetAdfState(state);
    // Only Loaded is ready; any other state, including 0 after a failed query, is mapped to its
    // error.
    if (state == AdfState_Loaded) {
        *ready = true;
        return log.m_hr = hr;
    }
    return log.m_hr = GetErrorFromAdfState(state);
}

HRESULT CScanJob::StartScan() {
    SCANJOB_LOG(u"QVDeviceModel::CScanJob::StartScan");
    HRESULT hr;
    // A feeder job in progress asks for its next page; otherwise a new device job is posted. On
    // failure the device job is cancelled and forgotten, so the next StartScan posts a fresh one.
    if (IsADFScanJobInProgress()) {
        hr = StartNextPage();
    } else {
        m_pageNumber = 0;
        hr = StartFirstPage();
    }
    if (FAILED(hr)) {
        CancelFWJob();
        ClearJobUrl();
    }
    return log.m_hr = hr;
}

HRESULT CScanJob::PostJob(IXmlDocument* settings) {
    SCANJOB_LOG(u"QVDeviceModel::CScanJob::PostJob");
    CXmlDocumentSender sender;
    sender.SetNoAutoDelete(true);
    // The POST runs under kPostReadTimeoutMs; only a 503 restores m_ulReadTimeout before the
    // retries, while other paths leave it for StartScanTransaction to set.
    SetConnectionReadTimeout(kPostReadTimeoutMs);
    HRESULT hr = sender.Initialize(m_pIHTTPClient);
    if (FAILED(hr)) return log.m_hr = hr;
    if (Cancelled()) return log.m_hr = E_SCAN_CANCELLED_HOST;

    std::u16string etag, location;
    QVIOStack::HTTPHeaderMap headers;
    hr = sender.PostDocument(settings, u"/Scan/Jobs", etag, location, headers, nullptr);
    if (FAILED(hr)) {
        const LONG status = HttpStatusOf(hr);
        log.Log(LOG_ERROR, __LINE__, u"PostDocument failed 0x%08X (HTTP %ld)", DWORD(hr), status);
        // Non-HTTP failures are returned unchanged, 409 becomes E_SCAN_CONFLICT, only 500 and 503
        // are retried, and any other status becomes E_SCAN_UNSPECIFIED.
        if (status == 0) return log.m_hr = hr;
        if (status == 409) return log.m_hr = E_SCAN_CONFLICT;
        if (status != 500 && status != 503) return log.m_hr = E_SCAN_UNSPECIFIED;
        if (status == 503) SetConnectionReadTimeout(m_ulReadTimeout);
        QVUtils::CTickCountHelper deadline(kRetryWindowMs);
        // Retries go out once each poll period until kRetryWindowMs passes; a host cancel ends
        // them at once.
        for (;;) {
            if (deadline.IsExpired()) break;
            Pause();
            // Headers and Location are cleared before each retry, so a failed attempt leaves
            // nothing in them.
            headers.clear();
            if (Cancelled()) return log.m_hr = E_SCAN_CANCELLED_HOST;
            location.clear();
            hr = sender.PostDocument(settings, u"/Scan/Jobs", etag, location, headers, nullptr);
            if (SUCCEEDED(hr)) break;
        }
        // A window with no success ends as E_SCAN_BUSY after a 503 and E_SCAN_UNSPECIFIED after a
        // 500.
        if (FAILED(hr)) return log.m_hr = status == 503 ? E_SCAN_BUSY : E_SCAN_UNSPECIFIED;
    }
    // Without a Location there is no job address to follow, so even a successful POST fails here.
    if (location.empty()) {
        log.Log(LOG_ERROR, __LINE__, u"the job POST gave no Location");
        return log.m_hr = E_FAIL;
    }
    // If MakeRelativeJobUri fails, the Location is kept as the device sent it.
    if (FAILED(MakeRelativeJobUri(location)))
        log.Log(LOG_INFO, __LINE__, u"Location %s used as it is", location.c_str());
    m_wsJobUrl = location;
    return log.m_hr = S_OK;
}

HRESULT CScanJob::StartFirstPage() {
    SCANJOB_LOG(u"QVDeviceModel::CScanJob::StartFirstPage");
    if (!m_pIXmlDocumentFactory || !m_pScanDataAdaptor) return log.m_hr = E_FAIL;
    // A new job has delivered no page yet, which turns off the re-offer check in
    // GetPreScanPageInfo.
    m_lastPageDelivered = 0;
    HRESULT hr = CheckScannerState();
    // CheckScannerState gives S_OK only for Idle, and any other code, success or failure, stops
    // the job before it is posted.
    if (hr != S_OK) return log.m_hr = hr;
    if (m_settings.InputSourceType == kInputSourceAdf) {
        LONG adf = 0;
        GetAdfState(adf);
        // A feeder scan is posted only when the feeder reports Loaded.
        if (adf != AdfState_Loaded) return log.m_hr = GetErrorFromAdfState(adf);
    }
    IXmlDocument* settings = nullptr;
    hr = m_pScanDataAdaptor->GetScanSettingsPayload(m_pIXmlDocumentFactory, SettingsRecord(), &settings);
    if (FAILED(hr) || !settings) {
        if (settings) settings->Dispose();
        return log.m_hr = FAILED(hr) ? hr : E_FAIL;
    }
    hr = PostJob(settings);
    // The settings payload is disposed on every path once it has been made.
    settings->Dispose();
    if (FAILED(hr)) return log.m_hr = hr;
    hr = GetPreScanPageInfo(m_wsJobUrl);
    // A host cancel during the wait for the first page overrides whatever the wait returned.
    if (Cancelled()) return log.m_hr = E_SCAN_CANCELLED_HOST;
    return log.m_hr = hr;
}

HRESULT CScanJob::StartNextPage() {
    SCANJOB_LOG(u"QVDeviceModel::CScanJob::StartNextPage");
    HRESULT hr = GetPreScanPageInfo(m_wsJobUrl);
    // A cancel, the device's or the host's, is no empty feeder; nor is a page offered again.
    if (FAILED(hr) && hr != E_SCAN_CANCELLED && hr != E_SCAN_CANCELLED_HOST && !m_pageOfferedAgain)
        hr = E_SCAN_ADF_EMPTY;
    if (SUCCEEDED(hr) && Cancelled()) hr = E_SCAN_CANCELLED_HOST;
    return log.m_hr = hr;
}

HRESULT CScanJob::GetPreScanPageInfo(const std::u16string& jobUrl) {
    SCANJOB_LOG(u"QVDeviceModel::CScanJob::GetPreScanPageInfo");
    LONG jobState = 0;
    PreScanInfo page;
    // Reset on each call, so StartNextPage sees only a re-offer found by this call.
    m_pageOfferedAgain = false;
    HRESULT hr = m_pScanDataAdaptor->GetPreScanInfo(jobUrl, jobState, page);
    // One deadline bounds both the wait for the page's announcement and a job that the device
    // holds blocked, suspended or in error.
    std::unique_ptr<QVUtils::CTickCountHelper> deadline;
    for (;;) {
        // Example: after page 2 was delivered, page 2 offered as ReadyToUpload gives
        // E_SCAN_INVALID_STATE, while page 2 in any other state is treated as not yet announced
        // and polled again.
        if (hr == S_OK && jobState == JobState_Processing && m_lastPageDelivered != 0 &&
            page.PageNumber <= m_lastPageDelivered) {
            // A page this job has delivered: offered for upload again, the device would have it
            // delivered twice (and a feeder job would never end); still listed when finished, it
            // is not the next page's announcement yet.
            if (page.PageState == PageState_ReadyToUpload) {
                log.Log(LOG_ERROR, __LINE__, u"page %ld is offered again after page %ld was delivered",
                        page.PageNumber, m_lastPageDelivered);
                m_pageOfferedAgain = true;
                return log.m_hr = E_SCAN_INVALID_STATE;
            }
            hr = E_SM_INFORMATIONNOTSUPPLIED;
        }
        if (hr == E_SM_INFORMATIONNOTSUPPLIED) {
            // A single deadline, made at the first wait of either kind, covers both the
            // missing-announcement waits and the non-processing job states.
            if (!deadline) deadline = std::make_unique<QVUtils::CTickCountHelper>(kPreScanWaitMs);
            if (Cancelled()) return log.m_hr = E_SCAN_CANCELLED_HOST;
            // At the deadline hr is still E_SM_INFORMATIONNOTSUPPLIED, so the loop ends as E_FAIL
            // below.
            if (deadline->IsExpired()) break;
            Pause();
            hr = m_pScanDataAdaptor->GetPreScanInfo(jobUrl, jobState, page);
            continue;
        }
        if (FAILED(hr)) break;
        // A device-cancelled job gives E_SCAN_CANCELLED, a completed job E_SCAN_INVALID_STATE, and
        // only Processing ends the loop with a page.
        if (jobState == JobState_Canceled) return log.m_hr = E_SCAN_CANCELLED;
        if (jobState == JobState_Completed) return log.m_hr = E_SCAN_INVALID_STATE;
        if (jobState == JobState_Processing) break;
        log.Log(LOG_INFO, __LINE__, u"job state %ld: asking again", jobState);
        if (!deadline) deadline = std::make_unique<QVUtils::CTickCountHelper>(kPreScanWaitMs);
        if (Cancelled()) return log.m_hr = E_SCAN_CANCELLED_HOST;
        if (deadline->IsExpired()) return log.m_hr = E_FAIL;
        Pause();
        hr = m_pScanDataAdaptor->GetPreScanInfo(jobUrl, jobState, page);
    }
    // Every failure, including the adaptor's own codes, is reported as E_FAIL.
    if (FAILED(hr)) {
        log.Log(LOG_ERROR, __LINE__, u"no pre-scan information 0x%08X", DWORD(hr));
        return log.m_hr = E_FAIL;
    }
    // The page fields change only on success, so a failed call keeps the previous page's values.
    m_pageNumber = page.PageNumber;
    m_ePageState = page.PageState;
    m_wstrBinaryUrl = page.BinaryURL;
    m_ulImageWidth = page.Buffer.ImageWidth;
    m_ulImageHeight = page.Buffer.ImageHeight;
    m_ulBytesPerLine = page.Buffer.BytesPerLine;
    m_cooked = page.Buffer.Cooked;
    log.Log(LOG_INFO, __LINE__, u"page %ld state %ld %lux%lu, %lu bytes per line, %s", m_pageNumber, m_ePageState,
            m_ulImageWidth, m_ulImageHeight, m_ulBytesPerLine, m_wstrBinaryUrl.c_str());
    return log.m_hr = hr;
}

HRESULT CScanJob::CheckPageCancelForErrors() {
    SCANJOB_LOG(u"QVDeviceModel::CScanJob::CheckPageCancelForErrors");
    // This method explains a cancel. Feeder faults are checked first, for feeder scans only.
    if (m_settings.InputSourceType == kInputSourceAdf) {
        LONG adf = 0;
        GetAdfState(adf);
        HRESULT hr = GetErrorFromAdfState(adf);
        if (hr == E_SCAN_ADF_COVER_OPEN || hr == E_SCAN_ADF_PICK_FAILURE || hr == E_SCAN_ADF_JAM ||
            hr == E_SCAN_ADF_EMPTY)
            return log.m_hr = hr;
    }
    // Next come the scanner faults. Every other outcome, even busy or a host cancel, becomes a
    // plain E_SCAN_CANCELLED.
    HRESULT hr = CheckScannerState();
    if (hr == E_SCAN_MOTOR_FAILURE || hr == E_SCAN_CALIBRATION_FAILURE || hr == E_SCAN_UNSPECIFIED)
        return log.m_hr = hr;
    return log.m_hr = E_SCAN_CANCELLED;
}

HRESULT CScanJob::StartScanTransaction() {
    SCANJOB_LOG(u"QVDeviceModel::CScanJob::StartScanTransaction");
    // Needs the job address from StartScan; after ClearJobUrl every read fails here.
    if (m_wsJobUrl.empty()) return log.m_hr = E_SCAN_INVALID_STATE;
    if (!m_pScanDataAdaptor) return log.m_hr = E_FAIL;
    bool first = true;
    // Remembered so that a page already ready when announced is not read again below.
    const bool readyAtAnnouncement = m_ePageState == PageState_ReadyToUpload;
    // Started at the first PreparingScan answer: a device that never gets the page ready does not
    // keep the job polling for ever.
    std::unique_ptr<QVUtils::CTickCountHelper> preparing;
    // The first pass asks the device at once; later passes pause one poll period first.
    while (m_ePageState != PageState_ReadyToUpload) {
        if (!first) Pause();  // the device is asked at most every poll period
        first = false;
        if (Cancelled()) return log.m_hr = E_SCAN_CANCELLED_HOST;
        // The deadline exists only after a PreparingScan answer; every other non-ready state ends
        // the loop at once.
        if (preparing && preparing->IsExpired()) {
            log.Log(LOG_ERROR, __LINE__, u"StartScanTransaction: the page is still PreparingScan after %u ms",
                    unsigned(kPreparingWaitMs));
            return log.m_hr = E_FAIL;
        }
        LONG jobState = 0, pageState = 0;
        HRESULT hr = m_pScanDataAdaptor->GetJobAndPageState(m_wsJobUrl, jobState, pageState);
        // A failed query is answered through CheckPageCancelForErrors, as if the device had
        // cancelled.
        if (FAILED(hr)) return log.m_hr = CheckPageCancelForErrors();
        if (jobState == JobState_Canceled) {
            HRESULT reason = CheckPageCancelForErrors();
            // A cancelled job ends here only as a plain cancel or an empty feeder; other reasons
            // fall through to the page state.
            if (reason == E_SCAN_CANCELLED || reason == E_SCAN_ADF_EMPTY) return log.m_hr = E_SCAN_CANCELLED;
        }
        m_ePageState = pageState;
        switch (pageState) {
        case PageState_CanceledByClient: return log.m_hr = E_SCAN_CANCELLED_HOST;
        case PageState_CanceledByDevice: return log.m_hr = CheckPageCancelForErrors();
        case PageState_PreparingScan:
            if (!preparing) preparing = std::make_unique<QVUtils::CTickCountHelper>(kPreparingWaitMs);
            // The continue goes to the loop test, so the next pass pauses before asking again.
            continue;
        case PageState_ReadyToUpload: break;
        case PageState_Uploading: return log.m_hr = E_SCAN_BUSY;
        default: return log.m_hr = E_SCAN_INVALID_STATE;
        }
    }
    // Once the transfer has started, later ReadScan calls skip setup, since m_ePageState stays
    // ReadyToUpload.
    if (m_bufferedHttpTransactionStarted) return log.m_hr = S_OK;
    // A page announced before it was ready may get its address and buffer only now: its element
    // is read again (the reader keeps what the document does not hold).
    if (!readyAtAnnouncement) {
        LONG jobState = 0;
        PreScanInfo page;
        page.PageNumber = m_pageNumber;
        page.BinaryURL = m_wstrBinaryUrl;
        page.Buffer = ScanBufferInfo{m_ulImageWidth, m_ulImageHeight, m_ulBytesPerLine, m_cooked};
        // The record is filled beforehand with the current values, so anything the reader leaves
        // alone keeps them.
        const HRESULT hr = m_pScanDataAdaptor->GetPreScanInfo(m_wsJobUrl, jobState, page);
        // The re-read values are taken only for the same page of a job still processing.
        if (SUCCEEDED(hr) && jobState == JobState_Processing && page.PageNumber == m_pageNumber) {
            m_wstrBinaryUrl = page.BinaryURL;
            m_ulImageWidth = page.Buffer.ImageWidth;
            m_ulImageHeight = page.Buffer.ImageHeight;
            m_ulBytesPerLine = page.Buffer.BytesPerLine;
            m_cooked = page.Buffer.Cooked;
        } else {
            log.Log(LOG_WARNING, __LINE__, u"the ready page's element could not be read again 0x%08X", DWORD(hr));
        }
    }
    if (m_wstrBinaryUrl.empty()) {
        log.Log(LOG_ERROR, __LINE__, u"StartScanTransaction: page %ld is ready without an address", m_pageNumber);
        return log.m_hr = E_FAIL;
    }

    // The previous page's transfer ends before this page's exchange begins.
    ReplaceTransfer(nullptr);
    std::unique_ptr<QVIOStack::CBufferedHTTPTransaction> transfer;
    try {
        transfer = std::make_unique<QVIOStack::CBufferedHTTPTransaction>();
    } catch (const std::bad_alloc&) {
        return log.m_hr = E_OUTOFMEMORY;
    }
    QVIOStack::IDeviceConnection* connection = m_pIHTTPClient ? m_pIHTTPClient->GetDeviceConnection() : nullptr;
    HRESULT hr = transfer->Initialize(connection, kBufferSize, kBufferCount);
    if (SUCCEEDED(hr)) {
        // The read timeout is restored, and the body timeout grows with the page's raw size from
        // PageBodyTimeout.
        SetConnectionReadTimeout(m_ulReadTimeout);
        m_navigateParams.SetURI(m_wstrBinaryUrl.c_str());
        m_navigateParams.SetBodyTimeout(PageBodyTimeout(m_ulReadTimeout, m_ulImageHeight, m_ulBytesPerLine));
        hr = transfer->StartTransaction(&m_navigateParams);
    }
    // Put in place only once initialised, so that a cancel from another thread finds it whole.
    ReplaceTransfer(std::move(transfer));
    if (FAILED(hr)) return log.m_hr = hr;
    m_lTotalBytesRead = m_pageCountStart;
    m_bufferedHttpTransactionStarted = true;
    m_transferDataEnded = false;
    // m_lastPageDelivered only ever rises, so an earlier page number offered later is caught as a
    // re-offer.
    if (m_pageNumber > m_lastPageDelivered) m_lastPageDelivered = m_pageNumber;
    return log.m_hr = S_OK;
}

HRESULT CScanJob::ReadScan(BYTE* buffer, ULONG bytesRequested, ULONG* bytesRead) {
    SCANJOB_LOG(u"QVDeviceModel::CScanJob::ReadScan");
    // Captured before the call, so only a failure while setting up a new page cancels and forgets
    // the device job.
    const bool started = m_bufferedHttpTransactionStarted;
    HRESULT hr = StartScanTransaction();
    if (hr != S_OK) {
        // E_SCAN_CANCELLED means the device has already cancelled the job, so it is not cancelled
        // again.
        if (hr != E_SCAN_CANCELLED && !started) {
            CancelFWJob();
            ClearJobUrl();
        }
        return log.m_hr = hr;
    }
    if (!bytesRead || (!buffer && bytesRequested)) return log.m_hr = E_POINTER;

    ULONG collected = 0;
    hr = S_OK;
    // Reads repeat until the request is filled, a read fails, or the data ends with S_FALSE.
    while (!FAILED(hr) && collected < bytesRequested) {
        ULONG read = 0;
        hr = m_bufferedHttpTransaction->ReadData(buffer + collected, bytesRequested - collected, read);
        collected += read;
        // The host's cancel stops the transfer (SetCancel): the read ends with it, as cancelled.
        if (Cancelled()) {
            log.Log(LOG_INFO, __LINE__, u"ReadScan: the host cancelled the page (0x%08X)", DWORD(hr));
            hr = E_SCAN_CANCELLED_HOST;
            break;
        }
        // The page exchange's own status: an error answer's body is no page data.
        const LONG status = m_bufferedHttpTransaction->GetStatusCode();
        // A status of 0 counts as not yet known. Any non-2xx status ends the read with E_FAIL and
        // 0 bytes, and this call's bytes are not added to m_lTotalBytesRead.
        if (!FAILED(hr) && status != 0 && (status < 200 || status > 299)) {
            log.Log(LOG_ERROR, __LINE__, u"the page's data was answered with HTTP %ld", status);
            *bytesRead = 0;
            return log.m_hr = E_FAIL;
        }
        // S_FALSE is the end of the page data; m_transferDataEnded tells StopScan the transfer has
        // finished.
        if (hr == S_FALSE) {
            m_transferDataEnded = true;
            LONG jobState = 0;
            PostScanInfo post;
            HRESULT postHr = m_pScanDataAdaptor->GetPostScanInfo(m_wsJobUrl, jobState, post);
            // If the upload is not reported complete, the job and page state are polled while not
            // supplied, up to kPostScanWaitMs. A device cancel is explained, with an empty feeder
            // becoming a plain cancel; any other state keeps S_FALSE.
            if (!(postHr == S_OK && post.PageState == PageState_UploadCompleted)) {
                QVUtils::CTickCountHelper deadline(kPostScanWaitMs);
                LONG pageState = 0;
                HRESULT stateHr = m_pScanDataAdaptor->GetJobAndPageState(m_wsJobUrl, jobState, pageState);
                while (stateHr == E_SM_INFORMATIONNOTSUPPLIED && !deadline.IsExpired()) {
                    Pause();
                    stateHr = m_pScanDataAdaptor->GetJobAndPageState(m_wsJobUrl, jobState, pageState);
                }
                if (FAILED(stateHr))
                    log.Log(LOG_ERROR, __LINE__, u"GetJobAndPageState failed 0x%08X", DWORD(stateHr));
                if (pageState == PageState_CanceledByDevice) {
                    hr = CheckPageCancelForErrors();
                    if (hr == E_SCAN_ADF_EMPTY) hr = E_SCAN_CANCELLED;
                }
            }
            break;
        }
    }
    *bytesRead = collected;
    // Bytes collected are counted even when the read ends in an error or a cancel.
    m_lTotalBytesRead += collected;
    return log.m_hr = hr;
}

HRESULT CScanJob::StopScan(bool* cancelled, bool waitForRemainder) {
    bool flag = false;
    HRESULT hr = StopScanInternal(false, flag, waitForRemainder);
    // The cancelled flag is written only when the caller passes a pointer; AbortScan only logs the
    // result.
    if (cancelled) *cancelled = flag;
    return hr;
}

void CScanJob::AbortScan() {
    SCANJOB_LOG(u"QVDeviceModel::CScanJob::AbortScan");
    bool cancelled = false;
    HRESULT hr = StopScanInternal(true, cancelled, false);
    log.Log(LOG_INFO, __LINE__, u"StopScan(abort) returned 0x%08X", DWORD(hr));
}

HRESULT CScanJob::StopScanInternal(bool abort, bool& cancelled, bool waitForRemainder) {
    SCANJOB_LOG(u"QVDeviceModel::CScanJob::StopScan");
    cancelled = false;
    // With no job open there is nothing to stop, and the result is S_OK with cancelled false.
    if (m_wsJobUrl.empty()) {
        log.Log(LOG_INFO, __LINE__, u"no job open");
        return log.m_hr = S_OK;
    }
    if (m_bufferedHttpTransactionStarted && m_bufferedHttpTransaction) {
        // A transfer that handed over the end of its data has finished, short or empty as the page
        // may be: its worker hands over that end before it returns, so it may not have ended yet,
        // and the device, which has sent the whole page, must not have its job cancelled for that.
        bool finished = m_transferDataEnded || TransferWorkerEnded();
        // A page read whole: its worker is at its end (a poll period at most, not a fixed one).
        if (IsPageComplete(m_ulImageHeight, m_ulBytesPerLine, m_lTotalBytesRead) && !finished)
            finished = WaitForTransferEnd();
        // A transfer stopped by the host's cancel before the page was whole has ended, but the
        // device is still at the page: its job is cancelled as for a transfer still running.
        bool cancelDeviceJob =
            finished && Cancelled() && !IsPageComplete(m_ulImageHeight, m_ulBytesPerLine, m_lTotalBytesRead);
        if (!finished) {
            // In the discard state, the rest of the page is thrown away as it arrives instead of
            // being buffered for reads.
            m_bufferedHttpTransaction->SetState(QVIOStack::CBufferedHTTPTransaction::State_Discard);
            finished = TransferWorkerEnded();
            // After the host's cancel nothing more of the page is waited for.
            if (waitForRemainder && !Cancelled()) {
                // The rest is discarded as it comes; a device that keeps trickling it is given up
                // at the deadline, and the transfer is then cancelled below.
                QVUtils::CTickCountHelper deadline(kRemainderWaitMs);
                while (!finished) {
                    if (deadline.IsExpired()) {
                        log.Log(LOG_ERROR, __LINE__, u"StopScan: the rest of the page did not end within %u ms",
                                unsigned(kRemainderWaitMs));
                        break;
                    }
                    finished = WaitForTransferEnd();
                }
            } else {
                // Without waiting for the remainder the device still holds the page, so its job is
                // cancelled.
                cancelDeviceJob = true;
            }
        }
        // The transfer is stopped before the device job is cancelled: a page whose device stalls
        // holds the connection, and the cancel would wait behind it. Stopped in the middle of its
        // response, the transfer drops its channel, so the cancel goes out on a fresh one (also
        // over a transport with a single channel).
        HRESULT cancelHr = m_bufferedHttpTransaction->CancelTransaction();
        if (FAILED(cancelHr)) log.Log(LOG_ERROR, __LINE__, u"CancelTransaction failed 0x%08X", DWORD(cancelHr));
        // Flags are cleared and the read timeout restored, so the next page starts from a fresh
        // StartScanTransaction.
        m_bufferedHttpTransactionStarted = false;
        m_transferDataEnded = false;
        SetConnectionReadTimeout(m_ulReadTimeout);
        if (cancelDeviceJob) CancelFWJob();
    } else {
        log.Log(LOG_INFO, __LINE__, u"no transfer running");
    }

    // Without an adaptor the job is forgotten, and the result is E_FAIL.
    if (!m_pScanDataAdaptor) {
        ClearJobUrl();
        return log.m_hr = E_FAIL;
    }
    LONG jobState = 0;
    PostScanInfo post;
    HRESULT hr = m_pScanDataAdaptor->GetPostScanInfo(m_wsJobUrl, jobState, post);
    // Polled once each poll period while the device has not yet supplied the post-scan state, for
    // up to kPostScanWaitMs.
    if (hr == E_SM_INFORMATIONNOTSUPPLIED) {
        QVUtils::CTickCountHelper deadline(kPostScanWaitMs);
        while (hr == E_SM_INFORMATIONNOTSUPPLIED && !deadline.IsExpired()) {
            Pause();
            hr = m_pScanDataAdaptor->GetPostScanInfo(m_wsJobUrl, jobState, post);
        }
    }

    HRESULT result;
    if (FAILED(hr)) {
        // A failed query is explained by the scanner state only when the job reports a processing
        // error; otherwise it is E_FAIL.
        result = jobState == JobState_ProcessingError ? CheckScannerState() : E_FAIL;
    } else if (jobState == JobState_Canceled) {
        cancelled = true;
        result = E_SCAN_CANCELLED;
    } else if (jobState == JobState_Processing || jobState == JobState_Completed) {
        m_ePageState = post.PageState;
        switch (post.PageState) {
        case PageState_CanceledByClient:
            cancelled = true;
            result = E_SCAN_CANCELLED_HOST;
            break;
        case PageState_CanceledByDevice:
            cancelled = true;
            result = CheckPageCancelForErrors();
            break;
        // A completed upload returns the query's own code, S_OK or another success code.
        case PageState_UploadCompleted: result = hr; break;
        default: result = E_SCAN_INVALID_STATE; break;
        }
    } else {
        result = E_SCAN_INVALID_STATE;
    }

    // An abort cancels a job that is still processing and always forgets it; a job in any other
    // state is forgotten too.
    if (abort) {
        if (jobState == JobState_Processing) CancelFWJob();
        ClearJobUrl();
    } else if (jobState != JobState_Processing) {
        ClearJobUrl();
    } else if (SUCCEEDED(result)) {
        // A processing job after a good page is kept for the next feeder page, unless the device
        // has not announced one yet, in which case it is forgotten and the next StartScan posts a
        // new job.
        LONG nextState = 0;
        PreScanInfo next;
        HRESULT nextHr = m_pScanDataAdaptor->GetPreScanInfo(m_wsJobUrl, nextState, next);
        if (nextState == JobState_Processing && nextHr == E_SM_INFORMATIONNOTSUPPLIED) ClearJobUrl();
    }
    return log.m_hr = result;
}

}  // namespace QVDeviceModel
