// The print spooler: the port list comes from a state file under the platform root; every other
// call is not stood in and fails with ERROR_CALL_NOT_IMPLEMENTED.
#include <windows.h>

#include "platform/root.h"
#include "platform/text.h"

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

namespace {

// The has flags tell an absent field apart from a present but empty one. EnumPortsW gives an
// absent monitor or description a null pointer and an empty one a pointer to "".
struct PortLine {
    std::u16string name, monitor, description;
    bool hasMonitor = false;
    bool hasDescription = false;
    DWORD type = 0;
};

// "<root>/spooler/ports.txt": name [TAB monitor [TAB description [TAB type]]] a line.
std::vector<PortLine> ReadPorts() {
    std::vector<PortLine> ports;
    // A missing or unreadable file makes getline fail at once, giving an empty list and no error.
    std::ifstream file(plat::RootFolder() + "/spooler/ports.txt", std::ios::binary);
    std::string line;
    while (std::getline(file, line)) {
        // Lines ending in CRLF are accepted by dropping the trailing carriage return.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty() || line[0] == '#') continue;
        std::vector<std::string> fields;
        size_t start = 0;
        // Splits at every tab and keeps empty fields. "LPT1\t\tlocal" gives three fields, with a
        // present but empty monitor. Fields after the fourth are read but not used.
        for (;;) {
            size_t tab = line.find('\t', start);
            fields.push_back(line.substr(start, tab == std::string::npos ? std::string::npos : tab - start));
            if (tab == std::string::npos) break;
            start = tab + 1;
        }
        PortLine port;
        port.name = plat::Utf8ToUtf16(fields[0]);
        if (fields.size() > 1) {
            port.hasMonitor = true;
            port.monitor = plat::Utf8ToUtf16(fields[1]);
        }
        if (fields.size() > 2) {
            port.hasDescription = true;
            port.description = plat::Utf8ToUtf16(fields[2]);
        }
        // The type is parsed as decimal. Non-numeric text gives 0, which is also the value when
        // the field is absent.
        if (fields.size() > 3) port.type = static_cast<DWORD>(std::strtoul(fields[3].c_str(), nullptr, 10));
        ports.push_back(std::move(port));
    }
    return ports;
}

}  // namespace

BOOL OpenPrinterW(LPWSTR, LPHANDLE, LPPRINTER_DEFAULTSW) {
    SetLastError(ERROR_CALL_NOT_IMPLEMENTED);
    return FALSE;
}

BOOL DeletePrinter(HANDLE) {
    SetLastError(ERROR_CALL_NOT_IMPLEMENTED);
    return FALSE;
}

BOOL ClosePrinter(HANDLE) {
    SetLastError(ERROR_CALL_NOT_IMPLEMENTED);
    return FALSE;
}

BOOL EnumPrintersW(DWORD, LPWSTR, DWORD, LPBYTE, DWORD, LPDWORD, LPDWORD) {
    SetLastError(ERROR_CALL_NOT_IMPLEMENTED);
    return FALSE;
}

DWORD GetPrinterDataExW(HANDLE, LPCWSTR, LPCWSTR, LPDWORD, LPBYTE, DWORD, LPDWORD) {
    SetLastError(ERROR_CALL_NOT_IMPLEMENTED);
    return ERROR_CALL_NOT_IMPLEMENTED;
}

DWORD SetPrinterDataExW(HANDLE, LPCWSTR, LPCWSTR, DWORD, LPBYTE, DWORD) {
    SetLastError(ERROR_CALL_NOT_IMPLEMENTED);
    return ERROR_CALL_NOT_IMPLEMENTED;
}

BOOL GetPrinterDriverW(HANDLE, LPWSTR, DWORD, LPBYTE, DWORD, LPDWORD) {
    SetLastError(ERROR_CALL_NOT_IMPLEMENTED);
    return FALSE;
}

BOOL XcvDataW(HANDLE, PCWSTR, PBYTE, DWORD, PBYTE, DWORD, PDWORD, PDWORD) {
    SetLastError(ERROR_CALL_NOT_IMPLEMENTED);
    return FALSE;
}

