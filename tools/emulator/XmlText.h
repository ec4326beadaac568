// Text of the emulator's XML documents.
#pragma once

#include <string>

namespace qvemu {

// The text with "<", ">" and "&" written as entities, for element content.
inline std::string Escaped(const std::string& text) {
    std::string out;
    for (char c : text) {
        switch (c) {
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '&': out += "&amp;"; break;
        default: out += c;
        }
    }
    return out;
}

}  // namespace qvemu
