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
// The class installer removes a node on DIF_REMOVE (its Enum key, its interface keys, its driver
// key and, for a root-enumerated node of the printer class, the printer queues made for it) unless a script says otherwise.
//
// Installing a root-enumerated node: SetupDiCreateDeviceInfoW with DICD_GENERATE_ID creates
// "ROOT\<NAME>\NNNN" (the name in capitals, the first free four-digit number) as a phantom that
// goes away with its information set unless DIF_REGISTERDEVICE makes it present.
// SetupDiBuildDriverInfoList lists the seeded driver packages whose hardware ID is one of the node's
// hardware or compatible IDs (letter case ignored); DIF_SELECTBESTCOMPATDRV selects the first
// (ERROR_NO_COMPAT_DRIVERS without one); DIF_ALLOW_INSTALL answers ERROR_DI_DO_DEFAULT;
// DIF_INSTALLDEVICEFILES, DIF_REGISTER_COINSTALLERS and DIF_INSTALLINTERFACES succeed once a driver
// is selected; DIF_INSTALLDEVICE writes the driver key "Control\Class\{class}\NNNN" (the node's own
// when it has one already, else a new one): "MatchingDeviceId" the package's hardware ID,
// "DriverDesc" its description and, for the imaging class, "FriendlyName" the description; the node
// gets "Driver", "ClassGUID" (when it had none), "DeviceDesc" and "Mfg". For the printer class it
// then adds the package as a printer driver to the spooler and creates the queue: named by the
// description (" (Copy N)" added while that name is taken), on the port named by the node's device
// parameter "PortName" (ERROR_UNKNOWN_PORT when the spooler has no such port), with the printer data
// "PnPData" "DeviceInstanceId" (the instance ID) and "HardwareID".
//
// Scripts, packages and the removal log are per process. Thread-safe.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

namespace plat::devices {

// The next DIF_REMOVE of the node fails with `error` (not 0: the node stays) or, with error 0,
// removes it and leaves `installFlags` (DI_NEEDRESTART, DI_NEEDREBOOT) in the device-install
// parameters. The script stays until ResetDeviceScripts.
void ScriptDeviceRemoval(const std::u16string& instanceId, DWORD error, DWORD installFlags);
// The class installer's next calls of the function (a DIF_ code other than DIF_REMOVE) fail with
// `error` or, with error 0, do their work (DIF_ALLOW_INSTALL then succeeds) and leave `installFlags`
// in the device-install parameters. The script stays until ResetDeviceScripts.
void ScriptInstallStep(DWORD function, DWORD error, DWORD installFlags);
// A driver package the class installer may choose for a node.
struct DriverPackage {
    std::u16string hardwareId{};
    std::u16string description{};
    std::u16string classGuid{};  // braced text
    std::u16string manufacturer{};
};
void AddDriverPackage(const DriverPackage& package);
// Forgets every script and every driver package and empties the removal log.
void ResetDeviceScripts();
// The instance IDs removed by the class installer, in the order removed.
std::vector<std::u16string> RemovedDevices();

}  // namespace plat::devices
