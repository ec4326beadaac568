// Test runner of the file tests; started again as a child it holds or tries a file open.
//
//   --hold <path>  opens the file exclusively, prints "ready", and keeps it open until its
//                  standard input closes;
//   --try <path>   tries an exclusive open and exits with the Windows error (0 on success).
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
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
