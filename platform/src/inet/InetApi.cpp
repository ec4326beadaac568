// The WinINet functions of the stand-in: argument checks, handle kinds, text conversions and the
// Windows buffer rules, over the handle tree and the request.
#include "InetRequest.h"

#include "platform/text.h"

#include <cstring>

using namespace plat::inet;

namespace {

BOOL Fail(DWORD error) {
    SetLastError(error);
    return FALSE;
}

HINTERNET FailNull(DWORD error) {
    SetLastError(error);
    return nullptr;
}

// A zero error code means success; any other code becomes the last error and the call returns
// FALSE.
BOOL Result(DWORD error) { return error ? Fail(error) : TRUE; }

// The object of a handle of the wanted kind, or null with the last error set.
template <class T>
std::shared_ptr<T> Find(HINTERNET handle, InetKind kind) {
    // The returned shared_ptr keeps the object alive for as long as the caller holds it.
    std::shared_ptr<InetObject> object = LookupInetHandle(handle);
    if (!object) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    if (object->Kind() != kind) {
        SetLastError(ERROR_INTERNET_INCORRECT_HANDLE_TYPE);
        return nullptr;
    }
    // The Kind check above is what makes this unchecked cast match the object's real type.
    return std::static_pointer_cast<T>(object);
}

// A null pointer becomes an empty string, so callers treat absent and empty text alike.
std::u16string Text(LPCWSTR text) { return text ? std::u16string(text) : std::u16string(); }

// Text that goes on the wire in a request line or header: code page 1252, no control characters.
bool WireText(const std::u16string& text, std::string* out) {
    // Controls, tab included, are refused while the text is still UTF-16, before the conversion to
    // code page 1252.
    for (char16_t c : text)
        if (c < 0x20 || c == 0x7F) return false;
    *out = plat::Utf16ToCp1252(text);
    return true;
}

// The request target: spaces and bytes outside ASCII are escaped (%XX of the UTF-8 bytes).
bool RequestTarget(const std::u16string& object, std::string* out) {
    // Example: "a b/é" becomes "/a%20b/%C3%A9"; '%' itself is not escaped, so an already escaped
    // target passes unchanged.
    static const char kHex[] = "0123456789ABCDEF";
    std::string utf8 = plat::Utf16ToUtf8(object);
    out->clear();
    for (unsigned char c : utf8) {
        // The check runs on UTF-8 bytes: ASCII controls keep their values there, and every byte of
        // a non-ASCII character is 0x80 or above.
        if (c < 0x20 || c == 0x7F) return false;
        if (c == ' ' || c >= 0x80) {
            out->push_back('%');
            out->push_back(kHex[c >> 4]);
            out->push_back(kHex[c & 15]);
        } else {
            out->push_back(char(c));
        }
    }
    // An empty target becomes "/", and a target without a leading slash gets one, except the bare
    // "*".
    if (out->empty()) out->assign(1, '/');
    else if ((*out)[0] != '/' && *out != "*") *out = std::string(1, '/').append(*out);
    return true;
}

// Header text of a W call: length in characters, (DWORD)-1 = zero terminated.
DWORD HeaderText(LPCWSTR headers, DWORD length, std::vector<Header>* parsed) {
    // Null text with length 0 or (DWORD)-1 means no headers and leaves parsed untouched; null with
    // any other length is an error.
    if (!headers) return length == 0 || length == DWORD(-1) ? 0 : ERROR_INVALID_PARAMETER;
    std::u16string text = length == DWORD(-1) ? std::u16string(headers) : std::u16string(headers, length);
    // Only an explicit length can take in a NUL, since the zero-terminated form stops at the first
    // one; such an embedded NUL is refused.
    for (char16_t c : text)
        if (c == 0) return ERROR_INVALID_PARAMETER;
    return ParseHeaderLines(plat::Utf16ToCp1252(text), parsed);
}

BOOL QueryInfo(HINTERNET hRequest, DWORD dwInfoLevel, LPVOID lpBuffer, LPDWORD lpdwBufferLength, LPDWORD lpdwIndex,
               bool wide) {
    auto request = Find<InetRequest>(hRequest, InetKind::Request);
    if (!request) return FALSE;
    if (!lpdwBufferLength) return Fail(ERROR_INVALID_PARAMETER);
    // The info level is split into its modifier flags and the selector of the header or field.
    const DWORD modifiers = dwInfoLevel & HTTP_QUERY_MODIFIER_FLAGS_MASK;
    const DWORD level = dwInfoLevel & HTTP_QUERY_HEADER_MASK;
    // Date, 64-bit and coalesced results are refused before any lookup.
    if (modifiers & (HTTP_QUERY_FLAG_SYSTEMTIME | HTTP_QUERY_FLAG_NUMBER64 | HTTP_QUERY_FLAG_COALESCE))
        return Fail(ERROR_HTTP_INVALID_QUERY_REQUEST);

    std::string customName;
    if (level == HTTP_QUERY_CUSTOM) {
        // The header's name comes in the buffer itself.
        if (!lpBuffer) return Fail(ERROR_INVALID_PARAMETER);
        if (wide) {
            const WCHAR* name = static_cast<const WCHAR*>(lpBuffer);
            size_t count = 0;
            while (count < *lpdwBufferLength / sizeof(WCHAR) && name[count]) ++count;
            customName = plat::Utf16ToCp1252(std::u16string_view(name, count));
        } else {
            const char* name = static_cast<const char*>(lpBuffer);
            customName.assign(name, strnlen(name, *lpdwBufferLength));
        }
        if (customName.empty()) return Fail(ERROR_HTTP_INVALID_QUERY_REQUEST);
    }
    // index is both input and output: request->QueryInfo advances it, and it is written back only
    // on success, so a retry after ERROR_INSUFFICIENT_BUFFER reads the same occurrence.
    DWORD index = lpdwIndex ? *lpdwIndex : 0;
    std::string text;
    if (DWORD error = request->QueryInfo(level, (modifiers & HTTP_QUERY_FLAG_REQUEST_HEADERS) != 0, customName,
                                         &index, &text))
        return Fail(error);

    // Leading blanks are skipped and parsing stops at the first non-digit, so "  42abc" gives 42;
    // a value with no leading digit, or above 0xFFFFFFFF, is an invalid header.
    if (modifiers & HTTP_QUERY_FLAG_NUMBER) {
        DWORD number = 0;
        size_t at = 0;
        while (at < text.size() && (text[at] == ' ' || text[at] == '\t')) ++at;
        if (at == text.size() || text[at] < '0' || text[at] > '9') return Fail(ERROR_HTTP_INVALID_HEADER);
        for (; at < text.size() && text[at] >= '0' && text[at] <= '9'; ++at) {
            uint64_t next = uint64_t(number) * 10 + uint64_t(text[at] - '0');
            if (next > 0xFFFFFFFFull) return Fail(ERROR_HTTP_INVALID_HEADER);
            number = DWORD(next);
        }
        // The number is parsed before the buffer is checked, so a bad header fails first; a null
        // or short buffer then gets sizeof(DWORD) back with ERROR_INSUFFICIENT_BUFFER.
        if (!lpBuffer || *lpdwBufferLength < sizeof(DWORD)) {
            *lpdwBufferLength = sizeof(DWORD);
            return Fail(ERROR_INSUFFICIENT_BUFFER);
        }
        std::memcpy(lpBuffer, &number, sizeof(DWORD));
        *lpdwBufferLength = sizeof(DWORD);
    } else if (wide) {
        std::u16string value = plat::Cp1252ToUtf16(text);
        // The needed size includes the terminator: "OK" needs 6 bytes, while success reports 4,
        // the length without it.
        const DWORD needed = DWORD((value.size() + 1) * sizeof(WCHAR));
        if (!lpBuffer || *lpdwBufferLength < needed) {
            *lpdwBufferLength = needed;
            return Fail(ERROR_INSUFFICIENT_BUFFER);
        }
        std::memcpy(lpBuffer, value.data(), value.size() * sizeof(WCHAR));
        static_cast<WCHAR*>(lpBuffer)[value.size()] = 0;
        *lpdwBufferLength = DWORD(value.size() * sizeof(WCHAR));
    } else {
        // The ANSI form counts bytes the same way: "OK" needs 3 and reports 2.
        const DWORD needed = DWORD(text.size() + 1);
        if (!lpBuffer || *lpdwBufferLength < needed) {
            *lpdwBufferLength = needed;
            return Fail(ERROR_INSUFFICIENT_BUFFER);
        }
        std::memcpy(lpBuffer, text.data(), text.size());
        static_cast<char*>(lpBuffer)[text.size()] = 0;
        *lpdwBufferLength = DWORD(text.size());
    }
    if (lpdwIndex) *lpdwIndex = index;
    return TRUE;
}

bool IsTimeout(DWORD option) {
    // The three timeouts share one DWORD code path in the option calls below.
    return option == INTERNET_OPTION_CONNECT_TIMEOUT || option == INTERNET_OPTION_SEND_TIMEOUT ||
           option == INTERNET_OPTION_RECEIVE_TIMEOUT;
}

}  // namespace

