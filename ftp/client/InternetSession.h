// The FTP session: a CInternetSession exists from the start of a connection attempt;
// GetFtpConnection() connects, logs in and switches to binary transfers, and returns a
// CFtpConnection only when all of that succeeded. Its promises are those of FtpConnection.h. A
// server text "sftp://host[:port]" gives a connection over SFTP (SftpSession.h) instead.
#pragma once

#include <chrono>
#include <memory>
#include <string>

#include "core/ConnectFailure.h"
#include "ftp/client/FtpConnection.h"
#include "ftp/client/FtpLimits.h"
#include "platform/net/NetCancel.h"
#include "platform/net/SshChannel.h"

namespace pelio {

class CInternetSession
{
public:
    // `agent` names the program as a session's agent does; FTP never sends it.
    explicit CInternetSession(const std::string& agent = "Pelio",
                              std::chrono::milliseconds timeout = kFtpDefaultTimeout);
    ~CInternetSession();
    CInternetSession(const CInternetSession&) = delete;
    CInternetSession& operator=(const CInternetSession&) = delete;

    // Connects to `server` (see ParseFtpServer), reads the greeting, logs in as `user` and selects
    // binary transfers. `passive` false gives active data connections (PORT/EPRT). Null on any
    // failure: bad server text, name not found, no answer, login refused, time-out.
    std::unique_ptr<CFtpConnection> GetFtpConnection(const std::string& server, const std::string& user,
                                                     const std::string& password, bool passive);

    // Why the last GetFtpConnection() failed, as one line: the server's reply ("530 Login
    // incorrect.") or the system's reason ("Connection refused"); empty after a success.
    const std::string& GetLastError() const { return m_lastError; }
    // What kind of failure the last GetFtpConnection() met (None after a success): a refused
    // login (530 or 332 to USER or PASS, the SSH authentication refused), a host key that
    // known_hosts does not hold or holds otherwise, or Network for any other.
    ConnectFailure GetFailure() const { return m_failure; }
    // Over SFTP, what the last GetFtpConnection() saw of the server's host key (verdict None
    // otherwise): the browser offers to trust an unknown one.
    const SshHostKey& GetHostKey() const { return m_hostKey; }

    void SetTimeout(std::chrono::milliseconds timeout) { m_timeout = timeout; }
    // The cancel of this session and of the connections it opens from now on (null: none): its
    // Cancel() ends their step in flight at once and fails every later one, its cutoff bounds them.
    void SetCancel(std::shared_ptr<const NetCancel> cancel) { m_cancel = std::move(cancel); }

private:
    std::chrono::milliseconds m_timeout;
    std::string m_lastError;
    ConnectFailure m_failure = ConnectFailure::None;
    SshHostKey m_hostKey;
    std::shared_ptr<const NetCancel> m_cancel;
};

} // namespace pelio
