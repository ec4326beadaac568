// The status interface's entry, as rundll32 calls printwatch.dll's export RunDLLEntryW: one status
// session for a print job, or the install-help message for a printer that cannot be reached.
#pragma once

#include <windows.h>

#include <string>

namespace QVStatusBL {

// The install-help texts of the string table.
enum InstallHelpText : UINT {
    IDS_NOT_FOUND = 212,
    IDS_CD_HEADING = 213,
    IDS_INSERT_CD = 214,
    IDS_FOLLOW_PROMPTS = 215,
    IDS_WEB_HEADING = 216,
    IDS_DOWNLOAD = 217,
    IDS_RUN_OR_OPEN = 218,
    IDS_CONNECT_NEW = 219,
    IDS_REMOVE_PRINTER = 223,
    IDS_CANCEL_JOB = 224,
};

// The string of exactly that language from the module's string table; false (text empty) when the
// table or the string is missing. Reads within the resource's bounds. Reentrant.
bool LoadTableString(HMODULE module, UINT id, LANGID language, std::u16string& text);

// The install-help message in that language, from the module's string table; a string missing in
// the language leaves its place empty. Reentrant.
std::u16string BuildInstallHelpText(HMODULE module, LANGID language);

// Runs the entry for the argument text: parses it, starts a session and either shows the
// install-help message (CALLSTATE "STARTFAIL" or "SECONDARY"; Cancel deletes the job) or runs the
// job session to its end. Returns nothing; the result is left as the thread's last error
// (ERROR_INVALID_PARAMETER for a null text). Texts come from `resources`. Runs on the calling
// thread, which must not run another session at the same time.
void RunStatusEntry(HMODULE resources, LPCWSTR text);

}  // namespace QVStatusBL
