/*
 * Speaks SFTP version 3 over one SSH channel. Connect() makes socket, channel and session, and
 * Start() settles version and extensions before the session is handed out. Exchange() pairs Send()
 * and Receive() for calls that wait for one answer; Store(), Get() and the listings keep several
 * requests in flight and match the ids themselves. A refusal by the server only sets m_cause,
 * while a broken connection or a reply that does not fit goes through MarkDead(), after which
 * Usable() turns calls away. Replies still owed must be taken before the next Exchange().
 */
#include "ftp/client/SftpSession.h"

#include "ftp/client/ServerConnect.h"
#include "ftp/client/SftpListing.h"
#include "platform/net/Socket.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>

namespace pelio {

namespace {

using namespace socket_io;

constexpr std::uint32_t kSftpVersion = 3;
constexpr std::size_t kReceiveChunk = 256 * 1024;
// Leaves 1024 of the 262144 bytes for the header of a WRITE, which takes 281 with the longest
// handle OpenHandle() accepts (256 bytes).
constexpr std::uint64_t kMaxWriteLength = 255 * 1024; // OpenSSH takes 256 KiB packets at most
constexpr std::size_t kWritesInFlight = 16;           // requests sent before their replies are awaited
constexpr std::uint64_t kMaxReadLength = 255 * 1024;
constexpr std::size_t kMinReadLength = 4096;   // a shorter reply is no server's cap
constexpr std::uint64_t kReadWindow = 4 << 20; // bytes asked for and not yet answered, at most
// This floor stays within the window: 16 reads of 255 KiB are 4080 KiB, below the 4096 KiB of
// kReadWindow.
constexpr std::size_t kMinReadsInFlight = 16;
constexpr std::size_t kMaxReadsInFlight = 64;
constexpr int kMaxIdleReplies = 2;             // replies in a row that bring nothing, before giving up
constexpr std::size_t kListReadsInFlight = 16; // READDIRs sent ahead on a listing's handle

// An empty HOME counts as unset; then the passwd entry is asked, and the current folder is the
// last resort.
std::string HomeDir()
{
    if (const char* home = std::getenv("HOME"); home && *home)
        return home;
    if (const passwd* entry = ::getpwuid(::getuid()); entry && entry->pw_dir)
        return entry->pw_dir;
    return ".";
}

// Both must match exactly: an extension offered under another version counts as absent.
bool Has(const std::vector<std::pair<std::string, std::string>>& extensions, std::string_view name,
         std::string_view version)
{
    return std::any_of(extensions.begin(), extensions.end(),
                       [&](const auto& extension) { return extension.first == name && extension.second == version; });
}

// The facts of an ATTRS reply's body; nothing when it is malformed.
std::optional<RemoteFacts> FactsOf(std::string_view body)
{
    SftpReader reader(body);
    const std::optional<SftpAttributes> attributes = reader.Attributes();
    if (!attributes)
        return std::nullopt;
    RemoteFacts facts;
    facts.exists = true;
    // A field without its flag stays unset, so a caller can tell an unknown size from a size of 0.
    if (attributes->flags & SftpAttributes::kSize)
        facts.size = attributes->size;
    // The field holds the file type too; the mask keeps the access bits alone, so 0100644 becomes
    // 0644.
    if (attributes->flags & SftpAttributes::kPermissions)
        facts.mode = attributes->permissions & 07777u;
    return facts;
}

} // namespace

SshLogin SshLoginFor(const FtpServerAddress& server, const std::string& user, const std::string& password)
{
    SshLogin login;
    login.host = server.host;
    login.port = server.port;
    login.user = user;
    login.password = password;
    login.sshDir = HomeDir() + "/.ssh";
    login.knownHosts = login.sshDir + "/known_hosts";
    login.globalKnownHosts = "/etc/ssh/ssh_known_hosts";
    return login;
}

SftpSession::SftpSession(UniqueFd fd, std::unique_ptr<SshChannel> channel, std::chrono::milliseconds timeout,
                         std::shared_ptr<const NetCancel> cancel)
    : m_fd(std::move(fd)), m_channel(std::move(channel)), m_timeout(timeout), m_cancel(std::move(cancel))
{
    if (m_cancel) {
        SshChannel* open = m_channel.get();
        // The callback holds the bare channel pointer, so it must be disarmed before the channel
        // is freed; Close() keeps that order.
        m_cancelToken = m_cancel->Arm([open] { open->Abort(); });
    }
}

SftpSession::~SftpSession()
{
    Close();
}

// Returns a started session, or null with `reason` set. One deadline covers the lookup, the
// connect and the SSH handshake; Start() then takes a fresh one for each message. An exception
// from a step becomes a null result.
std::unique_ptr<SftpSession> SftpSession::Connect(const FtpServerAddress& server, const std::string& user,
                                                  const std::string& password, std::chrono::milliseconds timeout,
                                                  std::shared_ptr<const NetCancel> cancel, SshHostKey& key,
                                                  std::string& reason)
{
    try {
        auto deadline = Clock::now() + timeout;
        if (cancel)
            deadline = cancel->Bound(deadline);
        UniqueFd fd = ConnectServer(server, deadline, cancel.get(), reason);
        if (!fd.IsOpen())
            return nullptr;
        // Small requests that wait for their reply must not be held back by Nagle's algorithm; a
        // refusal of the option is ignored, as it costs only speed.
        int on = 1;
        ::setsockopt(fd.Get(), IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        std::unique_ptr<SshChannel> channel;
        {
            const NetCancel::Watch watch(cancel.get(), fd.Get()); // a cancel ends the handshake at once
            channel = SshChannel::Open(fd.Get(), SshLoginFor(server, user, password), deadline, key, reason);
            // Checked even when a channel came back: the cancel may have fallen at the very end of
            // the handshake, and the caller should read of the cancel, not of the broken
            // connection it caused.
            if (cancel && cancel->IsCancelled()) {
                reason = SystemReason(ECANCELED);
                return nullptr;
            }
        }
        if (!channel)
            return nullptr;
        std::unique_ptr<SftpSession> session(
            new SftpSession(std::move(fd), std::move(channel), timeout, std::move(cancel)));
        if (!session->Start()) {
            reason = session->m_cause;
            return nullptr;
        }
        return session;
    } catch (...) {
        reason = "out of memory";
        return nullptr;
    }
}

// SSH_FXP_INIT and the server's version with its extensions, then the login folder.
bool SftpSession::Start()
{
    // INIT and VERSION carry no request id, so Exchange() cannot pair them.
    if (!Send(SftpRequest::Init(kSftpVersion).Take()))
        return false;
    const std::optional<SftpReply> version = Receive(Deadline());
    if (!version)
        return false;
    const auto extensions = version->type == SSH_FXP_VERSION ? ParseSftpVersion(version->body) : std::nullopt;
    // In a VERSION reply the server's version number stands where other replies carry the id,
    // hence the comparison with `id`.
    if (!extensions || version->id < kSftpVersion) {
        MarkDead("not an SFTP version 3 server");
        return false;
    }
    m_posixRename = m_posixRenameOffered = Has(*extensions, "posix-rename@openssh.com", "1");
    if (Has(*extensions, "limits@openssh.com", "1")) {
        const std::uint32_t id = NextId();
        const std::optional<SftpReply> limits =
            Exchange(std::move(SftpRequest(SSH_FXP_EXTENDED, id).String("limits@openssh.com")), id);
        if (!limits)
            return false;
        if (limits->type == SSH_FXP_EXTENDED_REPLY) {
            const SftpLimits given = ParseSftpLimits(limits->body);
            // A limit below 1024, 0 included, leaves the length as it was, and so does a refused
            // request. A larger one is capped: 262144 for writes gives 261120, while 32768 stays
            // 32768.
            if (given.write >= 1024)
                m_writeLength = std::min(given.write, kMaxWriteLength);
            if (given.read >= 1024)
                m_readLength = static_cast<std::uint32_t>(std::min(given.read, kMaxReadLength));
        }
    }
    // The login folder is asked for only when a caller wants it: relative names go as they are,
    // and the server takes them from its login folder, so a publish saves the round trip.
    m_cause.clear();
    return true;
}

// Ends the session once; later calls find no channel and return. A live channel gets at most two
// seconds for its polite end, a dead one is only freed. The cause of an earlier failure is kept
// for calls that still come.
void SftpSession::Close()
{
    if (!m_channel)
        return;
    if (!m_dead)
        m_channel->Close(std::min(Clock::now() + std::chrono::seconds(2), Deadline()));
    m_dead = true;
    if (m_deadCause.empty())
        m_deadCause = "connection closed";
    if (m_cancel)
        m_cancel->Disarm(m_cancelToken); // before the channel goes: no cancel meets it gone
    m_channel.reset();
    m_fd.Reset();
}

void SftpSession::Abort()
{
    if (m_channel)
        m_channel->Abort();
}

SftpSession::Clock::time_point SftpSession::Deadline() const
{
    const Clock::time_point deadline = Clock::now() + m_timeout;
    return m_cancel ? m_cancel->Bound(deadline) : deadline;
}

// On a dead session this puts the cause of its end back into m_cause, which the caller may just
// have cleared. Close(), which frees the channel, also sets m_dead, so true means that m_channel
// is there.
bool SftpSession::Usable()
{
    if (m_dead)
        m_cause = m_deadCause;
    return !m_dead;
}

// For failures after which requests and replies can no longer be matched. The channel is aborted
// but not freed, so the pointer held by the cancel callback stays good until Close().
void SftpSession::MarkDead(std::string reason)
{
    m_dead = true;
    m_cause = reason.empty() ? std::string("connection closed") : std::move(reason);
    m_deadCause = m_cause;
    if (m_channel)
        m_channel->Abort();
}

// Makes the path sent to the server. With m_cwd "/www" the name "a.txt" gives "/www/a.txt", with
// "/" it gives "/a.txt"; an absolute name stays as it is. While m_cwd is empty a relative name
// goes unchanged.
std::string SftpSession::Resolve(const std::string& name) const
{
    if (name.empty())
        return m_cwd.empty() ? std::string(".") : m_cwd;
    if (name.front() == '/' || m_cwd.empty())
        return name;
    return m_cwd.back() == '/' ? m_cwd + name : m_cwd + "/" + name;
}

// `tail` goes right behind `packet` as part of the same message, which spares Store() a copy of
// the file's bytes. A failure may leave half a message on the line, and nothing could follow that,
// so the session is marked dead.
bool SftpSession::Send(const std::string& packet, std::string_view tail)
{
    if (!Usable())
        return false;
    std::string reason;
    const Clock::time_point deadline = Deadline();
    if (!m_channel->SendAll(packet, deadline, reason) ||
        (!tail.empty() && !m_channel->SendAll(tail, deadline, reason))) {
        MarkDead(reason);
        return false;
    }
    return true;
}

// Returns the next whole reply, whichever request it answers; matching the id is left to the
// caller. One read can bring several replies or a piece of one, so the surplus stays in m_input.
// The next call overwrites m_packet, so a reply's body is to be used before receiving again.
std::optional<SftpReply> SftpSession::Receive(Clock::time_point deadline)
{
    if (!Usable())
        return std::nullopt;
    for (;;) {
        const std::optional<std::size_t> length = SftpFrameLength(m_input);
        if (!length) {
            MarkDead("malformed or overlong SFTP reply");
            return std::nullopt;
        }
        // The length includes the four bytes of the length field, which are cut off here; 0 means
        // that the frame is not whole yet.
        if (*length > 0) {
            m_packet.assign(m_input, 4, *length - 4);
            m_input.erase(0, *length);
            const std::optional<SftpReply> reply = ParseSftpReply(m_packet);
            if (!reply)
                MarkDead("malformed SFTP reply");
            return reply;
        }
        if (m_chunk.empty())
            m_chunk.resize(kReceiveChunk); // once: a read need not clear what it is about to fill
        std::string reason;
        const ssize_t n = m_channel->ReceiveSome(m_chunk.data(), m_chunk.size(), deadline, reason);
        if (n > 0)
            m_input.append(m_chunk.data(), static_cast<std::size_t>(n));
        if (n <= 0) {
            MarkDead(n == 0 ? "connection closed by the server" : reason);
            return std::nullopt;
        }
    }
}

// Needs a line with no reply owed, since the next reply must carry `id`. A READDIR still in flight
// would answer first and end the session, so a listing has to be closed before other calls are
// made.
std::optional<SftpReply> SftpSession::Exchange(SftpRequest request, std::uint32_t id)
{
    if (!Send(request.Take()))
        return std::nullopt;
    const std::optional<SftpReply> reply = Receive(Deadline());
    if (reply && reply->id != id) {
        MarkDead("SFTP reply out of step");
        return std::nullopt;
    }
    return reply;
}

// Tells three cases apart: OK clears m_cause, another status sets it and leaves the session
// usable, and a reply that is no status marks the session dead. Without a reply the cause is
// already set.
bool SftpSession::ExpectStatus(const std::optional<SftpReply>& reply)
{
    if (!reply)
        return false;
    const std::optional<SftpStatus> status =
        reply->type == SSH_FXP_STATUS ? ParseSftpStatus(reply->body) : std::nullopt;
    if (!status) {
        MarkDead("unexpected SFTP reply");
        return false;
    }
    if (status->code == SSH_FX_OK) {
        m_cause.clear();
        return true;
    }
    m_cause = SftpStatusText(*status);
    return false;
}

// The common path of calls answered by a bare status. Names are checked before anything is sent,
// so a bad one costs no round trip and leaves the session in step.
bool SftpSession::StatusRequest(std::uint8_t type, const std::string& path, const std::string* second)
{
    m_cause.clear();
    if (!IsSafeFtpText(path) || (second && !IsSafeFtpText(*second))) {
        m_cause = "name with a line break";
        return false;
    }
    if (!Usable())
        return false;
    const std::uint32_t id = NextId();
    SftpRequest request(type, id);
    // In an EXTENDED request the extension's name comes before its paths; posix-rename is the only
    // one sent through here.
    if (type == SSH_FXP_EXTENDED)
        request.String("posix-rename@openssh.com");
    request.String(Resolve(path));
    if (second)
        request.String(Resolve(*second));
    if (type == SSH_FXP_MKDIR)
        request.NoAttributes();
    return ExpectStatus(Exchange(std::move(request), id));
}

// The path must be resolved already, and `flags` goes out for OPEN alone. When nothing is
// returned, m_dead tells a lost session from a refusal; Store() relies on that.
std::optional<std::string> SftpSession::OpenHandle(std::uint8_t type, const std::string& path, std::uint32_t flags)
{
    const std::uint32_t id = NextId();
    SftpRequest request(type, id);
    request.String(path);
    if (type == SSH_FXP_OPEN)
        request.U32(flags).NoAttributes();
    const std::optional<SftpReply> reply = Exchange(std::move(request), id);
    if (!reply)
        return std::nullopt;
    if (reply->type == SSH_FXP_HANDLE) {
        SftpReader reader(reply->body);
        const std::optional<std::string_view> handle = reader.String();
        if (handle && handle->size() <= 256)
            return std::string(*handle);
        MarkDead("malformed SFTP handle");
        return std::nullopt;
    }
    ExpectStatus(reply);
    // A status of OK in place of a handle leaves m_cause empty, but a failure has to have a cause.
    if (m_cause.empty() && !m_dead)
        m_cause = "Failure";
    return std::nullopt;
}

bool SftpSession::CloseHandle(const std::string& handle)
{
    const std::uint32_t id = NextId();
    return ExpectStatus(Exchange(std::move(SftpRequest(SSH_FXP_CLOSE, id).String(handle)), id));
}

std::optional<SftpAttributes> SftpSession::Stat(const std::string& path)
{
    const std::uint32_t id = NextId();
    const std::optional<SftpReply> reply = Exchange(std::move(SftpRequest(SSH_FXP_STAT, id).String(path)), id);
    if (!reply)
        return std::nullopt;
    if (reply->type == SSH_FXP_ATTRS) {
        SftpReader reader(reply->body);
        std::optional<SftpAttributes> attributes = reader.Attributes();
        if (!attributes)
            MarkDead("malformed SFTP attributes");
        return attributes;
    }
    ExpectStatus(reply);
    return std::nullopt;
}

// --- operations --------------------------------------------------------------------------------

bool SftpSession::SetCurrentDirectory(const std::string& dir)
{
    m_cause.clear();
    if (dir.empty() || !IsSafeFtpText(dir) || !Usable())
        return false;
    // REALPATH gives the full path but need not check that it is there or is a folder; Stat()
    // settles that. m_cwd changes only after both have passed, so a failure keeps the old folder.
    const std::uint32_t id = NextId();
    const std::optional<SftpReply> reply =
        Exchange(std::move(SftpRequest(SSH_FXP_REALPATH, id).String(Resolve(dir))), id);
    if (!reply)
        return false;
    std::optional<std::vector<SftpName>> names;
    if (reply->type == SSH_FXP_NAME)
        names = ParseSftpNames(reply->body);
    // A status is the server's refusal and leaves the session alive; a NAME reply with a count
    // other than one is malformed and ends it.
    if (!names || names->size() != 1) {
        if (reply->type != SSH_FXP_NAME)
            ExpectStatus(reply);
        else
            MarkDead("malformed SFTP name");
        return false;
    }
    const std::string path = names->front().name;
    const std::optional<SftpAttributes> attributes = Stat(path);
    if (!attributes)
        return false;
    if (!attributes->IsDirectory()) {
        m_cause = "Not a directory";
        return false;
    }
    m_cwd = path;
    return true;
}

bool SftpSession::GetCurrentDirectory(std::string& dir)
{
    if (!Usable())
        return false;
    if (!m_cwd.empty()) {
        dir = m_cwd;
        return true;
    }
    const std::uint32_t id = NextId();
    const std::optional<SftpReply> reply = Exchange(std::move(SftpRequest(SSH_FXP_REALPATH, id).String(".")), id);
    if (!reply)
        return false;
    const auto names = reply->type == SSH_FXP_NAME ? ParseSftpNames(reply->body) : std::nullopt;
    if (!names || names->size() != 1) {
        MarkDead("malformed SFTP name");
        return false;
    }
    dir = names->front().name;
    // Only an absolute path is remembered, since Resolve() puts m_cwd before relative names.
    if (!dir.empty() && dir.front() == '/')
        m_cwd = dir;
    return true;
}

bool SftpSession::Remove(const std::string& name)
{
    return StatusRequest(SSH_FXP_REMOVE, name);
}

// posix-rename replaces an existing target, which the plain RENAME of version 3 need not do. A
// name turned down on this side also counts as Refused, as the session is still alive.
RemoteFiles::Renamed SftpSession::Rename(const std::string& from, const std::string& to)
{
    if (StatusRequest(m_posixRename ? SSH_FXP_EXTENDED : SSH_FXP_RENAME, from, &to))
        return Renamed::Done;
    return m_dead ? Renamed::Failed : Renamed::Refused;
}

bool SftpSession::CreateDirectory(const std::string& name)
{
    return StatusRequest(SSH_FXP_MKDIR, name);
}

bool SftpSession::RemoveDirectory(const std::string& name)
{
    return StatusRequest(SSH_FXP_RMDIR, name);
}

// `wantMode` is not needed, as one STAT reply brings size and bits together. Only the status for a
// missing file gives facts with `exists` false; another refusal gives nothing, as it does not say
// whether the file is there.
std::optional<RemoteFacts> SftpSession::Facts(const std::string& name, bool /*wantMode*/)
{
    if (!Usable())
        return std::nullopt;
    const std::uint32_t id = NextId();
    const std::optional<SftpReply> reply = Exchange(std::move(SftpRequest(SSH_FXP_STAT, id).String(Resolve(name))), id);
    if (!reply)
        return std::nullopt;
    if (reply->type == SSH_FXP_ATTRS) {
        std::optional<RemoteFacts> facts = FactsOf(reply->body);
        if (!facts)
            MarkDead("malformed SFTP attributes");
        return facts;
    }
    const std::optional<SftpStatus> status =
        reply->type == SSH_FXP_STATUS ? ParseSftpStatus(reply->body) : std::nullopt;
    ExpectStatus(reply);
    if (status && status->code == SSH_FX_NO_SUCH_FILE)
        return RemoteFacts{};
    return std::nullopt;
}

// The flag word names the one field that follows, so size, owner and times are not part of the
// request.
bool SftpSession::SetMode(const std::string& name, std::uint32_t mode)
{
    m_cause.clear();
    if (!Usable())
        return false;
    const std::uint32_t id = NextId();
    SftpRequest request(SSH_FXP_SETSTAT, id);
    request.String(Resolve(name)).U32(SftpAttributes::kPermissions).U32(mode & 07777u);
    return ExpectStatus(Exchange(std::move(request), id));
}

// The file goes out in writes of the server's largest length, several in flight: one round trip
// per write would leave the line idle most of the time.
RemoteFiles::Stored SftpSession::Store(int fd, const std::string& remote, std::uint64_t& sent,
                                       std::optional<std::uint32_t> mode, std::optional<RemoteFacts>* facts)
{
    sent = 0;
    if (facts)
        facts->reset();
    m_cause.clear();
    if (!Usable())
        return Stored::Failed;
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        m_cause = "not a regular file";
        return Stored::Failed;
    }
    // TRUNC empties an existing file as soon as the open succeeds. From here on a failure can
    // leave a part of the new file, hence Failed and no longer Refused.
    const std::optional<std::string> handle =
        OpenHandle(SSH_FXP_OPEN, Resolve(remote), SSH_FXF_WRITE | SSH_FXF_CREAT | SSH_FXF_TRUNC);
    if (!handle)
        return m_dead ? Stored::Failed : Stored::Refused;
    // The writes, then the bits and the close, all in flight together: the close costs no round
    // trip of its own, nor do the bits, whose refusal only leaves them as the server made them.
    enum class Kind
    {
        Write,
        Mode,
        Close,
        Stat
    };
    std::vector<char> buffer(m_writeLength);
    // Kept in the order sent; replies are expected in that order, so each is checked against the
    // front.
    std::deque<std::pair<std::uint32_t, Kind>> inFlight;
    std::uint64_t offset = 0;
    bool end = false;
    bool closing = false;
    bool ok = true;
    // Each round fills the window, adds the closing requests once the file has ended, then takes
    // one reply. With writes of 255 KiB a file of 600 KiB goes out as 255, 255 and 90 KiB at
    // offsets 0, 261120 and 522240, with the close behind them before the first reply is read. An
    // empty file sends no write at all.
    while (ok) {
        while (ok && !end && inFlight.size() < kWritesInFlight) {
            const ssize_t n = ::pread(fd, buffer.data(), buffer.size(), static_cast<off_t>(offset));
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0) {
                m_cause = SystemReason(errno);
                ok = false; // no more writes: the handle is closed without them
                break;
            }
            if (n == 0) {
                end = true;
                break;
            }
            const std::uint32_t id = NextId();
            const auto length = static_cast<std::uint32_t>(n);
            SftpRequest request(SSH_FXP_WRITE, id);
            request.String(*handle).U64(offset).U32(length);
            // The frame's length has to cover the bytes sent as the tail, so Take() is given their
            // count.
            if (!Send(request.Take(length), std::string_view(buffer.data(), length))) {
                ok = false;
                break;
            }
            inFlight.emplace_back(id, Kind::Write);
            offset += length;
        }
        // The bits need the open handle, so they go before the close; the stat goes behind it, to
        // see the file as the close left it. `closing` keeps all this from being sent twice.
        if (ok && end && !closing) {
            if (mode) {
                const std::uint32_t id = NextId();
                SftpRequest request(SSH_FXP_FSETSTAT, id);
                request.String(*handle).U32(SftpAttributes::kPermissions).U32(*mode & 07777u);
                if (!Send(request.Take()))
                    break;
                inFlight.emplace_back(id, Kind::Mode);
            }
            const std::uint32_t id = NextId();
            if (!Send(std::move(SftpRequest(SSH_FXP_CLOSE, id).String(*handle)).Take()))
                break;
            inFlight.emplace_back(id, Kind::Close);
            closing = true;
            if (facts) {
                const std::uint32_t statId = NextId();
                if (!Send(std::move(SftpRequest(SSH_FXP_STAT, statId).String(Resolve(remote))).Take()))
                    break;
                inFlight.emplace_back(statId, Kind::Stat);
            }
        }
        if (!ok || inFlight.empty())
            break;
        const std::optional<SftpReply> reply = Receive(Deadline());
        if (reply && reply->id != inFlight.front().first) {
            MarkDead("SFTP reply out of step");
            return Stored::Failed;
        }
        const Kind kind = inFlight.front().second;
        inFlight.pop_front();
        if (kind == Kind::Mode) {
            if (!reply || reply->type != SSH_FXP_STATUS)
                ok = ExpectStatus(reply); // no reply, or no status: out of step
            continue;
        }
        if (kind == Kind::Stat) {
            if (!reply)
                break;
            if (reply->type == SSH_FXP_ATTRS)
                *facts = FactsOf(reply->body);
            continue; // a stat that fails leaves the facts to be asked for
        }
        ok = ExpectStatus(reply); // the server's close can fail the upload too (quota)
    }
    // Counts bytes handed to the channel; only Whole says that the server has accepted them.
    sent = offset;
    if (m_dead)
        return Stored::Failed;
    // The replies still owed are taken so the session stays in step; the first failure is the cause.
    const std::string cause = m_cause;
    while (!inFlight.empty()) {
        if (!Receive(Deadline()))
            return Stored::Failed;
        inFlight.pop_front();
    }
    // When the loop stopped before the close was sent, the handle is still open on the server.
    // This exchange changes m_cause, which is why the first cause was saved.
    if (!closing)
        CloseHandle(*handle);
    m_cause = cause;
    return ok ? Stored::Whole : Stored::Failed;
}

