// The emulator's script: per-request behaviours read from a text file the test may rewrite.
#include "tools/emulator/EmulatorScript.h"

#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

namespace qvemu {

namespace {

// A larger script file is read as empty text, which parses to no rules.
constexpr size_t kMaxScriptSize = 1u << 20;

// Accepts digits only. At most 12 of them keep the value below 10^12, so the sum cannot overflow
// before the limit check. "0" is accepted, and callers add their own lower bounds.
bool ParseNumber(const std::string& text, unsigned long long limit, unsigned long long& value) {
    if (text.empty() || text.size() > 12) return false;
    value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        value = value * 10 + static_cast<unsigned>(c - '0');
    }
    return value <= limit;
}

// Only "%20" is decoded, to a blank: "a%20b" gives "a b", and any other percent sequence stays as
// written.
std::string PercentBlanks(const std::string& text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text.compare(i, 3, "%20") == 0) {
            out += ' ';
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

// The key is the text before the first '=', and the value is everything after it. An option given
// twice keeps its last value, except header=, which adds another header each time. times=0 is
// accepted and makes a rule that never matches, since Take finds its count already reached.
bool ParseOption(const std::string& option, Rule& rule) {
    size_t equals = option.find('=');
    std::string key = option.substr(0, equals);
    std::string value = equals == std::string::npos ? std::string() : option.substr(equals + 1);
    unsigned long long number = 0;
    if (key == "close" && equals == std::string::npos) {
        rule.close = true;
    } else if (key == "status" && ParseNumber(value, 999, number) && number >= 100) {
        rule.status = static_cast<int>(number);
    } else if (key == "document" && !value.empty()) {
        rule.document = value;
    } else if (key == "delay" && ParseNumber(value, 600000, number)) {
        rule.delayMs = static_cast<int>(number);
    } else if (key == "pause" && ParseNumber(value, 600000, number)) {
        rule.pauseMs = static_cast<int>(number);
    } else if (key == "body" && (value == "sized" || value == "chunked")) {
        rule.form = value == "sized" ? BodyForm::Sized : BodyForm::Chunked;
    } else if (key == "piece" && ParseNumber(value, 1u << 24, number) && number > 0) {
        rule.piece = static_cast<size_t>(number);
    } else if (key == "drop" && ParseNumber(value, 1ull << 32, number)) {
        rule.drop = static_cast<size_t>(number);
    } else if (key == "times" && ParseNumber(value, 1u << 30, number)) {
        rule.times = static_cast<unsigned>(number);
    } else if (key == "header" && value.find(':') != std::string::npos && value.find(':') > 0) {
        size_t colon = value.find(':');
        rule.headers.emplace_back(value.substr(0, colon), PercentBlanks(value.substr(colon + 1)));
    } else {
        return false;
    }
    return true;
}

}  // namespace

bool Rule::Matches(const std::string& requestMethod, const std::string& requestPath) const {
    if (method != "*" && method != requestMethod) return false;
    if (!path.empty() && path.back() == '*') return requestPath.compare(0, path.size() - 1, path, 0, path.size() - 1) == 0;
    return path == requestPath;
}

bool ParseScript(const std::string& text, std::vector<Rule>& rules, std::string& error) {
    std::vector<Rule> parsed;
    std::istringstream lines(text);
    std::string line;
    // Lines are counted from one, with blank and comment lines included, so an error names the
    // file's own line.
    for (int number = 1; std::getline(lines, line); ++number) {
        size_t hash = line.find('#');
        if (hash != std::string::npos) line.resize(hash);
        std::istringstream words(line);
        Rule rule;
        // A line left with no words once its comment is cut is skipped.
        if (!(words >> rule.method)) continue;
        if (!(words >> rule.path)) {
            error = "script line " + std::to_string(number) + ": no path";
            return false;
        }
        static const char* const kMethods[] = {"GET", "PUT", "POST", "DELETE", "HEAD", "*"};
        bool known = false;
        for (const char* m : kMethods) known = known || rule.method == m;
        if (!known || (rule.path[0] != '/' && rule.path != "*")) {
            error = "script line " + std::to_string(number) + ": bad method or path";
            return false;
        }
        for (std::string option; words >> option;) {
            if (!ParseOption(option, rule)) {
                error = "script line " + std::to_string(number) + ": bad option " + option;
                return false;
            }
        }
        parsed.push_back(std::move(rule));
    }
    // Rules are built in a local vector, so a failure leaves the caller's rules as they were.
    rules = std::move(parsed);
    return true;
}

EmulatorScript::EmulatorScript(std::string file) : m_file(std::move(file)) {}

// Runs under m_lock and is called only from Take. A missing file counts as size, stamp and inode
// zero, and since m_stamp starts at -1, the first call always reads.
void EmulatorScript::ReloadIfChanged() {
    if (m_file.empty()) return;
    // The file's identity as well as its size and time: a test rewrites it by renaming a new file
    // over it, which may keep both within the file system's clock tick.
    struct stat info {};
    const bool exists = ::stat(m_file.c_str(), &info) == 0;
    const std::uintmax_t size = exists ? static_cast<std::uintmax_t>(info.st_size) : 0;
    const std::int64_t stamp =
        exists ? static_cast<std::int64_t>(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec : 0;
    const std::uintmax_t inode = exists ? static_cast<std::uintmax_t>(info.st_ino) : 0;
    if (size == m_size && stamp == m_stamp && inode == m_inode) return;
    // The new identity is recorded before parsing, so a script that fails is reported once and not
    // parsed again until the file changes.
    m_size = size;
    m_stamp = stamp;
    m_inode = inode;
    std::string text;
    // A missing, empty or oversized file leaves text empty, which parses to no rules and so clears
    // the previous ones.
    if (size > 0 && size <= kMaxScriptSize) {
        std::ifstream in(m_file, std::ios::binary);
        text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    std::vector<Rule> rules;
    std::string error;
    if (!ParseScript(text, rules, error)) {
        std::fprintf(stderr, "qv_emulator: %s\n", error.c_str());
        return;
    }
    m_rules = std::move(rules);
    // Every rule's count restarts at zero with the new rules.
    m_used.assign(m_rules.size(), 0);
}

std::optional<Rule> EmulatorScript::Take(const std::string& method, const std::string& path) {
    std::lock_guard<std::mutex> hold(m_lock);
    ReloadIfChanged();
    for (size_t i = 0; i < m_rules.size(); ++i) {
        const Rule& rule = m_rules[i];
        if (!rule.Matches(method, path)) continue;
        // An exhausted rule is passed over, so a later rule for the same request may apply.
        if (rule.times && m_used[i] >= *rule.times) continue;
        ++m_used[i];
        // A copy is returned, so the caller keeps its rule even if a reload replaces m_rules.
        return rule;
    }
    return std::nullopt;
}

}  // namespace qvemu
