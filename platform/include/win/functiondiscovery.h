// Function Discovery: the notification interface a client's sink implements, the Function
// Discovery object (CLSID_FunctionDiscovery, an in-process server found through the registry like
// any other), its instance collections and function instances with their property stores and
// services, the PnP-X association service, and the property keys of the PnP provider.
//
// The stand-in's Function Discovery object answers GetInstanceCollection and GetInstance for the
// PnP category ("Provider\Microsoft.Base.PnP") from the instances a test scripts
// (platform/fdseed.h); queries and adding or removing instances answer E_NOTIMPL. A collection
// is a snapshot taken when it is made.
#pragma once

#include "win/objbase.h"
#include "win/propidl.h"
#include "win/servprov.h"

typedef enum tagQueryUpdateAction {
    QUA_ADD = 0,
    QUA_REMOVE = 1,
    QUA_CHANGE = 2,
} QUERYUPDATEACTION;

typedef ULONGLONG FDQUERYCONTEXT;

#define FD_EVENTID_SEARCHCOMPLETE 1000
#define FCTN_CATEGORY_PNP u"Provider\\Microsoft.Base.PnP"

// {C72BE2EC-8E90-452C-B29A-AB8FF1C071FC}
DEFINE_GUID(CLSID_FunctionDiscovery, 0xC72BE2EC, 0x8E90, 0x452C, 0xB2, 0x9A, 0xAB, 0x8F, 0xF1, 0xC0, 0x71, 0xFC);
// {4DF99B70-E148-4432-B004-4C9EEB535A5E}
DEFINE_GUID(IID_IFunctionDiscovery, 0x4DF99B70, 0xE148, 0x4432, 0xB0, 0x04, 0x4C, 0x9E, 0xEB, 0x53, 0x5A, 0x5E);
// {33591C10-0BED-4F02-B0AB-1530D5533EE9}
DEFINE_GUID(IID_IFunctionInstance, 0x33591C10, 0x0BED, 0x4F02, 0xB0, 0xAB, 0x15, 0x30, 0xD5, 0x53, 0x3E, 0xE9);
// {F0A3D895-855C-42A2-948D-2F97D450ECB1}
DEFINE_GUID(IID_IFunctionInstanceCollection, 0xF0A3D895, 0x855C, 0x42A2, 0x94, 0x8D, 0x2F, 0x97, 0xD4, 0x50, 0xEC,
            0xB1);
// {5F6C1BA8-5330-422E-A368-572B244D3F87}
DEFINE_GUID(IID_IFunctionDiscoveryNotification, 0x5F6C1BA8, 0x5330, 0x422E, 0xA3, 0x68, 0x57, 0x2B, 0x24, 0x4D, 0x3F,
            0x87);
// {0BD7E521-4DA6-42D5-81BA-1981B6B94075}
DEFINE_GUID(IID_IPNPXAssociation, 0x0BD7E521, 0x4DA6, 0x42D5, 0x81, 0xBA, 0x19, 0x81, 0xB6, 0xB9, 0x40, 0x75);
// {CEE8CCC9-4F6B-4469-A235-5A22869EEF03}
DEFINE_GUID(SID_PNPXAssociation, 0xCEE8CCC9, 0x4F6B, 0x4469, 0xA2, 0x35, 0x5A, 0x22, 0x86, 0x9E, 0xEF, 0x03);

DEFINE_PROPERTYKEY(PKEY_Device_FriendlyName, 0xA45C254E, 0xDF1C, 0x4EFD, 0x80, 0x20, 0x67, 0xD1, 0x46, 0xA8, 0x50,
                   0xE0, 14);
DEFINE_PROPERTYKEY(PKEY_PNPX_GlobalIdentity, 0x656A3BB3, 0xECC0, 0x43FD, 0x84, 0x77, 0x4A, 0xE0, 0x40, 0x4A, 0x96,
                   0xCD, 4096);
DEFINE_PROPERTYKEY(PKEY_PNPX_Types, 0x656A3BB3, 0xECC0, 0x43FD, 0x84, 0x77, 0x4A, 0xE0, 0x40, 0x4A, 0x96, 0xCD, 4097);
DEFINE_PROPERTYKEY(PKEY_PNPX_SerialNumber, 0x656A3BB3, 0xECC0, 0x43FD, 0x84, 0x77, 0x4A, 0xE0, 0x40, 0x4A, 0x96, 0xCD,
                   8197);
DEFINE_PROPERTYKEY(PKEY_PNPX_IpAddress, 0x656A3BB3, 0xECC0, 0x43FD, 0x84, 0x77, 0x4A, 0xE0, 0x40, 0x4A, 0x96, 0xCD,
                   12297);

