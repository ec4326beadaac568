// The driver log's configuration file parser.
#include "scanner/log2/Log2Config.h"

#include <cstdint>
#include <optional>
#include <string>

QV_LOG2_BEGIN

namespace {

// Words are separated by space, tab, carriage return, line feed, form feed and vertical tab, so
// keys and values may share a line or sit on several.
bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v'; }

// A number in `base` (10 or 16; "0x" allowed in 16) with an optional sign; none when the word is
// no number or needs more than 32 bits.
std::optional<int64_t> ParseNumber(std::string_view word, int base) {
    bool negative = false;
    size_t i = 0;
    // Only the magnitude is built in the loop and it is negated at the end, so "-1" yields -1,
    // which a plain field later stores as 0xFFFFFFFF.
    if (i < word.size() && (word[i] == '+' || word[i] == '-')) negative = word[i++] == '-';
    // The "0x" prefix is skipped only in base 16. In base 10 the 'x' fails the digit test, so
    // "0x10" read in decimal is no number and ends the parse.
    if (base == 16 && i + 1 < word.size() && word[i] == '0' && (word[i + 1] == 'x' || word[i + 1] == 'X')) i += 2;
    // A word that is only a sign or only the prefix is no number, and neither is the empty word
    // nextWord returns at the end of the text.
    if (i == word.size()) return std::nullopt;
    int64_t value = 0;
    for (; i < word.size(); ++i) {
        char c = word[i];
        int digit = -1;
        if (c >= '0' && c <= '9') {
            digit = c - '0';
        } else if (base == 16 && c >= 'a' && c <= 'f') {
            digit = c - 'a' + 10;
        } else if (base == 16 && c >= 'A' && c <= 'F') {
            digit = c - 'A' + 10;
        }
        if (digit < 0 || digit >= base) return std::nullopt;
        value = value * base + digit;
        // This runs after every digit, so the value stays within 32 bits before the next multiply
        // and the int64 cannot overflow. "4294967295" passes and "4294967296" fails.
        if (value > 0xFFFFFFFFll) return std::nullopt;
    }
    return negative ? -value : value;
}

}  // namespace

void ParseLog2Config(std::string_view text, Log2Settings& settings) {
    size_t pos = 0;
    // nextWord skips blanks, returns the next run of non-blanks and leaves pos just after it. At
    // the end of the text it returns an empty view.
    auto nextWord = [&text, &pos]() -> std::string_view {
        while (pos < text.size() && IsBlank(text[pos])) ++pos;
        size_t start = pos;
        while (pos < text.size() && !IsBlank(text[pos])) ++pos;
        return text.substr(start, pos - start);
    };
    // The base carries across keys. After "LogLevel 1F", a following "LogSizeKB 10" is read in
    // hexadecimal as 16, until a LogRollCount switches back to decimal.
    int base = 10;
    for (;;) {
        std::string_view key = nextWord();
        // At the end of the text every value read so far stays, and fields never named keep what
        // the caller passed in.
        if (key.empty()) return;
        if (key == "LogFile") {
            // The value is the rest of this line after the key, so a path may contain blanks. Only
            // leading blanks and a trailing carriage return are dropped.
            size_t end = text.find('\n', pos);
            if (end == std::string_view::npos) end = text.size();
            std::string_view rest = text.substr(pos, end - pos);
            while (!rest.empty() && (rest.front() == ' ' || rest.front() == '\t')) rest.remove_prefix(1);
            if (!rest.empty() && rest.back() == '\r') rest.remove_suffix(1);
            if (rest.size() > MAX_PATH - 1) rest = rest.substr(0, MAX_PATH - 1);
            size_t n = 0;
            // Each byte becomes one WCHAR of the same value, with no code-page conversion.
            for (char c : rest) settings.LogFile[n++] = static_cast<WCHAR>(static_cast<unsigned char>(c));
            settings.LogFile[n] = 0;
            // Parsing resumes at the line end, which the next nextWord skips as a blank.
            pos = end;
            continue;
        }
        DWORD* target = nullptr;
        if (key == "LogEnabled") {
            target = &settings.LogEnabled;
        } else if (key == "LogDestination") {
            target = &settings.LogDestination;
        } else if (key == "LogSizeKB") {
            target = &settings.LogSizeKB;
        } else if (key == "LogLevel") {
            base = 16;
            target = &settings.LogLevel;
        } else if (key == "LogRollCount") {
            base = 10;
            target = &settings.LogRollCount;
        } else {
            return;
        }
        std::optional<int64_t> number = ParseNumber(nextWord(), base);
        if (!number) return;
        if (target == &settings.LogSizeKB) {
            // A negative size means no roll-over (the limit itself is computed in 64 bits).
            settings.LogSizeKB = *number < 0 ? 0 : static_cast<DWORD>(*number);
        } else if (target == &settings.LogRollCount) {
            // Roll-over needs one rolled file at least, and every writer probes each of them.
            int64_t count = *number < 1 ? 1 : *number;
            // For example, 150 becomes 99, and 0 or -3 becomes 1.
            settings.LogRollCount = static_cast<DWORD>(count > kLog2MaxFileRollCount ? kLog2MaxFileRollCount : count);
        } else {
            *target = static_cast<DWORD>(static_cast<uint32_t>(*number));
        }
    }
}

QV_LOG2_END
