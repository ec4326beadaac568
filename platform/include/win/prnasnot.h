// Asynchronous printing notifications (prnasnot): the channel a monitor sends a notification on
// and the data object that carries it. The platform's channel understands one kind of
// notification, the asynchronous UI request (platform/asyncui.h), which it carries to a host in
// the user's session: see CreatePrintAsyncNotifyChannel.
#pragma once

#include "win/objbase.h"

typedef GUID PrintAsyncNotificationType;

typedef enum { kPerUser = 0, kAllUsers = 1 } PrintAsyncNotifyUserFilter;
typedef enum { kBiDirectional = 0, kUniDirectional = 1 } PrintAsyncNotifyConversationStyle;

DEFINE_GUID(IID_IPrintAsyncNotifyDataObject, 0x77CF513E, 0x5D49, 0x4789, 0x9F, 0x30, 0xD0, 0x82, 0x2B, 0x33, 0x5C,
            0x0D);
DEFINE_GUID(IID_IPrintAsyncNotifyChannel, 0x4A5031B1, 0x1F3F, 0x4DB0, 0xA4, 0x62, 0x45, 0x30, 0xED, 0x8B, 0x04,
            0x51);

interface IPrintAsyncNotifyDataObject : public IUnknown {
    // The notification's bytes, their size and its type; valid until ReleaseData.
    STDMETHOD(AcquireData)(BYTE** ppNotificationData, ULONG* pSize, PrintAsyncNotificationType** ppSchema) PURE;
    STDMETHOD(ReleaseData)() PURE;

protected:
    ~IPrintAsyncNotifyDataObject() = default;
};

interface IPrintAsyncNotifyChannel : public IUnknown {
    STDMETHOD(SendNotification)(IPrintAsyncNotifyDataObject* pData) PURE;
    STDMETHOD(CloseChannel)(IPrintAsyncNotifyDataObject* pData) PURE;

protected:
    ~IPrintAsyncNotifyChannel() = default;
};

interface IPrintAsyncNotifyCallback;  // bidirectional conversations: not stood in

// A unidirectional channel to the users' sessions for the printer `pszName` (which must exist:
// else HRESULT_FROM_WIN32(ERROR_INVALID_PRINTER_NAME)); a callback or a bidirectional style:
// E_NOTIMPL. SendNotification acquires the data, reads an asynchronous UI request of type
// {F6853F92-EB31-4E23-B6E7-FD69056153F0} (another type: E_INVALIDARG; a request that does not
// read: HRESULT_FROM_WIN32(ERROR_INVALID_DATA)), releases the data and, when the request's "dll"
// is the bare file name of a registered monitor's library (else
// HRESULT_FROM_WIN32(ERROR_MOD_NOT_FOUND)), starts the user-session host
// C:\Windows\System32\AsyncUiHost.exe (tools/asyncuihost; not installed:
// HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND)) with the library's path, the entry point and the
// text; S_OK once it started. The host calls the entry, when the library exports it, with the
// request's text. CloseChannel releases nothing but the call (S_OK).
HRESULT CreatePrintAsyncNotifyChannel(LPCWSTR pszName, PrintAsyncNotificationType* pNotificationType,
                                      PrintAsyncNotifyUserFilter eUserFilter,
                                      PrintAsyncNotifyConversationStyle eConversationStyle,
                                      IPrintAsyncNotifyCallback* pCallback,
                                      IPrintAsyncNotifyChannel** ppIAsynchNotification);
