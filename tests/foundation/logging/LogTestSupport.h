// Shared pieces of the logging tests: a fresh root with log settings, and reading a log file.
#pragma once

#include <windows.h>

#include "foundation/logging/LogFunction.h"
#include "foundation/logging/LogModule.h"
#include "foundation/logging/LogSourceFile.h"
#include "platform/regseed.h"
#include "tests/support/ScopedRoot.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace qvtest {

// UTF-16 to UTF-8 (the logs of these tests are ASCII; anything else shows as '?').
inline std::string Narrow(const std::u16string& text) {
    std::string out;
    for (char16_t c : text) out.push_back(c < 0x80 ? static_cast<char>(c) : '?');
    return out;
}

inline std::u16string Wide(const std::string& text) {
    std::u16string out;
    for (unsigned char c : text) out.push_back(c);
    return out;
}

// The whole file as UTF-16 code units; empty when it cannot be read.
inline std::u16string ReadLogText(const std::u16string& path) {
    HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return std::u16string();
    std::u16string text;
    char16_t buffer[4096];
    DWORD read = 0;
    while (ReadFile(file, buffer, sizeof(buffer), &read, nullptr) && read > 0) text.append(buffer, read / 2);
    CloseHandle(file);
    return text;
}

// The file's lines (split at "\r\n"), narrowed; a last piece without line end is kept.
inline std::vector<std::string> ReadLogLines(const std::u16string& path) {
    std::string text = Narrow(ReadLogText(path));
    std::vector<std::string> lines;
    size_t start = 0;
    for (size_t end; (end = text.find("\r\n", start)) != std::string::npos; start = end + 2)
        lines.push_back(text.substr(start, end - start));
    if (start < text.size()) lines.push_back(text.substr(start));
    return lines;
}

// The file part of this program's path: the name of the process key.
inline std::string ProcessFileName() {
    WCHAR path[MAX_PATH] = {};
    DWORD length = GetModuleFileNameW(nullptr, path, MAX_PATH);
    std::u16string full(path, length);
    size_t slash = full.find_last_of(u"\\/");
    return Narrow(slash == std::u16string::npos ? full : full.substr(slash + 1));
}

// A fresh root with the folder C:\logs; Seed() writes log settings given as .reg lines below
// "[HKEY_CURRENT_USER\Software\ZQ\QV\Logging...]".
class LogTest : public ::testing::Test {
protected:
    LogTest() { CreateDirectoryW(u"C:\\logs", nullptr); }

    static void Seed(const std::string& body) {
        plat::RegSeedError error = plat::SeedRegistryUtf8("REGEDIT4\n\n" + body);
        ASSERT_FALSE(error) << error.message;
    }
    static std::string RootKey() { return "[HKEY_CURRENT_USER\\Software\\ZQ\\QV\\Logging]\n"; }
    static std::string ProcessKey() {
        return "[HKEY_CURRENT_USER\\Software\\ZQ\\QV\\Logging\\" + ProcessFileName() + "]\n";
    }
    static std::string ModuleKey(const std::string& module) {
        return "[HKEY_CURRENT_USER\\Software\\ZQ\\QV\\Logging\\" + ProcessFileName() + "\\" + module + "]\n";
    }
    static std::vector<std::string> Lines(const std::u16string& path = u"C:\\logs\\test.log") {
        return ReadLogLines(path);
    }

    ScopedRoot m_root;
};

}  // namespace qvtest
