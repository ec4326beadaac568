// The process's error mode (SetErrorMode): kept, since no message box is ever shown here.
#include "win/module.h"

#include <atomic>

namespace {
std::atomic<UINT> g_errorMode{0};
}

UINT SetErrorMode(UINT uMode) { return g_errorMode.exchange(uMode); }

UINT GetErrorMode() { return g_errorMode.load(); }
