// The HTTP reply reader on bytes alone: each case is fed whole, a byte at a time and in pieces
// of five, and must come to the same end every way.
#include "trace/HttpReplyReader.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "trace/HttpsTraceRules.h"

using namespace pelio;
using State = HttpReplyReader::State;

namespace {

// One reply and the outcome expected of it. Done(), More() and Fails() build these by position, so
// a change in the order of the fields has to be made in all three. Which of the expected values
// count depends on `state`: Check() compares status, body and completeness for Done, the failure
// text for Failed, and the state alone for More.
struct ReplyCase
{
    const char* name;
    std::string input;
    bool endOfStream; // the peer closes the connection after the input
    State state;
    int status;
    std::string body;
    // False when the body was cut at `maxBody`: the reader still ends in Done, with the bytes up
    // to the bound.
    bool complete;
    std::string failure; // a part of Failure()
    std::size_t maxBody;
};

// A reply that must be read to its end. `complete` comes before `endOfStream` here but after it in
// ReplyCase, and both are bool, so a swap would compile unnoticed.
ReplyCase Done(const char* name, std::string input, int status, std::string body, bool complete = true,
               bool endOfStream = false, std::size_t maxBody = kMaxHttpsBody)
{
    return {name, std::move(input), endOfStream, State::Done, status, std::move(body), complete, "", maxBody};
}

// Input that leaves the reader waiting with the connection still open. The zero status and empty
// body are never compared.
ReplyCase More(const char* name, std::string input)
{
    return {name, std::move(input), false, State::More, 0, "", false, "", kMaxHttpsBody};
}

// `failure` must be a piece of the reader's message that tells this refusal from the others; an
// empty one would match whatever the reader says.
ReplyCase Fails(const char* name, std::string input, std::string failure, bool endOfStream = false)
{
    return {name, std::move(input), endOfStream, State::Failed, 0, "", false, std::move(failure), kMaxHttpsBody};
}

// Ends after the status line with the header section still open, so a case adds its fields and the
// blank line itself. It must stay above kChunked, which is built from it during static
// initialization.
const std::string kOk = "HTTP/1.1 200 OK\r\n";
// Ends with the blank line, so what a case appends starts at the first chunk size.
const std::string kChunked = kOk + "Transfer-Encoding: chunked\r\n\r\n";

// Goes on feeding after the reader has reached Done or Failed, so a final state must hold against
// later bytes. The result is the state after the last piece, or after the close if the case has
// one. Empty input makes no Feed() call at all.
State FeedInPieces(HttpReplyReader& reader, const std::string& input, std::size_t piece, bool endOfStream)
{
    for (std::size_t at = 0; at < input.size(); at += piece)
        reader.Feed(std::string_view(input).substr(at, piece));
    return endOfStream ? reader.EndOfStream() : reader.GetState();
}

void Check(const ReplyCase& c)
{
    // A piece longer than the input hands it over in one call. Single bytes put a break at every
    // position, between CR and LF too.
    for (const std::size_t piece : {c.input.size() + 1, std::size_t{1}, std::size_t{5}}) {
        SCOPED_TRACE("pieces of " + std::to_string(piece));
        HttpReplyReader reader(c.maxBody);
        // A failed ASSERT returns from Check() only: the remaining piece sizes of this case are
        // skipped, but the caller's loop goes on to the next case.
        ASSERT_EQ(FeedInPieces(reader, c.input, piece, c.endOfStream), c.state) << reader.Failure();
        if (c.state == State::Failed) {
            EXPECT_NE(reader.Failure().find(c.failure), std::string::npos) << reader.Failure();
            continue;
        }
        if (c.state == State::Done) {
            EXPECT_TRUE(reader.HeadersDone());
            EXPECT_EQ(reader.Status(), c.status);
            EXPECT_EQ(reader.Body(), c.body);
            EXPECT_EQ(reader.BodyComplete(), c.complete);
        }
    }
}

} // namespace

