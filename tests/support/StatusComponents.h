// The status interface on a test's platform root: rundll32, the user-session host and
// printwatch.dll where the platform and the language monitor find them, and installations of the
// maker's software holding the stand-ins of the outside components jobherald.dll and siteprobe.dll
// (tools/statuscomponents), their scripts and logs: laid out as the print command lays them out
// (tools/commandkit/StatusLayout.h), from the build.
#pragma once

#include "tools/commandkit/StatusLayout.h"

#include <string>
#include <vector>

namespace qvtest {

// The built printwatch.dll.
std::string PrintwatchLibraryPath();

// Puts RunDLL32.exe and AsyncUiHost.exe in C:\Windows\System32 and printwatch.dll beside the
// language monitor there. False with a reason when one cannot be put in place.
bool InstallStatusInterface(std::string& error);

// What an installation holds.
using qvkit::ComponentParts;
using qvkit::kBinFolder;
using qvkit::kJobHerald;
using qvkit::kSiteProbe;
// C:\Program Files\Morvant\<name>: bin\ with the parts asked for, siteprobe.txt with `probeLines`
// (the printers the probe answers yes for, "*" for any; see SiteProbe.cpp) and, when `config`
// is not empty, config.ini with that text.
bool InstallComponents(const std::u16string& name, const std::string& probeLines, std::string& error,
                       unsigned parts = kJobHerald | kSiteProbe, const std::string& config = "");
// The folder of an installation's bin folder as Windows names it.
using qvkit::BinFolder;

// jobherald's script (C:\jobherald\script.txt; see JobHerald.cpp) and log lines.
using qvkit::JobHeraldLog;
using qvkit::ScriptJobHerald;
// Waits (real time, at most `timeoutMs`) until the herald's log has a line beginning with the
// prefix; its lines then.
std::vector<std::string> WaitForJobHeraldLine(const std::string& prefix, int timeoutMs = 30000);
// siteprobe's log lines ("<bin folder>|<printer>|<kind>|yes/no").
std::vector<std::string> SiteProbeLog();

// The records of <root>/ui/messagebox.log, each as its "key=value" lines with the log's escapes
// undone (the answers come from the input script, UiFiles::Script: "answer IDCANCEL").
using qvkit::MessageBoxRecords;

// A printer queue on a port of a port monitor (both made), its driver "<printer> Driver", and one
// queued job (job 1 on a fresh root) of that document. False when the spooler refuses a step.
bool AddQueuedPrinter(const std::u16string& printer, const std::u16string& port, const std::u16string& portMonitor,
                      const std::u16string& document);

}  // namespace qvtest
