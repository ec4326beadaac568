// The data of one port-monitor transceive exchange: the handle on the monitor and the record sent
// with "AddPort" and "ConfigPort".
#pragma once

#include <windows.h>

#include <cstddef>
#include <memory>
#include <string>

namespace QVDeviceManager {

// Characters a field of the port records holds, its terminator not counted.
constexpr size_t kPortRecordFieldChars = 63;

// The input of the discovery port monitor's "AddPort" and "ConfigPort": three zero-terminated
// UTF-16 fields of 64 units, the bytes after each terminator zero.
struct PortRecord {
    WCHAR portName[kPortRecordFieldChars + 1];
    WCHAR serialNumber[kPortRecordFieldChars + 1];
    WCHAR modelName[kPortRecordFieldChars + 1];
};
static_assert(sizeof(PortRecord) == 384);
static_assert(offsetof(PortRecord, portName) == 0 && offsetof(PortRecord, serialNumber) == 128 &&
              offsetof(PortRecord, modelName) == 256);

// The input of the discovery port monitor's "DeletePort": the port name as one such field.
struct PortDeletionRecord {
    WCHAR portName[kPortRecordFieldChars + 1];
};
static_assert(sizeof(PortDeletionRecord) == 128);

// Lives for one port operation on one thread (thread-bound): created with or without its record,
// opened, filled, used for one or two commands, closed and destroyed. Destruction wipes the
// record and closes a handle still open.
class CPortData {
public:
    // With the record: the port is made through the product's discovery port monitor; without it,
    // through the local port monitor.
    explicit CPortData(bool withRecord);
    ~CPortData();
    CPortData(const CPortData&) = delete;
    CPortData& operator=(const CPortData&) = delete;

    // Builds the transceive name and opens it with administrator access to the server.
    HRESULT OpenTransceiveInterface(const std::u16string& modelName);
    // Stores the port name and, with the record, fills its three fields. A port name, serial number
    // or model name longer than a field holds is refused with DMError_InvalidArg and nothing is
    // stored: cut, two devices sharing their leading characters would share one port.
    HRESULT SetPortData(const std::u16string& portName, const std::u16string& serialNumber,
                        const std::u16string& modelName);
    std::u16string GetPortName() const;
    // Closes the transceive handle (a failure is logged).
    void ClosePrinter();

    // What the caller sends with XcvDataW: the handle, and the command input (the record when
    // present, else the port name text with its terminator).
    HANDLE GetTransceiveHandle() const { return m_hXcv; }
    const std::u16string& GetTransceiveName() const { return m_sXcvName; }
    const BYTE* GetCommandInput(DWORD& size) const;

    // Fills the "DeletePort" record with the port name; DMError_InvalidArg (record zeroed) when
    // the name is longer than a field holds.
    static HRESULT MakeDeletionRecord(const std::u16string& portName, PortDeletionRecord& record);

private:
    std::unique_ptr<PortRecord> m_pRecord;
    HANDLE m_hXcv = nullptr;
    std::u16string m_sPortName;
    std::u16string m_sXcvName;
};

}  // namespace QVDeviceManager
