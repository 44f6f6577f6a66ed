#include "ftp/client/FtpListing.h"
#include "ftp/client/FtpControl.h"
#include "ftp/protocol/FtpListParser.h"

#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <utility>

namespace pelio {

namespace {

using namespace std::chrono_literals;

constexpr std::size_t kListChunk = 1 << 18; // one read of a listing, at most
// A plain listing is read once this much has come, or once the server has paused for kListGather:
// a server that sends a few lines at a time then costs one wake-up, read and hand-off of entries
// per 16 KiB instead of one per piece.
constexpr int kListLowWater = 16 * 1024;
constexpr auto kListGather = 10ms;

} // namespace

FtpListing::FtpListing(FtpControl& control, DataLink data, bool mlsd, std::string returnDir)
    : m_control(control), m_data(std::move(data)), m_mlsd(mlsd), m_now(static_cast<std::int64_t>(std::time(nullptr))),
      m_buffer(kListChunk + kFtpMaxListLine, '\0'), m_returnDir(std::move(returnDir))
{
    if (!m_data.tls) // the TLS channel waits for whole records itself
        ::setsockopt(m_data.fd.Get(), SOL_SOCKET, SO_RCVLOWAT, &kListLowWater, sizeof kListLowWater);
}

FtpListing::~FtpListing()
{
    Finish(false);
}

std::unique_ptr<FtpListing> FtpListing::Start(FtpControl& control, const std::string& dir)
{
    const bool mlsd = control.QueryMlsd();
    if (!control.Usable())
        return nullptr;
    std::string argument = dir;
    std::string returnDir;
    if (!dir.empty() && dir.front() == '/' && dir == control.currentDir) {
        argument.clear();
    } else if (!dir.empty() && dir.front() == '/') {
        std::string before = control.currentDir;
        if (before.empty()) {
            const std::optional<FtpReply> reply = control.Exchange("PWD");
            const std::optional<std::string> path = IsCompletion(reply) ? ParsePwdPath(reply->text) : std::nullopt;
            before = path && !path->empty() && path->front() == '/' ? *path : std::string();
        }
        if (!before.empty() && control.Command("CWD", dir)) {
            control.currentDir = dir;
            returnDir = before;
            argument.clear();
        }
        if (!control.Usable())
            return nullptr;
        control.cause.clear();
    }
    DataLink data = control.OpenData(mlsd ? "MLSD" : "LIST", argument);
    if (!data.IsOpen()) {
        const std::string cause = control.cause;
        ReturnToFolder(control, returnDir);
        control.cause = cause;
        return nullptr;
    }
    return std::unique_ptr<FtpListing>(new FtpListing(control, std::move(data), mlsd, std::move(returnDir)));
}

std::optional<FtpEntry> FtpListing::Next(bool& failed)
{
    if (m_finished)
        return std::nullopt;
    for (;;) {
        const std::string_view have(m_buffer.data(), m_end);
        m_start = AfterLineEnds();
        const std::size_t end = m_foundStart == m_start ? m_foundEnd : FtpLineEnd(have, m_start);
        m_foundStart = std::string::npos;
        if (end != std::string::npos || (m_eof && m_start < m_end)) {
            const std::size_t stop = end == std::string::npos ? m_end : end;
            const std::string_view line = have.substr(m_start, stop - m_start);
            m_start = end == std::string::npos ? m_end : end + 1;
            if (line.size() > kFtpMaxListLine)
                return Fail(failed, "listing line too long");
            std::optional<FtpEntry> entry = m_mlsd ? ParseMlsdLine(line) : ParseListLine(line, m_now);
            if (!entry)
                continue;
            if (++m_entries > kFtpMaxListEntries)
                return Fail(failed, "listing too long");
            return entry;
        }
        if (m_eof)
            return std::nullopt;
        if (m_end - m_start > kFtpMaxListLine)
            return Fail(failed, "listing line too long");
        if (m_overLimit)
            return Fail(failed, "listing too long");
        // The unfinished line moves to the front; the buffer keeps a whole chunk's room after it.
        std::memmove(m_buffer.data(), m_buffer.data() + m_start, m_end - m_start);
        m_end -= m_start;
        m_start = 0;
        // No read goes further than one byte past the limit, and the lines within the limit
        // all count, whatever the size of the reads; the listing fails once they are read.
        const auto allowance = static_cast<std::size_t>(kFtpMaxListBytes - m_bytes + 1);
        std::string reason;
        const ssize_t n =
            Receive(m_buffer.data() + m_end, std::min({kListChunk, m_buffer.size() - m_end, allowance}), reason);
        if (n < 0)
            return Fail(failed, reason);
        m_end += static_cast<std::size_t>(n);
        m_eof = n == 0;
        m_bytes += static_cast<std::uint64_t>(n);
        if (m_bytes > kFtpMaxListBytes) {
            m_end -= static_cast<std::size_t>(m_bytes - kFtpMaxListBytes);
            m_bytes = kFtpMaxListBytes;
            m_overLimit = true;
        }
    }
}

ssize_t FtpListing::Receive(char* into, std::size_t room, std::string& reason)
{
    const socket_io::Clock::time_point deadline = m_control.Deadline();
    if (m_data.tls)
        return m_data.Receive(into, room, deadline, reason);
    const int fd = m_data.fd.Get();
    for (;;) {
        // Readable once the low-water mark is reached or the server has ended; after a pause of
        // kListGather, what has come is read all the same.
        const auto now = socket_io::Clock::now();
        if (now >= deadline) {
            reason = socket_io::SystemReason(ETIMEDOUT);
            return -1;
        }
        const auto wait = std::min<socket_io::Clock::duration>(deadline - now, kListGather);
        pollfd ready{fd, POLLIN, 0};
        const int polled =
            ::poll(&ready, 1, static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(wait).count()));
        if (polled < 0 && errno != EINTR) {
            reason = socket_io::SystemReason(errno);
            return -1;
        }
        const ssize_t n = ::recv(fd, into, room, MSG_DONTWAIT); // takes what is there, below the mark too
        if (n >= 0)
            return n;
        if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
            reason = socket_io::SystemReason(errno);
            return -1;
        }
    }
}

