// The implementation bases of every device kind: CDevice (no data) and CDeviceT<I>, which holds
// the identity, the flags and the function table that all kinds share.
#pragma once

#include "devicemanager/DeviceFunction.h"
#include "devicemanager/DeviceManagerErrors.h"
#include "devicemanager/IDevice.h"

#include <memory>

namespace QVDeviceManager {

// Abstract base of every device kind. Thread-bound: one thread at a time.
class CDevice {
public:
    virtual ~CDevice() = default;                                                   // 0
    // Builds the device from a name; class-specific.
    virtual HRESULT Init(LPCWSTR name, QVUtils::IProgress* progress) = 0;          // 1
};

// The common slots of IDevice over the shared data, for I = IUSBDevice or INetworkDevice.
// Thread-bound: one thread at a time; no lock.
template <class I>
class CDeviceT : public CDevice, public I {
public:
    CDeviceT() = default;
    ~CDeviceT() override { DeleteFunctions(); }
    CDeviceT(const CDeviceT&) = delete;
    CDeviceT& operator=(const CDeviceT&) = delete;

    // Empties identity and function table and clears the install problem; the secure and
    // missing-driver flags keep their values.
    virtual void Reset() {                                                          // 2
        m_sModelName.clear();
        m_sSerialNumber.clear();
        m_sContainerID.clear();
        m_bInstallProblem = false;
        DeleteFunctions();
    }
    virtual void DeleteFunctions() {                                                // 3
        for (auto& function : m_pFunctions) function.reset();
    }
    virtual bool HasAnyFunction() {                                                 // 4
        for (DWORD type = 1; type < FunctionTableSize; ++type)
            if (SupportsFunction(FunctionType(type))) return true;
        return false;
    }

    bool SupportsFunction(FunctionType type) override {
        return type >= 1 && type < FunctionTableSize && m_pFunctions[type] != nullptr;
    }
    bool SupportsAnyFunction(const QVIOStack::FunctionTypeList& types) override {
        for (FunctionType type : types)
            if (SupportsFunction(type)) return true;
        return false;
    }
    bool HasInstallProblem() override { return m_bInstallProblem; }
    bool HasMissingDriver() override { return m_bMissingDriver; }
    const std::u16string& GetModelName() override { return m_sModelName; }
    const std::u16string& GetSerialNumber() override { return m_sSerialNumber; }
    const std::u16string& GetContainerID() override { return m_sContainerID; }
    HRESULT GetFunction(FunctionType type, IDeviceFunction** out) override {
        if (!out) return DMError_InvalidArg;
        if (SupportsFunction(type)) {
            *out = m_pFunctions[type].get();
            return 0;
        }
        return HasAnyFunction() ? DMError_FunctionNotFound : DMError_NoFunctions;
    }
    bool IsSecure() override { return m_bSecure; }
    void SetSecure(bool secure) override { m_bSecure = secure; }

protected:
    // Puts a new function of the type into its slot, replacing one held there; null for a type
    // outside the table.
    IDeviceFunction* SetFunction(FunctionType type, LPCWSTR friendlyName, LPCWSTR driverName, LPCWSTR address) {
        if (type < 1 || type >= FunctionTableSize) return nullptr;
        auto function = std::make_unique<CDeviceFunction>(type);
        function->Init(friendlyName, driverName, address);
        m_pFunctions[type] = std::move(function);
        return m_pFunctions[type].get();
    }

    std::u16string m_sModelName;
    std::u16string m_sSerialNumber;
    std::u16string m_sContainerID;
    std::unique_ptr<IDeviceFunction> m_pFunctions[FunctionTableSize];  // slot 0 stays empty
    bool m_bInstallProblem = false;
    bool m_bSecure = false;
    bool m_bMissingDriver = false;
};

}  // namespace QVDeviceManager
