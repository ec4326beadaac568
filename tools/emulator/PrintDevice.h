// The emulated printer: print data taken on a loopback port (raw, one connection a job) and on the
// USB print endpoint (UsbPrintEndpoint.h), the IEEE 1284 device ID whose status field follows the
// printer's state, and the log of every job received.
//
// Switched on with --printer FILE. The file (read again when it changes) holds "key=value" lines
// ("#" starts a comment):
//   manufacturer=TEXT   the ID's MFG (default ZQ)
//   model=TEXT          the ID's MDL (default "ZQ Inkjet 3000")
//   serial=TEXT         the ID's SN (default ZQ0001)
//   usb_path=PATH       the USB printing interface path served on the platform root (default none)
//   printing_ms=N       the printer reads "printing" (state 2) while data comes and N ms after the
//                       last byte (default 3000)
//   state=N             the printer's own state 0-255 (default 0, idle); a state other than idle
//                       wins over printing
//   cover=0|1           the cover is open (default 0)
//   status_field=TEXT   the ID's S value as it stands, in place of the one made from the state
//   offline=0|1         the printer is off the network (default 0): the raw port takes a connection
//                       and resets it when data comes, so the host's writes fail (the USB endpoint
//                       is not affected)
// The status field made from the state: "03", '9' for an open cover else '8', thirteen '0', the
// state as two hexadecimal digits, "00" (20 characters).
//
// Control requests (POST, no body, answered 200; 400 for a bad value) set the same at run time,
// ahead of the file:
//   /Emulator/PrinterState?state=N[&cover=0|1]
//   /Emulator/PrinterStatusField?value=TEXT   (an empty value goes back to the state's field)
//   /Emulator/PrinterOffline?offline=0|1
//   GET /Emulator/DeviceId answers the ID as it stands (text/plain)
//
// Every job received is written to the request log as
//   PRINTJOB <usb|tcp> <bytes> <sha256>
// when its connection or channel ends; a channel or connection that brought no data is no job.
#pragma once

#include "tools/emulator/RequestLog.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace httplib {
struct Request;
}

namespace qvemu {

struct PrinterConfig {
    std::string manufacturer = "ZQ";
    std::string model = "ZQ Inkjet 3000";
    std::string serial = "ZQ0001";
    std::string usbPath;
    int printingMs = 3000;
    int state = 0;
    bool cover = false;
    std::optional<std::string> statusField;
    bool offline = false;
};

// Parses the printer file; false with a message naming the line it cannot read.
bool ParsePrinterConfig(const std::string& text, PrinterConfig& config, std::string& error);
// The status field of a state and cover as the printer makes it.
std::string MakeStatusField(int state, bool cover);

// Thread-safe: one lock over the printer's state.
class PrintDevice {
public:
    PrintDevice(std::string configFile, RequestLog& log);  // an empty name: no printer
    ~PrintDevice();
    PrintDevice(const PrintDevice&) = delete;
    PrintDevice& operator=(const PrintDevice&) = delete;

    bool Enabled() const { return !m_file.empty(); }
    PrinterConfig Config();

    // A job's bytes as they come in (marks the printer printing), and its end: logged when it had
    // data. A job is an object of the receiving side.
    class Job {
    public:
        Job(PrintDevice& device, std::string channel);
        ~Job();
        void Data(const void* bytes, size_t size);
        void End();

    private:
        PrintDevice& m_device;
        std::string m_channel;
        void* m_digest;
        uint64_t m_bytes = 0;
        bool m_ended = false;
    };

    // The 1284 device ID text (without its length).
    std::string DeviceId();
    // Answers a control request of the printer; false when the request is not one.
    bool Control(const httplib::Request& request, int& status, std::string& body);

    // Listens for raw print data on the loopback host: the port, or -1.
    int ListenRaw(const std::string& host);

private:
    void ReloadIfChanged();
    void DataArrived();
    void AcceptLoop();
    bool Offline();

    std::string m_file;
    RequestLog& m_log;
    std::mutex m_lock;
    std::int64_t m_stamp = -1;
    PrinterConfig m_config;
    std::optional<int> m_state;
    std::optional<bool> m_cover;
    std::optional<std::string> m_statusField;
    std::optional<bool> m_offline;
    std::chrono::steady_clock::time_point m_lastData{};
    int m_openJobs = 0;
    int m_listenFd = -1;
    std::atomic<bool> m_stopping{false};
    std::thread m_acceptor;
};

}  // namespace qvemu
