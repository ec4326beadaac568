// Scripting the stand-in device tree, for tests. The tree itself is registry text: a node is a key
// HKLM\System\CurrentControlSet\Enum\<enumerator>\<device id>\<instance> (seed it with
// platform/regseed.h), holding its properties as the values Windows keeps there ("HardwareID",
// "CompatibleIDs", "ClassGUID", "Driver", "ConfigFlags", "FriendlyName", "ContainerID",
// "ParentIdPrefix", ...). A node with a "Control" subkey is present, one without is a phantom; the
// Control key's DWORD values "DevNodeStatus" and "ProblemCode" give its status (default
// DN_STARTED) and problem (default 0; not 0 adds DN_HAS_PROBLEM). Device interfaces are the keys
// HKLM\System\CurrentControlSet\Control\DeviceClasses\{class}\##?#<path rest> with the REG_SZ value
// "DeviceInstance"; the interface path is "\\?\" followed by the rest of the key name.
//
// The class installer removes a node on DIF_REMOVE (its Enum key and its interface keys) unless a
// script says otherwise. Scripts and the removal log are per process. Thread-safe.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

namespace plat::devices {

// The next DIF_REMOVE of the node fails with `error` (not 0: the node stays) or, with error 0,
// removes it and leaves `installFlags` (DI_NEEDRESTART, DI_NEEDREBOOT) in the device-install
// parameters. The script stays until ResetDeviceScripts.
void ScriptDeviceRemoval(const std::u16string& instanceId, DWORD error, DWORD installFlags);
// Forgets every script and empties the removal log.
void ResetDeviceScripts();
// The instance IDs removed by the class installer, in the order removed.
std::vector<std::u16string> RemovedDevices();

}  // namespace plat::devices
