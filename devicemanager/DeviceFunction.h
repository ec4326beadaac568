// One function of a device: its type (fixed), friendly name, driver name and address.
#pragma once

#include "devicemanager/IDeviceFunction.h"

namespace QVDeviceManager {

// Thread-bound: used by one thread at a time; no lock.
class CDeviceFunction : public IDeviceFunction {
public:
    explicit CDeviceFunction(FunctionType type);
    ~CDeviceFunction() override = default;
    CDeviceFunction(const CDeviceFunction&) = delete;
    CDeviceFunction& operator=(const CDeviceFunction&) = delete;

    FunctionType GetFunctionType() override;
    const std::u16string& GetFriendlyName() override;
    const std::u16string& GetDriverName() override;
    const std::u16string& GetAddress() override;
    void Init(LPCWSTR friendlyName, LPCWSTR driverName, LPCWSTR address) override;
    void Clear() override;

private:
    const FunctionType m_eType;
    std::u16string m_sFriendlyName;
    std::u16string m_sDriverName;
    std::u16string m_sAddress;
};

}  // namespace QVDeviceManager