HINTERNET InternetOpenW(LPCWSTR lpszAgent, DWORD dwAccessType, LPCWSTR, LPCWSTR, DWORD dwFlags) {
    // Only direct or preconfigured access is accepted; the proxy name and bypass arguments are
    // ignored.
    if (dwAccessType != INTERNET_OPEN_TYPE_DIRECT && dwAccessType != INTERNET_OPEN_TYPE_PRECONFIG &&
        dwAccessType != INTERNET_OPEN_TYPE_PRECONFIG_WITH_NO_AUTOPROXY) {
        return FailNull(ERROR_CALL_NOT_IMPLEMENTED);  // no proxies here
    }
    if (dwFlags & (INTERNET_FLAG_ASYNC | INTERNET_FLAG_OFFLINE)) return FailNull(ERROR_CALL_NOT_IMPLEMENTED);
    std::string agent;
    if (!WireText(Text(lpszAgent), &agent)) return FailNull(ERROR_INVALID_PARAMETER);
    // A session is registered with no parent handle.
    return InsertInetHandle(std::make_shared<InetSession>(std::move(agent)), nullptr);
}

HINTERNET InternetConnectW(HINTERNET hInternet, LPCWSTR lpszServerName, INTERNET_PORT nServerPort, LPCWSTR, LPCWSTR,
                           DWORD dwService, DWORD, DWORD_PTR) {
    auto session = Find<InetSession>(hInternet, InetKind::Session);
    if (!session) return nullptr;
    if (dwService != INTERNET_SERVICE_HTTP) return FailNull(ERROR_CALL_NOT_IMPLEMENTED);  // HTTP only
    std::u16string host = Text(lpszServerName);
    if (host.empty()) return FailNull(ERROR_INVALID_PARAMETER);
    // Blanks, controls and the characters that separate user, path, query and fragment in a URL
    // are refused in the host name.
    for (char16_t c : host) {
        if (c <= 0x20 || c == 0x7F || c == u'/' || c == u'\\' || c == u'@' || c == u'?' || c == u'#')
            return FailNull(ERROR_INTERNET_INVALID_URL);
    }
    // The host is kept as UTF-8 and the port as given; the connection is registered under the
    // session handle.
    return InsertInetHandle(std::make_shared<InetConnection>(session, plat::Utf16ToUtf8(host), nServerPort),
                            hInternet);
}

