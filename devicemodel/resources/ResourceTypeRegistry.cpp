// The process-wide registry of resource types: type name to descriptor.
#include "devicemodel/resources/ResourceTypeRegistry.h"

#include "devicemodel/resources/ResourceTypes.h"

namespace QVDeviceModel {

CResourceTypeRegistry::Map& CResourceTypeRegistry::TheMap() {
    // Built once, on first use, from the table's rows, which are constant-initialised and so
    // exist before any code runs. Naming the table here links it into every program that uses
    // the registry.
    static Map s_map = [] {
        Map map;
        for (CResourceTypeDescriptor* row : ResourceTypes::All()) {
            const WCHAR* name = row->GetTypeName();
            if (name && *name) map.insert_or_assign(std::u16string(name), row);
        }
        return map;
    }();
    return s_map;
}

CResourceTypeRegistry::Position CResourceTypeRegistry::Find(const std::u16string& typeName) {
    const Map& map = TheMap();
    return map.find(typeName);
}

CResourceTypeRegistry::Position CResourceTypeRegistry::Begin() {
    const Map& map = TheMap();
    return map.begin();
}

CResourceTypeRegistry::Position CResourceTypeRegistry::End() {
    const Map& map = TheMap();
    return map.end();
}

HRESULT CResourceTypeRegistry::SetResourceUri(const std::u16string& typeName, const std::u16string& uri) {
    Position position = Find(typeName);
    if (position == End()) return S_OK;
    return position->second->ReplaceResourceUri(uri);
}

void CResourceTypeRegistry::Clear() {
    TheMap().clear();
}

}  // namespace QVDeviceModel
