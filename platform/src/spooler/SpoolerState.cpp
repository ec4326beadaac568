// The spooler's state files under the platform root and the locked transaction over them.
#include "SpoolerState.h"

#include "platform/root.h"
#include "platform/spoolseed.h"
#include "platform/spoolstamp.h"
#include "platform/text.h"

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>
#include <sstream>
#include <type_traits>

#include <fcntl.h>
#include <pthread.h>
#include <sys/file.h>
#include <sys/inotify.h>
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
// The layout is written down once, in the Transfer functions below: each names the fields of one
// record in file order, and the same function writes a record (with a Writer) or reads it back
// (with a Reader).
constexpr char kMagic[8] = {'Q', 'V', 'S', 'P', 'L', '0', '0', '2'};
// Bounds that a damaged file cannot make us exceed.
constexpr uint32_t kMaxCount = 1u << 20;
constexpr uint32_t kMaxBytes = 64u << 20;

class Writer {
public:
    static constexpr bool kWrites = true;

    void Magic() { m_out.append(kMagic, sizeof(kMagic)); }
    void Field(uint32_t v) {
        for (int i = 0; i < 4; ++i) m_out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
    }
    void Field(uint64_t v) {
        Field(static_cast<uint32_t>(v));
        Field(static_cast<uint32_t>(v >> 32));
    }
    void Field(bool v) { Field(static_cast<uint32_t>(v ? 1 : 0)); }
    void Field(const std::u16string& text) {
        Field(static_cast<uint32_t>(text.size()));
        for (char16_t c : text) {
            m_out.push_back(static_cast<char>(c & 0xFF));
            m_out.push_back(static_cast<char>(c >> 8));
        }
    }
    void Field(const std::vector<BYTE>& bytes) {
        Field(static_cast<uint32_t>(bytes.size()));
        m_out.append(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    }
    void Field(const std::vector<DWORD>& codes) {
        Field(static_cast<uint32_t>(codes.size()));
        for (DWORD c : codes) Field(c);
    }
    // A count, then every record.
    template <class T>
    void List(const std::vector<T>& records) {
        Field(static_cast<uint32_t>(records.size()));
        for (const T& record : records) Transfer(*this, record);
    }
    std::string& Out() { return m_out; }

private:
    std::string m_out;
};

// Reads what Writer wrote. A value past the end, or a count or size beyond what is left or the
// bounds above, stops the reader: it is no longer Ok, and every further value reads as empty.
class Reader {
public:
    static constexpr bool kWrites = false;

