// Fuzz target: arbitrary bytes as a server's answer to the WinINet stand-in: the header block,
// the framing it announces and a chunked body decoded in pieces, in place as the request does.
#include "platform/src/inet/HttpWire.h"

#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr size_t kMaxInput = 256 * 1024;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1 || size > kMaxInput) return 0;
    // The first byte chooses the piece size of the body decoding.
    const size_t piece = size_t(data[0] % 32) + 1;
    const char* text = reinterpret_cast<const char*>(data + 1);
    const size_t length = size - 1;

    plat::inet::ResponseHead head;
    size_t used = 0;
    plat::inet::HeadResult result = plat::inet::ParseResponseHead(text, length, &head, &used);
    if (result != plat::inet::HeadResult::Complete) {
        used = 0;
    } else {
        if (used > length) __builtin_trap();
        std::string raw = head.RawText();
        if (raw.size() < 4 || raw.compare(raw.size() - 4, 4, "\r\n\r\n") != 0) __builtin_trap();
        plat::inet::Framing framing;
        uint64_t bodyLength = 0;
        plat::inet::ChooseFraming(head, false, &framing, &bodyLength);
    }

    // The rest as a chunked body, fed in pieces and decoded in place.
    std::vector<char> buffer(text + used, text + length);
    plat::inet::ChunkDecoder decoder;
    size_t at = 0;
    size_t out = 0;
    while (at < buffer.size()) {
        size_t take = std::min(piece, buffer.size() - at);
        size_t in = 0, made = 0;
        plat::inet::ChunkDecoder::Result r =
            decoder.Decode(buffer.data() + at, take, buffer.data() + out, take, &in, &made);
        if (in > take || made > in || out + made > at + in) __builtin_trap();
        out += made;
        at += in;
        if (r != plat::inet::ChunkDecoder::Result::NeedMore) break;
        if (in == 0) __builtin_trap();  // no progress on a non-empty input
    }
    return 0;
}
