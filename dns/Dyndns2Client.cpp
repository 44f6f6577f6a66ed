#include "dns/Dyndns2Client.h"
#include "trace/HttpsTraceRules.h"

#include <array>
#include <cerrno>
#include <memory>

#include "PelioConfig.h"
#include "ftp/client/ServerConnect.h"
#include "platform/net/Socket.h"
#include "platform/net/TlsChannel.h"
#include "trace/HttpReplyReader.h"

namespace pelio {

namespace {

using Clock = std::chrono::steady_clock;

Dyndns2Answer Failure(std::string cause)
{
    Dyndns2Answer answer;
    answer.cause = std::move(cause);
    return answer;
}

} // namespace

std::string CDyndns2Client::UserAgent()
{
    return HttpsUserAgent(); // the same as the HTTPS address source sends
}

Dyndns2Answer CDyndns2Client::Update(const Dyndns2ServerAddress& server, const std::string& user,
                                     const std::string& password, const std::string& address,
                                     std::chrono::milliseconds timeout, NetCancel* cancel)
{
    const std::optional<std::string> request = Dyndns2Request(server, address, user, password, UserAgent());
    if (!request)
        return UnsendableCredentials();
    const Clock::time_point deadline = Clock::now() + timeout;
    const auto bound = [&] { return cancel ? cancel->Bound(deadline) : deadline; };
    const auto cut = [&](std::string cause) {
        return Failure(cancel && cancel->IsCancelled() ? socket_io::SystemReason(ECANCELED)
                       : Clock::now() >= deadline      ? socket_io::SystemReason(ETIMEDOUT)
                                                       : std::move(cause));
    };

    std::string reason;
    FtpServerAddress endpoint;
    endpoint.host = server.host;
    endpoint.port = server.port;
    const UniqueFd fd = ConnectServer(endpoint, timeout, cancel, reason);
    if (!fd.IsOpen())
        return cut(reason);
    const NetCancel::Watch watch(cancel, fd.Get()); // ends before the socket closes
    const std::unique_ptr<TlsChannel> tls = TlsChannel::Open(fd.Get(), server.host, bound(), reason);
    if (!tls)
        return cut(reason);
    if (!tls->SendAll(*request, bound(), reason))
        return cut(reason);
    CHttpReplyReader reply(kMaxDyndns2Body);
    std::array<char, 4096> buffer;
    while (reply.GetState() == CHttpReplyReader::State::More) {
        const ssize_t n = tls->ReceiveSome(buffer.data(), buffer.size(), bound(), reason);
        if (n < 0)
            return cut(reason);
        if (n == 0)
            reply.EndOfStream();
        else
            reply.Feed(std::string_view(buffer.data(), static_cast<std::size_t>(n)));
    }
    if (reply.GetState() == CHttpReplyReader::State::Failed)
        return cut(reply.Failure());
    tls->Close(bound(), false);
    return ClassifyDyndns2Answer(reply.Status(), reply.Reason(), reply.Body(), address);
}

} // namespace pelio
