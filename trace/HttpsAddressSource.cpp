#include "HttpsAddressSource.h"

#include <sys/socket.h>

#include <array>
#include <cstring>
#include <memory>

#include "platform/net/Socket.h"
#include "platform/net/TlsChannel.h"
#include "trace/HttpReplyReader.h"

namespace pelio {
namespace {

// The lines of the lookup: those of the mail-server lookup where they fit, with a gloss of ours.
const std::string kWanResolving = "Msg: WANのホスト名を収得中。";
const std::string kWanResolveFail = "Err: WANのホスト名を収得するのに失敗しました。";
const std::string kConnecting = "Msg: WANのHTTPSサーバに接続中。";                  // connecting to the HTTPS server
const std::string kConnectFail = "Err: WANのHTTPSサーバに接続ができませんでした。"; // could not connect
const std::string kTimedOut = "Err: WANのHTTPSサーバから時間内に応答がありませんでした。";    // no answer in time
const std::string kNoAddress = "Err: WANのHTTPSサーバがIPアドレスを返してくれませんでした。"; // no address returned

constexpr std::size_t kMaxCauseBytes = 200;
constexpr int kHttpOk = 200;

std::string Cause(const std::string& reason)
{
    return "Err: " + LogSafe(reason, kMaxCauseBytes);
}

// Reads the reply until it is whole, its status is known not to be 200, or the first line of its
// body has ended; false, with `reason`, when the reply is malformed or the channel fails.
bool ReadReply(TlsChannel& tls, CHttpReplyReader& reply, std::chrono::steady_clock::time_point deadline,
               std::string& reason)
{
    std::array<char, 4096> buffer;
    for (;;) {
        if (reply.GetState() == CHttpReplyReader::State::Failed) {
            reason = reply.Failure();
            return false;
        }
        if (reply.GetState() == CHttpReplyReader::State::Done ||
            (reply.HeadersDone() && (reply.Status() != kHttpOk || reply.Body().find('\n') != std::string::npos)))
            return true;
        const ssize_t n = tls.ReceiveSome(buffer.data(), buffer.size(), deadline, reason);
        if (n < 0)
            return false;
        if (n == 0)
            reply.EndOfStream();
        else
            reply.Feed(std::string_view(buffer.data(), static_cast<std::size_t>(n)));
    }
}

} // namespace

// Makes a socket the running exchange's, for Abort() to shut down, while it lives; it must end
// before the socket closes, so Abort() never meets a reused descriptor. Not admitted once aborted.
class CHttpsAddressSource::Running
{
public:
    Running(CHttpsAddressSource& source, int fd) : m_source(source)
    {
        std::lock_guard lock(m_source.m_mutex);
        m_admitted = !m_source.m_aborted;
        if (m_admitted)
            m_source.m_fd = fd;
    }
    ~Running()
    {
        std::lock_guard lock(m_source.m_mutex);
        m_source.m_fd = -1;
    }
    Running(const Running&) = delete;
    Running& operator=(const Running&) = delete;

    bool Admitted() const { return m_admitted; }

private:
    CHttpsAddressSource& m_source;
    bool m_admitted = false;
};

void CHttpsAddressSource::Abort()
{
    std::lock_guard lock(m_mutex);
    m_aborted = true;
    if (m_fd >= 0)
        ::shutdown(m_fd, SHUT_RDWR); // ends the waits of the lookup's thread, which closes the socket
}

bool CHttpsAddressSource::CutOff(Clock::time_point deadline) const
{
    std::lock_guard lock(m_mutex);
    return m_aborted || Clock::now() >= deadline;
}

std::optional<std::string> CHttpsAddressSource::Lookup(const HttpsTarget& target, std::chrono::milliseconds limit,
                                                       const LogFn& log, NetCancel* cancel)
{
    log(kWanResolving);
    const std::vector<ResolvedAddress> addresses = ResolveAddresses(target.host, limit, nullptr, cancel);
    if (addresses.empty()) {
        log(kWanResolveFail);
        return std::nullopt;
    }

    log(kConnecting);
    const Clock::time_point deadline = Clock::now() + limit;
    // Logged once the socket is closed: a log line waits for the window.
    std::vector<std::string> lines;
    std::optional<std::string> wan;
    std::string cause = "no address";
    bool connected = false;
    for (const ResolvedAddress& resolved : addresses) {
        if (CutOff(deadline))
            break;
        socket_io::Address address;
        std::memcpy(&address.storage, &resolved.storage, sizeof address.storage);
        address.length = resolved.length;
        address.SetPort(target.port);
        const socket_io::Fd fd = socket_io::OpenStream(address.Family(), cause);
        if (!fd.IsOpen())
            continue;
        const Running running(*this, fd.Get());
        if (!running.Admitted() || !socket_io::Connect(fd.Get(), address, deadline, cause) || CutOff(deadline))
            continue; // the next address of the host, unless cut off
        connected = true;
        wan = Converse(fd.Get(), target, deadline, lines);
        break;
    }
    if (!connected && CutOff(deadline))
        lines = {kTimedOut};
    else if (!connected)
        lines = {kConnectFail, Cause(cause)};
    for (const std::string& line : lines)
        log(line);
    return wan;
}

std::optional<std::string> CHttpsAddressSource::Converse(int fd, const HttpsTarget& target, Clock::time_point deadline,
                                                         std::vector<std::string>& lines) const
{
    std::string reason;
    const std::unique_ptr<TlsChannel> tls = TlsChannel::Open(fd, target.host, deadline, reason);
    if (!tls) {
        if (CutOff(deadline))
            lines = {kTimedOut};
        else
            lines = {kConnectFail, Cause(reason)};
        return std::nullopt;
    }
    CHttpReplyReader reply(kMaxHttpsBody);
    if (!tls->SendAll(HttpsRequest(target), deadline, reason) || !ReadReply(*tls, reply, deadline, reason)) {
        if (CutOff(deadline))
            lines = {kTimedOut};
        else
            lines = {kNoAddress, Cause(reason)};
        return std::nullopt;
    }
    tls->Close(deadline, false);
    lines.push_back("Msg: " + std::to_string(reply.Status()) + " " + LogSafe(reply.Reason(), kMaxCauseBytes));
    std::optional<std::string> wan =
        reply.Status() == kHttpOk ? AddressFromBody(reply.Body(), reply.BodyComplete()) : std::nullopt;
    if (!wan)
        lines.push_back(kNoAddress);
    return wan;
}

} // namespace pelio
