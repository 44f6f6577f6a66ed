#include "ftp/client/InternetSession.h"
#include "ftp/client/FtpControl.h"
#include "ftp/client/FtpServerAddress.h"
#include "platform/net/Resolver.h"
#include "platform/net/Socket.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <utility>
#include <vector>

namespace pelio {

using namespace socket_io;

namespace {

// The control connection: the server's name is resolved by the bounded resolver, then its
// addresses are tried in the resolver's order, all within one time-out, so a name whose first
// address is unreachable still reaches the server.
Fd ConnectControl(const FtpServerAddress& server, std::chrono::milliseconds timeout, const NetCancel* cancel,
                  std::string& reason)
{
    const std::vector<ResolvedAddress> addresses =
        ResolveAddresses(server.host, timeout, &reason, const_cast<NetCancel*>(cancel));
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
        Fd fd = OpenStream(address.Family(), reason);
        if (!fd.IsOpen())
            continue;
        const NetCancel::Watch watch(cancel, fd.Get()); // a stop ends the connect's wait at once
        if (Connect(fd.Get(), address, cancel ? cancel->Bound(deadline) : deadline, reason) &&
            !(cancel && cancel->IsCancelled()))
            return fd; // else refused, unreachable or timed out: the next address, while time is left
    }
    return {};
}

} // namespace

CInternetSession::CInternetSession(const std::string& /*agent*/, std::chrono::milliseconds timeout) : m_timeout(timeout)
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
            m_lastError = !address ? "invalid server name" : "CR, LF or NUL in the user name or password";
            return nullptr;
        }
        std::string reason;
        std::chrono::milliseconds timeout = m_timeout;
        if (m_cancel)
            timeout = std::clamp(std::chrono::duration_cast<std::chrono::milliseconds>(
                                     m_cancel->Bound(Clock::now() + m_timeout) - Clock::now()),
                                 std::chrono::milliseconds(0), m_timeout);
        Fd control = ConnectControl(*address, timeout, m_cancel.get(), reason);
        if (!control.IsOpen()) {
            m_lastError = reason;
            return nullptr;
        }
        int on = 1;
        ::setsockopt(control.Get(), IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        auto impl = std::make_unique<FtpControl>(std::move(control), m_timeout, m_cancel, passive);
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

} // namespace pelio
