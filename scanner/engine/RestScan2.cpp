// The REST scan engine: device model, capability queries, page cycle, feeder jobs, cancel and walk-up.
#include "scanner/engine/RestScan2.h"

#include "devicemodel/scan/IScanCapabilities.h"
#include "devicemodel/scan/IScanJob.h"
#include "devicemodel/scan/IScanJobFactory.h"
#include "devicemodel/scan/IScanService.h"
#include "devicemodel/scan/IWalkupScan.h"
#include "devicemodel/scan/ScanRecords.h"
#include "devicemodel/service/IServiceModelBase.h"
#include "devicemodel/service/ServiceModelFactory.h"
#include "foundation/utils/Progress.h"
#include "scanner/engine/RestScanLog.h"
#include "scanner/imagepipe/ImagePipe.h"

#include <new>
#include <string>

namespace QVRestScan {

namespace {

// Seconds rounded from milliseconds, as the timing lines give them.
LONG RoundedSeconds(DWORD ms) { return static_cast<LONG>((ms + 500) / 1000); }

// Releases one reference of an interface of the engine: the member becomes null when the count
// reached 0 and stays otherwise.
template <class T>
void ReleaseMember(T*& member) {
    // Dispose is taken to return the count left after the release; only a result of 0 clears the
    // member, so a member shared with other holders stays usable until its last release.
    if (member && member->Dispose() == 0) member = nullptr;
}

}  // namespace

// Gives callers the engine only through its IRestScan2 interface; the unique_ptr owns it, so the
// destructor below runs when that pointer goes away.
std::unique_ptr<IRestScan2> CreateRestScan2() { return std::make_unique<CRestScan2>(); }

// m_dBaseResolution (300) is the divisor GetExtents applies to device sizes, and m_eFormat starts
// at 1, the raw value in the settings legend. Both events are auto-reset and start unsignalled, so
// each SetEvent wakes one wait. Every interface pointer starts null, which the lazy getters read
// as not yet fetched.
CRestScan2::CRestScan2()
    : m_dBaseResolution(300.0),
      m_pIServiceModelFactory(nullptr),
      m_pIScanService(nullptr),
      m_pIScanCapabilities(nullptr),
      m_pIScanJobFactory(nullptr),
      m_pIScanJob(nullptr),
      m_lJobRefs(0),
      m_eFormat(1),
      m_pInBuffer(nullptr),
      m_ulInBufferOffset(0),
      m_ulInBufferBytes(0),
      m_ReadDone(false),
      m_IP_DONEreached(false),
      m_bPCCancel(false),
      m_pIWalkupScan(nullptr),
      m_lIOSessionLockCount(0),
      m_bIOSessionOpen(false),
      m_hIOSessionStopEvent(CreateEventW(nullptr, FALSE, FALSE, nullptr)),
      m_hIOSessionActivityEvent(CreateEventW(nullptr, FALSE, FALSE, nullptr)),
      m_hIOSessionThread(nullptr),
      m_bAppAdfJob(false),
      m_bFPCancelDetected(false) {}

// The session thread is told to stop and joined before either event is closed, because the thread
// may still be waiting on them. Only after that are the walk-up session, the input buffer and the
// image pipe freed.
CRestScan2::~CRestScan2() {
    RESTSCAN_LOG(u"QVRestScan::CRestScan2::~CRestScan2");
    if (m_hIOSessionThread) {
        SetEvent(m_hIOSessionStopEvent);
        WaitForSingleObject(m_hIOSessionThread, INFINITE);
        CloseHandle(m_hIOSessionThread);
        m_hIOSessionThread = nullptr;
    }
    if (m_hIOSessionStopEvent) CloseHandle(m_hIOSessionStopEvent);
    if (m_hIOSessionActivityEvent) CloseHandle(m_hIOSessionActivityEvent);
    CloseWalkupScanSession();
    Delete_pInBuffer();
    DeleteImagePipeLine();
    log.Log(kLogInfo, __LINE__, u"~CRestScan2-------------------------------------------------------------");
}

// ---------------------------------------------------------------------------------------------
// Device model

HRESULT CRestScan2::Init() {
    RESTSCAN_LOG(u"QVRestScan::CRestScan2::Init");
    // Without the registered scan service factory no device model can be built, so Init fails at
    // once without touching any count.
    if (!QVDeviceModel::s_bScanServiceFactoryRegistered) {
        log.m_hr = E_FAIL;
        return E_FAIL;
    }
    log.m_hr = InitDeviceModel();
    return log.m_hr;
}

void CRestScan2::Deinit() {
    RESTSCAN_LOG(u"QVRestScan::CRestScan2::Deinit");
    // The job and its factories go first, because they were obtained from the scan service that
    // UninitDeviceModel releases last.
    UninitScanSession();
    {
        // A session left open would be closed later by the idle thread without its Lock, under a
        // page transfer of the next initialisation: close it now and start again from nothing.
        std::lock_guard<std::mutex> guard(m_ioLock);
        // CloseSession is called only while the service is still held; the flag and the lock count
        // are reset either way, so the next Init starts with no session.
        if (m_bIOSessionOpen && m_pIScanService) {
            const HRESULT hr = m_pIScanService->CloseSession();
            if (FAILED(hr)) log.Log(kLogFail, __LINE__, u"Failed CloseSession() in Deinit hr = 0x%08X", hr);
        }
        m_bIOSessionOpen = false;
        m_lIOSessionLockCount = 0;
    }
    UninitDeviceModel();
}

// Each successful call adds one count to the factory and one to the scan service, reusing them
// when they are already held. This is why Init and UninitDeviceModel must be called in pairs. The
// walk-up session relies on this pairing too.
HRESULT CRestScan2::InitDeviceModel() {
    RESTSCAN_LOG(u"QVRestScan::CRestScan2::InitDeviceModel");
    HRESULT hr = S_OK;
    bool factoryCounted = false;
    bool serviceCounted = false;
    if (m_pIServiceModelFactory) {
        m_pIServiceModelFactory->AddRef();
        factoryCounted = true;
    } else {
        auto* factory = new (std::nothrow) QVDeviceModel::CServiceModelFactory();
        if (!factory) {
            hr = E_OUTOFMEMORY;
        } else {
            // The concrete object is counted once for this block and the interface once for the
            // member. Disposing the first count afterwards leaves exactly the member's count.
            factory->AddRef();
            auto* intf = static_cast<QVDeviceModel::IServiceModelFactory*>(factory);
            intf->AddRef();
            m_pIServiceModelFactory = intf;
            factoryCounted = true;
            factory->Dispose();
        }
    }
    if (SUCCEEDED(hr)) {
        if (m_pIScanService) {
            m_pIScanService->AddRef();
            serviceCounted = true;
        } else if (_wstrFriendlyName.empty()) {
            log.Log(kLogFail, __LINE__, u"CRestScan2::InitDeviceModel _wstrFriendlyName.length() >0 is false");
            hr = E_INVALIDARG;
        } else {
            QVUtils::CProgressAggregator progress(nullptr, 1);
            QVDeviceModel::IServiceModelBase* base = nullptr;
            hr = m_pIServiceModelFactory->CreateServiceAccess(QVDeviceModel::ServiceType_Scan, 3,
                                                              _wstrFriendlyName.c_str(), &progress, &base, false);
            if (FAILED(hr)) {
                log.Log(kLogFail, __LINE__,
                        u"CRestScan2::InitDeviceModel: m_pIServiceModelFactory->CreateServiceAccess HR = 0x%08X  "
                        u"(E_SM_DEVICENOTFOUND = 0x%08X) ",
                        hr, kDeviceNotFound);
            } else if (!base) {
                hr = E_POINTER;
            } else {
                // The base object must also be a scan service. The service gets its own count
                // before the base reference from CreateServiceAccess is dropped, so the object
                // survives that Dispose.
                auto* service = dynamic_cast<QVDeviceModel::IScanService*>(base);
                if (!service) {
                    hr = E_NOINTERFACE;
                } else {
                    service->AddRef();
                    // m_pIScanService is written under m_ioLock because Deinit and
                    // ReleaseScanService read or release it under the same lock.
                    std::lock_guard<std::mutex> guard(m_ioLock);
                    m_pIScanService = service;
                    serviceCounted = true;
                }
                base->Dispose();
            }
        }
    }
    // For example, if the factory was reused (counted) but the service lookup failed, only the
    // factory count is given back and the service member stays untouched.
    if (FAILED(hr)) {
        // Give back exactly what this call took, so that a failed Init leaves every count as it was.
        if (serviceCounted) ReleaseScanService();
        if (factoryCounted) ReleaseMember(m_pIServiceModelFactory);
    }
    log.m_hr = hr;
    return hr;
}

// The lock keeps this release from racing a CloseSession that Deinit issues under m_ioLock.
void CRestScan2::ReleaseScanService() {
    std::lock_guard<std::mutex> guard(m_ioLock);
    ReleaseMember(m_pIScanService);
}

void CRestScan2::UninitDeviceModel() {
    RESTSCAN_LOG(u"QVRestScan::CRestScan2::UninitDeviceModel");
    ReleaseScanService();
    ReleaseMember(m_pIServiceModelFactory);
}

void CRestScan2::UninitScanSession() {
    RESTSCAN_LOG(u"QVRestScan::CRestScan2::UninitScanSession");
    // The job is aborted before its reference is dropped. If StartAdfJob still holds a second
    // reference, the job object stays in m_pIScanJob after this call.
    if (m_pIScanJob) {
        m_pIScanJob->AbortScan();
        ReleaseJobReference();
    }
    // Releasing these cached interfaces makes the next capability query or job creation fetch
    // fresh ones from the service.
    ReleaseMember(m_pIScanJobFactory);
    ReleaseMember(m_pIScanCapabilities);
}

HRESULT CRestScan2::SetFriendlyName(const WCHAR* friendlyName) {
    RESTSCAN_LOG(u"QVRestScan::CRestScan2::SetFriendlyName");
    // A null name is stored as empty, which InitDeviceModel later rejects with E_INVALIDARG unless
    // a service is already held.
    _wstrFriendlyName = friendlyName ? friendlyName : u"";
    return S_OK;
}

// ---------------------------------------------------------------------------------------------
// Cached interfaces and the current job

HRESULT CRestScan2::LazyGetScanCapabilitiesInterface() {
    RESTSCAN_LOG(u"QVRestScan::CRestScan2::LazyGetScanCapabilitiesInterface");
    // The fetched interface is kept in the member and reused by every later query until
    // UninitScanSession releases it.
    if (m_pIScanCapabilities) return S_OK;
    if (!m_pIScanService) {
        log.Log(kLogFail, __LINE__, u"LazyGetScanCapabilitiesInterface: _pIScanService == NULL");
        return log.m_hr = E_POINTER;
    }
    const HRESULT hr = m_pIScanService->GetCapabilities(&m_pIScanCapabilities);
    if (FAILED(hr))
        log.Log(kLogFail, __LINE__, u"LazyGetScanCapabilitiesInterface: _pIScanService->GetCapabilities failed  HR = %ld",
                hr);
    return log.m_hr = hr;
}

HRESULT CRestScan2::LazyGetScanJobFactory() {
    RESTSCAN_LOG(u"QVRestScan::CRestScan2::LazyGetScanJobFactory");
    // The same caching rule as the capabilities: one fetched factory serves every CreateScanJob
    // until UninitScanSession.
    if (m_pIScanJobFactory) return S_OK;
    if (!m_pIScanService) {
        log.Log(kLogFail, __LINE__, u"LazyGetScanJobFactory: _pIScanService == NULL");
        return log.m_hr = E_POINTER;
    }
    const HRESULT hr = m_pIScanService->GetJobFactory(&m_pIScanJobFactory);
    if (FAILED(hr))
        log.Log(kLogFail, __LINE__, u"LazyGetScanJobFactory: _pIScanService->GetJobFactory failed  HR = %ld", hr);
    return log.m_hr = hr;
}

// The count is reset rather than added to, because a newly created job carries exactly the one
// reference the factory handed out.
void CRestScan2::SetNewJob(QVDeviceModel::IScanJob* job) {
    std::lock_guard<std::mutex> guard(m_jobLock);
    m_pIScanJob = job;
    m_lJobRefs = job ? 1 : 0;
}

void CRestScan2::ReleaseJobReference() {
    QVDeviceModel::IScanJob* job = nullptr;
    {
        std::lock_guard<std::mutex> guard(m_jobLock);
        job = m_pIScanJob;
        if (!job) return;
        // m_lJobRefs tracks how many engine-side holders exist. Only when it reaches 0 is the
        // member cleared, so the job is not created again while a holder such as StartAdfJob
        // remains.
        if (--m_lJobRefs <= 0) {
            m_lJobRefs = 0;
            m_pIScanJob = nullptr;
        }
    }
    // A cancel running on another thread may hold the job a little longer; it releases it then.
    job->Dispose();
}

HRESULT CRestScan2::CreateScanJob() {
    RESTSCAN_LOG(u"QVRestScan::CRestScan2::CreateScanJob");
    HRESULT hr = LazyGetScanJobFactory();
    if (FAILED(hr)) return log.m_hr = hr;
    if (!m_pIScanJobFactory) {
        log.Log(kLogFail, __LINE__, u"CreateScanJob: m_pIScanJobFactory is NULL!");
        return log.m_hr = E_POINTER;
    }
    QVDeviceModel::IScanJob* job = nullptr;
    hr = m_pIScanJobFactory->CreateScanJob(&job);
    // A job returned together with a failure code is still stored, so the next call reuses it
    // instead of creating another.
    if (job) SetNewJob(job);
    return log.m_hr = hr;
}

HRESULT CRestScan2::IsScanJobPresent() {
    // Used where only the existence of a job matters; no reference is handed out or counted.
    if (!m_pIScanJob) return CreateScanJob();
    return S_OK;
}

HRESULT CRestScan2::GetScanJob(QVDeviceModel::IScanJob** job) {
    RESTSCAN_LOG(u"QVRestScan::CRestScan2::GetScanJob");
    if (!job) return log.m_hr = E_POINTER;
    *job = nullptr;
    // An existing job gets both an interface count and an m_lJobRefs count, which the caller's
    // ReleaseScanJob gives back together.
    if (m_pIScanJob) {
        std::lock_guard<std::mutex> guard(m_jobLock);
        m_pIScanJob->AddRef();
        ++m_lJobRefs;
        *job = m_pIScanJob;
        return S_OK;
    }
    const HRESULT hr = CreateScanJob();
    // A newly created job is handed out with the single count SetNewJob recorded, so the caller's
    // ReleaseScanJob drops the job entirely.
    if (SUCCEEDED(hr)) *job = m_pIScanJob;
    return log.m_hr = hr;
}

void CRestScan2::ReleaseScanJob() {
    RESTSCAN_LOG(u"QVRestScan::CRestScan2::ReleaseScanJob");
    ReleaseJobReference();
}

HRESULT CRestScan2::GetCapabilities(QVDeviceModel::IScanCapabilities** capabilities) {
    RESTSCAN_LOG(u"QVRestScan::CRestScan2::GetCapabilities");
    if (!capabilities) return log.m_hr = E_POINTER;
    *capabilities = nullptr;
    const HRESULT hr = LazyGetScanCapabilitiesInterface();
    if (FAILED(hr)) return log.m_hr = hr;
    if (!m_pIScanCapabilities) return log.m_hr = E_POINTER;
    // The caller receives its own count on the cached object and must Dispose it, as
    // CapabilitiesRef does.
    m_pIScanCapabilities->AddRef();
    *capabilities = m_pIScanCapabilities;
    return S_OK;
}

// ---------------------------------------------------------------------------------------------
// Capability queries

namespace {

// A capabilities reference for the span of one query.
class CapabilitiesRef {
public:
    CapabilitiesRef() = default;
    // Drops the count that GetCapabilities added for this query, on every return path of the
    // calling method.
    ~CapabilitiesRef() {
        if (m_caps) m_caps->Dispose();
    }
    CapabilitiesRef(const CapabilitiesRef&) = delete;
    CapabilitiesRef& operator=(const CapabilitiesRef&) = delete;
    // Hands the address of the held pointer to GetCapabilities, which writes the counted interface
    // into it.
    QVDeviceModel::IScanCapabilities** Out() { return &m_caps; }
    QVDeviceModel::IScanCapabilities* operator->() const { return m_caps; }
    explicit operator bool() const { return m_caps != nullptr; }

private:
    QVDeviceModel::IScanCapabilities* m_caps = nullptr;
};

// Opens the capabilities for a query; a failure is logged with the query's name.
HRESULT OpenCapabilities(CRestScan2* engine, CapabilitiesRef& caps, QVLogging::CLogFunction& log, const WCHAR* name) {
    HRESULT hr = engine->GetCapabilities(caps.Out());
    if (FAILED(hr)) {
        log.Log(kLogFail, __LINE__, u"%serror obtaining IScanCapabilities interface, HR = 0x%08X", name, hr);
        return hr;
    }
    // A successful call that still leaves no interface is reported as E_POINTER, so callers can
    // dereference caps after a success.
    return caps ? S_OK : E_POINTER;
}

}  // namespace

HRESULT CRestScan2::GetMaxXRes(LONG* resolution) {
    RESTSCAN_LOG(u"QVRestScan::CRestScan2::GetMaxXRes");
    HRESULT hr = LazyGetScanCapabilitiesInterface();
    // Unlike the queries below, these use the cached member directly and take no extra count for
    // the call.
    if (SUCCEEDED(hr)) hr = m_pIScanCapabilities ? m_pIScanCapabilities->GetMaxXRes(resolution) : E_POINTER;
    return log.m_hr = hr;
}

HRESULT CRestScan2::GetMaxYRes(LONG* resolution) {
    RESTSCAN_LOG(u"QVRestScan::CRestScan2::GetMaxYRes");
    HRESULT hr = LazyGetScanCapabilitiesInterface();
    if (SUCCEEDED(hr)) hr = m_pIScanCapabilities ? m_pIScanCapabilities->GetMaxYRes(resolution) : E_POINTER;
    return log.m_hr = hr;
}

HRESULT CRestScan2::GetMinRes(LONG* resolution) {
    RESTSCAN_LOG(u"QVRestScan::CRestScan2::GetMinRes");
    HRESULT hr = LazyGetScanCapabilitiesInterface();
    // The minimum comes from the X axis only; no Y minimum is read.
    if (SUCCEEDED(hr)) hr = m_pIScanCapabilities ? m_pIScanCapabilities->GetMinXRes(resolution) : E_POINTER;
    return log.m_hr = hr;
}

HRESULT CRestScan2::GetMaxOpticalResolution(LONG inputSource, LONG* resolution) {
    RESTSCAN_LOG(u"QVRestScan::CRestScan2::GetMaxOpticalResolution");
    if (!resolution) return log.m_hr = E_POINTER;
    CapabilitiesRef caps;
    HRESULT hr = OpenCapabilities(this, caps, log, u"CRestScan2::GetMaxOpticalResolution: ");
    if (FAILED(hr)) return log.m_hr = hr;
    // caps is the same cached object that GetCapabilities returns, so the input source chosen here
    // stays set for later queries on it.
    hr = caps->SetInputSource(inputSource);
    if (FAILED(hr)) {
        log.Log(kLogFail, __LINE__,
                u"CRestScan2::GetMaxOpticalResolution: SetInputSource failed, HR=0x%08X  (input source not supported "
                u"0x%08X)",
                hr, kInformationNotSupplied);
        return log.m_hr = hr;
    }
    LONG x = 0, y = 0;
    hr = caps->GetMaxXRes(&x);
    if (SUCCEEDED(hr)) hr = caps->GetMaxYRes(&y);
    // The smaller axis wins: a device reporting 1200 across and 600 down gives 600.
    if (SUCCEEDED(hr)) *resolution = x < y ? x : y;
    return log.m_hr = hr;
}

HRESULT CRestScan2::GetResolutions(LONG inputSource, std::vector<QVDeviceModel::ResolutionInfo>& resolutions) {
    RESTSCAN_LOG(u"QVRestScan::CRestScan2::GetResolutions");
    CapabilitiesRef caps;
    HRESULT hr = OpenCapabilities(this, caps, log, u"CRestScan2::GetResolutions: ");
    if (SUCCEEDED(hr)) hr = caps->SetInputSource(inputSource);
    if (SUCCEEDED(hr)) hr = caps->GetResolutions(&resolutions);
    return log.m_hr = hr;
}

HRESULT CRestScan2::IsJPEGSupported(LONG colorType, BYTE* supported) {
    RESTSCAN_LOG(u"QVRestScan::CRestScan2::IsJPEGSupported");
    if (!supported) return log.m_hr = E_POINTER;
    CapabilitiesRef caps;
    HRESULT hr = OpenCapabilities(this, caps, log, u"CRestScan2::IsJPEGSupported: ");
    if (FAILED(hr)) return log.m_hr = hr;
    bool value = false;
    hr = caps->IsJPEGSupported(colorType, &value);
    if (SUCCEEDED(hr)) *supported = value ? 1 : 0;
    log.Log(kLogInfo, __LINE__, u"CRestScan2::IsJPEGSupported:bSupported %d", static_cast<int>(*supported));
    return log.m_hr = hr;
}

HRESULT CRestScan2::IsAdfSupported(BYTE* supported) {
    RESTSCAN_LOG(u"QVRestScan::CRestScan2::IsAdfSupported");
    if (!supported) return log.m_hr = E_POINTER;
    *supported = 0;
    CapabilitiesRef caps;
    HRESULT hr = OpenCapabilities(this, caps, log, u"CRestScan2::IsAdfSupported: ");
    if (FAILED(hr)) return log.m_hr = hr;
    // Feeder support is probed by trying to select input source 2 (adf in the settings legend). A
    // refusal is an answer, not an error, so the method still returns S_OK with 0.
    if (SUCCEEDED(caps->SetInputSource(2))) {
        *supported = 1;
    } else {
        log.Log(kLogInfo, __LINE__, u"CRestScan2::IsADFSupported: NOT SUPPORTED");
    }
    return S_OK;
}

HRESULT CRestScan2::IsDuplexSupported(BYTE* supported) {
    RESTSCAN_LOG(u"QVRestScan::CRestScan2::IsDuplexSupported");
    if (!supported) return log.m_hr = E_POINTER;
    CapabilitiesRef caps;
    HRESULT hr = OpenCapabilities(this, caps, log, u"CRestScan2::IsDuplexSupported: ");
    if (FAILED(hr)) return log.m_hr = hr;
    bool value = false;
    hr = caps->IsDuplexSupported(&value);
    if (SUCCEEDED(hr)) *supported = value ? 1 : 0;
    return log.m_hr = hr;
}

HRESULT CRestScan2::IsSinglePageSupported(BYTE* supported) {
    RESTSCAN_LOG(u"QVRestScan::CRestScan2::IsSinglePageSupported");
    if (!supported) return log.m_hr = E_POINTER;
    CapabilitiesRef caps;
    HRESULT hr = OpenCapabilities(this, caps, log, u"CRestScan2::IsSinglePageSupported: ");
    if (FAILED(hr)) return log.m_hr = hr;
    bool value = false;
    hr = caps->IsSinglePageSupported(&value);
    if (SUCCEEDED(hr)) *supported = value ? 1 : 0;
    return log.m_hr = hr;
}

HRESULT CRestScan2::GetMaxAdfPages(LONG* pages) {
    RESTSCAN_LOG(u"QVRestScan::CRestScan2::GetMaxAdfPages");
    if (!pages) return log.m_hr = E_POINTER;
    BYTE adf = 0;
    HRESULT hr = IsAdfSupported(&adf);
    if (FAILED(hr)) return log.m_hr = hr;
    // Without a feeder, one page is the reported maximum, and the capabilities are not queried
    // again.
    if (!adf) {
        log.Log(kLogInfo, __LINE__, u"CRestScan2::GetMaxAdfPages: ADF is not SUPPORTED");
        *pages = 1;
        return S_OK;
    }
    CapabilitiesRef caps;
    hr = OpenCapabilities(this, caps, log, u"CRestScan2::GetMaxAdfPages: ");
    if (SUCCEEDED(hr)) hr = caps->GetMaxAdfPages(pages);
    return log.m_hr = hr;
}

HRESULT CRestScan2::IsAdfReady(BYTE* ready) {
    RESTSCAN_LOG(u"QVRestScan::CRestScan2::IsAdfReady");
    if (!ready) return log.m_hr = E_POINTER;
    *ready = 0;
    BYTE adf = 0;
    HRESULT hr = IsAdfSupported(&adf);
    if (FAILED(hr)) return log.m_hr = hr;
    if (!adf) {
        log.Log(kLogInfo, __LINE__, u"CRestScan2::IsAdfReady: ADF is not SUPPORTED");
        return S_OK;
    }
    QVDeviceModel::IScanJob* job = nullptr;
    // A job is needed because readiness is read from the job, not the capabilities. Its reference
    // is held only until ReleaseScanJob below.
    hr = GetScanJob(&job);
    if (FAILED(hr) || !job) {
        log.Log(kLogFail, __LINE__, u"%s: error obtaining IScanJob interface, HR = 0x%08X", u"CRestScan2::IsAdfReady",
                hr);
        return log.m_hr = FAILED(hr) ? hr : E_POINTER;
    }
    bool value = false;
    hr = job->IsAdfReady(&value);
    *ready = value ? 1 : 0;
    ReleaseScanJob();
    return log.m_hr = hr;
}

LONG CRestScan2::GetPageNumber() {
    RESTSCAN_LOG(u"QVRestScan::CRestScan2::GetPageNumber");
    QVDeviceModel::IScanJob* job = nullptr;
    // Any failure to get a job reads as page 0.
    if (FAILED(GetScanJob(&job)) || !job) return 0;
    const LONG page = job->GetPageNumber();
    ReleaseScanJob();
    return page;
}

HRESULT CRestScan2::GetExtents(LONG inputSource, double* maxWidth, double* maxHeight, double* minWidth,
                               double* minHeight) {
    RESTSCAN_LOG(u"QVRestScan::CRestScan2::GetExtents");
    if (!maxWidth || !maxHeight || !minWidth || !minHeight) return log.m_hr = E_POINTER;
    // For the feeder (source 2) on a device without one, fixed sizes are returned without any
    // device query. The result of IsAdfSupported is not checked; a failure leaves adf at 0 and
    // takes this branch.
    if (inputSource == 2) {
        BYTE adf = 0;
        IsAdfSupported(&adf);
        if (!adf) {
            *maxWidth = *maxHeight = 100.0;
            *minWidth = *minHeight = 10.0;
            return S_OK;
        }
    }
    *maxWidth = *maxHeight = 1000.0;
    *minWidth = *minHeight = 100.0;
    CapabilitiesRef caps;
    HRESULT hr = OpenCapabilities(this, caps, log, u"CRestScan2::GetExtents: ");
    if (FAILED(hr)) return log.m_hr = hr;
    LONG value = 0;
    hr = caps->SetInputSource(inputSource);
    if (SUCCEEDED(hr)) hr = caps->GetMaxWidth(&value);
    if (SUCCEEDED(hr)) {
        *maxWidth = value / m_dBaseResolution;
        hr = caps->GetMinWidth(&value);
    }
    if (SUCCEEDED(hr)) {
        *minWidth = value / m_dBaseResolution;
        hr = caps->GetMaxHeight(&value);
    }
    if (SUCCEEDED(hr)) {
        // A height of 3508 or 3509 is lowered to 3507 before the division, giving 11.69.
        if (value == 3508 || value == 3509) {
            log.Log(kLogInfo, __LINE__, u"CRestScan2::GetExtents PATCH lRestValue %d", value);
            value = 3507;
        }
        *maxHeight = value / m_dBaseResolution;
        hr = caps->GetMinHeight(&value);
    }
    if (SUCCEEDED(hr)) *minHeight = value / m_dBaseResolution;
    return log.m_hr = hr;
}

// ---------------------------------------------------------------------------------------------
// Page cycle

HRESULT CRestScan2::StartScan() {
    RESTSCAN_LOG(u"QVRestScan::CRestScan2::StartScan");
    // A front-panel cancel seen by StopScan during an application feeder job is reported here as
    // S_FALSE, so the next page start ends the job instead of reaching the device.
    if (m_bAppAdfJob && m_bFPCancelDetected) {
        log.Log(kLogInfo, __LINE__,
                u"StartScan: we are in an app ADF scan job and we detected a cancel in stopscan, report it now");
        return log.m_hr = S_FALSE;
    }
    if (!m_pIScanJob) {
        HRESULT hr = CreateScanJob();
        if (FAILED(hr) || !m_pIScanJob) {
            log.Log(kLogFail, __LINE__, u"%s: CreateScanJob failed", u"CRestScan2::StartScan");
            return log.m_hr = FAILED(hr) ? hr : E_POINTER;
        }
    }
    // The settings are logged before the start, so the log shows what the device was asked to scan
    // even if the start fails.
    LogScanJobSettings();
    const DWORD start = GetTickCount();
    HRESULT hr = m_pIScanJob->StartScan();
    const DWORD ms = GetTickCount() - start;
    log.Log(kLogInfo, __LINE__,
            u"*TIME2A* CRestScan2::StartScan m_pIScanJob->StartScan took %ld seconds %ld  HR 0x%08X \r\n",
            RoundedSeconds(ms), static_cast<LONG>(ms), hr);
    if (SUCCEEDED(hr)) {
        // Format 2 (jpeg in the settings legend) needs the image pipe, which ReadScan then reads
        // from. Raw jobs read straight from the job.
        m_pIScanJob->get_Format(&m_eFormat);
        if (m_eFormat == 2) {
            // Defaults to 1 (platen) if the getter leaves the value unset.
            LONG source = 1;
            m_pIScanJob->get_InputSourceType(&source);
            hr = SetUpImagePipeLine(source);
        }
        return log.m_hr = hr;
    }
    // A cancelled start is turned into S_FALSE, the same code used for a cancel seen earlier by
    // StopScan. Busy and empty-feeder codes are logged and passed on unchanged.
    if (hr == kScanCancelled) {
        hr = S_FALSE;
    } else if (hr == kScanBusy) {
        log.Log(kLogFail, __LINE__, u"StartScan: m_pIScanJob->StartScan returned E_SCAN_BUSY 0x%08X", hr);
    } else if (hr == kScanAdfEmpty) {
        log.Log(kLogFail, __LINE__, u"StartScan: m_pIScanJob->StartScan returned E_SCAN_ADF_EMPTY 0x%08X", hr);
    }
    return log.m_hr = hr;
}

HRESULT CRestScan2::ReadScan(BYTE* buffer, ULONG bytesRequested, ULONG* bytesRead) {
    RESTSCAN_LOG(u"QVRestScan::CRestScan2::ReadScan");
    // The activity event is signalled on every call, before any check, so even a zero-byte request
    // counts as activity.
    SetEvent(m_hIOSessionActivityEvent);
    // A zero-byte request returns before the null checks, and *bytesRead is left as the caller set
    // it.
    if (bytesRequested == 0) {
        log.Log(kLogInfo, __LINE__, u"ReadScan: 0 bytes requested");
        return S_OK;
    }
    if (!buffer || !bytesRead) return log.m_hr = E_POINTER;
    if (!m_pIScanJob) {
        const HRESULT hr = CreateScanJob();
        if (FAILED(hr) || !m_pIScanJob) {
            log.Log(kLogFail, __LINE__, u"ReadScan: CreateScanJob failed");
            return log.m_hr = FAILED(hr) ? hr : E_POINTER;
        }
    }
    const DWORD start = GetTickCount();
    HRESULT hr;
    // The choice of path follows whether StartScan built an image pipe, not the job's format
    // value.
    const bool jpeg = m_pImagePipe != nullptr;
    if (jpeg)
        hr = UseImagePipeLine(buffer, bytesRequested, bytesRead);
    else
        hr = m_pIScanJob->ReadScan(buffer, bytesRequested, bytesRead);
    const DWORD ms = GetTickCount() - start;
    if (hr == kScanCancelled)
        log.Log(kLogFail, __LINE__, u"ReadScan: m_pIScanJob->ReadScan returned E_SCAN_CANCELLED 0x%08X", hr);
    else if (FAILED(hr))
        log.Log(kLogFail, __LINE__, u"ReadScan: m_pIScanJob->ReadScan failed 0x%08X", hr);
    if (jpeg)
        log.Log(kLogInfo, __LINE__, u"*TIME4A-J* CRestScan2::ReadScan: UseImagePipeLine JPEG took  %ld sec %ld\r\n",
                RoundedSeconds(ms), static_cast<LONG>(ms));
    else
        log.Log(kLogInfo, __LINE__, u"*TIME4A-R* CRestScan2::ReadScan: m_pIScanJob->ReadScan raw took %ld sec %ld\r\n",
                RoundedSeconds(ms), static_cast<LONG>(ms));
    return log.m_hr = hr;
}

HRESULT CRestScan2::StopScan(BYTE* frontPanelCancel, BOOL waitForFlush) {
    RESTSCAN_LOG(u"QVRestScan::CRestScan2::StopScan");
    // The buffer and pipe are freed even when no job exists, so no page data carries into the next
    // page.
    Delete_pInBuffer();
    DeleteImagePipeLine();
    if (!m_pIScanJob) {
        log.Log(kLogInfo, __LINE__, u"%s: m_pIScanJob == NULL.  No scan to stop.", u"CRestScan2::StopScan");
        return S_OK;
    }
    bool cancelled = false;
    const HRESULT hr = m_pIScanJob->StopScan(&cancelled, waitForFlush != FALSE);
    if (frontPanelCancel) *frontPanelCancel = cancelled ? 1 : 0;
    // Recorded for StartScan, which reports it as S_FALSE while an application feeder job is
    // active.
    if (hr == kScanCancelled) m_bFPCancelDetected = true;
    // A cancel is cleared only once no feeder job is running, so a cancel set during a feeder job
    // still applies to its remaining pages.
    if (!m_pIScanJob->IsADFScanJobInProgress()) SetCancel(0);
    return log.m_hr = hr;
}

// ---------------------------------------------------------------------------------------------
// Feeder job and cancel

void CRestScan2::StartAdfJob() {
    RESTSCAN_LOG(u"QVRestScan::CRestScan2::StartAdfJob");
    QVDeviceModel::IScanJob* job = nullptr;
    // The result is not checked; if no job can be made, the flags are still set.
    GetScanJob(&job);  // the reference stays held until EndAdfJob
    m_bAppAdfJob = true;
    m_bFPCancelDetected = false;
}

void CRestScan2::EndAdfJob() {
    RESTSCAN_LOG(u"QVRestScan::CRestScan2::EndAdfJob");
    if (m_pIScanJob) {
        // The job is aborted and the reference taken by StartAdfJob is given back. The flags and
        // the cancel are then reset for the next job.
        m_pIScanJob->AbortScan();
        ReleaseJobReference();
    }
    m_bAppAdfJob = false;
    m_bFPCancelDetected = false;
    SetCancel(0);
}

void CRestScan2::SetCancel(BYTE cancel) {
    RESTSCAN_LOG(u"QVRestScan::CRestScan2::SetCancel");
    // The flag is stored even when no job exists, so the engine's own cancel state is kept either
    // way.
    m_bPCCancel.store(cancel != 0);
    QVDeviceModel::IScanJob* job = nullptr;
    {
        std::lock_guard<std::mutex> guard(m_jobLock);
        job = m_pIScanJob;
        // A temporary count taken under m_jobLock keeps the job alive during the call below, even
        // if another thread drops the engine's last reference meanwhile. m_lJobRefs is not
        // changed, because this holder is never recorded.
        if (job) job->AddRef();
    }
    if (!job) {
        log.Log(kLogInfo, __LINE__, u"CRestScan2::SetCancel: m_pIScanJob == NULL; so no need to cancel a job");
        return;
    }
    job->SetCancel(cancel != 0);
    job->Dispose();
}

// ---------------------------------------------------------------------------------------------
// Walk-up session

HRESULT CRestScan2::OpenWalkupScanSession() {
    RESTSCAN_LOG(u"QVRestScan::CRestScan2::OpenWalkupScanSession");
    // A second open only adds a count on the existing walk-up object; Init is not repeated.
    if (m_pIWalkupScan) {
        m_pIWalkupScan->AddRef();
        return S_OK;
    }
    // This Init adds one device-model count. The walk-up object keeps it until
    // CloseWalkupScanSession releases it on its last close.
    HRESULT hr = Init();
    if (FAILED(hr)) return log.m_hr = hr;
    if (!m_pIScanService) {
        log.Log(kLogFail, __LINE__, u"%s: m_pIScanService cannot be null (was Init() called?)",
                u"CRestScan2::OpenWalkupScanSession");
        return log.m_hr = E_FAIL;
    }
    hr = m_pIScanService->CreateWalkupScanInterface(&m_pIWalkupScan);
    if (FAILED(hr) || !m_pIWalkupScan) {
        // The walk-up object owns the device-model reference of this Init: without it, give it back.
        if (m_pIWalkupScan) ReleaseMember(m_pIWalkupScan);
        UninitDeviceModel();
        if (SUCCEEDED(hr)) hr = E_POINTER;
    }
    return log.m_hr = hr;
}

HRESULT CRestScan2::OpenWalkupScanSession(QVDeviceModel::IWalkupScan** walkupScan) {
    if (!walkupScan) return E_POINTER;
    *walkupScan = nullptr;
    const HRESULT hr = OpenWalkupScanSession();
    // The pointer is returned without a count of its own; the count taken by OpenWalkupScanSession
    // is the one a later CloseWalkupScanSession gives back.
    if (SUCCEEDED(hr)) *walkupScan = m_pIWalkupScan;
    return hr;
}

void CRestScan2::CloseWalkupScanSession() {
    RESTSCAN_LOG(u"QVRestScan::CRestScan2::CloseWalkupScanSession");
    if (!m_pIWalkupScan) return;
    ReleaseMember(m_pIWalkupScan);
    // The device model is released only on the last close, matching the single Init made by the
    // first open.
    if (!m_pIWalkupScan) UninitDeviceModel();
}

// ---------------------------------------------------------------------------------------------
// Settings block

void CRestScan2::LogScanJobSettings() {
    RESTSCAN_LOG(u"QVRestScan::CRestScan2::LogScanJobSettings");
    if (!m_pIScanJob) {
        log.Log(kLogInfo, __LINE__, u"CRestScan2::LogScanJobSettings - error - scan job does not exist");
        return;
    }
    // Writing is checked first, so the job getters are not called at all when the log would
    // discard the lines.
    if (!RestScanLogModule()->MayWrite()) return;
    QVDeviceModel::IScanJob* job = m_pIScanJob;
    // Each row pairs a label with a job getter called through a member-function pointer, plus an
    // optional legend appended after the value.
    struct Row {
        const WCHAR* label;
        void (QVDeviceModel::IScanJob::*getter)(LONG*);
        const WCHAR* legend;
    };
    static const Row kRows[] = {
        {u"lXRes", &QVDeviceModel::IScanJob::get_XResolution, u""},
        {u"lYRes", &QVDeviceModel::IScanJob::get_YResolution, u""},
        {u"XStart", &QVDeviceModel::IScanJob::get_XStart, u""},
        {u"lWidth", &QVDeviceModel::IScanJob::get_Width, u""},
        {u"YStart", &QVDeviceModel::IScanJob::get_YStart, u""},
        {u"lHeight", &QVDeviceModel::IScanJob::get_Height, u""},
        {u"eFormat", &QVDeviceModel::IScanJob::get_Format, u" (raw=1,jpeg=2)"},
        {u"lCompression", &QVDeviceModel::IScanJob::get_CompressionQFactor, u""},
        {u"ColorSpace", &QVDeviceModel::IScanJob::get_ColorSpace, u" (1=K,2=Gray,3=Color)"},
        {u"BitDepth", &QVDeviceModel::IScanJob::get_BitDepth, u" (1=1b,2=8b,3=16b)"},
        {u"InputSource", &QVDeviceModel::IScanJob::get_InputSourceType, u" (1=platen,2=adf)"},
        {u"GrayRendering", &QVDeviceModel::IScanJob::get_GrayRendering, u" (1=NTSC,2=Ccd,3=CcdEmu)"},
        {u"TMGamma", &QVDeviceModel::IScanJob::get_ToneMapGamma, u""},
        {u"TMBrightness", &QVDeviceModel::IScanJob::get_ToneMapBrightness, u""},
        {u"TMContrast", &QVDeviceModel::IScanJob::get_ToneMapContrast, u""},
        {u"TMHighlite", &QVDeviceModel::IScanJob::get_ToneMapHighlite, u""},
        {u"TMShadow", &QVDeviceModel::IScanJob::get_ToneMapShadow, u""},
        {u"TMThreshold", &QVDeviceModel::IScanJob::get_ToneMapThreshold, u""},
        {u"Sharpening", &QVDeviceModel::IScanJob::get_SharpeningLevel, u""},
        {u"NoiseRemoval", &QVDeviceModel::IScanJob::get_NoiseRemoval, u""},
        {u"ContentType", &QVDeviceModel::IScanJob::get_ContentType, u" (1=photo,2=doc)"},
    };
    const WCHAR* kSeparator = u"RESTSCANJOB : ----------------------------------------------";
    log.Log(kLogInfo, __LINE__, u"%s", kSeparator);
    for (const Row& row : kRows) {
        // A getter that fails leaves the value at 0, and that 0 is logged as it stands.
        LONG value = 0;
        (job->*row.getter)(&value);
        // %-21s pads each label to 21 characters so the values line up in the log.
        log.Log(kLogInfo, __LINE__, u"RESTSCANJOB : m_pIScanJob->%-21s\t= %ld%s", row.label, value, row.legend);
    }
    bool duplex = false, singlePage = false;
    // The feeder options come from a single getter that fills two flags, so they are logged
    // outside the table of LONG getters.
    job->get_AdfOptions(&duplex, &singlePage);
    log.Log(kLogInfo, __LINE__, u"RESTSCANJOB : m_pIScanJob->%-21s\t= %s", u"Duplex", duplex ? u"TRUE" : u"FALSE");
    log.Log(kLogInfo, __LINE__, u"RESTSCANJOB : m_pIScanJob->%-21s\t= %s", u"SelectSinglePage",
            singlePage ? u"TRUE" : u"FALSE");
    log.Log(kLogInfo, __LINE__, u"%s", kSeparator);
}

}  // namespace QVRestScan
