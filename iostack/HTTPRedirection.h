// Reading a redirection's "Location" and deciding whether credentials may follow it.
#pragma once

#include <windows.h>

#include <string>
#include <string_view>

namespace QVIOStack {

class IDeviceConnection;

// Where a connection leads: the scheme, host and port that credentials are given for.
struct HTTPOrigin {
    bool secure = false;
    std::u16string host;
    std::u16string port;  // empty: the scheme's default
};

// Pure steps of following a 301 or 307; the client does the connection work. Reentrant.
class CHTTPRedirection {
public:
    // The most redirections one exchange follows; the next one ends it with
    // Error_TooManyRedirections.
    static constexpr LONG kMaxRedirections = 5;

    // Splits a "Location" value into the connection it asks for and the new request URI. A
    // location without a path keeps the redirected request's URI (from its first "/"). A location
    // without "//", or a request URI without "/", gives Error_BadLocation.
    static HRESULT ParseLocation(std::u16string_view location, std::u16string_view requestUri, bool& secure,
                                 std::u16string& address, std::u16string& uri);

    // The origin named by a connection's secure flag and an address ("host" or "host:port").
    static HTTPOrigin OriginOf(bool secure, const std::u16string& address);
    static HTTPOrigin OriginOf(bool secure, const WCHAR* host, const WCHAR* port);
    // The origin a connection really leads to: its host and port as it uses them (its own
    // default port filled in), secure when it performs HTTP itself (HTTPS).
    static HTTPOrigin OriginOf(IDeviceConnection* connection);

    // Whether credentials given for `from` may be sent to `to`: the same host (ignoring case)
    // and port over the same scheme, or an upgrade from http to https on the same host. Never
    // from https down to http.
    static bool KeepsCredentials(const HTTPOrigin& from, const HTTPOrigin& to);
};

}  // namespace QVIOStack
