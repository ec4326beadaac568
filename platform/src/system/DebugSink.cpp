// The process-wide sink of OutputDebugStringW/A: a test capture, stderr on request, or nowhere.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

#include "platform/debugsink.h"
#include "platform/text.h"
#include "win/debug.h"

namespace {

// While capturing is set, all text goes into captured; the mutex guards both fields.
struct Sink {
    std::mutex lock;
    bool capturing = false;
    std::u16string captured;
};

Sink& TheSink() {
    static Sink* sink = new Sink;  // never destroyed: output may come from static destructors
    return *sink;
}

// The lock is held throughout, so text from concurrent calls is not interleaved in the capture or
// on stderr.
void Emit(std::u16string_view text) {
    Sink& sink = TheSink();
    std::lock_guard<std::mutex> guard(sink.lock);
    if (sink.capturing) {
        sink.captured.append(text);
        return;
    }
    // The variable is read on every call, so setting QV_DEBUG_OUTPUT to 1 later in the run takes
    // effect. Any other value, or none, drops the text.
    const char* wanted = std::getenv("QV_DEBUG_OUTPUT");
    if (wanted && std::strcmp(wanted, "1") == 0) {
        std::string utf8 = plat::Utf16ToUtf8(text);
        std::fwrite(utf8.data(), 1, utf8.size(), stderr);
        std::fflush(stderr);
    }
}

}  // namespace

namespace plat::debug {

void StartCapture() {
    Sink& sink = TheSink();
    std::lock_guard<std::mutex> guard(sink.lock);
    sink.capturing = true;
    // Starting a capture discards any text captured earlier.
    sink.captured.clear();
}

void StopCapture() {
    Sink& sink = TheSink();
    std::lock_guard<std::mutex> guard(sink.lock);
    // Captured text is kept after stopping, until TakeCaptured collects it.
    sink.capturing = false;
}

std::u16string TakeCaptured() {
    Sink& sink = TheSink();
    std::lock_guard<std::mutex> guard(sink.lock);
    std::u16string out;
    // The swap empties the capture while handing back its contents, so each piece of text is
    // returned once.
    out.swap(sink.captured);
    return out;
}

}  // namespace plat::debug

void OutputDebugStringW(LPCWSTR text) {
    if (!text) return;
    // The length is found by scanning to the terminator.
    size_t n = 0;
    while (text[n]) ++n;
    Emit(std::u16string_view(text, n));
}

void OutputDebugStringA(LPCSTR text) {
    if (!text) return;
    Emit(plat::Cp1252ToUtf16(text));
}

BOOL IsDebuggerPresent() { return FALSE; }
