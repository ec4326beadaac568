// Text conversions of the XML data-binding runtime: element and attribute text to and from values
// of the schema's simple types.
//
// Reading follows the XML Schema whitespace rule of the type: "collapse" for numbers and
// booleans (leading and trailing blanks go, so " 2550 " reads as 2550); a leading "+" is valid for
// numbers. A text that is not a value of the type, or a number outside its range, raises
// altova::ConversionException. All functions are reentrant.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace altova {

// XML Schema whitespace facet values, the whitespace handling code of a type record.
enum WhitespaceRule : int { kWhitespacePreserve = 0, kWhitespaceReplace = 1, kWhitespaceCollapse = 2 };

// The text as the rule leaves it: replace turns tab, CR and LF into blanks; collapse also drops
// leading and trailing blanks and folds runs of blanks into one.
std::u16string ApplyWhitespace(std::u16string_view text, WhitespaceRule rule);

// xs:int and the other 32-bit integer types.
int32_t ParseInt(std::u16string_view text);
// xs:long and xs:integer (as far as 64 bits reach).
int64_t ParseInt64(std::u16string_view text);
// xs:unsignedInt.
uint32_t ParseUnsignedInt(std::u16string_view text);
// xs:boolean: "true", "false", "1", "0".
bool ParseBoolean(std::u16string_view text);
// xs:decimal: optional sign, digits with an optional fraction (no exponent).
double ParseDecimal(std::u16string_view text);

std::u16string FormatInt(int64_t value);
std::u16string FormatUnsignedInt(uint64_t value);
std::u16string FormatBoolean(bool value);  // "true" or "false"
// Shortest decimal text that reads back as the same double (no exponent); raises
// ConversionException for infinities and NaN, which xs:decimal cannot hold.
std::u16string FormatDecimal(double value);

}  // namespace altova
