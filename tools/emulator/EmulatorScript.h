// The emulator's script: per-request behaviours (status, delays, body form, dropped or closed
// connections) read from a text file that the test may rewrite while the emulator runs.
//
// One rule a line; "#" starts a comment. A rule is a method ("GET", "PUT", "POST", "DELETE",
// "HEAD" or "*"), a path (exact, or a prefix when it ends with "*"; the query is not part of it)
// and options:
//   status=N        answer with this status (the body is then empty unless document= names one)
//   document=PATH   answer with the store's document at PATH
//   delay=MS        wait before the answer's header
//   body=sized|chunked   the body's form (default sized: a Content-Length)
//   piece=N         bytes handed to the connection at a time (default 4096)
//   pause=MS        wait before every piece after the first (a stall inside the body)
//   drop=N          end the connection after N bytes of the body (the rest never comes)
//   close           end the connection once the whole answer is sent
//   times=N         the rule serves its first N matching requests, then no longer matches
//   header=Name:Value  an extra header of the answer ("%20" in the value is a blank)
// The first rule that matches a request applies; a request no rule matches gets the store's
// default answer. The file is read again whenever its size or modification time changes, which
// also restarts every rule's count.
#pragma once

#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace qvemu {

enum class BodyForm { Sized, Chunked };

struct Rule {
    std::string method;  // "*" for any
    std::string path;    // a trailing "*" makes it a prefix
    int status = 0;      // 0: the store's own answer
    std::string document;
    int delayMs = 0;
    BodyForm form = BodyForm::Sized;
    size_t piece = 4096;
    int pauseMs = 0;
    std::optional<size_t> drop;
    bool close = false;
    std::optional<unsigned> times;
    std::vector<std::pair<std::string, std::string>> headers;

    bool Matches(const std::string& requestMethod, const std::string& requestPath) const;
};

// Parses script text; false with a message naming the line for a rule it cannot read.
bool ParseScript(const std::string& text, std::vector<Rule>& rules, std::string& error);

// The script file and the rules' use counts. Thread-safe.
class EmulatorScript {
public:
    explicit EmulatorScript(std::string file);  // an empty name: no rules ever
    // The rule for a request (its use counted), or none. A file that cannot be parsed leaves the
    // previous rules in force and reports the error on stderr.
    std::optional<Rule> Take(const std::string& method, const std::string& path);

private:
    void ReloadIfChanged();

    std::string m_file;
    std::mutex m_lock;
    std::uintmax_t m_size = 0;
    std::int64_t m_stamp = -1;
    std::uintmax_t m_inode = 0;
    std::vector<Rule> m_rules;
    std::vector<unsigned> m_used;
};

}  // namespace qvemu
