// The device emulator (tools/emulator) as a child process of a test: the commands' emulator child
// (tools/commandkit) started from the build, with the request log read as records.
#pragma once

#include "tools/commandkit/EmulatorChild.h"

#include <string>
#include <vector>

namespace qvtest {

// One line of the emulator's request log (see tools/emulator/RequestLog.h).
struct EmulatorRequest {
    unsigned long seq = 0;
    int peerPort = 0;
    std::string method;
    std::string target;
    std::string ifNoneMatch;
    std::string contentLength;
    std::string transferEncoding;
    std::string contentType;
    int status = 0;            // from the answer's line; 0 while none was written
    size_t answerBytes = 0;
    long long bodyBytes = -1;  // bytes of the request body read; -1 when none was read
};

// Thread-bound, as the child it is.
class EmulatorProcess : public qvkit::EmulatorChild {
public:
    // `documents`: the folder the emulator serves.
    explicit EmulatorProcess(std::string documents) : EmulatorChild({std::move(documents)}) {}

    // Writes the script (see tools/emulator/EmulatorScript.h), starts the program and waits until
    // it has written its port (at most `timeoutMs`). False with a reason when it does not come up.
    bool Start(const std::string& script, std::string& error, int timeoutMs = 10000) {
        return EmulatorChild::Start(ProgramPath(), script, error, timeoutMs);
    }

    // The pages the scanner sent: job, page, bytes and SHA-256 of each, in order.
    struct SentPage {
        int job = 0;
        int page = 0;
        size_t bytes = 0;
        std::string sha256;
    };
    std::vector<SentPage> SentPages() const;
    // The requests logged so far, in the order their lines were written.
    std::vector<EmulatorRequest> Requests() const;
    // How many requests with this method and target (query included) were logged.
    size_t Count(const std::string& method, const std::string& target) const;

    // The program's path, fixed at build time.
    static std::string ProgramPath();
};

}  // namespace qvtest