// Reads go out as OpenSSH's client sends them: the server's read length each (32 KiB where it
// names none), as many in flight as fill the read window. A short reply asks again only for the
// rest of its range; data is handed on in file order, a reply past a gap waiting in memory (no
// more than the window). The deadline runs from the last reply that brought bytes, and a reply of
// no bytes twice in a row ends the download: a server that sends nothing is never asked for ever.
bool SftpSession::Get(const std::string& remote, const std::function<bool(const char*, std::size_t)>& write)
{
    m_cause.clear();
    if (!Usable())
        return false;
    const std::optional<std::string> handle = OpenHandle(SSH_FXP_OPEN, Resolve(remote), SSH_FXF_READ);
    if (!handle)
        return false;
    struct Range
    {
        std::uint64_t offset;
        std::uint32_t length;
    };
    // Reads of 32 KiB would need 128 to fill the window and are held to 64; reads of 128 KiB give
    // 32, those of 255 KiB give 16.
    const std::size_t inFlightMax = std::clamp<std::size_t>(static_cast<std::size_t>(kReadWindow / m_readLength),
                                                            kMinReadsInFlight, kMaxReadsInFlight);
    std::uint32_t length = m_readLength;     // of each new read
    std::map<std::uint32_t, Range> inFlight; // by request id
    std::deque<Range> again;                 // the rest of short replies, asked for first
    std::map<std::uint64_t, std::string> early;
    std::uint64_t next = 0;           // the offset of the next new read
    std::uint64_t written = 0;        // bytes handed on
    std::optional<std::uint64_t> end; // the file ends at or before this offset
    int idle = 0;
    Clock::time_point deadline = Deadline();
    bool ok = true;
    while (ok) {
        // Rests of short replies go first, as the writer waits for the lowest offset. Once an end
        // is known no new offsets are asked for, but a rest in front of it still is.
        while (inFlight.size() < inFlightMax && (!again.empty() || !end)) {
            Range range{next, length};
            if (!again.empty()) {
                range = again.front();
                again.pop_front();
                if (end && range.offset >= *end)
                    continue;
            } else {
                next += length;
            }
            const std::uint32_t id = NextId();
            if (!Send(std::move(SftpRequest(SSH_FXP_READ, id).String(*handle).U64(range.offset).U32(range.length))
                          .Take())) {
                ok = false;
                break;
            }
            inFlight[id] = range;
        }
        if (!ok || inFlight.empty())
            break;
        const std::optional<SftpReply> reply = Receive(deadline);
        if (!reply)
            return false;
        // Unlike in Store(), replies may come in any order here, so each is found by its id.
        const auto asked = inFlight.find(reply->id);
        if (asked == inFlight.end()) {
            MarkDead("SFTP reply out of step");
            return false;
        }
        const Range range = asked->second;
        inFlight.erase(asked);
        if (reply->type == SSH_FXP_DATA) {
            SftpReader reader(reply->body);
            const std::optional<std::string_view> data = reader.String();
            if (!data || data->size() > range.length) {
                MarkDead("malformed SFTP data");
                return false;
            }
            if (data->empty()) {
                // The first empty reply has its range asked for again; a second in a row gives up.
                // Bytes in between set the count back.
                if (++idle >= kMaxIdleReplies) {
                    m_cause = "the server sends no data";
                    ok = false;
                    break;
                }
                again.push_front(range);
                continue;
            }
            idle = 0;
            deadline = Deadline();
            // If 10000 bytes come for 32768 at offset 0, the rest {10000, 22768} is asked for next
            // and new reads ask for 10000 each. The reply for offset 32768 waits in `early` until
            // the rest has brought `written` to 32768.
            if (data->size() < range.length) {
                again.push_front(
                    {range.offset + data->size(), static_cast<std::uint32_t>(range.length - data->size())});
                // a server that sends less than it was asked for without saying its limit: ask
                // for that much from now on
                if (data->size() >= kMinReadLength && data->size() < length)
                    length = static_cast<std::uint32_t>(data->size());
            }
            if (range.offset != written) {
                // Copied, since the view does not outlive the next reply.
                early.emplace(range.offset, std::string(*data));
                continue;
            }
            bool wrote = write(data->data(), data->size());
            written += data->size();
            // Hands on the waiting pieces that now join up and stops at the first gap.
            for (auto waiting = early.begin(); wrote && waiting != early.end() && waiting->first == written;
                 waiting = early.erase(waiting)) {
                wrote = write(waiting->second.data(), waiting->second.size());
                written += waiting->second.size();
            }
            if (!wrote) {
                // The cause is read from errno, so `write` has to leave it set when it returns
                // false.
                m_cause = SystemReason(errno);
                ok = false;
            }
            continue;
        }
        const std::optional<SftpStatus> status =
            reply->type == SSH_FXP_STATUS ? ParseSftpStatus(reply->body) : std::nullopt;
        if (!status) {
            MarkDead("unexpected SFTP reply");
            return false;
        }
        if (status->code == SSH_FX_EOF) {
            // Several reads can report EOF, and the lowest offset counts. A file of 40000 bytes
            // read by 32768 may report 65536 first, then 40000 when the rest of the second read is
            // asked for.
            end = std::min(end.value_or(range.offset), range.offset);
            continue;
        }
        m_cause = SftpStatusText(*status);
        ok = false;
    }
    if (m_dead)
        return false;
    // A piece still waiting, or a count that differs from the reported end, means that bytes in
    // between never came.
    if (ok && (!early.empty() || written != end.value_or(written))) {
        m_cause = "the server's data has a gap";
        ok = false;
    }
    const std::string cause = m_cause;
    // Takes the replies still owed, as CloseHandle() needs the next reply to be its own.
    while (!inFlight.empty()) {
        if (!Receive(Deadline()))
            return false;
        inFlight.erase(inFlight.begin()); // any order: only the count matters now
    }
    const bool closed = CloseHandle(*handle);
    // A failed download keeps its first cause whatever the close says; one that went well still
    // fails when the close does.
    if (!ok) {
        m_cause = cause;
        return false;
    }
    return closed;
}