HINTERNET HttpOpenRequestW(HINTERNET hConnect, LPCWSTR lpszVerb, LPCWSTR lpszObjectName, LPCWSTR lpszVersion,
                           LPCWSTR lpszReferrer, LPCWSTR* lplpszAcceptTypes, DWORD dwFlags, DWORD_PTR) {
    auto connection = Find<InetConnection>(hConnect, InetKind::Connection);
    if (!connection) return nullptr;
    // A null or empty verb defaults to GET; a verb with blanks, controls or ':' is refused.
    std::string verb = lpszVerb && lpszVerb[0] ? plat::Utf16ToCp1252(lpszVerb) : "GET";
    for (char c : verb)
        if (c <= 0x20 || c == 0x7F || c == ':') return FailNull(ERROR_INVALID_PARAMETER);
    std::string version = "HTTP/1.1";
    if (lpszVersion && lpszVersion[0]) {
        // A given version replaces "HTTP/1.1" and must be wire text without spaces.
        if (!WireText(lpszVersion, &version) || version.find(' ') != std::string::npos)
            return FailNull(ERROR_INVALID_PARAMETER);
    }
    std::string object;
    if (!RequestTarget(Text(lpszObjectName), &object)) return FailNull(ERROR_INTERNET_INVALID_URL);
    std::vector<Header> headers;
    if (lplpszAcceptTypes) {
        std::string accept;
        // The accept list ends at its first null pointer; empty entries are skipped and the rest
        // joined by ", " into one Accept header.
        for (LPCWSTR* type = lplpszAcceptTypes; *type; ++type) {
            std::string item;
            if (!WireText(*type, &item)) return FailNull(ERROR_INVALID_PARAMETER);
            if (item.empty()) continue;
            accept += accept.empty() ? item : ", " + item;
        }
        if (!accept.empty()) headers.emplace_back("Accept", accept);
    }
    if (lpszReferrer && lpszReferrer[0]) {
        std::string referrer;
        if (!WireText(lpszReferrer, &referrer)) return FailNull(ERROR_INVALID_PARAMETER);
        headers.emplace_back("Referer", referrer);
    }
    auto request = std::make_shared<InetRequest>(connection, std::move(verb), std::move(object), std::move(version),
                                                 dwFlags);
    // The Accept and Referer headers are added before the handle is registered, so they are in
    // place before any other call can reach the request.
    request->AddHeaders(headers, HTTP_ADDREQ_FLAG_ADD);
    return InsertInetHandle(request, hConnect);
}

