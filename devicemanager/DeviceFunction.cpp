// One function of a device.
#include "devicemanager/DeviceFunction.h"

namespace QVDeviceManager {

// Holds one device function's type, fixed at construction, and three strings that Init sets and
// Clear empties; the getters return references to those members, so a later Init or Clear changes
// what a held reference reads.
CDeviceFunction::CDeviceFunction(FunctionType type) : m_eType(type) {}

FunctionType CDeviceFunction::GetFunctionType() {
    return m_eType;
}

const std::u16string& CDeviceFunction::GetFriendlyName() {
    return m_sFriendlyName;
}

const std::u16string& CDeviceFunction::GetDriverName() {
    return m_sDriverName;
}

const std::u16string& CDeviceFunction::GetAddress() {
    return m_sAddress;
}

// A null argument stores an empty string, so the getters never hand back a null.
void CDeviceFunction::Init(LPCWSTR friendlyName, LPCWSTR driverName, LPCWSTR address) {
    m_sFriendlyName = friendlyName ? friendlyName : u"";
    m_sDriverName = driverName ? driverName : u"";
    m_sAddress = address ? address : u"";
}

void CDeviceFunction::Clear() {
    m_sFriendlyName.clear();
    m_sDriverName.clear();
    m_sAddress.clear();
}

}  // namespace QVDeviceManager
