// The built-in resource types of the device data model: one named descriptor per row.
#pragma once

#include "devicemodel/resources/ResourceTypeDescriptor.h"

#include <span>

namespace QVDeviceModel::ResourceTypes {

// One descriptor per row of ResourceTypeTable.inc, named after its type name with ":" and "/"
// turned into "_": scan_ScanCaps is "scan:ScanCaps", brix_zqBrixEventTable is
// "brix:zqBrixEventTable", cal_CalibrationType_CalibrationState is
// "cal:CalibrationType/CalibrationState". Code that needs a type names its row here and reads
// the name, the current URI and the cache mode without a registry look-up.
#define QV_RESOURCE_TYPE(descriptor, typeName, defaultUri, cacheMode) extern CResourceTypeDescriptor descriptor;
#include "devicemodel/resources/ResourceTypeTable.inc"
#undef QV_RESOURCE_TYPE

// Every row, in table order (129 rows).
std::span<CResourceTypeDescriptor* const> All();

}  // namespace QVDeviceModel::ResourceTypes
