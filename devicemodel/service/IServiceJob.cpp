// The properties of every service job (IServiceJobImpl).
#include "devicemodel/service/IServiceJob.h"

#include "devicemodel/service/DeviceModelLog.h"
#include "foundation/logging/LogFunction.h"

namespace QVDeviceModel {

namespace {

// The scope logger of one accessor.
class CJobScope : public QVLogging::CLogFunction {
public:
    // Fixes the log module and source file for every accessor, so each one passes only its own
    // name and line.
    CJobScope(const WCHAR* functionName, int sourceLine)
        : QVLogging::CLogFunction(ServiceModelLogModule(), LogSourceFile(LogSource::IServiceJobImpl), functionName,
                                  sourceLine) {}
};

}  // namespace

// A null name becomes an empty one; the progress callback starts null and the job result starts as
// S_OK until set.
IServiceJobImpl::IServiceJobImpl(LONG type, const WCHAR* name) : m_name(name ? name : u""), m_type(type) {}

IServiceJobImpl::~IServiceJobImpl() = default;

void IServiceJobImpl::set_Name(const WCHAR* name) {
    CJobScope log(u"IServiceJobImpl::set_Name", __LINE__);
    // Mapping null to empty means get_Name never returns a null pointer, even after
    // set_Name(nullptr).
    m_name = name ? name : u"";
}

const WCHAR* IServiceJobImpl::get_Name() {
    CJobScope log(u"IServiceJobImpl::get_Name", __LINE__);
    return m_name.c_str();
}

void IServiceJobImpl::set_Type(LONG type) {
    CJobScope log(u"IServiceJobImpl::set_Type", __LINE__);
    m_type = type;
}

LONG IServiceJobImpl::get_Type() {
    CJobScope log(u"IServiceJobImpl::get_Type", __LINE__);
    return m_type;
}

void IServiceJobImpl::set_ProgressCallback(QVUtils::IProgress* progress) {
    CJobScope log(u"IServiceJobImpl::set_ProgressCallback", __LINE__);
    // Null is stored as given and clears the callback; any earlier pointer is simply overwritten.
    m_progressCallback = progress;
}

QVUtils::IProgress* IServiceJobImpl::get_ProgressCallback() {
    CJobScope log(u"IServiceJobImpl::get_ProgressCallback", __LINE__);
    return m_progressCallback;
}

void IServiceJobImpl::set_JobResult(HRESULT result) {
    CJobScope log(u"IServiceJobImpl::set_JobResult", __LINE__);
    // Any HRESULT is stored, failures included; nothing checks it against the job's life cycle.
    m_jobResult = result;
}

HRESULT IServiceJobImpl::get_JobResult() {
    CJobScope log(u"IServiceJobImpl::get_JobResult", __LINE__);
    return m_jobResult;
}

}  // namespace QVDeviceModel
