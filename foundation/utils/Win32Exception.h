// Structured exceptions translated into C++ exception objects, and the count of live ones.
#pragma once

#include <windows.h>

#include <exception>

namespace QVUtils {

// A structured exception as a C++ exception object. Thread-safe: immutable after construction;
// every object (also a copy) counts in the library's live count while it exists.
class CWin32Exception : public std::exception {
public:
    CWin32Exception(DWORD code, PVOID address);
    CWin32Exception(const CWin32Exception& other);
    CWin32Exception& operator=(const CWin32Exception& other) = default;
    ~CWin32Exception() override;

    const char* what() const noexcept override;
    // "Access violation", "Division by zero" or "Win32 exception".
    virtual const WCHAR* GetDescription() const;

    DWORD GetExceptionCode() const { return m_code; }
    PVOID GetExceptionAddress() const { return m_address; }

    // Number of translated exception objects alive in this library at this moment.
    static LONG GetLiveCount();

private:
    const WCHAR* m_description;
    PVOID m_address;
    DWORD m_code;
};

// An access violation: the kind of access and the address that was accessed. Thread-safe, as
// CWin32Exception.
class CAccessViolation : public CWin32Exception {
public:
    CAccessViolation(PVOID address, bool write, PVOID dataAddress);
    // Built from the exception record's parameters (write flag, data address).
    explicit CAccessViolation(const EXCEPTION_RECORD& record);

    bool IsWrite() const { return m_write; }
    PVOID GetDataAddress() const { return m_dataAddress; }

private:
    bool m_write;
    PVOID m_dataAddress;
};

// The per-thread translator: throws a CAccessViolation for STATUS_ACCESS_VIOLATION and a
// CWin32Exception for every other code. Install it for the duration of a task and put the
// previous one back afterwards:
//     _se_translator_function previous = _set_se_translator(QVUtils::TranslateStructuredException);
//     ...
//     _set_se_translator(previous);
void TranslateStructuredException(unsigned int code, EXCEPTION_POINTERS* pointers);

}  // namespace QVUtils
