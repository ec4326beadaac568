// Print jobs: the job calls (GetJobW, SetJobW), printing from an application into a spool file
// (StartDocPrinterW ... EndDocPrinter), the printer's status (level 2, PRINTER_CONTROL_SET_STATUS)
// and adding a monitor.
#include <windows.h>

#include "SpoolerHandles.h"
#include "SpoolerState.h"

#include "platform/paths.h"
#include "platform/root.h"
#include "platform/text.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>

#include <sys/stat.h>

namespace plat::spool {

namespace {

// A single job's spool file is capped at 1 GiB. WritePrinter refuses a write that would take the
// size past this with ERROR_DISK_FULL.
constexpr uint64_t kMaxSpoolBytes = 1ull << 30;
// The Status bits that only the spooler changes: a monitor's level-1 SetJobW keeps them as they are.
constexpr DWORD kSpoolerOwnedBits = JOB_STATUS_DELETING | JOB_STATUS_SPOOLING | JOB_STATUS_PRINTED |
                                    JOB_STATUS_DELETED | JOB_STATUS_COMPLETE | JOB_STATUS_RESTART;

// Sets the thread's last error and returns FALSE, which is how the BOOL calls fail.
BOOL Fail(DWORD error) {
    SetLastError(error);
    return FALSE;
}

// Returns null unless the handle is known and was opened on a printer. Callers report any other
// handle as ERROR_INVALID_HANDLE.
std::shared_ptr<SpoolHandle> PrinterHandle(HANDLE handle) {
    auto h = LookupSpoolHandle(handle);
    return h && h->type == SpoolHandle::Type::Printer ? h : nullptr;
}

// Drops the job from the printer and deletes its spool file. The result of std::remove is not
// checked, so a file that is already gone makes no difference.
void RemoveJob(Printer& printer, DWORD id) {
    std::erase_if(printer.jobs, [&](const Job& job) { return job.id == id; });
    std::remove(SpoolFilePath(id).c_str());
}

// The document a printer handle is spooling: its job id, kept beside the (immutable) handle
// object. An entry is the handle's only while the handle object lives.
class OpenDocuments {
public:
    // Entries are keyed by address, and a later handle object may reuse a dead one's address. The
    // weak owner must therefore be this very object; otherwise the stale entry is erased and 0,
    // meaning no document, is returned.
    DWORD Get(const std::shared_ptr<SpoolHandle>& handle) {
        std::lock_guard<std::mutex> lock(m_lock);
        auto it = m_docs.find(handle.get());
        if (it == m_docs.end()) return 0;
        if (it->second.owner.lock() != handle) {
            m_docs.erase(it);
            return 0;
        }
        return it->second.job;
    }
    void Set(const std::shared_ptr<SpoolHandle>& handle, DWORD job) {
        std::lock_guard<std::mutex> lock(m_lock);
        // Every Set first drops entries whose handle object has died, so handles released in the
        // middle of a document do not pile up.
        std::erase_if(m_docs, [](const auto& entry) { return entry.second.owner.expired(); });
        // A job of 0 means the document has ended and the handle's entry goes.
        if (job == 0) {
            m_docs.erase(handle.get());
        } else {
            m_docs[handle.get()] = Entry{handle, job};
        }
    }

private:
    struct Entry {
        std::weak_ptr<SpoolHandle> owner;
        DWORD job = 0;
    };
    std::mutex m_lock;
    // The map holds only weak references, so it never keeps a handle object alive.
    std::map<const SpoolHandle*, Entry> m_docs;
};

OpenDocuments& Documents() {
    static OpenDocuments* documents = new OpenDocuments;  // lives as long as the process
    return *documents;
}

// Fills one JOB_INFO_1W whose strings are stored by the Packer. The position is the job's 1-based
// place in the printer's queue.
void FillJob1(Packer& p, const Printer& printer, const Job& job, DWORD position) {
    JOB_INFO_1W info{};
    info.JobId = job.id;
    info.pPrinterName = p.Put(printer.name);
    info.pMachineName = p.Put(job.machine);
    info.pUserName = p.Put(job.user);
    info.pDocument = p.Put(job.document);
    info.pDatatype = p.Put(job.datatype);
    info.Status = JobStatusOf(job);
    // Priority is fixed at 1 and PagesPrinted at 0. TotalPages counts the pages ended with
    // EndPagePrinter.
    info.Priority = 1;
    info.Position = position;
    info.TotalPages = job.totalPages;
    info.PagesPrinted = 0;
    // The 64-bit submit time is split into FILETIME halves. For example, 0x0000000100000002 gives
    // a low part of 2 and a high part of 1.
    FILETIME ft{static_cast<DWORD>(job.submitted), static_cast<DWORD>(job.submitted >> 32)};
    FileTimeToSystemTime(&ft, &info.Submitted);
    p.Record(0, info);
}

// Only a null pointer takes the fallback. An empty string stays empty, so a pDatatype of "" stays
// "" rather than becoming "RAW".
std::u16string TextOr(LPCWSTR text, const char16_t* fallback) {
    return text ? std::u16string(text) : std::u16string(fallback);
}

}  // namespace

// The stored bits are reported together with those derived from flags: deleting while purged,
// spooling while an application writes, and printing while a host despools.
DWORD JobStatusOf(const Job& job) {
    DWORD status = job.status;
    if (job.purged) status |= JOB_STATUS_DELETING;
    if (job.spooling) status |= JOB_STATUS_SPOOLING;
    if (job.despooling) status |= JOB_STATUS_PRINTING;
    return status;
}

// StartDocPrinterW creates this file empty and WritePrinter appends to it. RemoveJob and the
// host's job calls delete it.
std::string SpoolFilePath(DWORD jobId) { return plat::RootFolder() + "/spooler/jobs/" + std::to_string(jobId) + ".spl"; }

// An unknown printer fails with ERROR_INVALID_PRINTER_NAME. Otherwise the result is PackRecords'
// own, which also covers a buffer that is too small.
BOOL GetPrinter2(const std::u16string& name, LPBYTE buffer, DWORD cbBuf, LPDWORD pcbNeeded) {
    BOOL ok = FALSE;
    DWORD error = Transact([&](const State& state) -> DWORD {
        const Printer* printer = state.FindPrinter(name);
        if (!printer) return ERROR_INVALID_PRINTER_NAME;
        ok = PackRecords(
            1, sizeof(PRINTER_INFO_2W),
            [&](Packer& p) {
                PRINTER_INFO_2W info{};
                info.pPrinterName = p.Put(printer->name);
                info.pPortName = p.Put(printer->port);
                info.pDriverName = p.Put(printer->driver);
                // The print processor and datatype reported are fixed, whatever the jobs use.
                info.pPrintProcessor = p.Put(u"winprint");
                info.pDatatype = p.Put(u"RAW");
                info.Attributes = printer->attributes;
                info.Priority = 1;
                info.Status = printer->status;
                info.cJobs = static_cast<DWORD>(printer->jobs.size());
                p.Record(0, info);
            },
            buffer, cbBuf, pcbNeeded, nullptr);
        return ERROR_SUCCESS;
    });
    if (error) return Fail(error);
    return ok;
}

BOOL SetPrinterStatus(const std::u16string& name, DWORD status) {
    DWORD error = Transact([&](State& state, bool& changed) -> DWORD {
        Printer* printer = state.FindPrinter(name);
        if (!printer) return ERROR_INVALID_PRINTER_NAME;
        // The change is reported only when the value differs, so setting the same status again
        // counts as no change.
        changed = printer->status != status;
        printer->status = status;
        return ERROR_SUCCESS;
    });
    if (error) return Fail(error);
    return TRUE;
}

}  // namespace plat::spool

