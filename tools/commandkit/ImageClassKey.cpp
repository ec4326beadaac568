// The image class subkey of a scanner device, seeded as REGEDIT text.
#include "tools/commandkit/ImageClassKey.h"

#include "platform/regseed.h"

#include <cstdio>

namespace qvkit {

namespace {

// Formats the value as eight zero-padded lowercase hex digits, REGEDIT's dword form: 5 gives
// "Capabilities"=dword:00000005. The buffer holds those eight digits and the terminator. The name
// goes in unescaped.
std::string DwordLine(const char* name, uint32_t value) {
    char text[16];
    std::snprintf(text, sizeof(text), "%08x", value);
    // Appended piece by piece: GCC 12 warns falsely (-Wrestrict) about a literal added to a temporary.
    std::string line = "\"";
    line.append(name).append("\"=dword:").append(text).append("\n");
    return line;
}

std::string TextLine(const char* name, const std::string& value) {
    // An empty value gives no line at all, so an unset text value is left out of the key.
    if (value.empty()) return std::string();
    std::string line = "\"";
    line.append(name).append("\"=\"").append(RegEscaped(value)).append("\"\n");
    return line;
}

}  // namespace

// Puts a backslash before each backslash and quote and leaves every other character as is: a"b\c
// becomes a\"b\\c.
std::string RegEscaped(const std::string& text) {
    std::string out;
    for (char c : text) {
        if (c == '\\' || c == '"') out += '\\';
        out += c;
    }
    return out;
}

std::string ImageClassKeyPath(const std::string& index) {
    // The index is appended as given, so "0000" gives
    // ...\{6BDD1FC6-810F-11D0-BEC7-08002BE2092F}\0000.
    return "System\\CurrentControlSet\\Control\\Class\\{6BDD1FC6-810F-11D0-BEC7-08002BE2092F}\\" + index;
}

std::string SeedImageClassDevice(const ImageClassDevice& device) {
    // Left without its closing bracket so that each subkey can append its own path before the "]".
    std::string key = "[HKEY_LOCAL_MACHINE\\" + ImageClassKeyPath(device.index);
    // FriendlyName is always written, even when empty.
    std::string text = "REGEDIT4\n\n" + key + "]\n\"FriendlyName\"=\"" + RegEscaped(device.friendlyName) + "\"\n";
    if (!device.createFileName.empty()) text += "\"CreateFileName\"=\"" + RegEscaped(device.createFileName) + "\"\n";
    // Tests whether the optional is set, not its value, so a set zero is still written.
    if (device.capabilities) text += DwordLine("Capabilities", *device.capabilities);
    if (device.withDeviceData) {
        text += "\n" + key + "\\DeviceData]\n\"ProductFolder\"=\"" + RegEscaped(device.productFolder) + "\"\n";
        text += TextLine("GlyxoCLSID", device.glyxoClsid);
        if (device.devNameType) text += DwordLine("GlyxoDevNameType", *device.devNameType);
        if (device.ioType) text += DwordLine("GlyxoIOType", *device.ioType);
        text += TextLine("ModelString", device.modelString);
        text += TextLine("ExactModelString", device.exactModelString);
        text += TextLine("NetworkDeviceID", device.networkDeviceId);
    }
    // The Events key is written even when there are no events, and each event becomes its own
    // subkey below it.
    text += "\n" + key + "\\Events]\n";
    for (const auto& [name, guid] : device.events)
        text += "\n" + key + "\\Events\\" + name + "]\n\"GUID\"=\"" + RegEscaped(guid) + "\"\n";
    plat::RegSeedError error = plat::SeedRegistryUtf8(text);
    return error ? error.message : std::string();
}

}  // namespace qvkit
