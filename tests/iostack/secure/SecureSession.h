// An HTTPS connection and an HTTP client over it, for the tests against TLS servers on loopback.
#pragma once

#include "iostack/HTTPClientFactory.h"
#include "iostack/HTTPNavigateParams.h"
#include "iostack/IHTTPClient.h"
#include "iostack/IOSecure.h"
#include "tests/iostack/tcp/FakeNetworkDevice.h"
#include "tests/support/Elapsed.h"

#include <chrono>
#include <string>

namespace qvtest {

inline std::u16string Widen(const std::string& text) { return std::u16string(text.begin(), text.end()); }

// A network device with a serial number, whose scan function is at a chosen address.
class SerialNetworkDevice : public FakeNetworkDevice {
public:
    SerialNetworkDevice(const std::u16string& serial, const std::u16string& address) : m_serial(serial) {
        secure = true;
        SetFunction(QVDeviceManager::FunctionType(3), address.c_str());
    }
    const std::u16string& GetSerialNumber() override { return m_serial; }

private:
    std::u16string m_serial;
};

// Thread-bound: the connection (one reference) and the client, both released at the end.
struct SecureSession {
    QVIOStack::CIONetwork* connection = nullptr;
    QVIOStack::IHTTPClient* client = nullptr;
    HRESULT initialized = E_FAIL;

    explicit SecureSession(const std::string& address) {
        if (Make()) initialized = connection->Initialize(Widen(address).c_str());
    }
    explicit SecureSession(QVDeviceManager::IDevice* device) {
        if (Make()) initialized = connection->Initialize(device, {QVDeviceManager::FunctionType(3)});
    }
    ~SecureSession() {
        if (client) client->Dispose();
        if (connection) connection->Dispose();
    }
    SecureSession(const SecureSession&) = delete;
    SecureSession& operator=(const SecureSession&) = delete;

    bool Ready() const { return initialized == S_OK && client; }
    HRESULT Get(const std::u16string& uri) {
        return client->Navigate(uri.c_str(), QVIOStack::HTTPRequestMethod_GET, nullptr);
    }
    std::string Content() const {
        const BYTE* data = client->GetContent();
        return data ? std::string(reinterpret_cast<const char*>(data), client->GetContentLength()) : std::string();
    }

private:
    bool Make() {
        connection = QVIOStack::CreateNetworkConnection(true);
        if (!connection) return false;
        connection->AddRef();
        client = QVIOStack::CHTTPClientFactory::CreateHTTPClient(connection);
        return client != nullptr;
    }
};

}  // namespace qvtest
