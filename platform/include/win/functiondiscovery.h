// Function Discovery: only the notification interface that a client's sink implements, and its
// IID. The Function Discovery runtime itself (queries, function instances) is not stood in.
#pragma once

#include "win/objbase.h"

typedef enum tagQueryUpdateAction {
    QUA_ADD = 0,
    QUA_REMOVE = 1,
    QUA_CHANGE = 2,
} QUERYUPDATEACTION;

typedef ULONGLONG FDQUERYCONTEXT;

interface IFunctionInstance;  // not provided

// {5F6C1BA8-5330-422E-A368-572B244D3F87}
DEFINE_GUID(IID_IFunctionDiscoveryNotification, 0x5F6C1BA8, 0x5330, 0x422E, 0xA3, 0x68, 0x57, 0x2B, 0x24, 0x4D, 0x3F,
            0x87);

interface IFunctionDiscoveryNotification : public IUnknown {
    STDMETHOD(OnUpdate)(QUERYUPDATEACTION enumQueryUpdateAction, FDQUERYCONTEXT fdqcQueryContext,
                        IFunctionInstance* pIFunctionInstance) PURE;
    STDMETHOD(OnError)(HRESULT hr, FDQUERYCONTEXT fdqcQueryContext, LPCWSTR pszProvider) PURE;
    STDMETHOD(OnEvent)(DWORD dwEventID, FDQUERYCONTEXT fdqcQueryContext, LPCWSTR pszProvider) PURE;

protected:
    ~IFunctionDiscoveryNotification() = default;
};
