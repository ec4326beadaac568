// The HTTP/1.1 wire pieces of the WinINet stand-in as pure steps: the response header reader, the
// choice of body framing and the chunked-body decoder. No I/O, no Windows headers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace plat::inet {

// Caps on what a server may send before the body.
constexpr size_t kMaxHeadSize = 128 * 1024;
constexpr size_t kMaxHeaderCount = 512;

struct ResponseHead {
    std::string version;  // "HTTP/1.1"
    unsigned status = 0;
    std::string reason;
    std::vector<std::pair<std::string, std::string>> headers;  // as received, values trimmed

    // The first value of a header (names ignore case); null when absent.
    const std::string* Find(const std::string& name, size_t index = 0) const;
    // The status line and the header lines, each ending "\r\n", then the empty line.
    std::string RawText() const;
};

enum class HeadResult { Incomplete, Complete, Invalid };

// Reads one response header block from the start of data. Complete: *head is filled and *used is
// the size of the block including its empty line. Incomplete: no end yet (and the data is not
// over the cap). Invalid: not an HTTP response, a malformed line, or over a cap. Lines may end in
// "\r\n" or a bare "\n"; a line continued by a leading blank joins the previous value. Reentrant.
HeadResult ParseResponseHead(const char* data, size_t size, ResponseHead* head, size_t* used);

enum class Framing { None, Length, Chunked, UntilClose };

// How the body of this answer is delimited (no body for HEAD, 1xx, 204 and 304). False when the
// lengths are malformed or disagree.
bool ChooseFraming(const ResponseHead& head, bool headRequest, Framing* framing, uint64_t* length);

// Decodes a chunked body as it arrives, in pieces of any size. Thread-bound.
class ChunkDecoder {
public:
    enum class Result { NeedMore, Done, Invalid };

    // Takes bytes from in and writes the chunk data to out. out may overlap in when out <= in (the
    // decoding may run in place). Stops when the input is used up, when out is full and more data
    // would follow, at the end of the body (Done: *inUsed stops after the trailer's empty line) or
    // at malformed input (Invalid, for good).
    Result Decode(const char* in, size_t inSize, char* out, size_t outSize, size_t* inUsed, size_t* outMade);
    bool Done() const { return m_state == State::Done; }

private:
    enum class State { Size, Extension, SizeLf, Data, DataCr, DataLf, TrailerStart, TrailerLine, TrailerLf, Done, Bad };
    State m_state = State::Size;
    uint64_t m_remaining = 0;
    unsigned m_digits = 0;
    size_t m_lineLength = 0;
    size_t m_trailerBytes = 0;
};

}  // namespace plat::inet