BOOL GetPrinterW(HANDLE, DWORD, LPBYTE, DWORD, LPDWORD) {
    SetLastError(ERROR_CALL_NOT_IMPLEMENTED);
    return FALSE;
}

BOOL DeletePrinterDriverExW(LPWSTR, LPWSTR, LPWSTR, DWORD, DWORD) {
    SetLastError(ERROR_CALL_NOT_IMPLEMENTED);
    return FALSE;
}

BOOL GetPrinterDriverDirectoryW(LPWSTR, LPWSTR, DWORD, LPBYTE, DWORD, LPDWORD) {
    SetLastError(ERROR_CALL_NOT_IMPLEMENTED);
    return FALSE;
}

BOOL EnumPrinterDriversW(LPWSTR, LPWSTR, DWORD, LPBYTE, DWORD, LPDWORD, LPDWORD) {
    SetLastError(ERROR_CALL_NOT_IMPLEMENTED);
    return FALSE;
}

BOOL SetPrinterW(HANDLE, DWORD, LPBYTE, DWORD) {
    SetLastError(ERROR_CALL_NOT_IMPLEMENTED);
    return FALSE;
}

BOOL SetJobW(HANDLE, DWORD, DWORD, LPBYTE, DWORD) {
    SetLastError(ERROR_CALL_NOT_IMPLEMENTED);
    return FALSE;
}

BOOL GetJobW(HANDLE, DWORD, DWORD, LPBYTE, DWORD, LPDWORD) {
    SetLastError(ERROR_CALL_NOT_IMPLEMENTED);
    return FALSE;
}

BOOL EnumJobsW(HANDLE, DWORD, DWORD, DWORD, LPBYTE, DWORD, LPDWORD, LPDWORD) {
    SetLastError(ERROR_CALL_NOT_IMPLEMENTED);
    return FALSE;
}

BOOL SetDefaultPrinterW(LPCWSTR) {
    SetLastError(ERROR_CALL_NOT_IMPLEMENTED);
    return FALSE;
}

BOOL GetDefaultPrinterW(LPWSTR, LPDWORD) {
    SetLastError(ERROR_CALL_NOT_IMPLEMENTED);
    return FALSE;
}

BOOL AddMonitorW(LPWSTR, DWORD, LPBYTE) {
    SetLastError(ERROR_CALL_NOT_IMPLEMENTED);
    return FALSE;
}

BOOL DeleteMonitorW(LPWSTR, LPWSTR, LPWSTR) {
    SetLastError(ERROR_CALL_NOT_IMPLEMENTED);
    return FALSE;
}

BOOL EnumMonitorsW(LPWSTR, DWORD, LPBYTE, DWORD, LPDWORD, LPDWORD) {
    SetLastError(ERROR_CALL_NOT_IMPLEMENTED);
    return FALSE;
}

