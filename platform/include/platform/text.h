// Text helpers of the platform layer: UTF-8, UTF-16 and code page 1252 conversions, case mapping.
//
// All functions are reentrant and thread-safe (no state). Conversions never read past the input
// they are given; malformed input becomes U+FFFD (toward UTF-16 or UTF-8) or '?' (toward 1252).
//
// Case mapping covers ASCII, Latin-1 Supplement (U+00C0..U+00FE, and U+00FF <-> U+0178), Latin
// Extended-A (U+0100..U+017F, except the dotted/dotless i pair U+0130/U+0131, U+0138, U+0149 and
// U+017F, which keep their value), basic Greek (U+0391..U+03A9 <-> U+03B1..U+03C9) and basic
// Cyrillic (U+0400..U+042F <-> U+0430..U+045F). Every other character maps to itself.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace plat {

// ---- UTF-8 <-> UTF-16 ----
// Invalid sequences (overlong forms, surrogates encoded in UTF-8, values above U+10FFFF, stray or
// missing continuation bytes) become one U+FFFD each; unpaired UTF-16 surrogates become U+FFFD.
// *replaced (when given) tells whether that happened.
std::u16string Utf8ToUtf16(std::string_view text, bool* replaced = nullptr);
std::string Utf16ToUtf8(std::u16string_view text, bool* replaced = nullptr);

// ---- code page 1252 <-> UTF-16 ----
// The full Windows-1252 table; the five bytes the code page leaves undefined (0x81, 0x8D, 0x8F,
// 0x90, 0x9D) map to the code point of the same value, as Windows does.
char16_t Cp1252ToUtf16(unsigned char byte);
// The 1252 byte of a UTF-16 unit, or -1 when the code page has no such character.
int Utf16ToCp1252(char16_t ch);
std::u16string Cp1252ToUtf16(std::string_view text);
// Unmappable characters become '?'; *usedDefault (when given) tells whether that happened.
std::string Utf16ToCp1252(std::u16string_view text, bool* usedDefault = nullptr);

// ---- case ----
char16_t ToLower(char16_t ch);
char16_t ToUpper(char16_t ch);
std::u16string ToLower(std::u16string_view text);
std::u16string ToUpper(std::u16string_view text);
// Ordinal comparison after mapping both sides to lower case: <0, 0 or >0.
int CompareNoCase(std::u16string_view a, std::u16string_view b);
bool EqualsNoCase(std::u16string_view a, std::u16string_view b);

}  // namespace plat
