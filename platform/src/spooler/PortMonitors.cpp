// The stand-in port monitors behind XcvDataW: the Local Port monitor and the product's discovery
// port monitor answer port commands; the standard TCP/IP port monitor answers "GetConfigInfo";
// the product's TCP/IP port monitor owns ports but answers no command yet.
//
// Commands (the status is the answer; the call itself succeeds):
//   Local Port, input the port name as UTF-16 text with its terminator:
//     "AddPort"    0, ERROR_ALREADY_EXISTS (a port of that name, any monitor);
//     "DeletePort" 0, ERROR_UNKNOWN_PORT (not one of its ports), ERROR_BUSY (a printer uses it).
//   Discovery Port Monitor (<model>), input the 384-byte port record (port name, serial number,
//   model name: 64 UTF-16 units each, zero-terminated) or, for "DeletePort", the 128-byte name:
//     "AddPort"    0 (port and record kept), ERROR_ALREADY_EXISTS;
//     "ConfigPort" 0 (record rewritten), ERROR_UNKNOWN_PORT;
//     "DeletePort" 0 (port and record gone), ERROR_UNKNOWN_PORT, ERROR_BUSY.
//   Every monitor, on a port's handle (",XcvPort <name>"), no input, a 4-byte output:
//     "IsZQDiscoPort" 0 with the output 1 from the discovery port monitor; ERROR_NOT_SUPPORTED
//     from the others; ERROR_INSUFFICIENT_BUFFER (4 bytes needed) for a smaller output.
//   Standard TCP/IP Port, on a port's handle, input 132 bytes (128 reserved, then the version 1),
//   output the 964-byte port data of level 1 (port name, version 1, protocol 1 (raw), size 964,
//   host address, IP address, the port number set for it (9100 unless set); the rest zero):
//     "GetConfigInfo" 0, ERROR_INSUFFICIENT_BUFFER (964 needed), ERROR_INVALID_PARAMETER (another
//     input or a monitor's handle), ERROR_UNKNOWN_PORT (no address kept for the port).
//   A malformed input (wrong size, a field without its terminator, an empty or unprintable port
//   name) answers ERROR_INVALID_PARAMETER and changes nothing; an unknown command
//   ERROR_NOT_SUPPORTED.
#include <windows.h>

#include "SpoolerHandles.h"
#include "SpoolerState.h"

#include "platform/text.h"

#include <algorithm>

