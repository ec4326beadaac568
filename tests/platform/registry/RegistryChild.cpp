// Helper process for the registry sharing tests: works on the registry of the root it inherits.
//   write <n>   sets HKCU\Software\Shared\Child=<n> and creates the key Made
//   wait        once it has read HKCU\Software\Shared\Stage as 1, sets Ready=1; then waits (5 s at
//               most) until Stage is 2, and sets Ack=1
//   burst <tag> writes 100 values <tag>NNN under HKCU\Software\Shared\Burst
// The exit code is 0 on success.
#include <windows.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

namespace {

DWORD ReadDword(HKEY key, const char16_t* name) {
    DWORD value = 0, size = sizeof(value), type = 0;
    if (RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(&value), &size) != ERROR_SUCCESS) return 0;
    return value;
}

LONG WriteDword(HKEY key, const std::u16string& name, DWORD value) {
    return RegSetValueExW(key, name.c_str(), 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof(value));
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) return 2;
    std::string mode = argv[1];
    HKEY key = nullptr;
    if (RegCreateKeyExW(HKEY_CURRENT_USER, u"Software\\Shared", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr))
        return 10;
    int result = 2;
    if (mode == "write" && argc == 3) {
        HKEY made = nullptr;
        result = WriteDword(key, u"Child", DWORD(std::atoi(argv[2]))) == ERROR_SUCCESS &&
                         RegCreateKeyExW(key, u"Made", 0, nullptr, 0, KEY_READ, nullptr, &made, nullptr) == ERROR_SUCCESS
                     ? 0
                     : 11;
        if (made) RegCloseKey(made);
    } else if (mode == "wait") {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        result = 3;
        bool ready = false;
        while (std::chrono::steady_clock::now() < deadline) {
            DWORD stage = ReadDword(key, u"Stage");
            if (stage == 1 && !ready) ready = WriteDword(key, u"Ready", 1) == ERROR_SUCCESS;
            if (stage == 2 && ready) {
                result = WriteDword(key, u"Ack", 1) == ERROR_SUCCESS ? 0 : 12;
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    } else if (mode == "burst" && argc == 3) {
        HKEY burst = nullptr;
        if (RegCreateKeyExW(key, u"Burst", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &burst, nullptr)) return 13;
        std::string tag = argv[2];
        result = 0;
        for (int i = 0; i < 100 && result == 0; ++i) {
            std::u16string name(tag.begin(), tag.end());
            name += std::u16string{char16_t(u'0' + i / 100), char16_t(u'0' + i / 10 % 10), char16_t(u'0' + i % 10)};
            if (WriteDword(burst, name, DWORD(i)) != ERROR_SUCCESS) result = 14;
        }
        RegCloseKey(burst);
    }
    RegCloseKey(key);
    return result;
}