    explicit Reader(const std::string& in) : m_in(in) {}
    bool Ok() const { return m_ok; }
    bool AtEnd() const { return m_pos == m_in.size(); }
    bool Magic() {
        if (!Need(sizeof(kMagic)) || std::memcmp(m_in.data(), kMagic, sizeof(kMagic)) != 0) return m_ok = false;
        m_pos += sizeof(kMagic);
        return true;
    }
    void Field(uint32_t& v) { v = U32(); }
    void Field(uint64_t& v) {
        uint64_t low = U32();
        v = low | (static_cast<uint64_t>(U32()) << 32);
    }
    void Field(bool& v) { v = U32() != 0; }
    void Field(std::u16string& text) {
        uint32_t n = Count();
        text.clear();
        if (!Need(static_cast<size_t>(n) * 2)) return;
        text.resize(n);
        for (uint32_t i = 0; i < n; ++i) {
            text[i] = static_cast<char16_t>(static_cast<unsigned char>(m_in[m_pos]) |
                                            (static_cast<unsigned char>(m_in[m_pos + 1]) << 8));
            m_pos += 2;
        }
    }
    void Field(std::vector<BYTE>& bytes) {
        uint32_t n = U32();
        bytes.clear();
        if (n > kMaxBytes || !Need(n)) {
            m_ok = false;
            return;
        }
        bytes.assign(m_in.begin() + static_cast<std::ptrdiff_t>(m_pos),
                     m_in.begin() + static_cast<std::ptrdiff_t>(m_pos + n));
        m_pos += n;
    }
    void Field(std::vector<DWORD>& codes) {
        uint32_t n = Count();
        codes.clear();
        for (uint32_t i = 0; i < n && m_ok; ++i) codes.push_back(U32());
    }
    // A count, then every record, read until the count or the first fault.
    template <class T>
    void List(std::vector<T>& records) {
        for (uint32_t n = Count(), i = 0; i < n && m_ok; ++i) {
            T record;
            Transfer(*this, record);
            records.push_back(std::move(record));
        }
    }

private:
    uint32_t U32() {
        if (!Need(4)) return 0;
        uint32_t v = 0;
        for (int i = 0; i < 4; ++i) v |= static_cast<uint32_t>(static_cast<unsigned char>(m_in[m_pos + i])) << (8 * i);
        m_pos += 4;
        return v;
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
    bool Need(size_t n) {
        if (!m_ok || m_in.size() - m_pos < n) m_ok = false;
        return m_ok;
    }
    const std::string& m_in;
    size_t m_pos = 0;
    bool m_ok = true;
};

// A record as a stream sees it: read-only for the Writer, filled in by the Reader.
template <class Stream, class T>
using Record = std::conditional_t<Stream::kWrites, const T, T>;

template <class S>
void Transfer(S& s, Record<S, DataValue>& value) {
    s.Field(value.name);
    s.Field(value.type);
    s.Field(value.data);
}

template <class S>
void Transfer(S& s, Record<S, DataKey>& key) {
    s.Field(key.name);
    s.List(key.values);
}

template <class S>
void Transfer(S& s, Record<S, Job>& job) {
    s.Field(job.id);
    s.Field(job.document);
    s.Field(job.user);
    s.Field(job.machine);
    s.Field(job.datatype);
    s.Field(job.totalPages);
    s.Field(job.purged);
    s.Field(job.looksLeft);
    s.Field(job.submitted);
    s.Field(job.status);
    s.Field(job.spooling);
    s.Field(job.despooling);
    s.Field(job.lastPageEjected);
    s.Field(job.sentToPrinter);
    s.Field(job.pages);
    s.Field(job.size);
}

template <class S>
void Transfer(S& s, Record<S, Printer>& printer) {
    s.Field(printer.name);
    s.Field(printer.port);
    s.Field(printer.driver);
    s.Field(printer.attributes);
    s.Field(printer.drainLooks);
    s.Field(printer.purgeError);
    s.Field(printer.purges);
    s.Field(printer.status);
    s.List(printer.data);
    s.List(printer.jobs);
}

template <class S>
void Transfer(S& s, Record<S, Driver>& driver) {
    for (auto* text : {&driver.name, &driver.environment, &driver.driverPath, &driver.dataFile, &driver.configFile,
                       &driver.monitor, &driver.hardwareId, &driver.manufacturer, &driver.provider}) {
        s.Field(*text);
    }
    s.Field(driver.version);
    s.Field(driver.inUse);
    s.Field(driver.answers);
    s.Field(driver.deletions);
}

template <class S>
void Transfer(S& s, Record<S, Monitor>& monitor) {
    s.Field(monitor.name);
    s.Field(monitor.environment);
    s.Field(monitor.dll);
    s.Field(monitor.answers);
}

template <class S>
void Transfer(S& s, Record<S, DiscoveryRecord>& record) {
    s.Field(record.port);
    s.Field(record.serialNumber);
    s.Field(record.modelName);
}

template <class S>
void Transfer(S& s, Record<S, StandardPortConfig>& config) {
    s.Field(config.port);
    s.Field(config.hostAddress);
    s.Field(config.ipAddress);
    s.Field(config.portNumber);
}

// Everything but the ports, which live in ports.txt.
template <class S>
void Transfer(S& s, Record<S, State>& state) {
    s.Field(state.nextJobId);
    s.List(state.printers);
    s.List(state.drivers);
    s.List(state.monitors);
    s.List(state.records);
    s.List(state.standardPorts);
}

std::string Encode(const State& state) {
    Writer w;
    w.Magic();
    Transfer(w, state);
    return std::move(w.Out());
}

bool Decode(const std::string& bytes, State& state) {
    Reader r(bytes);
    if (!r.Magic()) return false;
    Transfer(r, state);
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
        if (port.hasMonitor || description) text.append("\t").append(plat::Utf16ToUtf8(port.monitor));
        if (description) text.append("\t").append(plat::Utf16ToUtf8(port.description));
        if (type) text.append("\t").append(std::to_string(port.type));
        text += "\n";
    }
    return text;
}

// Into `bytes` (emptied first), straight from the descriptor.
bool ReadWhole(const std::string& path, std::string& bytes, bool& exists) {
    bytes.clear();
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    exists = fd >= 0;
    if (!exists) return errno == ENOENT;
    struct stat info {};
    bool ok = ::fstat(fd, &info) == 0;
    if (ok) bytes.resize(static_cast<size_t>(info.st_size));
    size_t got = 0;
    while (ok) {
        if (got == bytes.size()) bytes.resize(bytes.size() + 4096);  // grown since the fstat
        const ssize_t n = ::read(fd, bytes.data() + got, bytes.size() - got);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            ok = n == 0;
            break;
        }
        got += static_cast<size_t>(n);
    }
    bytes.resize(got);
    ::close(fd);
    return ok;
}