std::optional<FtpEntry> FtpListing::Fail(bool& failed, std::string reason)
{
    m_control.cause = std::move(reason);
    failed = true;
    return std::nullopt;
}

std::size_t FtpListing::AfterLineEnds() const
{
    std::size_t text = m_start;
    while (text < m_end && (m_buffer[text] == '\r' || m_buffer[text] == '\n'))
        ++text;
    return text;
}

bool FtpListing::NextNeedsRead() const
{
    if (m_finished || m_eof)
        return false;
    // The line ends of the last line parsed may still lead the unparsed rest.
    const std::size_t text = AfterLineEnds();
    const std::size_t end =
        text == m_end ? std::string::npos : FtpLineEnd(std::string_view(m_buffer.data(), m_end), text);
    if (end == std::string::npos)
        return true;
    m_foundStart = text;
    m_foundEnd = end;
    return false;
}

bool FtpListing::Finish(bool complete)
{
    if (m_finished)
        return false;
    m_finished = true;
    // Stopped early, the rest is not read; the server's closing reply is still taken to keep the
    // control connection in step.
    const bool ok = m_control.FinishData(m_data, complete);
    const std::string cause = m_control.cause;
    ReturnToFolder(m_control, m_returnDir);
    if (!ok)
        m_control.cause = cause; // the listing's cause, not that of the way back
    return ok;
}

void FtpListing::ReturnToFolder(FtpControl& control, std::string& dir)
{
    if (dir.empty())
        return;
    if (control.Command("CWD", dir))
        control.currentDir = dir;
    else
        control.currentDir.clear();
    dir.clear();
}

} // namespace pelio
