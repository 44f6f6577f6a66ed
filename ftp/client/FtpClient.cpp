#include "ftp/client/FtpClient.h"
#include "ftp/protocol/FtpReply.h"
#include "platform/net/Resolver.h"
#include "platform/net/Socket.h"
#include "platform/net/TlsChannel.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <random>
#include <utility>
#include <vector>

namespace pelio {

namespace {

using namespace socket_io;

constexpr std::size_t kChunk = 1 << 20;        // transfer buffer; large reads keep the system calls few
constexpr std::size_t kReplyChunk = 16 * 1024; // one read of the control connection
constexpr std::size_t kListChunk = 1 << 16;    // one read of a listing
// Uploads go out in small pieces: the server starts reading the first of them while the next is
// read from the file, and the piece stays in the CPU's cache between read() and send(). Each piece
// is sent at once (TCP_NODELAY), not held back to fill a segment. Measured on loopback, 64 KiB
// pieces upload faster than 16 KiB and 128 KiB ones, and than 1 MiB ones or sendfile().
constexpr std::size_t kUploadChunk = 64 << 10;

// The temporary file of a download, beside its target; removed unless linked into place.
class TempFile
{
public:
    ~TempFile()
    {
        if (m_fd >= 0)
            ::close(m_fd);
        if (!m_path.empty())
            ::unlink(m_path.c_str());
    }

    bool Create(const std::string& target)
    {
        const std::filesystem::path path(target);
        const std::string base = path.parent_path().empty() ? std::string(".") : path.parent_path().string();
        // the target's name, shortened so that the additions stay within a file name's limit
        const std::string stem = path.filename().string().substr(0, 200);
        std::random_device random; // may throw when the system has no random source: the caller catches
        for (int attempt = 0; attempt < 16; ++attempt) {
            const std::string name = base + "/." + stem + "." + std::to_string(random()) + ".part";
            m_fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
            if (m_fd >= 0) {
                m_path = name;
                return true;
            }
            if (errno != EEXIST)
                return false;
        }
        return false;
    }

    bool Write(const char* data, std::size_t size)
    {
        while (size > 0) {
            const ssize_t n = ::write(m_fd, data, size);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                return false;
            data += n;
            size -= static_cast<std::size_t>(n);
        }
        return true;
    }

    // Puts the complete file at `target` without ever replacing what is there, even a file that
    // appeared during the transfer: link() refuses an existing name. Where the file system has no
    // hard links (FAT, some network shares), a rename that refuses to replace does the same.
    bool Commit(const std::string& target)
    {
        const int fd = m_fd;
        m_fd = -1;
        if (::close(fd) != 0)
            return false;
        if (::link(m_path.c_str(), target.c_str()) == 0)
            return true;
        if (errno != EPERM && errno != EOPNOTSUPP && errno != EMLINK)
            return false;
        if (::renameat2(AT_FDCWD, m_path.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) != 0)
            return false;
        m_path.clear(); // renamed into place: nothing left to remove
        return true;
    }

private:
    int m_fd = -1;
    std::string m_path;
};

// The control connection: the server's name is resolved by the bounded resolver, then its
// addresses are tried in the resolver's order, all within one time-out, so a name whose first
// address is unreachable still reaches the server.
Fd ConnectControl(const FtpServerAddress& server, std::chrono::milliseconds timeout, std::string& reason)
{
    const std::vector<ResolvedAddress> addresses = ResolveAddresses(server.host, timeout, &reason);
    const auto deadline = Clock::now() + timeout;
    for (const ResolvedAddress& resolved : addresses) {
        if (Clock::now() >= deadline) {
            reason = SystemReason(ETIMEDOUT);
            break;
        }
        Address address;
        std::memcpy(&address.storage, &resolved.storage, sizeof address.storage);
        address.length = resolved.length;
        address.SetPort(server.port);
        Fd fd = ConnectTo(address, deadline, reason);
        if (fd.IsOpen())
            return fd; // else refused, unreachable or timed out: the next address, while time is left
    }
    return {};
}

bool IsSafeLocalPath(const std::string& path)
{
    return !path.empty() && path.find('\0') == std::string::npos;
}

bool IsPreliminary(const std::optional<FtpReply>& reply)
{
    return reply && reply->code / 100 == 1;
}
bool IsCompletion(const std::optional<FtpReply>& reply)
{
    return reply && reply->code / 100 == 2;
}

// A data connection: its socket and, under PROT P, the TLS channel on it.
struct DataLink
{
    Fd fd;
    std::unique_ptr<TlsChannel> tls;

