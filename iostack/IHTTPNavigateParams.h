// The description of one HTTP exchange: URI, method, credentials, headers, body, the caller's
// content buffer and callbacks, and the authentication state.
#pragma once

#include "iostack/HTTPTypes.h"

namespace QVIOStack {

// Not reference counted: the owner deletes the implementation itself. String getters return
// pointers into the object, valid until the field changes or the object ends.
class IHTTPNavigateParams {
public:
    virtual const WCHAR* GetURI() = 0;
    virtual void SetURI(const WCHAR* uri) = 0;
    virtual const WCHAR* GetUserNameW() = 0;
    virtual void SetUserName(const WCHAR* name) = 0;
    virtual const WCHAR* GetPassword() = 0;
    virtual void SetPassword(const WCHAR* password) = 0;
    virtual LONG GetHTTPRequestMethod() = 0;
    virtual void SetHTTPRequestMethod(LONG method) = 0;
    virtual const WCHAR* GetExtraHeaders() = 0;
    virtual void SetExtraHeaders(const HTTPHeaderMap& headers) = 0;
    virtual void SetExtraHeaders(const WCHAR* text) = 0;
    virtual const WCHAR* GetExtraHeader(const std::u16string& name) = 0;
    virtual void AddExtraHeader(const std::u16string& name, const std::u16string& value) = 0;
    virtual const WCHAR* GetDataType() = 0;
    virtual void SetDataType(const WCHAR* type) = 0;
    virtual ULONG GetDataLength(bool* lengthUnknown) = 0;
    virtual void SetDataLength(ULONG length, bool lengthUnknown) = 0;
    virtual const void* GetData() = 0;
    virtual void SetData(const void* data) = 0;
    virtual ULONG GetFlags() = 0;
    virtual void SetFlags(ULONG flags) = 0;
    virtual ContentBuffer* GetContentBuffer() = 0;
    virtual void SetContentBuffer(ContentBuffer* buffer) = 0;
    virtual void* GetSendStatusParam() = 0;
    virtual void SetSendStatusParam(void* param) = 0;
    virtual void* GetReadStatusParam() = 0;
    virtual void SetReadStatusParam(void* param) = 0;
    virtual void* GetReadContentParam() = 0;
    virtual void SetReadContentParam(void* param) = 0;
    virtual SendStatusCallback GetSendStatusCallback() = 0;
    virtual void SetSendStatusCallback(SendStatusCallback callback) = 0;
    virtual ReadStatusCallback GetReadStatusCallback() = 0;
    virtual void SetReadStatusCallback(ReadStatusCallback callback) = 0;
    virtual ReadContentCallback GetReadContentCallback() = 0;
    virtual void SetReadContentCallback(ReadContentCallback callback) = 0;
    virtual LONG GetAuthScheme() = 0;
    virtual void SetAuthScheme(LONG scheme) = 0;
    virtual bool TriedAuthenticating() = 0;
    virtual void SetTriedAuthenticating(bool tried) = 0;
    virtual const WCHAR* GetRealm() = 0;
    virtual void SetRealm(const WCHAR* realm) = 0;
    virtual const WCHAR* GetOpaque() = 0;
    virtual void SetOpaque(const WCHAR* opaque) = 0;
    virtual const WCHAR* GetNonce() = 0;
    virtual void SetNonce(const WCHAR* nonce) = 0;
    virtual const WCHAR* GetCNonce() = 0;
    virtual void SetCNonce(const WCHAR* cnonce) = 0;
    virtual const WCHAR* IncrNonceCount() = 0;
    virtual void ResetNonceCount() = 0;
    virtual bool GetHTTPMethodText(std::u16string& out) = 0;
    // An event (borrowed, may be null) that ends the exchange once signalled: the client answers
    // Error_Cancelled at its next progress report, and a transport that blocks inside a call
    // watches it too. A worker thread's owner uses it to stop an exchange it is waiting for.
    virtual HANDLE GetCancelEvent() = 0;
    virtual void SetCancelEvent(HANDLE event) = 0;
    // How long the response's body may take, in milliseconds from the end of its head, whatever
    // its reads: 0 (the default) is the connection's read timeout, 0xFFFFFFFF no bound. A device
    // that trickles a body a byte at a time renews every read's timeout; this bound it does not.
    virtual ULONG GetBodyTimeout() = 0;
    virtual void SetBodyTimeout(ULONG timeoutMs) = 0;

protected:
    ~IHTTPNavigateParams() = default;
};

// Bit 0 of the flags: do not drain stale bytes from the connection before the request.
constexpr ULONG HTTPNavigateFlag_NoDrain = 0x1;

}  // namespace QVIOStack
