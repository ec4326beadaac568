// Fuzz target of the language monitor's IEEE 1284 device ID: a reply of the port monitor's 1284
// query (the first four bytes are the count the port monitor claims, little-endian; the rest is the
// buffer, at most 1024 bytes), its pairs and the status field's state, cover and spooler status.
#include "status/langmonitor/LMDeviceID.h"
#include "status/langmonitor/SpoolerStatus.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 4) return 0;
    const DWORD claimed = DWORD(data[0]) | DWORD(data[1]) << 8 | DWORD(data[2]) << 16 | DWORD(data[3]) << 24;
    char buffer[QVLangMonitor::CLMDeviceID::kReplyBytes] = {};
    const size_t body = size - 4 < sizeof buffer ? size - 4 : sizeof buffer;
    std::memcpy(buffer, data + 4, body);
    QVLangMonitor::CLMDeviceID id;
    id.TakeReply(buffer, claimed);
    const QVLangMonitor::DeviceStatus status = QVLangMonitor::DecodeStatusField(id.GetStatusField());
    if (status.state > 255) __builtin_trap();
    QVLangMonitor::MapDeviceState(status);
    QVLangMonitor::FormatDeviceState(status.state);
    if (id.GetSerialNumber().size() >= id.GetDeviceID().size() + 1) __builtin_trap();
    return 0;
}
