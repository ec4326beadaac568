// Creates HTTP clients on device connections.
#pragma once

#include "iostack/IHTTPClient.h"

namespace QVIOStack {

// Static routine without state: reentrant.
class CHTTPClientFactory {
public:
    // A new client with one reference for the caller; its root is the service address from its
    // first "/" on. Null when the client cannot be made.
    static IHTTPClient* CreateHTTPClient(IDeviceConnection* connection);
};

}  // namespace QVIOStack
