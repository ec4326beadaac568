// The scan part of a job document.
#include "devicemodel/scan/JobDataAdaptorHelper.h"

#include "devicemodel/service/DeviceModelLog.h"
#include "foundation/logging/LogFunction.h"

namespace QVDeviceModel {

using QVLogging::CLogFunction;
using QVLogging::LOG_ERROR;

// Declares the local `log` that each function below writes its error lines to, so a function uses
// this macro once and declares no other `log`.
#define JOBHELPER_LOG(name) \
    CLogFunction log(BrixScanLogModule(), LogSourceFile(LogSource::JobDataAdaptorHelper), name, __LINE__)

CJobDataAdaptorHelper::CJobDataAdaptorHelper() {
    JOBHELPER_LOG(u"QVDeviceModel::CJobDataAdaptorHelper::CJobDataAdaptorHelper");
}

CJobDataAdaptorHelper::~CJobDataAdaptorHelper() {
    JOBHELPER_LOG(u"QVDeviceModel::CJobDataAdaptorHelper::~CJobDataAdaptorHelper");
}

QVScanXml::scan::CScanJob CJobDataAdaptorHelper::AccessScanJob(IXmlDocument* document) {
    JOBHELPER_LOG(u"QVDeviceModel::CJobDataAdaptorHelper::AccessScanJob");
    if (!document) throw CXmlNotAccessibleException("AccessScanJob");
    QVBrixXml::CQVBrixXml binding = document->GetDocument<QVBrixXml::CQVBrixXml>();
    // Only the first `Job` element of the document is looked at.
    QVBrixXml::jobs::CJob job = binding.Job.first();
    if (!job) {
        log.Log(LOG_ERROR, __LINE__, u"CScanJobDataAdaptorHelper::AccessScanJob: !document.Job.exists ");
        throw CXmlNotAccessibleException("AccessScanJob");
    }
    CJobWithScanJobElement withScanJob(job);
    // The search starts at the job's child index 4, so a `ScanJob` among the first four children
    // is never found; HasXsAnyElement gives only S_OK or E_FAIL.
    if (withScanJob.HasXsAnyElement(4) == E_FAIL) {
        log.Log(LOG_ERROR, __LINE__, u"CScanJobDataAdaptorHelper::AccessScanJob: missing scanJob element ");
        throw CXmlNotAccessibleException("AccessScanJob");
    }
    // The child is already held from the check above, so no second search runs and the altova
    // exception of GetXsAnyElement is not reached.
    return withScanJob.GetXsAnyElement();
}

}  // namespace QVDeviceModel
