// The built-in resource types of the device data model: one named descriptor per row.
#include "devicemodel/resources/ResourceTypes.h"

namespace QVDeviceModel::ResourceTypes {

// Constant-initialised: every row exists, with its default URI, before any code of the process
// runs; the registry enters them into its map on its first use.
#define QV_RESOURCE_TYPE(descriptor, typeName, defaultUri, cacheMode) \
    constinit CResourceTypeDescriptor descriptor(typeName, defaultUri, cacheMode);
#include "devicemodel/resources/ResourceTypeTable.inc"
#undef QV_RESOURCE_TYPE

namespace {

#define QV_RESOURCE_TYPE(descriptor, typeName, defaultUri, cacheMode) &descriptor,
constinit CResourceTypeDescriptor* const s_rows[] = {
#include "devicemodel/resources/ResourceTypeTable.inc"
};
#undef QV_RESOURCE_TYPE

}  // namespace

std::span<CResourceTypeDescriptor* const> All() {
    return s_rows;
}

}  // namespace QVDeviceModel::ResourceTypes
