// The machine a platform root stands for, as tests and tools set it up: the Windows version it
// reports, whether its processes run elevated, and the programs installed on it. Both are kept under the root
// (<root>/system/machine.txt), so every process on the root, children included, sees them.
// Thread-safe.
#pragma once

#include "win/types.h"

#include <string>

namespace plat::machine {

struct WindowsVersion {
    DWORD major = 10;
    DWORD minor = 0;
    DWORD build = 19045;
    std::u16string servicePack;  // szCSDVersion, e.g. u"Service Pack 3"
    WORD servicePackMajor = 0;
    WORD servicePackMinor = 0;
    BYTE productType = 1;  // wProductType: VER_NT_WORKSTATION 1, VER_NT_SERVER 3
};

// What GetVersionExW reports on this root: Windows 10 (10.0.19045) until set otherwise.
WindowsVersion Version();
void SetVersion(const WindowsVersion& version);
// Windows XP Professional with Service Pack 3 (5.1.2600), Server 2003 with Service Pack 2
// (5.2.3790, a server), Vista with Service Pack 2 (6.0.6002) and Windows 10, the versions the
// system tells apart.
WindowsVersion WindowsXp();
WindowsVersion WindowsServer2003();
WindowsVersion WindowsVista();
WindowsVersion Windows10();

// Whether every process on the root runs with an elevated token (TokenElevation, and
// TokenElevationTypeFull rather than TokenElevationTypeDefault). Not elevated until set.
bool Elevated();
void SetElevated(bool elevated);

// Puts a host program on the machine under a Windows path (a link to it, the folders made), so
// that CreateProcessW finds it there: InstallProgram(u"C:\\Windows\\System32\\RunDLL32.exe",
// "<build>/lib/quorvelhost/rundll32"); a library is put there the same way. ERROR_SUCCESS or the
// error of the path.
DWORD InstallProgram(const std::u16string& windowsPath, const std::string& hostProgram);

}  // namespace plat::machine
