// The spooler host's side of the jobs (taking, reading and ending them) and what a test reads of
// them (platform/spoolseed.h).
#include "platform/spoolseed.h"

#include "SpoolerState.h"

#include "platform/text.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

namespace plat::spool {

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
