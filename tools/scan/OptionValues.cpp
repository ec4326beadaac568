// Checking the commands' option values.
#include "tools/scan/OptionValues.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>

namespace qvscan {

namespace {

constexpr double kMaxMillimetres = 10000.0;

}  // namespace

bool ParseMillimetres(const std::string& text, double& value) {
    // The same rules as the option reader's: "12.5" gives 12.5, "10000.1" fails the range, and
    // "1e3" fails the character check.
    if (text.empty() || text.size() > 32) return false;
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
    // At most 4096 characters; each "%" must be followed by "d" or "%", and exactly one "%d" must
    // appear, so "scan%%%d.png" is accepted.
    if (pattern.empty() || pattern.size() > 4096) return false;
    int conversions = 0;
    for (size_t i = 0; i < pattern.size(); ++i) {
        if (pattern[i] == '\0') return false;
        if (pattern[i] != '%') continue;
        if (i + 1 >= pattern.size()) return false;
        if (pattern[i + 1] == 'd')
            ++conversions;
        else if (pattern[i + 1] != '%')
            return false;
        ++i;
    }
    return conversions == 1;
}

bool TakeFileName(const qvkit::GivenOption& option, std::string& name, std::string& error) {
    // An empty value, or one over 4096 characters, is refused with the option's message.
    if (option.value.empty() || option.value.size() > 4096) {
        error = qvkit::BadValue(option, "a file name");
        return false;
    }
    name = option.value;
    return true;
}

bool TakeBatch(const qvkit::GivenOption& option, bool& batch, std::string& pattern, std::string& error) {
    // Batch mode is set before the pattern is checked, and a bare --batch leaves `pattern`
    // untouched, so the caller's default stays.
    batch = true;
    if (!option.hasValue) return true;
    if (!ValidBatchPattern(option.value)) {
        error = qvkit::BadValue(option, "a file name with exactly one %d (and %% for a percent sign)");
        return false;
    }
    pattern = option.value;
    return true;
}

bool CheckOutputOrBatch(const std::string& outputFile, bool batch, const std::string& batchOption, std::string& error) {
    // Only an output file given together with a batch fails.
    if (!batch || outputFile.empty()) return true;
    error = "--output-file and " + batchOption + " exclude each other";
    return false;
}

std::string ExtensionOf(const std::string& name) {
    const size_t slash = name.rfind('/');
    const size_t dot = name.rfind('.');
    // A dot before the last slash belongs to a folder, so "a.d/file" has none; "x/B.PNG" gives
    // "png", "file." gives "" and ".bashrc" gives "bashrc".
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return std::string();
    std::string extension;
    for (size_t i = dot + 1; i < name.size(); ++i)
        extension += static_cast<char>(name[i] >= 'A' && name[i] <= 'Z' ? name[i] - 'A' + 'a' : name[i]);
    return extension;
}

}  // namespace qvscan
