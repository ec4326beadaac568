// The factory of one service type, as the service registry keeps it.
#pragma once

#include <windows.h>

#include "foundation/utils/Disposable.h"

namespace QVDeviceModel {

class IServiceModelBase;

// Reference counted through the virtual base IDisposable; stateless, so thread-safe.
class IServiceFactory : public virtual IDisposable {
public:
    // A new service object, not yet initialised, with one reference for the caller; *service is
    // null on failure.
    virtual HRESULT Create(IServiceModelBase** service) = 0;

protected:
    virtual ~IServiceFactory() = default;
};

}  // namespace QVDeviceModel
