// The spooler host's side of the jobs (joining the root's hosts; taking, reading, ending and
// giving back jobs) and what a test reads of them (platform/spoolseed.h).
#include "platform/spoolseed.h"

#include "SpoolerState.h"

#include "platform/root.h"
#include "platform/text.h"

#include <cerrno>
#include <cstdio>
#include <map>
#include <mutex>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace plat::spool {

namespace {

// The status bits a try of the job leaves: a job given back to the queue loses them.
constexpr DWORD kTryBits = JOB_STATUS_ERROR | JOB_STATUS_PAPEROUT | JOB_STATUS_PRINTING;

// Gives the job back to the queue, to be printed again from its start; a deleted one leaves with
// its spool file instead. False when it left.
bool GiveBack(Printer& printer, Job& job) {
    job.despooling = false;
    if (job.purged && !job.spooling) {
        const DWORD id = job.id;
        std::erase_if(printer.jobs, [&](const Job& j) { return j.id == id; });
        std::remove(SpoolFilePath(id).c_str());
        return false;
    }
    job.status &= ~kTryBits;
    job.sentToPrinter = false;
    job.lastPageEjected = false;
    return true;
}

// This process's descriptions of the roots' "hosts" files, by spooler folder, each with its lock
// (shared) held until the process ends: open for as long as the process lives. Each hold has a
// number of its own (from 1), so that a caller tells a root joined anew from the one it joined.
struct HostsHolds {
    struct Hold {
        int fd = -1;
        uint64_t number = 0;
    };
    std::mutex lock;
    std::map<std::string, Hold> files;
    uint64_t holds = 0;  // holds made so far
};

HostsHolds& Holds() {
    static HostsHolds* holds = new HostsHolds();  // used until the process ends
    return *holds;
}

// An open-file-description lock on the whole file: its description's own, whatever else the
// process holds, and converted from exclusive to shared in one step. 0 or the errno.
int LockHosts(int fd, short type, bool wait) {
    struct flock lock {};
    lock.l_type = type;
    lock.l_whence = SEEK_SET;
    while (::fcntl(fd, wait ? F_OFD_SETLKW : F_OFD_SETLK, &lock) != 0) {
        if (errno != EINTR) return errno;
    }
    return 0;
}

// Whether the two descriptions' files are one (a root removed and made again has another: the held
// description keeps its file's inode in use, so a new file never bears its number).
bool SameFile(int a, int b) {
    struct stat first {}, second {};
    return ::fstat(a, &first) == 0 && ::fstat(b, &second) == 0 && first.st_dev == second.st_dev &&
           first.st_ino == second.st_ino;
}

// Whether the description is of the file the path names now; false also when the path cannot be
// looked at (the root moved away for a while, or its folder unreadable), which tells nothing.
bool NamedBy(int fd, const std::string& path) {
    struct stat held {}, named {};
    return ::fstat(fd, &held) == 0 && ::stat(path.c_str(), &named) == 0 && held.st_dev == named.st_dev &&
           held.st_ino == named.st_ino;
}

}  // namespace

DWORD JoinHosts(std::vector<SpooledJob>& givenBack, uint64_t* hold) {
    givenBack.clear();
    if (hold) *hold = 0;
    const std::string folder = plat::RootFolder() + "/spooler", path = folder + "/hosts";
    HostsHolds& holds = Holds();
    std::lock_guard<std::mutex> guard(holds.lock);
    auto held = holds.files.find(folder);
    if (held != holds.files.end() && NamedBy(held->second.fd, path)) {
        if (hold) *hold = held->second.number;
        return ERROR_SUCCESS;
    }
    // The hold is let go only for another file at the path: while the root cannot be looked at, or
    // the file opened is the one held, the root is the one joined.
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return ERROR_CANTOPEN;
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) return ERROR_CANTOPEN;
    if (held != holds.files.end()) {
        if (SameFile(fd, held->second.fd)) {
            ::close(fd);
            if (hold) *hold = held->second.number;
            return ERROR_SUCCESS;
        }
        ::close(held->second.fd);
        holds.files.erase(held);
    }
    const int alone = LockHosts(fd, F_WRLCK, false);
    if (alone == 0) {
        // No other host runs on the root: what is left taken or in error, hosts that have ended left.
        const DWORD error = Transact([&](State& state, bool& changed) -> DWORD {
            for (Printer& printer : state.printers) {
                std::vector<DWORD> left;
                for (const Job& job : printer.jobs) {
                    if (job.despooling || (job.status & JOB_STATUS_ERROR)) left.push_back(job.id);
                }
                for (DWORD id : left) {
                    Job* job = printer.FindJob(id);
                    if (GiveBack(printer, *job)) {
                        givenBack.push_back(
                            SpooledJob{job->id, printer.name, printer.port, job->document, job->datatype, job->size});
                    }
                    changed = true;
                }
            }
            return ERROR_SUCCESS;
        });
        if (error) {
            givenBack.clear();
            ::close(fd);  // nothing held: the next call tries again from the start
            return error;
        }
    } else if (alone != EAGAIN && alone != EACCES) {
        ::close(fd);
        return ERROR_LOCK_VIOLATION;
    }
    // Shared from here on (a host that gives back meanwhile is waited for).
    if (LockHosts(fd, F_RDLCK, true) != 0) {
        givenBack.clear();
        ::close(fd);
        return ERROR_LOCK_VIOLATION;
    }
    const uint64_t number = ++holds.holds;
    holds.files.emplace(folder, HostsHolds::Hold{fd, number});
    if (hold) *hold = number;
    return ERROR_SUCCESS;
}

