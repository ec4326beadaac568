// The spooler's state files under the platform root and the locked transaction over them.
#include "SpoolerState.h"

#include "platform/root.h"
#include "platform/text.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#ifndef ERROR_FILE_CORRUPT
#define ERROR_FILE_CORRUPT 1392u
#endif

namespace plat::spool {

const char16_t* const kEnvironment = u"Windows x64";
const char16_t* const kLocalMonitor = u"Local Port";
const char16_t* const kStandardMonitor = u"Standard TCP/IP Port";

namespace {

template <class T, class Fn>
T* FindIn(std::vector<T>& items, Fn&& matches) {
    for (T& item : items) {
        if (matches(item)) return &item;
    }
    return nullptr;
}

// ---- state.dat: a header, then every table; numbers little-endian ----
constexpr char kMagic[8] = {'Q', 'V', 'S', 'P', 'L', '0', '0', '1'};
// Bounds that a damaged file cannot make us exceed.
constexpr uint32_t kMaxCount = 1u << 20;
constexpr uint32_t kMaxBytes = 64u << 20;

class Writer {
public:
    void U32(uint32_t v) {
        for (int i = 0; i < 4; ++i) m_out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
    }
    void U64(uint64_t v) {
        U32(static_cast<uint32_t>(v));
        U32(static_cast<uint32_t>(v >> 32));
    }
    void Text(const std::u16string& text) {
        U32(static_cast<uint32_t>(text.size()));
        for (char16_t c : text) {
            m_out.push_back(static_cast<char>(c & 0xFF));
            m_out.push_back(static_cast<char>(c >> 8));
        }
    }
    void Bytes(const std::vector<BYTE>& bytes) {
        U32(static_cast<uint32_t>(bytes.size()));
        m_out.append(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    }
    void Codes(const std::vector<DWORD>& codes) {
        U32(static_cast<uint32_t>(codes.size()));
        for (DWORD c : codes) U32(c);
    }
    std::string& Out() { return m_out; }

private:
    std::string m_out;
};

class Reader {
public:
    explicit Reader(const std::string& in) : m_in(in) {}
    bool Ok() const { return m_ok; }
    bool AtEnd() const { return m_pos == m_in.size(); }
    uint32_t U32() {
        if (!Need(4)) return 0;
        uint32_t v = 0;
        for (int i = 0; i < 4; ++i) v |= static_cast<uint32_t>(static_cast<unsigned char>(m_in[m_pos + i])) << (8 * i);
        m_pos += 4;
        return v;
    }
    uint64_t U64() {
        uint64_t low = U32();
        return low | (static_cast<uint64_t>(U32()) << 32);
    }
    std::u16string Text() {
        uint32_t n = Count();
        std::u16string text;
        if (!Need(static_cast<size_t>(n) * 2)) return text;
        text.resize(n);
        for (uint32_t i = 0; i < n; ++i) {
            text[i] = static_cast<char16_t>(static_cast<unsigned char>(m_in[m_pos]) |
                                            (static_cast<unsigned char>(m_in[m_pos + 1]) << 8));
            m_pos += 2;
        }
        return text;
    }
    std::vector<BYTE> Bytes() {
        uint32_t n = U32();
        std::vector<BYTE> bytes;
        if (n > kMaxBytes || !Need(n)) {
            m_ok = false;
            return bytes;
        }
        bytes.assign(m_in.begin() + static_cast<std::ptrdiff_t>(m_pos),
                     m_in.begin() + static_cast<std::ptrdiff_t>(m_pos + n));
        m_pos += n;
        return bytes;
    }
    std::vector<DWORD> Codes() {
        uint32_t n = Count();
        std::vector<DWORD> codes;
        for (uint32_t i = 0; i < n && m_ok; ++i) codes.push_back(U32());
        return codes;
    }
    // A count of items that follow: each takes at least one byte, so it cannot exceed what is left.
    uint32_t Count() {
        uint32_t n = U32();
        if (n > kMaxCount || n > m_in.size() - m_pos) {
            m_ok = false;
            return 0;
        }
        return n;
    }
    bool Magic() {
        if (!Need(sizeof(kMagic)) || std::memcmp(m_in.data(), kMagic, sizeof(kMagic)) != 0) return m_ok = false;
        m_pos += sizeof(kMagic);
        return true;
    }

private:
    bool Need(size_t n) {
        if (!m_ok || m_in.size() - m_pos < n) m_ok = false;
        return m_ok;
    }
    const std::string& m_in;
    size_t m_pos = 0;
    bool m_ok = true;
};

std::string Encode(const State& state) {
    Writer w;
    w.Out().append(kMagic, sizeof(kMagic));
    w.U32(state.nextJobId);
    w.U32(static_cast<uint32_t>(state.printers.size()));
    for (const Printer& p : state.printers) {
        w.Text(p.name);
        w.Text(p.port);
        w.Text(p.driver);
        w.U32(p.attributes);
        w.U32(p.drainLooks);
        w.U32(p.purgeError);
        w.U32(p.purges);
        w.U32(static_cast<uint32_t>(p.data.size()));
        for (const DataKey& key : p.data) {
            w.Text(key.name);
            w.U32(static_cast<uint32_t>(key.values.size()));
            for (const DataValue& v : key.values) {
                w.Text(v.name);
                w.U32(v.type);
                w.Bytes(v.data);
            }
        }
        w.U32(static_cast<uint32_t>(p.jobs.size()));
        for (const Job& j : p.jobs) {
            w.U32(j.id);
            w.Text(j.document);
            w.Text(j.user);
            w.Text(j.machine);
            w.Text(j.datatype);
            w.U32(j.totalPages);
            w.U32(j.purged ? 1 : 0);
            w.U32(j.looksLeft);
            w.U64(j.submitted);
        }
    }
    w.U32(static_cast<uint32_t>(state.drivers.size()));
    for (const Driver& d : state.drivers) {
        for (const std::u16string* t : {&d.name, &d.environment, &d.driverPath, &d.dataFile, &d.configFile, &d.monitor,
                                        &d.hardwareId, &d.manufacturer, &d.provider}) {
            w.Text(*t);
        }
        w.U32(d.version);
        w.U32(d.inUse);
        w.Codes(d.answers);
        w.U32(d.deletions);
    }
    w.U32(static_cast<uint32_t>(state.monitors.size()));
    for (const Monitor& m : state.monitors) {
        w.Text(m.name);
        w.Text(m.environment);
        w.Text(m.dll);
        w.Codes(m.answers);
    }
    w.U32(static_cast<uint32_t>(state.records.size()));
    for (const DiscoveryRecord& r : state.records) {
        w.Text(r.port);
        w.Text(r.serialNumber);
        w.Text(r.modelName);
    }
    w.U32(static_cast<uint32_t>(state.standardPorts.size()));
    for (const StandardPortConfig& c : state.standardPorts) {
        w.Text(c.port);
        w.Text(c.hostAddress);
        w.Text(c.ipAddress);
    }
    return std::move(w.Out());
}

bool Decode(const std::string& bytes, State& state) {
    Reader r(bytes);
    if (!r.Magic()) return false;
    state.nextJobId = r.U32();
    for (uint32_t n = r.Count(), i = 0; i < n && r.Ok(); ++i) {
        Printer p;
        p.name = r.Text();
        p.port = r.Text();
        p.driver = r.Text();
        p.attributes = r.U32();
        p.drainLooks = r.U32();
        p.purgeError = r.U32();
        p.purges = r.U32();
        for (uint32_t keys = r.Count(), k = 0; k < keys && r.Ok(); ++k) {
            DataKey key;
            key.name = r.Text();
            for (uint32_t values = r.Count(), v = 0; v < values && r.Ok(); ++v) {
                DataValue value;
                value.name = r.Text();
                value.type = r.U32();
                value.data = r.Bytes();
                key.values.push_back(std::move(value));
            }
            p.data.push_back(std::move(key));
        }
        for (uint32_t jobs = r.Count(), j = 0; j < jobs && r.Ok(); ++j) {
            Job job;
            job.id = r.U32();
            job.document = r.Text();
            job.user = r.Text();
            job.machine = r.Text();
            job.datatype = r.Text();
            job.totalPages = r.U32();
            job.purged = r.U32() != 0;
            job.looksLeft = r.U32();
            job.submitted = r.U64();
            p.jobs.push_back(std::move(job));
        }
        state.printers.push_back(std::move(p));
    }
    for (uint32_t n = r.Count(), i = 0; i < n && r.Ok(); ++i) {
        Driver d;
        for (std::u16string* t : {&d.name, &d.environment, &d.driverPath, &d.dataFile, &d.configFile, &d.monitor,
                                  &d.hardwareId, &d.manufacturer, &d.provider}) {
            *t = r.Text();
        }
        d.version = r.U32();
        d.inUse = r.U32();
        d.answers = r.Codes();
        d.deletions = r.U32();
        state.drivers.push_back(std::move(d));
    }
    for (uint32_t n = r.Count(), i = 0; i < n && r.Ok(); ++i) {
        Monitor m;
        m.name = r.Text();
        m.environment = r.Text();
        m.dll = r.Text();
        m.answers = r.Codes();
        state.monitors.push_back(std::move(m));
    }
    for (uint32_t n = r.Count(), i = 0; i < n && r.Ok(); ++i) {
        DiscoveryRecord rec;
        rec.port = r.Text();
        rec.serialNumber = r.Text();
        rec.modelName = r.Text();
        state.records.push_back(std::move(rec));
    }
    for (uint32_t n = r.Count(), i = 0; i < n && r.Ok(); ++i) {
        StandardPortConfig config;
        config.port = r.Text();
        config.hostAddress = r.Text();
        config.ipAddress = r.Text();
        state.standardPorts.push_back(std::move(config));
    }
    return r.Ok() && r.AtEnd();
}

// ---- ports.txt ----
std::vector<Port> ParsePorts(const std::string& text) {
    std::vector<Port> ports;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty() || line[0] == '#') continue;
        std::vector<std::string> fields;
        size_t start = 0;
        for (;;) {
            size_t tab = line.find('\t', start);
            fields.push_back(line.substr(start, tab == std::string::npos ? std::string::npos : tab - start));
            if (tab == std::string::npos) break;
            start = tab + 1;
        }
        Port port;
        port.name = plat::Utf8ToUtf16(fields[0]);
        if (fields.size() > 1) {
            port.hasMonitor = true;
            port.monitor = plat::Utf8ToUtf16(fields[1]);
        }
        if (fields.size() > 2) {
            port.hasDescription = true;
            port.description = plat::Utf8ToUtf16(fields[2]);
        }
        if (fields.size() > 3) port.type = static_cast<DWORD>(std::strtoul(fields[3].c_str(), nullptr, 10));
        ports.push_back(std::move(port));
    }
    return ports;
}

std::string FormatPorts(const std::vector<Port>& ports) {
    std::string text;
    for (const Port& port : ports) {
        text += plat::Utf16ToUtf8(port.name);
        // A later field needs the earlier ones written (empty) to keep its column.
        bool type = port.type != 0;
        bool description = port.hasDescription || type;
        if (port.hasMonitor || description) text += "\t" + plat::Utf16ToUtf8(port.monitor);
        if (description) text += "\t" + plat::Utf16ToUtf8(port.description);
        if (type) text += "\t" + std::to_string(port.type);
        text += "\n";
    }
    return text;
}

bool ReadWhole(const std::string& path, std::string& bytes, bool& exists) {
    std::ifstream file(path, std::ios::binary);
    exists = static_cast<bool>(file);
    if (!exists) return true;
    std::ostringstream out;
    out << file.rdbuf();
    bytes = out.str();
    return !file.bad();
}

// Writes through a temporary file and a rename, so a reader never sees half a file.
bool WriteWhole(const std::string& path, const std::string& bytes) {
    std::string temp = path + ".new";
    {
        std::ofstream file(temp, std::ios::binary | std::ios::trunc);
        if (!file) return false;
        file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        if (!file.flush()) return false;
    }
    return std::rename(temp.c_str(), path.c_str()) == 0;
}

class FileLock {
public:
    explicit FileLock(const std::string& path) {
        m_fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        if (m_fd < 0) return;
        while (::flock(m_fd, LOCK_EX) != 0) {
            if (errno != EINTR) {
                ::close(m_fd);
                m_fd = -1;
                return;
            }
        }
    }
    ~FileLock() {
        if (m_fd >= 0) ::close(m_fd);  // closing the description drops the lock
    }
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;
    bool Held() const { return m_fd >= 0; }

private:
    int m_fd = -1;
};

}  // namespace

