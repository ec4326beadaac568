// The connection factory: chooses the transport by the device's connection type.
#include "iostack/IOFactory.h"

#include "devicemanager/INetworkDevice.h"
#include "foundation/logging/LogFunction.h"
#include "iostack/IONetwork.h"
#include "iostack/IOStub.h"
#include "iostack/IOUSB.h"

#include <new>

using QVLogging::CLogFunction;
using QVLogging::LOG_ERROR;

namespace QVIOStack {
namespace {

// A function-local static is built on its first call and shared by every later log in this file,
// so the module exists before any static object logs through it.
QVLogging::CLogModule* IOAbstractionLogModule() {
    static QVLogging::CLogModule s_module(u"IOAbstraction", __DATE__, __TIME__, nullptr, 30);
    return &s_module;
}

QVLogging::CLogSourceFile s_sourceFile(u"IOFactory");

// The new connection with its first reference once `hr` says its initialisation succeeded;
// otherwise logged and deleted (it never received a reference), and null.
template <class T>
IDeviceConnection* Initialized(T* connection, HRESULT hr, CLogFunction& log) {
    // The failed connection never got a reference, so it is deleted directly rather than released.
    if (FAILED(hr)) {
        log.Log(LOG_ERROR, __LINE__, u"Initialize failed with 0x%08X", DWORD(hr));
        delete connection;
        return nullptr;
    }
    // This AddRef gives the connection the one reference that the caller of CreateDeviceConnection
    // owns.
    connection->AddRef();
    return connection;
}

}  // namespace

IDeviceConnection* CIOFactory::CreateDeviceConnection(QVDeviceManager::IDevice* device,
                                                      FunctionTypeList functionTypes) {
    CLogFunction log(IOAbstractionLogModule(), &s_sourceFile, u"QVIOStack::CIOFactory::CreateDeviceConnection",
                     __LINE__);
    // A null device is logged and yields null; no connection is built.
    if (!device) {
        log.Log(LOG_ERROR, __LINE__, u"No device");
        return nullptr;
    }
    QVDeviceManager::ConnectionType type = device->GetConnectionType();
    switch (type) {
    case QVDeviceManager::ConnectionType_Network: {
        // The device's secure flag picks HTTPS (CIOSecureT<CIONetwork>) or plain TCP; either comes
        // back with no reference and uninitialised.
        CIONetwork* connection = CreateNetworkConnection(device->IsSecure());
        if (!connection) {
            log.Log(LOG_ERROR, __LINE__, u"Failed to create the network connection");
            return nullptr;
        }
        QVDeviceManager::INetworkDevice* network = nullptr;
        HRESULT hr;
        // An uninstalled device that has a network record is reached by its IP address alone.
        // Initialize(address) clears the bound device, so Open skips rediscovery. Every other
        // network device is bound with its function types.
        if (!device->IsInstalled() && SUCCEEDED(device->GetNetworkDevice(&network)) && network)
            hr = connection->Initialize(network->GetIPAddress().c_str());
        else
            hr = connection->Initialize(device, functionTypes);
        return Initialized(connection, hr, log);
    }
    case QVDeviceManager::ConnectionType_Simulated: {
        // A simulated device gets the stub connection. A failed allocation returns null without a
        // log line.
        QVTest::CIOStub* connection = new (std::nothrow) QVTest::CIOStub();
        if (!connection) return nullptr;
        return Initialized(connection, connection->Initialize(device, functionTypes), log);
    }
    case QVDeviceManager::ConnectionType_USB: {
        CIOUSB* connection = new (std::nothrow) CIOUSB();
        if (!connection) return nullptr;
        return Initialized(connection, connection->Initialize(device, functionTypes), log);
    }
    default:
        // Any other type value is logged and yields null.
        log.Log(LOG_ERROR, __LINE__, u"Unknown connection type %lu", DWORD(type));
        return nullptr;
    }
}

}  // namespace QVIOStack
