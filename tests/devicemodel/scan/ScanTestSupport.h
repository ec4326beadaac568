// Helpers of the scan document tests: a document cache that serves canned texts through the scan
// service's factory aggregator, and document texts in the scan and jobs namespaces.
#pragma once

#include <windows.h>

#include "devicemodel/binding/SchemaNamespaces.h"
#include "devicemodel/cache/IXmlDocumentCache.h"
#include "devicemodel/documents/ScanXmlDocumentFactoryAggregator.h"
#include "foundation/utils/IDisposableImpl.h"

#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>

namespace qvtest {

inline std::string Narrow(const char16_t* text) {
    std::string out;
    for (; *text; ++text) out += static_cast<char>(*text);
    return out;
}

// A profile document of the emulator (tools/emulator/profiles), with the schema host filled in.
inline std::string ReadProfile(const std::string& relative) {
    std::ifstream in(std::string(QV_EMULATOR_PROFILES) + "/" + relative, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// A scan-namespace document: "<scan:Root xmlns:scan=...>" + body + "</scan:Root>".
inline std::string ScanDocument(const std::string& root, const std::string& body) {
    return "<?xml version=\"1.0\"?><scan:" + root + " xmlns:scan=\"" + Narrow(QVDeviceModel::SchemaNamespaces::kScan) +
           "\">" + body + "</scan:" + root + ">";
}

// A job document whose Job holds the four leading children, then `rest` (the ScanJob, written
// with the prefix "s" of the scan namespace).
inline std::string JobDocument(const std::string& state, const std::string& rest) {
    return "<?xml version=\"1.0\"?><j:Job xmlns:j=\"" + Narrow(QVDeviceModel::SchemaNamespaces::kJobs) +
           "\" xmlns:s=\"" + Narrow(QVDeviceModel::SchemaNamespaces::kScan) +
           "\"><j:JobUrl>/Scan/Jobs/1</j:JobUrl><j:JobCategory>Scan</j:JobCategory><j:JobState>" + state +
           "</j:JobState><j:JobStateUpdate>1-1</j:JobStateUpdate>" + rest + "</j:Job>";
}

// Serves texts by resource type (and, for a fetch with a URI, by that URI first), parsed by the
// scan service's aggregator. One thread.
class CannedCache : public IDisposableImpl, public QVDeviceModel::IXmlDocumentCache {
public:
    QV_IMPLEMENT_IDISPOSABLE

    CannedCache() {
        m_factory = new QVDeviceModel::CScanXmlDocumentFactoryAggregator();
        m_factory->AddRef();
        m_factory->Initialize();
    }
    ~CannedCache() override { m_factory->Dispose(); }

    std::map<std::u16string, std::string> texts;  // by resource type or URI
    HRESULT fetchResult = S_OK;                    // a failure is answered without a document
    std::set<std::u16string> refused;              // types whose registration fails
    std::map<std::u16string, std::u16string> parseAs;     // type -> the type its text is parsed as
    std::map<std::u16string, std::u16string> registered;  // type -> URI
    int fetches = 0;

    HRESULT RegisterResource(const std::u16string& type, const std::u16string& uri, LONG, const std::u16string&) override {
        if (refused.count(type)) return E_FAIL;
        registered.emplace(type, uri);
        return S_OK;
    }
    HRESULT OpenSession(QVUtils::IProgress*, ULONG) override { return S_OK; }
    HRESULT CloseSession() override { return S_OK; }
    HRESULT GetDocument(const std::u16string& type, const std::u16string& uri, std::u16string&,
                        QVDeviceModel::IXmlDocument** document, QVUtils::IProgress*) override {
        return Fetch(type, uri, document);
    }
    HRESULT GetDocument(const std::u16string& type, const std::u16string& uri, QVDeviceModel::IXmlDocument** document,
                        QVUtils::IProgress*) override {
        return Fetch(type, uri, document);
    }
    HRESULT GetDocumentByETag(const std::u16string& type, std::u16string&, QVDeviceModel::IXmlDocument** document,
                              QVUtils::IProgress*) override {
        return Fetch(type, u"", document);
    }
    HRESULT GetDocument(const std::u16string& type, QVDeviceModel::IXmlDocument** document, QVUtils::IProgress*) override {
        return Fetch(type, u"", document);
    }
    HRESULT CreateEmptyDocument(const std::u16string& type, QVDeviceModel::IXmlDocument** document) override {
        return m_factory->CreateEmptyDocument(type, document);
    }
    HRESULT PurgeDocument(const std::u16string&) override { return S_OK; }

    QVDeviceModel::IXmlDocumentFactory* Factory() const { return m_factory; }

private:
    HRESULT Fetch(const std::u16string& type, const std::u16string& uri, QVDeviceModel::IXmlDocument** document) {
        ++fetches;
        *document = nullptr;
        if (FAILED(fetchResult)) return fetchResult;
        auto found = texts.find(uri);
        if (uri.empty() || found == texts.end()) found = texts.find(type);
        if (found == texts.end()) return S_OK;  // success without a document
        auto as = parseAs.find(type);
        return m_factory->DeserializeFromText(as == parseAs.end() ? type : as->second, found->second, document);
    }

    QVDeviceModel::CScanXmlDocumentFactoryAggregator* m_factory = nullptr;
};

}  // namespace qvtest