    bool IsOpen() const { return fd.IsOpen(); }
    bool Send(std::string_view data, Clock::time_point deadline, std::string& reason)
    {
        return tls ? tls->SendAll(data, deadline, reason) : SendAll(fd.Get(), data, deadline, reason);
    }
    ssize_t Receive(char* buffer, std::size_t size, Clock::time_point deadline, std::string& reason)
    {
        return tls ? tls->ReceiveSome(buffer, size, deadline, reason)
                   : ReceiveSome(fd.Get(), buffer, size, deadline, reason);
    }
    // Ends the connection; with TLS, close_notify goes first (it ends an upload) and, when the
    // transfer went well, the server's own close follows before the socket closes.
    void Close(Clock::time_point deadline, bool awaitPeer)
    {
        if (tls)
            tls->Close(deadline, awaitPeer);
        tls.reset();
        fd.Reset();
    }
};

} // namespace

bool IsSafeFtpText(std::string_view text)
{
    return text.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos;
}

std::optional<FtpServerAddress> ParseFtpServer(std::string_view text)
{
    FtpServerAddress address;
    // "ftp://" is plain FTP as without a scheme; "ftpes://" asks for explicit TLS; no other scheme
    const std::size_t schemeEnd = text.find("://");
    if (schemeEnd != std::string_view::npos) {
        std::string scheme(text.substr(0, schemeEnd));
        std::transform(scheme.begin(), scheme.end(), scheme.begin(),
                       [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        if (scheme == "ftpes")
            address.tls = true;
        else if (scheme != "ftp")
            return std::nullopt;
        text.remove_prefix(schemeEnd + 3);
    }
    std::string_view portText;
    if (!text.empty() && text.front() == '[') {
        const std::size_t close = text.find(']');
        if (close == std::string_view::npos)
            return std::nullopt;
        address.host = std::string(text.substr(1, close - 1));
        const std::string_view rest = text.substr(close + 1);
        if (!rest.empty()) {
            if (rest.front() != ':')
                return std::nullopt;
            portText = rest.substr(1);
            if (portText.empty())
                return std::nullopt;
        }
    } else {
        std::size_t colon = text.find(':');
        if (colon != std::string_view::npos && text.find(':', colon + 1) != std::string_view::npos)
            colon = std::string_view::npos; // two colons or more: a bare IPv6 address, no port
        address.host = std::string(text.substr(0, colon));
        if (colon != std::string_view::npos) {
            portText = text.substr(colon + 1);
            if (portText.empty())
                return std::nullopt;
        }
    }
    if (address.host.empty() || !IsSafeFtpText(address.host) || address.host.find(' ') != std::string::npos)
        return std::nullopt;
    if (!portText.empty()) {
        unsigned long port = 0;
        for (char c : portText) {
            if (!std::isdigit(static_cast<unsigned char>(c)))
                return std::nullopt;
            port = port * 10 + static_cast<unsigned>(c - '0');
            if (port > 65535)
                return std::nullopt;
        }
        if (port == 0)
            return std::nullopt;
        address.port = static_cast<std::uint16_t>(port);
    }
    return address;
}

// ---------------------------------------------------------------------------------------------

struct CFtpConnection::Impl
{
    Impl(Fd control, std::chrono::milliseconds timeoutValue, std::shared_ptr<const FtpCutoff> cutoffOf,
         bool passiveMode)
        : fd(std::move(control)), timeout(timeoutValue), cutoff(std::move(cutoffOf)), passive(passiveMode)
    {
        peer.length = sizeof peer.storage;
        if (::getpeername(fd.Get(), peer.Get(), &peer.length) != 0)
            peer.length = 0;
        local.length = sizeof local.storage;
        if (::getsockname(fd.Get(), local.Get(), &local.length) != 0)
            local.length = 0;
    }

    Fd fd;
    std::unique_ptr<TlsChannel> tls; // after AUTH TLS: the control connection's channel on `fd`
    Address peer;                    // the server: the only host a data connection may go to or come from
    Address local;                   // the address an active data connection listens on
    std::chrono::milliseconds timeout;
    std::shared_ptr<const FtpCutoff> cutoff; // may be null
    bool passive;
    bool dead = false;        // no more commands: closed, timed out, out of step, or 421
    bool epsvRefused = false; // the server answered EPSV with a refusal: PASV from then on
    bool eprtRefused = false; // the same for EPRT and PORT
    std::optional<bool> mlsd; // what FEAT said, asked once
    std::string pending;      // bytes read past the last reply
    FtpReplyReader reader;
    std::string cause;     // why the last call failed, one line
    std::string deadCause; // why the connection died; the cause of every later call

    // The deadline of a step that starts now: one time-out, and never past the cutoff.
    Clock::time_point Deadline() const
    {
        const Clock::time_point deadline = Clock::now() + timeout;
        return cutoff ? std::min(deadline, cutoff->Get()) : deadline;
    }

    // False, with the cause of the connection's end as this call's cause, once it is dead.
    bool Usable()
    {
        if (dead)
            cause = deadCause;
        return !dead;
    }

    // The control connection can no longer be trusted to be in step: every later call fails.
    void MarkDead(std::string reason)
    {
        dead = true;
        if (!reason.empty())
            cause = std::move(reason);
        deadCause = cause.empty() ? std::string("connection closed") : cause;
        if (tls)
            tls->Close(Clock::now(), false); // close_notify if it can go at once; no waiting
        tls.reset();
        if (fd.IsOpen())
            ::shutdown(fd.Get(), SHUT_RDWR);
        fd.Reset();
    }

    // One complete reply by `deadline`; nothing when the connection ended, the time ran out, or
    // what came is no reply or too long.
    std::optional<FtpReply> ReadOne(Clock::time_point deadline, std::string& reason)
    {
        reader.Reset();
        std::vector<char> buffer;
        for (;;) {
            if (!pending.empty()) {
                std::size_t used = 0;
                const FtpReplyReader::State state = reader.Feed(pending, used);
                pending.erase(0, used);
                if (state == FtpReplyReader::State::Complete)
                    return reader.Reply();
                if (state == FtpReplyReader::State::Fault) {
                    reason = "malformed or overlong reply";
                    return std::nullopt;
                }
            }
            if (buffer.empty())
                buffer.resize(kReplyChunk);
            const ssize_t n = tls ? tls->ReceiveSome(buffer.data(), buffer.size(), deadline, reason)
                                  : ReceiveSome(fd.Get(), buffer.data(), buffer.size(), deadline, reason);
            if (n == 0)
                reason = "connection closed by the server";
            if (n <= 0)
                return std::nullopt;
            pending.assign(buffer.data(), static_cast<std::size_t>(n));
        }
    }

    // The one command path: sends `command` with `arg` (nothing to send when `command` is empty:
    // the greeting, or the reply that ends a transfer) and reads its reply under one deadline.
    // Preliminary 1xx replies are passed over, at most kFtpMaxPreliminary of them, unless
    // `preliminary` asks for the first one (a transfer's start). A 421 reply or no reply leaves
    // the connection dead. The reply's last line becomes the cause of a failure.
    std::optional<FtpReply> Exchange(std::string_view command, std::string_view arg = {}, bool preliminary = false)
    {
        if (!Usable())
            return std::nullopt;
        const Clock::time_point deadline = Deadline();
        std::string reason;
        if (!command.empty()) {
            std::string line(command);
            if (!arg.empty()) {
                line += ' ';
                line += arg;
            }
            line += "\r\n";
            if (!(tls ? tls->SendAll(line, deadline, reason) : SendAll(fd.Get(), line, deadline, reason))) {
                MarkDead(reason);
                return std::nullopt;
            }
        }
        for (int taken = 0;; ++taken) {
            std::optional<FtpReply> reply = ReadOne(deadline, reason);
            if (reply && reply->code / 100 == 1 && !preliminary && taken >= kFtpMaxPreliminary)
                reply.reset(), reason = "too many preliminary replies";
            if (!reply || reply->code == 421) {
                MarkDead(reply ? std::string(reply->LastLine()) : reason);
                return reply;
            }
            cause = std::string(reply->LastLine());
            if (reply->code / 100 != 1 || preliminary)
                return reply;
        }
    }

    // One command; true on a 2xx reply (or, with `intermediate`, a 3xx one).
    bool Command(std::string_view command, const std::string& arg, bool intermediate = false)
    {
        if (!IsSafeFtpText(arg)) {
            cause = "name with a line break";
            return false;
        }
        const std::optional<FtpReply> reply = Exchange(command, arg);
        const bool ok = reply && reply->code / 100 == (intermediate ? 3 : 2);
        if (ok)
            cause.clear();
        return ok;
    }

    // The port of the server's passive data connection: EPSV unless the server refused it once,
    // else PASV (IPv4 only). The address either reply may name is not used.
    std::optional<std::uint16_t> PassivePort()
    {
        if (!epsvRefused) {
            const std::optional<FtpReply> reply = Exchange("EPSV");
            if (!reply)
                return std::nullopt;
            if (reply->code == 229)
                return ParseEpsvPort(reply->text);
            if (reply->code / 100 != 5 || peer.Family() == AF_INET6)
                return std::nullopt;
            epsvRefused = true;
        }
        const std::optional<FtpReply> reply = Exchange("PASV");
        if (!reply || reply->code != 227)
            return std::nullopt;
        return ParsePasvPort(reply->text);
    }

    // Announces the active data connection's address: EPRT unless the server refused it once,
    // else PORT (IPv4 only).
    bool ActivePort(const Address& listening)
    {
        const std::string host = listening.HostText();
        const std::string port = std::to_string(listening.Port());
        if (!eprtRefused) {
            const std::optional<FtpReply> reply = Exchange(
                "EPRT", "|" + std::string(listening.Family() == AF_INET6 ? "2" : "1") + "|" + host + "|" + port + "|");
            if (!reply || reply->code / 100 == 2)
                return IsCompletion(reply);
            if (reply->code / 100 != 5 || listening.Family() == AF_INET6)
                return false;
            eprtRefused = true;
        }
        std::string hostArg = host;
        std::replace(hostArg.begin(), hostArg.end(), '.', ',');
        return IsCompletion(Exchange("PORT", hostArg + "," + std::to_string(listening.Port() >> 8) + "," +
                                                 std::to_string(listening.Port() & 0xff)));
    }

    // Opens the data connection of `command`, takes the reply that starts the transfer and, on a
    // TLS control connection, makes the data connection's TLS handshake. A closed link when there
    // is none; the control connection stays in step unless dead.
    DataLink OpenData(std::string_view command, const std::string& arg)
    {
        DataLink link;
        link.fd = OpenDataSocket(command, arg);
        if (!link.IsOpen() || !tls)
            return link;
        std::string reason;
        link.tls = tls->OpenData(link.fd.Get(), Deadline(), reason);
        if (!link.tls) {
            cause = "no data connection: " + reason;
            FinishData(link, false); // takes the server's reply to the failed transfer
            return {};
        }
        return link;
    }

    // The socket of OpenData(), connected in passive mode or accepted in active mode.
    Fd OpenDataSocket(std::string_view command, const std::string& arg)
    {
        std::string reason;
        if (passive) {
            const std::optional<std::uint16_t> port = PassivePort();
            if (!port)
                return {};
            Address address = peer;
            address.SetPort(*port);
            Fd data = ConnectTo(address, Deadline(), reason);
            if (!data.IsOpen()) {
                cause = "no data connection: " + reason;
                return {};
            }
            if (!IsPreliminary(Exchange(command, arg, true)))
                return {};
            return data;
        }
        Address bind = local;
        bind.SetPort(0);
        Fd listener(::socket(bind.Family(), SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
        Address listening;
        listening.length = sizeof listening.storage;
        if (!listener.IsOpen() || ::bind(listener.Get(), bind.Get(), bind.length) != 0 ||
            ::listen(listener.Get(), 4) != 0 ||
            ::getsockname(listener.Get(), listening.Get(), &listening.length) != 0) {
            cause = "no data connection: " + SystemReason(errno);
            return {};
        }
        if (!ActivePort(listening))
            return {};
        if (!IsPreliminary(Exchange(command, arg, true)))
            return {};
        // Only the server may connect: anyone else is closed at once, and the wait goes on.
        const Clock::time_point deadline = Deadline();
        for (;;) {
            const int ready = WaitUntil(listener.Get(), POLLIN, deadline);
            if (ready <= 0) {
                MarkDead("no data connection: " + SystemReason(ready == 0 ? ETIMEDOUT : errno));
                return {};
            }
            Address from;
            from.length = sizeof from.storage;
            Fd data(::accept4(listener.Get(), from.Get(), &from.length, SOCK_NONBLOCK | SOCK_CLOEXEC));
            if (data.IsOpen() && from.SameHost(peer))
                return data;
        }
    }

    // Ends a transfer: closes the data connection (which ends an upload) and reads the reply that
    // ends the transfer, under a deadline of its own; `sideOk` tells whether this side went well.
    bool FinishData(DataLink& data, bool sideOk)
    {
        data.Close(Deadline(), sideOk);
        const std::string localCause = cause;
        const bool ok = IsCompletion(Exchange({})) && sideOk;
        if (ok)
            cause.clear();
        else if (!sideOk && !localCause.empty() && !dead)
            cause = localCause;
        return ok;
    }

    // Runs one data transfer: `transfer` moves the bytes and tells whether its own side went well
    // (setting `cause` when not); the server's closing reply must be positive too.
    template <class Transfer> bool DataCommand(std::string_view command, const std::string& arg, Transfer&& transfer)
    {
        if (!IsSafeFtpText(arg)) {
            cause = "name with a line break";
            return false;
        }
        DataLink data = OpenData(command, arg);
        if (!data.IsOpen())
            return false;
        bool ok = false;
        try {
            ok = transfer(data);
        } catch (...) {
            cause = "out of memory";
            ok = false;
        }
        return FinishData(data, ok);
    }

    // AUTH TLS, the handshake for `host` and data protection (PBSZ 0, PROT P); false, with the
    // cause, when the server refuses any of it or the handshake or the certificate fails.
    bool StartTls(const std::string& host)
    {
        const std::optional<FtpReply> reply = Exchange("AUTH", "TLS");
        if (!reply || reply->code != 234)
            return false;
        if (!pending.empty()) {
            // bytes sent before the handshake would pass for replies from inside the TLS channel
            MarkDead("data after the AUTH TLS reply");
            return false;
        }
        std::string reason;
        tls = TlsChannel::Open(fd.Get(), host, Deadline(), reason);
        if (!tls) {
            MarkDead(reason);
            return false;
        }
        return IsCompletion(Exchange("PBSZ", "0")) && IsCompletion(Exchange("PROT", "P"));
    }

    bool QueryMlsd()
    {
        if (!mlsd) {
            const std::optional<FtpReply> reply = Exchange("FEAT");
            if (!reply)
                return false;
            mlsd = IsCompletion(reply) && ParseFeatures(reply->text).mlst;
        }
        return *mlsd;
    }

    // Uploads the file open at `file` from its start to `remote` (STOR), binary. pread leaves the
    // descriptor's offset alone, so the same copy can be uploaded again.
    bool PutDescriptor(int file, const std::string& remote)
    {
        return DataCommand("STOR", remote, [&](DataLink& data) {
            int on = 1;
            ::setsockopt(data.fd.Get(), IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
            std::vector<char> buffer(kUploadChunk);
            for (off_t offset = 0;;) {
                const ssize_t n = ::pread(file, buffer.data(), buffer.size(), offset);
                if (n < 0 && errno == EINTR)
                    continue;
                if (n < 0)
                    cause = SystemReason(errno);
                if (n <= 0)
                    return n == 0;
                offset += n;
                std::string reason;
                if (!data.Send(std::string_view(buffer.data(), static_cast<std::size_t>(n)), Deadline(), reason)) {
                    cause = reason;
                    return false;
                }
            }
        });
    }
};

CInternetSession::CInternetSession(std::string agent, std::chrono::milliseconds timeout)
    : m_agent(std::move(agent)), m_timeout(timeout)
{
    IgnoreBrokenPipes();
}

CInternetSession::~CInternetSession() = default;

std::unique_ptr<CFtpConnection> CInternetSession::GetFtpConnection(const std::string& server, const std::string& user,
                                                                   const std::string& password, bool passive)
{
    m_lastError.clear();
    try {
        const std::optional<FtpServerAddress> address = ParseFtpServer(server);
        if (!address || !IsSafeFtpText(user) || !IsSafeFtpText(password)) {
            m_lastError = !address ? "invalid server name" : "line break in the user name or password";
            return nullptr;
        }
        std::string reason;
        std::chrono::milliseconds timeout = m_timeout;
        if (m_cutoff)
            timeout = std::clamp(std::chrono::duration_cast<std::chrono::milliseconds>(m_cutoff->Get() - Clock::now()),
                                 std::chrono::milliseconds(0), m_timeout);
        Fd control = ConnectControl(*address, timeout, reason);
        if (!control.IsOpen()) {
            m_lastError = reason;
            return nullptr;
        }
        int on = 1;
        ::setsockopt(control.Get(), IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        auto impl = std::make_unique<CFtpConnection::Impl>(std::move(control), m_timeout, m_cutoff, passive);
        // the greeting, with TLS then AUTH TLS, the handshake, PBSZ 0 and PROT P, then USER, PASS
        // (unless USER alone let us in) and TYPE I
        bool ok = IsCompletion(impl->Exchange({}));
        if (ok && address->tls && !impl->StartTls(address->host)) {
            m_lastError = impl->cause;
            return nullptr; // never plain: nothing more is sent, the password least of all
        }
        if (ok) {
            const std::optional<FtpReply> reply = impl->Exchange("USER", user);
            ok = IsCompletion(reply) || (reply && reply->code == 331 && IsCompletion(impl->Exchange("PASS", password)));
        }
        ok = ok && IsCompletion(impl->Exchange("TYPE", "I"));
        if (!ok) {
            m_lastError = impl->cause;
            return nullptr;
        }
        impl->cause.clear();
        return std::unique_ptr<CFtpConnection>(new CFtpConnection(std::move(impl)));
    } catch (...) {
        m_lastError = "out of memory";
        return nullptr;
    }
}

// ---------------------------------------------------------------------------------------------

CFtpConnection::CFtpConnection(std::unique_ptr<Impl> impl) : m_impl(std::move(impl)) {}

CFtpConnection::~CFtpConnection()
{
    Close();
}

void CFtpConnection::Close()
{
    if (!m_impl || m_impl->dead)
        return;
    try {
        m_impl->Exchange("QUIT");
    } catch (...) {
    }
    m_impl->MarkDead({});
}

bool CFtpConnection::SetCurrentDirectory(const std::string& dir)
{
    // An empty name is no directory; a bare CWD would move some servers to the login folder
    // while the caller goes on believing the path it gave.
    if (dir.empty())
        return false;
    return m_impl->Command("CWD", dir);
}

bool CFtpConnection::GetCurrentDirectory(std::string& dir)
{
    try {
        const std::optional<FtpReply> reply = m_impl->Exchange("PWD");
        if (!IsCompletion(reply))
            return false;
        const std::optional<std::string> path = ParsePwdPath(reply->text);
        if (!path)
            return false;
        dir = *path;
        m_impl->cause.clear();
        return true;
    } catch (...) {
        return false;
    }
}

bool CFtpConnection::Remove(const std::string& name)
{
    return m_impl->Command("DELE", name);
}

bool CFtpConnection::Rename(const std::string& from, const std::string& to)
{
    if (!IsSafeFtpText(to))
        return false; // checked first, so a refused new name leaves no RNFR pending
    return m_impl->Command("RNFR", from, true) && m_impl->Command("RNTO", to);
}

bool CFtpConnection::CreateDirectory(const std::string& name)
{
    return m_impl->Command("MKD", name);
}

bool CFtpConnection::RemoveDirectory(const std::string& name)
{
    return m_impl->Command("RMD", name);
}

bool CFtpConnection::GetFile(const std::string& remote, const std::string& local)
{
    m_impl->cause.clear();
    if (!IsSafeFtpText(remote) || !IsSafeLocalPath(local) || !m_impl->Usable())
        return false;
    try {
        struct stat st;
        if (::lstat(local.c_str(), &st) == 0 || errno != ENOENT) {
            m_impl->cause = SystemReason(EEXIST);
            return false; // never overwrite, not even through a dangling link
        }
        TempFile temp;
        if (!temp.Create(local)) {
            m_impl->cause = SystemReason(errno);
            return false;
        }
        const bool received = m_impl->DataCommand("RETR", remote, [&](DataLink& data) {
            std::vector<char> buffer(kChunk);
            for (;;) {
                std::string reason;
                const ssize_t n = data.Receive(buffer.data(), buffer.size(), m_impl->Deadline(), reason);
                if (n < 0)
                    m_impl->cause = reason;
                if (n <= 0)
                    return n == 0;
                if (!temp.Write(buffer.data(), static_cast<std::size_t>(n))) {
                    m_impl->cause = SystemReason(errno);
                    return false;
                }
            }
        });
        if (received && !temp.Commit(local)) {
            m_impl->cause = SystemReason(errno);
            return false;
        }
        return received;
    } catch (...) {
        m_impl->cause = "no temporary file"; // such as a failing random source
        return false;
    }
}

bool CFtpConnection::PutFile(const std::string& local, const std::string& remote)
{
    m_impl->cause.clear();
    if (!IsSafeLocalPath(local))
        return false;
    // Without blocking: a FIFO or a device is refused below instead of waited for.
    Fd file(::open(local.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    if (!file.IsOpen()) {
        m_impl->cause = SystemReason(errno);
        return false;
    }
    return PutFile(file.Get(), remote);
}

bool CFtpConnection::PutFile(int fd, const std::string& remote)
{
    m_impl->cause.clear();
    if (!IsSafeFtpText(remote) || !m_impl->Usable())
        return false;
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        m_impl->cause = "not a regular file";
        return false;
    }
    try {
        return m_impl->PutDescriptor(fd, remote);
    } catch (...) {
        m_impl->cause = "out of memory";
        return false;
    }
}

bool CFtpConnection::ListDirectory(const std::string& dir, std::vector<FtpEntry>& entries)
{
    try {
        std::vector<FtpEntry> found;
        CFtpFileFind find(*this);
        if (find.FindFile(dir)) {
            bool more = true;
            while (more) {
                more = find.FindNextFile();
                found.push_back(find.GetEntry());
            }
        }
        if (!find.Succeeded())
            return false;
        entries = std::move(found);
        return true;
    } catch (...) {
        return false;
    }
}

bool CFtpConnection::IsPassive() const
{
    return m_impl->passive;
}

bool CFtpConnection::UsesMlsd() const
{
    return m_impl->mlsd.value_or(false);
}

std::string CFtpConnection::GetLastReply() const
{
    return m_impl->cause;
}

// ---------------------------------------------------------------------------------------------

// A listing in progress: its data connection and the bytes read but not yet parsed.
struct CFtpFileFind::Stream
{
    Stream(CFtpConnection::Impl& owner, DataLink connection, bool isMlsd, std::int64_t nowUtc)
        : impl(owner), data(std::move(connection)), mlsd(isMlsd), now(nowUtc)
    {}

    CFtpConnection::Impl& impl;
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
    CFtpConnection::Impl& impl = *m_connection->m_impl;
    impl.cause.clear();
    try {
        if (!IsSafeFtpText(name) || !impl.Usable())
            return false;
        const bool mlsd = impl.QueryMlsd();
        if (!impl.Usable())
            return false;
        DataLink data = impl.OpenData(mlsd ? "MLSD" : "LIST", name);
        if (!data.IsOpen())
            return false;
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
    m_ahead = m_stream->Next(failed);
    if (m_ahead)
        return true;
    m_succeeded = m_stream->impl.FinishData(m_stream->data, !failed);
    m_stream.reset();
    return false;
}

bool CFtpFileFind::FindNextFile()
{
    m_current = std::move(m_ahead);
    m_ahead.reset();
    if (!m_stream)
        return false;
    try {
        return ReadAhead();
    } catch (...) {
        m_stream->impl.cause = "out of memory";
        m_succeeded = false;
        m_stream.reset();
        return false;
    }
}

void CFtpFileFind::Close()
{
    if (m_stream) {
        // stopped early: the rest of the listing is not read, and the server's closing reply
        // still has to be taken to keep the control connection in step
        m_stream->impl.FinishData(m_stream->data, false);
        m_stream.reset();
    }
    m_current.reset();
    m_ahead.reset();
    m_succeeded = false;
}

bool CFtpFileFind::NextNeedsRead() const
{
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
