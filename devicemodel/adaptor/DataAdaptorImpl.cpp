/*
 * Implements the base data adaptor. It holds counted references to a document cache and an HTTP
 * client. Initialize fetches the discovery-tree document from that cache, walks the root's
 * announcement elements, registers each announced resource back into the same cache and records
 * its URI in CResourceTypeRegistry. OpenSession and CloseSession forward straight to the cache.
 * Each of the three HRESULT methods fails with E_UNEXPECTED when the constructor got a null cache,
 * and each reports its result through the log object that ADAPTOR_LOG declares.
 */
#include "devicemodel/adaptor/DataAdaptorImpl.h"

#include "devicemodel/DeviceModelErrors.h"
#include "devicemodel/binding/CQVBrixXml.h"
#include "devicemodel/binding/SchemaNamespaces.h"
#include "devicemodel/resources/ResourceTypeRegistry.h"
#include "devicemodel/resources/ResourceTypes.h"
#include "devicemodel/service/DeviceModelLog.h"
#include "foundation/logging/LogFunction.h"

#include "altova/XmlRuntime.h"

#include <new>

namespace QVDeviceModel {

using QVLogging::CLogFunction;
using QVLogging::LOG_ERROR;
using QVLogging::LOG_EXCEPTION;

// Declares a local named log in the calling scope, so it can appear only once per scope; each
// method assigns log.m_hr together with the value it returns.
#define ADAPTOR_LOG(name) \
    CLogFunction log(BrixCommonLogModule(), LogSourceFile(LogSource::DataAdaptorImpl), name, __LINE__)

namespace {

// The text of the parent's first child element of that name; false when there is none.
bool ChildText(IXMLDOMNode* parent, const char16_t* namespaceUri, const char16_t* localName, std::u16string& text) {
    // Only the first matching child is read, so later duplicates are ignored; on false the
    // caller's string is left untouched.
    CComPtr<IXMLDOMElement> child = altova::xml::FindChildElement(parent, namespaceUri, localName, 0);
    if (!child) return false;
    text = altova::xml::GetText(child);
    return true;
}

// What one kind of announcement of the tree is read with.
struct Announcement {
    const char16_t* element;         // SupportedTree or SupportedIfc (discovery-tree namespace)
    const char16_t* uriNamespace;    // namespace of the URI child
    const char16_t* uriElement;      // ResourceURI or ManifestURI
    // Logged as is when an element has no ResourceType child.
    const WCHAR* noTypeMessage;
    // Format string whose %s receives the ResourceType text.
    const WCHAR* noUriMessage;
    bool manifest;                   // interface manifests are always kept in the file cache
};

}  // namespace

// Either pointer may be null; the client is referenced only here and in the destructor.
CDataAdaptorImpl::CDataAdaptorImpl(IXmlDocumentCache* cache, QVIOStack::IHTTPClient* client)
    : m_pIXmlDocumentCache(cache), m_pIHTTPClient(client) {
    ADAPTOR_LOG(u"QVDeviceModel::CDataAdaptorImpl::CDataAdaptorImpl");
    if (m_pIXmlDocumentCache) m_pIXmlDocumentCache->AddRef();
    if (m_pIHTTPClient) m_pIHTTPClient->AddRef();
}

// Pairs each AddRef of the constructor with one Dispose, under the same null checks.
CDataAdaptorImpl::~CDataAdaptorImpl() {
    ADAPTOR_LOG(u"QVDeviceModel::CDataAdaptorImpl::~CDataAdaptorImpl");
    if (m_pIXmlDocumentCache) m_pIXmlDocumentCache->Dispose();
    if (m_pIHTTPClient) m_pIHTTPClient->Dispose();
}

HRESULT CDataAdaptorImpl::Initialize(QVUtils::IProgress* progress) {
    ADAPTOR_LOG(u"QVDeviceModel::CDataAdaptorImpl::Initialize");
    if (!m_pIXmlDocumentCache) return log.m_hr = E_UNEXPECTED;
    IXmlDocument* document = nullptr;
    HRESULT hr =
        m_pIXmlDocumentCache->GetDocument(ResourceTypes::brix_zqBrixDiscoveryTree.GetTypeName(), &document, progress);
    if (FAILED(hr)) {
        log.Log(LOG_ERROR, __LINE__, u"Unable to retrieve DiscoveryTree resource");
        return log.m_hr = hr;
    }
    // A success code that comes back with no document still counts as failure.
    if (!document) {
        log.Log(LOG_ERROR, __LINE__, u"Unexpected NULL document interface");
        return log.m_hr = E_BCM_NULL_DOCUMENT;
    }
    // One row per announcement kind, processed in this order, so every SupportedTree is registered
    // before any SupportedIfc. The URI child is looked up in the dictionaries namespace for a tree
    // and in the brix namespace for an interface; ResourceType and Revision use the dictionaries
    // namespace for both.
    const Announcement kinds[] = {
        {u"SupportedTree", SchemaNamespaces::kDictionaries, u"ResourceURI",
         u"Enumerated SupportedTree element that has no ResourceType element.", u"Missing ResourceURI element for %s",
         false},
        {u"SupportedIfc", SchemaNamespaces::kBrix, u"ManifestURI",
         u"Enumerated SupportedIfc element that has no ResourceType element.", u"Missing ManifestURI element for %s",
         true},
    };
    // Exceptions from the binding and DOM helpers are turned into an HRESULT below, so control
    // still reaches the Dispose after the handlers.
    try {
        QVBrixXml::CQVBrixXml binding = document->GetDocument<QVBrixXml::CQVBrixXml>();
        QVBrixXml::brix::CDiscoveryTree tree = binding.DiscoveryTree.first();
        if (!tree) {
            log.Log(LOG_ERROR, __LINE__, u"Document did not have DiscoveryTree root element");
            document->Dispose();
            return log.m_hr = E_BCM_NO_DISCOVERY_TREE;
        }
        for (const Announcement& kind : kinds) {
            // Starts at the root's first child of that name and steps on with NextSiblingElement
            // until it yields null.
            for (CComPtr<IXMLDOMElement> at =
                     altova::xml::FindChildElement(tree.GetNode(), SchemaNamespaces::kBrix, kind.element, 0);
                 at; at = altova::xml::NextSiblingElement(at)) {
                // Fresh strings per element, so values from a skipped element never leak into the
                // next one.
                std::u16string type, uri, revision;
                // An element missing ResourceType, the URI or Revision is logged and skipped; the
                // remaining elements are still processed and the method's result is unaffected.
                if (!ChildText(at, SchemaNamespaces::kDictionaries, u"ResourceType", type)) {
                    log.Log(LOG_ERROR, __LINE__, kind.noTypeMessage);
                    continue;
                }
                if (!ChildText(at, kind.uriNamespace, kind.uriElement, uri)) {
                    log.Log(LOG_ERROR, __LINE__, kind.noUriMessage, type);
                    continue;
                }
                if (!ChildText(at, SchemaNamespaces::kDictionaries, u"Revision", revision)) {
                    log.Log(LOG_ERROR, __LINE__, u"Missing Revision element for %s", type);
                    continue;
                }
                // A manifest always gets RESOURCE_CACHE_FILE. A tree entry takes its registered
                // type's cache mode, or RESOURCE_CACHE_NONE when the registry has no entry for
                // that type name.
                LONG mode = RESOURCE_CACHE_FILE;
                if (!kind.manifest) {
                    CResourceTypeRegistry::Position found = CResourceTypeRegistry::Find(type);
                    mode = found == CResourceTypeRegistry::End() ? RESOURCE_CACHE_NONE : found->second->GetCacheMode();
                }
                // hr keeps only the last RegisterResource result, so an earlier failure is
                // overwritten by a later success; with no element registered, hr stays the
                // GetDocument result. The registry records the URI even when registration failed.
                hr = m_pIXmlDocumentCache->RegisterResource(type, uri, mode, revision);
                CResourceTypeRegistry::SetResourceUri(type, uri);
            }
        }
    } catch (const std::bad_alloc&) {
        hr = E_OUTOFMEMORY;
    } catch (const CXmlNotAccessibleException& e) {
        // %S takes the narrow what() text.
        log.Log(LOG_EXCEPTION, __LINE__, u"%S", e.what());
        hr = E_BCM_NOT_ACCESSIBLE;
    } catch (...) {
        log.Log(LOG_EXCEPTION, __LINE__, u"Unable to read the DiscoveryTree document");
        hr = E_BCM_NOT_ACCESSIBLE;
    }
    // Reached after normal completion and after each handler, so the document is disposed once on
    // these paths; the missing-root return disposes it itself.
    document->Dispose();
    return log.m_hr = hr;
}

HRESULT CDataAdaptorImpl::OpenSession(QVUtils::IProgress* progress, ULONG retryMs) {
    ADAPTOR_LOG(u"QVDeviceModel::CDataAdaptorImpl::OpenSession");
    if (!m_pIXmlDocumentCache) return log.m_hr = E_UNEXPECTED;
    // progress and retryMs are passed through unchanged.
    return log.m_hr = m_pIXmlDocumentCache->OpenSession(progress, retryMs);
}

HRESULT CDataAdaptorImpl::CloseSession() {
    ADAPTOR_LOG(u"QVDeviceModel::CDataAdaptorImpl::CloseSession");
    if (!m_pIXmlDocumentCache) return log.m_hr = E_UNEXPECTED;
    return log.m_hr = m_pIXmlDocumentCache->CloseSession();
}

}  // namespace QVDeviceModel
