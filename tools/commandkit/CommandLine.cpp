// Reading command lines with getopt_long.
#include "tools/commandkit/CommandLine.h"

#include <getopt.h>

#include <cerrno>
#include <cstdlib>

namespace qvkit {

namespace {

// getopt_long's value for the long form of spec i (above every character).
constexpr int kLongBase = 0x1000;

// This skips the two dashes and cuts at '=': "--verb=3" gives "verb".
std::string LongNameOf(const char* element) {
    std::string name = element + 2;
    const size_t eq = name.find('=');
    if (eq != std::string::npos) name.resize(eq);
    return name;
}

// What getopt_long refused: an unknown or ambiguous option, or a value given to a flag.
std::string Refused(const std::vector<OptionSpec>& specs, const char* element, int code) {
    // A code at or above kLongBase is a long flag given "=value"; any other nonzero code is the
    // unknown short letter; 0 means an unknown or ambiguous long option, judged here by prefix.
    if (code >= kLongBase) return "option --" + std::string(specs[code - kLongBase].longName) + " takes no value";
    if (code != 0) return std::string("unknown option -") + static_cast<char>(code);
    const std::string typed = element ? LongNameOf(element) : std::string();
    std::string candidates;
    int matches = 0;
    for (const OptionSpec& spec : specs) {
        // Every long name beginning with what was typed counts: "--ver" against "verbose" and
        // "version" gives "option --ver is ambiguous (--verbose, --version)"; an empty typed name
        // matches all but falls through to "unknown".
        if (!spec.longName || std::string(spec.longName).rfind(typed, 0) != 0) continue;
        candidates += std::string(matches++ ? ", --" : "--") + spec.longName;
    }
    if (matches > 1 && !typed.empty()) return "option --" + typed + " is ambiguous (" + candidates + ")";
    return "unknown option --" + typed;
}

}  // namespace

bool ReadCommandLine(const std::vector<std::string>& args, const std::vector<OptionSpec>& specs,
                     std::vector<GivenOption>& options, std::vector<std::string>& operands, std::string& error) {
    options.clear();
    operands.clear();
    std::vector<std::string> storage;
    storage.reserve(args.size() + 1);
    // args exclude the program's name, and getopt_long scans from index 1, so "command" fills
    // argv[0]; storage owns the strings the argv pointers point into.
    storage.push_back("command");
    storage.insert(storage.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& arg : storage) argv.push_back(arg.data());
    argv.push_back(nullptr);
    // A leading ':' tells a missing value (':') from an unknown option ('?').
    std::string shortSpec = ":";
    std::vector<option> longOptions;
    for (size_t i = 0; i < specs.size(); ++i) {
        // Spec 2 with 'o', "output" and a required value adds "o:" and a long entry whose val is
        // 0x1002, so a long match maps straight back to its index.
        const int has = specs[i].argument == Argument::None       ? no_argument
                        : specs[i].argument == Argument::Required ? required_argument
                                                                  : optional_argument;
        if (specs[i].shortName) {
            shortSpec += specs[i].shortName;
            if (has != no_argument) shortSpec += has == required_argument ? ":" : "::";
        }
        if (specs[i].longName) longOptions.push_back({specs[i].longName, has, nullptr, kLongBase + static_cast<int>(i)});
    }
    longOptions.push_back({nullptr, 0, nullptr, 0});
    const int argc = static_cast<int>(storage.size());
    // opterr 0 silences getopt's own messages; errors go out through error instead.
    optind = 0;  // glibc: start afresh
    opterr = 0;
    for (;;) {
        const int code = getopt_long(argc, argv.data(), shortSpec.c_str(), longOptions.data(), nullptr);
        if (code == -1) break;
        if (code == '?') {
            // The element just passed, argv[optind-1], is taken as the refused one, and only when
            // optind is in range.
            error = Refused(specs, optind > 0 && optind <= argc ? argv[optind - 1] : nullptr, optopt);
            return false;
        }
        size_t index = specs.size();
        if (code == ':') {
            const int missing = optopt;
            // On a missing value, optopt holds either kLongBase+i or the short letter; when
            // several specs match, the last one wins.
            for (size_t i = 0; i < specs.size(); ++i)
                if (missing == kLongBase + static_cast<int>(i) || (missing < kLongBase && specs[i].shortName == missing))
                    index = i;
            if (index == specs.size()) {
                error = "an option needs a value";
                return false;
            }
            error = "option " +
                    (missing >= kLongBase ? "--" + std::string(specs[index].longName)
                                          : std::string("-") + specs[index].shortName) +
                    " needs a value";
            return false;
        }
        GivenOption given;
        if (code >= kLongBase) {
            index = static_cast<size_t>(code - kLongBase);
            given.name = "--" + std::string(specs[index].longName);
        } else {
            // A short code is matched to its spec by letter; with a repeated letter the last spec
            // wins.
            for (size_t i = 0; i < specs.size(); ++i)
                if (specs[i].shortName == code) index = i;
            given.name = std::string("-") + static_cast<char>(code);
        }
        if (index >= specs.size()) {
            error = "unknown option";
            return false;
        }
        given.spec = index;
        // hasValue tells an option given a value, even an empty one, from one given none, which
        // leaves optarg null.
        given.hasValue = optarg != nullptr;
        if (optarg) given.value = optarg;
        options.push_back(std::move(given));
    }
    // getopt_long permutes the pointers (operands last), not the strings they point at.
    for (int i = optind; i < argc; ++i) operands.push_back(argv[static_cast<size_t>(i)]);
    return true;
}

std::string BadValue(const GivenOption& option, const std::string& wanted) {
    // Name "--mode", value "fast" and wanted "slow or safe" give "option --mode: 'fast' is not
    // slow or safe".
    return "option " + option.name + ": '" + option.value + "' is not " + wanted;
}

bool ChooseValue(const GivenOption& option, std::initializer_list<const char*> names, const std::string& wanted,
                 int& chosen, std::string& error) {
    // chosen ends as the index of the matching name: the value "b" against {"a","b","c"} gives 1;
    // with no match it ends equal to the number of names and error is set.
    chosen = 0;
    for (const char* name : names) {
        if (option.value == name) return true;
        ++chosen;
    }
    error = BadValue(option, wanted);
    return false;
}

bool ParseWholeNumber(const std::string& text, long low, long high, long& value) {
    // Only digits pass, so a sign, a blank or an empty text fails; strtol's ERANGE and the bounds
    // reject the rest, and value is written only on success: "0042" in 1..100 gives 42, while
    // "101" fails.
    if (text.empty() || text.size() > 12) return false;
    for (char c : text)
        if (c < '0' || c > '9') return false;
    errno = 0;
    char* end = nullptr;
    const long parsed = std::strtol(text.c_str(), &end, 10);
    if (errno || *end || parsed < low || parsed > high) return false;
    value = parsed;
    return true;
}

}  // namespace qvkit
