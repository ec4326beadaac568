// The status interface in the process's platform root, as the print command lays it out (and the
// print path's tests): rundll32, the user-session host and printwatch.dll where the platform and
// the language monitor find them, installations of the maker's software holding the stand-ins of
// the outside components jobherald.dll and siteprobe.dll (tools/statuscomponents) with their
// scripts and logs, and the message boxes the window runtime recorded. Thread-bound (the process's
// platform root).
#pragma once

#include <string>
#include <vector>

namespace qvkit {

// The host files of what the status interface runs.
struct StatusPrograms {
    std::string rundll32;
    std::string asyncUiHost;
    std::string printwatch;
    std::string jobHerald;
    std::string siteProbe;
};

// Puts RunDLL32.exe and AsyncUiHost.exe in C:\Windows\System32 and printwatch.dll beside the
// language monitor there. False with a reason when one cannot be put in place.
bool InstallStatusInterface(const StatusPrograms& programs, std::string& error);

// What an installation holds.
enum ComponentParts : unsigned {
    kJobHerald = 1,
    kSiteProbe = 2,
    kBinFolder = 4,  // only the (empty) bin folder
};
// C:\Program Files\Morvant\<name>: bin\ with the parts asked for, siteprobe.txt with `probeLines`
// (the printers the probe answers yes for, "*" for any; see SiteProbe.cpp) and, when `config`
// is not empty, config.ini with that text.
bool InstallComponents(const std::u16string& name, const std::string& probeLines, const StatusPrograms& programs,
                       std::string& error, unsigned parts = kJobHerald | kSiteProbe, const std::string& config = "");
// The folder of an installation's bin folder as Windows names it.
std::u16string BinFolder(const std::u16string& name);

// jobherald's script (C:\jobherald\script.txt; see JobHerald.cpp) and log lines.
void ScriptJobHerald(const std::string& lines);
std::vector<std::string> JobHeraldLog();

// The window runtime's folder of the platform root (<root>/ui), its input script (one step a
// line, such as "answer IDCANCEL") and a file below it (empty when it does not exist).
std::string UiFolder();
void WriteUiScript(const std::string& steps);
std::string ReadUiFile(const std::string& relative);
// The records of <root>/ui/messagebox.log, each as its "key=value" lines with the log's escapes
// undone.
std::vector<std::vector<std::string>> MessageBoxRecords();

}  // namespace qvkit