// --- listings ----------------------------------------------------------------------------------

std::unique_ptr<RemoteListing> SftpSession::List(const std::string& dir)
{
    if (!OpenListing(dir))
        return nullptr;
    // The listing only refers to this session, which holds all its state, so one can be open at a
    // time.
    return std::make_unique<SftpListing>(*this);
}

bool SftpSession::OpenListing(const std::string& dir)
{
    // Forgets the last listing, with the ids it was still owed; that one must have been closed, or
    // its late replies would match nothing.
    m_cause.clear();
    m_names.clear();
    m_listReads.clear();
    m_listEnd = false;
    m_listBytes = 0;
    m_listEntries = 0;
    m_listIdle = 0;
    if (!IsSafeFtpText(dir) || !Usable())
        return false;
    m_listDeadline = Deadline();
    m_listHandle = OpenHandle(SSH_FXP_OPENDIR, Resolve(dir), 0);
    return m_listHandle.has_value();
}

// Several READDIRs stay in flight on the handle, each answered with the entries that follow the
// last one's (servers answer a handle's requests in order): a listing waits a round trip per
// window of replies, not per reply.
bool SftpSession::SendListReads()
{
    while (!m_listEnd && m_listReads.size() < kListReadsInFlight) {
        const std::uint32_t id = NextId();
        if (!Send(std::move(SftpRequest(SSH_FXP_READDIR, id).String(*m_listHandle)).Take()))
            return false;
        m_listReads.push_back(id);
    }
    return true;
}

