// The image class subkey of a scanner device, as the device's installation writes it and as the
// scanner object and the WIA driver read it: the key <index> under the class key
// {6BDD1FC6-810F-11D0-BEC7-08002BE2092F} of HKLM\System\CurrentControlSet\Control\Class, with
// FriendlyName, CreateFileName, DeviceData\ProductFolder and an Events key with its events, and the
// values the WIA driver's STI side reads when they are set: Capabilities, and below DeviceData
// GlyxoCLSID, GlyxoDevNameType, GlyxoIOType, ModelString, ExactModelString and NetworkDeviceID.
// Reentrant; the seeding acts on the process's platform root.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace qvkit {

struct ImageClassDevice {
    std::string index = "0000";
    std::string friendlyName;
    std::string createFileName;     // the port name: "\\.\usbscan0", a network device id, ...
    std::string productFolder = "ZQ Scan";
    bool withDeviceData = true;
    // The subkeys of Events in this order: the event's name and its GUID value (as written, so a
    // test can write one that is no GUID).
    std::vector<std::pair<std::string, std::string>> events = {};
    // The STI side's values, written only when set (the DeviceData ones only withDeviceData).
    std::optional<uint32_t> capabilities = {};
    std::string glyxoClsid = {};  // as written: "{...}", a ProgID or anything else
    std::optional<uint32_t> devNameType = {};
    std::optional<uint32_t> ioType = {};
    std::string modelString = {};
    std::string exactModelString = {};
    std::string networkDeviceId = {};
};

// Backslashes and quotes escaped for a quoted value of REGEDIT text.
std::string RegEscaped(const std::string& text);
// The key path of a device's subkey under HKEY_LOCAL_MACHINE.
std::string ImageClassKeyPath(const std::string& index);
// Seeds the subkey into the current platform root. Empty on success, else the seeding error.
std::string SeedImageClassDevice(const ImageClassDevice& device);

}  // namespace qvkit
