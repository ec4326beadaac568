// libFuzzer target of the status interface's argument text (DecomposeInputString, as rundll32
// hands it over: UTF-16 up to its terminator): no read outside the text, and every pair keeps the
// rules (a key without "=", a value without ";" or ","; together never longer than the text).
#include <windows.h>

#include "status/statusui/InputString.h"

#include <cstdint>
#include <cstring>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > (1u << 20)) return 0;
    std::u16string text(size / 2, u'\0');
    if (!text.empty()) std::memcpy(text.data(), data, text.size() * 2);
    QVUtils::InputMap map;
    QVUtils::DecomposeInputString(text.c_str(), map);
    const size_t length = std::char_traits<char16_t>::length(text.c_str());
    size_t total = 0;
    for (const auto& [key, value] : map) {
        if (key.find(u'=') != std::u16string::npos || value.find_first_of(u";,") != std::u16string::npos)
            __builtin_trap();
        total += key.size() + value.size() + 1;
    }
    if (total > length) __builtin_trap();
    return 0;
}
