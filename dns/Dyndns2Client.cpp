/*
 * Carries one dyndns2 update over one TLS connection. Connect() opens the socket, puts the cancel
 * watch on it and then does the TLS handshake; Send() uses that connection once and closes it, so
 * each Send() needs a Connect() before it. Update() runs both under one timeout. Failures of the
 * network steps go through Cut(), which puts a cancel or an expired deadline in place of the error
 * it led to.
 */
#include "dns/Dyndns2Client.h"
#include "trace/HttpsTraceRules.h"

#include <array>
#include <cerrno>
#include <memory>

#include "platform/net/HostConnect.h"
#include "platform/net/Socket.h"
#include "platform/net/TlsChannel.h"
#include "trace/HttpReplyReader.h"

namespace pelio {

namespace {

// The verdict stays at its default, Failed, so this counts as an ordinary failure.
Dyndns2Answer Failure(std::string cause)
{
    Dyndns2Answer answer;
    answer.cause = std::move(cause);
    return answer;
}

} // namespace

Dyndns2Client::Dyndns2Client(Dyndns2ServerAddress server, NetCancel* cancel)
    : m_server(std::move(server)), m_cancel(cancel)
{}

Dyndns2Client::~Dyndns2Client()
{
    Close();
}

std::string Dyndns2Client::UserAgent()
{
    return HttpsUserAgent(); // the same as the HTTPS address source sends
}

std::string Dyndns2Client::Cut(std::string cause, Clock::time_point deadline) const
{
    // The cancel is tested first: when the deadline has passed as well, the cause still names the
    // cancel.
    return m_cancel && m_cancel->IsCancelled() ? socket_io::SystemReason(ECANCELED)
           : Clock::now() >= deadline          ? socket_io::SystemReason(ETIMEDOUT)
                                               : std::move(cause);
}

void Dyndns2Client::Close()
{
    // The channel works on m_fd's descriptor, so it goes while that is still open.
    m_tls.reset();
    // The watch was given the bare descriptor number, which the system may hand to another socket
    // once this one is closed.
    m_watch.reset(); // before the socket closes
    m_fd = UniqueFd();
}

bool Dyndns2Client::Connect(std::chrono::milliseconds timeout, std::string& cause)
{
    Close();
    // One deadline covers the name lookup, the TCP connection and the handshake together.
    const Clock::time_point deadline = Clock::now() + timeout;
    HostConnection connection = ConnectHost(m_server.host, m_server.port, deadline, m_cancel);
    if (!connection.fd.IsOpen()) {
        cause = Cut(connection.reason, deadline);
        return false;
    }
    m_fd = std::move(connection.fd);
    // Set before the handshake, so that a cancel reaches that too.
    m_watch.emplace(m_cancel, m_fd.Get());
    std::string reason;
    m_tls = TlsChannel::Open(m_fd.Get(), m_server.host, m_cancel ? m_cancel->Bound(deadline) : deadline, reason);
    if (!m_tls) {
        Close();
        cause = Cut(reason, deadline);
        return false;
    }
    return true;
}

Dyndns2Answer Dyndns2Client::Send(const std::string& user, const std::string& password, const std::string& address,
                                  std::chrono::milliseconds timeout)
{
    // Built before the connection is looked at, so credentials that cannot be sent are reported as
    // Fatal even when nothing is connected.
    const std::optional<std::string> request = Dyndns2Request(m_server, address, user, password, UserAgent());
    if (!request) {
        Close();
        return UnsendableCredentials();
    }
    if (!m_tls)
        return Failure("not connected");
    const Clock::time_point deadline = Clock::now() + timeout;
    const auto bound = [&] { return m_cancel ? m_cancel->Bound(deadline) : deadline; };
    // After a failed step the request may be half sent or the reply half read, so the connection
    // is dropped, not kept for another try.
    const auto cut = [&](std::string cause) {
        Close();
        return Failure(Cut(std::move(cause), deadline));
    };

    std::string reason;
    if (!m_tls->SendAll(*request, bound(), reason))
        return cut(reason);
    HttpReplyReader reply(kMaxDyndns2Body);
    std::array<char, 4096> buffer;
    while (reply.GetState() == HttpReplyReader::State::More) {
        const ssize_t n = m_tls->ReceiveSome(buffer.data(), buffer.size(), bound(), reason);
        if (n < 0)
            return cut(reason);
        // Zero bytes means the peer has ended the stream; the reader is told, since it holds the
        // state that decides whether the reply was complete.
        if (n == 0)
            reply.EndOfStream();
        else
            reply.Feed(std::string_view(buffer.data(), static_cast<std::size_t>(n)));
    }
    if (reply.GetState() == HttpReplyReader::State::Failed)
        return cut(reply.Failure());
    m_tls->Close(bound(), false);
    Close();
    return ClassifyDyndns2Answer(reply.Status(), reply.Reason(), reply.Body(), address);
}

Dyndns2Answer Dyndns2Client::Update(const Dyndns2ServerAddress& server, const std::string& user,
                                    const std::string& password, const std::string& address,
                                    std::chrono::milliseconds timeout, NetCancel* cancel)
{
    // Built only as a test and thrown away; Send() builds it again.
    if (!Dyndns2Request(server, address, user, password, UserAgent()))
        return UnsendableCredentials(); // nothing is sent, not even a connection
    const Clock::time_point deadline = Clock::now() + timeout;
    Dyndns2Client client(server, cancel);
    std::string cause;
    if (!client.Connect(timeout, cause))
        return Failure(std::move(cause));
    // Send() gets what Connect() left over: of 10000 ms with 3000 used, 7000. A negative rest
    // becomes 0.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    return client.Send(user, password, address, std::max(left, std::chrono::milliseconds(0)));
}

} // namespace pelio
