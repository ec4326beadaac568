// A client over a scripted device that reaches further scripted devices when a redirection asks
// for a new connection: each hop records the address and scheme it was given.
#pragma once

#include "iostack/HTTPClient.h"
#include "iostack/HTTPNavigateParams.h"
#include "iostack/IOErrors.h"
#include "iostack/IONetwork.h"

#include "tests/iostack/support/StreamChannel.h"
#include "tests/support/ScopedRoot.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace qvtest {

// A stream channel that takes the address a redirection gives it.
class CHopChannel : public CStreamChannel {
public:
    explicit CHopChannel(HANDLE io) : CStreamChannel(io, 3000) {}
    HRESULT Initialize(const WCHAR* given) override {
        address = given ? given : u"";
        size_t colon = address.rfind(u':');
        host = address.substr(0, colon);
        port = colon == std::u16string::npos ? u"" : address.substr(colon + 1);
        return 0;
    }
    bool secure = false;
    std::u16string address;
};

// The client with its redirected connections taken from the fixture instead of the network.
class CHopClient : public QVIOStack::CHTTPClient {
public:
    CHopClient(QVIOStack::IDeviceConnection* connection,
               std::function<QVIOStack::IDeviceConnection*(bool, const std::u16string&)> next)
        : CHTTPClient(connection), m_next(std::move(next)) {}

protected:
    QVIOStack::IDeviceConnection* CreateRedirectedNetworkConnection(bool secure,
                                                                    const std::u16string& address) override {
        return m_next(secure, address);
    }

private:
    std::function<QVIOStack::IDeviceConnection*(bool, const std::u16string&)> m_next;
};

inline std::string Response(const std::string& statusLine, const std::string& headers = "",
                            const std::string& body = "") {
    return "HTTP/1.1 " + statusLine + "\r\n" + headers + "Content-Length: " + std::to_string(body.size()) +
           "\r\n\r\n" + body;
}

inline std::string Moved(int status, const std::string& location) {
    return Response(std::to_string(status) + " Moved", "Location: " + location + "\r\n");
}

// The value of a header line in a raw request; "<none>" when absent.
inline std::string RequestHeader(const std::string& request, const std::string& name) {
    size_t at = request.find("\r\n" + name + ": ");
    if (at == std::string::npos) return "<none>";
    at += name.size() + 4;
    return request.substr(at, request.find("\r\n", at) - at);
}

inline std::string RequestLine(const std::string& request) { return request.substr(0, request.find("\r\n")); }

class HopFixture : public ::testing::Test {
protected:
    using Script = std::vector<ScriptedPeer::Step>;
    struct Hop {
        CHopChannel* channel = nullptr;
        std::unique_ptr<ScriptedPeer> peer;
    };

    void SetUp() override {
        HANDLE ours = INVALID_HANDLE_VALUE;
        HANDLE peer = INVALID_HANDLE_VALUE;
        ASSERT_TRUE(plat::io::CreateStreamPair(&ours, &peer));
        m_hops.push_back({MakeChannel(ours), nullptr});
        m_firstPeer = peer;
        m_client = new CHopClient(Main(), [this](bool secure, const std::u16string& address) {
            return NextHop(secure, address);
        });
        m_client->AddRef();
    }
    void TearDown() override {
        for (Hop& hop : m_hops) hop.channel->Hangup();
        for (Hop& hop : m_hops)
            if (hop.peer) hop.peer->Join();
        if (!m_hops[0].peer) CloseHandle(m_firstPeer);
        m_client->Dispose();
        for (Hop& hop : m_hops) hop.channel->Dispose();
    }

    // The device behind the client's own connection, then those behind the redirections.
    void Scripts(std::vector<Script> scripts) {
        m_hops[0].peer = std::make_unique<ScriptedPeer>(m_firstPeer, std::move(scripts[0]));
        m_pending.assign(scripts.begin() + 1, scripts.end());
    }

    CHopChannel* Main() { return m_hops[0].channel; }
    std::vector<std::string> Requests(size_t hop) { return m_hops.at(hop).peer->Requests(); }

    HRESULT Run(QVIOStack::CHTTPNavigateParams& params, const char16_t* uri) {
        params.SetURI(uri);
        return m_client->Navigate(&params, nullptr);
    }

    std::vector<std::u16string> Redirections() {
        std::list<std::u16string> list;
        m_client->GetRedirections(list);
        return {list.begin(), list.end()};
    }

    // "host:port" as a real network connection (TCP, or HTTPS when `secure`) initialised with
    // `address` uses it; empty when it refuses the address.
    static std::u16string RealAddress(bool secure, const std::u16string& address) {
        QVIOStack::CIONetwork* connection = QVIOStack::CreateNetworkConnection(secure);
        if (!connection) return u"";
        std::u16string real;
        if (connection->Initialize(address.c_str()) == S_OK && connection->GetAddress() && connection->GetPort())
            real = std::u16string(connection->GetAddress()) + u":" + connection->GetPort();
        delete connection;
        return real;
    }

    qvtest::ScopedRoot m_root;
    QVIOStack::CHTTPClient* m_client = nullptr;
    std::vector<Hop> m_hops;
    bool m_refuseConnections = false;
    // Redirected hops take the host and port a real network connection uses for the location's
    // address (its own default port), instead of the address as the location spells it.
    bool m_realAddresses = false;

private:
    CHopChannel* MakeChannel(HANDLE io) {
        auto* channel = new CHopChannel(io);
        channel->AddRef();  // the fixture's reference
        return channel;
    }
    QVIOStack::IDeviceConnection* NextHop(bool secure, const std::u16string& given) {
        if (m_refuseConnections || m_pending.empty()) return nullptr;
        std::u16string address = given;
        if (m_realAddresses) {
            // The host and port the client's own network connection would use for the address.
            address = RealAddress(secure, given);
            if (address.empty()) return nullptr;
        }
        HANDLE ours = INVALID_HANDLE_VALUE;
        HANDLE peer = INVALID_HANDLE_VALUE;
        if (!plat::io::CreateStreamPair(&ours, &peer)) return nullptr;
        CHopChannel* channel = MakeChannel(ours);
        channel->secure = secure;
        channel->Initialize(address.c_str());
        m_hops.push_back({channel, std::make_unique<ScriptedPeer>(peer, std::move(m_pending.front()))});
        m_pending.erase(m_pending.begin());
        channel->AddRef();  // the caller's reference
        return channel;
    }

    HANDLE m_firstPeer = INVALID_HANDLE_VALUE;
    std::vector<Script> m_pending;
};

}  // namespace qvtest
