// One whole exchange of the HTTP client with a server on loopback, through the client's own TCP
// connection, and what came of it.
#pragma once

#include "iostack/HTTPClient.h"
#include "iostack/HTTPClientFactory.h"
#include "iostack/HTTPNavigateParams.h"
#include "iostack/IHTTPClient.h"
#include "iostack/IONetwork.h"

#include <list>
#include <string>
#include <vector>

namespace qvtest {

struct PeerExchange {
    HRESULT result = E_FAIL;
    LONG status = 0;
    std::string content;
    std::vector<std::u16string> redirections;
    std::string failure;  // set when the client could not even be made
};

inline std::u16string Wide(const std::string& text) { return std::u16string(text.begin(), text.end()); }

// Navigates `uri` on the service at `address` ("127.0.0.1:PORT" or "[::1]:PORT"). Reentrant: each
// call makes its own connection and client.
inline PeerExchange Fetch(const std::string& address, const std::u16string& uri, const std::u16string& user = u"",
                          const std::u16string& password = u"") {
    PeerExchange out;
    QVIOStack::CIONetwork* connection = QVIOStack::CreateNetworkConnection(false);
    if (!connection) {
        out.failure = "no connection";
        return out;
    }
    connection->AddRef();
    if (connection->Initialize(Wide(address).c_str()) != S_OK) {
        out.failure = "connection refused the address " + address;
        connection->Dispose();
        return out;
    }
    QVIOStack::IHTTPClient* client = QVIOStack::CHTTPClientFactory::CreateHTTPClient(connection);
    if (!client) {
        out.failure = "no client";
        connection->Dispose();
        return out;
    }
    QVIOStack::CHTTPNavigateParams params;
    params.SetURI(uri.c_str());
    params.SetUserName(user.c_str());
    params.SetPassword(password.c_str());
    out.result = client->Navigate(&params, nullptr);
    out.status = client->GetStatusCode();
    if (client->GetContent() && client->GetContentLength())
        out.content.assign(reinterpret_cast<const char*>(client->GetContent()), client->GetContentLength());
    std::list<std::u16string> redirections;
    static_cast<QVIOStack::CHTTPClient*>(client)->GetRedirections(redirections);
    out.redirections.assign(redirections.begin(), redirections.end());
    client->Dispose();
    connection->Dispose();
    return out;
}

}  // namespace qvtest
