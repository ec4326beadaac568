// Command lines read with getopt_long (glibc) for the commands, the hosts and the emulator: short
// options grouped ("-pL"), "--" ending the options, unambiguous abbreviations of long ones,
// "--name=value" and "--name value", operands anywhere, and errors that name the option as it was
// meant. What a value must be is the program's own business; BadValue words its message.
// Not reentrant: getopt_long keeps its state in globals (one reading at a time in a process).
#pragma once

#include <initializer_list>
#include <string>
#include <vector>

namespace qvkit {

enum class Argument { None, Required, Optional };

struct OptionSpec {
    const char* longName;  // without "--"; null for a short option alone
    char shortName;        // 0 for a long option alone
    Argument argument;
};

struct GivenOption {
    size_t spec = 0;        // index into the specs
    std::string name;       // "-x", or "--" and the long name in full (also when abbreviated)
    bool hasValue = false;  // a value came with it (always for a required one)
    std::string value;
};

// Reads `args` (without the program name) against `specs`: the options in the order given and the
// operands (arguments that are no options, and all after "--"). False with a message for an
// unknown or ambiguous option, a missing value, or a value given to an option that takes none.
bool ReadCommandLine(const std::vector<std::string>& args, const std::vector<OptionSpec>& specs,
                     std::vector<GivenOption>& options, std::vector<std::string>& operands, std::string& error);

// "option --resolution: '0' is not a whole number of dpi from 1 to 4800".
std::string BadValue(const GivenOption& option, const std::string& wanted);
// The value's index among `names`; false with BadValue's message (`wanted`) when it is none of them.
bool ChooseValue(const GivenOption& option, std::initializer_list<const char*> names, const std::string& wanted,
                 int& chosen, std::string& error);

// A whole number of at most 12 digits within [low, high].
bool ParseWholeNumber(const std::string& text, long low, long high, long& value);

}  // namespace qvkit
