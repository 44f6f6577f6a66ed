/*
 * Turns a server text and a login into a connection ready for transfers. The parsed address picks
 * the transport: SFTP is handed whole to SftpSession, while FTP goes through a socket, the
 * greeting, optional TLS, the login and the switch to binary, in that order. A step that fails
 * keeps the later ones from being sent, and its reason becomes the last error. The failure kind
 * starts at Network and changes only on success, a refused login or a host key verdict.
 */
#include "ftp/client/InternetSession.h"
#include "ftp/client/FtpControl.h"
#include "ftp/client/FtpServerAddress.h"
#include "ftp/client/FtpSession.h"
#include "ftp/client/ServerConnect.h"
#include "ftp/client/SftpSession.h"
#include "platform/net/Resolver.h"
#include "platform/net/Socket.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <cstring>
#include <optional>
#include <utility>
#include <vector>

namespace pelio {

using namespace socket_io;

namespace {

// The replies to USER or PASS that refuse the login: trying again cannot help.
bool RefusesLogin(const std::optional<FtpReply>& reply)
{
    // No reply at all is not a refusal, so the failure stays Network. 332 asks for an account, and
    // no ACCT is sent here.
    return reply && (reply->code == 530 || reply->code == 332);
}

ConnectFailure SshFailure(const SshHostKey& key, const std::string& reason)
{
    // The key verdict goes before the reason text, so an unknown or changed key is reported as
    // such whatever the reason says.
    if (key.verdict == SshHostKey::Verdict::Unknown)
        return ConnectFailure::HostKeyUnknown;
    if (key.verdict == SshHostKey::Verdict::Changed)
        return ConnectFailure::HostKeyChanged;
    return reason.starts_with(kSshLoginRefused) ? ConnectFailure::LoginRefused : ConnectFailure::Network;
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
    m_hostKey = SshHostKey{};
    m_failure = ConnectFailure::Network; // until the connection is made
    try {
        const std::optional<FtpServerAddress> address = ParseFtpServer(server);
        // Over FTP both travel in command lines, where a CR LF would end USER or PASS early and
        // start another command.
        if (!address || !IsSafeFtpText(user) || !IsSafeFtpText(password)) {
            m_lastError = !address ? "invalid server name" : "CR, LF or NUL in the user name or password";
            return nullptr;
        }
        if (address->sftp) {
            std::string reason;
            auto sftp = SftpSession::Connect(*address, user, password, m_timeout, m_cancel, m_hostKey, reason);
            if (!sftp) {
                m_lastError = reason;
                m_failure = SshFailure(m_hostKey, reason);
                return nullptr;
            }
            m_failure = ConnectFailure::None;
            return std::unique_ptr<CFtpConnection>(new CFtpConnection(std::move(sftp), server));
        }
        std::string reason;
        Fd control = ConnectServer(*address, Clock::now() + m_timeout, m_cancel.get(), reason);
        if (!control.IsOpen()) {
            m_lastError = reason;
            return nullptr;
        }
        // Turns off Nagle's delay, so short command lines leave at once. The result is not
        // checked, since the connection works without it.
        int on = 1;
        ::setsockopt(control.Get(), IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        auto impl = std::make_unique<FtpControl>(std::move(control), m_timeout, m_cancel, passive);
        // the greeting, with TLS then AUTH TLS, the handshake, PBSZ 0 and PROT P, then USER, PASS
        // (unless the greeting or USER alone let us in) and TYPE I
        const std::optional<FtpReply> greeting = impl->Exchange({});
        bool ok = IsCompletion(greeting);
        if (ok && address->tls && !impl->StartTls(address->host)) {
            m_lastError = impl->cause;
            return nullptr; // never plain: nothing more is sent, the password least of all
        }
        // A 230 greeting lets us in at once; AUTH TLS asks for the login again (RFC 2228).
        const bool loggedIn = greeting && greeting->code == 230 && !address->tls;
        if (ok && !loggedIn) {
            const std::optional<FtpReply> reply = impl->Exchange("USER", user);
            std::optional<FtpReply> pass;
            if (reply && reply->code == 331)
                pass = impl->Exchange("PASS", password);
            // A 230 to USER is enough without PASS; after 331 the reply to PASS decides, so 331
            // then 530 is a refused login.
            ok = IsCompletion(reply) || IsCompletion(pass);
            if (RefusesLogin(reply) || RefusesLogin(pass))
                m_failure = ConnectFailure::LoginRefused;
        }
        // The short circuit sends no TYPE after a refused login, so the cause copied below is
        // still that refusal.
        ok = ok && IsCompletion(impl->Exchange("TYPE", "I"));
        if (!ok) {
            m_lastError = impl->cause;
            return nullptr;
        }
        impl->cause.clear();
        m_failure = ConnectFailure::None;
        return std::unique_ptr<CFtpConnection>(
            new CFtpConnection(std::make_unique<FtpSession>(std::move(impl)), server));
    } catch (...) {
        m_lastError = "out of memory";
        return nullptr;
    }
}

} // namespace pelio
