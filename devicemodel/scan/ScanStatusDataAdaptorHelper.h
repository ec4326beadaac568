// CScanStatusDataAdaptorHelper: the reader of the device's ScanStatus document (scanner state and
// feeder state).
#pragma once

#include <windows.h>

#include "devicemodel/binding/CQVScanXml.h"
#include "devicemodel/binding/ScanEnumMappers.h"
#include "devicemodel/documents/XmlDocument.h"
#include "devicemodel/scan/ScanRecords.h"

namespace QVDeviceModel {

// Made on its caller's stack; one thread. A field whose element is missing keeps the caller's
// value; a state text outside its table reads as 0.
class CScanStatusDataAdaptorHelper {
public:
    CScanStatusDataAdaptorHelper();
    virtual ~CScanStatusDataAdaptorHelper();
    CScanStatusDataAdaptorHelper(const CScanStatusDataAdaptorHelper&) = delete;
    CScanStatusDataAdaptorHelper& operator=(const CScanStatusDataAdaptorHelper&) = delete;

    // E_INVALIDARG for no document, E_SM_INFORMATIONNOTSUPPLIED without a ScanStatus root; else
    // the result of the last mapping made (ScannerState, then AdfState), S_OK when none. A
    // document of another binding raises CXmlNotAccessibleException.
    HRESULT GetScanStatus(IXmlDocument* document, ScanStatusInfo& info);
    HRESULT GetScanStatus(const QVScanXml::scan::CScanStatus& status, ScanStatusInfo& info);

private:
    CScannerStateMapper m_mapperScannerState;
    CAdfStateMapper m_mapperAdfState;
};

}  // namespace QVDeviceModel
