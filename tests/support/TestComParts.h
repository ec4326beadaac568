// Parts shared by the in-process COM servers that tests build: those of the tools' stand-ins
// (tools/commandkit/ComServerParts.h) under the tests' names, and record information to build on.
#pragma once

#include "tools/commandkit/ComServerParts.h"

namespace qvtest {

template <class Primary, class Secondary>
class CTestComObjectT : public qvkit::CComObjectT<Primary, Secondary> {
public:
    using qvkit::CComObjectT<Primary, Secondary>::CComObjectT;
};
template <class Object>
using CTestClassFactoryT = qvkit::CClassFactoryT<Object>;
using qvkit::GetClassObjectOf;

// Record information whose references are not counted (a static or stack object) and whose
// methods answer E_NOTIMPL (RecordCreate null, IsMatchingType FALSE): a test overrides what it
// needs.
class CTestRecordInfo : public IRecordInfo {
public:
    STDMETHODIMP QueryInterface(REFIID riid, void** object) override {
        if (!object) return E_POINTER;
        if (riid != IID_IUnknown && riid != IID_IRecordInfo) {
            *object = nullptr;
            return E_NOINTERFACE;
        }
        *object = static_cast<IRecordInfo*>(this);
        return S_OK;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return 2; }
    STDMETHODIMP_(ULONG) Release() override { return 1; }
    STDMETHODIMP RecordInit(PVOID) override { return E_NOTIMPL; }
    STDMETHODIMP RecordClear(PVOID) override { return E_NOTIMPL; }
    STDMETHODIMP RecordCopy(PVOID, PVOID) override { return E_NOTIMPL; }
    STDMETHODIMP GetGuid(GUID*) override { return E_NOTIMPL; }
    STDMETHODIMP GetName(BSTR*) override { return E_NOTIMPL; }
    STDMETHODIMP GetSize(ULONG*) override { return E_NOTIMPL; }
    STDMETHODIMP GetTypeInfo(ITypeInfo**) override { return E_NOTIMPL; }
    STDMETHODIMP GetField(PVOID, LPCOLESTR, VARIANT*) override { return E_NOTIMPL; }
    STDMETHODIMP GetFieldNoCopy(PVOID, LPCOLESTR, VARIANT*, PVOID*) override { return E_NOTIMPL; }
    STDMETHODIMP PutField(ULONG, PVOID, LPCOLESTR, VARIANT*) override { return E_NOTIMPL; }
    STDMETHODIMP PutFieldNoCopy(ULONG, PVOID, LPCOLESTR, VARIANT*) override { return E_NOTIMPL; }
    STDMETHODIMP GetFieldNames(ULONG*, BSTR*) override { return E_NOTIMPL; }
    STDMETHODIMP_(BOOL) IsMatchingType(IRecordInfo*) override { return FALSE; }
    STDMETHODIMP_(PVOID) RecordCreate() override { return nullptr; }
    STDMETHODIMP RecordCreateCopy(PVOID, PVOID*) override { return E_NOTIMPL; }
    STDMETHODIMP RecordDestroy(PVOID) override { return E_NOTIMPL; }

protected:
    ~CTestRecordInfo() = default;
};

}  // namespace qvtest
