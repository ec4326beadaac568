// Shared pieces of the driver-log tests: a fresh root with the log's registry settings, and the
// log file read back.
#pragma once

#include <windows.h>

#include "platform/paths.h"
#include "platform/regseed.h"
#include "tests/support/ScopedRoot.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace log2test {

inline constexpr char kKey[] = "[HKEY_LOCAL_MACHINE\\Software\\Zantrel\\Ferrola\\Glyxo\\TestLog]\n";

// The bytes of a file named by its Windows path ("" when it does not exist).
inline std::string ReadBytes(const std::u16string& path) {
    std::string host;
    if (plat::MapToHostPath(path, host) != ERROR_SUCCESS) return std::string();
    std::ifstream in(host, std::ios::binary);
    std::stringstream out;
    out << in.rdbuf();
    return out.str();
}

// The lines of a file, split at CR LF (a last line without one is kept).
inline std::vector<std::string> ReadLines(const std::u16string& path) {
    std::string bytes = ReadBytes(path);
    std::vector<std::string> lines;
    size_t start = 0;
    for (size_t end; (end = bytes.find("\r\n", start)) != std::string::npos; start = end + 2)
        lines.push_back(bytes.substr(start, end - start));
    if (start < bytes.size()) lines.push_back(bytes.substr(start));
    return lines;
}

inline bool Exists(const std::u16string& path) { return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

inline void WriteFileText(const std::u16string& path, const std::string& text) {
    HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    DWORD written = 0;
    WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
    CloseHandle(file);
}

// A fresh root whose registry configures the log "TestLog" with `values` (REGEDIT4 lines).
class Log2Test : public ::testing::Test {
protected:
    void Seed(const std::string& values) {
        plat::RegSeedError error = plat::SeedRegistryUtf8("REGEDIT4\n\n" + std::string(kKey) + values);
        ASSERT_FALSE(error) << error.message;
    }
    // Writing to C:\logs\driver.log at every level.
    void SeedWriting(const std::string& more = "") {
        CreateDirectoryW(u"C:\\logs", nullptr);
        Seed("\"LogEnabled\"=dword:00000001\n\"LogLevel\"=dword:ffffffff\n\"LogDestination\"=dword:00000001\n"
             "\"LogFile\"=\"C:\\\\logs\\\\driver.log\"\n" +
             more);
    }
    std::vector<std::string> Lines() { return ReadLines(u"C:\\logs\\driver.log"); }

    qvtest::ScopedRoot m_root;
};

}  // namespace log2test
