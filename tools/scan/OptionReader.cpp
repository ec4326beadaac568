// Reading command-line options and checking their values.
#include "tools/scan/OptionReader.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>

namespace qvscan {

namespace {

constexpr double kMaxMillimetres = 10000.0;

}  // namespace

bool OptionReader::Next() {
    if (m_next >= m_args.size()) return false;
    m_name = m_args[m_next++];
    m_value.clear();
    m_inline = false;
    // A name starting with "--" is split at its first "=", so "--mode=a=b" gives name "--mode" and
    // value "a=b"; "--mode" alone has no inline value.
    if (m_name.rfind("--", 0) == 0) {
        const size_t eq = m_name.find('=');
        if (eq != std::string::npos) {
            m_value = m_name.substr(eq + 1);
            m_name.resize(eq);
            m_inline = true;
        }
    } else if (m_name.size() > 2 && m_name[0] == '-') {
        m_value = m_name.substr(2);  // "-r300" style
        m_name.resize(2);
        m_inline = true;
    }
    return true;
}

bool OptionReader::Take(std::string& value, std::string& error) {
    if (m_inline) {
        value = m_value;
        return true;
    }
    if (m_next >= m_args.size()) {
        error = "option " + m_name + " needs a value";
        return false;
    }
    // Without an inline value, the next argument is consumed whatever it looks like, e.g. "-x" in
    // "-o -x".
    value = m_args[m_next++];
    return true;
}

bool OptionReader::NoValue(std::string& error) const {
    if (m_inline) error = "option " + m_name + " takes no value";
    return !m_inline;
}

bool ParseWholeNumber(const std::string& text, long low, long high, long& value) {
    // Only digits are allowed, so the signs and blanks strtol would accept are refused; a number
    // too big for long sets errno and is refused.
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

bool ParseMillimetres(const std::string& text, double& value) {
    if (text.empty() || text.size() > 32) return false;
    // Only digits and points are allowed: no sign, exponent, "inf" or "nan". "1.2.3" and "." leave
    // `end` on a point and fail.
    for (char c : text)
        if (!((c >= '0' && c <= '9') || c == '.')) return false;
    errno = 0;
    char* end = nullptr;
    const double parsed = std::strtod(text.c_str(), &end);
    if (errno || *end || !std::isfinite(parsed) || parsed < 0 || parsed > kMaxMillimetres) return false;
    value = parsed;
    return true;
}

bool ValidBatchPattern(const std::string& pattern) {
    if (pattern.empty() || pattern.size() > 4096) return false;
    int conversions = 0;
    for (size_t i = 0; i < pattern.size(); ++i) {
        // An embedded NUL would cut the name short wherever it is used as a C string.
        if (pattern[i] == '\0') return false;
        if (pattern[i] != '%') continue;
        if (i + 1 >= pattern.size()) return false;
        // Each "%" pairs with the next character: "%d" counts, "%%" is a literal percent, and
        // anything else fails, as does a trailing "%". "page%d.pnm" passes; "%d-%d" fails with two
        // conversions.
        if (pattern[i + 1] == 'd')
            ++conversions;
        else if (pattern[i + 1] != '%')
            return false;
        // Skips the character after "%", so "%%d" is a literal percent followed by "d", not a
        // conversion.
        ++i;
    }
    return conversions == 1;
}

}  // namespace qvscan
