#include "HttpsAddressSource.h"

#include <sys/socket.h>

#include <array>
#include <memory>

#include "core/LogSafe.h"
#include "platform/net/HostConnect.h"
#include "platform/net/TlsChannel.h"
#include "trace/HttpReplyReader.h"
#include "trace/TraceRules.h"

namespace pelio {
namespace {

// The lines of the lookup: those of the mail-server lookup where they fit, with a gloss of ours.
const std::string kBadTarget = "Err: HTTPSサーバーの指定が正しくありません。"; // the HTTPS server setting is malformed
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
    return "Err: " + LogSafe(reason, LineBreaks::Escape, kMaxCauseBytes);
}

// Reads the reply until it is whole, its status is known not to be 200, or the first line of its
// body has ended; false, with `reason`, when the reply is malformed or the channel fails.
bool ReadReply(TlsChannel& tls, HttpReplyReader& reply, std::chrono::steady_clock::time_point deadline,
               std::string& reason)
{
    std::array<char, 4096> buffer;
    for (;;) {
        if (reply.GetState() == HttpReplyReader::State::Failed) {
            reason = reply.Failure();
            return false;
        }
        if (reply.GetState() == HttpReplyReader::State::Done ||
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

bool HttpsAddressSource::CutOff(Clock::time_point deadline, const NetCancel* cancel)
{
    return (cancel && cancel->IsCancelled()) || Clock::now() >= deadline;
}

std::optional<std::string> HttpsAddressSource::Lookup(const HttpsTarget& target, std::chrono::milliseconds limit,
                                                      const LogFn& log, NetCancel* cancel)
{
    if (!HttpsRequest(target)) {
        log(kBadTarget);
        return std::nullopt;
    }
    // One deadline for all of it, the name lookup included. The lines of the steps are logged as
    // they begin, before any socket is open: a log line waits for the window.
    const Clock::time_point deadline = Clock::now() + limit;
    HostConnection server = ConnectHost(target.host, target.port, deadline, cancel, [&log](ConnectStep step) {
        if (step == ConnectStep::Resolve)
            log(kWanResolving);
        else if (step == ConnectStep::Socket)
            log(kConnecting);
    });
    if (!server.fd.IsOpen()) {
        if (server.failedAt == ConnectStep::Resolve)
            log(kWanResolveFail);
        else if (CutOff(deadline, cancel))
            log(kTimedOut);
        else {
            log(kConnectFail);
            log(Cause(server.reason));
        }
        return std::nullopt;
    }
    // Logged once the socket is closed: a log line waits for the window.
    std::vector<std::string> lines;
    std::optional<std::string> wan;
    {
        const NetCancel::Watch watch(cancel, server.fd.Get()); // ends before the socket closes
        wan = Converse(server.fd.Get(), target, deadline, cancel, lines);
    }
    server.fd.Reset();
    for (const std::string& line : lines)
        log(line);
    return wan;
}

std::optional<std::string> HttpsAddressSource::Converse(int fd, const HttpsTarget& target, Clock::time_point deadline,
                                                        const NetCancel* cancel, std::vector<std::string>& lines) const
{
    std::string reason;
    const std::unique_ptr<TlsChannel> tls = TlsChannel::Open(fd, target.host, deadline, reason);
    if (!tls) {
        if (CutOff(deadline, cancel))
            lines = {kTimedOut};
        else
            lines = {kConnectFail, Cause(reason)};
        return std::nullopt;
    }
    HttpReplyReader reply(kMaxHttpsBody);
    const std::optional<std::string> request = HttpsRequest(target); // Lookup() refused a target without one
    if (!request || !tls->SendAll(*request, deadline, reason) || !ReadReply(*tls, reply, deadline, reason)) {
        if (CutOff(deadline, cancel))
            lines = {kTimedOut};
        else
            lines = {kNoAddress, Cause(reason)};
        return std::nullopt;
    }
    tls->Close(deadline, false);
    lines.push_back("Msg: " + std::to_string(reply.Status()) + " " +
                    LogSafe(reply.Reason(), LineBreaks::Escape, kMaxCauseBytes));
    const std::optional<std::string> body =
        reply.Status() == kHttpOk ? AddressFromBody(reply.Body(), reply.BodyComplete()) : std::nullopt;
    // An address no visitor could reach (loopback, link-local, ...) is no answer either.
    const std::optional<ReachedAddress> wan = body ? AddressReachOf(*body) : std::nullopt;
    if (!wan || wan->reach == AddressReach::None) {
        lines.push_back(kNoAddress);
        return std::nullopt;
    }
    return wan->address;
}

} // namespace pelio