using namespace plat::spool;

BOOL GetJobW(HANDLE hPrinter, DWORD JobId, DWORD Level, LPBYTE pJob, DWORD cbBuf, LPDWORD pcbNeeded) {
    auto handle = PrinterHandle(hPrinter);
    if (!handle) return Fail(ERROR_INVALID_HANDLE);
    // A null buffer is allowed only together with cbBuf 0, the way a caller asks for the needed
    // size.
    if (!pcbNeeded || (!pJob && cbBuf != 0)) return Fail(ERROR_INVALID_PARAMETER);
    if (Level != 1) return Fail(ERROR_INVALID_LEVEL);
    BOOL ok = FALSE;
    DWORD error = Transact([&](const State& state) -> DWORD {
        const Printer* printer = state.FindPrinter(handle->name);
        if (!printer) return ERROR_INVALID_PRINTER_NAME;
        const Job* job = printer->FindJob(JobId);
        if (!job) return ERROR_INVALID_PARAMETER;
        // The position is derived from the job's index in the vector. For example, the third job
        // queued gives 3.
        const DWORD position = static_cast<DWORD>(job - printer->jobs.data()) + 1;
        ok = PackRecords(1, sizeof(JOB_INFO_1W), [&](Packer& p) { FillJob1(p, *printer, *job, position); }, pJob,
                         cbBuf, pcbNeeded, nullptr);
        return ERROR_SUCCESS;
    });
    if (error) return Fail(error);
    return ok;
}