// What a file was when it was read or written: its identity, size, last-write and change times.
// A write (a new file renamed over it) or a hand edit changes it: the change time moves with every
// change of the file's data or status, a time set back by hand (touch -r, cp -p) included, and a
// file put in the name's place (tar x, mv) is another file, or one made since, even where it reuses
// the inode number of the one it replaced.
struct FileStamp {
    bool exists = false;
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    int64_t modified = 0, changed = 0;  // nanoseconds
    bool operator==(const FileStamp&) const = default;
};

FileStamp StampOf(const struct stat& info) {
    FileStamp stamp;
    stamp.exists = true;
    stamp.device = info.st_dev;
    stamp.inode = info.st_ino;
    stamp.size = info.st_size;
    stamp.modified = static_cast<int64_t>(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec;
    stamp.changed = static_cast<int64_t>(info.st_ctim.tv_sec) * 1000000000 + info.st_ctim.tv_nsec;
    return stamp;
}

FileStamp StampOf(const std::string& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) return FileStamp();
    return StampOf(info);
}

// The files under the spooler folder, and the temporary file a save writes before it renames it
// to its file's name.
constexpr std::string_view kStateName = "state.dat", kPortsName = "ports.txt", kLockName = "lock";
constexpr std::string_view kTemporarySuffix = ".new";
std::string FileIn(const std::string& folder, std::string_view name) { return folder + '/' + std::string(name); }
std::string TemporaryOf(std::string_view path) { return std::string(path) + std::string(kTemporarySuffix); }

// Writes through a temporary file and a rename, so a reader never sees half a file. `written` is
// the stamp of the file this call wrote, taken from its own descriptor once it has its name (the
// rename sets its change time): a file another process puts in its place at any time is not taken
// for it.
bool WriteWhole(const std::string& path, const std::string& bytes, FileStamp& written) {
    const std::string temp = TemporaryOf(path);
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) return false;
    bool ok = true;
    for (size_t done = 0; ok && done < bytes.size();) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        ok = n > 0;
        if (ok) done += static_cast<size_t>(n);
    }
    struct stat info {};
    ok = ok && ::rename(temp.c_str(), path.c_str()) == 0 && ::fstat(fd, &info) == 0;
    ::close(fd);
    if (ok) written = StampOf(info);
    return ok;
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
    int Fd() const { return m_fd; }

private:
    int m_fd = -1;
};

}  // namespace

Job* Printer::FindJob(DWORD id) {
    for (Job& job : jobs) {
        if (job.id == id) return &job;
    }
    return nullptr;
}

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

