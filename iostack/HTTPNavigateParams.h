// The parameters of one HTTP exchange (the only implementation of IHTTPNavigateParams).
#pragma once

#include "iostack/IHTTPNavigateParams.h"

namespace QVIOStack {

// Thread-bound: used by one exchange at a time (the buffered transfer hands it to its worker
// and waits). Copyable by value is not needed; copies are disabled.
class CHTTPNavigateParams : public IHTTPNavigateParams {
public:
    CHTTPNavigateParams();
    virtual ~CHTTPNavigateParams();
    CHTTPNavigateParams(const CHTTPNavigateParams&) = delete;
    CHTTPNavigateParams& operator=(const CHTTPNavigateParams&) = delete;

    // The string getters return pointers into members; each stays valid until its matching setter
    // runs or the object ends.
    const WCHAR* GetURI() override { return m_uri.c_str(); }
    // Assign turns a null into an empty string, so these getters never return null.
    void SetURI(const WCHAR* uri) override { Assign(m_uri, uri); }
    const WCHAR* GetUserNameW() override { return m_userName.c_str(); }
    void SetUserName(const WCHAR* name) override { Assign(m_userName, name); }
    const WCHAR* GetPassword() override { return m_password.c_str(); }
    void SetPassword(const WCHAR* password) override { Assign(m_password, password); }
    LONG GetHTTPRequestMethod() override { return m_method; }
    // Stored unchecked; an out-of-range value only shows when GetHTTPMethodText returns false.
    void SetHTTPRequestMethod(LONG method) override { m_method = method; }
    const WCHAR* GetExtraHeaders() override;
    // Replaces the whole map, whereas the text overload merges into it and clears it only on null
    // or empty text.
    void SetExtraHeaders(const HTTPHeaderMap& headers) override { m_headers = headers; }
    void SetExtraHeaders(const WCHAR* text) override;
    const WCHAR* GetExtraHeader(const std::u16string& name) override;
    void AddExtraHeader(const std::u16string& name, const std::u16string& value) override;
    const WCHAR* GetDataType() override { return m_dataType.c_str(); }
    void SetDataType(const WCHAR* type) override { Assign(m_dataType, type); }
    // lengthUnknown may be null when the caller needs only the length.
    ULONG GetDataLength(bool* lengthUnknown) override;
    void SetDataLength(ULONG length, bool lengthUnknown) override;
    const void* GetData() override { return m_data; }
    // Only the pointer is kept. The data, like the content buffer, the status parameters and the
    // cancel event below, is neither copied nor freed by this object.
    void SetData(const void* data) override { m_data = data; }
    ULONG GetFlags() override { return m_flags; }
    void SetFlags(ULONG flags) override { m_flags = flags; }
    ContentBuffer* GetContentBuffer() override { return m_contentBuffer; }
    void SetContentBuffer(ContentBuffer* buffer) override { m_contentBuffer = buffer; }
    void* GetSendStatusParam() override { return m_sendStatusParam; }
    void SetSendStatusParam(void* param) override { m_sendStatusParam = param; }
    void* GetReadStatusParam() override { return m_readStatusParam; }
    void SetReadStatusParam(void* param) override { m_readStatusParam = param; }
    void* GetReadContentParam() override { return m_readContentParam; }
    void SetReadContentParam(void* param) override { m_readContentParam = param; }
    // Each callback is stored beside its own opaque parameter; this object only stores and returns
    // them.
    SendStatusCallback GetSendStatusCallback() override { return m_sendStatusCallback; }
    void SetSendStatusCallback(SendStatusCallback callback) override { m_sendStatusCallback = callback; }
    ReadStatusCallback GetReadStatusCallback() override { return m_readStatusCallback; }
    void SetReadStatusCallback(ReadStatusCallback callback) override { m_readStatusCallback = callback; }
    ReadContentCallback GetReadContentCallback() override { return m_readContentCallback; }
    void SetReadContentCallback(ReadContentCallback callback) override { m_readContentCallback = callback; }
    LONG GetAuthScheme() override { return m_authScheme; }
    void SetAuthScheme(LONG scheme) override { m_authScheme = scheme; }
    bool TriedAuthenticating() override { return m_triedAuthenticating; }
    void SetTriedAuthenticating(bool tried) override { m_triedAuthenticating = tried; }
    const WCHAR* GetRealm() override { return m_realm.c_str(); }
    // The AssignIfSet setters ignore null, so a null leaves the earlier realm, opaque, nonce or
    // cnonce in place instead of clearing it.
    void SetRealm(const WCHAR* realm) override { AssignIfSet(m_realm, realm); }
    const WCHAR* GetOpaque() override { return m_opaque.c_str(); }
    void SetOpaque(const WCHAR* opaque) override { AssignIfSet(m_opaque, opaque); }
    const WCHAR* GetNonce() override { return m_nonce.c_str(); }
    void SetNonce(const WCHAR* nonce) override { AssignIfSet(m_nonce, nonce); }
    // A random value in lower-case hexadecimal, made on first use and kept for the object's life.
    const WCHAR* GetCNonce() override;
    // A non-empty value replaces the generated one for later GetCNonce calls; an empty one makes
    // the next GetCNonce draw a new value.
    void SetCNonce(const WCHAR* cnonce) override { AssignIfSet(m_cnonce, cnonce); }
    const WCHAR* IncrNonceCount() override;
    void ResetNonceCount() override;
    bool GetHTTPMethodText(std::u16string& out) override;
    HANDLE GetCancelEvent() override { return m_cancelEvent; }
    void SetCancelEvent(HANDLE event) override { m_cancelEvent = event; }
    ULONG GetBodyTimeout() override { return m_bodyTimeout; }
    void SetBodyTimeout(ULONG timeoutMs) override { m_bodyTimeout = timeoutMs; }

private:
    // Null-tolerant copy for the fields that a null clears.
    static void Assign(std::u16string& field, const WCHAR* text) { field = text ? text : u""; }
    // Null-ignoring copy for the fields that a null must not clear.
    static void AssignIfSet(std::u16string& field, const WCHAR* text) {
        if (text) field = text;
    }

