// The process's command line in Windows form, built once from the host's argument list.
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

#include "CommandLine.h"
#include "platform/text.h"
#include "win/processenv.h"

namespace {

// Quotes one argument so that the Windows argument rules read it back unchanged.
void AppendArgument(std::u16string& line, const std::u16string& arg) {
    if (!arg.empty() && arg.find_first_of(u" \t\n\v\"") == std::u16string::npos) {
        line += arg;
        return;
    }
    line += u'"';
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

struct CommandLine {
    std::u16string wide;
    std::string narrow;
};

CommandLine& TheCommandLine() {
    static CommandLine* commandLine = [] {
        auto* result = new CommandLine;
        std::string raw;
        if (FILE* f = std::fopen("/proc/self/cmdline", "rb")) {
            char chunk[4096];
            size_t n;
            while ((n = std::fread(chunk, 1, sizeof chunk, f)) > 0) raw.append(chunk, n);
            std::fclose(f);
        }
        std::vector<std::u16string> arguments;
        size_t start = 0;
        while (start < raw.size()) {
            size_t end = raw.find('\0', start);
            if (end == std::string::npos) end = raw.size();
            arguments.push_back(plat::Utf8ToUtf16(std::string_view(raw).substr(start, end - start)));
            start = end + 1;
        }
        result->wide = plat::system::JoinArguments(arguments);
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

}  // namespace plat::system

LPWSTR GetCommandLineW() { return TheCommandLine().wide.data(); }
LPSTR GetCommandLineA() { return TheCommandLine().narrow.data(); }
