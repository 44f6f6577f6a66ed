#include "ftp/client/FtpFileFind.h"
#include "ftp/client/FtpControl.h"
#include "ftp/client/SftpSession.h"

#include <algorithm>
#include <utility>

namespace pelio {

using namespace socket_io;

namespace {

constexpr std::size_t kListChunk = 1 << 16; // one read of a listing

} // namespace

// A listing in progress: its data connection and the bytes read but not yet parsed.
struct CFtpFileFind::Stream
{
    Stream(FtpControl& owner, DataLink connection, bool isMlsd, std::int64_t nowUtc)
        : impl(owner), data(std::move(connection)), mlsd(isMlsd), now(nowUtc)
    {}

    FtpControl& impl;
    DataLink data;
    bool mlsd = false;
    std::int64_t now = 0;
    std::string buffer; // bytes read; [start, end) not parsed yet
    std::size_t start = 0;
    std::uint64_t bytes = 0; // read so far
    std::size_t entries = 0; // parsed so far
    bool eof = false;

    // The next entry; nothing at the end of the listing or on a failure (`failed` then set).
    std::optional<FtpEntry> Next(bool& failed)
    {
        for (;;) {
            const std::size_t end = FtpLineEnd(buffer, start);
            if (end != std::string::npos || (eof && start < buffer.size())) {
                const std::size_t stop = end == std::string::npos ? buffer.size() : end;
                const std::string_view line(buffer.data() + start, stop - start);
                start = end == std::string::npos ? buffer.size() : end + 1;
                if (line.size() > kFtpMaxListLine)
                    return Fail(failed, "listing line too long");
                std::optional<FtpEntry> entry = mlsd ? ParseMlsdLine(line) : ParseListLine(line, now);
                if (!entry)
                    continue;
                if (++entries > kFtpMaxListEntries)
                    return Fail(failed, "listing too long");
                return entry;
            }
            if (eof)
                return std::nullopt;
            if (buffer.size() - start > kFtpMaxListLine)
                return Fail(failed, "listing line too long");
            buffer.erase(0, start);
            start = 0;
            const std::size_t have = buffer.size();
            buffer.resize(have + kListChunk);
            std::string reason;
            const ssize_t n = data.Receive(buffer.data() + have, kListChunk, impl.Deadline(), reason);
            buffer.resize(have + static_cast<std::size_t>(std::max<ssize_t>(n, 0)));
            if (n < 0)
                return Fail(failed, reason);
            eof = n == 0;
            bytes += static_cast<std::uint64_t>(n);
            if (bytes > kFtpMaxListBytes)
                return Fail(failed, "listing too long");
        }
    }

