// The process-wide registry of resource types: type name to descriptor.
#pragma once

#include <windows.h>

#include "devicemodel/resources/ResourceTypeDescriptor.h"

#include <map>
#include <string>

namespace QVDeviceModel {

// One ordered map from type name (exact, case-sensitive comparison) to the descriptor of that
// type. The map does not own the descriptors (they are static objects); it owns only its nodes.
//
// The map is built on its first use from the built-in table (ResourceTypes.h), so it is complete
// whenever it is consulted, even from another static initialiser, and a program that reaches the
// registry only by type names still links the table. After that the map is only read, until
// Clear; the URIs of its descriptors are replaced thread-safely (CResourceTypeDescriptor).
// Thread-safe, except Clear, which is for the end of the process.
class CResourceTypeRegistry {
public:
    typedef std::map<std::u16string, CResourceTypeDescriptor*> Map;
    typedef Map::const_iterator Position;

    // The position of the descriptor of that type, or End() when the type is not registered.
    static Position Find(const std::u16string& typeName);
    // The registered types in name order, for walking the whole registry.
    static Position Begin();
    static Position End();

    // Replaces the URI of a registered type by a copy of the given text, for every user in the
    // process. An unregistered type changes nothing and gives S_OK; E_OUTOFMEMORY when the copy
    // cannot be made (the descriptor keeps its URI).
    static HRESULT SetResourceUri(const std::u16string& typeName, const std::u16string& uri);

    // Frees every node of the map (the descriptors are untouched); the map stays empty after.
    // For the end of the process only: no other call may run at the same time. The map's own
    // destruction at exit does the same.
    static void Clear();

private:
    static Map& TheMap();
};

}  // namespace QVDeviceModel
