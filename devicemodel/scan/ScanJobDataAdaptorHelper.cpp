// The page elements of a scan job's document.
#include "devicemodel/scan/ScanJobDataAdaptorHelper.h"

#include "devicemodel/DeviceModelErrors.h"
#include "devicemodel/scan/JobDataAdaptorHelper.h"
#include "devicemodel/scan/ScanElements.h"
#include "devicemodel/service/DeviceModelLog.h"
#include "foundation/logging/LogFunction.h"

namespace QVDeviceModel {

using QVLogging::CLogFunction;
using QVLogging::LOG_ERROR;
using namespace ScanElements;

// Each macro declares a local CLogFunction named log for the function's scope. The functions below
// store their result in log.m_hr as they return, so the local must keep that name.
#define SCANJOBHELPER_LOG(name) \
    CLogFunction log(BrixScanLogModule(), LogSourceFile(LogSource::ScanJobDataAdaptorHelper), name, __LINE__)
#define BUFFERINFO_LOG(name) \
    CLogFunction log(BrixScanLogModule(), LogSourceFile(LogSource::BufferInfoDataAdaptorHelper), name, __LINE__)

// ---- CBufferInfoDataAdaptorHelper

CBufferInfoDataAdaptorHelper::CBufferInfoDataAdaptorHelper() {
    BUFFERINFO_LOG(u"QVDeviceModel::CBufferInfoDataAdaptorHelper::CBufferInfoDataAdaptorHelper");
}

CBufferInfoDataAdaptorHelper::~CBufferInfoDataAdaptorHelper() {
    BUFFERINFO_LOG(u"QVDeviceModel::CBufferInfoDataAdaptorHelper::~CBufferInfoDataAdaptorHelper");
}

// Fills only the fields whose elements are present and leaves the others in info as the caller set
// them. The result is S_OK unless the mapping of the Cooked text reports otherwise.
HRESULT CBufferInfoDataAdaptorHelper::GetBufferInfo(const altova::TypeBase& bufferInfo, ScanBufferInfo& info) {
    BUFFERINFO_LOG(u"QVDeviceModel::CBufferInfoDataAdaptorHelper::GetBufferInfo");
    HRESULT hr = S_OK;
    if (altova::TypeBase width = Child(bufferInfo, u"ImageWidth")) info.ImageWidth = ReadUnsigned(width);
    if (altova::TypeBase height = Child(bufferInfo, u"ImageHeight")) info.ImageHeight = ReadUnsigned(height);
    if (altova::TypeBase bytes = Child(bufferInfo, u"BytesPerLine")) info.BytesPerLine = ReadUnsigned(bytes);
    if (altova::TypeBase cooked = Child(bufferInfo, u"Cooked")) {
        CEnableDisableMapper mapper;
        LONG number = 0;
        // number starts at 0, so Cooked is true only when the mapper sets it to position 1.
        hr = mapper.MapSchemaToEnum(cooked.GetText(), number);
        info.Cooked = number == 1;
    }
    return log.m_hr = hr;
}

// ---- CScanJobDataAdaptorHelper

CScanJobDataAdaptorHelper::CScanJobDataAdaptorHelper() {
    SCANJOBHELPER_LOG(u"QVDeviceModel::CScanJobDataAdaptorHelper::CScanJobDataAdaptorHelper");
}

CScanJobDataAdaptorHelper::~CScanJobDataAdaptorHelper() {
    SCANJOBHELPER_LOG(u"QVDeviceModel::CScanJobDataAdaptorHelper::~CScanJobDataAdaptorHelper");
}

// Throws CXmlNotAccessibleException when the job has no PreScanPage. Unlike AccessPostScanPage it
// logs nothing; GetPreScanInfo turns the exception into an error code.
altova::TypeBase CScanJobDataAdaptorHelper::AccessPreScanPage(IXmlDocument* document) {
    CJobDataAdaptorHelper jobHelper;
    altova::TypeBase page = Child(jobHelper.AccessScanJob(document), u"PreScanPage");
    if (!page) throw CXmlNotAccessibleException("AccessPreScanPage");
    return page;
}

altova::TypeBase CScanJobDataAdaptorHelper::AccessPostScanPage(IXmlDocument* document) {
    SCANJOBHELPER_LOG(u"QVDeviceModel::CScanJobDataAdaptorHelper::AccessPostScanPage");
    CJobDataAdaptorHelper jobHelper;
    altova::TypeBase page = Child(jobHelper.AccessScanJob(document), u"PostScanPage");
    if (!page) {
        log.Log(LOG_ERROR, __LINE__, u"CScanJobDataAdaptorHelper::AccessPostScanPage !scanJob.PostScanPage.exists");
        throw CXmlNotAccessibleException("AccessPostScanPage");
    }
    return page;
}

// Each mapping step overwrites hr, so the result is that of the last mapping that ran, in the
// order page state, buffer info, format, orientation. Elements that are absent leave their fields
// in info untouched.
HRESULT CScanJobDataAdaptorHelper::GetPreScanInfo(IXmlDocument* document, PreScanInfo& info) {
    SCANJOBHELPER_LOG(u"QVDeviceModel::CScanJobDataAdaptorHelper::GetPreScanInfo");
    HRESULT hr = S_OK;
    try {
        altova::TypeBase page = AccessPreScanPage(document);
        if (altova::TypeBase number = Child(page, u"PageNumber")) info.PageNumber = ReadNonNegative(number);
        if (altova::TypeBase state = Child(page, u"PageState"))
            hr = m_mapperPageState.MapSchemaToEnum(state.GetText(), info.PageState);
        if (altova::TypeBase buffer = Child(page, u"BufferInfo")) {
            CBufferInfoDataAdaptorHelper bufferHelper;
            hr = bufferHelper.GetBufferInfo(buffer, info.Buffer);
            // Format is read from the ScanSettings inside BufferInfo, not from the page itself.
            if (altova::TypeBase format = Child(Child(buffer, u"ScanSettings"), u"Format"))
                hr = m_mapperFormat.MapSchemaToEnum(format.GetText(), info.Format);
        }
        // BinaryURL is kept as the element's text, unchanged.
        if (altova::TypeBase url = Child(page, u"BinaryURL")) info.BinaryURL = url.GetText();
        if (altova::TypeBase orientation = Child(page, u"ImageOrientation"))
            hr = m_mapperImageOrientation.MapSchemaToEnum(orientation.GetText(), info.ImageOrientation);
    } catch (const CXmlNotAccessibleException&) {
        // A missing page element becomes E_SM_INFORMATIONNOTSUPPLIED instead of an exception, and
        // info keeps what the caller put in it. Only this exception type is caught here.
        hr = E_SM_INFORMATIONNOTSUPPLIED;
    }
    return log.m_hr = hr;
}

// Reads the PostScanPage counterpart: page number, page state and TotalLines, each only when
// present. hr reflects the page state's mapping, or is E_SM_INFORMATIONNOTSUPPLIED when the page
// element is missing.
HRESULT CScanJobDataAdaptorHelper::GetPostScanInfo(IXmlDocument* document, PostScanInfo& info) {
    SCANJOBHELPER_LOG(u"QVDeviceModel::CScanJobDataAdaptorHelper::GetPostScanInfo");
    HRESULT hr = S_OK;
    try {
        altova::TypeBase page = AccessPostScanPage(document);
        if (altova::TypeBase number = Child(page, u"PageNumber")) info.PageNumber = ReadNonNegative(number);
        if (altova::TypeBase state = Child(page, u"PageState"))
            hr = m_mapperPageState.MapSchemaToEnum(state.GetText(), info.PageState);
        if (altova::TypeBase lines = Child(page, u"TotalLines")) info.TotalLines = ReadUnsigned(lines);
    } catch (const CXmlNotAccessibleException&) {
        log.Log(LOG_ERROR, __LINE__, u"CScanJobDataAdaptorHelper:: GetPostScanInfo: throwing CXmlNotAccessibleException");
        hr = E_SM_INFORMATIONNOTSUPPLIED;
    }
    return log.m_hr = hr;
}

}  // namespace QVDeviceModel
