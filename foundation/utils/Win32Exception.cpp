// Translated structured exceptions and the library's count of live exception objects.
#include "foundation/utils/Win32Exception.h"

#include <atomic>

namespace QVUtils {

namespace {

// Constructions minus destructions across all threads, including the copies a throw makes.
std::atomic<LONG> g_liveCount{0};

const WCHAR* DescriptionOf(DWORD code) {
    switch (code) {
        case STATUS_ACCESS_VIOLATION: return u"Access violation";
        case STATUS_INTEGER_DIVIDE_BY_ZERO: return u"Division by zero";
        // Any other code gets the generic text; the code itself is kept in m_code.
        default: return u"Win32 exception";
    }
}

const char* NarrowDescriptionOf(DWORD code) {
    switch (code) {
        case STATUS_ACCESS_VIOLATION: return "Access violation";
        case STATUS_INTEGER_DIVIDE_BY_ZERO: return "Division by zero";
        default: return "Win32 exception";
    }
}

ULONG_PTR Parameter(const EXCEPTION_RECORD& record, DWORD index) {
    // Both bounds are checked because NumberParameters comes from the record and may exceed the
    // array's size.
    return index < record.NumberParameters && index < EXCEPTION_MAXIMUM_PARAMETERS
               ? record.ExceptionInformation[index]
               : 0;
}

}  // namespace

CWin32Exception::CWin32Exception(DWORD code, PVOID address)
    : m_description(DescriptionOf(code)), m_address(address), m_code(code) {
    g_liveCount.fetch_add(1);
}

CWin32Exception::CWin32Exception(const CWin32Exception& other)
    : std::exception(other), m_description(other.m_description), m_address(other.m_address), m_code(other.m_code) {
    // Copies count too, so each destructor's decrement has a matching increment.
    g_liveCount.fetch_add(1);
}

CWin32Exception::~CWin32Exception() { g_liveCount.fetch_sub(1); }

const char* CWin32Exception::what() const noexcept { return NarrowDescriptionOf(m_code); }

const WCHAR* CWin32Exception::GetDescription() const { return m_description; }

// A snapshot that other threads may change at once.
LONG CWin32Exception::GetLiveCount() { return g_liveCount.load(); }

CAccessViolation::CAccessViolation(PVOID address, bool write, PVOID dataAddress)
    : CWin32Exception(STATUS_ACCESS_VIOLATION, address), m_write(write), m_dataAddress(dataAddress) {}

CAccessViolation::CAccessViolation(const EXCEPTION_RECORD& record)
    : CWin32Exception(STATUS_ACCESS_VIOLATION, record.ExceptionAddress),
      m_write(Parameter(record, 0) == 1),
      m_dataAddress(reinterpret_cast<PVOID>(Parameter(record, 1))) {}

void TranslateStructuredException(unsigned int code, EXCEPTION_POINTERS* pointers) {
    // A null pointers argument still throws, with a null address.
    const EXCEPTION_RECORD* record = pointers ? pointers->ExceptionRecord : nullptr;
    if (code == STATUS_ACCESS_VIOLATION) {
        if (record) throw CAccessViolation(*record);
        // Without a record the write flag and both addresses are empty.
        throw CAccessViolation(nullptr, false, nullptr);
    }
    throw CWin32Exception(code, record ? record->ExceptionAddress : nullptr);
}

}  // namespace QVUtils
