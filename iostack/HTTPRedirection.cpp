// Following a 301 or 307: the "Location", the redirected connection, and the nested exchange.
#include "iostack/HTTPRedirection.h"

#include "foundation/logging/LogFunction.h"
#include "foundation/utils/StringUtils.h"
#include "iostack/HTTPClient.h"
#include "iostack/HTTPResponseParser.h"
#include "iostack/IOErrors.h"
#include "iostack/IONetwork.h"
#include "iostack/IOStackLog.h"

namespace QVIOStack {
namespace {

QVLogging::CLogSourceFile s_sourceFile(u"HTTPRedirection");

// Lowers ASCII letters only; every other character passes through unchanged.
WCHAR Lower(WCHAR c) { return c >= u'A' && c <= u'Z' ? WCHAR(c - u'A' + u'a') : c; }

std::u16string Lowered(std::u16string_view text) {
    std::u16string out(text);
    for (WCHAR& c : out) c = Lower(c);
    return out;
}

// Scheme default ports, used when an origin's port is empty.
const char16_t* DefaultPort(bool secure) { return secure ? u"443" : u"80"; }

}  // namespace

HRESULT CHTTPRedirection::ParseLocation(std::u16string_view location, std::u16string_view requestUri, bool& secure,
                                        std::u16string& address, std::u16string& uri) {
    size_t requestSlash = requestUri.find(u'/');
    size_t slashes = location.find(u"//");
    if (requestSlash == std::u16string_view::npos || slashes == std::u16string_view::npos) return Error_BadLocation;
    secure = Lowered(location.substr(0, slashes)) == u"https:";
    std::u16string_view rest = location.substr(slashes + 2);
    size_t slash = rest.find(u'/');
    if (slash == std::u16string_view::npos) {
        address = rest;
        uri = requestUri.substr(requestSlash);
    } else {
        address = rest.substr(0, slash);
        uri = rest.substr(slash);
    }
    return S_OK;
}

HTTPOrigin CHTTPRedirection::OriginOf(bool secure, const std::u16string& address) {
    HTTPOrigin origin;
    origin.secure = secure;
    // If the address cannot be split, all of it is taken as the host, and the empty port stands
    // for the scheme's default.
    if (!QVUtils::CStringUtils::SplitHostAndPort(address, origin.host, origin.port)) {
        origin.host = address;
        origin.port.clear();
    }
    return origin;
}

HTTPOrigin CHTTPRedirection::OriginOf(bool secure, const WCHAR* host, const WCHAR* port) {
    HTTPOrigin origin;
    origin.secure = secure;
    origin.host = host ? host : u"";
    origin.port = port ? port : u"";
    return origin;
}

HTTPOrigin CHTTPRedirection::OriginOf(IDeviceConnection* connection) {
    // A null connection gives an empty host, which KeepsCredentials never accepts as the source.
    if (!connection) return HTTPOrigin();
    return OriginOf(connection->PerformsHTTP(), connection->GetAddress(), connection->GetPort());
}

bool CHTTPRedirection::KeepsCredentials(const HTTPOrigin& from, const HTTPOrigin& to) {
    // An empty source host always refuses. Hosts are compared after ASCII lowering.
    if (from.host.empty() || Lowered(from.host) != Lowered(to.host)) return false;
    if (from.secure && !to.secure) return false;
    // An http-to-https upgrade on the same host keeps credentials whatever the ports.
    if (!from.secure && to.secure) return true;
    // Ports compare as text once defaults fill the empty ones: http "a" and http "a:80" match, but
    // "080" and "80" do not.
    const std::u16string& fromPort = from.port.empty() ? std::u16string(DefaultPort(from.secure)) : from.port;
    const std::u16string& toPort = to.port.empty() ? std::u16string(DefaultPort(to.secure)) : to.port;
    return fromPort == toPort;
}

IDeviceConnection* CHTTPClient::CreateRedirectedNetworkConnection(bool secure, const std::u16string& address) {
    QVLogging::CLogFunction log(HTTPClientLogModule(), &s_sourceFile,
                                u"QVIOStack::CHTTPClient::CreateRedirectedNetworkConnection", __LINE__);
    CIONetwork* connection = CreateNetworkConnection(secure);
    if (!connection) {
        log.m_hr = Error_Fail;
        return nullptr;
    }
    HRESULT hr = connection->Initialize(address.c_str());
    if (FAILED(hr)) {
        log.m_hr = hr;
        // The connection has not been AddRef'd yet, so a failed one is deleted directly. A
        // returned one carries the added reference, and HandleRedirection ends its use with
        // Dispose.
        delete connection;
        return nullptr;
    }
    connection->AddRef();
    return connection;
}

HRESULT CHTTPClient::HandleRedirection(QVUtils::IProgress* progress) {
    QVLogging::CLogFunction log(HTTPClientLogModule(), &s_sourceFile, u"QVIOStack::CHTTPClient::HandleRedirection",
                                __LINE__);
    QVUtils::CProgressAggregator aggregator(progress, 1);
    // Any other status leaves the session open and reports success, so the caller keeps the
    // response as it is.
    if (m_status != 301 && m_status != 307) return log.m_hr = 0;
    // The session of this exchange ends here; the exchange that opened it must not close it again.
    if (CloseSession() != 0)
        log.Log(QVLogging::LOG_ERROR, __LINE__, u"CHTTPClient::Navigate: CloseSession from exception handler failed.");
    // Marked closed even when CloseSession failed.
    m_sessionClosed = true;
    // Checked after the close, so a chain that is too long still ends this session. Depths 0 to 4
    // follow, so five redirections are followed and a sixth 3xx, met at depth 5, fails.
    if (m_redirectDepth >= CHTTPRedirection::kMaxRedirections) return log.m_hr = Error_TooManyRedirections;

    const std::u16string* found = CHTTPResponseParser::FindHeader(m_headers, u"Location");
    if (!found) return log.m_hr = Error_NoLocation;
    const std::u16string location = *found;  // the nested exchange clears the headers
    bool secure = false;
    std::u16string address;
    std::u16string uri;
    // The current request URI supplies the path when the location has none.
    HRESULT hr = CHTTPRedirection::ParseLocation(location, m_params->GetURI(), secure, address, uri);
    if (FAILED(hr)) return log.m_hr = hr;

    IDeviceConnection* connection = CreateRedirectedNetworkConnection(secure, address);
    if (!connection) return log.m_hr = 0;  // not followed: the 3xx response stays

    // The origins compared are the hosts and ports the connections really use: a location
    // without a port leads to the connection's own default (8080, or 443 over HTTPS), not to the
    // scheme's.
    HTTPOrigin current = m_redirectDepth == 0 ? CHTTPRedirection::OriginOf(m_connection) : m_origin;
    HTTPOrigin target = CHTTPRedirection::OriginOf(connection);
    // The scheme comes from the location, not from the connection's PerformsHTTP flag.
    target.secure = secure;
    // Credentials dropped once stay dropped for the rest of the chain, since the earlier
    // m_credentialsAllowed gates this one. At depth 0 the source origin is the first connection's;
    // deeper, it is the one the previous level stored in m_origin.
    bool credentials = m_credentialsAllowed && CHTTPRedirection::KeepsCredentials(current, target);

    // Saved so restore can reinstate this level's connection, origin and credential flag after the
    // nested exchange.
    IDeviceConnection* old = m_connection;
    HTTPOrigin savedOrigin = std::move(m_origin);
    bool savedCredentials = m_credentialsAllowed;
    IHTTPNavigateParams* params = m_params;
    // Runs on both the return and the exception path and undoes this level in reverse. The params'
    // new URI and the m_redirections entry are not undone, so afterwards they still show the
    // redirected request.
    auto restore = [&] {
        --m_redirectDepth;
        aggregator.Nest(false);
        connection->Dispose();
        m_connection = old;
        m_origin = std::move(savedOrigin);
        m_credentialsAllowed = savedCredentials;
        // The nested exchange's session is taken as ended, so this level does not close it again.
        m_sessionClosed = true;
    };
    m_connection = connection;
    m_origin = std::move(target);
    m_credentialsAllowed = credentials;
    params->SetURI(uri.c_str());
    m_redirections.push_back(location);
    aggregator.Nest(true);
    // Raised before the nested call so its own HandleRedirection sees the deeper level.
    ++m_redirectDepth;
    try {
        // Recursion: the nested exchange may itself redirect, up to kMaxRedirections.
        hr = NavigateLocked(params, &aggregator);
    } catch (...) {
        restore();
        throw;
    }
    restore();
    return log.m_hr = hr;
}

}  // namespace QVIOStack