Printer* State::FindPrinter(std::u16string_view name) {
    return FindIn(printers, [&](const Printer& p) { return plat::EqualsNoCase(p.name, name); });
}

Driver* State::FindDriver(std::u16string_view name, std::u16string_view environment) {
    return FindIn(drivers, [&](const Driver& d) {
        return plat::EqualsNoCase(d.name, name) && plat::EqualsNoCase(d.environment, environment);
    });
}

Monitor* State::FindMonitor(std::u16string_view name) {
    return FindIn(monitors, [&](const Monitor& m) { return plat::EqualsNoCase(m.name, name); });
}

Port* State::FindPort(std::u16string_view name) {
    return FindIn(ports, [&](const Port& p) { return plat::EqualsNoCase(p.name, name); });
}

DiscoveryRecord* State::FindRecord(std::u16string_view port) {
    return FindIn(records, [&](const DiscoveryRecord& r) { return plat::EqualsNoCase(r.port, port); });
}

DWORD Transact(const std::function<DWORD(State&, bool& changed)>& fn) {
    const std::string folder = plat::RootFolder() + "/spooler";
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return ERROR_CANTOPEN;
    FileLock lock(folder + "/lock");
    if (!lock.Held()) return ERROR_CANTOPEN;

    State state;
    std::string bytes;
    bool exists = false;
    if (!ReadWhole(folder + "/state.dat", bytes, exists)) return ERROR_CANTREAD;
    if (exists) {
        if (!Decode(bytes, state)) return ERROR_FILE_CORRUPT;
    } else {
        state.monitors.push_back(Monitor{kLocalMonitor, kEnvironment, u"localspl.dll", {}});
        state.monitors.push_back(Monitor{kStandardMonitor, kEnvironment, u"tcpmon.dll", {}});
    }
    std::string portText;
    if (!ReadWhole(folder + "/ports.txt", portText, exists)) return ERROR_CANTREAD;
    state.ports = ParsePorts(portText);

    bool changed = false;
    DWORD result = fn(state, changed);
    if (changed) {
        if (!WriteWhole(folder + "/state.dat", Encode(state)) ||
            !WriteWhole(folder + "/ports.txt", FormatPorts(state.ports))) {
            return ERROR_CANTWRITE;
        }
    }
    return result;
}

}  // namespace plat::spool
