/*
 * Turns pieces of a byte stream into one parsed reply with a state machine: the phase says what
 * the next bytes are, the state whether more are wanted. Feed hands bytes to TakeLine in the line
 * phases and to TakeBody in the body phases. Whole lines go to handlers that choose the next
 * phase; EndField gathers the framing facts field by field, and EndFields acts on them at the
 * blank line. Only Finish and Fail move the state out of More, and either one ends the loop in
 * Feed.
 */
#include "HttpReplyReader.h"

#include <algorithm>
#include <utility>

namespace pelio {
namespace {

constexpr std::uint64_t kMaxSize = std::uint64_t{1} << 60; // of a Content-Length or a chunk

bool IsDigit(char c)
{
    return c >= '0' && c <= '9';
}

int HexValue(char c)
{
    if (IsDigit(c))
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

bool IsTokenChar(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || IsDigit(c) ||
           std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

// Text of a reason phrase, field value or chunk extension: no control character but HTAB.
bool IsFieldText(std::string_view text)
{
    return std::none_of(text.begin(), text.end(), [](char c) {
        // Without the cast, bytes from 0x80 up would be negative where char is signed, and so be
        // refused as control characters.
        const auto u = static_cast<unsigned char>(c);
        return (u < 0x20 && c != '\t') || u == 0x7f;
    });
}

std::string_view Trim(std::string_view text)
{
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
        text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t'))
        text.remove_suffix(1);
    return text;
}

std::string Lower(std::string_view text)
{
    std::string lower(text);
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
    return lower;
}

// A decimal length of at most kMaxSize; false for anything else.
bool ParseLength(std::string_view text, std::uint64_t& value)
{
    value = 0;
    if (text.empty())
        return false;
    for (const char c : text) {
        // The bound is tested before multiplying, so the value cannot wrap. With
        // 115292150460684697 read so far, a next digit 6 gives exactly 2^60 and passes; a 7 lowers
        // the quotient to 115292150460684696 and is refused.
        if (!IsDigit(c) || value > (kMaxSize - static_cast<unsigned>(c - '0')) / 10)
            return false;
        value = value * 10 + static_cast<unsigned>(c - '0');
    }
    return true;
}

} // namespace

HttpReplyReader::State HttpReplyReader::Feed(std::string_view bytes)
{
    if (!bytes.empty())
        m_received = true;
    // Each turn either consumes at least one byte or leaves More, so the loop ends. Bytes left
    // over after Done or Failed are dropped.
    while (m_state == State::More && !bytes.empty()) {
        switch (m_phase) {
        case Phase::StatusLine:
        case Phase::Fields: {
            const std::size_t before = bytes.size();
            // The room shrinks across all header lines and is not reset after an interim reply, so
            // an endless run of those is bounded too. TakeLine never takes more than the room,
            // which keeps the subtraction from wrapping.
            const bool whole = TakeLine(bytes, kMaxHeaderBytes - m_headerBytes, "reply headers longer than 16 KiB");
            m_headerBytes += before - bytes.size();
            // The exchange empties m_line before the handler runs, so the next line starts clean.
            if (whole)
                OnLine(std::exchange(m_line, {}));
            break;
        }
        case Phase::ChunkSize:
            if (TakeLine(bytes, kMaxChunkLine - m_line.size(), "chunk size line too long"))
                OnChunkSize(std::exchange(m_line, {}));
            break;
        case Phase::ChunkEnd:
            // Two bytes are enough for CRLF. A lone CR may wait in m_line for its LF in a later
            // piece, leaving room for one more byte.
            if (TakeLine(bytes, 2 - m_line.size(), "no line end after chunk data")) {
                if (std::exchange(m_line, {}).empty())
                    m_phase = Phase::ChunkSize;
                else
                    Fail("no line end after chunk data");
            }
            break;
        case Phase::ChunkData:
        case Phase::Sized:
        case Phase::ToClose:
            TakeBody(bytes);
            break;
        }
    }
    return m_state;
}

HttpReplyReader::State HttpReplyReader::EndOfStream()
{
    if (m_state != State::More)
        return m_state;
    // Only a body framed by the close can end properly here; every other phase still expects
    // bytes.
    if (m_phase == Phase::ToClose)
        Finish(true);
    else if (!m_received)
        Fail("connection closed without a reply");
    else if (!m_headersDone)
        Fail("connection closed before the end of the reply headers");
    else
        Fail("connection closed before the end of the reply body");
    return m_state;
}

bool HttpReplyReader::TakeLine(std::string_view& bytes, std::size_t room, const char* overlong)
{
    // Searching the new bytes alone is enough, since what m_line already holds had no LF.
    const std::size_t end = bytes.find('\n');
    const std::size_t take = end == std::string_view::npos ? bytes.size() : end + 1;
    if (take > room) {
        Fail(overlong);
        return false;
    }
    m_line.append(bytes.substr(0, take));
    bytes.remove_prefix(take);
    if (end == std::string_view::npos)
        return false;
    m_line.pop_back();
    if (!m_line.empty() && m_line.back() == '\r')
        m_line.pop_back();
    // Checked only on a whole line, because a CR at the end of a piece may still be followed by
    // its LF. Just one CR was dropped above, so CR CR LF fails here.
    if (m_line.find('\r') != std::string::npos) {
        Fail("bare CR in a line of the reply");
        return false;
    }
    return true;
}

void HttpReplyReader::TakeBody(std::string_view& bytes)
{
    std::size_t count = bytes.size();
    if (m_phase != Phase::ToClose)
        count = static_cast<std::size_t>(std::min<std::uint64_t>(count, m_remaining));
    const std::size_t keep = std::min(count, m_maxBody - m_body.size());
    m_body.append(bytes.substr(0, keep));
    bytes.remove_prefix(keep);
    if (m_phase != Phase::ToClose)
        m_remaining -= keep;
    // This test comes before the bound: with a maxBody of 16, a Content-Length of 16 finishes as
    // complete, while a 16-byte chunk finishes as incomplete because the last chunk has not been
    // seen.
    if (m_phase == Phase::Sized && m_remaining == 0)
        Finish(true);
    else if (m_body.size() == m_maxBody)
        Finish(false);
    else if (m_phase == Phase::ChunkData && m_remaining == 0)
        m_phase = Phase::ChunkEnd;
}

void HttpReplyReader::OnLine(const std::string& line)
{
    if (m_phase == Phase::StatusLine)
        OnStatusLine(line);
    else
        OnFieldLine(line);
}

// "HTTP/1.<digit> <code>[ <reason>]"
void HttpReplyReader::OnStatusLine(const std::string& line)
{
    // The length test comes first so that the indexing stays in range. "HTTP/1.1 404 Not Found"
    // gives code 404 and a reason starting at index 13.
    const bool shaped = line.size() >= 12 && line.compare(0, 7, "HTTP/1.") == 0 && IsDigit(line[7]) && line[8] == ' ' &&
                        IsDigit(line[9]) && IsDigit(line[10]) && IsDigit(line[11]) &&
                        (line.size() == 12 || line[12] == ' ');
    const std::string_view reason = line.size() > 13 ? std::string_view(line).substr(13) : std::string_view();
    const int code = shaped ? (line[9] - '0') * 100 + (line[10] - '0') * 10 + (line[11] - '0') : 0;
    if (!shaped || code < 100 || code > 599 || !IsFieldText(reason))
        return Fail("malformed status line");
    m_status = code;
    m_reason = reason;
    m_phase = Phase::Fields;
}

void HttpReplyReader::OnFieldLine(const std::string& line)
{
    if (line.empty()) {
        EndField();
        if (m_state == State::More)
            EndFields();
        return;
    }
    const std::string_view text(line);
    if (line.front() == ' ' || line.front() == '\t') { // a folded line continues the field before it
        // An empty name means no field is open, as when the first header line is folded.
        if (m_fieldName.empty() || !IsFieldText(text))
            return Fail("malformed header field");
        m_fieldValue += ' ';
        m_fieldValue += Trim(text);
        return;
    }
    // The previous field is complete only now that an unfolded line has come; it must be handled
    // before its name and value are overwritten.
    EndField();
    if (m_state != State::More)
        return;
    const std::size_t colon = text.find(':');
    if (colon == 0 || colon == std::string_view::npos ||
        !std::all_of(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(colon), IsTokenChar) ||
        !IsFieldText(text.substr(colon + 1)))
        return Fail("malformed header field");
    m_fieldName = Lower(text.substr(0, colon));
    m_fieldValue = Trim(text.substr(colon + 1));
}

// The field just read, once no folded line can follow it: only the body's framing matters here.
void HttpReplyReader::EndField()
{
    const std::string name = std::exchange(m_fieldName, {});
    const std::string folded = std::exchange(m_fieldValue, {});
    // Trimmed again because folding can add a space at either end, as when the value begins on the
    // second line.
    const std::string_view value = Trim(folded);
    if (name == "content-length") {
        std::uint64_t length = 0;
        // A repeated length is accepted if equal: 5 then 5 passes, 5 then 6 fails.
        if (!ParseLength(value, length) || (m_hasLength && length != m_length))
            return Fail("malformed Content-Length");
        m_hasLength = true;
        m_length = length;
    } else if (name == "transfer-encoding") {
        std::size_t named = 0;
        for (std::string_view rest(value);;) {
            const std::size_t comma = rest.find(',');
            const std::string_view coding = Trim(rest.substr(0, comma));
            if (!coding.empty()) {
                ++named;
                m_chunked = Lower(coding) == "chunked";
            }
            if (comma == std::string_view::npos)
                break;
            rest.remove_prefix(comma + 1);
        }
        if (named == 0) { // names no coding: a framing this reader does not know
            named = 1;
            m_chunked = false;
        }
        // Adds up over repeated fields, so "gzip, chunked" counts 2 and EndFields refuses it
        // although the last coding is chunked.
        m_codings += named;
    }
}

void HttpReplyReader::EndFields()
{
    // The framing facts are cleared so that they cannot apply to the final reply, whose status
    // line replaces the status and reason.
    if (m_status < 200 && m_status != 101) { // an interim reply: the final one follows
        m_hasLength = false;
        m_length = 0;
        m_codings = 0;
        m_chunked = false;
        m_phase = Phase::StatusLine;
        return;
    }
    m_headersDone = true;
    // Tested before the framing, so a 304 that carries a Content-Length does not wait for a body.
    if (m_status < 200 || m_status == 204 || m_status == 304)
        return Finish(true);
    if (m_codings > 0) {
        if (m_hasLength)
            return Fail("both Transfer-Encoding and Content-Length");
        if (m_codings != 1 || !m_chunked)
            return Fail("unsupported transfer coding");
        m_phase = Phase::ChunkSize;
        return;
    }
    if (m_hasLength) {
        // Finished here because TakeBody runs only when bytes arrive; in the Sized phase an empty
        // body followed by the close would count as cut short.
        if (m_length == 0)
            return Finish(true);
        m_remaining = m_length;
        m_phase = Phase::Sized;
        return;
    }
    m_phase = Phase::ToClose;
}

// "<hex size>[ ][;extensions]"
void HttpReplyReader::OnChunkSize(const std::string& line)
{
    std::uint64_t size = 0;
    std::size_t at = 0;
    for (; at < line.size() && HexValue(line[at]) >= 0; ++at) {
        const auto digit = static_cast<unsigned>(HexValue(line[at]));
        // The same check before multiplying as in ParseLength. "1A;x=y" gives 1, then 1 * 16 + 10
        // = 26, and stops at the semicolon.
        if (size > (kMaxSize - digit) / 16)
            return Fail("chunk size too large");
        size = size * 16 + digit;
    }
    if (at == 0)
        return Fail("malformed chunk size line");
    const std::string_view rest = Trim(std::string_view(line).substr(at));
    if ((!rest.empty() && rest.front() != ';') || !IsFieldText(rest))
        return Fail("malformed chunk size line");
    if (size == 0)
        return Finish(true); // the last chunk; its trailers are not needed
    m_remaining = size;
    m_phase = Phase::ChunkData;
}

void HttpReplyReader::Finish(bool complete)
{
    m_bodyComplete = complete;
    m_state = State::Done;
    m_line.clear();
}

// The reason must not be empty, since callers can tell failure by Failure() having text. Body
// bytes already taken are kept.
void HttpReplyReader::Fail(std::string why)
{
    m_failure = std::move(why);
    m_state = State::Failed;
    m_line.clear();
}

} // namespace pelio
