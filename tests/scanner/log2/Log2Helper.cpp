// The host program of the driver-log process tests: loads the log library and runs one command.
//   log2_helper <library> write <clsid> <tag> <count> [<started-file>]
//   log2_helper <library> hold <log path> <ready-file>
//   log2_helper <library> last <out-file>   (the last writer's process id, in decimal)
#include <windows.h>

#include "platform/text.h"

#include <cstdlib>
#include <cstring>
#include <string>

namespace {

void Touch(const char* path) {
    HANDLE file = CreateFileW(plat::Utf8ToUtf16(path).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file != INVALID_HANDLE_VALUE) CloseHandle(file);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) return 10;
    HMODULE library = LoadLibraryW(plat::Utf8ToUtf16(argv[1]).c_str());
    if (!library) return 11;
    std::string command = argv[2];
    if (command == "write" && argc >= 6) {
        auto write = reinterpret_cast<int (*)(const char*, const char*, int)>(GetProcAddress(library, "Log2TestWrite"));
        if (!write) return 12;
        if (argc >= 7) Touch(argv[6]);
        return write(argv[3], argv[4], std::atoi(argv[5]));
    }
    if (command == "hold" && argc >= 5) {
        auto hold = reinterpret_cast<int (*)(const char*)>(GetProcAddress(library, "Log2TestHold"));
        if (!hold) return 12;
        int result = hold(argv[3]);
        if (result != 0) return result;
        Touch(argv[4]);
        for (;;) Sleep(1000);  // until killed
    }
    if (command == "last" && argc >= 4) {
        auto last = reinterpret_cast<unsigned (*)()>(GetProcAddress(library, "Log2TestLastWriterProcess"));
        if (!last) return 12;
        std::string text = std::to_string(last());
        HANDLE file = CreateFileW(plat::Utf8ToUtf16(argv[3]).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
        if (file == INVALID_HANDLE_VALUE) return 14;
        DWORD written = 0;
        WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
        CloseHandle(file);
        return 0;
    }
    return 13;
}
