// Automation types: BSTR (length-prefixed wide text), the VARIANT subset used, IDispatch and the
// record information of VT_RECORD values.
//
// All functions are reentrant and thread-safe.
#pragma once

#include "win/objbase.h"

typedef OLECHAR* BSTR;
typedef BSTR* LPBSTR;
typedef SHORT VARIANT_BOOL;
typedef USHORT VARTYPE;
typedef LONG DISPID;
typedef DISPID MEMBERID;
typedef double DATE;

#define VARIANT_TRUE ((VARIANT_BOOL)-1)
#define VARIANT_FALSE ((VARIANT_BOOL)0)
#define DISPID_UNKNOWN (-1)
#define DISPATCH_METHOD 0x1
#define DISPATCH_PROPERTYGET 0x2
#define DISPATCH_PROPERTYPUT 0x4
#define DISP_E_MEMBERNOTFOUND ((HRESULT)0x80020003u)
#define DISP_E_UNKNOWNNAME ((HRESULT)0x80020006u)
#define DISP_E_BADPARAMCOUNT ((HRESULT)0x8002000Eu)
#define DISP_E_TYPEMISMATCH ((HRESULT)0x80020005u)
#define DISP_E_BADVARTYPE ((HRESULT)0x80020008u)

// ---- BSTR: a 32-bit byte count before the text, a terminating null after it ----
BSTR WINAPI SysAllocString(const OLECHAR* psz);
BSTR WINAPI SysAllocStringLen(const OLECHAR* strIn, UINT ui);
BSTR WINAPI SysAllocStringByteLen(LPCSTR psz, UINT len);
INT WINAPI SysReAllocString(BSTR* pbstr, const OLECHAR* psz);
void WINAPI SysFreeString(BSTR bstrString);
UINT WINAPI SysStringLen(BSTR pbstr);
UINT WINAPI SysStringByteLen(BSTR bstr);

// ---- VARIANT ----
enum VARENUM : VARTYPE {
    VT_EMPTY = 0,
    VT_NULL = 1,
    VT_I2 = 2,
    VT_I4 = 3,
    VT_R4 = 4,
    VT_R8 = 5,
    VT_DATE = 7,
    VT_BSTR = 8,
    VT_DISPATCH = 9,
    VT_ERROR = 10,
    VT_BOOL = 11,
    VT_VARIANT = 12,
    VT_UNKNOWN = 13,
    VT_I1 = 16,
    VT_UI1 = 17,
    VT_UI2 = 18,
    VT_UI4 = 19,
    VT_I8 = 20,
    VT_UI8 = 21,
    VT_INT = 22,
    VT_UINT = 23,
    VT_RECORD = 36,
    VT_LPWSTR = 31,
    VT_CLSID = 72,
    VT_VECTOR = 0x1000,
    VT_BYREF = 0x4000,
};

interface IDispatch;
interface IRecordInfo;

typedef struct tagVARIANT {
    VARTYPE vt;
    WORD wReserved1;
    WORD wReserved2;
    WORD wReserved3;
    union {
        LONGLONG llVal;
        LONG lVal;
        BYTE bVal;
        SHORT iVal;
        FLOAT fltVal;
        DOUBLE dblVal;
        VARIANT_BOOL boolVal;
        SCODE scode;
        DATE date;
        BSTR bstrVal;
        IUnknown* punkVal;
        IDispatch* pdispVal;
        CHAR cVal;
        USHORT uiVal;
        ULONG ulVal;
        ULONGLONG ullVal;
        INT intVal;
        UINT uintVal;
        struct tagVARIANT* pvarVal;
        PVOID byref;
        struct {  // VT_RECORD: the record and the information that describes it
            PVOID pvRecord;
            IRecordInfo* pRecInfo;
        };
    };
} VARIANT, VARIANTARG, *LPVARIANT, *LPVARIANTARG;
static_assert(sizeof(VARIANT) == 8 + 2 * sizeof(void*));

#define V_VT(v) ((v)->vt)
#define V_I4(v) ((v)->lVal)
#define V_UI4(v) ((v)->ulVal)
#define V_UI1(v) ((v)->bVal)
#define V_UINT(v) ((v)->uintVal)
#define V_RECORD(v) ((v)->pvRecord)
#define V_RECORDINFO(v) ((v)->pRecInfo)
#define V_BOOL(v) ((v)->boolVal)
#define V_BSTR(v) ((v)->bstrVal)
#define V_UNKNOWN(v) ((v)->punkVal)
#define V_DISPATCH(v) ((v)->pdispVal)

