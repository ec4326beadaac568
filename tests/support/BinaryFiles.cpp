// Whole-file reads and writes through the platform's file API, for tests.
#include "tests/support/BinaryFiles.h"

#include <windows.h>

namespace qvtest {

bool WriteBytes(const std::u16string& path, const std::string& bytes) {
    // CREATE_ALWAYS truncates an existing file. A share mode of 0 keeps others from opening it
    // while it is being written. Success needs every byte written.
    HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    DWORD written = 0;
    BOOL ok = WriteFile(file, bytes.data(), DWORD(bytes.size()), &written, nullptr);
    CloseHandle(file);
    return ok && written == bytes.size();
}

std::string ReadBytes(const std::u16string& path) {
    HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) return "<error " + std::to_string(GetLastError()) + ">";
    std::string bytes;
    char buffer[4096];
    DWORD got = 0;
    while (ReadFile(file, buffer, sizeof buffer, &got, nullptr) && got > 0) bytes.append(buffer, got);
    CloseHandle(file);
    return bytes;
}

std::string ReadLogText(const std::u16string& path) {
    // FILE_SHARE_WRITE lets the file be opened while its writer still has it open for writing.
    HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return "";
    std::u16string text;
    char16_t buffer[4096];
    DWORD read = 0;
    while (ReadFile(file, buffer, sizeof buffer, &read, nullptr) && read > 0) text.append(buffer, read / 2);
    CloseHandle(file);
    std::string narrow;
    for (char16_t c : text) narrow.push_back(c < 0x80 ? char(c) : '?');
    return narrow;
}

}  // namespace qvtest
