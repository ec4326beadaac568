// Another process puts a file of the same size and last-write time in the place of a file that a
// test's process has read, with the tools that copy times: for the tests of answers kept about
// files that any process can change.
#pragma once

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <string_view>

namespace qvtest {

struct TimeKeepingReplacement {
    const char* what;
    // Run by /bin/sh with $1 the file, $2 the new file (named as the file) and $3 the staging
    // folder that holds it, on the file's file system.
    const char* script;
};

inline void PrintTo(const TimeKeepingReplacement& change, std::ostream* out) { *out << change.what; }

inline constexpr TimeKeepingReplacement kTimeKeepingReplacements[] = {
    {"cp -p", R"(touch -r "$1" "$2" && cp -p "$2" "$1")"},
    {"touch -r after a rewrite of the same size",
     R"(touch -r "$1" "$3/time" && cat "$2" > "$1" && touch -r "$3/time" "$1")"},
    {"tar x", R"(touch -r "$1" "$2" && tar -C "$3" --format=posix -cf - "${2##*/}" | tar -C "${1%/*}" -xf -)"},
    {"renamed over", R"(touch -r "$1" "$2" && mv -f "$2" "$1")"},
};

// Puts `text`, as long as the file, in the place of the host file `file` as the replacement does,
// run by another process: staged in a folder of the platform root (which holds the file), given
// the file's last-write time. Fails unless the file then holds the text with the size and
// last-write time it had.
::testing::AssertionResult ReplaceKeepingSizeAndTime(const TimeKeepingReplacement& change, const std::string& file,
                                                     const std::string& text);

// A test's name for a case described in words: its letters and digits.
std::string TestNameOf(std::string_view what);

}  // namespace qvtest