BOOL SetJobW(HANDLE hPrinter, DWORD JobId, DWORD Level, LPBYTE pJob, DWORD Command) {
    auto handle = PrinterHandle(hPrinter);
    if (!handle) return Fail(ERROR_INVALID_HANDLE);
    if (Level != 0 && Level != 1) return Fail(ERROR_INVALID_LEVEL);
    if (Level == 0 && Command == 0) return Fail(ERROR_INVALID_PARAMETER);
    // Level 0 carries a command in Command. Level 1 carries a JOB_INFO_1W in pJob, and Command
    // must then be 0.
    if (Level == 1 && (!pJob || Command != 0)) return Fail(ERROR_INVALID_PARAMETER);
    JOB_INFO_1W record{};
    // The record is copied out of the caller's buffer before the transaction, and only its JobId
    // and Status are used.
    if (Level == 1) std::memcpy(&record, pJob, sizeof(record));
    DWORD error = Transact([&](State& state, bool& changed) -> DWORD {
            Printer* printer = state.FindPrinter(handle->name);
            if (!printer) return ERROR_INVALID_PRINTER_NAME;
            Job* job = printer->FindJob(JobId);
            if (!job) return ERROR_INVALID_PARAMETER;
            changed = true;
            if (Level == 1) {
                if (record.JobId != JobId) return ERROR_INVALID_PARAMETER;
                // Only bits outside kSpoolerOwnedBits come from the record. For example, a job at
                // SPOOLING|PAUSED given a record Status of 0 ends at SPOOLING, with the pause
                // cleared.
                job->status = (job->status & kSpoolerOwnedBits) | (record.Status & ~kSpoolerOwnedBits);
                return ERROR_SUCCESS;
            }
            switch (Command) {
            case JOB_CONTROL_CANCEL:
            case JOB_CONTROL_DELETE:
                job->purged = true;
                job->looksLeft = kNever;  // leaves when its printing or spooling ends
                // A job that no one is spooling or printing is removed now together with its file.
                if (!job->despooling && !job->spooling) RemoveJob(*printer, JobId);
                return ERROR_SUCCESS;
            case JOB_CONTROL_PAUSE: job->status |= JOB_STATUS_PAUSED; return ERROR_SUCCESS;
            case JOB_CONTROL_RESUME: job->status &= ~JOB_STATUS_PAUSED; return ERROR_SUCCESS;
            // RESTART is one of the spooler-owned bits, so a level-1 record cannot clear it.
            case JOB_CONTROL_RESTART: job->status |= JOB_STATUS_RESTART; return ERROR_SUCCESS;
            case JOB_CONTROL_SENT_TO_PRINTER: job->sentToPrinter = true; return ERROR_SUCCESS;
            case JOB_CONTROL_LAST_PAGE_EJECTED: job->lastPageEjected = true; return ERROR_SUCCESS;
            // An unknown command reports no change and fails.
            default: changed = false; return ERROR_INVALID_PARAMETER;
            }
        });
    if (error) return Fail(error);
    return TRUE;
}

