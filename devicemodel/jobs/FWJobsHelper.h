// Device jobs: the job record, MakeRelativeJobUri, the job document reader and cancel-command
// writer CFWJobsDataAdaptorHelper, and CFWJobsHelper, which reads and cancels a job by its URL.
#pragma once

#include <windows.h>

#include "devicemodel/binding/CQVBrixXml.h"
#include "devicemodel/binding/SchemaEnumMapper.h"
#include "devicemodel/cache/IXmlDocumentCache.h"
#include "foundation/utils/Progress.h"
#include "iostack/IHTTPClient.h"

#include <string>

namespace QVDeviceModel {

// Positions of the job's JobState in the schema's enumeration.
enum FWJobState : LONG {
    FWJobState_Processing = 1,
    FWJobState_ProcessingError = 2,
    FWJobState_Blocked = 3,
    FWJobState_Suspended = 4,
    FWJobState_Canceled = 5,
    FWJobState_Completed = 6,
};

// One device job as read from its document; 0 and empty for what was not read.
struct FWJobInfo {
    std::u16string JobUrl;
    LONG JobState = 0;
    LONG JobCategory = 0;  // 1 Print, 2 Scan, 3 ScanPreview, ... 9 FaxTest
    std::u16string JobStateUpdate;
};

// Reduces the URL the device hands back for a job to the path used for every further request:
// "http://host/Jobs/JobList/3" and "//host/Jobs/JobList/3" become "/Jobs/JobList/3" (S_OK). A
// text that already is a path (one leading "/", such as "/Scan/Jobs/7"), an empty text and a
// text with fewer than three "/" stay as they are, with E_FAIL.
HRESULT MakeRelativeJobUri(std::u16string& url);

// Made on the stack for one operation; one thread.
class CFWJobsDataAdaptorHelper {
public:
    // Takes one reference on the cache when not null.
    explicit CFWJobsDataAdaptorHelper(IXmlDocumentCache* cache);
    virtual ~CFWJobsDataAdaptorHelper();
    CFWJobsDataAdaptorHelper(const CFWJobsDataAdaptorHelper&) = delete;
    CFWJobsDataAdaptorHelper& operator=(const CFWJobsDataAdaptorHelper&) = delete;

    // A new "job:Job" document with JobUrl and (when the state has a text) JobState of the record;
    // the command belongs to the caller (also after E_SM_INFORMATIONNOTSUPPLIED).
    HRESULT GetFWJobCmd(const FWJobInfo& record, IXmlDocument** command);
    // The document's Job element; CXmlNotAccessibleException "AccessFWJob" without one.
    QVBrixXml::jobs::CJob AccessFWJob(IXmlDocument* document);
    // E_INVALIDARG for null, E_ACCESSDENIED for a document that is not a job.
    HRESULT GetJob(IXmlDocument* document, FWJobInfo& record);
    // Fills the fields whose elements are present; E_INVALIDARG for an unknown state or category
    // text (the category is not read after an unknown state).
    HRESULT TransferData(const QVBrixXml::jobs::CJob& job, FWJobInfo& record);

private:
    IXmlDocumentCache* m_pIXmlDocumentCache = nullptr;
    CSchemaEnumMapper<QVBrixXml::jobs::CJobState, 6> m_mapperJobState;
    CSchemaEnumMapper<QVBrixXml::jobs::CJobCategory, 9> m_mapperJobCategory;
};

// Made on the stack for one operation; one thread.
class CFWJobsHelper {
public:
    // Takes one reference on each that is not null. jobKind is kept only.
    CFWJobsHelper(IXmlDocumentCache* cache, QVIOStack::IHTTPClient* client, LONG jobKind, bool refreshBeforeCancel);
    virtual ~CFWJobsHelper();
    CFWJobsHelper(const CFWJobsHelper&) = delete;
    CFWJobsHelper& operator=(const CFWJobsHelper&) = delete;

    HRESULT GetJob(IXmlDocument* document, FWJobInfo& record);
    // Fetches "job:Job" at the URL; a job the device no longer serves (204) or an unchanged one
    // (304) gives S_OK with an empty record.
    HRESULT GetJob(const std::u16string& jobUrl, FWJobInfo& record);
    // PUTs the cancel command (JobUrl, JobState "Canceled") to the URL, unless refreshing first
    // shows the job Canceled or Completed.
    HRESULT CancelJob(const std::u16string& jobUrl, bool drain, QVUtils::IProgress* progress);

private:
    HRESULT GetJobDocument(const std::u16string& jobUrl, IXmlDocument** document);

    IXmlDocumentCache* m_pIXmlDocumentCache = nullptr;
    QVIOStack::IHTTPClient* m_pIHTTPClient = nullptr;
    [[maybe_unused]] LONG m_jobKind;  // the job kind given at construction
    bool m_refreshBeforeCancel;
};

}  // namespace QVDeviceModel
