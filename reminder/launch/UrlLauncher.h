// The URL launcher: a web address opened in the user's browser without the reminder's own rights.
#pragma once

#include <windows.h>

#include <string>

namespace QVSetupUtils {

// Static routines without state, run on the user-interface thread: reentrant. Results: 0 when the
// address went to a browser or to the shell, else 87 (an empty address on the XP route), a system
// error code, the one-shot task's result, or -1.
class CUrlLauncher {
public:
    // Windows XP and Server 2003 take the XP route, every other version the post-XP one.
    static int LaunchURL(const std::u16string& url);
    // The shell opens the address.
    static int LaunchURLForXP(const std::u16string& url);
    // The default browser from the registry started through the desktop shell (as the logged-on
    // user) or, with the command line's "user" switch, through a one-shot task for that account;
    // when neither works the shell opens the address, unless this process runs elevated.
    static int LaunchURLForPostXP(const std::u16string& url);

    // Through the kernel facade's GetVersionExW; a failing call counts as "no".
    static bool IsWindowsXP();
    static bool IsWindowsServer2003();
};

}  // namespace QVSetupUtils