// Fills the caller's buffer with the fixed-size records first, then packs the strings behind them.
// Each record's string pointers point into that same buffer.
BOOL EnumPortsW(LPWSTR pName, DWORD Level, LPBYTE pPort, DWORD cbBuf, LPDWORD pcbNeeded, LPDWORD pcReturned) {
    // A null pPort is allowed only with cbBuf 0, which makes the call a pure size query.
    if (!pcbNeeded || !pcReturned || (!pPort && cbBuf != 0)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // Only the local machine, given as a null or empty name, is served.
    if (pName && pName[0] != 0) {
        SetLastError(ERROR_INVALID_NAME);
        return FALSE;
    }
    if (Level != 1 && Level != 2) {
        SetLastError(ERROR_INVALID_LEVEL);
        return FALSE;
    }
    // The file is read again on every call, so a sizing call and the following fill call each see
    // whatever the file holds at the time.
    std::vector<PortLine> ports = ReadPorts();
    const size_t record = Level == 1 ? sizeof(PORT_INFO_1W) : sizeof(PORT_INFO_2W);
    // For example, at level 1 with ports "COM1" and "LPT1", the total is 2*sizeof(PORT_INFO_1W)
    // plus 2*5*2 = 20 bytes of strings. With no ports the total is 0, so the call succeeds and
    // returns zero ports.
    size_t needed = record * ports.size();
    for (const PortLine& port : ports) {
        needed += (port.name.size() + 1) * sizeof(WCHAR);
        if (Level == 2) {
            if (port.hasMonitor) needed += (port.monitor.size() + 1) * sizeof(WCHAR);
            if (port.hasDescription) needed += (port.description.size() + 1) * sizeof(WCHAR);
        }
    }
    *pcReturned = 0;
    if (needed > 0xFFFFFFFFu) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return FALSE;
    }
    *pcbNeeded = static_cast<DWORD>(needed);
    // On a short buffer, *pcbNeeded already holds the full size and nothing is written.
    if (cbBuf < needed) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return FALSE;
    }
    // Strings begin right after the record array, so the records and the strings never overlap.
    WCHAR* text = reinterpret_cast<WCHAR*>(pPort + record * ports.size());
    // Copies a string with its terminator, advances the write position and returns where the
    // string starts.
    auto put = [&text](const std::u16string& value) {
        WCHAR* start = text;
        std::memcpy(text, value.c_str(), (value.size() + 1) * sizeof(WCHAR));
        text += value.size() + 1;
        return start;
    };
    for (size_t i = 0; i < ports.size(); ++i) {
        const PortLine& port = ports[i];
        if (Level == 1) {
            PORT_INFO_1W info{};
            info.pName = put(port.name);
            // Each record is built on the stack and copied in with memcpy, so the caller's buffer
            // needs no particular alignment.
            std::memcpy(pPort + i * record, &info, sizeof(info));
        } else {
            PORT_INFO_2W info{};
            info.pPortName = put(port.name);
            // An absent field gets a null pointer and takes no space, which matches the sizing
            // loop.
            info.pMonitorName = port.hasMonitor ? put(port.monitor) : nullptr;
            info.pDescription = port.hasDescription ? put(port.description) : nullptr;
            info.fPortType = port.type;
            std::memcpy(pPort + i * record, &info, sizeof(info));
        }
    }
    *pcReturned = static_cast<DWORD>(ports.size());
    return TRUE;
}

DWORD StartDocPrinterW(HANDLE, DWORD, LPBYTE) {
    SetLastError(ERROR_CALL_NOT_IMPLEMENTED);
    return 0;
}

BOOL StartPagePrinter(HANDLE) {
    SetLastError(ERROR_CALL_NOT_IMPLEMENTED);
    return FALSE;
}

BOOL WritePrinter(HANDLE, LPVOID, DWORD, LPDWORD) {
    SetLastError(ERROR_CALL_NOT_IMPLEMENTED);
    return FALSE;
}

BOOL EndPagePrinter(HANDLE) {
    SetLastError(ERROR_CALL_NOT_IMPLEMENTED);
    return FALSE;
}

BOOL EndDocPrinter(HANDLE) {
    SetLastError(ERROR_CALL_NOT_IMPLEMENTED);
    return FALSE;
}

HANDLE FindFirstPrinterChangeNotification(HANDLE, DWORD, DWORD, PVOID) {
    SetLastError(ERROR_CALL_NOT_IMPLEMENTED);
    return INVALID_HANDLE_VALUE;
}

BOOL FindNextPrinterChangeNotification(HANDLE, PDWORD, LPVOID, LPVOID*) {
    SetLastError(ERROR_CALL_NOT_IMPLEMENTED);
    return FALSE;
}

BOOL FindClosePrinterChangeNotification(HANDLE) {
    SetLastError(ERROR_CALL_NOT_IMPLEMENTED);
    return FALSE;
}

LONG DocumentPropertiesW(HWND, HANDLE, LPWSTR, PDEVMODEW, PDEVMODEW, DWORD) {
    SetLastError(ERROR_CALL_NOT_IMPLEMENTED);
    return -1;
}