DWORD TakeNextJob(const std::u16string& printerName, SpooledJob& taken) {
    return Transact([&](State& state, bool& changed) -> DWORD {
        const Job* oldest = nullptr;
        Printer* owner = nullptr;
        for (Printer& printer : state.printers) {
            if (!printerName.empty() && !plat::EqualsNoCase(printer.name, printerName)) continue;
            for (Job& job : printer.jobs) {
                if (job.spooling || job.despooling || job.purged) continue;
                if (job.status & (JOB_STATUS_PAUSED | JOB_STATUS_ERROR)) continue;
                if (!oldest || job.id < oldest->id) {
                    oldest = &job;
                    owner = &printer;
                }
            }
        }
        if (!oldest) return ERROR_NO_MORE_ITEMS;
        Job* job = owner->FindJob(oldest->id);
        job->despooling = true;
        taken = SpooledJob{job->id, owner->name, owner->port, job->document, job->datatype, job->size};
        changed = true;
        return ERROR_SUCCESS;
    });
}

JobData::~JobData() {
    if (m_fd >= 0) ::close(m_fd);
}

DWORD JobData::Open(DWORD jobId) {
    if (m_fd >= 0) ::close(m_fd);
    m_fd = ::open(SpoolFilePath(jobId).c_str(), O_RDONLY | O_CLOEXEC);
    return m_fd >= 0 ? ERROR_SUCCESS : ERROR_FILE_NOT_FOUND;
}

DWORD JobData::Read(DWORD maxBytes, std::vector<BYTE>& data) {
    data.resize(maxBytes);
    size_t got = 0;
    while (m_fd >= 0 && got < maxBytes) {
        const ssize_t n = ::read(m_fd, data.data() + got, maxBytes - got);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            data.clear();
            return ERROR_READ_FAULT;
        }
        if (n == 0) break;
        got += size_t(n);
    }
    data.resize(got);
    return m_fd >= 0 ? ERROR_SUCCESS : ERROR_INVALID_HANDLE;
}

DWORD FinishJob(const std::u16string& printerName, DWORD jobId) {
    return Transact([&](State& state, bool& changed) -> DWORD {
        Printer* printer = state.FindPrinter(printerName);
        if (!printer) return ERROR_INVALID_PRINTER_NAME;
        changed = std::erase_if(printer->jobs, [&](const Job& job) { return job.id == jobId; }) > 0;
        std::remove(SpoolFilePath(jobId).c_str());
        return ERROR_SUCCESS;
    });
}

DWORD FailJob(const std::u16string& printerName, DWORD jobId) {
    return Transact([&](State& state, bool& changed) -> DWORD {
        Printer* printer = state.FindPrinter(printerName);
        if (!printer) return ERROR_INVALID_PRINTER_NAME;
        Job* job = printer->FindJob(jobId);
        if (!job) return ERROR_INVALID_PARAMETER;
        job->despooling = false;
        if (job->purged) {
            std::erase_if(printer->jobs, [&](const Job& j) { return j.id == jobId; });
            std::remove(SpoolFilePath(jobId).c_str());
        } else {
            job->status |= JOB_STATUS_ERROR;
        }
        changed = true;
        return ERROR_SUCCESS;
    });
}

DWORD GiveBackJob(const std::u16string& printerName, DWORD jobId) {
    return Transact([&](State& state, bool& changed) -> DWORD {
        Printer* printer = state.FindPrinter(printerName);
        if (!printer) return ERROR_INVALID_PRINTER_NAME;
        Job* job = printer->FindJob(jobId);
        if (!job) return ERROR_INVALID_PARAMETER;
        GiveBack(*printer, *job);
        changed = true;
        return ERROR_SUCCESS;
    });
}

DWORD GetJobRecord(const std::u16string& printerName, DWORD jobId, JobRecord& record) {
    return Transact([&](const State& state) -> DWORD {
        const Printer* printer = state.FindPrinter(printerName);
        if (!printer) return ERROR_INVALID_PRINTER_NAME;
        const Job* job = printer->FindJob(jobId);
        if (!job) return ERROR_INVALID_PARAMETER;
        record = JobRecord{JobStatusOf(*job), job->lastPageEjected, job->sentToPrinter, job->pages, job->size,
                           job->document};
        return ERROR_SUCCESS;
    });
}

DWORD GetPrinterStatusValue(const std::u16string& printerName, DWORD& status) {
    return Transact([&](const State& state) -> DWORD {
        const Printer* printer = state.FindPrinter(printerName);
        if (!printer) return ERROR_INVALID_PRINTER_NAME;
        status = printer->status;
        return ERROR_SUCCESS;
    });
}

}  // namespace plat::spool
