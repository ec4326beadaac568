// The argument text of the status interface: "key=value" pairs, each ended by ";" or ",".
#pragma once

#include <windows.h>

#include "foundation/utils/CommandLine.h"

#include <map>
#include <string>

namespace QVUtils {

// Keys compare without regard to letter case; values are kept exactly as sent.
typedef std::map<std::u16string, std::u16string, CNoCaseLess> InputMap;

// Takes one pair from `position`: the key is the text up to the first "=", the value the text
// after it up to the first ";" or "," (or the end); nothing is trimmed. Returns the position after
// the pair's end mark (the end of the text when the value ran to it), or null when no "=" is left
// (both outputs are then empty). Reentrant.
const WCHAR* ExtractData(const WCHAR* position, std::u16string& key, std::u16string& value);

// Clears the map and fills it with every pair of the text; a repeated key (in any letter case)
// replaces the earlier value. Reentrant.
void DecomposeInputString(const WCHAR* text, InputMap& map);

}  // namespace QVUtils
