// A document cache without a device, for the walk-up and event readers' tests and fuzz target:
// each resource type is answered with a text parsed by the scan service's factory aggregator, or
// with a failure code; fetches are counted per type.
#pragma once

#include <windows.h>

#include "devicemodel/cache/IXmlDocumentCache.h"
#include "devicemodel/documents/ScanXmlDocumentFactoryAggregator.h"
#include "foundation/utils/IDisposableImpl.h"

#include <map>
#include <string>
#include <utility>

namespace qvtest {

// One thread; made on the stack or with new (reference counted).
class TextDocumentCache : public IDisposableImpl, public QVDeviceModel::IXmlDocumentCache {
public:
    QV_IMPLEMENT_IDISPOSABLE

    TextDocumentCache() {
        m_factory = new QVDeviceModel::CScanXmlDocumentFactoryAggregator();
        m_factory->AddRef();
        m_factory->Initialize();
    }
    ~TextDocumentCache() override { m_factory->Dispose(); }

    // The answer for a type: a text to parse, or (with a failure code) a failed fetch.
    void Answer(const std::u16string& type, const std::string& text, HRESULT hr = S_OK) {
        m_answers[type] = {hr, text};
    }
    // The answer for every type that has none of its own.
    void AnswerAll(const std::string& text) { m_all = text; }
    size_t Fetches(const std::u16string& type) const {
        auto found = m_fetches.find(type);
        return found == m_fetches.end() ? 0 : found->second;
    }
    QVDeviceModel::IXmlDocumentFactory* Factory() const { return m_factory; }

    HRESULT RegisterResource(const std::u16string&, const std::u16string&, LONG, const std::u16string&) override {
        return S_OK;
    }
    HRESULT OpenSession(QVUtils::IProgress*, ULONG) override { return S_OK; }
    HRESULT CloseSession() override { return S_OK; }
    HRESULT GetDocument(const std::u16string& type, const std::u16string&, std::u16string&,
                        QVDeviceModel::IXmlDocument** document, QVUtils::IProgress*) override {
        return Give(type, document);
    }
    HRESULT GetDocument(const std::u16string& type, const std::u16string&, QVDeviceModel::IXmlDocument** document,
                        QVUtils::IProgress*) override {
        return Give(type, document);
    }
    HRESULT GetDocumentByETag(const std::u16string& type, std::u16string&, QVDeviceModel::IXmlDocument** document,
                              QVUtils::IProgress*) override {
        return Give(type, document);
    }
    HRESULT GetDocument(const std::u16string& type, QVDeviceModel::IXmlDocument** document,
                        QVUtils::IProgress*) override {
        return Give(type, document);
    }
    HRESULT CreateEmptyDocument(const std::u16string& type, QVDeviceModel::IXmlDocument** document) override {
        return m_factory->CreateEmptyDocument(type, document);
    }
    HRESULT PurgeDocument(const std::u16string&) override { return S_OK; }

private:
    HRESULT Give(const std::u16string& type, QVDeviceModel::IXmlDocument** document) {
        *document = nullptr;
        ++m_fetches[type];
        auto found = m_answers.find(type);
        std::pair<HRESULT, std::string> answer = found != m_answers.end() ? found->second
                                                 : std::make_pair(static_cast<HRESULT>(0x80190194u), m_all);
        if (found == m_answers.end() && !m_all.empty()) answer.first = S_OK;
        if (FAILED(answer.first)) return answer.first;
        return m_factory->DeserializeFromText(type, answer.second, document);
    }

    QVDeviceModel::CScanXmlDocumentFactoryAggregator* m_factory = nullptr;
    std::map<std::u16string, std::pair<HRESULT, std::string>> m_answers;
    std::map<std::u16string, size_t> m_fetches;
    std::string m_all;
};

}  // namespace qvtest
