// The walk-up scan documents of both schema generations: CWalkupScanDataAdaptorHelper detects the
// generation, reads capabilities, destinations and the pending event, and writes the destination
// document that subscribing POSTs.
#pragma once

#include <windows.h>

#include "devicemodel/binding/ScanEnumMappers.h"
#include "devicemodel/cache/IXmlDocumentCache.h"
#include "devicemodel/documents/XmlDocumentFactoryAggregator.h"
#include "devicemodel/scan/IWalkupScan.h"
#include "foundation/utils/Progress.h"
#include "win/msxml6.h"

#include <memory>
#include <string>

namespace QVDeviceModel {

// Walk-up schema generations.
enum WalkupSchemaVersion : LONG {
    WalkupSchema_Unknown = 0,
    WalkupSchema_WalkupScan = 1,        // "/WalkupScan/WalkupScanDestinations"
    WalkupSchema_WalkupScanToComp = 2,  // "/WalkupScanToComp/..."
};

// Made on the caller's stack for one operation; thread-bound. The walk-up object keeps the
// generation the first helper detected and makes later helpers with it.
//
// Reading: an optional element that is absent leaves the record's value; one whose text does not
// convert (an integer, boolean or decimal that is not one, a negative count, a number outside 32
// bits) gives E_SM_INFORMATIONNOTSUPPLIED, keeping what was read before it. Nothing here throws.
class CWalkupScanDataAdaptorHelper {
public:
    // Takes one reference on the cache when not null. With version 0 the generation is detected
    // at once (GetWalkupScanCaps); DetectionResult() gives that call's result.
    CWalkupScanDataAdaptorHelper(IXmlDocumentCache* cache, LONG schemaVersion);
    virtual ~CWalkupScanDataAdaptorHelper();
    CWalkupScanDataAdaptorHelper(const CWalkupScanDataAdaptorHelper&) = delete;
    CWalkupScanDataAdaptorHelper& operator=(const CWalkupScanDataAdaptorHelper&) = delete;

    LONG GetSchemaVersion() const { return m_schemaVersion; }
    // The result of the detection the constructor ran (S_OK when none was run).
    HRESULT DetectionResult() const { return m_detection; }

    // The registered URI of the destination list of the generation (the first generation's for
    // an unknown one, after an error line).
    std::u16string GetDestinationUrl();

    // First use: fetches "wus:WalkupScanToCompCaps". A device without it (404, 405, 410, 501, or
    // a document of another kind) is first generation (1), with zero capabilities and the fetch's
    // failure as result; a served document makes it second generation (2). Any other failure
    // (no answer, a timeout, a cancel, another status) leaves the generation as it was, is
    // returned and is not kept, so a later call asks again. Decided capabilities are kept and
    // returned by later calls without a request.
    HRESULT GetWalkupScanCaps(WalkupScanCapsInfo& caps, QVUtils::IProgress* progress);
    // The first generation's list at the URI: the document's root in `root` (one reference).
    HRESULT GetWalkupScanDestinations(const std::u16string& uri, IXmlDocument** document, CComPtr<IXMLDOMElement>& root,
                                      QVUtils::IProgress* progress);
    HRESULT GetWalkupScanToCompDestinations(IXmlDocument** document, CComPtr<IXMLDOMElement>& root,
                                            QVUtils::IProgress* progress);
    HRESULT GetWalkupScanToCompDestinationInfo(const std::u16string& uri, IXmlDocument** document,
                                               CComPtr<IXMLDOMElement>& root, QVUtils::IProgress* progress);
    // One destination element into the record: S_OK, or E_SM_INFORMATIONNOTSUPPLIED for a
    // malformed element (the fields before it are kept).
    HRESULT FillWalkupScanClientInfo(IXMLDOMElement* destination, WalkupScanClientInfo& info);
    HRESULT FillWalkupScanToCompClientInfo(IXMLDOMElement* destination, WalkupScanClientInfo& info);
    // The destination at the URI (cleared first).
    HRESULT GetWalkupScanClientInfo(const std::u16string& uri, WalkupScanClientInfo& info,
                                    QVUtils::IProgress* progress);
    // The destination list (cleared first), its counts and the maximum of network subscriptions.
    HRESULT GetWalkupScanClients(WalkupScanClients& clients, QVUtils::IProgress* progress);
    // The pending event's type (2 always for the first generation); 0 when it cannot be read.
    LONG GetScanEventType();
    // A new destination document of the generation with Hostname and Name (when not empty) and
    // LinkType (when it has a text, else the mapping's failure is the result). On any result the
    // document, when made, belongs to the caller.
    HRESULT GetWalkupScanDestinationPayload(IXmlDocumentFactory* factory, const WalkupScanClientInfo& info,
                                            IXmlDocument** document);

private:
    HRESULT FillClientInfo(IXMLDOMElement* destination, const char16_t* ns, const char16_t* settingsName,
                           WalkupScanClientInfo& info);
    HRESULT FetchRoot(const WCHAR* resourceType, const std::u16string& uri, const char16_t* ns,
                      const char16_t* rootName, IXmlDocument** document, CComPtr<IXMLDOMElement>& root,
                      QVUtils::IProgress* progress);

    IXmlDocumentCache* m_pIXmlDocumentCache = nullptr;
    CWalkupScanToCompEventTypeMapper m_mapperEventType;
    CLinkTypeMapper m_mapperLinkType;
    CPlexMapper m_mapperPlex;
    LONG m_schemaVersion = WalkupSchema_Unknown;
    LONG m_maxNetworkDestinations = 0;
    std::unique_ptr<WalkupScanCapsInfo> m_caps;  // once decided
    HRESULT m_detection = S_OK;
};

// Whether a failed capabilities fetch says that the device has no second-generation walk-up
// resources (404, 405, 410, 501, or a document of another kind).
bool IsFirstGenerationAnswer(HRESULT fetch);

}  // namespace QVDeviceModel
