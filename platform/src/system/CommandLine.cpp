// The process's command line in Windows form, built once from the host's argument list.
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

#include "CommandLine.h"
#include "platform/text.h"
#include "win/processenv.h"

namespace {

// Quotes one argument so that the Windows argument rules read it back unchanged.
void AppendArgument(std::u16string& line, const std::u16string& arg) {
    // An argument with no blank, tab, newline, vertical tab or quote goes in bare. An empty one
    // falls through and is written as "" so that it is not lost.
    if (!arg.empty() && arg.find_first_of(u" \t\n\v\"") == std::u16string::npos) {
        line += arg;
        return;
    }
    line += u'"';
    // Backslashes are counted rather than copied because their meaning depends on what follows.
    // Before a quote each one is doubled and one more escapes the quote, so a\"b becomes "a\\\"b".
    // Elsewhere they stay as they are.
    size_t backslashes = 0;
    for (char16_t c : arg) {
        if (c == u'\\') {
            ++backslashes;
            continue;
        }
        if (c == u'"') line.append(backslashes * 2 + 1, u'\\');
        else line.append(backslashes, u'\\');
        backslashes = 0;
        line += c;
    }
    line.append(backslashes * 2, u'\\');
    line += u'"';
}

// Both forms are cached so that GetCommandLineW and GetCommandLineA can return pointers into
// storage that lasts for the whole process.
struct CommandLine {
    std::u16string wide;
    std::string narrow;
};

CommandLine& TheCommandLine() {
    // Built on first use, once, since a static local is initialised a single time even across
    // threads. It is never freed, so the pointers handed out stay valid.
    static CommandLine* commandLine = [] {
        auto* result = new CommandLine;
        std::string raw;
        // /proc/self/cmdline holds each argument followed by a NUL. If the file cannot be read,
        // raw and the argument list stay empty.
        if (FILE* f = std::fopen("/proc/self/cmdline", "rb")) {
            char chunk[4096];
            size_t n;
            while ((n = std::fread(chunk, 1, sizeof chunk, f)) > 0) raw.append(chunk, n);
            std::fclose(f);
        }
        std::vector<std::u16string> arguments;
        size_t start = 0;
        while (start < raw.size()) {
            // A final argument without a trailing NUL still ends at the end of the data. Two NULs
            // in a row give an empty argument, so "a\0\0b\0" yields a, an empty string, and b.
            size_t end = raw.find('\0', start);
            if (end == std::string::npos) end = raw.size();
            arguments.push_back(plat::Utf8ToUtf16(std::string_view(raw).substr(start, end - start)));
            start = end + 1;
        }
        // A process started by CreateProcessW sees the very text it was given, when the arguments
        // it received are the ones that text splits into (a program started otherwise by such a
        // process inherits the variable but not the arguments).
        const char* given = std::getenv(plat::system::kCommandLineVariable);
        std::u16string givenText = given ? plat::Utf8ToUtf16(given) : std::u16string();
        // The inherited text is used only when it splits back into exactly these arguments. A
        // child that merely inherited the variable therefore gets a line rebuilt from its own
        // arguments.
        if (given && plat::system::SplitArguments(givenText) == arguments)
            result->wide = givenText;
        else
            result->wide = plat::system::JoinArguments(arguments);
        // The narrow line is derived from the wide one, so both describe the same arguments.
        result->narrow = plat::Utf16ToCp1252(result->wide);
        return result;
    }();
    return *commandLine;
}

}  // namespace

namespace plat::system {

std::u16string JoinArguments(const std::vector<std::u16string>& arguments) {
    std::u16string line;
    for (size_t i = 0; i < arguments.size(); ++i) {
        if (i) line += u' ';
        AppendArgument(line, arguments[i]);
    }
    return line;
}

// The result always holds at least the program name, even for an empty line, because that name is
// pushed unconditionally.
std::vector<std::u16string> SplitArguments(std::u16string_view line) {
    std::vector<std::u16string> arguments;
    auto blank = [](char16_t c) { return c == u' ' || c == u'\t'; };
    size_t i = 0;
    // The program name: quotes group, backslashes are plain characters.
    std::u16string program;
    bool quoted = false;
    // In the program name a quote only toggles grouping, so "C:\Program Files\a.exe" x gives
    // C:\Program Files\a.exe with its backslashes intact.
    for (; i < line.size(); ++i) {
        char16_t c = line[i];
        if (c == u'"') {
            quoted = !quoted;
            continue;
        }
        if (!quoted && blank(c)) break;
        program += c;
    }
    arguments.push_back(program);
    // Runs of blanks and tabs between arguments are skipped, and trailing blanks add no empty
    // argument.
    for (;;) {
        while (i < line.size() && blank(line[i])) ++i;
        if (i >= line.size()) break;
        std::u16string arg;
        quoted = false;
        while (i < line.size()) {
            char16_t c = line[i];
            if (c == u'\\') {
                // A run of backslashes is counted and then judged by the next character. Three
                // followed by a quote give one backslash and a literal quote. Two followed by a
                // quote give one backslash, and the quote then toggles quoting.
                size_t count = 0;
                while (i < line.size() && line[i] == u'\\') ++count, ++i;
                if (i < line.size() && line[i] == u'"') {
                    arg.append(count / 2, u'\\');
                    if (count % 2) {
                        arg += u'"';
                        ++i;
                    }
                } else {
                    arg.append(count, u'\\');
                }
                continue;
            }
            if (c == u'"') {
                // Inside quotes a doubled quote is a literal quote; for example, "a""b" gives a"b.
                if (quoted && i + 1 < line.size() && line[i + 1] == u'"') {
                    arg += u'"';
                    i += 2;
                    continue;
                }
                quoted = !quoted;
                ++i;
                continue;
            }
            if (!quoted && blank(c)) break;
            arg += c;
            ++i;
        }
        arguments.push_back(std::move(arg));
    }
    return arguments;
}

}  // namespace plat::system

// The pointers refer to the cached strings, which are never freed, so every call returns the same
// address.
LPWSTR GetCommandLineW() { return TheCommandLine().wide.data(); }
LPSTR GetCommandLineA() { return TheCommandLine().narrow.data(); }
