// The generic data adaptor of a device service.
#pragma once

#include <windows.h>

#include "foundation/utils/Disposable.h"
#include "foundation/utils/Progress.h"

namespace QVDeviceModel {

class IDataAdaptor : public virtual IDisposable {
public:
    // Reads the device's discovery tree and registers every resource it announces; derived
    // adaptors call it first.
    virtual HRESULT Initialize(QVUtils::IProgress* progress) = 0;
    virtual HRESULT OpenSession(QVUtils::IProgress* progress, ULONG retryMs) = 0;
    virtual HRESULT CloseSession() = 0;

protected:
    ~IDataAdaptor() = default;
};

}  // namespace QVDeviceModel
