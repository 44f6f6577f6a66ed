#include "ftp/client/FtpListing.h"
#include "ftp/client/FtpControl.h"
#include "ftp/protocol/FtpListParser.h"

#include <algorithm>
#include <ctime>
#include <utility>

namespace pelio {

namespace {

constexpr std::size_t kListChunk = 1 << 16; // one read of a listing

} // namespace

FtpListing::FtpListing(FtpControl& control, DataLink data, bool mlsd, std::string returnDir)
    : m_control(control), m_data(std::move(data)), m_mlsd(mlsd), m_now(static_cast<std::int64_t>(std::time(nullptr))),
      m_returnDir(std::move(returnDir))
{}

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
        const std::size_t end = FtpLineEnd(m_buffer, m_start);
        if (end != std::string::npos || (m_eof && m_start < m_buffer.size())) {
            const std::size_t stop = end == std::string::npos ? m_buffer.size() : end;
            const std::string_view line(m_buffer.data() + m_start, stop - m_start);
            m_start = end == std::string::npos ? m_buffer.size() : end + 1;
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
        if (m_buffer.size() - m_start > kFtpMaxListLine)
            return Fail(failed, "listing line too long");
        m_buffer.erase(0, m_start);
        m_start = 0;
        const std::size_t have = m_buffer.size();
        m_buffer.resize(have + kListChunk);
        std::string reason;
        const ssize_t n = m_data.Receive(m_buffer.data() + have, kListChunk, m_control.Deadline(), reason);
        m_buffer.resize(have + static_cast<std::size_t>(std::max<ssize_t>(n, 0)));
        if (n < 0)
            return Fail(failed, reason);
        m_eof = n == 0;
        m_bytes += static_cast<std::uint64_t>(n);
        if (m_bytes > kFtpMaxListBytes)
            return Fail(failed, "listing too long");
    }
}

std::optional<FtpEntry> FtpListing::Fail(bool& failed, std::string reason)
{
    m_control.cause = std::move(reason);
    failed = true;
    return std::nullopt;
}

bool FtpListing::NextNeedsRead() const
{
    if (m_finished || m_eof)
        return false;
    // The line ends of the last line parsed may still lead the unparsed rest.
    std::size_t text = m_start;
    while (text < m_buffer.size() && (m_buffer[text] == '\r' || m_buffer[text] == '\n'))
        ++text;
    return text == m_buffer.size() || FtpLineEnd(m_buffer, text) == std::string::npos;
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
