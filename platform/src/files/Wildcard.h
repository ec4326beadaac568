// Windows file-name wildcards ("*" and "?"), matched ignoring case.
#pragma once

#include <string_view>

namespace plat::files {

// True when `name` matches `pattern` as FindFirstFileW matches: "*" any run of characters, "?"
// one character other than "." (and none at the end of the name or before a "."), a "." also
// the end of the name (so "*.*" matches every name and "name.*" matches "name"). Letters compare
// without regard to case. Runs in time proportional to the product of the lengths. Reentrant.
bool MatchWildcard(std::u16string_view pattern, std::u16string_view name);

// True when the text holds "*" or "?".
bool HasWildcards(std::u16string_view text);

}  // namespace plat::files
