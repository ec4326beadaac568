// The record of a device the discovery object reported: QVDiscovery::CDiscoveredDevice with its
// texts and numbers, and the proxy's kind built from an event record, which adds the context.
#pragma once

#include "devicemanager/DiscoveryApi.h"

#include <string>

namespace QVDiscovery {

// A found device whose texts it holds itself (a text getter never answers null). Thread-bound.
class CDiscoveredDevice : public IDiscoveredDevice {
public:
    LPCWSTR GetID() override { return m_sID.c_str(); }
    LPCWSTR GetMAC() override { return m_sMAC.c_str(); }
    LPCWSTR GetHostName() override { return m_sHostName.c_str(); }
    LPCWSTR GetIPAddress() override { return m_sIPAddress.c_str(); }
    LPCWSTR GetManufacturer() override { return m_sManufacturer.c_str(); }
    LPCWSTR GetModelName() override { return m_sModelName.c_str(); }
    LPCWSTR GetSerialNumber() override { return m_sSerialNumber.c_str(); }
    DWORD GetServices() override { return m_dwServices; }
    DWORD GetNetworkType() override { return m_dwNetworkType; }
    ~CDiscoveredDevice() override = default;

protected:
    std::u16string m_sID;
    std::u16string m_sMAC;
    std::u16string m_sHostName;
    std::u16string m_sIPAddress;
    std::u16string m_sManufacturer;
    std::u16string m_sModelName;
    std::u16string m_sSerialNumber;
    DWORD m_dwServices = 0;     // DiscoveredServices
    DWORD m_dwNetworkType = 0;  // 1 Ethernet, 2 Wireless
};

}  // namespace QVDiscovery

namespace QVDiscoveryProxyCom {

// Built from the record of a found or removed device event: each BSTR copied by its length (a
// null BSTR gives an empty text). Lives only during the event's handler. Thread-bound.
class CDiscoveredDeviceProxyCom : public QVDiscovery::CDiscoveredDevice {
public:
    explicit CDiscoveredDeviceProxyCom(const QVDiscovery::ProxyMessage& record);
    ~CDiscoveredDeviceProxyCom() override = default;
    virtual LPCWSTR GetContext() { return m_sContext.c_str(); }

private:
    std::u16string m_sContext;
};

}  // namespace QVDiscoveryProxyCom
