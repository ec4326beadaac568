// The page elements of a scan job's document: CScanJobDataAdaptorHelper reads `PreScanPage` (the
// page about to be uploaded) and `PostScanPage` (the page just finished), and
// CBufferInfoDataAdaptorHelper reads a page's `BufferInfo`.
#pragma once

#include <windows.h>

#include "altova/TypeBase.h"
#include "devicemodel/binding/ScanEnumMappers.h"
#include "devicemodel/documents/XmlDocument.h"
#include "devicemodel/scan/ScanRecords.h"

namespace QVDeviceModel {

// Made on its caller's stack; holds nothing. One thread.
class CBufferInfoDataAdaptorHelper {
public:
    CBufferInfoDataAdaptorHelper();
    virtual ~CBufferInfoDataAdaptorHelper();
    CBufferInfoDataAdaptorHelper(const CBufferInfoDataAdaptorHelper&) = delete;
    CBufferInfoDataAdaptorHelper& operator=(const CBufferInfoDataAdaptorHelper&) = delete;

    // Fills the fields whose elements are present (Cooked: true for "enabled"); the result of the
    // Cooked mapping, else S_OK. A malformed or out-of-range integer raises
    // CXmlNotAccessibleException, the fields read before it keeping their values.
    HRESULT GetBufferInfo(const altova::TypeBase& bufferInfo, ScanBufferInfo& info);
};

// Made on its caller's stack; one thread. The readers fill the fields whose elements are present;
// an element missing from the job document (no Job, no ScanJob, no page) or an integer that is
// not a valid value of its element gives E_SM_INFORMATIONNOTSUPPLIED, the fields read before it
// keeping their new values. A state, format or orientation text outside its table reads as 0 and
// its mapping's E_INVALIDARG becomes the result unless a later mapping succeeds.
class CScanJobDataAdaptorHelper {
public:
    CScanJobDataAdaptorHelper();
    virtual ~CScanJobDataAdaptorHelper();
    CScanJobDataAdaptorHelper(const CScanJobDataAdaptorHelper&) = delete;
    CScanJobDataAdaptorHelper& operator=(const CScanJobDataAdaptorHelper&) = delete;

    // The page elements; CXmlNotAccessibleException "AccessPreScanPage" / "AccessPostScanPage"
    // when missing.
    altova::TypeBase AccessPreScanPage(IXmlDocument* document);
    altova::TypeBase AccessPostScanPage(IXmlDocument* document);

    HRESULT GetPreScanInfo(IXmlDocument* document, PreScanInfo& info);
    HRESULT GetPostScanInfo(IXmlDocument* document, PostScanInfo& info);

private:
    CFormatMapper m_mapperFormat;
    CPageStateMapper m_mapperPageState;
    CImageOrientationMapper m_mapperImageOrientation;
};

}  // namespace QVDeviceModel