// Covers the ways a body can end: by length, by the last chunk, by the close, or at the reader's
// bound. Done without a close means that the reader recognised the end by itself; the same unsized
// HTTP/1.0 reply is therefore More while the connection is open and Done once it closes.
TEST(HttpReplyReader, BodyIsFramedByLengthChunksOrClose)
{
    // Longer than the 4096 bytes at which the cut cases expect the body to stop. 5000 is 1388 in
    // hex, the chunk size used below.
    const std::string big(5000, 'x');
    // In the chunk cases, size A is ten bytes, and the 21-digit size is still 1, because leading
    // zeros do not count as overflow. The size line of the last chunk already ends the reply, so
    // several inputs stop there without the closing blank line.
    const ReplyCase cases[] = {
        Done("content length", kOk + "Content-Length: 12\r\n\r\n203.0.113.7\n", 200, "203.0.113.7\n"),
        Done("bytes past the length are not read", kOk + "Content-Length: 2\r\n\r\nokGARBAGE", 200, "ok"),
        Done("same length twice", kOk + "Content-Length: 2\r\ncontent-length: 2\r\n\r\nok", 200, "ok"),
        Done("zero length", kOk + "Content-Length: 0\r\n\r\n", 200, ""),
        More("length still short", kOk + "Content-Length: 5\r\n\r\nab"),
        Done("chunks", kChunked + "4\r\n203.\r\n8\r\n0.113.7\n\r\n0\r\n\r\n", 200, "203.0.113.7\n"),
        Done("chunk sizes in upper case, with extensions and blanks",
             kChunked + "A ;name=\"v\";x\r\n0123456789\r\n000000000000000000001\r\n!\r\n0;last\r\n", 200,
             "0123456789!"),
        Done("chunked in any case", kOk + "Transfer-Encoding:  Chunked \r\n\r\n2\r\nok\r\n0\r\n", 200, "ok"),
        Done("trailers after the last chunk are not read", kChunked + "2\r\nok\r\n0\r\nX-Trailer: \x01\r\n", 200, "ok"),
        More("chunks still coming", kChunked + "5\r\nab"),
        Done("to the close", "HTTP/1.0 200 OK\r\n\r\n198.51.100.7", 200, "198.51.100.7", true, true),
        More("to the close, still open", "HTTP/1.0 200 OK\r\n\r\n198.51.100.7"),
        Done("body cut at its bound", kOk + "\r\n" + big, 200, big.substr(0, 4096), false),
        Done("chunked body cut at its bound", kChunked + "1388\r\n" + big, 200, big.substr(0, 4096), false),
        Done("sized body that ends at its bound", kOk + "Content-Length: 16\r\n\r\n" + big, 200, big.substr(0, 16),
             true, false, 16),
        Done("no content", "HTTP/1.1 204 No Content\r\nContent-Length: 7\r\n\r\n", 204, ""),
        Done("redirect", "HTTP/1.1 302 Found\r\nLocation: /ip\r\nContent-Length: 3\r\n\r\nabc", 302, "abc"),
        Done("interim replies are skipped",
             "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 103 Early Hints\r\nLink: </a>\r\n\r\n" + kOk +
                 "Content-Length: 2\r\n\r\nok",
             200, "ok"),
        Done("bare LF ends a line", "HTTP/1.1 200 OK\nContent-Length: 2\n\nok", 200, "ok"),
        Done("a folded line continues its field", kOk + "Content-Length:\r\n \t2\r\n\r\nok", 200, "ok"),
        Done("status line without reason", "HTTP/1.1 200\r\nContent-Length: 2\r\n\r\nok", 200, "ok"),
    };
    for (const ReplyCase& c : cases) {
        SCOPED_TRACE(c.name);
        Check(c);
    }
}

