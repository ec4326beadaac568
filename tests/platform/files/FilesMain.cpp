// Test runner of the file tests; started again as a child it holds or tries a file open.
//
//   --hold <path>  opens the file exclusively, prints "ready", and keeps it open until its
//                  standard input closes;
//   --try <path>   tries an exclusive open and exits with the Windows error (0 on success);
//   --do move <from> <to> | delete <path> | create <path> <text> | mkdir <path>
//                  changes the root's files through the file API and exits with the Windows
//                  error (0 on success);
//   --after-input --do ...
//                  waits until its standard input closes, then does as "--do" (its first call on
//                  the root comes then).
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <unistd.h>

#include "platform/text.h"

namespace {

HANDLE OpenExclusive(const char* path) {
    std::u16string wide = plat::Utf8ToUtf16(path);
    return CreateFileW(wide.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc >= 2 && std::strcmp(argv[1], "--after-input") == 0) {
        char c;
        while (::read(0, &c, 1) > 0) {
        }
        ++argv;  // the rest read as if started with it
        --argc;
    }
    if (argc == 3 && std::strcmp(argv[1], "--hold") == 0) {
        HANDLE file = OpenExclusive(argv[2]);
        if (file == INVALID_HANDLE_VALUE) return int(GetLastError());
        std::printf("ready\n");
        std::fflush(stdout);
        char c;
        while (::read(0, &c, 1) > 0) {
        }
        CloseHandle(file);
        return 0;
    }
    if (argc == 3 && std::strcmp(argv[1], "--try") == 0) {
        HANDLE file = OpenExclusive(argv[2]);
        if (file == INVALID_HANDLE_VALUE) return int(GetLastError());
        CloseHandle(file);
        return 0;
    }
    if (argc >= 4 && std::strcmp(argv[1], "--do") == 0) {
        const std::string op = argv[2];
        const std::u16string path = plat::Utf8ToUtf16(argv[3]);
        const std::u16string other = argc >= 5 ? plat::Utf8ToUtf16(argv[4]) : std::u16string();
        BOOL ok = FALSE;
        if (op == "move" && argc == 5) {
            ok = MoveFileExW(path.c_str(), other.c_str(), 0);
        } else if (op == "delete" && argc == 4) {
            ok = DeleteFileW(path.c_str());
        } else if (op == "mkdir" && argc == 4) {
            ok = CreateDirectoryW(path.c_str(), nullptr);
        } else if (op == "create" && argc == 5) {
            HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
            DWORD written = 0;
            ok = file != INVALID_HANDLE_VALUE && WriteFile(file, argv[4], DWORD(std::strlen(argv[4])), &written, nullptr);
            if (file != INVALID_HANDLE_VALUE) CloseHandle(file);
        } else {
            return int(ERROR_INVALID_PARAMETER);
        }
        return ok ? 0 : int(GetLastError());
    }
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
