// The entry of a class-library program: the command line after the program's name goes to
// AfxWinMain, whose answer is the exit code.
#include <afxwin.h>

int main() {
    LPWSTR line = GetCommandLineW();
    // the program's name, quoted or up to the first blank
    if (*line == u'"') {
        ++line;
        while (*line && *line != u'"') ++line;
        if (*line) ++line;
    } else {
        while (*line && *line != u' ' && *line != u'\t') ++line;
    }
    while (*line == u' ' || *line == u'\t') ++line;
    return AfxWinMain(GetModuleHandleW(nullptr), nullptr, line, SW_SHOWDEFAULT);
}
