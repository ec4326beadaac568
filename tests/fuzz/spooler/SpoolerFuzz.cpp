// Fuzz target of the spooler's outside data: the state file and the port list under the root, and
// the records sent to the port monitors. The first byte picks what the rest is; every call must
// answer (success or a Windows error) without reading past what it was given.
#include <windows.h>

#include "platform/root.h"
#include "platform/spoolseed.h"

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <signal.h>
#include <unistd.h>

namespace {

// One root per fuzzing process, "<temp>/qvspoolfuzz-<pid>". libFuzzer may end the process without
// running exit handlers, so the roots of processes that are gone are removed at the start.
const std::string& Root() {
    // The lambda runs once, on the first call to Root. It removes the roots of dead processes,
    // creates this process's root and points the platform at it through SetRootFolder; every later
    // call returns the same path.
    static const std::string root = [] {
        const std::filesystem::path temp = std::filesystem::temp_directory_path();
        std::error_code ec;
        for (const auto& entry : std::filesystem::directory_iterator(temp, ec)) {
            const std::string name = entry.path().filename().string();
            // rfind at position 0 is a prefix test, so only entries whose names start with
            // "qvspoolfuzz-" are looked at.
            if (name.rfind("qvspoolfuzz-", 0) != 0) continue;
            // 12 is the length of "qvspoolfuzz-", so strtol reads the pid that follows it; a name
            // with no digits there gives 0 and is skipped by the test below.
            const long pid = std::strtol(name.c_str() + 12, nullptr, 10);
            // kill with signal 0 sends nothing and only checks that the process exists. A root is
            // removed only when that check fails with ESRCH, so the root of a live process, or of
            // one that merely cannot be signalled, stays.
            if (pid > 0 && ::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH) {
                std::filesystem::remove_all(entry.path(), ec);
            }
        }
        // A leftover root under this same pid is cleared first, because create_directories returns
        // false for a directory that already exists and that would abort here.
        std::string path = (temp / ("qvspoolfuzz-" + std::to_string(::getpid()))).string();
        std::filesystem::remove_all(path, ec);
        if (!std::filesystem::create_directories(path, ec)) std::abort();
        plat::SetRootFolder(path);
        return path;
    }();
    return root;
}

// The bytes become the named file under the root's "spooler" folder, replacing any earlier
// content. The folder is created on every call because each input begins by removing it.
void Write(const std::string& name, const uint8_t* data, size_t size) {
    std::filesystem::create_directories(Root() + "/spooler");
    std::ofstream(Root() + "/spooler/" + name, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
}

template <class Enum>
void Enumerate(Enum&& call) {
    // The first call asks with no buffer. Any answer other than a failure with
    // ERROR_INSUFFICIENT_BUFFER, such as success with nothing to list or another error, ends the
    // check.
    DWORD needed = 0, returned = 0;
    if (call(nullptr, 0, &needed, &returned) || GetLastError() != ERROR_INSUFFICIENT_BUFFER) return;
    // Elements of uint64_t keep the records 8-byte aligned, and needed / 8 + 1 elements cover at
    // least needed bytes: a need of 20 gives 3 elements, or 24 bytes.
    std::vector<uint64_t> buffer(needed / 8 + 1);
    // A successful second call must not report more records than bytes needed, since every record
    // takes at least one byte; anything else aborts.
    if (call(reinterpret_cast<LPBYTE>(buffer.data()), needed, &needed, &returned) && returned > needed) std::abort();
}

// Runs the four enumerations at the levels they use: printers at level 5, drivers at level 6, and
// monitors and ports at level 2.
void EnumerateAll() {
    Enumerate([](LPBYTE b, DWORD n, LPDWORD need, LPDWORD ret) {
        return EnumPrintersW(PRINTER_ENUM_LOCAL, nullptr, 5, b, n, need, ret);
    });
    Enumerate([](LPBYTE b, DWORD n, LPDWORD need, LPDWORD ret) {
        return EnumPrinterDriversW(nullptr, nullptr, 6, b, n, need, ret);
    });
    Enumerate([](LPBYTE b, DWORD n, LPDWORD need, LPDWORD ret) { return EnumMonitorsW(nullptr, 2, b, n, need, ret); });
    Enumerate([](LPBYTE b, DWORD n, LPDWORD need, LPDWORD ret) { return EnumPortsW(nullptr, 2, b, n, need, ret); });
}

void Transceive(const char16_t* handleName, const uint8_t* data, size_t size) {
    // The Xcv handle is opened with administer access. Failing to open it aborts, because every
    // name given here is set up to exist beforehand.
    PRINTER_DEFAULTSW defaults{nullptr, nullptr, SERVER_ACCESS_ADMINISTER};
    HANDLE handle = nullptr;
    if (!OpenPrinterW(const_cast<LPWSTR>(handleName), &handle, &defaults)) std::abort();
    std::vector<BYTE> input(data, data + size);  // exactly the bytes given: overreads show
    // The three port commands get the input and no output buffer at all; an empty input goes in as
    // null with size 0.
    for (const char16_t* command : {u"AddPort", u"ConfigPort", u"DeletePort"}) {
        DWORD needed = 0, status = 0;
        XcvDataW(handle, command, input.empty() ? nullptr : input.data(), static_cast<DWORD>(input.size()), nullptr, 0,
                 &needed, &status);
    }
    std::vector<BYTE> output(964);
    for (const char16_t* command : {u"GetConfigInfo", u"IsZQDiscoPort"}) {
        // Each query command runs three times: with no output, with 4 bytes and with 964 bytes.
        // This way the too-small answer and the full one both meet the same input.
        for (DWORD outputSize : {DWORD{0}, DWORD{4}, DWORD{964}}) {
            DWORD needed = 0, status = 0;
            XcvDataW(handle, command, input.empty() ? nullptr : input.data(), static_cast<DWORD>(input.size()),
                     outputSize ? output.data() : nullptr, outputSize, &needed, &status);
        }
    }
    ClosePrinter(handle);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    constexpr size_t kMaxInput = 64 * 1024;
    if (size == 0 || size > kMaxInput) return 0;
    // Each input starts from an empty spooler folder, so state or port files left by an earlier
    // input do not carry over.
    std::filesystem::remove_all(Root() + "/spooler");
    // The first byte modulo 3 picks the mode, and the payload is everything after it.
    const uint8_t mode = data[0] % 3;
    ++data;
    --size;
    if (mode == 0) {
        Write("state.dat", data, size);
        EnumerateAll();
    } else if (mode == 1) {
        Write("ports.txt", data, size);
        EnumerateAll();
    } else {
        // The monitor must be registered before ",XcvMonitor ..." can be opened, since Transceive
        // aborts when OpenPrinterW fails.
        if (plat::spool::AddMonitor(u"Discovery Port Monitor (ZQ)", u"zq.dll") != ERROR_SUCCESS) std::abort();
        Transceive(u",XcvMonitor Discovery Port Monitor (ZQ)", data, size);
        Transceive(u",XcvMonitor Local Port", data, size);
        // The TCP/IP port IP_1 is added and configured before ",XcvPort IP_1" is opened on it.
        if (plat::spool::AddPort(u"IP_1", u"Standard TCP/IP Port", u"Standard TCP/IP Port") != ERROR_SUCCESS ||
            plat::spool::SetStandardPortConfig(u"IP_1", u"printer.example", u"10.0.0.1") != ERROR_SUCCESS) {
            std::abort();
        }
        Transceive(u",XcvPort IP_1", data, size);
        // Enumerating afterwards reads the monitors and ports in whatever state the records sent
        // through Xcv left them.
        EnumerateAll();
    }
    return 0;
}
