// Property values and property stores: PROPVARIANT (the texts and text lists of property stores,
// and numbers), PROPERTYKEY and IPropertyStore, PropVariantInit and PropVariantClear. A PROPVARIANT
// owns its texts: they are task memory (CoTaskMemAlloc), freed by PropVariantClear.
#pragma once

#include "win/objbase.h"
#include "win/oleauto.h"

#define STGM_READ 0x00000000u
#define STGM_WRITE 0x00000001u
#define STGM_READWRITE 0x00000002u

typedef struct tagCALPWSTR {
    ULONG cElems;
    LPWSTR* pElems;
} CALPWSTR;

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
        LPWSTR pwszVal;        // VT_LPWSTR
        CALPWSTR calpwstr;     // VT_VECTOR | VT_LPWSTR
        IUnknown* punkVal;
    };
} PROPVARIANT;
typedef const PROPVARIANT& REFPROPVARIANT;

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
// Frees what the value owns (texts, text lists; releases an interface) and empties it. E_INVALIDARG
// for a null pointer.
HRESULT WINAPI PropVariantClear(PROPVARIANT* pvar);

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
