/*
 * Collects a mail server's reply from pieces that may be split anywhere, until its last line has
 * ended. Feed() gathers text up to each LF and gives the whole line to EndLine(), which checks it
 * and moves the state to Done or Failed. Once that happens Feed() takes nothing more, and `used`
 * tells the caller where the reply stopped in its bytes.
 */
#include "trace/SmtpReplyReader.h"

namespace pelio {

namespace {

bool IsDigit(char c)
{
    return c >= '0' && c <= '9';
}

} // namespace

SmtpReplyReader::State SmtpReplyReader::Feed(std::string_view bytes, std::size_t& used)
{
    used = 0;
    while (m_state == State::More && used < bytes.size()) {
        const std::string_view rest = bytes.substr(used);
        const std::size_t lf = rest.find('\n');
        const std::size_t take = lf == std::string_view::npos ? rest.size() : lf + 1;
        // Counts the part of this line kept from earlier calls as well.
        const std::size_t line = m_text.size() - m_lineStart + take;
        if (line > kMaxSmtpLine || m_text.size() + take > kMaxSmtpReply) {
            // What fits is kept for the log; the reply cannot be read whole.
            const std::size_t room =
                std::min(kMaxSmtpLine - (m_text.size() - m_lineStart), kMaxSmtpReply - m_text.size());
            m_text.append(rest.substr(0, std::min(room, take)));
            used += take;
            Fail(line > kMaxSmtpLine ? "reply line too long" : "reply too long");
            break;
        }
        m_text.append(rest.substr(0, take));
        used += take;
        if (lf != std::string_view::npos) {
            EndLine(std::string_view(m_text).substr(m_lineStart));
            m_lineStart = m_text.size();
        }
    }
    return m_state;
}

void SmtpReplyReader::EndLine(std::string_view line)
{
    line.remove_suffix(1); // the LF
    if (!line.empty() && line.back() == '\r')
        line.remove_suffix(1);
    if (line.size() < 3 || line[0] < '2' || line[0] > '5' || !IsDigit(line[1]) || !IsDigit(line[2]) ||
        (line.size() > 3 && line[3] != ' ' && line[3] != '-'))
        return Fail("not a mail server's reply");
    // Accepted codes start at 200, so 0 means none was taken yet; "250" gives 2 * 100 + 5 * 10 +
    // 0.
    if (m_code == 0)
        m_code = (line[0] - '0') * 100 + (line[1] - '0') * 10 + (line[2] - '0');
    // "250-SIZE" leaves the state at More, while "250 OK" or a bare "250" ends the reply.
    if (line.size() == 3 || line[3] == ' ')
        m_state = State::Done;
}

void SmtpReplyReader::Fail(const char* why)
{
    m_state = State::Failed;
    m_failure = why;
}

} // namespace pelio
