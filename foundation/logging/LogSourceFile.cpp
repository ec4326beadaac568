// Source-file names for the log settings, and the guard that keeps the thread's last error.
#include "foundation/logging/LogSourceFile.h"

namespace QVLogging {

CLogSourceFile::CLogSourceFile(const WCHAR* fileName) {
    if (!fileName) return;
    const WCHAR* start = fileName;
    for (const WCHAR* p = fileName; *p; ++p) {
        if (*p == u'\\' && p != fileName) start = p + 1;
    }
    m_name = start;
    if (!m_name.empty()) CharLowerBuffW(m_name.data(), static_cast<DWORD>(m_name.size()));
}

CLogSourceFile::~CLogSourceFile() = default;

CLastErrorRestore::CLastErrorRestore() : m_lastError(GetLastError()) {}

CLastErrorRestore::~CLastErrorRestore() { SetLastError(m_lastError); }

}  // namespace QVLogging
