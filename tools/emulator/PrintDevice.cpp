// The emulated printer: its settings, state and device ID, the raw print port and the job log.
#include "tools/emulator/PrintDevice.h"

#include <httplib.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/evp.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

namespace qvemu {

namespace {

// strtol skips leading blanks and takes a sign, so " +1" is read as 1. Trailing text, an empty
// text, or a value outside low..high inclusive is refused; an overflowed LONG_MAX also falls
// outside these ranges.
bool Number(const std::string& text, long low, long high, long& value) {
    char* end = nullptr;
    value = std::strtol(text.c_str(), &end, 10);
    return !text.empty() && end && *end == '\0' && value >= low && value <= high;
}

// A text fit for the device ID: no ';', ':' or control characters, at most 200 bytes.
bool IdText(const std::string& text) {
    // Bytes of 0x80 and above pass, and so does an empty text, which Control uses to clear its
    // override.
    if (text.size() > 200) return false;
    for (unsigned char c : text) {
        if (c < 0x20 || c == 0x7F || c == ';' || c == ':') return false;
    }
    return true;
}

// Each byte gives two lower-case digits, high half first: 0xA7 becomes "a7".
std::string Hex(const unsigned char* bytes, unsigned size) {
    static const char kHex[] = "0123456789abcdef";
    std::string text;
    for (unsigned i = 0; i < size; ++i) {
        text.push_back(kHex[bytes[i] >> 4]);
        text.push_back(kHex[bytes[i] & 15]);
    }
    return text;
}

}  // namespace

// Fields are written into `config` as lines are read, so keys the file lacks keep the values it
// came in with, and a repeated key keeps its last value. The first bad line stops parsing with
// `config` partly filled. Line numbers also count skipped and comment lines.
bool ParsePrinterConfig(const std::string& text, PrinterConfig& config, std::string& error) {
    std::istringstream lines(text);
    std::string line;
    for (int number = 1; std::getline(lines, line); ++number) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty() || line[0] == '#') continue;
        const size_t equals = line.find('=');
        // Nothing is trimmed, so "model = X" has the key "model " and is refused.
        const std::string key = line.substr(0, equals);
        const std::string value = equals == std::string::npos ? "" : line.substr(equals + 1);
        long n = 0;
        bool ok = equals != std::string::npos;
        // A line without '=' leaves ok false and reaches the error below.
        if (!ok) {
        } else if (key == "manufacturer" && IdText(value)) config.manufacturer = value;
        else if (key == "model" && IdText(value)) config.model = value;
        else if (key == "serial" && IdText(value)) config.serial = value;
        else if (key == "usb_path" && value.size() < 512) config.usbPath = value;
        else if (key == "printing_ms" && Number(value, 0, 600000, n)) config.printingMs = static_cast<int>(n);
        else if (key == "state" && Number(value, 0, 255, n)) config.state = static_cast<int>(n);
        else if (key == "cover" && Number(value, 0, 1, n)) config.cover = n == 1;
        else if (key == "status_field" && IdText(value)) config.statusField = value;
        else if (key == "offline" && Number(value, 0, 1, n)) config.offline = n == 1;
        else ok = false;
        if (!ok) {
            error = "printer file line " + std::to_string(number) + ": cannot read \"" + line + "\"";
            return false;
        }
    }
    return true;
}

// With state 2 and a closed cover the result is "038", thirteen zeros, "02", "00": 20 characters.
std::string MakeStatusField(int state, bool cover) {
    char digits[3];
    // Masking keeps the state to two digits, which together with the NUL fit the buffer.
    std::snprintf(digits, sizeof digits, "%02X", state & 0xFF);
    return std::string("03") + (cover ? '9' : '8') + std::string(13, '0') + digits + "00";
}

// An empty name or a missing file leaves the defaults in place.
PrintDevice::PrintDevice(std::string configFile, RequestLog& log) : m_file(std::move(configFile)), m_log(log) {
    std::lock_guard<std::mutex> lock(m_lock);
    ReloadIfChanged();
}

// m_stopping must be set before the shutdown. Shutting down the listening socket makes accept
// fail, and the loop checks m_stopping before the path that exits the process. The thread is
// joined before the descriptor is closed, so a new socket cannot reuse the number while the thread
// still uses it.
PrintDevice::~PrintDevice() {
    m_stopping = true;
    if (m_listenFd >= 0) ::shutdown(m_listenFd, SHUT_RDWR);
    if (m_acceptor.joinable()) m_acceptor.join();
    if (m_listenFd >= 0) ::close(m_listenFd);
}

