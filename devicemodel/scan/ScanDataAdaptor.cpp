// The scan service's data layer over the document cache.
#include "devicemodel/scan/ScanDataAdaptor.h"

#include "devicemodel/DeviceModelErrors.h"
#include "devicemodel/jobs/FWJobsHelper.h"
#include "devicemodel/resources/ResourceTypes.h"
#include "devicemodel/scan/ScanDataAdaptorScanCapsHelper.h"
#include "devicemodel/scan/ScanElements.h"
#include "devicemodel/scan/ScanJobDataAdaptorHelper.h"
#include "devicemodel/scan/ScanSettingsDataAdaptorHelper.h"
#include "devicemodel/scan/ScanStatusDataAdaptorHelper.h"
#include "devicemodel/service/DeviceModelLog.h"
#include "foundation/logging/LogFunction.h"

#include "altova/Exception.h"
#include "win/comdef.h"

#include <new>

namespace QVDeviceModel {

using QVLogging::CLogFunction;
using QVLogging::LOG_ERROR;
using QVLogging::LOG_EXCEPTION;
using QVLogging::LOG_INFO;

// Declares the local `log`; the readers passed to Guarded and AskOnce capture it by reference to
// log their failures.
#define SCANADAPTOR_LOG(name) \
    CLogFunction log(BrixScanLogModule(), LogSourceFile(LogSource::ScanDataAdaptor), name, __LINE__)

namespace {

// Runs a reader and turns what it throws into a result: nothing a device document holds ever
// leaves the adaptor as an exception.
template <class F>
HRESULT Guarded(CLogFunction& log, F&& reader) {
    // A reader's own HRESULT, success or failure, passes through unchanged.
    try {
        return reader();
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    } catch (const CXmlNotAccessibleException& e) {
        log.Log(LOG_EXCEPTION, __LINE__, u"%S", e.what());
        // A document element the helpers could not reach becomes E_SM_INFORMATIONNOTSUPPLIED,
        // which callers can tell apart from E_FAIL; AccessScanJob, for one, throws this when a job
        // has no `ScanJob`.
        return E_SM_INFORMATIONNOTSUPPLIED;
    } catch (const altova::Exception& e) {
        log.Log(LOG_EXCEPTION, __LINE__, u"%s", e.message());
        return E_FAIL;
    } catch (const _com_error& e) {
        log.Log(LOG_EXCEPTION, __LINE__, u"DOM failure 0x%08X", static_cast<ULONG>(e.Error()));
        // A DOM error carrying a success code would read as success, so E_FAIL takes its place; a
        // failing code passes on as it is.
        return FAILED(e.Error()) ? e.Error() : E_FAIL;
    } catch (...) {
        log.Log(LOG_EXCEPTION, __LINE__, u"Unexpected exception while reading a scan document");
        return E_FAIL;
    }
}

}  // namespace

CScanDataAdaptor::CScanDataAdaptor(IXmlDocumentCache* cache, QVIOStack::IHTTPClient* client)
    : CDataAdaptorImpl(cache, client) {
    SCANADAPTOR_LOG(u"QVDeviceModel::CScanDataAdaptor::CScanDataAdaptor");
}

CScanDataAdaptor::~CScanDataAdaptor() { SCANADAPTOR_LOG(u"QVDeviceModel::CScanDataAdaptor::~CScanDataAdaptor"); }

HRESULT CScanDataAdaptor::Initialize(QVUtils::IProgress* progress) {
    SCANADAPTOR_LOG(u"QVDeviceModel::CScanDataAdaptor::Initialize");
    // The base is initialised first; when it fails no resource is registered and its HRESULT is
    // returned.
    HRESULT hr = CDataAdaptorImpl::Initialize(progress);
    if (FAILED(hr)) {
        log.Log(LOG_ERROR, __LINE__, u"CScanDataAdaptor::CDataAdaptorImpl::Initialize failed %ld", static_cast<LONG>(hr));
        return log.m_hr = hr;
    }
    // ScanCaps is registered with RESOURCE_CACHE_FILE, the job and status documents with
    // RESOURCE_CACHE_NONE; each row carries its own log line for a failed registration.
    const struct {
        const CResourceTypeDescriptor& descriptor;
        LONG cacheMode;
        const WCHAR* failure;
    } resources[] = {
        {ResourceTypes::scan_ScanCaps, RESOURCE_CACHE_FILE,
         u"Failed to register ScanCaps resource with the XML document cache."},
        {ResourceTypes::job_Job, RESOURCE_CACHE_NONE, u"Failed to register FWJob resource with the XML document cache."},
        {ResourceTypes::scan_ScanStatus, RESOURCE_CACHE_NONE,
         u"Failed to register ScanStatus resource with the XML document cache."},
    };
    return log.m_hr = Guarded(log, [&]() -> HRESULT {
        HRESULT result = S_OK;
        // Every row is tried even after one fails, and any failure makes the whole result E_FAIL
        // rather than the cache's code; for example a failed Job row still leaves ScanCaps and
        // ScanStatus registered and returns E_FAIL.
        for (const auto& resource : resources) {
            // The shared pointer keeps the URI string alive for the whole RegisterResource call.
            std::shared_ptr<const WCHAR> uri = resource.descriptor.GetResourceUri();
            HRESULT registered = m_pIXmlDocumentCache->RegisterResource(resource.descriptor.GetTypeName(), uri.get(),
                                                                        resource.cacheMode, u"");
            if (FAILED(registered)) {
                log.Log(LOG_ERROR, __LINE__, resource.failure);
                result = E_FAIL;
            }
        }
        return result;
    });
}

// A key whose question once timed out is refused with E_BCM_TIMED_OUT from then on, without asking
// the device; nothing here removes a key. Keys are the ScanCaps or ScanStatus type name or a job
// URL, so one timed-out GetMaxXRes blocks every later ScanCaps question of this adaptor, while
// another job URL is still asked.
HRESULT CScanDataAdaptor::AskOnce(CLogFunction& log, const std::u16string& key,
                                  const std::function<HRESULT()>& question) {
    {
        // The lock covers only the lookup and the insert, not the device request, so concurrent
        // callers are not held up by a slow device; two of them may both ask before either records
        // a timeout.
        std::lock_guard<std::mutex> guard(m_timedOutLock);
        if (m_timedOut.count(key)) {
            log.Log(LOG_ERROR, __LINE__, u"%s is not asked for again: it did not come in time", key);
            return E_BCM_TIMED_OUT;
        }
    }
    // The question runs through Guarded, so a timeout thrown as a _com_error is recognised below
    // as well as one returned.
    const HRESULT hr = Guarded(log, question);
    // Only a timeout is remembered; any other failure lets the next call ask again.
    if (hr == E_BCM_TIMED_OUT) {
        try {
            std::lock_guard<std::mutex> guard(m_timedOutLock);
            m_timedOut.insert(key);
        } catch (const std::bad_alloc&) {
            // Not remembered: the next question asks the device again.
        }
    }
    return hr;
}

HRESULT CScanDataAdaptor::SetInputSource(LONG inputSource) {
    CLogFunction log(BrixScanLogModule(), LogSourceFile(LogSource::ScanDataAdaptor),
                     u"QVDeviceModel::CScanDataAdaptor::SetInputSource", __LINE__, 0, false, u"eInputSource = %d",
                     inputSource);
    // The source is stored before the probe and stays stored even when the probe fails.
    m_inputSource.store(inputSource);
    LONG scratch = 0;
    // The probe asks the ScanCaps document for the new source's maximum X resolution; its value is
    // dropped and only its HRESULT is returned.
    return log.m_hr = GetMaxXRes(&scratch);
}

// Each ScanCaps question: a reader over the document cache for this one call.
#define SCANCAPS_QUESTION(method, call)                                                     \
    SCANADAPTOR_LOG(u"QVDeviceModel::CScanDataAdaptor::" method);                           \
    if (!m_pIXmlDocumentCache) return log.m_hr = E_UNEXPECTED;                              \
    return log.m_hr = AskOnce(log, ResourceTypes::scan_ScanCaps.GetTypeName(), [&]() -> HRESULT { \
        CScanDataAdaptorScanCapsHelper reader(m_pIXmlDocumentCache);                        \
        return reader.call;                                                                 \
    })

HRESULT CScanDataAdaptor::GetModelName(std::u16string* modelName) {
    // The out pointer is checked before the log object exists, so a null pointer returns E_POINTER
    // unlogged; the macro then gives E_UNEXPECTED without a cache and builds a fresh reader over
    // the cache for this one question.
    if (!modelName) return E_POINTER;
    SCANCAPS_QUESTION(u"GetModelName", GetModelName(*modelName));
}

HRESULT CScanDataAdaptor::GetMaxXRes(LONG* value) {
    if (!value) return E_POINTER;
    // The input source is loaded at the moment of the call, so the answer follows the last
    // SetInputSource on this adaptor, whichever thread or capabilities object made it.
    SCANCAPS_QUESTION(u"GetMaxXRes", GetMaxXRes(m_inputSource.load(), *value));
}

HRESULT CScanDataAdaptor::GetMaxYRes(LONG* value) {
    if (!value) return E_POINTER;
    SCANCAPS_QUESTION(u"GetMaxYRes", GetMaxYRes(m_inputSource.load(), *value));
}

HRESULT CScanDataAdaptor::GetMinXRes(LONG* value) {
    if (!value) return E_POINTER;
    SCANCAPS_QUESTION(u"GetMinXRes", GetMinXRes(m_inputSource.load(), *value));
}

HRESULT CScanDataAdaptor::GetMinYRes(LONG* value) {
    if (!value) return E_POINTER;
    SCANCAPS_QUESTION(u"GetMinYRes", GetMinYRes(m_inputSource.load(), *value));
}

HRESULT CScanDataAdaptor::GetMaxWidth(LONG* value) {
    if (!value) return E_POINTER;
    SCANCAPS_QUESTION(u"GetMaxWidth", GetMaxWidth(m_inputSource.load(), *value));
}

HRESULT CScanDataAdaptor::GetMinWidth(LONG* value) {
    if (!value) return E_POINTER;
    SCANCAPS_QUESTION(u"GetMinWidth", GetMinWidth(m_inputSource.load(), *value));
}

HRESULT CScanDataAdaptor::GetMaxHeight(LONG* value) {
    if (!value) return E_POINTER;
    SCANCAPS_QUESTION(u"GetMaxHeight", GetMaxHeight(m_inputSource.load(), *value));
}

HRESULT CScanDataAdaptor::GetMinHeight(LONG* value) {
    if (!value) return E_POINTER;
    SCANCAPS_QUESTION(u"GetMinHeight", GetMinHeight(m_inputSource.load(), *value));
}

HRESULT CScanDataAdaptor::GetMaxAdfPages(LONG* value) {
    if (!value) return E_POINTER;
    // Like the model name, colour entries, duplex and single-page questions, the ADF page count is
    // read without the input source.
    SCANCAPS_QUESTION(u"GetMaxAdfPages", GetMaxAdfPages(*value));
}

HRESULT CScanDataAdaptor::GetResolutions(std::vector<ResolutionInfo>* resolutions) {
    if (!resolutions) return E_POINTER;
    SCANCAPS_QUESTION(u"GetResolutions", GetResolutions(m_inputSource.load(), *resolutions));
}

HRESULT CScanDataAdaptor::GetInputSourceOptions(std::vector<LONG>* options) {
    if (!options) return E_POINTER;
    SCANCAPS_QUESTION(u"GetInputSourceOptions", GetInputSourceOptions(m_inputSource.load(), *options));
}

HRESULT CScanDataAdaptor::GetColorEntries(std::vector<ColorEntryInfo>* entries) {
    if (!entries) return E_POINTER;
    SCANCAPS_QUESTION(u"GetColorEntries", GetColorEntries(*entries));
}

HRESULT CScanDataAdaptor::GetDuplexInfo(bool* duplex, LONG* maxWidth, LONG* maxHeight) {
    // All three out pointers must be non-null; a null one returns E_POINTER before anything is
    // logged.
    if (!duplex || !maxWidth || !maxHeight) return E_POINTER;
    SCANCAPS_QUESTION(u"GetDuplexInfo", GetDuplexInfo(*duplex, *maxWidth, *maxHeight));
}

HRESULT CScanDataAdaptor::IsSinglePageSupported(bool* supported) {
    if (!supported) return E_POINTER;
    SCANCAPS_QUESTION(u"IsSinglePageSupported", IsSinglePageSupported(*supported));
}

#undef SCANCAPS_QUESTION

HRESULT CScanDataAdaptor::GetScanSettingsPayload(IXmlDocumentFactory* factory, const ScanJobSettings& settings,
                                                 IXmlDocument** document) {
    SCANADAPTOR_LOG(u"QVDeviceModel::CScanDataAdaptor::GetScanSettingsPayload");
    // The document is cleared before the writer runs, so a failure before the writer sets it
    // leaves null; the factory is passed on unchecked.
    if (!document) return log.m_hr = E_POINTER;
    *document = nullptr;
    HRESULT hr = Guarded(log, [&]() -> HRESULT {
        CScanSettingsDataAdaptorHelper writer;
        return writer.GetScanSettingsPayload(factory, settings, document);
    });
    // With E_SM_INFORMATIONNOTSUPPLIED a document the writer set is left in *document rather than
    // disposed, so the caller may receive one together with this failure code.
    if (FAILED(hr)) {
        // A document the writer could not finish is not handed out.
        if (*document && hr != E_SM_INFORMATIONNOTSUPPLIED) {
            (*document)->Dispose();
            *document = nullptr;
        }
        log.Log(LOG_ERROR, __LINE__, u"CScanDataAdaptor::CDataAdaptorImpl::GetScanSettingsPayload failed %ld",
                static_cast<LONG>(hr));
    }
    return log.m_hr = hr;
}

HRESULT CScanDataAdaptor::EvaluateJobState(IXmlDocument* job, LONG* jobState) {
    SCANADAPTOR_LOG(u"QVDeviceModel::CScanDataAdaptor::EvaluateJobState");
    if (!jobState) return log.m_hr = E_POINTER;
    *jobState = 0;
    // *jobState stays 0 unless the job record was read; the document is handed to the jobs helper
    // as given, null included.
    return log.m_hr = Guarded(log, [&]() -> HRESULT {
        CFWJobsHelper jobs(nullptr, nullptr, 2, true);
        FWJobInfo record;
        HRESULT hr = jobs.GetJob(job, record);
        if (SUCCEEDED(hr)) *jobState = record.JobState;
        return hr;
    });
}

HRESULT CScanDataAdaptor::GetJobAndPageState(const std::u16string& jobUrl, LONG* jobState, LONG* pageState) {
    SCANADAPTOR_LOG(u"QVDeviceModel::CScanDataAdaptor::GetJobAndPageState");
    if (!jobState || !pageState) return log.m_hr = E_POINTER;
    *jobState = *pageState = 0;
    if (!m_pIXmlDocumentCache) return log.m_hr = E_UNEXPECTED;
    // The timeout key is the job URL, so a timed-out job blocks only later questions about that
    // same job, here and in GetPreScanInfo and GetPostScanInfo.
    return log.m_hr = AskOnce(log, jobUrl, [&]() -> HRESULT {
        CDocumentRef document;
        // The job document is fetched by type and URL through the cache, where Initialize
        // registered the job type with RESOURCE_CACHE_NONE.
        HRESULT hr = m_pIXmlDocumentCache->GetDocument(ResourceTypes::job_Job.GetTypeName(), jobUrl, &document, nullptr);
        if (FAILED(hr)) {
            log.Log(LOG_ERROR, __LINE__, u"GetJobAndPageState: m_pIXmlDocumentCache->GetDocument failed  HR 0x%08x",
                    static_cast<ULONG>(hr));
            return hr;
        }
        // EvaluateJobState runs its own guarded read and logs under its own name before this
        // function adds its line.
        hr = EvaluateJobState(document.get(), jobState);
        if (FAILED(hr)) {
            log.Log(LOG_ERROR, __LINE__, u"GetJobAndPageState: EvaluateJobState failed  HR 0x%08x", static_cast<ULONG>(hr));
            return hr;
        }
        CScanJobDataAdaptorHelper reader;
        // The job state picks which part of the document holds the page state: 1 reads the
        // pre-scan record, and 2, 5 and 6 the post-scan record.
        switch (*jobState) {
        case 1: {
            PreScanInfo info;
            hr = reader.GetPreScanInfo(document.get(), info);
            if (SUCCEEDED(hr)) *pageState = info.PageState;
            return hr;
        }
        case 2:
        case 5:
        case 6: {
            log.Log(LOG_INFO, __LINE__, u"GetJobAndPageState: JobState (%d) 2:ProcessingError, 5:Canceled, 6:Completed",
                    *jobState);
            PostScanInfo info;
            hr = reader.GetPostScanInfo(document.get(), info);
            if (SUCCEEDED(hr)) {
                *pageState = info.PageState;
                log.Log(LOG_INFO, __LINE__,
                        u"GetJobAndPageState: PageState (%d) 1:CanceledByClient, 2:CanceledByDevice, 3:PreparingScan, "
                        u"4:ReadyToUpload, 5:UploadCompleted, 6:Uploading",
                        *pageState);
            }
            return hr;
        }
        default:
            log.Log(LOG_ERROR, __LINE__, u"GetJobAndPageState: JobState (%d) is not one the protocol defines", *jobState);
            // Any other state, for example 3, still returns S_OK with *pageState left 0, so
            // success does not mean a page state was read.
            return S_OK;
        }
    });
}

HRESULT CScanDataAdaptor::GetPreScanInfo(const std::u16string& jobUrl, LONG* jobState, PreScanInfo* info) {
    SCANADAPTOR_LOG(u"QVDeviceModel::CScanDataAdaptor::GetPreScanInfo");
    if (!jobState || !info) return log.m_hr = E_POINTER;
    *jobState = 0;
    if (!m_pIXmlDocumentCache) return log.m_hr = E_UNEXPECTED;
    return log.m_hr = AskOnce(log, jobUrl, [&]() -> HRESULT {
        CDocumentRef document;
        HRESULT hr = m_pIXmlDocumentCache->GetDocument(ResourceTypes::job_Job.GetTypeName(), jobUrl, &document, nullptr);
        if (FAILED(hr)) {
            log.Log(LOG_ERROR, __LINE__, u"GetPreScanInfo: m_pIXmlDocumentCache->GetDocument failed  HR 0x%08x",
                    static_cast<ULONG>(hr));
            return hr;
        }
        hr = EvaluateJobState(document.get(), jobState);
        if (FAILED(hr)) {
            log.Log(LOG_ERROR, __LINE__, u"GetPreScanInfo: EvaluateJobState failed  HR 0x%08x", static_cast<ULONG>(hr));
            return hr;
        }
        // For any state but 1 the call succeeds without reading, and *info is left as the caller
        // passed it, not cleared.
        if (*jobState != 1) {
            log.Log(LOG_INFO, __LINE__, u"GetPreScanInfo: JobState (%d) 5:canceled, 6:completed ", *jobState);
            return S_OK;
        }
        CScanJobDataAdaptorHelper reader;
        return reader.GetPreScanInfo(document.get(), *info);
    });
}

HRESULT CScanDataAdaptor::GetPostScanInfo(const std::u16string& jobUrl, LONG* jobState, PostScanInfo* info) {
    SCANADAPTOR_LOG(u"QVDeviceModel::CScanDataAdaptor::GetPostScanInfo");
    if (!jobState || !info) return log.m_hr = E_POINTER;
    *jobState = 0;
    *info = PostScanInfo();
    if (!m_pIXmlDocumentCache) return log.m_hr = E_UNEXPECTED;
    // Unlike GetPreScanInfo, *info was reset to a default record before the cache check, so a
    // cancelled job (state 5) returns S_OK with that default.
    HRESULT hr = AskOnce(log, jobUrl, [&]() -> HRESULT {
        CDocumentRef document;
        HRESULT result =
            m_pIXmlDocumentCache->GetDocument(ResourceTypes::job_Job.GetTypeName(), jobUrl, &document, nullptr);
        if (FAILED(result)) {
            log.Log(LOG_ERROR, __LINE__, u"CScanDataAdaptor:: GetPostScanInfo: GetDocument failed hr = 0x%08x",
                    static_cast<ULONG>(result));
            return result;
        }
        result = EvaluateJobState(document.get(), jobState);
        if (FAILED(result)) {
            log.Log(LOG_ERROR, __LINE__, u"CScanDataAdaptor:: GetPostScanInfo: EvaluateJobState failed hr = 0x%08x",
                    static_cast<ULONG>(result));
            return result;
        }
        log.Log(LOG_INFO, __LINE__, u"CScanDataAdaptor:: GetPostScanInfo: eJobState %d", *jobState);
        // States 1 and 6 both read the post-scan record; 5 succeeds with the default record; any
        // other state fails with E_FAIL, unlike GetJobAndPageState, which succeeds for unknown
        // states.
        switch (*jobState) {
        case 1:
        case 6: {
            CScanJobDataAdaptorHelper reader;
            result = reader.GetPostScanInfo(document.get(), *info);
            if (FAILED(result))
                log.Log(LOG_ERROR, __LINE__,
                        u"CScanDataAdaptor:: GetPostScanInfo: scanJobDataAdaptorHelper.GetPostScanInfo failed hr = 0x%08x",
                        static_cast<ULONG>(result));
            return result;
        }
        case 5:
            log.Log(LOG_INFO, __LINE__, u"CScanDataAdaptor:: GetPostScanInfo:eJobState %d  Cancel", *jobState);
            return S_OK;
        default:
            log.Log(LOG_ERROR, __LINE__, u"CScanDataAdaptor:: GetPostScanInfo: invalid eJobState %d (not one the protocol defines)", *jobState);
            return E_FAIL;
        }
    });
    // Logged on every path after the pointer and cache checks, failures from AskOnce included.
    log.Log(LOG_INFO, __LINE__, u"CScanDataAdaptor:: GetPostScanInfo:eJobState %d  Exit 0x%08x HR ", *jobState,
            static_cast<ULONG>(hr));
    return log.m_hr = hr;
}

HRESULT CScanDataAdaptor::GetScanStatus(bool adf, LONG* value) {
    // One body serves both status questions; `adf` picks the log names and which field of the
    // status record is returned.
    SCANADAPTOR_LOG(adf ? u"QVDeviceModel::CScanDataAdaptor::GetAdfState" : u"QVDeviceModel::CScanDataAdaptor::GetScannerState");
    if (!value) return log.m_hr = E_POINTER;
    if (!m_pIXmlDocumentCache) return log.m_hr = E_UNEXPECTED;
    // Both questions share the ScanStatus type name as AskOnce key, so a timeout for the ADF state
    // also blocks later scanner-state questions.
    return log.m_hr = AskOnce(log, ResourceTypes::scan_ScanStatus.GetTypeName(), [&]() -> HRESULT {
        CDocumentRef document;
        // ScanStatus is fetched by type alone, without a URL.
        HRESULT hr = m_pIXmlDocumentCache->GetDocument(ResourceTypes::scan_ScanStatus.GetTypeName(), &document, nullptr);
        if (FAILED(hr)) {
            log.Log(LOG_ERROR, __LINE__,
                    adf ? u"CScanDataAdaptor:: GetAdfState: GetDocument failed hr = 0x%08x"
                        : u"CScanDataAdaptor:: GetScannerState: GetDocument failed hr = 0x%08x",
                    static_cast<ULONG>(hr));
            return hr;
        }
        ScanStatusInfo status;
        // Both states start at 1, and *value is written even when the reader fails; for example a
        // reader that fails before setting AdfState gives *value 1 with the failing HRESULT. A
        // failed fetch above returns before *value is touched.
        status.ScannerState = 1;
        status.AdfState = 1;
        CScanStatusDataAdaptorHelper reader;
        hr = reader.GetScanStatus(document.get(), status);
        *value = adf ? status.AdfState : status.ScannerState;
        return hr;
    });
}

// The wrappers only fix `adf`; a null pointer is E_POINTER from GetScanStatus.
HRESULT CScanDataAdaptor::GetScannerState(LONG* scannerState) { return GetScanStatus(false, scannerState); }

HRESULT CScanDataAdaptor::GetAdfState(LONG* adfState) { return GetScanStatus(true, adfState); }

}  // namespace QVDeviceModel
