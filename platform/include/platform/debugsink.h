// Where the process's debugger output (OutputDebugStringW/A) goes, and how a test reads it.
//
// Without a capture, the text goes to stderr (as UTF-8) only when the environment variable
// QV_DEBUG_OUTPUT is "1", and is otherwise dropped, as on Windows without a debugger attached.
// While a capture is running, every call's text is appended to one process-wide buffer instead.
// Thread-safe: calls from any thread are appended whole, in the order they take the sink's lock.
#pragma once

#include <string>

namespace plat::debug {

// Starts capturing (and drops text captured before). Captures do not nest: the latest wins.
void StartCapture();
// Stops capturing; the text captured so far stays available to TakeCaptured.
void StopCapture();
// The text captured so far, which is cleared.
std::u16string TakeCaptured();

// A capture for the lifetime of a scope (a test case).
class Capture {
public:
    Capture() { StartCapture(); }
    ~Capture() { StopCapture(); }
    Capture(const Capture&) = delete;
    Capture& operator=(const Capture&) = delete;
    std::u16string Take() { return TakeCaptured(); }
};

}  // namespace plat::debug
