/*
 * Reads and writes the device's job resource (type job_Job) and cancels a job.
 * CFWJobsDataAdaptorHelper copies a job document's child texts into an FWJobInfo through the state
 * and category mappers. It also builds a job command document from a record, starting from an
 * empty document the cache creates. CFWJobsHelper fetches the job document through the cache and
 * reads it with a temporary adaptor. CancelJob optionally refreshes the job's state first, then
 * builds a Canceled command and PUTs it to the job URL through a CXmlDocumentSender. Each helper
 * holds one reference on the cache, and CFWJobsHelper on the HTTP client too, for its lifetime.
 */
#include "devicemodel/jobs/FWJobsHelper.h"

#include "devicemodel/DeviceModelErrors.h"
#include "devicemodel/binding/SchemaNamespaces.h"
#include "devicemodel/resources/ResourceTypes.h"
#include "devicemodel/sender/XmlDocumentSender.h"
#include "devicemodel/service/DeviceModelLog.h"
#include "foundation/logging/LogFunction.h"

#include "altova/XmlRuntime.h"

#include <new>

namespace QVDeviceModel {

using QVLogging::CLogFunction;
using QVLogging::LOG_ERROR;
using QVLogging::LOG_EXCEPTION;

// Declares the scope logger `log` used by each method below. Assigning log.m_hr records the result
// on it.
#define JOBS_LOG(name) CLogFunction log(BrixCommonLogModule(), LogSourceFile(LogSource::FWJobsHelper), name, __LINE__)

namespace {

const char16_t* JobsNamespace() { return SchemaNamespaces::kJobs; }

// The text of the job's first child of that name; false when there is none.
bool ChildText(const QVBrixXml::jobs::CJob& job, const char16_t* localName, std::u16string& text) {
    // Only the first child of that name is read. Any later duplicates are ignored.
    CComPtr<IXMLDOMElement> child = altova::xml::FindChildElement(job.GetNode(), JobsNamespace(), localName, 0);
    if (!child) return false;
    text = altova::xml::GetText(child);
    return true;
}

// Appends a child of the jobs namespace under the element's own prefix and sets its text.
void AppendChild(const QVBrixXml::jobs::CJob& job, const char16_t* localName, const std::u16string& text) {
    std::u16string name = localName;
    // The new child takes the Job element's own prefix so it lands in the jobs namespace the same
    // way. For example, prefix "j" gives "j:JobUrl", while no prefix or an empty one gives
    // "JobUrl".
    BSTR prefix = nullptr;
    if (job.GetNode()->get_prefix(&prefix) == S_OK && prefix) {
        std::u16string given(prefix, SysStringLen(prefix));
        if (!given.empty()) name = given + u":" + name;
    }
    // The BSTR is freed whenever get_prefix set one, whatever the HRESULT was.
    if (prefix) SysFreeString(prefix);
    CComPtr<IXMLDOMElement> child = altova::xml::AppendElement(job.GetNode(), JobsNamespace(), name);
    altova::xml::SetText(child, text);
}

}  // namespace

HRESULT MakeRelativeJobUri(std::u16string& url) {
    // On every E_FAIL the url is left unchanged. That covers an empty url and one already starting
    // with "/Jobs".
    if (url.empty() || url.rfind(u"/Jobs", 0) == 0) return E_FAIL;
    // A path already (one leading "/"): the job's own path is kept, whatever service it lies under.
    if (url[0] == u'/' && (url.size() < 2 || url[1] != u'/')) return E_FAIL;
    size_t at = std::u16string::npos;
    int seen = 0;
    for (size_t i = 0; i < url.size(); ++i) {
        if (url[i] == u'/' && ++seen == 3) {
            at = i;
            break;
        }
    }
    if (at == std::u16string::npos) return E_FAIL;
    url.erase(0, at);
    return S_OK;
}

// ---- CFWJobsDataAdaptorHelper

CFWJobsDataAdaptorHelper::CFWJobsDataAdaptorHelper(IXmlDocumentCache* cache) : m_pIXmlDocumentCache(cache) {
    JOBS_LOG(u"QVDeviceModel::CFWJobsDataAdaptorHelper::CFWJobsDataAdaptorHelper");
    if (m_pIXmlDocumentCache) m_pIXmlDocumentCache->AddRef();
}

CFWJobsDataAdaptorHelper::~CFWJobsDataAdaptorHelper() {
    JOBS_LOG(u"QVDeviceModel::CFWJobsDataAdaptorHelper::~CFWJobsDataAdaptorHelper");
    if (m_pIXmlDocumentCache) m_pIXmlDocumentCache->Dispose();
}

HRESULT CFWJobsDataAdaptorHelper::GetFWJobCmd(const FWJobInfo& record, IXmlDocument** command) {
    JOBS_LOG(u"QVDeviceModel::CFWJobsDataAdaptorHelper::GetFWJobCmd");
    if (!command) return log.m_hr = E_POINTER;
    *command = nullptr;
    // Without a cache, *command stays null.
    if (!m_pIXmlDocumentCache) return log.m_hr = E_UNEXPECTED;
    HRESULT hr = m_pIXmlDocumentCache->CreateEmptyDocument(ResourceTypes::job_Job.GetTypeName(), command);
    if (FAILED(hr)) return log.m_hr = hr;
    if (!*command) return log.m_hr = E_ACCESSDENIED;
    try {
        QVBrixXml::CQVBrixXml binding = (*command)->GetDocument<QVBrixXml::CQVBrixXml>();
        QVBrixXml::jobs::CJob job = binding.Job.first();
        // The Job element is appended when the new document does not already hold one, so the
        // children below always have a parent.
        if (!job) job = binding.Job.append();
        AppendChild(job, u"JobUrl", record.JobUrl);
        std::u16string state;
        // JobState is written only when the mapper knows the value. Otherwise the command carries
        // JobUrl alone and the method still returns S_OK.
        if (SUCCEEDED(m_mapperJobState.MapEnumToSchema(record.JobState, state))) AppendChild(job, u"JobState", state);
        return log.m_hr = S_OK;
    } catch (const std::bad_alloc&) {
        return log.m_hr = E_OUTOFMEMORY;
    } catch (...) {
        // On failure the document already set in *command stays there. The caller must still
        // Dispose it, as CancelJob does.
        log.Log(LOG_EXCEPTION, __LINE__, u"CFWJobsDataAdaptorHelper::GetFWJobCmd: the job document cannot be written");
        return log.m_hr = E_SM_INFORMATIONNOTSUPPLIED;
    }
}

QVBrixXml::jobs::CJob CFWJobsDataAdaptorHelper::AccessFWJob(IXmlDocument* document) {
    JOBS_LOG(u"QVDeviceModel::CFWJobsDataAdaptorHelper::AccessFWJob");
    // Failure is reported by throwing. GetJob turns CXmlNotAccessibleException into
    // E_ACCESSDENIED.
    if (!document) throw CXmlNotAccessibleException("AccessFWJob");
    QVBrixXml::CQVBrixXml binding = document->GetDocument<QVBrixXml::CQVBrixXml>();
    QVBrixXml::jobs::CJob job = binding.Job.first();
    if (!job) throw CXmlNotAccessibleException("AccessFWJob");
    return job;
}

HRESULT CFWJobsDataAdaptorHelper::GetJob(IXmlDocument* document, FWJobInfo& record) {
    JOBS_LOG(u"QVDeviceModel::CFWJobsDataAdaptorHelper::GetJob");
    if (!document) return log.m_hr = E_INVALIDARG;
    try {
        QVBrixXml::jobs::CJob job = AccessFWJob(document);
        return log.m_hr = TransferData(job, record);
    } catch (const CXmlNotAccessibleException& e) {
        log.Log(LOG_EXCEPTION, __LINE__, u"%S", e.what());
        return log.m_hr = E_ACCESSDENIED;
    } catch (const std::bad_alloc&) {
        return log.m_hr = E_OUTOFMEMORY;
    } catch (...) {
        log.Log(LOG_EXCEPTION, __LINE__, u"CFWJobsDataAdaptorHelper::GetJob: the job document cannot be read");
        return log.m_hr = E_ACCESSDENIED;
    }
}

HRESULT CFWJobsDataAdaptorHelper::TransferData(const QVBrixXml::jobs::CJob& job, FWJobInfo& record) {
    JOBS_LOG(u"QVDeviceModel::CFWJobsDataAdaptorHelper::TransferData");
    HRESULT hr = S_OK;
    try {
        std::u16string text;
        // A field whose element is missing keeps whatever the record held. GetJob by URL resets
        // the record first.
        if (ChildText(job, u"JobUrl", text)) record.JobUrl = text;
        if (ChildText(job, u"JobStateUpdate", text)) record.JobStateUpdate = text;
        if (ChildText(job, u"JobState", text)) {
            LONG value = 0;
            // JobState takes the mapped value whatever hr is.
            hr = m_mapperJobState.MapSchemaToEnum(text, value);
            record.JobState = value;
        }
        // A failed state mapping skips JobCategory, and that failure becomes the result.
        if (SUCCEEDED(hr) && ChildText(job, u"JobCategory", text)) {
            LONG value = 0;
            hr = m_mapperJobCategory.MapSchemaToEnum(text, value);
            record.JobCategory = value;
        }
        return log.m_hr = hr;
    } catch (const std::bad_alloc&) {
        return log.m_hr = E_OUTOFMEMORY;
    } catch (const CXmlNotAccessibleException& e) {
        log.Log(LOG_EXCEPTION, __LINE__, u"Caught an CXmlNotAccessibleException on %S", e.what());
        return log.m_hr = E_BCM_NOT_ACCESSIBLE;
    } catch (...) {
        log.Log(LOG_EXCEPTION, __LINE__, u"Caught an CXmlNotAccessibleException on %S", "TransferData");
        return log.m_hr = E_BCM_NOT_ACCESSIBLE;
    }
}

// ---- CFWJobsHelper

CFWJobsHelper::CFWJobsHelper(IXmlDocumentCache* cache, QVIOStack::IHTTPClient* client, LONG jobKind,
                             bool refreshBeforeCancel)
    : m_pIXmlDocumentCache(cache), m_pIHTTPClient(client), m_jobKind(jobKind),
      m_refreshBeforeCancel(refreshBeforeCancel) {
    JOBS_LOG(u"QVDeviceModel::CFWJobsHelper::CFWJobsHelper");
    if (m_pIXmlDocumentCache) m_pIXmlDocumentCache->AddRef();
    if (m_pIHTTPClient) m_pIHTTPClient->AddRef();
}

CFWJobsHelper::~CFWJobsHelper() {
    JOBS_LOG(u"QVDeviceModel::CFWJobsHelper::~CFWJobsHelper");
    if (m_pIXmlDocumentCache) m_pIXmlDocumentCache->Dispose();
    if (m_pIHTTPClient) m_pIHTTPClient->Dispose();
}

// A temporary adaptor over the same cache reads the document. It takes and drops its own cache
// reference.
HRESULT CFWJobsHelper::GetJob(IXmlDocument* document, FWJobInfo& record) {
    JOBS_LOG(u"QVDeviceModel::CFWJobsHelper::GetJob");
    if (!document) return log.m_hr = E_INVALIDARG;
    CFWJobsDataAdaptorHelper reader(m_pIXmlDocumentCache);
    return log.m_hr = reader.GetJob(document, record);
}

HRESULT CFWJobsHelper::GetJobDocument(const std::u16string& jobUrl, IXmlDocument** document) {
    JOBS_LOG(u"QVDeviceModel::CFWJobsHelper::GetJobDocument");
    if (!m_pIXmlDocumentCache) return log.m_hr = E_UNEXPECTED;
    // A new empty ETag is used on each call, so no value from an earlier fetch is sent.
    std::u16string etag;
    return log.m_hr = m_pIXmlDocumentCache->GetDocument(ResourceTypes::job_Job.GetTypeName(), jobUrl, etag, document,
                                                         nullptr);
}

HRESULT CFWJobsHelper::GetJob(const std::u16string& jobUrl, FWJobInfo& record) {
    JOBS_LOG(u"QVDeviceModel::CFWJobsHelper::GetJob");
    // The record is reset first, so an empty or unchanged answer yields a default record together
    // with S_OK.
    record = FWJobInfo();
    IXmlDocument* document = nullptr;
    HRESULT hr = GetJobDocument(jobUrl, &document);
    if (hr == E_BCM_NO_CONTENT || hr == E_BCM_NOT_MODIFIED) return log.m_hr = S_OK;
    if (FAILED(hr)) return log.m_hr = hr;
    // A success without a document returns that success code with the default record.
    if (!document) return log.m_hr = hr;
    hr = GetJob(document, record);
    document->Dispose();
    return log.m_hr = hr;
}

HRESULT CFWJobsHelper::CancelJob(const std::u16string& jobUrl, bool drain, QVUtils::IProgress* progress) {
    JOBS_LOG(u"QVDeviceModel::CFWJobsHelper::CancelJob");
    try {
        FWJobInfo record;
        // Without a refresh, the state checks below see a default record.
        HRESULT hr = m_refreshBeforeCancel ? GetJob(jobUrl, record) : S_OK;
        // A job that is already canceled or completed needs no PUT, so the method returns S_OK. A
        // failed refresh returns its error.
        if (FAILED(hr) || record.JobState == FWJobState_Canceled || record.JobState == FWJobState_Completed)
            return log.m_hr = hr;
        CFWJobsDataAdaptorHelper writer(m_pIXmlDocumentCache);
        record.JobUrl = jobUrl;
        record.JobState = FWJobState_Canceled;
        IXmlDocument* command = nullptr;
        hr = writer.GetFWJobCmd(record, &command);
        if (SUCCEEDED(hr) && command) {
            CXmlDocumentSender sender;
            sender.SetNoAutoDelete(true);
            hr = sender.Initialize(m_pIHTTPClient);
            if (SUCCEEDED(hr)) {
                std::u16string etag, location;
                QVIOStack::HTTPHeaderMap headers;
                // etag, location and headers are locals, and nothing is read from them after the
                // PUT.
                hr = sender.PutDocument(command, jobUrl, drain, etag, location, headers, progress);
            }
        }
        // Released whenever GetFWJobCmd set a command, including when that call failed after
        // creating the document.
        if (command) command->Dispose();
        return log.m_hr = hr;
    } catch (const std::bad_alloc&) {
        return log.m_hr = E_OUTOFMEMORY;
    }
}

}  // namespace QVDeviceModel
