// CServiceFactory<T>: the service registry's factory of the service class T.
#pragma once

#include <windows.h>

#include "devicemodel/service/IServiceFactory.h"
#include "devicemodel/service/IServiceModelBase.h"
#include "foundation/utils/IDisposableImpl.h"

#include <new>

namespace QVDeviceModel {

// Reference counted; stateless, so thread-safe.
template <class T>
class CServiceFactory : public IDisposableImpl, public IServiceFactory {
public:
    QV_IMPLEMENT_IDISPOSABLE

    // A new T, not initialised, as IServiceModelBase with one reference for the caller;
    // E_OUTOFMEMORY when it cannot be made.
    HRESULT Create(IServiceModelBase** service) override {
        if (!service) return E_INVALIDARG;
        *service = nullptr;
        T* made = new (std::nothrow) T();
        if (!made) return E_OUTOFMEMORY;
        IServiceModelBase* base = made;
        base->AddRef();
        *service = base;
        return S_OK;
    }
};

}  // namespace QVDeviceModel