BOOL InternetCloseHandle(HINTERNET hInternet) {
    // Any failure of CloseInetHandle is reported as an invalid handle.
    if (!CloseInetHandle(hInternet)) return Fail(ERROR_INVALID_HANDLE);
    return TRUE;
}

BOOL HttpAddRequestHeadersW(HINTERNET hRequest, LPCWSTR lpszHeaders, DWORD dwHeadersLength, DWORD dwModifiers) {
    auto request = Find<InetRequest>(hRequest, InetKind::Request);
    if (!request) return FALSE;
    // Unlike HttpSendRequestW, this call needs header text, and text that parses to no header is
    // an error too.
    if (!lpszHeaders) return Fail(ERROR_INVALID_PARAMETER);
    std::vector<Header> headers;
    if (DWORD error = HeaderText(lpszHeaders, dwHeadersLength, &headers)) return Fail(error);
    if (headers.empty()) return Fail(ERROR_INVALID_PARAMETER);
    return Result(request->AddHeaders(headers, dwModifiers & HTTP_ADDREQ_FLAGS_MASK));
}

BOOL HttpSendRequestW(HINTERNET hRequest, LPCWSTR lpszHeaders, DWORD dwHeadersLength, LPVOID lpOptional,
                      DWORD dwOptionalLength) {
    auto request = Find<InetRequest>(hRequest, InetKind::Request);
    if (!request) return FALSE;
    std::vector<Header> extra;
    // Null header text is allowed here and adds no headers.
    if (DWORD error = HeaderText(lpszHeaders, dwHeadersLength, &extra)) return Fail(error);
    // A body pointer may be null only with a zero length.
    if (!lpOptional && dwOptionalLength != 0) return Fail(ERROR_INVALID_PARAMETER);
    return Result(request->Send(extra, lpOptional, dwOptionalLength));
}

