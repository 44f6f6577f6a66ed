// HttpReplyReader: one HTTP/1.x reply to a GET, read from its bytes as they arrive, apart from
// any socket; every part of it is bounded.
//
// Contract:
// - Feed() takes the bytes in the order they came, in pieces of any size; EndOfStream() says the
//   peer closed the connection. Each returns the state: More (feed on), Done or Failed (Failure()
//   says why in one line). Once Done or Failed, nothing more is read.
// - The status line is "HTTP/1.<digit> <3-digit code 100 to 599>[ <reason>]". Interim replies
//   (1xx other than 101) are skipped. A line ends with CRLF or with a bare LF (taken as a line end
//   too); a CR anywhere else is malformed. A header line that begins with white space continues
//   the field before it.
// - The status lines and header fields together, interim replies included, take at most
//   kMaxHeaderBytes; a reply whose headers run on past them is refused.
// - The body is framed by Transfer-Encoding "chunked" (each size line, extensions included, at
//   most kMaxChunkLine bytes; the body ends at the last chunk, trailers unread), else by
//   Content-Length, else by the end of the stream. Both together, another transfer coding,
//   differing or malformed lengths, a chunk size past 2^60, and a stream that ends before its
//   framing does, are all failures. 1xx, 204 and 304 replies have no body.
// - Done once the body ended, or once it holds `maxBody` bytes (the rest is not read, and
//   BodyComplete() tells whether the body was known to end there). Memory stays within the bounds
//   above whatever the input.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace pelio {

class HttpReplyReader
{
public:
    enum class State
    {
        More,
        Done,
        Failed
    };

    static constexpr std::size_t kMaxHeaderBytes = 16 * 1024; // "16 KiB" in the failure line
    static constexpr std::size_t kMaxChunkLine = 1024;

    explicit HttpReplyReader(std::size_t maxBody) : m_maxBody(maxBody) {}

    State Feed(std::string_view bytes);
    State EndOfStream();

    State GetState() const { return m_state; }
    // The final reply's status line and header fields have been read.
    bool HeadersDone() const { return m_headersDone; }
    int Status() const { return m_status; }
    const std::string& Reason() const { return m_reason; }
    const std::string& Body() const { return m_body; }
    bool BodyComplete() const { return m_bodyComplete; }
    const std::string& Failure() const { return m_failure; }

private:
    enum class Phase
    {
        StatusLine,
        Fields,
        ChunkSize,
        ChunkData,
        ChunkEnd,
        Sized,
        ToClose
    };

    // Gathers one line from `bytes` into m_line, taking at most `room` more bytes (else fails with
    // `overlong`); true once the line is whole (its end dropped), false when more is needed or on
    // failure.
    bool TakeLine(std::string_view& bytes, std::size_t room, const char* overlong);
    void TakeBody(std::string_view& bytes);
    void OnLine(const std::string& line);
    void OnStatusLine(const std::string& line);
    void OnFieldLine(const std::string& line);
    void EndField();
    void EndFields();
    void OnChunkSize(const std::string& line);
    void Finish(bool complete);
    void Fail(std::string why);

    std::size_t m_maxBody;
    State m_state = State::More;
    Phase m_phase = Phase::StatusLine;
    std::string m_line;            // the line being gathered
    std::size_t m_headerBytes = 0; // of the status lines and fields so far, line ends included
    bool m_received = false;       // any byte at all
    bool m_headersDone = false;
    int m_status = 0;
    std::string m_reason;
    std::string m_fieldName; // the field being read (a folded line may continue it), lower case
    std::string m_fieldValue;
    bool m_hasLength = false;
    std::uint64_t m_length = 0;
    std::size_t m_codings = 0;     // transfer codings named
    bool m_chunked = false;        // the last of them is "chunked"
    std::uint64_t m_remaining = 0; // of the sized body or of the current chunk
    std::string m_body;
    bool m_bodyComplete = false;
    std::string m_failure;
};

} // namespace pelio
