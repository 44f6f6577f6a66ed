// SmtpReplyReader: one reply of a mail server (RFC 5321 4.2: the greeting, the reply to HELO),
// read from its bytes as they arrive, apart from any socket; all of it is bounded.
//
// Contract:
// - Feed() takes the bytes in the order they came, in pieces of any size, and returns the state:
//   More (feed on), Done or Failed (Failure() says why in one line). Once Done or Failed nothing
//   more is taken; `used` tells how many bytes of the piece were.
// - A reply is lines "ddd-text" up to a last line "ddd text" or "ddd", whatever TCP made of them;
//   a line ends with LF, a CR before it or not. A line that does not begin so is no reply.
// - A line takes at most kMaxSmtpLine bytes and the reply kMaxSmtpReply, line ends included.
// - Text() is the reply's bytes as they came, line ends included: all of it once Done, what came
//   of it so far otherwise (at most kMaxSmtpReply bytes).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace pelio {

class SmtpReplyReader
{
public:
    enum class State
    {
        More,
        Done,
        Failed
    };

    static constexpr std::size_t kMaxSmtpLine = 1024;      // twice the 512 bytes RFC 5321 allows
    static constexpr std::size_t kMaxSmtpReply = 8 * 1024; // a long multi-line greeting fits

    State Feed(std::string_view bytes, std::size_t& used);

    State GetState() const { return m_state; }
    const std::string& Text() const { return m_text; }
    // The reply's code (from its first line) once one is read; 0 before.
    int Code() const { return m_code; }
    const std::string& Failure() const { return m_failure; }

private:
    void EndLine(std::string_view line);
    void Fail(const char* why);

    State m_state = State::More;
    std::string m_text;
    std::size_t m_lineStart = 0; // where the line being read begins in m_text
    int m_code = 0;
    std::string m_failure;
};

} // namespace pelio