TEST(HttpReplyReader, MalformedRepliesFail)
{
    // Inputs with a NUL byte are given an explicit length (20 and 12), since a plain literal would
    // end at the NUL. Of the two oversized chunks, 1 with sixteen zeros is 2^64 and does not fit
    // 64 bits, while 1000000000000001 is 2^60 + 1, which fits but is refused as well.
    const ReplyCase cases[] = {
        Fails("nothing at all", "", "without a reply", true),
        Fails("HTTP/2", "HTTP/2 200 OK\r\n\r\n", "status line"),
        Fails("lower-case name", "http/1.1 200 OK\r\n\r\n", "status line"),
        Fails("two-digit code", "HTTP/1.1 20 OK\r\n\r\n", "status line"),
        Fails("four-digit code", "HTTP/1.1 2000 OK\r\n\r\n", "status line"),
        Fails("code below 100", "HTTP/1.1 099 Low\r\n\r\n", "status line"),
        Fails("code above 599", "HTTP/1.1 600 High\r\n\r\n", "status line"),
        Fails("reason run on", "HTTP/1.1 200OK\r\n\r\n", "status line"),
        Fails("control character in reason", std::string("HTTP/1.1 200 O\0K\r\n\r\n", 20), "status line"),
        Fails("empty line first", "\r\n" + kOk + "\r\n", "status line"),
        Fails("not HTTP", "SSH-2.0-OpenSSH_9.2\r\n", "status line"),
        Fails("bare CR", "HTTP/1.1 200 OK\rContent-Length: 0\r\n\r\n", "bare CR"),
        Fails("field without colon", kOk + "Content-Length 2\r\n\r\nok", "field"),
        Fails("blank before the colon", kOk + "Content-Length : 2\r\n\r\nok", "field"),
        Fails("field without name", kOk + ": 2\r\n\r\n", "field"),
        Fails("folded line first", kOk + " Content-Length: 2\r\n\r\n", "field"),
        Fails("NUL in a value", kOk + std::string("X-A: a\0b\r\n\r\n", 12), "field"),
        Fails("length not a number", kOk + "Content-Length: 12a\r\n\r\n", "Content-Length"),
        Fails("length with a sign", kOk + "Content-Length: +2\r\n\r\nok", "Content-Length"),
        Fails("length as a list", kOk + "Content-Length: 2, 2\r\n\r\nok", "Content-Length"),
        Fails("length that overflows", kOk + "Content-Length: 99999999999999999999999\r\n\r\n", "Content-Length"),
        Fails("two lengths that differ", kOk + "Content-Length: 2\r\nContent-Length: 3\r\n\r\nok", "Content-Length"),
        Fails("length and chunks", kOk + "Content-Length: 2\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nok\r\n0\r\n\r\n",
              "both"),
        Fails("another coding", kOk + "Transfer-Encoding: gzip\r\n\r\nxx", "transfer coding"),
        Fails("a coding before chunked", kOk + "Transfer-Encoding: gzip, chunked\r\n\r\n", "transfer coding"),
        Fails("chunked twice", kOk + "Transfer-Encoding: chunked\r\nTransfer-Encoding: chunked\r\n\r\n",
              "transfer coding"),
        Fails("no coding named", kOk + "Transfer-Encoding: \r\n\r\n", "transfer coding"),
        Fails("chunk size that overflows", kChunked + "10000000000000000\r\n", "too large"),
        Fails("chunk size past 2^60", kChunked + "1000000000000001\r\n", "too large"),
        Fails("chunk size not hex", kChunked + "xyz\r\n", "chunk size"),
        Fails("chunk size negative", kChunked + "-5\r\n", "chunk size"),
        Fails("chunk size missing", kChunked + "\r\n", "chunk size"),
        Fails("junk after a chunk size", kChunked + "2 x\r\nok\r\n0\r\n", "chunk size"),
        Fails("chunk size line too long", kChunked + "2;" + std::string(2000, 'e') + "\r\n", "too long"),
        Fails("chunk data without its line end", kChunked + "2\r\nokX\r\n0\r\n\r\n", "line end"),
        Fails("closed in the headers", kOk + "Content-Le", "headers", true),
        Fails("closed within the length", kOk + "Content-Length: 5\r\n\r\nab", "body", true),
        Fails("closed before the last chunk", kChunked + "2\r\nok\r\n", "body", true),
    };
    for (const ReplyCase& c : cases) {
        SCOPED_TRACE(c.name);
        Check(c);
    }
}

// The status lines and fields together, interim replies included, are bounded: up to the bound a
// reply is read, one byte past it is refused, and headers that never end are refused once they
// reach it rather than held without end.
TEST(HttpReplyReader, HeadersAreBoundedInTotal)
{
    const std::size_t bound = HttpReplyReader::kMaxHeaderBytes;
    const std::string start = "HTTP/1.1 100 Continue\r\n\r\n" + kOk + "Content-Length: 2\r\nX-Fill: ";
    const std::string end = "\r\n\r\n";
    // Makes start, fill and end together exactly `bound` bytes. `start` is 69 bytes and `end` 4,
    // so a bound of 16384 gives a fill of 16311. The subtraction is unsigned and would wrap if the
    // bound were below 73.
    const std::string fill(bound - start.size() - end.size(), 'f');
    // The two body bytes lie beyond the bound and must still be read, as only header bytes count
    // towards it.
    Check(Done("at the bound", start + fill + end + "ok", 200, "ok"));
    Check(Fails("past the bound", start + fill + "f" + end + "ok", "16 KiB"));

    std::string many = kOk;
    // No blank line is ever added and the case does not close the connection, so the refusal can
    // only come from the bound.
    while (many.size() < 2 * bound)
        many += "X-Field: value\r\n";
    Check(Fails("fields that never end", many, "16 KiB"));
    // Here no line end arrives either, so the bytes of an unfinished line have to count too.
    Check(Fails("one line that never ends", kOk + "X-Slow: " + std::string(2 * bound, 'a'), "16 KiB"));
}

// The address source stops reading once a reply other than 200 has its headers.
TEST(HttpReplyReader, StatusIsKnownOnceTheHeadersEnd)
{
    HttpReplyReader reader(kMaxHttpsBody);
    // The Location line is finished, but without the blank line another field could still follow.
    EXPECT_EQ(reader.Feed("HTTP/1.1 301 Moved Permanently\r\nLocation: /x\r\n"), State::More);
    EXPECT_FALSE(reader.HeadersDone());
    // The state stays More after the blank line because the reply gives neither a length nor
    // chunks, so its body runs to the close. A caller that wants only the status has to ask
    // HeadersDone() rather than wait for Done.
    EXPECT_EQ(reader.Feed("\r\n"), State::More);
    EXPECT_TRUE(reader.HeadersDone());
    EXPECT_EQ(reader.Status(), 301);
    EXPECT_EQ(reader.Reason(), "Moved Permanently");
}
