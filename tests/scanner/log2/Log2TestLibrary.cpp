// A shared library built from the driver log's source, as `imagelink` and `acqbridge` carry it:
// the entry points the helper program calls in each process.
#include "scanner/contract/DriverErrors.h"
#include "scanner/log2/CallTracer.h"
#include "scanner/log2/Log2.h"

#include "platform/sharedsection.h"
#include "platform/text.h"

extern "C" {

// Writes `count` traced calls, each with one message line; every tenth fails with a feeder jam.
__attribute__((visibility("default"))) int Log2TestWrite(const char* clsidText, const char* tag, int count) {
    CLSID clsid;
    if (CLSIDFromString(plat::Utf8ToUtf16(clsidText).c_str(), &clsid) != S_OK) return 2;
    CLog2 log(clsid);
    log.LogModuleInfo(0);
    for (int i = 0; i < count; ++i) {
        ULONG code = 0;
        CHRESULT2 trace(&log, u"CTestWriter::Write", 1, &code, 0);
        log.LogMessage(u"%S line %d", tag, i);
        if (i % 10 == 9) code = GERR_ADF_JAMMED;
        trace = code ? E_FAIL : S_OK;
    }
    return 0;
}

unsigned Log2TestLastWriterProcess();

// Takes the log file's lock and keeps it: the caller is meant to die holding it. It holds the
// library's "GlyxoLog" record too, which lives while any process holds it.
__attribute__((visibility("default"))) int Log2TestHold(const char* path) {
    Log2TestLastWriterProcess();
    auto* lock = new CLockableResource(plat::Utf8ToUtf16(path).c_str());
    return lock->Lock(INFINITE) ? 0 : 3;
}

// The process id in this library's "GlyxoLog" record (the last writer of any process).
__attribute__((visibility("default"))) unsigned Log2TestLastWriterProcess() {
    auto* record = static_cast<LONG*>(plat::module::SharedSection(&g_lLogIndent, u"GlyxoLog", 8));
    return record ? static_cast<unsigned>(InterlockedCompareExchange(&record[1], 0, 0)) : 0;
}

}  // extern "C"
