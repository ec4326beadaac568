// The data model's way to the device emulator, for the tests of the document cache, data
// adaptor, sender and jobs helpers: a documents folder filled from the fixture documents, the
// emulator serving it, and a network connection, HTTP client, file cache, the scan service's
// factory aggregator and a document cache over them.
#pragma once

#include <windows.h>

#include "devicemodel/cache/XmlDocumentCache.h"
#include "devicemodel/cache/XmlFileCache.h"
#include "devicemodel/documents/ScanXmlDocumentFactoryAggregator.h"
#include "iostack/HTTPClientFactory.h"
#include "iostack/IONetwork.h"
#include "tests/devicemodel/documents/DocumentTestSupport.h"
#include "tests/support/EmulatorProcess.h"
#include "tests/support/ScopedRoot.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace qvtest {

inline std::u16string Wide(const std::string& text) { return std::u16string(text.begin(), text.end()); }

// Holds one reference of an IDisposable and releases it at the end.
template <class T>
using Held = Ref<T>;

// The connection, client, file cache, aggregator and document cache of one device service.
struct DeviceService {
    QVIOStack::IDeviceConnection* connection = nullptr;
    QVIOStack::IHTTPClient* client = nullptr;
    QVDeviceModel::CXmlFileCache* fileCache = nullptr;
    QVDeviceModel::CScanXmlDocumentFactoryAggregator* factory = nullptr;
    QVDeviceModel::CXmlDocumentCache* cache = nullptr;

    // Over a network connection to the device at `address`.
    explicit DeviceService(const std::string& address) : DeviceService(NetworkConnection(address)) {
        connection->Dispose();  // the connection's first reference; the service holds its own
    }
    // Over a given connection (one reference taken).
    explicit DeviceService(QVIOStack::IDeviceConnection* given) {
        connection = given;
        connection->AddRef();
        client = QVIOStack::CHTTPClientFactory::CreateHTTPClient(connection);
        fileCache = new QVDeviceModel::CXmlFileCache();
        fileCache->AddRef();
        factory = new QVDeviceModel::CScanXmlDocumentFactoryAggregator();
        factory->AddRef();
        factory->Initialize();
    }
    ~DeviceService() {
        if (cache) cache->Dispose();
        factory->Dispose();
        fileCache->Dispose();
        client->Dispose();
        connection->Dispose();
    }
    static QVIOStack::IDeviceConnection* NetworkConnection(const std::string& address) {
        QVIOStack::CIONetwork* network = QVIOStack::CreateNetworkConnection(false);
        network->AddRef();
        network->Initialize(Wide(address).c_str());
        return network;
    }
    // Initialises the file cache and makes the document cache (after it, so that the discovery
    // tree is registered at the URI the registry holds then).
    HRESULT Open() {
        HRESULT hr = fileCache->Initialize(u"QV-4200 Series", u"QV12A3B4C5", connection, client);
        if (FAILED(hr)) return hr;
        cache = new QVDeviceModel::CXmlDocumentCache(factory, fileCache);
        cache->AddRef();
        return S_OK;
    }
};

// A fresh platform root, a documents folder and the emulator serving it.
class EmulatedDeviceTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_documents = (std::filesystem::path(m_root.Path()) / "device").string();
        for (const auto& [path, text] : Documents()) Put(path, text);
        m_emulator = std::make_unique<EmulatorProcess>(m_documents);
    }
    void TearDown() override { m_emulator.reset(); }

    // The documents the device serves at the start: URI path and text.
    virtual std::vector<std::pair<std::string, std::string>> Documents() const {
        return {{"/DevMgmt/DiscoveryTree.xml", ReadFixture("DeviceDiscoveryTree.xml")},
                {"/Scan/ScanCaps.xml", ReadFixture("ScanCaps.xml")},
                {"/Scan/Status", ReadFixture("ScanStatus.xml")},
                {"/Scan/Device/ScanCaps.xml", ReadFixture("ScanCaps.xml")},
                {"/Scan/Device/Status", ReadFixture("ScanStatus.xml")},
                {"/Scan/Device/ScanJobManifest.xml", ReadFixture("ScanJobManifest.xml")},
                {"/Jobs/JobList/2", ReadFixture("Job.xml")}};
    }
    void Put(const std::string& path, const std::string& text) {
        std::filesystem::path file = std::filesystem::path(m_documents + path);
        std::filesystem::create_directories(file.parent_path());
        std::ofstream(file, std::ios::binary) << text;
    }
    void StartEmulator(const std::string& script = "") {
        std::string error;
        ASSERT_TRUE(m_emulator->Start(script, error)) << error;
    }
    size_t Gets(const std::string& target) const { return m_emulator->Count("GET", target); }

    ScopedRoot m_root;
    std::string m_documents;
    std::unique_ptr<EmulatorProcess> m_emulator;
};

}  // namespace qvtest