namespace {

// The generation of the root's spooler state: 8 bytes at the start of the lock file, raised by
// every save under the lock. Together with the files' stamps it tells whether the state this
// process decoded last is still the state on disk; the stamps alone could not (a file rewritten
// within the file system's clock tick with the same size may reuse an inode).
uint64_t ReadGeneration(int lockFd) {
    uint64_t generation = 0;
    if (::pread(lockFd, &generation, sizeof generation, 0) != static_cast<ssize_t>(sizeof generation)) return 0;
    return generation;
}

bool WriteGeneration(int lockFd, uint64_t generation) {
    return ::pwrite(lockFd, &generation, sizeof generation, 0) == static_cast<ssize_t>(sizeof generation);
}

// The state this process decoded last, and what it was decoded from. Read and replaced only under
// the root's file lock (which orders the processes and threads) and the mutex (which tells the
// threads of this process so, for the checkers).
struct DecodedState {
    std::mutex lock;
    bool valid = false;
    std::string folder;
    uint64_t generation = 0;
    FileStamp stateFile, portsFile;
    State state;
    // A lock file kept open by this process for reading the generation (never locked: the
    // transactions lock descriptions of their own); -1 when not open.
    int generationFd = -1;
    std::string generationFolder;
    // The kernel's watch of the spooler folder (inotify; -1: none), which queues every change of a
    // file in it (written, made, removed, renamed, its times set) before the call that made it
    // returns, whichever process made it. `watched`: the state was read, or found current by its
    // stamps, after the queue was last emptied, so an empty queue means it is still the root's. A
    // save leaves it unwatched (its own changes are queued): the next reader asks the stamps. A
    // forked child's copy is its parent's: not used. The watch is of the folder, not of its path:
    // `watchDevice` and `watchInode` name the folder it was added on, and it counts only while the
    // path still names that folder (a root moved aside and another put in its place queues nothing
    // in the old root's folder). A folder removed takes its watch (the kernel queues IN_IGNORED, and
    // then nothing more): the descriptor is closed, and the next transaction makes the watch anew.
    // So is one whose queue overflowed: what it dropped may have been that removal.
    int watchFd = -1;
    std::string watchFolder;
    uint64_t watchForks = 0;
    dev_t watchDevice = 0;
    ino_t watchInode = 0;
    bool watched = false;
};

std::atomic<uint64_t> g_forks{0};
void CountFork() { g_forks.fetch_add(1, std::memory_order_relaxed); }

DecodedState& Decoded() {
    static DecodedState* decoded = [] {
        ::pthread_atfork(nullptr, nullptr, &CountFork);
        return new DecodedState();  // used until the process ends
    }();
    return *decoded;
}

// What changes the spooler's files (an open for writing closed without a write, as every
// transaction closes the lock file, is not a change).
constexpr uint32_t kWatchedChanges = IN_MODIFY | IN_ATTRIB | IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO |
                                     IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;

// With decoded.lock held: the watch closed, and the state unwatched.
void CloseWatch(DecodedState& decoded) {
    ::close(decoded.watchFd);
    decoded.watchFd = -1;
    decoded.watched = false;
}

// With decoded.lock held: empties the watch's queue; true when it held a change. A queue that tells
// the watch is gone (IN_IGNORED: its folder removed) closes it, and so does one that overflowed
// (IN_Q_OVERFLOW: the kernel dropped the events after it, which may have told the folder's removal).
bool DrainWatch(DecodedState& decoded) {
    alignas(inotify_event) char buffer[4096];
    bool changed = false;
    for (;;) {
        const ssize_t n = ::read(decoded.watchFd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno != EAGAIN) return true;  // a broken watch tells nothing
        if (n <= 0) return changed;
        changed = true;
        // Whole records only: a read never splits one.
        bool gone = false;  // the watch removed, or the queue overflowed
        for (ssize_t at = 0; at + static_cast<ssize_t>(sizeof(inotify_event)) <= n;) {
            inotify_event event;
            std::memcpy(&event, buffer + at, sizeof event);
            gone = gone || (event.mask & (IN_IGNORED | IN_Q_OVERFLOW)) != 0;
            at += static_cast<ssize_t>(sizeof(inotify_event) + event.len);
        }
        if (gone) {
            CloseWatch(decoded);
            return true;
        }
    }
}

// The device and inode of the folder at the path; false when it cannot be read.
bool FolderIdentity(const std::string& folder, dev_t& device, ino_t& inode) {
    struct stat info {};
    if (::stat(folder.c_str(), &info) != 0) return false;
    device = info.st_dev;
    inode = info.st_ino;
    return true;
}

// With decoded.lock held: whether the path still names the folder the watch was added on.
bool WatchesItsPath(const DecodedState& decoded, const std::string& folder) {
    dev_t device = 0;
    ino_t inode = 0;
    return FolderIdentity(folder, device, inode) && device == decoded.watchDevice && inode == decoded.watchInode;
}

// With decoded.lock held, before the state is read: the folder watched, its queue emptied (what it
// held is asked of the stamps). A watch of another folder, of the parent process, gone with its
// folder or no longer of the folder at the path is made anew; one whose folder was changed at its
// path while it was added (not the same folder before and after) is not kept, and the state is
// then read from its files.
void ArmWatch(DecodedState& decoded, const std::string& folder) {
    decoded.watched = false;
    const uint64_t forks = g_forks.load(std::memory_order_relaxed);
    if (decoded.watchFd >= 0 && (decoded.watchFolder != folder || decoded.watchForks != forks)) CloseWatch(decoded);
    if (decoded.watchFd >= 0) DrainWatch(decoded);
    if (decoded.watchFd >= 0 && !WatchesItsPath(decoded, folder)) CloseWatch(decoded);
    if (decoded.watchFd < 0) {
        dev_t device = 0;
        ino_t inode = 0;
        if (!FolderIdentity(folder, device, inode)) return;
        const int fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        if (fd < 0) return;
        decoded.watchFd = fd;
        decoded.watchFolder = folder;
        decoded.watchForks = forks;
        decoded.watchDevice = device;
        decoded.watchInode = inode;
        if (::inotify_add_watch(fd, folder.c_str(), kWatchedChanges) < 0 || !WatchesItsPath(decoded, folder)) {
            CloseWatch(decoded);
        }
    }
}

std::atomic<uint64_t> g_decodes{0};

std::atomic<bool> g_keepDecoded{true};

}  // namespace

