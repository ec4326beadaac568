// The spooler host: plays the print spooler's part for the product's language monitor. It prints
// the jobs applications spool (StartDocPrinterW ... EndDocPrinter) through the monitors, as the
// spooler despools them.
#pragma once

#include <windows.h>

#include "win/winsplp.h"

#include "platform/spoolseed.h"

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace qvspool {

// Thread-safe. Calls of one port go to its monitors one at a time; ports are opened at their first
// job and stay open until Shutdown (or the host's end).
class SpoolerHost {
public:
    SpoolerHost();
    ~SpoolerHost();
    SpoolerHost(const SpoolerHost&) = delete;
    SpoolerHost& operator=(const SpoolerHost&) = delete;

    // Prints the oldest spooled job of the printer (of any printer when empty): ERROR_NO_MORE_ITEMS
    // when there is none, else the job's result (ERROR_SUCCESS when it was printed or deleted). A
    // write that fails is tried again every second until the job is deleted (or, on the printing
    // thread, until Stop; or once the stop flag is set). A stop also ends a port's wait on the
    // device within about a second (PortStop). Only the spool state's own answer (the job is gone,
    // or deleted) stops a job: while the state cannot be read, the job goes on and is looked at
    // again at its next piece. An error taken before a job (the spooled jobs could not be read) is
    // returned as it is, and adds no outcome.
    // Each call first joins the root's hosts as they are now (Join), and joins again before it
    // records the job's end: the end of a job whose root was removed and made again meanwhile
    // (whichever call of the host joined the new root) is dropped with the others kept for that
    // root. A root that cannot be looked at when the job ends is the same root: the end is kept.
    // A job's end that the spool state cannot take (an error of the state, not "no such printer or
    // job") is kept, and recorded before the next job is taken: a call that cannot record it
    // returns the state's error as an error before a job. A failed end so kept is recorded as the
    // job given back to the queue (plat::spool::GiveBackJob), not as failed: its failure may have
    // been the state's own. A host that ends before it could record leaves the job taken.
    DWORD PrintNextJob(const std::u16string& printer = {});
    // Joins the root's hosts as they are now (plat::spool::JoinHosts): the jobs that ended hosts
    // left are given back to the queue when no other host runs (TakeGivenBack lists them). A root
    // removed and made again is joined anew, and the ends kept for the earlier root are dropped
    // (TakeDroppedEnds lists them): a job of the new root may bear the same number. An error of the
    // state or the root, else ERROR_SUCCESS.
    DWORD Join();
    // A flag that a signal handler sets (so one that outlives the host; null: none): once it is
    // set, a write that fails is no longer tried again, and its job ends failed (it stays queued).
    // Set before the first job.
    void SetStopFlag(const std::atomic<bool>* flag) { m_stopFlag = flag; }
    // A thread that prints jobs as they are spooled, looking every `pollMs`; Stop ends it.
    DWORD Start(DWORD pollMs = 50);
    void Stop();
    // Stops, closes every open port and shuts the language monitors down (they stay loaded).
    void Shutdown();

    struct Outcome {
        DWORD jobId = 0;
        std::u16string printer{}, document{};
        DWORD error = 0;
        uint64_t bytes = 0;               // bytes the port took
        std::u16string languageMonitor{};  // empty: printed straight to the port monitor
        DWORD recordError = 0;  // the state's error that kept the job's end from being recorded
        bool deleted = false;   // the host stopped sending it: it was deleted (or is gone)
    };
    // A job's end (it leaves the queue, or stays failed) to be recorded in the spool state.
    struct JobEnd {
        std::u16string printer{};
        DWORD jobId = 0;
        bool printed = false;
    };
    // The outcomes not taken yet (every job's, when TakeOutcomes is never called), oldest first.
    std::vector<Outcome> Outcomes();
    // Hands over the outcomes not taken yet and drops them: a host that prints for ever keeps none.
    std::vector<Outcome> TakeOutcomes();
    // Hands over the jobs given back to the queue when the host joined (each once).
    std::vector<plat::spool::SpooledJob> TakeGivenBack();
    // Hands over the ends dropped, unrecorded, when the host joined a root made again (each once).
    std::vector<JobEnd> TakeDroppedEnds();

    // The language monitor a printer's driver names (DRIVER_INFO_6W pMonitorName), loaded once
    // from C:\Windows\System32 (the DLL that AddMonitorW recorded) and started with
    // InitializePrintMonitor2 on its key "HKLM\SYSTEM\CurrentControlSet\Control\Print\Monitors\<name>"
    // (the monitor's name). ERROR_SUCCESS with a null table when the driver names none.
    struct LanguageMonitor {
        std::u16string name{};
        HMODULE module = nullptr;
        LPMONITOR2 table = nullptr;
        HANDLE handle = nullptr;
        HKEY key = nullptr;
        MONITORINIT init{};
    };
    DWORD LoadLanguageMonitor(const std::u16string& printer, const LanguageMonitor*& monitor);

private:
    struct OpenedPort;

    DWORD PortFor(const std::u16string& printer, const std::u16string& port, std::shared_ptr<OpenedPort>& opened);
    DWORD Print(const std::u16string& printer, DWORD jobId, const std::u16string& document,
                const std::u16string& datatype, const std::u16string& port, Outcome& outcome);
    // PrintNextJob; `taken` tells whether a job was taken (and an outcome added).
    DWORD PrintNext(const std::u16string& printer, bool& taken);
    // Join, under m_ends.
    DWORD JoinLocked();
    // Joins the root's hosts; then records the ends kept, oldest first. An error of the state;
    // else `hold` is the hold joined (m_hold), which the next job is taken under.
    DWORD JoinAndRecord(uint64_t& hold);
    static DWORD Despool(LPVOID host);
    // Stop has been asked for (the printing thread's end), or the stop flag is set.
    bool Stopping() const;

    std::mutex m_lock;
    std::map<std::u16string, std::unique_ptr<LanguageMonitor>> m_monitors;  // by monitor name
    std::map<std::u16string, std::shared_ptr<OpenedPort>> m_ports;          // by port name
    std::vector<Outcome> m_outcomes;
    std::vector<plat::spool::SpooledJob> m_givenBack;
    std::vector<JobEnd> m_droppedEnds;
    std::mutex m_ends;  // joining and recording the kept ends, one thread at a time; before m_lock
    uint64_t m_hold = 0;  // the process's hold on the root's hosts that the host joined last
    std::vector<JobEnd> m_keptEnds;
    HANDLE m_thread = nullptr;
    HANDLE m_stop = nullptr;
    DWORD m_pollMs = 50;
    const std::atomic<bool>* m_stopFlag = nullptr;
};

}  // namespace qvspool
