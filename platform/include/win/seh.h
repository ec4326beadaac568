// Structured exceptions: the exception record, RaiseException and the per-thread translator hook.
//
// There are no structured exceptions on Linux. This family dispatches what RaiseException raises
// to the calling thread's translator (_set_se_translator), which is expected to throw a C++
// exception; that exception then leaves RaiseException like any other. With no translator
// installed, or a translator that returns without throwing, the exception is unhandled and the
// process ends (a line on stderr, then abort), as an unhandled exception ends a Windows process.
//
// Hardware faults (access violations, integer division by zero) are not translated unless a
// program opts in with plat::seh::EnableHardwareFaults(); see there for when that is sound.
//
// Thread-safe: the translator is per thread; RaiseException touches only the calling thread.
#pragma once

#include "win/types.h"

// ---- exception codes (the documented NTSTATUS values) ----
#define STATUS_ACCESS_VIOLATION ((DWORD)0xC0000005u)
#define STATUS_IN_PAGE_ERROR ((DWORD)0xC0000006u)
#define STATUS_ILLEGAL_INSTRUCTION ((DWORD)0xC000001Du)
#define STATUS_NONCONTINUABLE_EXCEPTION ((DWORD)0xC0000025u)
#define STATUS_ARRAY_BOUNDS_EXCEEDED ((DWORD)0xC000008Cu)
#define STATUS_FLOAT_DIVIDE_BY_ZERO ((DWORD)0xC000008Eu)
#define STATUS_FLOAT_INVALID_OPERATION ((DWORD)0xC0000090u)
#define STATUS_FLOAT_OVERFLOW ((DWORD)0xC0000091u)
#define STATUS_INTEGER_DIVIDE_BY_ZERO ((DWORD)0xC0000094u)
#define STATUS_INTEGER_OVERFLOW ((DWORD)0xC0000095u)
#define STATUS_STACK_OVERFLOW ((DWORD)0xC00000FDu)

#define EXCEPTION_ACCESS_VIOLATION STATUS_ACCESS_VIOLATION
#define EXCEPTION_IN_PAGE_ERROR STATUS_IN_PAGE_ERROR
#define EXCEPTION_ILLEGAL_INSTRUCTION STATUS_ILLEGAL_INSTRUCTION
#define EXCEPTION_NONCONTINUABLE_EXCEPTION STATUS_NONCONTINUABLE_EXCEPTION
#define EXCEPTION_ARRAY_BOUNDS_EXCEEDED STATUS_ARRAY_BOUNDS_EXCEEDED
#define EXCEPTION_FLT_DIVIDE_BY_ZERO STATUS_FLOAT_DIVIDE_BY_ZERO
#define EXCEPTION_FLT_INVALID_OPERATION STATUS_FLOAT_INVALID_OPERATION
#define EXCEPTION_FLT_OVERFLOW STATUS_FLOAT_OVERFLOW
#define EXCEPTION_INT_DIVIDE_BY_ZERO STATUS_INTEGER_DIVIDE_BY_ZERO
#define EXCEPTION_INT_OVERFLOW STATUS_INTEGER_OVERFLOW
#define EXCEPTION_STACK_OVERFLOW STATUS_STACK_OVERFLOW

// ---- exception flags and record ----
#define EXCEPTION_NONCONTINUABLE 0x1u
#define EXCEPTION_MAXIMUM_PARAMETERS 15

typedef struct _EXCEPTION_RECORD {
    DWORD ExceptionCode;
    DWORD ExceptionFlags;
    struct _EXCEPTION_RECORD* ExceptionRecord;  // a chained record; always null here
    PVOID ExceptionAddress;                      // the code address at which it was raised
    DWORD NumberParameters;
    ULONG_PTR ExceptionInformation[EXCEPTION_MAXIMUM_PARAMETERS];
} EXCEPTION_RECORD, *PEXCEPTION_RECORD;

// The processor context is not captured here: ContextRecord is always null.
typedef struct _CONTEXT CONTEXT, *PCONTEXT;

typedef struct _EXCEPTION_POINTERS {
    PEXCEPTION_RECORD ExceptionRecord;
    PCONTEXT ContextRecord;
} EXCEPTION_POINTERS, *PEXCEPTION_POINTERS;

static_assert(sizeof(void*) != 8 || sizeof(EXCEPTION_RECORD) == 152, "EXCEPTION_RECORD layout (x64)");
static_assert(offsetof(EXCEPTION_RECORD, ExceptionAddress) == 2 * sizeof(DWORD) + sizeof(void*));

// Raises a structured exception on the calling thread. Flags other than EXCEPTION_NONCONTINUABLE
// are dropped; with lpArguments null no parameters are passed; more than
// EXCEPTION_MAXIMUM_PARAMETERS arguments are cut to that many. Returns only by the exception
// the translator throws (a structured exception here is never continued).
void WINAPI RaiseException(DWORD dwExceptionCode, DWORD dwExceptionFlags, DWORD nNumberOfArguments,
                           const ULONG_PTR* lpArguments);

// The C runtime's per-thread translator hook. The record behind the pointers lives only while
// the translator runs: a translator copies what it needs and throws.
typedef void (*_se_translator_function)(unsigned int code, struct _EXCEPTION_POINTERS* pointers);
_se_translator_function _set_se_translator(_se_translator_function translator);

namespace plat::seh {

// Opt-in translation of hardware faults, for programs that are built for it. After this call,
// SIGSEGV raised by an instruction becomes STATUS_ACCESS_VIOLATION (parameters: 1 for a write or
// 0 for a read, then the address accessed; the write flag is known on x86-64 only) and SIGFPE
// becomes STATUS_INTEGER_DIVIDE_BY_ZERO (also for the INT_MIN / -1 overflow, which the processor
// reports the same way), STATUS_INTEGER_OVERFLOW or a floating-point code, dispatched to the
// faulting thread's translator, whose exception unwinds out of the signal handler. A stack
// overflow is never translated (there is no stack left to run the handler on).
//
// Sound only when (1) the code in which the fault happens is compiled with -fnon-call-exceptions
// (otherwise the unwinder cannot leave the faulting instruction), and (2) nothing else owns these
// signals (AddressSanitizer and UndefinedBehaviorSanitizer do: never use this in a sanitized
// build). A fault inside C++ code not so compiled is not covered by its exception tables: the
// run time then ends the process with std::terminate. A fault on a thread without a translator,
// or one that the translator does not turn into an exception, keeps its default action (the
// process dies by the signal). Returns false when the handlers could not be installed.
// Process-wide and not undone; call it once at start-up.
bool EnableHardwareFaults();

}  // namespace plat::seh