void WINAPI VariantInit(VARIANTARG* pvarg);
// Frees what the variant owns (a BSTR, a reference, a VT_RECORD's record through its record
// information's RecordDestroy and that information's reference) and leaves it VT_EMPTY;
// DISP_E_BADVARTYPE for a type outside the subset.
HRESULT WINAPI VariantClear(VARIANTARG* pvarg);
// A deep copy: a new BSTR, one more reference, a VT_RECORD's record copied by RecordCreateCopy
// (its failure is the result, and the destination stays VT_EMPTY).
HRESULT WINAPI VariantCopy(VARIANTARG* pvargDest, const VARIANTARG* pvargSrc);

typedef struct tagDISPPARAMS {
    VARIANTARG* rgvarg;
    DISPID* rgdispidNamedArgs;
    UINT cArgs;
    UINT cNamedArgs;
} DISPPARAMS;

typedef struct tagEXCEPINFO {
    WORD wCode;
    WORD wReserved;
    BSTR bstrSource;
    BSTR bstrDescription;
    BSTR bstrHelpFile;
    DWORD dwHelpContext;
    PVOID pvReserved;
    HRESULT(STDMETHODCALLTYPE* pfnDeferredFillIn)(struct tagEXCEPINFO*);
    SCODE scode;
} EXCEPINFO;

interface ITypeInfo;  // not provided: GetTypeInfo implementations return E_NOTIMPL

DEFINE_GUID(IID_IDispatch, 0x00020400, 0x0000, 0x0000, 0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46);

// Slots 3 to 6 after IUnknown's three; interfaces derived from it start at slot 7.
interface IDispatch : public IUnknown {
    STDMETHOD(GetTypeInfoCount)(UINT* pctinfo) PURE;
    STDMETHOD(GetTypeInfo)(UINT iTInfo, LCID lcid, ITypeInfo** ppTInfo) PURE;
    STDMETHOD(GetIDsOfNames)(REFIID riid, LPOLESTR* rgszNames, UINT cNames, LCID lcid, DISPID* rgDispId) PURE;
    STDMETHOD(Invoke)(DISPID dispIdMember, REFIID riid, LCID lcid, WORD wFlags, DISPPARAMS* pDispParams,
                      VARIANT* pVarResult, EXCEPINFO* pExcepInfo, UINT* puArgErr) PURE;

protected:
    ~IDispatch() = default;
};
typedef IDispatch* LPDISPATCH;

DEFINE_GUID(IID_IRecordInfo, 0x0000002F, 0x0000, 0x0000, 0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46);

// Describes one record type (a user-defined type of a type library) and makes, copies, clears and
// destroys records of it. Only declared here: an object that hands out VT_RECORD values brings
// its own.
interface IRecordInfo : public IUnknown {
    STDMETHOD(RecordInit)(PVOID pvNew) PURE;
    STDMETHOD(RecordClear)(PVOID pvExisting) PURE;
    STDMETHOD(RecordCopy)(PVOID pvExisting, PVOID pvNew) PURE;
    STDMETHOD(GetGuid)(GUID* pguid) PURE;
    STDMETHOD(GetName)(BSTR* pbstrName) PURE;
    STDMETHOD(GetSize)(ULONG* pcbSize) PURE;
    STDMETHOD(GetTypeInfo)(ITypeInfo** ppTypeInfo) PURE;
    STDMETHOD(GetField)(PVOID pvData, LPCOLESTR szFieldName, VARIANT* pvarField) PURE;
    STDMETHOD(GetFieldNoCopy)(PVOID pvData, LPCOLESTR szFieldName, VARIANT* pvarField, PVOID* ppvDataCArray) PURE;
    STDMETHOD(PutField)(ULONG wFlags, PVOID pvData, LPCOLESTR szFieldName, VARIANT* pvarField) PURE;
    STDMETHOD(PutFieldNoCopy)(ULONG wFlags, PVOID pvData, LPCOLESTR szFieldName, VARIANT* pvarField) PURE;
    STDMETHOD(GetFieldNames)(ULONG* pcNames, BSTR* rgBstrNames) PURE;
    STDMETHOD_(BOOL, IsMatchingType)(IRecordInfo* pRecordInfo) PURE;
    STDMETHOD_(PVOID, RecordCreate)() PURE;
    STDMETHOD(RecordCreateCopy)(PVOID pvSource, PVOID* ppvDest) PURE;
    STDMETHOD(RecordDestroy)(PVOID pvRecord) PURE;

protected:
    ~IRecordInfo() = default;
};
