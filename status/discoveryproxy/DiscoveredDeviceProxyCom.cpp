// The record of a device the discovery object reported, built from the event's record.
#include "status/discoveryproxy/DiscoveredDeviceProxyCom.h"

namespace QVDiscoveryProxyCom {

namespace {

std::u16string Copy(BSTR text) {
    return text ? std::u16string(text, SysStringLen(text)) : std::u16string();
}

}  // namespace

CDiscoveredDeviceProxyCom::CDiscoveredDeviceProxyCom(const QVDiscovery::ProxyMessage& record)
    : m_sContext(Copy(record.context)) {
    m_sID = Copy(record.id);
    m_sMAC = Copy(record.mac);
    m_sHostName = Copy(record.hostName);
    m_sIPAddress = Copy(record.ipAddress);
    m_sManufacturer = Copy(record.manufacturer);
    m_sModelName = Copy(record.modelName);
    m_sSerialNumber = Copy(record.serialNumber);
    m_dwServices = record.services;
    m_dwNetworkType = record.networkType;
}

}  // namespace QVDiscoveryProxyCom