namespace plat::spool {

namespace {

constexpr std::u16string_view kDiscoveryPrefix = u"Discovery Port Monitor (";
constexpr DWORD kFieldChars = 64;
constexpr DWORD kFieldBytes = kFieldChars * sizeof(WCHAR);
constexpr DWORD kRecordBytes = 3 * kFieldBytes;
constexpr DWORD kMaxPortName = 259;

bool IsDiscoveryMonitor(std::u16string_view name) {
    return name.size() > kDiscoveryPrefix.size() && plat::EqualsNoCase(name.substr(0, kDiscoveryPrefix.size()),
                                                                       kDiscoveryPrefix) &&
           name.back() == u')';
}

// A UTF-16 text of at most maxChars units and its terminator at the start of the bytes; false
// when no terminator comes in time.
bool ReadText(const BYTE* bytes, DWORD size, DWORD maxChars, std::u16string& text) {
    text.clear();
    for (DWORD i = 0; i + 1 < size && i / 2 <= maxChars; i += 2) {
        char16_t c = static_cast<char16_t>(bytes[i] | (bytes[i + 1] << 8));
        if (c == 0) return true;
        text.push_back(c);
    }
    return false;
}

bool IsPortName(const std::u16string& name) {
    if (name.empty() || name.size() > kMaxPortName) return false;
    return std::none_of(name.begin(), name.end(), [](char16_t c) { return c < 0x20 || c == 0x7F; });
}

bool PortInUse(const State& state, std::u16string_view port) {
    return std::any_of(state.printers.begin(), state.printers.end(),
                       [&](const Printer& p) { return plat::EqualsNoCase(p.port, port); });
}

// The port of this monitor, or null.
Port* OwnPort(State& state, const std::u16string& monitor, std::u16string_view name) {
    Port* port = state.FindPort(name);
    return port && port->hasMonitor && plat::EqualsNoCase(port->monitor, monitor) ? port : nullptr;
}

DWORD RemovePort(State& state, bool& changed, const std::u16string& monitor, std::u16string_view name) {
    Port* port = OwnPort(state, monitor, name);
    if (!port) return ERROR_UNKNOWN_PORT;
    if (PortInUse(state, port->name)) return ERROR_BUSY;
    std::erase_if(state.records, [&](const DiscoveryRecord& r) { return plat::EqualsNoCase(r.port, name); });
    std::erase_if(state.ports, [&](const Port& p) { return &p == port; });
    changed = true;
    return ERROR_SUCCESS;
}

DWORD LocalPort(State& state, bool& changed, const std::u16string& monitor, std::u16string_view command,
                const BYTE* input, DWORD inputSize) {
    const bool add = command == u"AddPort";
    if (!add && command != u"DeletePort") return ERROR_NOT_SUPPORTED;
    std::u16string name;
    if (inputSize % 2 != 0 || !ReadText(input, inputSize, kMaxPortName, name) ||
        (name.size() + 1) * 2 != inputSize || !IsPortName(name)) {
        return ERROR_INVALID_PARAMETER;
    }
    if (!add) return RemovePort(state, changed, monitor, name);
    if (state.FindPort(name)) return ERROR_ALREADY_EXISTS;
    state.ports.push_back(Port{name, monitor, u"Local Port", true, true, 0});
    changed = true;
    return ERROR_SUCCESS;
}

DWORD DiscoveryPort(State& state, bool& changed, const std::u16string& monitor, std::u16string_view command,
                    const BYTE* input, DWORD inputSize) {
    if (command == u"DeletePort") {
        std::u16string name;
        if (inputSize != kFieldBytes || !ReadText(input, inputSize, kFieldChars - 1, name) || !IsPortName(name)) {
            return ERROR_INVALID_PARAMETER;
        }
        return RemovePort(state, changed, monitor, name);
    }
    const bool add = command == u"AddPort";
    if (!add && command != u"ConfigPort") return ERROR_NOT_SUPPORTED;
    DiscoveryRecord record;
    if (inputSize != kRecordBytes || !ReadText(input, kFieldBytes, kFieldChars - 1, record.port) ||
        !ReadText(input + kFieldBytes, kFieldBytes, kFieldChars - 1, record.serialNumber) ||
        !ReadText(input + 2 * kFieldBytes, kFieldBytes, kFieldChars - 1, record.modelName) ||
        !IsPortName(record.port)) {
        return ERROR_INVALID_PARAMETER;
    }
    if (add) {
        if (state.FindPort(record.port)) return ERROR_ALREADY_EXISTS;
        state.ports.push_back(Port{record.port, monitor, u"Discovery Port", true, true, 0});
        state.records.push_back(std::move(record));
    } else {
        Port* port = OwnPort(state, monitor, record.port);
        if (!port) return ERROR_UNKNOWN_PORT;
        record.port = port->name;
        if (DiscoveryRecord* kept = state.FindRecord(record.port)) {
            *kept = std::move(record);
        } else {
            state.records.push_back(std::move(record));
        }
    }
    changed = true;
    return ERROR_SUCCESS;
}

constexpr DWORD kConfigInfoInput = 132;
constexpr DWORD kPortData1Size = 964;

void PutText(BYTE* output, DWORD offset, const std::u16string& text) {
    for (size_t i = 0; i < text.size(); ++i) {
        output[offset + 2 * i] = static_cast<BYTE>(text[i] & 0xFF);
        output[offset + 2 * i + 1] = static_cast<BYTE>(text[i] >> 8);
    }
}

void PutDword(BYTE* output, DWORD offset, DWORD value) {
    for (int i = 0; i < 4; ++i) output[offset + i] = static_cast<BYTE>(value >> (8 * i));
}

DWORD GetConfigInfo(State& state, const std::u16string& port, const BYTE* input, DWORD inputSize, BYTE* output,
                    DWORD outputSize, DWORD& outputNeeded) {
    if (port.empty() || inputSize != kConfigInfoInput || !input || input[128] != 1 || input[129] || input[130] ||
        input[131]) {
        return ERROR_INVALID_PARAMETER;
    }
    auto config = std::find_if(state.standardPorts.begin(), state.standardPorts.end(),
                               [&](const StandardPortConfig& c) { return plat::EqualsNoCase(c.port, port); });
    if (config == state.standardPorts.end()) return ERROR_UNKNOWN_PORT;
    outputNeeded = kPortData1Size;
    if (outputSize < kPortData1Size || !output) return ERROR_INSUFFICIENT_BUFFER;
    std::fill(output, output + kPortData1Size, BYTE{0});
    PutText(output, 0, config->port.substr(0, kFieldChars - 1));
    PutDword(output, 128, 1);
    PutDword(output, 132, 1);
    PutDword(output, 136, kPortData1Size);
    PutText(output, 144, config->hostAddress);
    PutText(output, 378, config->ipAddress);
    PutDword(output, 950, config->portNumber);
    return ERROR_SUCCESS;
}

}  // namespace

DWORD RunTransceive(State& state, bool& changed, const std::u16string& monitor, const std::u16string& port,
                    std::u16string_view command, const BYTE* input, DWORD inputSize, BYTE* output, DWORD outputSize,
                    DWORD& outputNeeded) {
    outputNeeded = 0;
    if (command == u"IsZQDiscoPort" && !port.empty()) {
        if (!IsDiscoveryMonitor(monitor)) return ERROR_NOT_SUPPORTED;
        outputNeeded = sizeof(DWORD);
        if (outputSize < sizeof(DWORD) || !output) return ERROR_INSUFFICIENT_BUFFER;
        PutDword(output, 0, 1);
        return ERROR_SUCCESS;
    }
    if (plat::EqualsNoCase(monitor, kStandardMonitor) && command == u"GetConfigInfo") {
        return GetConfigInfo(state, port, input, inputSize, output, outputSize, outputNeeded);
    }
    if (plat::EqualsNoCase(monitor, kLocalMonitor)) {
        return LocalPort(state, changed, monitor, command, input, inputSize);
    }
    if (IsDiscoveryMonitor(monitor)) return DiscoveryPort(state, changed, monitor, command, input, inputSize);
    return ERROR_NOT_SUPPORTED;
}

}  // namespace plat::spool