// Takes `id` off the READDIRs still owed; false when it is none of them.
bool SftpSession::TakeListRead(std::uint32_t id)
{
    // Searched rather than taken from the front, so replies out of order do not end the session.
    const auto owed = std::find(m_listReads.begin(), m_listReads.end(), id);
    if (owed == m_listReads.end())
        return false;
    m_listReads.erase(owed);
    return true;
}

std::optional<FtpEntry> SftpSession::NextEntry(bool& failed)
{
    // A failure ends the listing: nothing more is asked for, and what is owed is taken at its close.
    const auto fail = [&](std::string reason) -> std::optional<FtpEntry> {
        m_cause = std::move(reason);
        m_listEnd = true;
        m_names.clear();
        failed = true;
        return std::nullopt;
    };
    // The server is asked only when the names of the last reply are used up; a first reply without
    // entries goes round again.
    while (m_names.empty()) {
        if (m_listEnd || !m_listHandle)
            return std::nullopt;
        if (!SendListReads())
            return fail(m_cause);
        // the deadline runs from the last reply that brought entries
        const std::optional<SftpReply> reply = Receive(m_listDeadline);
        if (!reply)
            return fail(m_cause);
        if (!TakeListRead(reply->id)) {
            MarkDead("SFTP reply out of step");
            return fail(m_cause);
        }
        if (reply->type == SSH_FXP_STATUS) {
            const std::optional<SftpStatus> status = ParseSftpStatus(reply->body);
            if (status && status->code == SSH_FX_EOF) {
                m_listEnd = true; // the replies still owed say the same; the close takes them
                return std::nullopt;
            }
            return fail(status ? SftpStatusText(*status) : "malformed SFTP reply");
        }
        // m_packet still holds the reply just received. Its whole size counts, attributes
        // included, which bounds what a listing can bring.
        m_listBytes += m_packet.size();
        if (m_listBytes > kFtpMaxListBytes)
            return fail("listing too long");
        std::optional<std::vector<SftpName>> names =
            reply->type == SSH_FXP_NAME ? ParseSftpNames(reply->body) : std::nullopt;
        if (!names) {
            MarkDead("malformed SFTP listing");
            return fail(m_cause);
        }
        if (names->empty() && ++m_listIdle >= kMaxIdleReplies)
            return fail("the server sends no entries");
        if (!names->empty()) {
            m_listIdle = 0;
            m_listDeadline = Deadline();
        }
        for (SftpName& name : *names)
            m_names.push_back(std::move(name));
    }
    SftpName name = std::move(m_names.front());
    m_names.pop_front();
    if (name.name.size() > kFtpMaxListLine)
        return fail("listing line too long");
    if (++m_listEntries > kFtpMaxListEntries)
        return fail("listing too long");
    return SftpEntry(name);
}

