// The WinINet stand-in's response header reader, framing choice and chunked decoder on their own.
#include "platform/src/inet/HttpWire.h"

#include <gtest/gtest.h>

#include <string>

using namespace plat::inet;

namespace {

// used counts the head up to and including its blank line but not the body: 17 + 19 + 2 = 38 for
// the first case, and bare LF endings count one byte each, 23 + 1 = 24 for the second.
TEST(HttpWireTest, HeadBlocksAreReadOrRefused) {
    struct Case {
        std::string input;
        HeadResult result;
        size_t used;  // for Complete
    };
    // Refused heads: a first line that is not HTTP, a status other than three digits, a line
    // without a colon, a name that is empty or holds a space, a CR or NUL inside a value, and a
    // continuation line before any header.
    const Case cases[] = {
        {"HTTP/1.1 200 OK\r\nContent-Length: 3\r\n\r\nabc", HeadResult::Complete, 38},
        {"HTTP/1.0 404 Not Found\n\nrest", HeadResult::Complete, 24},
        {"HTTP/1.1 204\r\n\r\n", HeadResult::Complete, 16},
        {"HTTP/1.1 200 OK\r\nA: b\r\n", HeadResult::Incomplete, 0},
        {"HTTP/1.1 200 OK\r\n", HeadResult::Incomplete, 0},
        {"", HeadResult::Incomplete, 0},
        {"SSH-2.0-OpenSSH\r\n\r\n", HeadResult::Invalid, 0},
        {"HTTP/1.1 20 OK\r\n\r\n", HeadResult::Invalid, 0},
        {"HTTP/1.1 2000 OK\r\n\r\n", HeadResult::Invalid, 0},
        {"HTTP/1.1 200 OK\r\nNo colon here\r\n\r\n", HeadResult::Invalid, 0},
        {"HTTP/1.1 200 OK\r\nBad Name: x\r\n\r\n", HeadResult::Invalid, 0},
        {"HTTP/1.1 200 OK\r\n: x\r\n\r\n", HeadResult::Invalid, 0},
        {"HTTP/1.1 200 OK\r\nA: b\rc\r\n\r\n", HeadResult::Invalid, 0},
        {std::string("HTTP/1.1 200 OK\r\nA: b\0c\r\n\r\n", 28), HeadResult::Invalid, 0},
        {"HTTP/1.1 200 OK\r\n folded first\r\n\r\n", HeadResult::Invalid, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.input);
        ResponseHead head;
        size_t used = 0;
        EXPECT_EQ(ParseResponseHead(c.input.data(), c.input.size(), &head, &used), c.result);
        if (c.result == HeadResult::Complete) {
            EXPECT_EQ(used, c.used);
        }
    }
}

// Values lose surrounding whitespace, a tab-led continuation joins its line with one space, Find
// matches names in any case and counts repeats across spellings, and RawText rebuilds the head
// from the parsed fields rather than echoing the input.
TEST(HttpWireTest, HeadFieldsRawTextAndFolding) {
    const std::string input =
        "HTTP/1.1 200 All Good\r\nContent-Type:  text/plain \r\nX-Long: one\r\n\t two\r\nSet-Cookie: a=1\r\n"
        "set-cookie: b=2\r\n\r\n";
    ResponseHead head;
    size_t used = 0;
    ASSERT_EQ(ParseResponseHead(input.data(), input.size(), &head, &used), HeadResult::Complete);
    EXPECT_EQ(head.version, "HTTP/1.1");
    EXPECT_EQ(head.status, 200u);
    EXPECT_EQ(head.reason, "All Good");
    ASSERT_NE(head.Find("content-type"), nullptr);
    EXPECT_EQ(*head.Find("content-type"), "text/plain");
    EXPECT_EQ(*head.Find("X-Long"), "one two");
    EXPECT_EQ(*head.Find("Set-Cookie", 1), "b=2");
    EXPECT_EQ(head.Find("Set-Cookie", 2), nullptr);
    EXPECT_EQ(head.RawText(),
              "HTTP/1.1 200 All Good\r\nContent-Type: text/plain\r\nX-Long: one two\r\nSet-Cookie: a=1\r\n"
              "set-cookie: b=2\r\n\r\n");
}

// A head with no end that already exceeds kMaxHeadSize, or one with one header line more than
// kMaxHeaderCount, must be Invalid rather than Incomplete, or a reader would keep waiting for
// more.
TEST(HttpWireTest, AnOversizedHeadIsRefusedNotAwaited) {
    std::string input = "HTTP/1.1 200 OK\r\nX: " + std::string(kMaxHeadSize, 'a');
    ResponseHead head;
    size_t used = 0;
    EXPECT_EQ(ParseResponseHead(input.data(), input.size(), &head, &used), HeadResult::Invalid);
    std::string many = "HTTP/1.1 200 OK\r\n";
    for (size_t i = 0; i <= kMaxHeaderCount; ++i) many += "A: b\r\n";
    many += "\r\n";
    EXPECT_EQ(ParseResponseHead(many.data(), many.size(), &head, &used), HeadResult::Invalid);
}

TEST(HttpWireTest, FramingFollowsStatusVerbAndHeaders) {
    struct Case {
        std::string head;
        bool headRequest;
        bool ok;
        Framing framing;
        uint64_t length;
    };
    // No body for HEAD, 204, 304 or a zero length; chunked wins over Content-Length when it is
    // among the codings, in any case; other codings fall back to reading until close; repeated
    // lengths must agree, and negative, overflowing or empty ones fail.
    const Case cases[] = {
        {"HTTP/1.1 200 OK\r\nContent-Length: 12\r\n\r\n", false, true, Framing::Length, 12},
        {"HTTP/1.1 200 OK\r\nContent-Length: 12\r\n\r\n", true, true, Framing::None, 0},
        {"HTTP/1.1 204 No Content\r\nContent-Length: 12\r\n\r\n", false, true, Framing::None, 0},
        {"HTTP/1.1 304 Not Modified\r\nTransfer-Encoding: chunked\r\n\r\n", false, true, Framing::None, 0},
        {"HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n", false, true, Framing::None, 0},
        {"HTTP/1.1 200 OK\r\nTransfer-Encoding: gzip, Chunked\r\nContent-Length: 5\r\n\r\n", false, true,
         Framing::Chunked, 0},
        {"HTTP/1.1 200 OK\r\nTransfer-Encoding: gzip\r\n\r\n", false, true, Framing::UntilClose, 0},
        {"HTTP/1.1 200 OK\r\n\r\n", false, true, Framing::UntilClose, 0},
        {"HTTP/1.1 200 OK\r\nContent-Length: 7, 7\r\nContent-Length: 7\r\n\r\n", false, true, Framing::Length, 7},
        {"HTTP/1.1 200 OK\r\nContent-Length: 7\r\nContent-Length: 8\r\n\r\n", false, false, Framing::None, 0},
        {"HTTP/1.1 200 OK\r\nContent-Length: -1\r\n\r\n", false, false, Framing::None, 0},
        {"HTTP/1.1 200 OK\r\nContent-Length: 99999999999999999999999\r\n\r\n", false, false, Framing::None, 0},
        {"HTTP/1.1 200 OK\r\nContent-Length: \r\n\r\n", false, false, Framing::None, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.head);
        ResponseHead head;
        size_t used = 0;
        ASSERT_EQ(ParseResponseHead(c.head.data(), c.head.size(), &head, &used), HeadResult::Complete);
        Framing framing = Framing::None;
        // Starting at 99 shows that every accepted case writes length, 0 included.
        uint64_t length = 99;
        ASSERT_EQ(ChooseFraming(head, c.headRequest, &framing, &length), c.ok);
        if (!c.ok) continue;
        EXPECT_EQ(framing, c.framing);
        EXPECT_EQ(length, c.length);
    }
}

// Decodes the input fed in pieces of `piece` bytes into an output of `room` bytes a call.
ChunkDecoder::Result DecodeAll(const std::string& input, size_t piece, size_t room, std::string* body,
                               size_t* consumed) {
    ChunkDecoder decoder;
    body->clear();
    size_t at = 0;
    ChunkDecoder::Result result = ChunkDecoder::Result::NeedMore;
    // Each pass offers at most `piece` unread bytes; bytes the decoder left unused are offered
    // again on the next pass, since at advances only by used.
    while (at < input.size()) {
        size_t size = std::min(piece, input.size() - at);
        size_t used = 0, made = 0;
        // A fresh output of `room` bytes per call forces the decoder to stop mid-chunk when room
        // is small.
        std::string out(room, '\0');
        result = decoder.Decode(input.data() + at, size, out.data(), out.size(), &used, &made);
        body->append(out, 0, made);
        at += used;
        if (result != ChunkDecoder::Result::NeedMore) break;
        if (used == 0 && made == 0) return ChunkDecoder::Result::Invalid;  // no progress: a fault
    }
    *consumed = at;
    // When the input runs out before Done, the last NeedMore is returned as it stands.
    return result;
}

TEST(HttpWireTest, ChunkedBodiesDecodeInAnyPieces) {
    // Covers an extension (1;name=value with data " "), hex A = 10 with spaces after the size, a
    // trailer, and NEXT after the final CRLF, which belongs to whatever follows the body.
    const std::string input =
        "5\r\nhello\r\n1;name=value\r\n \r\nA  \r\n0123456789\r\n0\r\nTrailer: x\r\n\r\nNEXT";
    // Pieces from 1 byte to the whole input and output room from 1 to 64 split every field at
    // every position.
    for (size_t piece : {size_t(1), size_t(2), size_t(7), input.size()}) {
        for (size_t room : {size_t(1), size_t(3), size_t(64)}) {
            SCOPED_TRACE(std::to_string(piece) + "/" + std::to_string(room));
            std::string body;
            size_t consumed = 0;
            EXPECT_EQ(DecodeAll(input, piece, room, &body, &consumed), ChunkDecoder::Result::Done);
            EXPECT_EQ(body, "hello 0123456789");
            EXPECT_EQ(consumed, input.size() - 4);  // stops before what follows the body
        }
    }
}

// Output may overlap input because decoding never writes ahead of what it has read: 5 data bytes
// come out of the 20 read.
TEST(HttpWireTest, ChunkedDecodesInPlace) {
    std::string buffer = "3\r\nabc\r\n2\r\nde\r\n0\r\n\r\n";
    ChunkDecoder decoder;
    size_t used = 0, made = 0;
    EXPECT_EQ(decoder.Decode(buffer.data(), buffer.size(), buffer.data(), buffer.size(), &used, &made),
              ChunkDecoder::Result::Done);
    EXPECT_EQ(buffer.substr(0, made), "abcde");
    EXPECT_EQ(used, buffer.size());
}

TEST(HttpWireTest, MalformedChunksAreRefused) {
    // Each must be refused within its own bytes; the last two show that extension and trailer
    // lengths are capped below 5000 and 70000 bytes, so endless input ends as Invalid, not
    // NeedMore.
    const std::string cases[] = {
        "\r\nabc",  // no size
        "g\r\n",  // not hex
        "3\r\nabcX\r\n",  // data longer than its size
        "3\rabc",  // CR without LF
        "11111111111111111\r\n",  // over 64 bits
        "0\r\nTrailer: x\r\n\rX",  // broken end
        "1;" + std::string(5000, 'e') + "\r\n",  // endless extension
        "0\r\n" + std::string(70000, 'T'),  // endless trailer
    };
    for (const std::string& input : cases) {
        SCOPED_TRACE(input.substr(0, 40));
        std::string body;
        size_t consumed = 0;
        EXPECT_EQ(DecodeAll(input, 3, 16, &body, &consumed), ChunkDecoder::Result::Invalid);
    }
}

}  // namespace