namespace {

// One transaction: the root's file lock, and the decoded state, current on return. The reader or
// writer runs inside it.
class Transaction {
public:
    Transaction()
        : m_folder(plat::RootFolder() + "/spooler"), m_statePath(FileIn(m_folder, kStateName)),
          m_portsPath(FileIn(m_folder, kPortsName)) {}

    // ERROR_SUCCESS with the lock held and Decoded().state current.
    DWORD Begin() {
        m_lock.emplace(FileIn(m_folder, kLockName));
        if (!m_lock->Held()) {
            // The first call on a root makes the folder.
            if (::mkdir(m_folder.c_str(), 0700) != 0 && errno != EEXIST) return ERROR_CANTOPEN;
            m_lock.reset();
            m_lock.emplace(FileIn(m_folder, kLockName));
            if (!m_lock->Held()) return ERROR_CANTOPEN;
        }
        m_guard.emplace(Decoded().lock);
        DecodedState& decoded = Decoded();
        // In this order: the watch's queue emptied, then the generation and the stamps read, then the
        // files: a change made after the watch was armed is queued for the next call, whatever it
        // read.
        if (g_keepDecoded) ArmWatch(decoded, m_folder);
        m_generation = ReadGeneration(m_lock->Fd());
        const FileStamp stateStamp = StampOf(m_statePath), portsStamp = StampOf(m_portsPath);
        // Unchanged since this process read or saved it: no file is read or decoded again.
        if (g_keepDecoded && decoded.valid && decoded.folder == m_folder &&
            decoded.generation == m_generation && decoded.stateFile == stateStamp && decoded.portsFile == portsStamp) {
            decoded.watched = decoded.watchFd >= 0;
            return ERROR_SUCCESS;
        }
        decoded.valid = false;
        g_decodes.fetch_add(1, std::memory_order_relaxed);
        decoded.state = State();
        State& state = decoded.state;
        std::string bytes;
        bool exists = false;
        if (!ReadWhole(m_statePath, bytes, exists)) return ERROR_CANTREAD;
        if (exists) {
            if (!Decode(bytes, state)) return ERROR_FILE_CORRUPT;
        } else {
            state.monitors.push_back(Monitor{kLocalMonitor, kEnvironment, u"localspl.dll", {}});
            state.monitors.push_back(Monitor{kStandardMonitor, kEnvironment, u"tcpmon.dll", {}});
        }
        std::string portText;
        if (!ReadWhole(m_portsPath, portText, exists)) return ERROR_CANTREAD;
        state.ports = ParsePorts(portText);
        decoded.folder = m_folder;
        decoded.generation = m_generation;
        decoded.stateFile = stateStamp;
        decoded.portsFile = portsStamp;
        decoded.valid = true;
        decoded.watched = g_keepDecoded && decoded.watchFd >= 0;
        return ERROR_SUCCESS;
    }

    // Saves a changed state, which then becomes the decoded one, stamped as this save wrote it: the
    // next call reads and decodes nothing of it again while the stamps are as the save left them.
    DWORD Save(State&& state) {
        DecodedState& decoded = Decoded();
        decoded.valid = false;
        decoded.watched = false;  // the save's own changes are queued: the next reader asks the stamps
        FileStamp stateStamp, portsStamp;
        if (!WriteWhole(m_statePath, Encode(state), stateStamp) ||
            !WriteWhole(m_portsPath, FormatPorts(state.ports), portsStamp) ||
            !WriteGeneration(m_lock->Fd(), m_generation + 1)) {
            return ERROR_CANTWRITE;
        }
        decoded.generation = m_generation + 1;
        decoded.stateFile = stateStamp;
        decoded.portsFile = portsStamp;
        decoded.state = std::move(state);
        decoded.valid = true;
        return ERROR_SUCCESS;
    }

private:
    const std::string m_folder, m_statePath, m_portsPath;
    std::optional<FileLock> m_lock;
    std::optional<std::lock_guard<std::mutex>> m_guard;  // after the file lock, released before it
    uint64_t m_generation = 0;
};

}  // namespace

