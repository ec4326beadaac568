// Creates HTTP clients on device connections.
#include "iostack/HTTPClientFactory.h"

#include "foundation/logging/LogFunction.h"
#include "iostack/HTTPClient.h"
#include "iostack/IOStackLog.h"

#include <new>

namespace QVIOStack {
namespace {
QVLogging::CLogSourceFile s_sourceFile(u"HTTPClientFactory");
}

IHTTPClient* CHTTPClientFactory::CreateHTTPClient(IDeviceConnection* connection) {
    QVLogging::CLogFunction log(HTTPClientLogModule(), &s_sourceFile,
                                u"QVIOStack::CHTTPClientFactory::CreateHTTPClient", __LINE__);
    // The nothrow new yields null when allocation fails, so the factory reports failure by
    // returning null rather than throwing.
    CHTTPClient* client = new (std::nothrow) CHTTPClient(connection);
    if (!client) return nullptr;
    // This reference is the one handed to the caller.
    client->AddRef();
    // A null connection, or one with no service address, leaves the root unset.
    const WCHAR* address = connection ? connection->GetServiceAddress() : nullptr;
    if (address) {
        std::u16string text(address);
        // The root runs from the first "/" on: "host:80/api/v1" gives "/api/v1". An address
        // without "/" sets no root.
        size_t slash = text.find(u'/');
        if (slash != std::u16string::npos) client->SetRoot(text.substr(slash).c_str());
    }
    return client;
}

}  // namespace QVIOStack
