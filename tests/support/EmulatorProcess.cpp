// The device emulator as a child process of a test: the request log as records.
#include "tests/support/EmulatorProcess.h"

#include <cstdlib>
#include <sstream>

#ifndef QVTEST_EMULATOR_PROGRAM
// When the build defines no emulator program, ProgramPath returns an empty path.
#define QVTEST_EMULATOR_PROGRAM ""
#endif

namespace qvtest {

namespace {

// Turns each '%' followed by two more characters into the byte those two hex digits give, so
// "a%20b" yields "a", a space and "b"; a '%' within the field's last two characters is kept as
// written.
std::string Unescape(const std::string& field) {
    std::string out;
    for (size_t i = 0; i < field.size(); ++i) {
        if (field[i] == '%' && i + 2 < field.size()) {
            out += static_cast<char>(std::strtol(field.substr(i + 1, 2).c_str(), nullptr, 16));
            i += 2;
        } else {
            out += field[i];
        }
    }
    return out;
}

}  // namespace

std::string EmulatorProcess::ProgramPath() { return QVTEST_EMULATOR_PROGRAM; }

std::vector<EmulatorProcess::SentPage> EmulatorProcess::SentPages() const {
    std::vector<SentPage> pages;
    std::istringstream lines(LogText());
    for (std::string line; std::getline(lines, line);) {
        std::vector<std::string> f = qvkit::LogFields(line);
        // Only PAGE lines with at least five fields count: job, page, byte count and SHA-256, in
        // that order.
        if (f.size() < 5 || f[0] != "PAGE") continue;
        pages.push_back({std::atoi(f[1].c_str()), std::atoi(f[2].c_str()), std::strtoul(f[3].c_str(), nullptr, 10),
                         f[4]});
    }
    return pages;
}

std::vector<EmulatorRequest> EmulatorProcess::Requests() const {
    std::vector<EmulatorRequest> requests;
    std::istringstream lines(LogText());
    for (std::string line; std::getline(lines, line);) {
        std::vector<std::string> f = qvkit::LogFields(line);
        // Field 1 is the sequence number on every kind of line: a REQ line opens a record, and
        // later ANS and BODY lines with the same number fill in its answer and body.
        if (f.size() < 3) continue;
        unsigned long seq = std::strtoul(f[1].c_str(), nullptr, 10);
        if (f[0] == "REQ" && f.size() >= 8) {
            EmulatorRequest r;
            r.seq = seq;
            r.peerPort = std::atoi(f[2].c_str());
            r.method = Unescape(f[3]);
            r.target = Unescape(f[4]);
            r.ifNoneMatch = Unescape(f[5]);
            r.contentLength = Unescape(f[6]);
            r.transferEncoding = Unescape(f[7]);
            // The content type is logged only on newer lines, so it stays empty when the ninth
            // field is absent.
            if (f.size() >= 9) r.contentType = Unescape(f[8]);
            requests.push_back(r);
            continue;
        }
        // An ANS or BODY line whose number matches no earlier REQ changes nothing.
        for (EmulatorRequest& r : requests) {
            if (r.seq != seq) continue;
            if (f[0] == "ANS" && f.size() >= 5) {
                r.status = std::atoi(f[2].c_str());
                r.answerBytes = std::strtoul(f[4].c_str(), nullptr, 10);
            } else if (f[0] == "BODY") {
                r.bodyBytes = std::atoll(f[2].c_str());
            }
        }
    }
    return requests;
}

size_t EmulatorProcess::Count(const std::string& method, const std::string& target) const {
    size_t count = 0;
    // Each call parses the whole log again; method and target must match exactly after unescaping.
    for (const EmulatorRequest& r : Requests()) count += r.method == method && r.target == target;
    return count;
}

}  // namespace qvtest
