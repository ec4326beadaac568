// Structured exceptions over C++ exceptions: RaiseException, translators, hardware-fault signals.
#include "win/seh.h"

#include <signal.h>
#include <ucontext.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

thread_local _se_translator_function t_translator = nullptr;
std::atomic<bool> g_hardwareFaults{false};

[[noreturn]] void Unhandled(const EXCEPTION_RECORD& record) {
    std::fprintf(stderr, "Unhandled exception 0x%08X at %p: the process ends.\n",
                 static_cast<unsigned>(record.ExceptionCode), record.ExceptionAddress);
    std::fflush(stderr);
    std::abort();
}

// Hands the exception to the thread's translator, which ends the dispatch by throwing.
void Dispatch(EXCEPTION_RECORD& record) {
    EXCEPTION_POINTERS pointers{&record, nullptr};
    if (_se_translator_function translator = t_translator) translator(record.ExceptionCode, &pointers);
    Unhandled(record);
}

DWORD FloatCode(int siCode) {
    switch (siCode) {
        case FPE_INTDIV: return STATUS_INTEGER_DIVIDE_BY_ZERO;
        case FPE_INTOVF: return STATUS_INTEGER_OVERFLOW;
        case FPE_FLTDIV: return STATUS_FLOAT_DIVIDE_BY_ZERO;
        case FPE_FLTOVF: return STATUS_FLOAT_OVERFLOW;
        default: return STATUS_FLOAT_INVALID_OPERATION;
    }
}

void FaultHandler(int sig, siginfo_t* info, void* context) {
    _se_translator_function translator = t_translator;
    if (translator) {
        EXCEPTION_RECORD record;
        std::memset(&record, 0, sizeof(record));
        const ucontext_t* uc = static_cast<const ucontext_t*>(context);
#if defined(__x86_64__)
        record.ExceptionAddress = reinterpret_cast<PVOID>(uc->uc_mcontext.gregs[REG_RIP]);
#else
        (void)uc;
        record.ExceptionAddress = info->si_addr;
#endif
        if (sig == SIGSEGV) {
            record.ExceptionCode = STATUS_ACCESS_VIOLATION;
            record.NumberParameters = 2;
#if defined(__x86_64__)
            // Bit 1 of the page-fault error code is set for a write access.
            record.ExceptionInformation[0] = (uc->uc_mcontext.gregs[REG_ERR] & 0x2) ? 1 : 0;
#endif
            record.ExceptionInformation[1] = reinterpret_cast<ULONG_PTR>(info->si_addr);
        } else {
            record.ExceptionCode = FloatCode(info->si_code);
        }
        EXCEPTION_POINTERS pointers{&record, nullptr};
        translator(record.ExceptionCode, &pointers);  // leaves by throwing
    }
    // Unhandled: fall back to the default action; the instruction faults again and the process
    // dies by the signal, as an unhandled fault ends a Windows process.
    struct sigaction dfl;
    std::memset(&dfl, 0, sizeof(dfl));
    dfl.sa_handler = SIG_DFL;
    sigemptyset(&dfl.sa_mask);
    sigaction(sig, &dfl, nullptr);
}

}  // namespace

void WINAPI RaiseException(DWORD dwExceptionCode, DWORD dwExceptionFlags, DWORD nNumberOfArguments,
                           const ULONG_PTR* lpArguments) {
    EXCEPTION_RECORD record;
    std::memset(&record, 0, sizeof(record));
    record.ExceptionCode = dwExceptionCode;
    record.ExceptionFlags = dwExceptionFlags & EXCEPTION_NONCONTINUABLE;
    record.ExceptionRecord = nullptr;
    record.ExceptionAddress = __builtin_return_address(0);
    if (lpArguments) {
        DWORD count = nNumberOfArguments < EXCEPTION_MAXIMUM_PARAMETERS ? nNumberOfArguments
                                                                         : EXCEPTION_MAXIMUM_PARAMETERS;
        record.NumberParameters = count;
        for (DWORD i = 0; i < count; ++i) record.ExceptionInformation[i] = lpArguments[i];
    }
    Dispatch(record);
}

_se_translator_function _set_se_translator(_se_translator_function translator) {
    _se_translator_function previous = t_translator;
    t_translator = translator;
    return previous;
}

namespace plat::seh {

bool EnableHardwareFaults() {
    if (g_hardwareFaults.exchange(true)) return true;
    struct sigaction action;
    std::memset(&action, 0, sizeof(action));
    action.sa_sigaction = FaultHandler;
    // SA_NODEFER: the handler leaves by an exception, never through sigreturn, so the signal
    // must not stay blocked.
    action.sa_flags = SA_SIGINFO | SA_NODEFER;
    sigemptyset(&action.sa_mask);
    bool ok = sigaction(SIGSEGV, &action, nullptr) == 0;
    ok = sigaction(SIGFPE, &action, nullptr) == 0 && ok;
    if (!ok) g_hardwareFaults = false;
    return ok;
}

}  // namespace plat::seh
