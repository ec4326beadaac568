// The walk-up scan documents of both schema generations: readers and the destination writer.
#include "devicemodel/scan/WalkupScanDataAdaptorHelper.h"

#include "devicemodel/DeviceModelErrors.h"
#include "devicemodel/binding/SchemaNamespaces.h"
#include "devicemodel/resources/ResourceTypes.h"
#include "devicemodel/service/DeviceModelLog.h"
#include "foundation/logging/LogFunction.h"

#include "altova/Conversions.h"
#include "altova/XmlRuntime.h"

#include <new>

namespace QVDeviceModel {

using QVLogging::CLogFunction;
using QVLogging::LOG_ERROR;
using QVLogging::LOG_EXCEPTION;
using QVLogging::LOG_INFO;

#define WALKUP_HELPER_LOG(name) \
    CLogFunction log(BrixScanLogModule(), LogSourceFile(LogSource::WalkupScanDataAdaptorHelper), name, __LINE__)

namespace {

using SchemaNamespaces::JoinUri;

// The namespaces of the walk-up documents that the binding's own table does not name.
inline constexpr auto kDictionaries2009Text =
    JoinUri(u"http://", qv::kSchemaHostW, u"/schemas/imaging/con/dictionaries/2009/04/06");
inline constexpr auto kScanTypeText = JoinUri(u"http://", qv::kSchemaHostW, u"/schemas/imaging/con/brix/scantype/2008/03/17");

// GetWalkupScanClients compares namespace pointers by identity (ns == kWus), so a namespace passed
// there must be one of these constants and not an equal string from elsewhere.
const char16_t* const kDd = SchemaNamespaces::kDictionaries;  // ResourceURI, Name
const char16_t* const kDd3 = kDictionaries2009Text.text;       // Hostname
const char16_t* const kScanType = kScanTypeText.text;          // ScanSettings, ScanPlexMode
const char16_t* const kWus = SchemaNamespaces::kWalkupScan;
const char16_t* const kWus2 = SchemaNamespaces::kWalkupScanToComp;

// A printf-style format taking the schema version as %d; it is logged wherever a method meets a
// version that is neither generation.
const WCHAR kUnknownVersion[] = u"unknown schema version %d, programmer error!!";

// Returns the first child element with this namespace and local name, or an empty pointer. A null
// parent also gives an empty pointer, so a lookup on a missing element quietly yields nothing.
CComPtr<IXMLDOMElement> Child(IXMLDOMNode* parent, const char16_t* ns, const char16_t* localName) {
    if (!parent) return CComPtr<IXMLDOMElement>();
    return altova::xml::FindChildElement(parent, ns, localName, 0);
}

// True only when the child exists, and then text receives its content. When it returns false, text
// keeps its previous value, so callers test the result before using text.
bool ChildText(IXMLDOMNode* parent, const char16_t* ns, const char16_t* localName, std::u16string& text) {
    CComPtr<IXMLDOMElement> child = Child(parent, ns, localName);
    if (!child) return false;
    text = altova::xml::GetText(child);
    return true;
}

// Conversions of the documents' number texts: false for a text that is not a value of the type.
bool ToCount(const std::u16string& text, LONG& value) {
    try {
        int32_t parsed = altova::ParseInt(text);
        if (parsed < 0) return false;
        value = parsed;
        return true;
    } catch (...) {
        return false;
    }
}

// Sets value only when the text parses as a boolean; a thrown parse error becomes false.
bool ToBoolean(const std::u16string& text, bool& value) {
    try {
        value = altova::ParseBoolean(text);
        return true;
    } catch (...) {
        return false;
    }
}

// Sets value only when the text parses as a decimal; a thrown parse error becomes false.
bool ToDecimal(const std::u16string& text, double& value) {
    try {
        value = altova::ParseDecimal(text);
        return true;
    } catch (...) {
        return false;
    }
}

// The root element of a document of the scan binding, when it has that name.
CComPtr<IXMLDOMElement> RootOf(IXmlDocument* document, const char16_t* ns, const char16_t* rootName) {
    QVScanXml::CQVScanXml binding = document->GetDocument<QVScanXml::CQVScanXml>();
    CComPtr<IXMLDOMDocument> node = binding.GetDocumentNode();
    if (!node) return CComPtr<IXMLDOMElement>();
    CComPtr<IXMLDOMElement> root = altova::xml::FirstElementChild(node);
    if (!root || altova::xml::GetNamespaceURI(root) != ns || altova::xml::GetLocalName(root) != rootName)
        return CComPtr<IXMLDOMElement>();
    return root;
}

// Appends "prefix:local" in the namespace with the text.
void AppendText(IXMLDOMNode* parent, const char16_t* ns, const char16_t* qualifiedName, const std::u16string& text) {
    CComPtr<IXMLDOMElement> child = altova::xml::AppendElement(parent, ns, qualifiedName);
    altova::xml::SetText(child, text);
}

// Releases a fetched document on every way out.
struct DocumentHolder {
    IXmlDocument* document = nullptr;
    ~DocumentHolder() {
        if (document) document->Dispose();
    }
};

}  // namespace

// Decides whether a failed fetch of the second-generation capabilities means the device only has
// the first generation. That covers the listed HTTP statuses plus a wrong root or unparsable XML.
// Any result not listed returns false, so the caller leaves the generation undecided.
bool IsFirstGenerationAnswer(HRESULT fetch) {
    switch (static_cast<DWORD>(fetch)) {
    case 0x80190194u:  // 404 Not Found
    case 0x80190195u:  // 405 Method Not Allowed
    case 0x8019019Au:  // 410 Gone
    case 0x801901F5u:  // 501 Not Implemented
    case static_cast<DWORD>(E_BCM_UNEXPECTED_ROOT):
    case static_cast<DWORD>(E_BCM_XML_PARSE_FAILED):
        return true;
    default:
        return false;
    }
}

// Holds a counted reference on the cache, which the destructor releases with Dispose. When the
// version is undecided, detection runs at once without progress. Its result is kept in
// m_detection, and once decided the capabilities are kept in m_caps.
CWalkupScanDataAdaptorHelper::CWalkupScanDataAdaptorHelper(IXmlDocumentCache* cache, LONG schemaVersion)
    : m_pIXmlDocumentCache(cache), m_schemaVersion(schemaVersion) {
    const WCHAR* const name = u"QVDeviceModel::CWalkupScanDataAdaptorHelper::CWalkupScanDataAdaptorHelper";
    WALKUP_HELPER_LOG(name);
    if (m_pIXmlDocumentCache) m_pIXmlDocumentCache->AddRef();
    if (m_schemaVersion == WalkupSchema_Unknown) {
        log.Log(LOG_INFO, __LINE__, u"%s Checking which walkup schema device supports", name);
        WalkupScanCapsInfo caps;
        m_detection = GetWalkupScanCaps(caps, nullptr);
    }
}

CWalkupScanDataAdaptorHelper::~CWalkupScanDataAdaptorHelper() {
    WALKUP_HELPER_LOG(u"QVDeviceModel::CWalkupScanDataAdaptorHelper::~CWalkupScanDataAdaptorHelper");
    if (m_pIXmlDocumentCache) m_pIXmlDocumentCache->Dispose();
}

// Only the second generation gets its own destinations URI. Every other value, undecided included,
// logs an error except for the first generation, then falls back to the first-generation
// destinations URI.
std::u16string CWalkupScanDataAdaptorHelper::GetDestinationUrl() {
    WALKUP_HELPER_LOG(u"QVDeviceModel::CWalkupScanDataAdaptorHelper::GetDestinationUrl");
    if (m_schemaVersion == WalkupSchema_WalkupScanToComp)
        return ResourceTypes::wus_WalkupScanToCompDestinations.GetResourceUri().get();
    if (m_schemaVersion != WalkupSchema_WalkupScan) log.Log(LOG_ERROR, __LINE__, kUnknownVersion, m_schemaVersion);
    return ResourceTypes::wus_WalkupScanDestinations.GetResourceUri().get();
}

// After the first deciding call, later calls return S_OK with the stored capabilities and copy
// MaxNetworkDestinations back to m_maxNetworkDestinations. Before that, it fetches the
// second-generation capabilities and decides the generation from the answer. The capabilities are
// stored whenever the generation was decided, even if this call fails.
HRESULT CWalkupScanDataAdaptorHelper::GetWalkupScanCaps(WalkupScanCapsInfo& caps, QVUtils::IProgress* progress) {
    const WCHAR* const name = u"QVDeviceModel::CWalkupScanDataAdaptorHelper::GetWalkupScanCaps";
    WALKUP_HELPER_LOG(name);
    // The stored capabilities answer even when this call first decided on the first generation.
    // That first call returned a failure, but later calls return S_OK with default-filled
    // capabilities.
    if (m_caps) {
        caps = *m_caps;
        m_maxNetworkDestinations = m_caps->MaxNetworkDestinations;
        log.Log(LOG_INFO, __LINE__, u"%s hr=0x%X", name, 0u);
        return log.m_hr = S_OK;
    }
    HRESULT hr = S_OK;
    bool decided = false;
    try {
        if (!m_pIXmlDocumentCache) {
            hr = E_UNEXPECTED;
        } else {
            log.Log(LOG_INFO, __LINE__,
                    u"Ignore errors below if first generation walkup device - just checking if WalkupScanToCompCaps exists");
            DocumentHolder held;
            hr = m_pIXmlDocumentCache->GetDocument(ResourceTypes::wus_WalkupScanToCompCaps.GetTypeName(),
                                                   ResourceTypes::wus_WalkupScanToCompCaps.GetResourceUri().get(),
                                                   &held.document, progress);
            CComPtr<IXMLDOMElement> root;
            if (SUCCEEDED(hr) && held.document) root = RootOf(held.document, kWus2, u"WalkupScanToCompCaps");
            // On a failed fetch, only the answers accepted by IsFirstGenerationAnswer mean first
            // generation. On a successful fetch, a missing document or a root other than
            // WalkupScanToCompCaps does.
            if (FAILED(hr) ? IsFirstGenerationAnswer(hr) : !root) {
                // No second-generation capabilities: the device is first generation.
                log.Log(LOG_INFO, __LINE__,
                        u"%s Note: Device supports first generation WalkupScan schema (ignore errors above)", name);
                m_schemaVersion = WalkupSchema_WalkupScan;
                decided = true;
                // A fetch that succeeded but gave no usable root still fails. It returns E_POINTER
                // when no document came back, otherwise E_SM_INFORMATIONNOTSUPPLIED. A failed
                // fetch keeps its own code, e.g. the 404 result, even though the version is now
                // decided.
                if (SUCCEEDED(hr)) hr = held.document ? E_SM_INFORMATIONNOTSUPPLIED : E_POINTER;
            } else if (SUCCEEDED(hr)) {
                m_schemaVersion = WalkupSchema_WalkupScanToComp;
                decided = true;
                log.Log(LOG_INFO, __LINE__, u"%s Note: Device supports second generation WalkupScanToComp schema", name);
                std::u16string text;
                // Each capability is optional and read only when its element exists. A present but
                // unparsable value fails with E_SM_INFORMATIONNOTSUPPLIED, and the SUCCEEDED
                // checks then skip the remaining elements.
                if (ChildText(root, kWus2, u"SupportsMultiItemScanFromPlaten", text)) {
                    if (ToBoolean(text, caps.SupportsMultiItemScanFromPlaten))
                        log.Log(LOG_INFO, __LINE__, u"%s SupportsMultiItemScanFromPlaten=%d (1=true)", name,
                                caps.SupportsMultiItemScanFromPlaten ? 1 : 0);
                    else
                        hr = E_SM_INFORMATIONNOTSUPPLIED;
                }
                if (SUCCEEDED(hr) && ChildText(root, kWus2, u"MaxNetworkDestinations", text)) {
                    LONG count = 0;
                    if (ToCount(text, count)) {
                        m_maxNetworkDestinations = count;
                        caps.MaxNetworkDestinations = count;
                        log.Log(LOG_INFO, __LINE__, u"%s MaxNetworkDestinations=%d ", name, count);
                    } else {
                        hr = E_SM_INFORMATIONNOTSUPPLIED;
                    }
                }
                // The timeout is wrapped: its number is the ValueFloat child of UserActionTimeout,
                // parsed as a decimal into caps.UserActionTimeout.
                CComPtr<IXMLDOMElement> timeout = Child(root, kWus2, u"UserActionTimeout");
                if (SUCCEEDED(hr) && timeout && ChildText(timeout, kWus2, u"ValueFloat", text)) {
                    if (!ToDecimal(text, caps.UserActionTimeout)) hr = E_SM_INFORMATIONNOTSUPPLIED;
                }
            }
            // Anything else (no answer, a timeout, a cancel, another status) decides nothing.
        }
    } catch (const std::bad_alloc&) {
        hr = E_OUTOFMEMORY;
    } catch (...) {
        log.Log(LOG_EXCEPTION, __LINE__, u"%s the capabilities document cannot be read", name);
        hr = E_SM_INFORMATIONNOTSUPPLIED;
    }
    // The capabilities are stored once, when the generation was decided, even if a later element
    // failed to parse, so subsequent calls return S_OK with the partly filled copy. While
    // undecided nothing is stored, and the next call fetches again.
    if (decided && !m_caps) {
        try {
            m_caps = std::make_unique<WalkupScanCapsInfo>(caps);
        } catch (const std::bad_alloc&) {
            hr = E_OUTOFMEMORY;
        }
    }
    log.Log(LOG_INFO, __LINE__, u"%s hr=0x%X", name, static_cast<DWORD>(hr));
    return log.m_hr = hr;
}

// Resets both outputs before fetching. A failed fetch disposes any document that came with it and
// returns the fetch's code. On success with a wrong root, the document is left in *document for
// the caller to dispose, and E_SM_INFORMATIONNOTSUPPLIED is returned.
HRESULT CWalkupScanDataAdaptorHelper::FetchRoot(const WCHAR* resourceType, const std::u16string& uri,
                                                const char16_t* ns, const char16_t* rootName, IXmlDocument** document,
                                                CComPtr<IXMLDOMElement>& root, QVUtils::IProgress* progress) {
    *document = nullptr;
    root.Release();
    if (!m_pIXmlDocumentCache) return E_UNEXPECTED;
    HRESULT hr = m_pIXmlDocumentCache->GetDocument(resourceType, uri, document, progress);
    if (FAILED(hr)) {
        if (*document) (*document)->Dispose();
        *document = nullptr;
        return hr;
    }
    if (!*document) return E_POINTER;
    root = RootOf(*document, ns, rootName);
    return root ? S_OK : E_SM_INFORMATIONNOTSUPPLIED;
}

// Fetches the first-generation destinations document at the caller's URI and requires the root
// WalkupScanDestinations. Exceptions become E_SM_INFORMATIONNOTSUPPLIED.
HRESULT CWalkupScanDataAdaptorHelper::GetWalkupScanDestinations(const std::u16string& uri, IXmlDocument** document,
                                                                CComPtr<IXMLDOMElement>& root,
                                                                QVUtils::IProgress* progress) {
    const WCHAR* const name = u"QVDeviceModel::CWalkupScanDataAdaptorHelper::GetWalkupScanDestinations";
    WALKUP_HELPER_LOG(name);
    log.Log(LOG_INFO, __LINE__, u"%s This is first Generation walkup schema", name);
    HRESULT hr;
    try {
        hr = FetchRoot(ResourceTypes::wus_WalkupScanDestinations.GetTypeName(), uri, kWus, u"WalkupScanDestinations",
                       document, root, progress);
    } catch (...) {
        hr = E_SM_INFORMATIONNOTSUPPLIED;
    }
    log.Log(LOG_INFO, __LINE__, u"%s hr=0x%X", name, static_cast<DWORD>(hr));
    return log.m_hr = hr;
}

// Same as the first-generation fetch, but the URI is always the second-generation destinations
// list and the root must be WalkupScanToCompDestinations.
HRESULT CWalkupScanDataAdaptorHelper::GetWalkupScanToCompDestinations(IXmlDocument** document,
                                                                      CComPtr<IXMLDOMElement>& root,
                                                                      QVUtils::IProgress* progress) {
    const WCHAR* const name = u"QVDeviceModel::CWalkupScanDataAdaptorHelper::GetWalkupScanToCompDestinations";
    WALKUP_HELPER_LOG(name);
    log.Log(LOG_INFO, __LINE__, u"%s This is second Generation walkup schema", name);
    HRESULT hr;
    std::u16string uri;
    try {
        uri = ResourceTypes::wus_WalkupScanToCompDestinations.GetResourceUri().get();
        hr = FetchRoot(ResourceTypes::wus_WalkupScanToCompDestinations.GetTypeName(), uri, kWus2,
                       u"WalkupScanToCompDestinations", document, root, progress);
    } catch (...) {
        hr = E_SM_INFORMATIONNOTSUPPLIED;
    }
    // A wrong root or an exception (E_SM_INFORMATIONNOTSUPPLIED) is not logged as a failed
    // GetDocument; only the other failures are.
    if (FAILED(hr) && hr != E_SM_INFORMATIONNOTSUPPLIED)
        log.Log(LOG_ERROR, __LINE__, u"%s function GetDocument failed to get %s", name, uri);
    log.Log(LOG_INFO, __LINE__, u"%s hr=0x%X", name, static_cast<DWORD>(hr));
    return log.m_hr = hr;
}

// Fetches one second-generation destination at the caller's URI. Unlike the first generation, that
// document's root is the destination itself (WalkupScanToCompDestination).
HRESULT CWalkupScanDataAdaptorHelper::GetWalkupScanToCompDestinationInfo(const std::u16string& uri,
                                                                         IXmlDocument** document,
                                                                         CComPtr<IXMLDOMElement>& root,
                                                                         QVUtils::IProgress* progress) {
    const WCHAR* const name = u"QVDeviceModel::CWalkupScanDataAdaptorHelper::GetWalkupScanToCompDestinationInfo";
    WALKUP_HELPER_LOG(name);
    log.Log(LOG_INFO, __LINE__, u"%s This is second Generation walkup schema", name);
    HRESULT hr;
    try {
        hr = FetchRoot(ResourceTypes::wus_WalkupScanToCompDestination.GetTypeName(), uri, kWus2,
                       u"WalkupScanToCompDestination", document, root, progress);
    } catch (...) {
        hr = E_SM_INFORMATIONNOTSUPPLIED;
    }
    if (FAILED(hr) && hr != E_SM_INFORMATIONNOTSUPPLIED)
        log.Log(LOG_ERROR, __LINE__, u"%s function GetDocument failed to get %s", name, uri);
    log.Log(LOG_INFO, __LINE__, u"%s hr=0x%X", name, static_cast<DWORD>(hr));
    return log.m_hr = hr;
}

// Copies each field only when its element is present, so absent fields keep what info already
// held. Hostname is read from the 2009 dictionaries namespace and Name and ResourceURI from the
// older one. LinkType and the settings element come from the generation's namespace, and
// ScanSettings sits inside the settings. A value the mapper rejects is only logged, and only an
// exception fails the call.
HRESULT CWalkupScanDataAdaptorHelper::FillClientInfo(IXMLDOMElement* destination, const char16_t* ns,
                                                     const char16_t* settingsName, WalkupScanClientInfo& info) {
    const WCHAR* const name = u"QVDeviceModel::CWalkupScanDataAdaptorHelper::FillClientInfo";
    WALKUP_HELPER_LOG(name);
    if (!destination) return log.m_hr = E_POINTER;
    try {
        std::u16string text;
        if (ChildText(destination, kDd3, u"Hostname", text)) {
            info.Hostname = text;
            log.Log(LOG_INFO, __LINE__, u"%s Hostname: %s", name, text);
        }
        if (ChildText(destination, kDd, u"Name", text)) info.Name = text;
        if (ChildText(destination, kDd, u"ResourceURI", text)) {
            info.ResourceURI = text;
            log.Log(LOG_INFO, __LINE__, u"%s ResourceURI: %s", name, text);
        }
        if (ChildText(destination, ns, u"LinkType", text)) {
            LONG value = 0;
            HRESULT hr = m_mapperLinkType.MapSchemaToEnum(text, value);
            if (FAILED(hr))
                log.Log(LOG_ERROR, __LINE__, u"%s m_mapperLinkType.MapSchemaToEnum failed 0x%X", name,
                        static_cast<DWORD>(hr));
            else {
                info.LinkType = value;
                log.Log(LOG_INFO, __LINE__, u"%s IsNetwork: %d", name, value == WalkupLinkType_Network ? 1 : 0);
            }
        }
        CComPtr<IXMLDOMElement> settings = Child(destination, ns, settingsName);
        if (settings) {
            if (ChildText(settings, ns, u"Shortcut", text)) {
                info.Shortcut = text;
                log.Log(LOG_INFO, __LINE__, u"%s Shortcut: %s", name, text);
            }
            CComPtr<IXMLDOMElement> scanSettings = Child(settings, kScanType, u"ScanSettings");
            if (scanSettings && ChildText(scanSettings, kScanType, u"ScanPlexMode", text)) {
                LONG value = 0;
                HRESULT hr = m_mapperPlex.MapSchemaToEnum(text, value);
                if (FAILED(hr))
                    log.Log(LOG_ERROR, __LINE__, u"%s m_mapperPlex.MapSchemaToEnum failed 0x%X", name,
                            static_cast<DWORD>(hr));
                else {
                    info.Plex = value;
                    log.Log(LOG_INFO, __LINE__, u"%s IsDuplex: %d", name, value == 2 ? 1 : 0);
                }
            }
        }
        return log.m_hr = S_OK;
    } catch (const std::bad_alloc&) {
        return log.m_hr = E_OUTOFMEMORY;
    } catch (...) {
        log.Log(LOG_EXCEPTION, __LINE__, u"%s the destination cannot be read", name);
        return log.m_hr = E_SM_INFORMATIONNOTSUPPLIED;
    }
}

// The first generation reads LinkType and the WalkupScanSettings element from the wus namespace.
HRESULT CWalkupScanDataAdaptorHelper::FillWalkupScanClientInfo(IXMLDOMElement* destination,
                                                               WalkupScanClientInfo& info) {
    const WCHAR* const name = u"QVDeviceModel::CWalkupScanDataAdaptorHelper::FillWalkupScanClientInfo";
    WALKUP_HELPER_LOG(name);
    log.Log(LOG_INFO, __LINE__, u"%s This is first Generation walkup schema", name);
    return log.m_hr = FillClientInfo(destination, kWus, u"WalkupScanSettings", info);
}

// The second generation reads LinkType and the WalkupScanToCompSettings element from the wus2
// namespace.
HRESULT CWalkupScanDataAdaptorHelper::FillWalkupScanToCompClientInfo(IXMLDOMElement* destination,
                                                                     WalkupScanClientInfo& info) {
    const WCHAR* const name = u"QVDeviceModel::CWalkupScanDataAdaptorHelper::FillWalkupScanToCompClientInfo";
    WALKUP_HELPER_LOG(name);
    log.Log(LOG_INFO, __LINE__, u"%s This is second Generation walkup schema", name);
    return log.m_hr = FillClientInfo(destination, kWus2, u"WalkupScanToCompSettings", info);
}

// Clears info and then fetches by generation. For the first generation, the document at uri must
// have a WalkupScanDestinations root, and its first WalkupScanDestination child is read. For the
// second generation, the fetched root is the destination itself. An undecided version returns
// E_UNEXPECTED without any fetch.
HRESULT CWalkupScanDataAdaptorHelper::GetWalkupScanClientInfo(const std::u16string& uri, WalkupScanClientInfo& info,
                                                              QVUtils::IProgress* progress) {
    const WCHAR* const name = u"QVDeviceModel::CWalkupScanDataAdaptorHelper::GetWalkupScanClientInfo";
    WALKUP_HELPER_LOG(name);
    info.Clear();
    HRESULT hr;
    DocumentHolder held;
    CComPtr<IXMLDOMElement> root;
    try {
        if (m_schemaVersion == WalkupSchema_WalkupScan) {
            log.Log(LOG_INFO, __LINE__, u"%s Using first Generation walkup schema", name);
            hr = GetWalkupScanDestinations(uri, &held.document, root, progress);
            if (SUCCEEDED(hr)) {
                CComPtr<IXMLDOMElement> destination = Child(root, kWus, u"WalkupScanDestination");
                // A destinations document with no WalkupScanDestination child fails with
                // E_SM_INFORMATIONNOTSUPPLIED and leaves info cleared.
                hr = destination ? FillWalkupScanClientInfo(destination, info) : E_SM_INFORMATIONNOTSUPPLIED;
            }
        } else if (m_schemaVersion == WalkupSchema_WalkupScanToComp) {
            log.Log(LOG_INFO, __LINE__, u"%s Using second Generation walkup schema", name);
            hr = GetWalkupScanToCompDestinationInfo(uri, &held.document, root, progress);
            if (FAILED(hr))
                log.Log(LOG_ERROR, __LINE__, u"%s function GetWalkupScanToCompDestinations failed to get %s", name, uri);
            else
                hr = FillWalkupScanToCompClientInfo(root, info);
        } else {
            log.Log(LOG_ERROR, __LINE__, kUnknownVersion, m_schemaVersion);
            hr = E_UNEXPECTED;
        }
    } catch (const std::bad_alloc&) {
        hr = E_OUTOFMEMORY;
    } catch (...) {
        hr = E_SM_INFORMATIONNOTSUPPLIED;
    }
    log.Log(LOG_INFO, __LINE__, u"%s hr=0x%X", name, static_cast<DWORD>(hr));
    return log.m_hr = hr;
}

// Clears clients, then reads the destination list of the decided generation and fills one
// WalkupScanClientInfo per destination, counting network and other link types. An undecided
// version returns E_UNEXPECTED without fetching.
HRESULT CWalkupScanDataAdaptorHelper::GetWalkupScanClients(WalkupScanClients& clients, QVUtils::IProgress* progress) {
    const WCHAR* const name = u"QVDeviceModel::CWalkupScanDataAdaptorHelper::GetWalkupScanClients";
    WALKUP_HELPER_LOG(name);
    clients.Clear();
    HRESULT hr;
    DocumentHolder held;
    CComPtr<IXMLDOMElement> root;
    try {
        const char16_t* ns = nullptr;
        const char16_t* element = nullptr;
        if (m_schemaVersion == WalkupSchema_WalkupScan) {
            log.Log(LOG_INFO, __LINE__, u"%s Using first Generation walkup schema", name);
            hr = GetWalkupScanDestinations(ResourceTypes::wus_WalkupScanDestinations.GetResourceUri().get(),
                                           &held.document, root, progress);
            std::u16string text;
            // The first generation carries its limit in the destinations document. The element is
            // optional, but a present value that is not a non-negative number fails the call
            // before any destination is read.
            if (SUCCEEDED(hr) && ChildText(root, kWus, u"MaxNetworkDestinations", text)) {
                if (ToCount(text, clients.MaxNetworkSubscriptions))
                    log.Log(LOG_INFO, __LINE__, u"%s MaxNetworkSubscriptions: %d", name, clients.MaxNetworkSubscriptions);
                else
                    hr = E_SM_INFORMATIONNOTSUPPLIED;
            }
            ns = kWus;
            element = u"WalkupScanDestination";
        } else if (m_schemaVersion == WalkupSchema_WalkupScanToComp) {
            log.Log(LOG_INFO, __LINE__, u"%s Using second Generation walkup schema", name);
            hr = GetWalkupScanToCompDestinations(&held.document, root, progress);
            if (SUCCEEDED(hr)) {
                // The second-generation limit comes from the capabilities, detected here if not
                // yet stored. The detection result is ignored, so a failed detection leaves
                // m_maxNetworkDestinations at its prior value.
                if (!m_caps) {
                    WalkupScanCapsInfo caps;
                    GetWalkupScanCaps(caps, nullptr);
                }
                clients.MaxNetworkSubscriptions = m_maxNetworkDestinations;
                log.Log(LOG_INFO, __LINE__, u"%s MaxNetworkSubscriptions: %d", name, clients.MaxNetworkSubscriptions);
            }
            ns = kWus2;
            element = u"WalkupScanToCompDestination";
        } else {
            log.Log(LOG_ERROR, __LINE__, kUnknownVersion, m_schemaVersion);
            hr = E_UNEXPECTED;
        }
        if (SUCCEEDED(hr)) {
            // Starts at the first matching child and follows every next sibling element. The loop
            // ends when no sibling remains.
            for (CComPtr<IXMLDOMElement> at = Child(root, ns, element); at; at = altova::xml::NextSiblingElement(at)) {
                WalkupScanClientInfo info;
                HRESULT filled = ns == kWus ? FillWalkupScanClientInfo(at, info) : FillWalkupScanToCompClientInfo(at, info);
                // The first destination that fails stops the loop with its code. Clients already
                // pushed, and their counts, stay in clients.
                if (FAILED(filled)) {
                    hr = filled;
                    break;
                }
                clients.Clients.push_back(info);
                // Only the network link type counts as a network client; every other value,
                // including a LinkType left unset by an unmapped text, counts as non-network.
                if (info.LinkType == WalkupLinkType_Network)
                    ++clients.NetworkClients;
                else
                    ++clients.NonNetworkClients;
            }
        }
    } catch (const std::bad_alloc&) {
        hr = E_OUTOFMEMORY;
    } catch (...) {
        hr = E_SM_INFORMATIONNOTSUPPLIED;
    }
    log.Log(LOG_INFO, __LINE__, u"%s hr=0x%X", name, static_cast<DWORD>(hr));
    return log.m_hr = hr;
}

// For the first generation, this returns ScanRequested without any fetch. For the second
// generation, it reads the event type from the event document, and any failure, wrong root,
// missing element or exception yields WalkupEvent_None. An undecided version logs an error and
// also returns None.
LONG CWalkupScanDataAdaptorHelper::GetScanEventType() {
    const WCHAR* const name = u"QVDeviceModel::CWalkupScanDataAdaptorHelper::GetScanEventType";
    WALKUP_HELPER_LOG(name);
    if (m_schemaVersion == WalkupSchema_WalkupScan) {
        log.Log(LOG_INFO, __LINE__, u"%s Always return Event_ScanRequested for first generation walkup schema", name);
        return WalkupEvent_ScanRequested;
    }
    LONG type = WalkupEvent_None;
    if (m_schemaVersion == WalkupSchema_WalkupScanToComp) {
        log.Log(LOG_INFO, __LINE__, u"%s This is second Generation walkup schema", name);
        try {
            DocumentHolder held;
            CComPtr<IXMLDOMElement> root;
            HRESULT hr = FetchRoot(ResourceTypes::wus_WalkupScanToCompEvent.GetTypeName(),
                                   ResourceTypes::wus_WalkupScanToCompEvent.GetResourceUri().get(), kWus2,
                                   u"WalkupScanToCompEvent", &held.document, root, nullptr);
            std::u16string text;
            // A missing or unknown type reads as no event (the mapper leaves 0).
            if (SUCCEEDED(hr) && ChildText(root, kWus2, u"WalkupScanToCompEventType", text))
                m_mapperEventType.MapSchemaToEnum(text, type);
        } catch (...) {
            type = WalkupEvent_None;
        }
    } else {
        log.Log(LOG_ERROR, __LINE__, kUnknownVersion, m_schemaVersion);
    }
    log.Log(LOG_INFO, __LINE__, u"%s EventType=%d", name, type);
    return type;
}

// Builds the registration body for this computer. It creates an empty document of the generation's
// destination type, whose root must already exist. It then appends Hostname and Name when they are
// non-empty, followed by the mapped LinkType in that order. On the wrong-root and
// unmapped-LinkType failures, *document stays set and the caller must dispose it.
HRESULT CWalkupScanDataAdaptorHelper::GetWalkupScanDestinationPayload(IXmlDocumentFactory* factory,
                                                                      const WalkupScanClientInfo& info,
                                                                      IXmlDocument** document) {
    const WCHAR* const name = u"QVDeviceModel::CWalkupScanDataAdaptorHelper::GetWalkupScanDestinationPayload";
    WALKUP_HELPER_LOG(name);
    if (!document) return log.m_hr = E_POINTER;
    *document = nullptr;
    if (!factory) {
        log.Log(LOG_ERROR, __LINE__, u"%s !pIXmlDocumentFactory failed 0x%X", name, static_cast<DWORD>(E_INVALIDARG));
        return log.m_hr = E_INVALIDARG;
    }
    const WCHAR* type = nullptr;
    const char16_t* ns = nullptr;
    const char16_t* rootName = nullptr;
    const char16_t* linkType = nullptr;
    // Each generation picks its resource type, namespace, root name and prefixed LinkType name
    // together; mixing them would make RootOf reject the root.
    if (m_schemaVersion == WalkupSchema_WalkupScan) {
        log.Log(LOG_INFO, __LINE__, u"%s Using first Generation walkup schema", name);
        type = ResourceTypes::wus_WalkupScanDestination.GetTypeName();
        ns = kWus;
        rootName = u"WalkupScanDestination";
        linkType = u"wus:LinkType";
    } else if (m_schemaVersion == WalkupSchema_WalkupScanToComp) {
        log.Log(LOG_INFO, __LINE__, u"%s Using second Generation walkup schema", name);
        type = ResourceTypes::wus_WalkupScanToCompDestination.GetTypeName();
        ns = kWus2;
        rootName = u"WalkupScanToCompDestination";
        linkType = u"wus2:LinkType";
    } else {
        log.Log(LOG_ERROR, __LINE__, kUnknownVersion, m_schemaVersion);
        return log.m_hr = E_UNEXPECTED;
    }
    HRESULT hr = factory->CreateEmptyDocument(type, document);
    if (FAILED(hr)) {
        log.Log(LOG_ERROR, __LINE__, u"%s CreateEmptyDocument failed 0x%X", name, static_cast<DWORD>(hr));
        // Disposes any document returned alongside the failure, so *document is null on every
        // failure of creation.
        if (*document) (*document)->Dispose();
        *document = nullptr;
        return log.m_hr = hr;
    }
    if (!*document) {
        log.Log(LOG_ERROR, __LINE__, u"%s !pIXmlDocument failed 0x%X", name, static_cast<DWORD>(E_POINTER));
        return log.m_hr = E_POINTER;
    }
    try {
        CComPtr<IXMLDOMElement> root = RootOf(*document, ns, rootName);
        if (!root) return log.m_hr = E_SM_INFORMATIONNOTSUPPLIED;
        if (!info.Hostname.empty()) AppendText(root, kDd3, u"dd3:Hostname", info.Hostname);
        if (!info.Name.empty()) AppendText(root, kDd, u"dd:Name", info.Name);
        std::u16string text;
        // A LinkType the mapper cannot map returns the mapper's failure. Hostname and Name are
        // already appended by then, but no LinkType element is written.
        hr = m_mapperLinkType.MapEnumToSchema(info.LinkType, text);
        if (SUCCEEDED(hr)) AppendText(root, ns, linkType, text);
        return log.m_hr = hr;
    } catch (const std::bad_alloc&) {
        return log.m_hr = E_OUTOFMEMORY;
    } catch (...) {
        log.Log(LOG_EXCEPTION, __LINE__, u"%s the destination document cannot be written", name);
        return log.m_hr = E_SM_INFORMATIONNOTSUPPLIED;
    }
}

}  // namespace QVDeviceModel