interface IFunctionInstanceCollectionQuery;
interface IFunctionInstanceQuery;
typedef DWORD SystemVisibilityFlags;
typedef DWORD QueryCategoryType;

interface IFunctionInstance : public IServiceProvider {
    // The instance's identity; task memory the caller frees.
    STDMETHOD(GetID)(PWSTR* ppszCoMemIdentity) PURE;
    STDMETHOD(GetProviderInstanceID)(PWSTR* ppszCoMemProviderInstanceIdentity) PURE;
    STDMETHOD(OpenPropertyStore)(DWORD dwStgAccess, IPropertyStore** ppIPropertyStore) PURE;
    STDMETHOD(GetCategory)(PWSTR* ppszCoMemCategory, PWSTR* ppszCoMemSubCategory) PURE;

protected:
    ~IFunctionInstance() = default;
};

interface IFunctionInstanceCollection : public IUnknown {
    STDMETHOD(GetCount)(DWORD* pdwCount) PURE;
    STDMETHOD(Get)(PCWSTR pszInstanceIdentity, DWORD* pdwIndex, IFunctionInstance** ppIFunctionInstance) PURE;
    STDMETHOD(Item)(DWORD dwIndex, IFunctionInstance** ppIFunctionInstance) PURE;
    STDMETHOD(Add)(IFunctionInstance* pIFunctionInstance) PURE;
    STDMETHOD(Remove)(DWORD dwIndex, IFunctionInstance** ppIFunctionInstance) PURE;
    STDMETHOD(Delete)(DWORD dwIndex) PURE;
    STDMETHOD(DeleteAll)() PURE;

protected:
    ~IFunctionInstanceCollection() = default;
};

interface IFunctionDiscoveryNotification : public IUnknown {
    STDMETHOD(OnUpdate)(QUERYUPDATEACTION enumQueryUpdateAction, FDQUERYCONTEXT fdqcQueryContext,
                        IFunctionInstance* pIFunctionInstance) PURE;
    STDMETHOD(OnError)(HRESULT hr, FDQUERYCONTEXT fdqcQueryContext, LPCWSTR pszProvider) PURE;
    STDMETHOD(OnEvent)(DWORD dwEventID, FDQUERYCONTEXT fdqcQueryContext, LPCWSTR pszProvider) PURE;

protected:
    ~IFunctionDiscoveryNotification() = default;
};

interface IFunctionDiscovery : public IUnknown {
    STDMETHOD(GetInstanceCollection)(PCWSTR pszCategory, PCWSTR pszSubCategory, BOOL fIncludeAllSubCategories,
                                     IFunctionInstanceCollection** ppIFunctionInstanceCollection) PURE;
    STDMETHOD(GetInstance)(PCWSTR pszFunctionInstanceIdentity, IFunctionInstance** ppIFunctionInstance) PURE;
    STDMETHOD(CreateInstanceCollectionQuery)(PCWSTR pszCategory, PCWSTR pszSubCategory,
                                             BOOL fIncludeAllSubCategories,
                                             IFunctionDiscoveryNotification* pIFunctionDiscoveryNotification,
                                             FDQUERYCONTEXT* pfdqcQueryContext,
                                             IFunctionInstanceCollectionQuery** ppIFunctionInstanceCollectionQuery) PURE;
    STDMETHOD(CreateInstanceQuery)(PCWSTR pszFunctionInstanceIdentity,
                                   IFunctionDiscoveryNotification* pIFunctionDiscoveryNotification,
                                   FDQUERYCONTEXT* pfdqcQueryContext,
                                   IFunctionInstanceQuery** ppIFunctionInstanceQuery) PURE;
    STDMETHOD(AddInstance)(SystemVisibilityFlags enumSystemVisibility, PCWSTR pszCategory, PCWSTR pszSubCategory,
                           PCWSTR pszCategoryIdentity, IFunctionInstance** ppIFunctionInstance) PURE;
    STDMETHOD(RemoveInstance)(SystemVisibilityFlags enumSystemVisibility, PCWSTR pszCategory, PCWSTR pszSubCategory,
                              PCWSTR pszCategoryIdentity) PURE;

protected:
    ~IFunctionDiscovery() = default;
};

// The PnP-X association database entry of a device (the service SID_PNPXAssociation of its
// function instance).
interface IPNPXAssociation : public IUnknown {
    STDMETHOD(Associate)(PCWSTR pszSubcategory) PURE;
    STDMETHOD(Unassociate)(PCWSTR pszSubcategory) PURE;
    STDMETHOD(Delete)(PCWSTR pszSubcategory) PURE;

protected:
    ~IPNPXAssociation() = default;
};
