// Scripting the stand-in Function Discovery, for tests: the function instances of the PnP
// provider ("Provider\Microsoft.Base.PnP") that the Function Discovery object lists, their
// properties and what their PnP-X association service answers. The object itself is the
// in-process server library winplat_fdserver, registered under CLSID_FunctionDiscovery like any
// COM server (RegisterServer). Scripts are per process. Thread-safe.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

namespace plat::fd {

// One function instance. An empty text or list is a property the store does not hold (GetValue
// answers VT_EMPTY): PKEY_Device_FriendlyName, PKEY_PNPX_GlobalIdentity, PKEY_PNPX_SerialNumber
// (texts), PKEY_PNPX_IpAddress and PKEY_PNPX_Types (text lists).
struct Instance {
    std::u16string id{};
    std::u16string friendlyName{}, globalIdentity{}, serialNumber{};
    std::vector<std::u16string> ipAddresses{}, types{};
    HRESULT openStore = S_OK;   // OpenPropertyStore fails with this code when not S_OK
    HRESULT associate = S_OK;   // what IPNPXAssociation::Associate answers
    HRESULT remove = S_OK;      // what IPNPXAssociation::Delete answers (S_OK: the instance goes)
};

// Appends an instance (listed in the order added).
void AddInstance(const Instance& instance);
// Forgets every instance and empties the association log.
void Reset();
// The association service's calls so far: "Associate <id>", "Unassociate <id>", "Delete <id>".
std::vector<std::u16string> AssociationLog();
// Stand-in objects alive now (Function Discovery objects, collections, instances, stores, services).
LONG LiveObjects();
// Registers the server library (a host path) under CLSID_FunctionDiscovery in the registry of the
// current platform root. A Windows error.
DWORD RegisterServer(const std::u16string& libraryPath);

// The class object of CLSID_FunctionDiscovery (what the server library's DllGetClassObject hands out).
HRESULT GetClassObject(REFCLSID clsid, REFIID iid, void** object);

}  // namespace plat::fd
