// A scanimage-style command line read one option at a time ("--name=value", "--name value",
// "-xVALUE", "-x VALUE"), and the value checks the scan and acquire commands share. Pure;
// thread-bound (a reader belongs to one parse).
#pragma once

#include <string>
#include <vector>

namespace qvscan {

class OptionReader {
public:
    explicit OptionReader(const std::vector<std::string>& args) : m_args(args) {}

    // Moves to the next option; false after the last.
    bool Next();
    // The option's name ("--name" or "-x"), and the value given with it ("--name=value", "-xvalue").
    const std::string& Name() const { return m_name; }
    bool HasInlineValue() const { return m_inline; }
    const std::string& InlineValue() const { return m_value; }
    // The option's value: the one given with it, else the next argument. False with a message
    // when there is none.
    bool Take(std::string& value, std::string& error);
    // The option takes no value: false with a message when one was given with it.
    bool NoValue(std::string& error) const;

private:
    const std::vector<std::string>& m_args;
    size_t m_next = 0;
    std::string m_name, m_value;
    bool m_inline = false;
};

// A whole number of at most 12 digits within [low, high].
bool ParseWholeNumber(const std::string& text, long low, long high, long& value);
// Millimetres from 0 to 10000 (digits and a point).
bool ParseMillimetres(const std::string& text, double& value);
// A batch file name with exactly one "%d"; any other "%" only as "%%".
bool ValidBatchPattern(const std::string& pattern);

}  // namespace qvscan