    std::u16string m_uri;
    std::u16string m_userName;
    std::u16string m_password;
    LONG m_method = HTTPRequestMethod_GET;
    // Backing store for the pointer GetExtraHeaders returns. It is rewritten on each call, so an
    // earlier pointer must not be kept across calls.
    std::u16string m_extraHeaderText;
    std::u16string m_dataType;
    ULONG m_dataLength = 0;
    // Set together with m_dataLength by SetDataLength and reported through GetDataLength's out
    // parameter.
    bool m_dataLengthUnknown = false;
    const void* m_data = nullptr;
    ULONG m_flags = 0;
    ContentBuffer* m_contentBuffer = nullptr;
    void* m_sendStatusParam = nullptr;
    void* m_readStatusParam = nullptr;
    void* m_readContentParam = nullptr;
    SendStatusCallback m_sendStatusCallback = nullptr;
    ReadStatusCallback m_readStatusCallback = nullptr;
    ReadContentCallback m_readContentCallback = nullptr;
    // Looked up by exact name in GetExtraHeader; AddExtraHeader overwrites an existing entry of
    // the same name.
    HTTPHeaderMap m_headers;
    LONG m_authScheme = HTTPAuthScheme_None;
    // Only stored and returned here.
    bool m_triedAuthenticating = false;
    std::u16string m_realm;
    std::u16string m_opaque;
    std::u16string m_nonce;
    // Empty until GetCNonce or SetCNonce fills it.
    std::u16string m_cnonce;
    // Number of IncrNonceCount calls since construction or the last ResetNonceCount.
    ULONG m_nonceCount = 0;
    // Holds the text IncrNonceCount returns, so that pointer lives until the next increment or
    // reset.
    std::u16string m_nonceCountText;
    // Neither created nor closed by this object.
    HANDLE m_cancelEvent = nullptr;
    ULONG m_bodyTimeout = 0;
};

}  // namespace QVIOStack