DWORD Transact(const std::function<DWORD(State&, bool& changed)>& fn) {
    Transaction transaction;
    if (DWORD error = transaction.Begin()) return error;
    // The function works on its own copy: what it changes without saying so is not kept.
    State state = Decoded().state;
    bool changed = false;
    DWORD result = fn(state, changed);
    if (changed) {
        if (DWORD error = transaction.Save(std::move(state))) return error;
    }
    return result;
}

void KeepDecodedState(bool keep) { g_keepDecoded = keep; }

uint64_t DecodedStateReads() { return g_decodes.load(std::memory_order_relaxed); }

namespace {

// With decoded.lock held: whether the state decoded last is still the root's, asked without the
// root's file lock: of the watch, whose queue is empty while nothing changed since the state was
// read; without one, the generation (read from the lock file, kept open) and the files' stamps as
// they were decoded. A save under way in another process either has not raised the generation
// and renamed its files yet (the old state is still the current one) or has: then they differ.
bool StillCurrent(DecodedState& decoded, const std::string& folder) {
    if (!g_keepDecoded || !decoded.valid || decoded.folder != folder) return false;
    if (decoded.watched && decoded.watchFolder == folder &&
        decoded.watchForks == g_forks.load(std::memory_order_relaxed)) {
        // The queue first, then the folder at the path: a root moved aside takes its folder and the
        // watch with it, and queues nothing there.
        if (!DrainWatch(decoded) && WatchesItsPath(decoded, folder)) return true;
        decoded.watched = false;
        return false;
    }
    if (decoded.generationFd >= 0 && decoded.generationFolder != folder) {
        ::close(decoded.generationFd);
        decoded.generationFd = -1;
    }
    if (decoded.generationFd < 0) {
        decoded.generationFd = ::open(FileIn(folder, kLockName).c_str(), O_RDONLY | O_CLOEXEC);
        if (decoded.generationFd < 0) return false;
        decoded.generationFolder = folder;
    }
    ArmWatch(decoded, folder);  // before the look: a change from here on is queued
    const bool current = ReadGeneration(decoded.generationFd) == decoded.generation &&
                         StampOf(FileIn(folder, kStateName)) == decoded.stateFile &&
                         StampOf(FileIn(folder, kPortsName)) == decoded.portsFile;
    decoded.watched = current && decoded.watchFd >= 0;
    return current;
}

}  // namespace

ChangeStamp SpoolerChangeStamp() {
    ChangeStamp stamp;
    stamp.folder = plat::RootFolder() + "/spooler";
    const int fd = ::open(FileIn(stamp.folder, kLockName).c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return stamp;
    stamp.generation = ReadGeneration(fd);
    ::close(fd);
    const FileStamp state = StampOf(FileIn(stamp.folder, kStateName)),
                    ports = StampOf(FileIn(stamp.folder, kPortsName));
    stamp.stateDevice = state.device;
    stamp.stateInode = state.inode;
    stamp.stateSize = state.size;
    stamp.stateModified = state.modified;
    stamp.stateChanged = state.changed;
    stamp.portsDevice = ports.device;
    stamp.portsInode = ports.inode;
    stamp.portsSize = ports.size;
    stamp.portsModified = ports.modified;
    stamp.portsChanged = ports.changed;
    stamp.valid = true;
    return stamp;
}

DWORD Transact(const std::function<DWORD(const State&)>& fn) {
    {
        // A reader of an unchanged state takes no file lock.
        DecodedState& decoded = Decoded();
        std::lock_guard<std::mutex> guard(decoded.lock);
        if (StillCurrent(decoded, plat::RootFolder() + "/spooler")) return fn(decoded.state);
    }
    Transaction transaction;
    if (DWORD error = transaction.Begin()) return error;
    return fn(Decoded().state);
}

}  // namespace plat::spool
