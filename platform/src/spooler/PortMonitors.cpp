// The stand-in port monitors behind XcvDataW: the Local Port monitor and the product's discovery
// port monitor answer port commands; the standard and the product's TCP/IP port monitors own
// ports but answer no command yet.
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

}  // namespace

DWORD RunTransceive(State& state, bool& changed, const std::u16string& monitor, std::u16string_view command,
                    const BYTE* input, DWORD inputSize, BYTE*, DWORD, DWORD& outputNeeded) {
    outputNeeded = 0;
    if (plat::EqualsNoCase(monitor, kLocalMonitor)) {
        return LocalPort(state, changed, monitor, command, input, inputSize);
    }
    if (IsDiscoveryMonitor(monitor)) return DiscoveryPort(state, changed, monitor, command, input, inputSize);
    return ERROR_NOT_SUPPORTED;
}

}  // namespace plat::spool
