// rundll32: the program the status interface is started with ("RunDLL32.exe <library>,<entry>
// <text>"), installed as C:\Windows\System32\RunDLL32.exe under the platform root.
#include "tools/rundll32/RunDll.h"

#include "platform/text.h"

#include <cstdio>

int main() {
    qvtools::RunDllCommand command;
    if (!qvtools::ParseRunDllCommandLine(GetCommandLineW(), command)) {
        std::fprintf(stderr, "rundll32: usage: rundll32 <library>,<entry> [text]\n");
        return 1;
    }
    DWORD error = qvtools::RunDll(command);
    if (error == ERROR_MOD_NOT_FOUND) {
        std::fprintf(stderr, "rundll32: cannot load %s\n", plat::Utf16ToUtf8(command.library).c_str());
        return 1;
    }
    if (error == ERROR_PROC_NOT_FOUND) {
        std::fprintf(stderr, "rundll32: %s has no entry %s\n", plat::Utf16ToUtf8(command.library).c_str(),
                     command.entry.c_str());
        return 1;
    }
    return 0;
}