    std::optional<FtpEntry> Fail(bool& failed, std::string reason)
    {
        impl.cause = std::move(reason);
        failed = true;
        return std::nullopt;
    }
};

CFtpFileFind::CFtpFileFind(CFtpConnection& connection) : m_connection(&connection) {}

CFtpFileFind::~CFtpFileFind()
{
    Close();
}

bool CFtpFileFind::FindFile(const std::string& name)
{
    Close();
    if (SftpSession* sftp = m_connection->m_sftp.get()) {
        try {
            if (!sftp->OpenListing(name))
                return false;
            m_sftpListing = true;
            return ReadAhead();
        } catch (...) {
            sftp->Cause() = "out of memory";
            Close();
            return false;
        }
    }
    FtpControl& impl = *m_connection->m_impl;
    impl.cause.clear();
    try {
        if (!IsSafeFtpText(name) || !impl.Usable())
            return false;
        const bool mlsd = impl.QueryMlsd();
        if (!impl.Usable())
            return false;
        // A folder is listed from inside it, by a bare LIST or MLSD, as most clients do: servers
        // of BSD descent split a LIST argument at its spaces. Only a name that is no folder (a
        // link to a file, a pattern) goes as the argument.
        std::string argument = name;
        if (!name.empty() && name.front() == '/' && name == impl.currentDir) {
            argument.clear();
        } else if (!name.empty() && name.front() == '/') {
            std::string before = impl.currentDir;
            if (before.empty()) {
                const std::optional<FtpReply> reply = impl.Exchange("PWD");
                const std::optional<std::string> path = IsCompletion(reply) ? ParsePwdPath(reply->text) : std::nullopt;
                before = path && !path->empty() && path->front() == '/' ? *path : std::string();
            }
            if (!before.empty() && impl.Command("CWD", name)) {
                impl.currentDir = name;
                m_returnDir = before;
                argument.clear();
            }
            if (!impl.Usable())
                return false;
            impl.cause.clear();
        }
        DataLink data = impl.OpenData(mlsd ? "MLSD" : "LIST", argument);
        if (!data.IsOpen()) {
            const std::string cause = impl.cause;
            ReturnToFolder();
            impl.cause = cause;
            return false;
        }
        m_stream = std::make_unique<Stream>(impl, std::move(data), mlsd, static_cast<std::int64_t>(std::time(nullptr)));
        return ReadAhead();
    } catch (...) {
        impl.cause = "out of memory";
        Close();
        return false;
    }
}

bool CFtpFileFind::ReadAhead()
{
    bool failed = false;
    if (m_sftpListing) {
        SftpSession& sftp = *m_connection->m_sftp;
        m_ahead = sftp.NextEntry(failed);
        if (m_ahead)
            return true;
        m_succeeded = sftp.CloseListing() && !failed;
        m_sftpListing = false;
        return false;
    }
    m_ahead = m_stream->Next(failed);
    if (m_ahead)
        return true;
    m_succeeded = m_stream->impl.FinishData(m_stream->data, !failed);
    m_stream.reset();
    const std::string cause = m_connection->m_impl->cause;
    ReturnToFolder();
    if (!m_succeeded)
        m_connection->m_impl->cause = cause; // the listing's cause, not that of the way back
    return false;
}

void CFtpFileFind::ReturnToFolder()
{
    if (m_returnDir.empty())
        return;
    FtpControl& impl = *m_connection->m_impl;
    if (impl.Command("CWD", m_returnDir))
        impl.currentDir = m_returnDir;
    else
        impl.currentDir.clear();
    m_returnDir.clear();
}

bool CFtpFileFind::FindNextFile()
{
    m_current = std::move(m_ahead);
    m_ahead.reset();
    if (!m_stream && !m_sftpListing)
        return false;
    try {
        return ReadAhead();
    } catch (...) {
        if (m_sftpListing) {
            m_connection->m_sftp->Cause() = "out of memory";
            m_connection->m_sftp->CloseListing();
            m_sftpListing = false;
            m_succeeded = false;
            return false;
        }
        m_stream->impl.cause = "out of memory";
        m_succeeded = false;
        m_stream.reset();
        return false;
    }
}

void CFtpFileFind::Close()
{
    if (m_sftpListing) {
        m_connection->m_sftp->CloseListing(); // stopped early: its handle is closed
        m_sftpListing = false;
    }
    if (m_stream) {
        // stopped early: the rest of the listing is not read, and the server's closing reply
        // still has to be taken to keep the control connection in step
        m_stream->impl.FinishData(m_stream->data, false);
        m_stream.reset();
    }
    ReturnToFolder();
    m_current.reset();
    m_ahead.reset();
    m_succeeded = false;
}

bool CFtpFileFind::NextNeedsRead() const
{
    if (m_sftpListing)
        return m_connection->m_sftp->NextNeedsRead();
    if (!m_stream || m_stream->eof)
        return false;
    // The line ends of the last line parsed may still lead the unparsed rest.
    const std::string& buffer = m_stream->buffer;
    std::size_t text = m_stream->start;
    while (text < buffer.size() && (buffer[text] == '\r' || buffer[text] == '\n'))
        ++text;
    return text == buffer.size() || FtpLineEnd(buffer, text) == std::string::npos;
}

const FtpEntry& CFtpFileFind::Current() const
{
    static const FtpEntry none;
    return m_current ? *m_current : none;
}

} // namespace pelio
