// The log module of the language monitor: logs by default, to a file in the service account's
// temporary folder, and gives the monitor's result codes their names in error lines.
#pragma once

#include <windows.h>

#include "foundation/logging/LogFunction.h"
#include "foundation/logging/LogModule.h"
#include "foundation/logging/LogSourceFile.h"

#include <string>

// Thread-safe: as every log module (ResetSettings runs under the module's lock).
class CprintwatchmnLogModule : public QVLogging::CLogModule {
public:
    CprintwatchmnLogModule();
    // Puts the defaults (level 1, categories 0x41000CF0, options 0x2F21FFFF, the default file)
    // into the module's record; registry settings read afterwards override them. Without a safe
    // default folder there is no default file.
    void ResetSettings() override;

private:
    // Computed once per process, at the first reset: the private folder "<temp>ZQ\Torvanel", or
    // empty when none could be had safely.
    std::u16string m_defaultFolder;
    bool m_folderKnown = false;
};

namespace QVLangMonitor {

// The module of this library (the language monitor's own file): found from an address inside it.
HMODULE ThisModule();
// The one log module of the monitor, built when the library loads.
CprintwatchmnLogModule* MonitorLogModule();

// The default log folder of the account the process runs as: the temporary folder + "ZQ" +
// "\Torvanel", each level made when missing, private to the account (its DACL names only the
// account) and accepted only when it is a real folder (no link) that the account, SYSTEM or the
// Administrators own. Empty when the temporary folder cannot be read or a level is not safe.
std::u16string GetDefaultLogFolder();
// The file name of the default log: the library's base name (after the last backslash, up to the
// last "."; "printwatchmn" without a backslash) + ".log".
std::u16string DefaultLogBaseName(const std::u16string& modulePath);

// The source files of the monitor's log lines.
QVLogging::CLogSourceFile* SourceDllMain();
QVLogging::CLogSourceFile* SourceLangMonitorInfc();
QVLogging::CLogSourceFile* SourceLMDeviceID();
QVLogging::CLogSourceFile* SourceKeyValuePairs();

}  // namespace QVLangMonitor

// The text of a monitor result code for the log's error lines: "Error: " + its E_SLM name, cut to
// the buffer (size in characters, its terminator included); returns the characters written (the
// full length when it fits), 0 for a code without text or a buffer of size 0.
DWORD SLMErrorTextCallback(HRESULT code, WCHAR* buffer, DWORD size);
// "Error: " + the E_SLM name of the code, or an empty text.
std::u16string GetSLMErrorText(HRESULT code);