// Returns the new job id, or 0 with the last error set. A handle can spool only one document at a
// time.
DWORD StartDocPrinterW(HANDLE hPrinter, DWORD Level, LPBYTE pDocInfo) {
    auto handle = PrinterHandle(hPrinter);
    if (!handle) {
        SetLastError(ERROR_INVALID_HANDLE);
        return 0;
    }
    if (Level != 1) {
        SetLastError(ERROR_INVALID_LEVEL);
        return 0;
    }
    if (!pDocInfo) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    // A handle already spooling a document gets ERROR_INVALID_PRINTER_STATE, and no second job is
    // made.
    if (Documents().Get(handle) != 0) {
        SetLastError(ERROR_INVALID_PRINTER_STATE);
        return 0;
    }
    const auto* doc = reinterpret_cast<const DOC_INFO_1W*>(pDocInfo);
    // The caller's strings are copied before the transaction. A null name becomes empty and a null
    // datatype becomes "RAW".
    const std::u16string document = TextOr(doc->pDocName, u"");
    const std::u16string datatype = TextOr(doc->pDatatype, u"RAW");
    DWORD id = 0;
    DWORD error = Transact([&](State& state, bool& changed) -> DWORD {
        Printer* printer = state.FindPrinter(handle->name);
        if (!printer) return ERROR_INVALID_PRINTER_NAME;
        const std::string folder = plat::RootFolder() + "/spooler/jobs";
        // The jobs folder is made readable by its owner only, and an existing folder is accepted.
        if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return ERROR_CANTWRITE;
        Job job;
        // Each new job takes the next id from the shared state's counter.
        job.id = state.nextJobId++;
        job.document = document;
        job.datatype = datatype;
        job.user = plat::ProfileUserName();
        job.machine = u"\\\\localhost";
        job.spooling = true;
        FILETIME now{};
        GetSystemTimeAsFileTime(&now);
        job.submitted = (static_cast<uint64_t>(now.dwHighDateTime) << 32) | now.dwLowDateTime;
        // The spool file is created empty now, replacing any file left under the same name, so
        // later appends find it.
        FILE* file = std::fopen(SpoolFilePath(job.id).c_str(), "wb");
        if (!file) return ERROR_CANTWRITE;
        std::fclose(file);
        id = job.id;
        printer->jobs.push_back(std::move(job));
        changed = true;
        return ERROR_SUCCESS;
    });
    if (error) {
        SetLastError(error);
        return 0;
    }
    // The handle is tied to the job only after the transaction has succeeded, so a failed start
    // leaves the handle free.
    Documents().Set(handle, id);
    return id;
}

BOOL StartPagePrinter(HANDLE hPrinter) {
    auto handle = PrinterHandle(hPrinter);
    if (!handle) return Fail(ERROR_INVALID_HANDLE);
    // A page needs an open document and nothing more. Pages are counted in EndPagePrinter.
    if (Documents().Get(handle) == 0) return Fail(ERROR_SPL_NO_STARTDOC);
    return TRUE;
}

BOOL EndPagePrinter(HANDLE hPrinter) {
    auto handle = PrinterHandle(hPrinter);
    if (!handle) return Fail(ERROR_INVALID_HANDLE);
    const DWORD id = Documents().Get(handle);
    if (id == 0) return Fail(ERROR_SPL_NO_STARTDOC);
    DWORD error = Transact([&](State& state, bool& changed) -> DWORD {
        Printer* printer = state.FindPrinter(handle->name);
        Job* job = printer ? printer->FindJob(id) : nullptr;
        // If the job was removed in the meantime, the page is not counted and the call still
        // succeeds.
        if (!job) return ERROR_SUCCESS;
        ++job->pages;
        // TotalPages follows the count, so GetJobW reports the pages ended so far.
        job->totalPages = job->pages;
        changed = true;
        return ERROR_SUCCESS;
    });
    if (error) return Fail(error);
    return TRUE;
}

