// The spooler host's side of the jobs (taking, reading and ending them) and what a test reads of
// them (platform/spoolseed.h).
#include "platform/spoolseed.h"

#include "SpoolerState.h"

#include "platform/text.h"

#include <cstdio>

namespace plat::spool {

namespace {

Job* FindJob(Printer& printer, DWORD id) {
    for (Job& job : printer.jobs) {
        if (job.id == id) return &job;
    }
    return nullptr;
}

}  // namespace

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
        Job* job = FindJob(*owner, oldest->id);
        job->despooling = true;
        taken = SpooledJob{job->id, owner->name, owner->port, job->document, job->datatype, job->size};
        changed = true;
        return ERROR_SUCCESS;
    });
}

DWORD ReadJobData(DWORD jobId, uint64_t offset, DWORD maxBytes, std::vector<BYTE>& data) {
    data.clear();
    FILE* file = std::fopen(SpoolFilePath(jobId).c_str(), "rb");
    if (!file) return ERROR_FILE_NOT_FOUND;
    DWORD error = ERROR_SUCCESS;
    if (std::fseek(file, static_cast<long>(offset), SEEK_SET) != 0) {
        error = ERROR_READ_FAULT;
    } else {
        data.resize(maxBytes);
        data.resize(std::fread(data.data(), 1, maxBytes, file));
        if (std::ferror(file)) error = ERROR_READ_FAULT;
    }
    std::fclose(file);
    return error;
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
        Job* job = FindJob(*printer, jobId);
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
    return Transact([&](State& state, bool&) -> DWORD {
        Printer* printer = state.FindPrinter(printerName);
        if (!printer) return ERROR_INVALID_PRINTER_NAME;
        Job* job = FindJob(*printer, jobId);
        if (!job) return ERROR_INVALID_PARAMETER;
        record = JobRecord{JobStatusOf(*job), job->lastPageEjected, job->sentToPrinter, job->pages, job->size,
                           job->document};
        return ERROR_SUCCESS;
    });
}

DWORD GetPrinterStatusValue(const std::u16string& printerName, DWORD& status) {
    return Transact([&](State& state, bool&) -> DWORD {
        Printer* printer = state.FindPrinter(printerName);
        if (!printer) return ERROR_INVALID_PRINTER_NAME;
        status = printer->status;
        return ERROR_SUCCESS;
    });
}

}  // namespace plat::spool
