// Names one source file for the log settings: one static object per source file.
#pragma once

#include <windows.h>

#include <string>

namespace QVLogging {

// Thread-safe after construction (read-only).
class CLogSourceFile {
public:
    // The name as the compiler gives it; the text after the last backslash (a backslash in the
    // first position does not count) is kept, lower-cased.
    explicit CLogSourceFile(const WCHAR* fileName);
    virtual ~CLogSourceFile();

    const std::u16string& GetName() const { return m_name; }

private:
    std::u16string m_name;
};

// Keeps the thread's last-error value and gives it back when it goes out of scope.
class CLastErrorRestore {
public:
    CLastErrorRestore();
    virtual ~CLastErrorRestore();
    CLastErrorRestore(const CLastErrorRestore&) = delete;
    CLastErrorRestore& operator=(const CLastErrorRestore&) = delete;

private:
    DWORD m_lastError;
};

}  // namespace QVLogging