// The CLOSE goes out at once, behind the READDIRs still owed: their replies and its own then come
// back together, and the session is in step again after one round trip.
bool SftpSession::CloseListing()
{
    // Also the way out of a listing that failed or was stopped early. A second call finds no
    // handle and returns false.
    m_names.clear();
    m_listEnd = true;
    if (!m_listHandle)
        return false;
    const std::string handle = std::move(*m_listHandle);
    m_listHandle.reset();
    if (!Usable()) {
        m_listReads.clear();
        return false;
    }
    const std::string cause = m_cause;
    const std::uint32_t closeId = NextId();
    const bool sent = Send(std::move(SftpRequest(SSH_FXP_CLOSE, closeId).String(handle)).Take());
    bool closed = false;
    bool closeOwed = sent;
    // Runs until the close and the READDIRs have been answered, in whatever order. Entries that
    // arrive now are dropped; only the status of the close decides the result.
    while (sent && (closeOwed || !m_listReads.empty())) {
        const std::optional<SftpReply> reply = Receive(Deadline());
        if (!reply)
            break;
        if (closeOwed && reply->id == closeId) {
            closed = ExpectStatus(reply);
            closeOwed = false;
        } else if (!TakeListRead(reply->id)) {
            MarkDead("SFTP reply out of step");
            break;
        }
    }
    m_listReads.clear();
    // The cause of a listing that failed earlier outlives the status of the close.
    if (!cause.empty())
        m_cause = cause;
    return closed;
}

} // namespace pelio