BOOL WritePrinter(HANDLE hPrinter, LPVOID pBuf, DWORD cbBuf, LPDWORD pcWritten) {
    auto handle = PrinterHandle(hPrinter);
    if (!handle) return Fail(ERROR_INVALID_HANDLE);
    if (!pcWritten || (!pBuf && cbBuf != 0)) return Fail(ERROR_INVALID_PARAMETER);
    *pcWritten = 0;
    // Writing needs a document started on this same handle object.
    const DWORD id = Documents().Get(handle);
    if (id == 0) return Fail(ERROR_SPL_NO_STARTDOC);
    DWORD error = Transact([&](State& state, bool& changed) -> DWORD {
        Printer* printer = state.FindPrinter(handle->name);
        Job* job = printer ? printer->FindJob(id) : nullptr;
        if (!job) return ERROR_INVALID_PARAMETER;  // deleted meanwhile
        if (job->purged) {
            *pcWritten = cbBuf;  // a deleted job swallows what is still written
            return ERROR_SUCCESS;
        }
        // The cap is checked before the file is opened. For example, with 10 bytes short of 1 GiB
        // already spooled, a 20-byte write fails and writes nothing.
        if (job->size + cbBuf > kMaxSpoolBytes) return ERROR_DISK_FULL;
        // The file is opened in append mode and closed on every call, so each successful write has
        // been flushed to the file before the size grows.
        FILE* file = std::fopen(SpoolFilePath(id).c_str(), "ab");
        if (!file) return ERROR_CANTWRITE;
        const size_t written = cbBuf ? std::fwrite(pBuf, 1, cbBuf, file) : 0;
        const bool closed = std::fclose(file) == 0;
        // After a short write or a failed close, the job's recorded size is left unchanged.
        if (written != cbBuf || !closed) return ERROR_CANTWRITE;
        job->size += cbBuf;
        *pcWritten = cbBuf;
        changed = true;
        return ERROR_SUCCESS;
    });
    if (error) return Fail(error);
    return TRUE;
}

BOOL EndDocPrinter(HANDLE hPrinter) {
    auto handle = PrinterHandle(hPrinter);
    if (!handle) return Fail(ERROR_INVALID_HANDLE);
    const DWORD id = Documents().Get(handle);
    if (id == 0) return Fail(ERROR_SPL_NO_STARTDOC);
    // The handle is untied before the transaction, so it can start a new document even if the rest
    // of this call fails.
    Documents().Set(handle, 0);
    DWORD error = Transact([&](State& state, bool& changed) -> DWORD {
        Printer* printer = state.FindPrinter(handle->name);
        Job* job = printer ? printer->FindJob(id) : nullptr;
        if (!job) return ERROR_SUCCESS;
        job->spooling = false;
        // A job deleted while it was being spooled leaves now together with its spool file.
        if (job->purged) RemoveJob(*printer, id);
        changed = true;
        return ERROR_SUCCESS;
    });
    if (error) return Fail(error);
    return TRUE;
}

BOOL AddMonitorW(LPWSTR pName, DWORD Level, LPBYTE pMonitors) {
    // Only the local machine, given as a null or empty name, can receive a monitor.
    if (pName && pName[0]) return Fail(ERROR_INVALID_NAME);
    if (Level != 2) return Fail(ERROR_INVALID_LEVEL);
    const auto* info = reinterpret_cast<const MONITOR_INFO_2W*>(pMonitors);
    if (!info || !info->pName || !info->pName[0] || !info->pDLLName || !info->pDLLName[0]) {
        return Fail(ERROR_INVALID_PARAMETER);
    }
    // An empty or missing environment is accepted, and any other must equal kEnvironment, ignoring
    // case.
    if (info->pEnvironment && info->pEnvironment[0] && !plat::EqualsNoCase(info->pEnvironment, kEnvironment)) {
        return Fail(ERROR_INVALID_ENVIRONMENT);
    }
    DWORD error = Transact([&](State& state, bool& changed) -> DWORD {
        // Adding a monitor under a name that is already present fails and changes nothing.
        if (state.FindMonitor(info->pName)) return ERROR_PRINT_MONITOR_ALREADY_INSTALLED;
        // The monitor is always stored with kEnvironment, whatever form the caller gave.
        state.monitors.push_back(Monitor{info->pName, kEnvironment, info->pDLLName, {}});
        changed = true;
        return ERROR_SUCCESS;
    });
    if (error) return Fail(error);
    return TRUE;
}
