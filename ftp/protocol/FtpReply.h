// FTP control-connection replies as pure logic: the reader that assembles reply lines into replies
// under fixed size limits, and the parsers of what a reply says (PASV and EPSV ports, the PWD
// path, the FEAT lines). No sockets, no clock: the client feeds bytes and keeps the deadline.
//
// A reply (RFC 959 4.2) is one line "ddd text", or lines from "ddd-text" to a line that begins
// with the same "ddd " (or is just "ddd"). Lines end in LF, with or without a CR before it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace pelio {

constexpr std::size_t kFtpMaxReplyLine = 8 * 1024; // one line, line end included
constexpr std::size_t kFtpMaxReply = 64 * 1024;    // a whole reply, line ends included

struct FtpReply
{
    int code = 0;     // 100..599
    std::string text; // every line with its line end removed, joined by LF
    std::string_view LastLine() const;
};

// Assembles one reply at a time from the bytes of the control connection.
class FtpReplyReader
{
public:
    enum class State
    {
        NeedMore, // every byte taken, the reply is not complete yet
        Complete, // Reply() holds a reply; the bytes after it were not taken
        Fault,    // not a reply, a line holding a NUL, or over a size limit: out of step
    };

    // Takes bytes from the front of `input` up to the end of the reply being assembled; `used`
    // tells how many. After Complete or Fault, call Reset() before the next reply.
    State Feed(std::string_view input, std::size_t& used);
    const FtpReply& Reply() const { return m_reply; }
    void Reset();
    // Whether any byte of a reply has been taken since the last Reset().
    bool Started() const { return m_size > 0; }

private:
    State EndLine();

    FtpReply m_reply;
    std::string m_line;     // the line being read, without its line end
    std::size_t m_size = 0; // bytes of the reply so far
    bool m_multi = false;
    State m_state = State::NeedMore;
};

// Whole-reply helpers: the reply code of a line ("ddd" then space, '-' or nothing), else 0.
int FtpLineCode(std::string_view line);

// The port of a 227 reply ("Entering Passive Mode (h1,h2,h3,h4,p1,p2)"); the address it names is
// not returned, since the data connection goes to the control connection's peer. Nothing when the
// six numbers are not there or the port is 0.
std::optional<std::uint16_t> ParsePasvPort(std::string_view text);

// The port of a 229 reply ("Entering Extended Passive Mode (|||port|)", any printable delimiter).
std::optional<std::uint16_t> ParseEpsvPort(std::string_view text);

// The path of a 257 reply: the text between the first '"' and the next single '"', a doubled
// '"' inside standing for one. Nothing when the quotes are missing or unclosed, or when the path
// holds a control character (CR, LF, NUL, the rest below 0x20, DEL): a path is sent back in
// commands, where such a byte would end or split the line.
std::optional<std::string> ParsePwdPath(std::string_view text);

// What a 211 FEAT reply offers: each feature line after the first, trimmed, its first word
// compared without regard to case.
struct FtpFeatures
{
    bool mlst = false;
    bool epsv = false;
    bool size = false;
};
FtpFeatures ParseFeatures(std::string_view text);

// The byte count of a one-line SIZE reply "213 1234": digits only (trailing blanks allowed) after
// the code and one blank, within 64 bits. Nothing otherwise.
std::optional<std::uint64_t> ParseSizeReply(std::string_view text);

} // namespace pelio
