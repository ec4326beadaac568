// Spooler handles (OpenPrinterW) and the packing of spooler records into a caller's buffer.
#pragma once

#include <windows.h>

#include "platform/handles.h"

#include <cstring>
#include <memory>
#include <string>

namespace plat::spool {

// One handle of OpenPrinterW. Immutable after creation.
class SpoolHandle : public plat::KernelObject {
public:
    enum class Type { Server, Printer, XcvMonitor, XcvPort };
    SpoolHandle(Type t, std::u16string n, std::u16string m, DWORD a)
        : type(t), name(std::move(n)), monitor(std::move(m)), access(a) {}
    const char* Kind() const override { return "printer"; }

    const Type type;
    const std::u16string name;     // printer, monitor or port name
    const std::u16string monitor;  // the monitor a transceive handle talks to
    const DWORD access;
};

std::shared_ptr<SpoolHandle> LookupSpoolHandle(HANDLE handle);

// Lays records out at the start of the buffer and their texts after them, as the spooler does.
// Run the same fill twice: first with a null buffer to measure, then to write.
class Packer {
public:
    Packer(LPBYTE buffer, size_t recordBytes) : m_buffer(buffer), m_used(recordBytes) {}
    LPWSTR Put(const std::u16string& text) {
        LPWSTR at = nullptr;
        if (m_buffer) {
            at = reinterpret_cast<LPWSTR>(m_buffer + m_used);
            std::memcpy(at, text.c_str(), (text.size() + 1) * sizeof(WCHAR));
        }
        m_used += (text.size() + 1) * sizeof(WCHAR);
        return at;
    }
    LPWSTR PutIf(bool present, const std::u16string& text) { return present ? Put(text) : nullptr; }
    template <class R>
    void Record(size_t index, const R& record) {
        if (m_buffer) std::memcpy(m_buffer + index * sizeof(R), &record, sizeof(R));
    }
    size_t Used() const { return m_used; }

private:
    LPBYTE m_buffer;
    size_t m_used;
};

// Measures with fill(packer), then fills the caller's buffer when it is large enough. Sets the
// Windows answer of a short buffer (ERROR_INSUFFICIENT_BUFFER, needed size, 0 returned).
template <class Fill>
BOOL PackRecords(size_t count, size_t recordSize, Fill&& fill, LPBYTE buffer, DWORD cbBuf, LPDWORD pcbNeeded,
                 LPDWORD pcReturned) {
    Packer measure(nullptr, count * recordSize);
    fill(measure);
    if (pcReturned) *pcReturned = 0;
    if (measure.Used() > 0xFFFFFFFFu) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return FALSE;
    }
    *pcbNeeded = static_cast<DWORD>(measure.Used());
    if (cbBuf < measure.Used() || (measure.Used() > 0 && !buffer)) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return FALSE;
    }
    if (buffer) {
        Packer write(buffer, count * recordSize);
        fill(write);
    }
    if (pcReturned) *pcReturned = static_cast<DWORD>(count);
    return TRUE;
}

// GetPrinterW level 2 and SetPrinterW's PRINTER_CONTROL_SET_STATUS of a printer (JobApi.cpp).
BOOL GetPrinter2(const std::u16string& printer, LPBYTE buffer, DWORD cbBuf, LPDWORD pcbNeeded);
BOOL SetPrinterStatus(const std::u16string& printer, DWORD status);

// The transceive call of a stand-in port monitor: the status it answers. `changed` is set when
// the state was changed. `port` is the port of a ",XcvPort" handle, empty for a monitor's handle.
struct State;
DWORD RunTransceive(State& state, bool& changed, const std::u16string& monitor, const std::u16string& port,
                    std::u16string_view command, const BYTE* input, DWORD inputSize, BYTE* output, DWORD outputSize,
                    DWORD& outputNeeded);

}  // namespace plat::spool