BOOL HttpQueryInfoW(HINTERNET hRequest, DWORD dwInfoLevel, LPVOID lpBuffer, LPDWORD lpdwBufferLength,
                    LPDWORD lpdwIndex) {
    return QueryInfo(hRequest, dwInfoLevel, lpBuffer, lpdwBufferLength, lpdwIndex, true);
}

BOOL HttpQueryInfoA(HINTERNET hRequest, DWORD dwInfoLevel, LPVOID lpBuffer, LPDWORD lpdwBufferLength,
                    LPDWORD lpdwIndex) {
    return QueryInfo(hRequest, dwInfoLevel, lpBuffer, lpdwBufferLength, lpdwIndex, false);
}

BOOL InternetReadFile(HINTERNET hFile, LPVOID lpBuffer, DWORD dwNumberOfBytesToRead, LPDWORD lpdwNumberOfBytesRead) {
    auto request = Find<InetRequest>(hFile, InetKind::Request);
    if (!request) return FALSE;
    // A null buffer is allowed only with a zero length; this form always waits for data.
    if (!lpdwNumberOfBytesRead || (!lpBuffer && dwNumberOfBytesToRead != 0)) return Fail(ERROR_INVALID_PARAMETER);
    return Result(request->Read(lpBuffer, dwNumberOfBytesToRead, true, lpdwNumberOfBytesRead));
}

BOOL InternetReadFileExA(HINTERNET hFile, LPINTERNET_BUFFERSA lpBuffersOut, DWORD dwFlags, DWORD_PTR) {
    auto request = Find<InetRequest>(hFile, InetKind::Request);
    if (!request) return FALSE;
    // dwStructSize must equal the ANSI structure size exactly; the read waits unless IRF_NO_WAIT
    // is set.
    if (!lpBuffersOut || lpBuffersOut->dwStructSize != sizeof(INTERNET_BUFFERSA) ||
        (!lpBuffersOut->lpvBuffer && lpBuffersOut->dwBufferLength != 0))
        return Fail(ERROR_INVALID_PARAMETER);
    DWORD read = 0;
    DWORD error = request->Read(lpBuffersOut->lpvBuffer, lpBuffersOut->dwBufferLength, !(dwFlags & IRF_NO_WAIT), &read);
    if (error) return Fail(error);
    // On success dwBufferLength is overwritten with the count of bytes read; on failure it keeps
    // the caller's value.
    lpBuffersOut->dwBufferLength = read;
    return TRUE;
}

BOOL InternetQueryDataAvailable(HINTERNET hFile, LPDWORD lpdwNumberOfBytesAvailable, DWORD, DWORD_PTR) {
    auto request = Find<InetRequest>(hFile, InetKind::Request);
    if (!request) return FALSE;
    if (!lpdwNumberOfBytesAvailable) return Fail(ERROR_INVALID_PARAMETER);
    return Result(request->QueryDataAvailable(lpdwNumberOfBytesAvailable));
}