// Caller holds m_lock. The stamp is the modification time in nanoseconds plus the size: 100 s, 5
// ns and 40 bytes give 100000000045. The stamp is stored before parsing, so a bad file is reported
// once and the previous config is kept until the file changes again. Parsing starts from defaults,
// so a key removed from the file goes back to its default. Run-time overrides are left untouched.
void PrintDevice::ReloadIfChanged() {
    struct stat info {};
    // A file that vanishes or cannot be stat'ed keeps the last config.
    if (m_file.empty() || ::stat(m_file.c_str(), &info) != 0) return;
    const std::int64_t stamp = static_cast<std::int64_t>(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec +
                               static_cast<std::int64_t>(info.st_size);
    if (stamp == m_stamp) return;
    m_stamp = stamp;
    std::ifstream in(m_file, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    std::string error;
    PrinterConfig config;
    if (!ParsePrinterConfig(text.str(), config, error)) {
        std::fprintf(stderr, "qv_emulator: %s\n", error.c_str());
        return;
    }
    m_config = config;
}

PrinterConfig PrintDevice::Config() {
    std::lock_guard<std::mutex> lock(m_lock);
    ReloadIfChanged();
    return m_config;
}

// A run-time setting wins over the file's.
bool PrintDevice::Offline() {
    std::lock_guard<std::mutex> lock(m_lock);
    ReloadIfChanged();
    return m_offline.value_or(m_config.offline);
}

void PrintDevice::DataArrived() {
    std::lock_guard<std::mutex> lock(m_lock);
    m_lastData = std::chrono::steady_clock::now();
}

// The field comes from the first of these that is set: the run-time field, the file's field, or
// one made from the state. Even an empty file "status_field=" counts as set.
std::string PrintDevice::DeviceId() {
    std::lock_guard<std::mutex> lock(m_lock);
    ReloadIfChanged();
    std::string field;
    if (m_statusField) {
        field = *m_statusField;
    } else if (m_config.statusField) {
        field = *m_config.statusField;
    } else {
        int state = m_state.value_or(m_config.state);
        const bool cover = m_cover.value_or(m_config.cover);
        const auto since = std::chrono::steady_clock::now() - m_lastData;
        // A zero time point means no byte has arrived yet.
        const bool printing = m_lastData.time_since_epoch().count() != 0 &&
                              since < std::chrono::milliseconds(m_config.printingMs);
        // Only idle turns into printing, so a state other than idle wins. Example: state 0, last
        // byte 1 s ago, printing_ms 3000, so state 2.
        if (state == 0 && printing) state = 2;
        field = MakeStatusField(state, cover);
    }
    return "MFG:" + m_config.manufacturer + ";MDL:" + m_config.model + ";CMD:PCL3GUI,PJL;CLS:PRINTER;SN:" +
           m_config.serial + ";S:" + field + ";";
}

// DeviceId is answered before m_lock is taken, because DeviceId locks the same non-recursive mutex
// itself.
bool PrintDevice::Control(const httplib::Request& request, int& status, std::string& body) {
    if (!Enabled()) return false;
    if (request.method == "GET" && request.path == "/Emulator/DeviceId") {
        body = DeviceId();
        status = 200;
        return true;
    }
    if (request.method != "POST") return false;
    std::lock_guard<std::mutex> lock(m_lock);
    if (request.path == "/Emulator/PrinterState") {
        long state = 0, cover = 0;
        // A missing state reads as an empty text and is refused. Cover is optional, and when it is
        // absent an earlier cover override stays. Nothing changes on 400.
        if (!Number(request.get_param_value("state"), 0, 255, state) ||
            (request.has_param("cover") && !Number(request.get_param_value("cover"), 0, 1, cover))) {
            status = 400;
            return true;
        }
        m_state = static_cast<int>(state);
        if (request.has_param("cover")) m_cover = cover == 1;
        status = 200;
        return true;
    }
    if (request.path == "/Emulator/PrinterOffline") {
        long offline = 0;
        if (!Number(request.get_param_value("offline"), 0, 1, offline)) {
            status = 400;
            return true;
        }
        m_offline = offline == 1;
        status = 200;
        return true;
    }
    if (request.path == "/Emulator/PrinterStatusField") {
        const std::string value = request.get_param_value("value");
        if (!IdText(value)) {
            status = 400;
            return true;
        }
        // An empty value falls back to the file's field, or to the field made from the state.
        if (value.empty()) {
            m_statusField.reset();
        } else {
            m_statusField = value;
        }
        status = 200;
        return true;
    }
    return false;
}

// Each job hashes into its own SHA-256 context, held through the untyped m_digest.
PrintDevice::Job::Job(PrintDevice& device, std::string channel)
    : m_device(device), m_channel(std::move(channel)), m_digest(EVP_MD_CTX_new()) {
    EVP_DigestInit_ex(static_cast<EVP_MD_CTX*>(m_digest), EVP_sha256(), nullptr);
}

// Calling End here logs a job whose receiver never ended it; m_ended keeps a job from being logged
// twice.
PrintDevice::Job::~Job() {
    End();
    EVP_MD_CTX_free(static_cast<EVP_MD_CTX*>(m_digest));
}

void PrintDevice::Job::Data(const void* bytes, size_t size) {
    // Empty chunks neither count nor mark the printer printing.
    if (size == 0) return;
    EVP_DigestUpdate(static_cast<EVP_MD_CTX*>(m_digest), bytes, size);
    m_bytes += size;
    m_device.DataArrived();
}

void PrintDevice::Job::End() {
    if (m_ended) return;
    m_ended = true;
    // A job with no bytes is never logged. Otherwise the log line holds the channel, the byte
    // count in decimal and the digest in hex.
    if (m_bytes == 0) return;
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned size = 0;
    EVP_DigestFinal_ex(static_cast<EVP_MD_CTX*>(m_digest), digest, &size);
    m_device.m_log.Write({"PRINTJOB", m_channel, std::to_string(m_bytes), Hex(digest, size)});
}

int PrintDevice::ListenRaw(const std::string& host) {
    // Only "::1" selects IPv6. Any other host text binds 127.0.0.1.
    const bool v6 = host == "::1";
    m_listenFd = ::socket(v6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (m_listenFd < 0) return -1;
    int port = -1;
    if (v6) {
        sockaddr_in6 address{};
        address.sin6_family = AF_INET6;
        address.sin6_addr = in6addr_loopback;
        socklen_t length = sizeof address;
        // Port 0 is bound, so the kernel picks the port, and getsockname reads it back.
        if (::bind(m_listenFd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
            ::listen(m_listenFd, 8) == 0 &&
            ::getsockname(m_listenFd, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
            port = ntohs(address.sin6_port);
        }
    } else {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (::bind(m_listenFd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
            ::listen(m_listenFd, 8) == 0 &&
            ::getsockname(m_listenFd, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
            port = ntohs(address.sin_port);
        }
    }
    if (port < 0) return -1;
    // The acceptor starts only after listening succeeded. Assigning to a joinable std::thread
    // terminates the program, so call this at most once.
    m_acceptor = std::thread([this] { AcceptLoop(); });
    return port;
}

// One connection at a time is one job: its bytes until the host closes its side (a connection
// idle for 60 s is ended). The printer then closes its side too.
void PrintDevice::AcceptLoop() {
    while (!m_stopping) {
        int fd = ::accept4(m_listenFd, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) {
            if (errno == EINTR) continue;
            // This is the exit the destructor's shutdown relies on.
            if (m_stopping) return;
            // Only a socket that no longer listens ends the port, and with it the program: it
            // cannot take print data any more. Otherwise the port still listens (the kernel short
            // of memory, a connection aborted before it was taken): accepting goes on after a
            // short pause.
            if (errno == EBADF || errno == EINVAL || errno == ENOTSOCK) {
                std::fprintf(stderr, "qv_emulator: cannot accept print connections any more\n");
                std::fflush(nullptr);
                ::_exit(1);
            }
            std::fprintf(stderr, "qv_emulator: accepting a print connection failed; accepting again\n");
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            continue;
        }
        // The setting is read per connection, so a change applies from the next connection on.
        if (Offline()) {
            // off the network: the connection is reset when data comes, nothing is taken
            pollfd p{fd, POLLIN, 0};
            ::poll(&p, 1, 60000);
            // Linger on with a zero timeout makes close send a reset instead of a normal close.
            // The poll before it waits up to 60 s for data or the host's own close.
            linger reset{1, 0};
            ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
            ::close(fd);
            continue;
        }
        Job job(*this, "tcp");
        char buffer[64 * 1024];
        for (;;) {
            pollfd p{fd, POLLIN, 0};
            // Sixty seconds without data, or a poll error, ends the job. recv returning 0 means
            // the host closed its side.
            if (::poll(&p, 1, 60000) <= 0) break;
            const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
            if (n <= 0) break;
            job.Data(buffer, static_cast<size_t>(n));
        }
        // The job is logged before the socket is closed, so its log line exists by the time the
        // host sees the printer close.
        job.End();
        ::close(fd);
    }
}

}  // namespace qvemu
