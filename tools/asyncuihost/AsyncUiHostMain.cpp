// AsyncUiHost: started by the platform's print notification channel in the user's session as
// "AsyncUiHost.exe <library> <entry> <text>" (the arguments quoted so that they split back
// unchanged); calls the entry with the text.
#include "tools/asyncuihost/AsyncUiHost.h"

#include "platform/text.h"

#include <cstdio>

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "AsyncUiHost: usage: AsyncUiHost <library> <entry> <text>\n");
        return 1;
    }
    DWORD error = qvtools::RunAsyncUiEntry(plat::Utf8ToUtf16(argv[1]), argv[2], plat::Utf8ToUtf16(argv[3]));
    if (error == ERROR_MOD_NOT_FOUND) std::fprintf(stderr, "AsyncUiHost: cannot load %s\n", argv[1]);
    if (error == ERROR_PROC_NOT_FOUND) std::fprintf(stderr, "AsyncUiHost: %s has no entry %s\n", argv[1], argv[2]);
    return error == ERROR_SUCCESS ? 0 : 1;
}