BOOL InternetSetOptionW(HINTERNET hInternet, DWORD dwOption, LPVOID lpBuffer, DWORD dwBufferLength) {
    std::shared_ptr<InetObject> object = LookupInetHandle(hInternet);
    // A null handle gives ERROR_INTERNET_INCORRECT_HANDLE_TYPE, any other unknown handle
    // ERROR_INVALID_HANDLE.
    if (!object) return Fail(hInternet ? ERROR_INVALID_HANDLE : ERROR_INTERNET_INCORRECT_HANDLE_TYPE);
    if (IsTimeout(dwOption) || dwOption == INTERNET_OPTION_SECURITY_FLAGS) {
        // Security flags exist only on requests, while timeouts may be set on any handle kind.
        if (dwOption == INTERNET_OPTION_SECURITY_FLAGS && object->Kind() != InetKind::Request)
            return Fail(ERROR_INTERNET_INCORRECT_HANDLE_TYPE);
        if (!lpBuffer) return Fail(ERROR_INVALID_PARAMETER);
        // The value must be exactly one DWORD; a larger buffer is refused as well.
        if (dwBufferLength != sizeof(DWORD)) return Fail(ERROR_INTERNET_BAD_OPTION_LENGTH);
        DWORD value = 0;
        std::memcpy(&value, lpBuffer, sizeof(DWORD));
        // The static cast relies on the Kind check above, which ensures a request for security
        // flags.
        if (dwOption == INTERNET_OPTION_SECURITY_FLAGS) static_cast<InetRequest&>(*object).SetSecurityFlags(value);
        else object->SetTimeout(dwOption, value);
        return TRUE;
    }
    // The certificate chain can only be read, so setting it gets its own error; all other options
    // are unknown here.
    if (dwOption == INTERNET_OPTION_SERVER_CERT_CHAIN_CONTEXT) return Fail(ERROR_INTERNET_OPTION_NOT_SETTABLE);
    return Fail(ERROR_INTERNET_INVALID_OPTION);
}

BOOL InternetQueryOptionW(HINTERNET hInternet, DWORD dwOption, LPVOID lpBuffer, LPDWORD lpdwBufferLength) {
    std::shared_ptr<InetObject> object = LookupInetHandle(hInternet);
    if (!object) return Fail(hInternet ? ERROR_INVALID_HANDLE : ERROR_INTERNET_INCORRECT_HANDLE_TYPE);
    if (!lpdwBufferLength) return Fail(ERROR_INVALID_PARAMETER);
    if (IsTimeout(dwOption) || dwOption == INTERNET_OPTION_SECURITY_FLAGS) {
        if (dwOption == INTERNET_OPTION_SECURITY_FLAGS && object->Kind() != InetKind::Request)
            return Fail(ERROR_INTERNET_INCORRECT_HANDLE_TYPE);
        // A null or short buffer gets the needed size back with ERROR_INSUFFICIENT_BUFFER, as in
        // the header queries.
        if (!lpBuffer || *lpdwBufferLength < sizeof(DWORD)) {
            *lpdwBufferLength = sizeof(DWORD);
            return Fail(ERROR_INSUFFICIENT_BUFFER);
        }
        DWORD value = 0;
        if (dwOption == INTERNET_OPTION_SECURITY_FLAGS) value = static_cast<InetRequest&>(*object).GetSecurityFlags();
        else object->GetTimeout(dwOption, &value);
        std::memcpy(lpBuffer, &value, sizeof(DWORD));
        *lpdwBufferLength = sizeof(DWORD);
        return TRUE;
    }
    if (dwOption == INTERNET_OPTION_SERVER_CERT_CHAIN_CONTEXT) {
        if (object->Kind() != InetKind::Request) return Fail(ERROR_INTERNET_INCORRECT_HANDLE_TYPE);
        if (!lpBuffer || *lpdwBufferLength < sizeof(PCCERT_CHAIN_CONTEXT)) {
            *lpdwBufferLength = sizeof(PCCERT_CHAIN_CONTEXT);
            return Fail(ERROR_INSUFFICIENT_BUFFER);
        }
        PCCERT_CHAIN_CONTEXT chain = nullptr;
        // The chain pointer itself is copied into the caller's buffer; an error from GetChain is
        // passed through unchanged.
        if (DWORD error = static_cast<InetRequest&>(*object).GetChain(&chain)) return Fail(error);
        std::memcpy(lpBuffer, &chain, sizeof(chain));
        *lpdwBufferLength = sizeof(PCCERT_CHAIN_CONTEXT);
        return TRUE;
    }
    // Only the timeouts, security flags and server certificate chain are known to this call.
    return Fail(ERROR_INTERNET_INVALID_OPTION);
}
