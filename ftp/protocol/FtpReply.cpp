/*
 * Reads the replies of an FTP server's control connection. FtpReplyReader gathers bytes, in pieces
 * of any size, into one reply: Feed() cuts them into lines, and EndLine() decides after each line
 * whether the reply is complete. The free functions then take single values out of a finished
 * text, such as a port, a path, a size or the features, and yield nothing when the form does not
 * fit. After a complete reply or a fault, Reset() must come before the next Feed(), which
 * otherwise takes no more input.
 */
#include "ftp/protocol/FtpReply.h"

#include <cctype>

namespace pelio {

namespace {

bool IsDigit(char c)
{
    return c >= '0' && c <= '9';
}

// Reads a decimal number of 1 to `maxDigits` digits at `pos`, moving `pos` past it.
std::optional<unsigned> Number(std::string_view text, std::size_t& pos, std::size_t maxDigits)
{
    const std::size_t start = pos;
    unsigned value = 0;
    while (pos < text.size() && IsDigit(text[pos]) && pos - start < maxDigits)
        value = value * 10 + static_cast<unsigned>(text[pos++] - '0');
    // A longer run of digits is refused, not cut: with a limit of three, "1234" is no number
    // rather than 123. `pos` has moved even on failure, so callers give up on that attempt.
    if (pos == start || (pos < text.size() && IsDigit(text[pos])))
        return std::nullopt;
    return value;
}

} // namespace

// The result points into `text`, so it holds only as long as that string is unchanged.
std::string_view FtpReply::LastLine() const
{
    const std::string_view all(text);
    const std::size_t lf = all.rfind('\n');
    return lf == std::string_view::npos ? all : all.substr(lf + 1);
}

// Returns 100 to 599, or 0 when the line starts with no code. EndLine() relies on 0 never being a
// code, as it marks a reply whose first line has yet to come.
int FtpLineCode(std::string_view line)
{
    if (line.size() < 3 || line[0] < '1' || line[0] > '5' || !IsDigit(line[1]) || !IsDigit(line[2]))
        return 0;
    if (line.size() > 3 && line[3] != ' ' && line[3] != '-')
        return 0;
    return (line[0] - '0') * 100 + (line[1] - '0') * 10 + (line[2] - '0');
}

FtpReplyReader::State FtpReplyReader::Feed(std::string_view input, std::size_t& used)
{
    // `used` tells the caller how much was taken. Reading stops at the end of a reply, and the
    // bytes after that belong to the next one.
    used = 0;
    while (m_state == State::NeedMore && used < input.size()) {
        const std::string_view rest = input.substr(used);
        const std::size_t lf = rest.find('\n');
        const std::size_t take = lf == std::string_view::npos ? rest.size() : lf + 1;
        m_size += take;
        // Checked before the append, so that a server that never ends its line or its reply cannot
        // make the buffers grow past the limits. The LF counts toward both.
        if (m_line.size() + take > kFtpMaxReplyLine || m_size > kFtpMaxReply) {
            m_state = State::Fault;
            used += take;
            break;
        }
        // An unfinished line stays in m_line until a later call brings its LF, which is itself not
        // stored.
        m_line.append(rest.substr(0, lf == std::string_view::npos ? take : lf));
        used += take;
        if (lf != std::string_view::npos)
            m_state = EndLine();
    }
    return m_state;
}

FtpReplyReader::State FtpReplyReader::EndLine()
{
    if (!m_line.empty() && m_line.back() == '\r')
        m_line.pop_back();
    if (m_line.find('\0') != std::string::npos)
        return State::Fault; // a NUL would cut the text wherever it is used as a C string
    const int code = FtpLineCode(m_line);
    const bool first = m_reply.code == 0;
    if (first) {
        if (code == 0)
            return State::Fault;
        m_reply.code = code;
        m_reply.text = m_line;
        m_multi = m_line.size() > 3 && m_line[3] == '-';
    } else {
        m_reply.text += '\n';
        m_reply.text += m_line;
    }
    // A reply opened by "211-" ends at a line with the same code followed by a blank or by
    // nothing. Lines with another code, or with "211-" again, are part of the text.
    const bool last = !m_multi || (!first && code == m_reply.code && (m_line.size() == 3 || m_line[3] == ' '));
    m_line.clear();
    return last ? State::Complete : State::NeedMore;
}

void FtpReplyReader::Reset()
{
    m_reply = FtpReply{};
    m_line.clear();
    m_size = 0;
    m_multi = false;
    m_state = State::NeedMore;
}

std::optional<std::uint16_t> ParsePasvPort(std::string_view text)
{
    // the first run of six comma-separated numbers of at most three digits each
    for (std::size_t start = 0; start < text.size(); ++start) {
        // Starting only at the first digit of a run keeps "227" from being tried again as "27" and
        // "7".
        if (!IsDigit(text[start]) || (start > 0 && IsDigit(text[start - 1])))
            continue;
        std::size_t pos = start;
        unsigned parts[6] = {};
        bool ok = true;
        for (int i = 0; i < 6 && ok; ++i) {
            const std::optional<unsigned> n = Number(text, pos, 3);
            ok = n && *n <= 255 && (i == 5 || (pos < text.size() && text[pos] == ','));
            if (ok) {
                parts[i] = *n;
                pos += i < 5 ? 1 : 0;
            }
        }
        if (!ok)
            continue;
        // The first four numbers must be there but are not returned. The last two are the port's
        // high and low byte: 7,138 gives 7 * 256 + 138 = 1930.
        const unsigned port = parts[4] * 256 + parts[5];
        if (port == 0)
            return std::nullopt;
        return static_cast<std::uint16_t>(port);
    }
    return std::nullopt;
}

std::optional<std::uint16_t> ParseEpsvPort(std::string_view text)
{
    const std::size_t open = text.find('(');
    // Makes sure that the four characters after the parenthesis exist before they are read.
    if (open == std::string_view::npos || open + 5 > text.size())
        return std::nullopt;
    const char d = text[open + 1];
    // The delimiter is whichever printable character the server chose, three times before the port
    // and once after, as in "(|||1930|)". A digit is refused, since it could not be told from the
    // port.
    if (d < 33 || d > 126 || IsDigit(d) || text[open + 2] != d || text[open + 3] != d)
        return std::nullopt;
    std::size_t pos = open + 4;
    const std::optional<unsigned> port = Number(text, pos, 5);
    if (!port || *port == 0 || *port > 65535 || pos + 1 >= text.size() || text[pos] != d || text[pos + 1] != ')')
        return std::nullopt;
    return static_cast<std::uint16_t>(*port);
}

std::optional<std::string> ParsePwdPath(std::string_view text)
{
    const std::size_t open = text.find('"');
    if (open == std::string_view::npos)
        return std::nullopt;
    std::string path;
    for (std::size_t i = open + 1; i < text.size(); ++i) {
        if (text[i] == '"') {
            // A doubled quote stands for one quote within the path, so "/a""b" gives /a"b; a
            // single one ends it. Without a closing quote there is no result.
            if (i + 1 < text.size() && text[i + 1] == '"') {
                path += '"';
                ++i;
                continue;
            }
            return path;
        }
        const auto byte = static_cast<unsigned char>(text[i]);
        if (byte < 0x20 || byte == 0x7f)
            return std::nullopt; // a control character would end or split a later command
        path += text[i];
    }
    return std::nullopt;
}

std::optional<std::uint64_t> ParseSizeReply(std::string_view text)
{
    if (text.substr(0, 4) != "213 ")
        return std::nullopt;
    text.remove_prefix(4);
    while (!text.empty() && text.back() == ' ')
        text.remove_suffix(1);
    // Twenty digits are the most a 64-bit number can have; the test in the loop catches those of
    // that length that are still too large.
    if (text.empty() || text.size() > 20)
        return std::nullopt;
    std::uint64_t size = 0;
    for (const char c : text) {
        if (c < '0' || c > '9')
            return std::nullopt;
        const auto digit = static_cast<std::uint64_t>(c - '0');
        if (size > (UINT64_MAX - digit) / 10)
            return std::nullopt;
        size = size * 10 + digit;
    }
    return size;
}

FtpFeatures ParseFeatures(std::string_view text)
{
    FtpFeatures features;
    // The search starts after the first line, which is only a heading, so a one-line reply yields
    // no features. The closing line's first word is its code and matches none.
    std::size_t pos = text.find('\n');
    while (pos != std::string_view::npos) {
        ++pos;
        const std::size_t end = text.find('\n', pos);
        std::string_view line = text.substr(pos, end == std::string_view::npos ? std::string_view::npos : end - pos);
        pos = end;
        const std::size_t first = line.find_first_not_of(' ');
        if (first == std::string_view::npos)
            continue;
        line = line.substr(first);
        // Only the first word counts, since parameters may follow it, as in "MLST type*;size*;".
        // The cast below keeps bytes above 127 from reaching toupper() as negative values, which
        // is undefined.
        std::string word(line.substr(0, line.find(' ')));
        for (char& c : word)
            c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        features.mlst = features.mlst || word == "MLST";
        features.epsv = features.epsv || word == "EPSV";
        features.size = features.size || word == "SIZE";
    }
    return features;
}

} // namespace pelio
