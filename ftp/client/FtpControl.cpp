#include "ftp/client/FtpControl.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <mutex>
#include <set>
#include <utility>
#include <vector>

namespace pelio {

using namespace socket_io;

namespace {

constexpr std::size_t kReplyChunk = 16 * 1024; // one read of the control connection
// Uploads go out in small pieces: the server starts reading the first of them while the next is
// read from the file, and the piece stays in the CPU's cache between read() and send(). Each piece
// is sent at once (TCP_NODELAY), not held back to fill a segment. Measured on loopback, 64 KiB
// pieces upload faster than 16 KiB and 128 KiB ones, and than 1 MiB ones or sendfile().
constexpr std::size_t kUploadChunk = 64 << 10;
// Replies taken after an ABOR before the NOOP's: the transfer's end, the ABOR's, and 1xx lines.
constexpr int kAbortReplies = 2 + kFtpMaxPreliminary;

constexpr const char* kEpsvNotice = "Msg: このサーバーではEPSVが使えないため、以後PASVを使います。";
// "No active-mode data connection could be made: this transfer goes in passive mode."
constexpr const char* kActiveFallbackNotice =
    "Msg: アクティブモードでデータ接続を確立できなかったため、パッシブモードで転送します。";

// The servers (the control connection's address and port) whose EPSV timed out or named a port
// that could not be connected, for every session of the process: the worker's, the browser's and
// the withdrawal's run on threads of their own.
struct EpsvFailures
{
    std::mutex mutex;
    std::set<std::string> servers;
};

EpsvFailures& FailedEpsv()
{
    static EpsvFailures failures;
    return failures;
}

// Resets a connected TCP socket in place (connect to AF_UNSPEC disconnects it with a RST) and
// wakes whoever waits on it; the descriptor stays open, so another thread may do it.
void ResetConnection(int socket)
{
    sockaddr none{};
    none.sa_family = AF_UNSPEC;
    [[maybe_unused]] const int result = ::connect(socket, &none, sizeof none);
}

std::string ServerKey(const Address& server)
{
    return server.HostText() + " " + std::to_string(server.Port());
}

bool EpsvFailedBefore(const Address& server)
{
    EpsvFailures& failed = FailedEpsv();
    const std::lock_guard lock(failed.mutex);
    return failed.servers.count(ServerKey(server)) != 0;
}

// True when the server was not known for it yet.
bool RememberEpsvFailure(const Address& server)
{
    EpsvFailures& failed = FailedEpsv();
    const std::lock_guard lock(failed.mutex);
    return failed.servers.insert(ServerKey(server)).second;
}

} // namespace

// controlWatch is built from the members cancel and fd, as the parameters have been moved from by
// then. Members are initialised in the order of their declaration, so both must be declared before
// it.
FtpControl::FtpControl(Fd control, std::chrono::milliseconds timeoutValue, std::shared_ptr<const NetCancel> cancelOf,
                       bool passiveMode)
    : fd(std::move(control)), timeout(timeoutValue), cancel(std::move(cancelOf)), controlWatch(cancel.get(), fd.Get()),
      passive(passiveMode)
{
    // peer is the host that data connections are made to or accepted from, and local is the
    // address an active listener binds to. A length of 0 marks an address the system could not
    // tell.
    peer.length = sizeof peer.storage;
    if (::getpeername(fd.Get(), peer.Get(), &peer.length) != 0)
        peer.length = 0;
    local.length = sizeof local.storage;
    if (::getsockname(fd.Get(), local.Get(), &local.length) != 0)
        local.length = 0;
}

// Counts from the moment of the call: a caller that stores the result spreads one time-out over
// several steps, while one that calls again for each step renews it.
Clock::time_point FtpControl::Deadline() const
{
    const Clock::time_point deadline = Clock::now() + timeout;
    return cancel ? cancel->Bound(deadline) : deadline;
}

bool FtpControl::Usable()
{
    if (dead)
        cause = deadCause;
    return !dead;
}

// An empty reason keeps the current cause. deadCause is a separate copy because callers clear
// cause at the start of a call, and Usable needs the text to restore it.
void FtpControl::MarkDead(std::string reason)
{
    dead = true;
    if (!reason.empty())
        cause = std::move(reason);
    deadCause = cause.empty() ? std::string("connection closed") : cause;
    if (tls)
        tls->Close(Clock::now(), false); // close_notify if it can go at once; no waiting
    tls.reset();
    // A closed descriptor's number can be given out again, and a watch still holding it would then
    // act on an unrelated file.
    controlWatch.Release(); // before the descriptor goes
    if (fd.IsOpen())
        ::shutdown(fd.Get(), SHUT_RDWR);
    fd.Reset();
}

std::optional<FtpReply> FtpControl::ReadOne(Clock::time_point deadline, std::string& reason)
{
    // The reader starts afresh but pending does not: bytes behind the last reply belong to the
    // next one. If a 150 and a 226 arrive in one read, the first call returns the 150 and the
    // second finds the 226 in pending without reading the socket.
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

std::optional<FtpReply> FtpControl::Exchange(std::string_view command, std::string_view arg, bool preliminary)
{
    if (!Usable())
        return std::nullopt;
    const Clock::time_point deadline = Deadline();
    std::string reason;
    if (!command.empty() && (!InStep() || !SendLine(command, arg, deadline)))
        return std::nullopt;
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

bool FtpControl::SendLine(std::string_view command, std::string_view arg, Clock::time_point deadline)
{
    std::string line(command);
    if (!arg.empty()) {
        line += ' ';
        line += arg;
    }
    line += "\r\n";
    std::string reason;
    if (tls ? tls->SendAll(line, deadline, reason) : SendAll(fd.Get(), line, deadline, reason))
        return true;
    MarkDead(reason);
    return false;
}

bool FtpControl::Command(std::string_view command, const std::string& arg, bool intermediate)
{
    if (!IsSafeFtpText(arg)) {
        cause = "name with CR, LF or NUL";
        return false;
    }
    const std::optional<FtpReply> reply = Exchange(command, arg);
    const bool ok = reply && reply->code / 100 == (intermediate ? 3 : 2);
    if (ok)
        cause.clear();
    return ok;
}

// Runs before a command is sent. A reply already waiting answers nothing that was asked and would
// be taken for the next command's: a stray 226 would make a refused DELE look done.
bool FtpControl::InStep()
{
    std::optional<FtpReply> unasked;
    std::string reason;
    if (!TakeUnasked(unasked, reason))
        return true;
    if (unasked && unasked->code == 421)
        MarkDead(std::string(unasked->LastLine())); // the server's farewell, e.g. its idle time-out
    else if (unasked)
        MarkDead("reply out of step: " + std::string(unasked->LastLine()));
    else
        MarkDead(reason);
    return false;
}

// Returns false when nothing is waiting. True means either a reply was taken or the stream has
// failed; in the second case `reply` is empty and `reason` tells why.
bool FtpControl::TakeUnasked(std::optional<FtpReply>& reply, std::string& reason)
{
    // pending is looked at first because poll knows nothing of bytes already read from the socket.
    pollfd entry{fd.Get(), POLLIN, 0};
    if (pending.empty() && ::poll(&entry, 1, 0) <= 0)
        return false;
    // A deadline of now takes what has arrived without waiting for more, so half a reply counts as
    // a failure.
    reply = ReadOne(Clock::now(), reason);
    if (reply)
        return true;
    // A TLS record without data for us (a session ticket) leaves nothing read and only times out.
    return !pending.empty() || reader.Started() || reason != SystemReason(ETIMEDOUT);
}

Fd FtpControl::ConnectToPort(std::uint16_t port)
{
    Address address = peer;
    address.SetPort(port);
    std::string reason;
    Fd data = OpenStream(address.Family(), reason);
    const NetCancel::Watch watch(cancel.get(), data.Get()); // a stop ends the connect's wait at once
    // IsCancelled is asked even after Connect succeeds, since a stop may have come just then.
    // ECANCELED then replaces whatever reason the interrupted connect gave.
    if (data.IsOpen() && (!Connect(data.Get(), address, Deadline(), reason) || (cancel && cancel->IsCancelled()))) {
        if (cancel && cancel->IsCancelled())
            reason = SystemReason(ECANCELED);
        data.Reset();
    }
    if (!data.IsOpen())
        cause = "no data connection: " + reason;
    return data;
}

void FtpControl::ForgetEpsvFailuresForTesting()
{
    EpsvFailures& failed = FailedEpsv();
    const std::lock_guard lock(failed.mutex);
    failed.servers.clear();
}

Fd FtpControl::PassiveConnect()
{
    const bool ipv6 = peer.Family() == AF_INET6; // no PASV there: EPSV is all there is
    const auto forgoEpsv = [&] {
        if (!ipv6 && !(cancel && cancel->IsCancelled()) && RememberEpsvFailure(peer))
            notices.emplace_back(kEpsvNotice);
    };
    if (!epsvRefused && (ipv6 || !EpsvFailedBefore(peer))) {
        const std::optional<FtpReply> reply = Exchange("EPSV");
        if (!reply && cause == SystemReason(ETIMEDOUT))
            forgoEpsv(); // the next connection to this server goes by PASV
        if (!reply || dead)
            return {};
        if (reply->code == 229) {
            const std::optional<std::uint16_t> port = ParseEpsvPort(reply->text);
            if (!port)
                cause = "no port in the EPSV reply";
            Fd data = port ? ConnectToPort(*port) : Fd{};
            if (data.IsOpen() || (cancel && cancel->IsCancelled()))
                return data;
            if (port)
                forgoEpsv();
        } else if (reply->code / 100 == 5) {
            epsvRefused = true;
        }
        // Any answer but 229 (a refusal for now, or a code EPSV never gives) or a port that cannot
        // be reached: PASV once for this command.
        if (ipv6)
            return {};
    }
    const std::optional<FtpReply> reply = Exchange("PASV");
    if (!reply || reply->code != 227)
        return {};
    const std::optional<std::uint16_t> port = ParsePasvPort(reply->text);
    if (!port)
        cause = "no port in the PASV reply";
    return port ? ConnectToPort(*port) : Fd{};
}

// Tells the server where to connect. EPRT takes the address family as 1 or 2, then host and port,
// as in "|1|host|50000|". PORT follows only on IPv4 after a 5xx reply, which is remembered,
// because its format has room for four address bytes only.
bool FtpControl::ActivePort(const Address& listening)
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
    // The port goes out as two bytes, high one first: 50000 becomes 195,80, since 195 * 256 + 80 =
    // 50000.
    return IsCompletion(Exchange("PORT", hostArg + "," + std::to_string(listening.Port() >> 8) + "," +
                                             std::to_string(listening.Port() & 0xff)));
}

// True means the server has announced the transfer with a 1xx reply, so a final reply is still
// owed and must be read. A refusal that leaves the connection alive has its code kept in
// refusedCode.
bool FtpControl::StartData(std::string_view command, const std::string& arg)
{
    const std::optional<FtpReply> reply = Exchange(command, arg, true);
    if (IsPreliminary(reply))
        return true;
    if (reply && !dead)
        refusedCode = reply->code;
    return false;
}

DataLink FtpControl::OpenData(std::string_view command, const std::string& arg)
{
    DataLink link;
    link.fd = OpenDataSocket(command, arg);
    link.watch = NetCancel::Watch(cancel.get(), link.fd.Get());
    if (!link.IsOpen() || !tls)
        return link;
    std::string reason;
    link.tls = tls->OpenData(link.fd.Get(), Deadline(), reason);
    if (!link.tls) {
        cause = "no data connection: " + reason;
        if (IsUploadCommand(command))
            AbortUpload(link);
        else
            FinishData(link, false); // takes the server's reply to the failed transfer
        return {};
    }
    return link;
}

Fd FtpControl::OpenDataSocket(std::string_view command, const std::string& arg)
{
    if (passive)
        return PassiveDataSocket(command, arg);
    bool fallBack = false;
    Fd data = ActiveDataSocket(command, arg, fallBack);
    if (data.IsOpen() || !fallBack || dead)
        return data;
    notices.emplace_back(kActiveFallbackNotice);
    refusedCode = 0;
    return PassiveDataSocket(command, arg);
}

Fd FtpControl::PassiveDataSocket(std::string_view command, const std::string& arg)
{
    Fd data = PassiveConnect();
    if (!data.IsOpen() || !StartData(command, arg))
        return {};
    return data;
}

Fd FtpControl::ActiveDataSocket(std::string_view command, const std::string& arg, bool& fallBack)
{
    Address bind = local;
    bind.SetPort(0);
    Fd listener(::socket(bind.Family(), SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    Address listening;
    listening.length = sizeof listening.storage;
    if (!listener.IsOpen() || ::bind(listener.Get(), bind.Get(), bind.length) != 0 ||
        ::listen(listener.Get(), 4) != 0 || ::getsockname(listener.Get(), listening.Get(), &listening.length) != 0) {
        cause = "no data connection: " + SystemReason(errno);
        fallBack = true;
        return {};
    }
    if (!ActivePort(listening)) {
        fallBack = !dead; // refused, such as an address the server will not connect to
        return {};
    }
    if (!StartData(command, arg)) {
        fallBack = !dead && refusedCode == 425;
        return {};
    }
    // A server connects right after its 150, most even before it. One that has not within half
    // the time-out is kept from us (a firewall, a router that drops its SYNs) and will not later:
    // the other half is left for the passive try, so that the call takes one time-out, not two.
    const Clock::time_point acceptBy = Clock::now() + timeout / 2;
    return AcceptData(listener, cancel ? cancel->Bound(acceptBy) : acceptBy, fallBack);
}

Fd FtpControl::AcceptData(const Fd& listener, Clock::time_point deadline, bool& fallBack)
{
    // Only the server may connect: anyone else is closed at once, and the wait goes on. The
    // control connection is read meanwhile: a server that cannot connect says so there (425).
    // A server connects before it replies on the control connection, so a connection is looked
    // for first: a fast transfer's "226" may already be waiting beside it.
    const NetCancel::Watch watch(cancel.get(), listener.Get()); // a stop ends the wait at once
    for (;;) {
        if (cancel && cancel->IsCancelled()) {
            MarkDead("no data connection: " + SystemReason(ECANCELED));
            return {};
        }
        Address from;
        from.length = sizeof from.storage;
        Fd data(::accept4(listener.Get(), from.Get(), &from.length, SOCK_NONBLOCK | SOCK_CLOEXEC));
        if (data.IsOpen() && from.SameHost(peer))
            return data;
        if (!data.IsOpen() && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR && errno != ECONNABORTED) {
            MarkDead("no data connection: " + SystemReason(errno)); // e.g. out of descriptors
            return {};
        }
        if (data.IsOpen())
            continue;
        std::optional<FtpReply> unasked;
        std::string reason;
        if (TakeUnasked(unasked, reason)) {
            if (unasked && (unasked->code / 100 == 4 || unasked->code / 100 == 5) && unasked->code != 421) {
                cause = std::string(unasked->LastLine()); // the transfer's end: still in step
                fallBack = unasked->code == 425;
            } else {
                MarkDead(unasked ? std::string(unasked->LastLine()) : reason);
            }
            return {};
        }
        pollfd entries[2] = {{listener.Get(), POLLIN, 0}, {fd.Get(), POLLIN, 0}};
        const int ready = WaitUntil(entries, 2, deadline);
        if (ready < 0) {
            MarkDead("no data connection: " + SystemReason(errno));
            return {};
        }
        if (ready == 0 && !(cancel && cancel->IsCancelled())) {
            // The server may still answer the data command: ABOR brings the replies back in step.
            const std::string waited = "no data connection: " + SystemReason(ETIMEDOUT);
            fallBack = AbortTransfer();
            cause = waited;
            return {};
        }
    }
}

bool FtpControl::AbortTransfer()
{
    if (!Usable())
        return false;
    // A plain ABOR, without the Telnet urgent signal (impossible over TLS): the transfer has
    // already ended on the server's side, or ends at the reset of its data connection.
    const Clock::time_point deadline = Deadline();
    std::string reason;
    if (!SendLine("ABOR", {}, deadline))
        return false;
    std::optional<FtpReply> reply = ReadOne(deadline, reason);
    // Some servers send one reply, some two: the NOOP's reply ends whatever else comes.
    if (reply && reply->code != 421 && SendLine("NOOP", {}, deadline)) {
        for (int taken = 0; taken < kAbortReplies; ++taken) {
            reply = ReadOne(deadline, reason);
            if (!reply || reply->code == 421)
                break;
            if (reply->code == 200)
                return true;
        }
        if (reply && reply->code != 421)
            reason = "too many replies to ABOR";
    }
    if (!dead)
        MarkDead(reply && reply->code == 421 ? std::string(reply->LastLine()) : reason);
    return false;
}

std::uint64_t FtpControl::ResetOnCancel(DataLink& data)
{
    if (!cancel || !data.IsOpen())
        return 0;
    // Armed before the link's watch is armed again: a cancel runs them in that order.
    data.watch.Release();
    const int socket = data.fd.Get();
    const std::uint64_t token = cancel->Arm([socket] { ResetConnection(socket); });
    data.watch = NetCancel::Watch(cancel.get(), socket);
    return token;
}

bool FtpControl::FinishUpload(DataLink& data, bool sideOk, std::uint64_t resetToken)
{
    if (!sideOk && data.IsOpen())
        ResetConnection(data.fd.Get()); // before the cancel's reset is let go: no FIN in between
    if (cancel && resetToken != 0)
        cancel->Disarm(resetToken); // before the descriptor closes
    return sideOk ? FinishData(data, true) : AbortUpload(data);
}

bool FtpControl::AbortUpload(DataLink& data)
{
    const std::string ownCause = cause.empty() ? std::string("upload aborted") : cause;
    data.Abort();
    AbortTransfer();
    cause = ownCause;
    return false;
}

// Must follow each accepted transfer, failed ones included, to take the closing reply. Success
// needs both a completion reply and sideOk. Exchange overwrites cause, so the local one is saved
// first: after a full disk the caller reads that reason, not the server's 226 or 426, unless the
// connection has died.
bool FtpControl::FinishData(DataLink& data, bool sideOk)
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

bool FtpControl::StartTls(const std::string& host)
{
    const std::optional<FtpReply> reply = Exchange("AUTH", "TLS");
    if (!reply || reply->code != 234)
        return false;
    // pending must be empty at this point, as ReadOne serves it before it reads from the channel.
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
    // tls is set by now, so both commands travel encrypted. PBSZ has to come before PROT, and P
    // asks for protected data connections.
    return IsCompletion(Exchange("PBSZ", "0")) && IsCompletion(Exchange("PROT", "P"));
}

// Asks once per connection. A refused FEAT is stored as an empty set, so it is not sent again;
// nullopt means that no reply came and nothing was stored.
std::optional<FtpFeatures> FtpControl::Features()
{
    if (!features) {
        const std::optional<FtpReply> reply = Exchange("FEAT");
        if (!reply)
            return std::nullopt;
        features = IsCompletion(reply) ? ParseFeatures(reply->text) : FtpFeatures{};
    }
    return features;
}

// May send FEAT, so it must not be called while a transfer's closing reply is outstanding.
bool FtpControl::QueryMlsd()
{
    const std::optional<FtpFeatures> offered = Features();
    return offered && offered->mlst;
}

// `sent`, when given, counts the bytes that Send accepted. That is no proof the server stored
// them: only the returned result covers the whole upload.
bool FtpControl::PutDescriptor(int file, const std::string& remote, std::uint64_t* sent)
{
    if (sent)
        *sent = 0;
    return DataCommand("STOR", remote, [&](DataLink& data) {
        int on = 1;
        ::setsockopt(data.fd.Get(), IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        std::vector<char> buffer(kUploadChunk);
        // The offset is kept here, so the descriptor's own position does not move. With full
        // reads, a file of 150000 bytes goes out as 65536, 65536 and 18928 bytes; the next pread
        // returns 0 and ends the upload. An empty file gets there at once.
        for (off_t offset = 0;;) {
            const ssize_t n = ::pread(file, buffer.data(), buffer.size(), offset);
            if (n < 0 && errno == EINTR)
                continue;
            std::string reason;
            if (n < 0) {
                cause = SystemReason(errno);
                return false;
            }
            if (n == 0) {
                // Whole only when the server has taken every byte and ended its side cleanly.
                if (!data.EndUpload(timeout,
                                    cancel ? cancel->Bound(Clock::time_point::max()) : Clock::time_point::max(),
                                    fd.Get(), reason)) {
                    cause = reason;
                    return false;
                }
                return true;
            }
            offset += n;
            // The deadline is taken anew for each piece, so a large file may take far longer than
            // one time-out as long as it keeps moving.
            if (!data.Send(std::string_view(buffer.data(), static_cast<std::size_t>(n)), Deadline(), reason)) {
                cause = reason;
                return false;
            }
            if (sent)
                *sent += static_cast<std::uint64_t>(n);
        }
    });
}

} // namespace pelio
