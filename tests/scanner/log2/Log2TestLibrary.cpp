// A shared library built from the driver log's source, as `imagelink` and `acqbridge` carry it:
// the entry points the helper program calls in each process.
#include "scanner/contract/DriverErrors.h"
#include "scanner/log2/CallTracer.h"
#include "scanner/log2/Log2.h"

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

// Takes the log file's lock and keeps it: the caller is meant to die holding it.
__attribute__((visibility("default"))) int Log2TestHold(const char* path) {
    auto* lock = new CLockableResource(plat::Utf8ToUtf16(path).c_str());
    return lock->Lock(INFINITE) ? 0 : 3;
}

}  // extern "C"
