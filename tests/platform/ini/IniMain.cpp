// Test runner of the profile tests; started again as a child it reads or writes a file meanwhile.
//
//   --read <path> <count>          reads the test file <count> times and exits with the number of
//                                  reads that found it incomplete (at most 100);
//   --write <path> <prefix> <count> writes the keys <prefix>0 .. in section "Shared" and exits
//                                  with the first failure's Windows error (0 when all worked).
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/text.h"
#include "tests/platform/ini/IniChecks.h"

int main(int argc, char** argv) {
    if (argc == 4 && std::strcmp(argv[1], "--read") == 0) {
        std::u16string path = plat::Utf8ToUtf16(argv[2]);
        int misses = 0;
        for (int i = std::atoi(argv[3]); i > 0; --i) misses += initest::ReadsWhole(path) ? 0 : 1;
        return misses > 100 ? 100 : misses;
    }
    if (argc == 5 && std::strcmp(argv[1], "--write") == 0) {
        std::u16string path = plat::Utf8ToUtf16(argv[2]);
        std::u16string prefix = plat::Utf8ToUtf16(argv[3]);
        for (int i = 0, n = std::atoi(argv[4]); i < n; ++i) {
            std::u16string key = prefix + plat::Utf8ToUtf16(std::to_string(i));
            if (!WritePrivateProfileStringW(u"Shared", key.c_str(), u"written", path.c_str())) return int(GetLastError());
        }
        return 0;
    }
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
