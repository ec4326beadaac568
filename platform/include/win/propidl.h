// Property values and property stores: PROPVARIANT (numbers, BSTR and task-memory texts, GUIDs
// and counted vectors of them), PROPSPEC, PROPERTYKEY and IPropertyStore, PropVariantInit,
// PropVariantClear and PropVariantCopy. A PROPVARIANT owns what it points to: texts, GUIDs and
// vector payloads are task memory (CoTaskMemAlloc), BSTRs come from SysAllocString; both are freed
// by PropVariantClear.
#pragma once

#include "win/objbase.h"
#include "win/oleauto.h"

#define STGM_READ 0x00000000u
#define STGM_WRITE 0x00000001u
#define STGM_READWRITE 0x00000002u

typedef ULONG PROPID;

typedef struct tagCALPWSTR {
    ULONG cElems;
    LPWSTR* pElems;
} CALPWSTR;
typedef struct tagCAL {
    ULONG cElems;
    LONG* pElems;
} CAL;
typedef struct tagCAUL {
    ULONG cElems;
    ULONG* pElems;
} CAUL;
typedef struct tagCAUB {
    ULONG cElems;
    UCHAR* pElems;
} CAUB;
typedef struct tagCACLSID {
    ULONG cElems;
    CLSID* pElems;
} CACLSID;
typedef struct tagCABSTR {
    ULONG cElems;
    BSTR* pElems;
} CABSTR;

typedef struct tagPROPVARIANT {
    VARTYPE vt;
    WORD wReserved1;
    WORD wReserved2;
    WORD wReserved3;
    union {
        LONG lVal;
        ULONG ulVal;
        LONGLONG hVal;
        ULONGLONG uhVal;
        VARIANT_BOOL boolVal;
        SHORT iVal;
        USHORT uiVal;
        UCHAR bVal;
        FLOAT fltVal;
        DOUBLE dblVal;
        LPWSTR pwszVal;        // VT_LPWSTR
        BSTR bstrVal;          // VT_BSTR
        CLSID* puuid;          // VT_CLSID
        CALPWSTR calpwstr;     // VT_VECTOR | VT_LPWSTR
        CAL cal;               // VT_VECTOR | VT_I4
        CAUL caul;             // VT_VECTOR | VT_UI4
        CAUB caub;             // VT_VECTOR | VT_UI1
        CACLSID cauuid;        // VT_VECTOR | VT_CLSID
        CABSTR cabstr;         // VT_VECTOR | VT_BSTR
        IUnknown* punkVal;
    };
} PROPVARIANT;
typedef const PROPVARIANT& REFPROPVARIANT;
static_assert(sizeof(PROPVARIANT) == 8 + 2 * sizeof(void*));

// A property named by its id or by its name.
#define PRSPEC_LPWSTR 0u
#define PRSPEC_PROPID 1u
typedef struct tagPROPSPEC {
    ULONG ulKind;
    union {
        PROPID propid;
        LPOLESTR lpwstr;
    };
} PROPSPEC;

typedef struct _tagpropertykey {
    GUID fmtid;
    DWORD pid;
} PROPERTYKEY;
typedef const PROPERTYKEY& REFPROPERTYKEY;

inline bool operator==(REFPROPERTYKEY a, REFPROPERTYKEY b) { return a.fmtid == b.fmtid && a.pid == b.pid; }

// DEFINE_PROPERTYKEY(name, l, w1, w2, b1, ..., b8, pid): a PROPERTYKEY constant.
#define DEFINE_PROPERTYKEY(name, l, w1, w2, b1, b2, b3, b4, b5, b6, b7, b8, id) \
    [[maybe_unused]] static constexpr PROPERTYKEY name = {{l, w1, w2, {b1, b2, b3, b4, b5, b6, b7, b8}}, id}

// Empties the value without freeing anything.
void WINAPI PropVariantInit(PROPVARIANT* pvar);
// Frees what the value owns (texts, BSTRs, GUIDs, vectors; releases an interface) and empties it.
// E_INVALIDARG for a null pointer.
HRESULT WINAPI PropVariantClear(PROPVARIANT* pvar);
// A deep copy of `pvarSrc` into `pvarDest` (which is overwritten, not cleared). Types outside the
// list above: DISP_E_BADVARTYPE; E_OUTOFMEMORY when a copy cannot be had.
HRESULT WINAPI PropVariantCopy(PROPVARIANT* pvarDest, const PROPVARIANT* pvarSrc);

// {886D8EEB-8CF2-4446-8D02-CDBA1DBDCF99}
DEFINE_GUID(IID_IPropertyStore, 0x886D8EEB, 0x8CF2, 0x4446, 0x8D, 0x02, 0xCD, 0xBA, 0x1D, 0xBD, 0xCF, 0x99);

interface IPropertyStore : public IUnknown {
    STDMETHOD(GetCount)(DWORD* cProps) PURE;
    STDMETHOD(GetAt)(DWORD iProp, PROPERTYKEY* pkey) PURE;
    // A value the store does not hold gives S_OK with VT_EMPTY.
    STDMETHOD(GetValue)(REFPROPERTYKEY key, PROPVARIANT* pv) PURE;
    STDMETHOD(SetValue)(REFPROPERTYKEY key, REFPROPVARIANT propvar) PURE;
    STDMETHOD(Commit)() PURE;

protected:
    ~IPropertyStore() = default;
};
