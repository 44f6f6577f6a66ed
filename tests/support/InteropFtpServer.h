// InteropFtpServer: a real Debian FTP server (vsftpd, proftpd with mod_tls, or pure-ftpd) on
// 127.0.0.1, plain or with explicit TLS required, for the interop tests of the FTP client.
//
// It needs root and the server's program: /usr/sbin/<program>, or the unpacked copy that
// scripts/setup leaves under /opt/pelio-test-servers (those packages conflict with one another
// and so cannot all be installed). The constructor makes a local user of its own, jailed in a home
// in a temporary directory that holds `public_html/index.html`, the link `www -> public_html` and
// `My Folder/a b.txt`, and starts the server on a free port with an idle time-out of IdleSeconds()
// (none where the server counts idle time in minutes: EndSessions() cuts the sessions instead).
// IsRunning() tells whether that worked, WhyNot() why not, so that a test can skip.
//
//   pelio::test::InteropFtpServer server(pelio::test::InteropFtpServer::Kind::Proftpd, true);
//   if (!server.IsRunning()) GTEST_SKIP() << server.WhyNot();
#pragma once

#include <cstdint>
#include <string>
#include <sys/types.h>

namespace pelio::test {

class InteropFtpServer
{
public:
    enum class Kind
    {
        Vsftpd,
        Proftpd,
        PureFtpd
    };

    InteropFtpServer(Kind kind, bool tls);
    ~InteropFtpServer();
    InteropFtpServer(const InteropFtpServer&) = delete;
    InteropFtpServer& operator=(const InteropFtpServer&) = delete;

    bool IsRunning() const { return m_running; }
    const std::string& WhyNot() const { return m_whyNot; }
    std::string ServerText() const;
    const std::string& User() const { return m_user; }
    const std::string& Password() const { return m_password; }
    std::string CaFile() const { return m_dir + "/tls/ca.pem"; }
    // Seconds of idleness after which the server closes a session with 421; 0: it has none that short.
    int IdleSeconds() const { return m_idleSeconds; }
    // Ends every session process of the server (the listener stays).
    void EndSessions() const;

    // The file `relative` of the user's home; empty when missing.
    std::string ReadFile(const std::string& relative) const;
    bool Exists(const std::string& relative) const;

private:
    bool Start();
    bool MakeHome();
    std::string WriteConfig(const std::string& program);

    Kind m_kind;
    bool m_tls;
    std::string m_dir;
    std::string m_user;
    std::string m_password = "Pelio-Interop-7";
    bool m_userMade = false;
    std::uint16_t m_port = 0;
    int m_idleSeconds = 3;
    pid_t m_pid = -1;
    bool m_running = false;
    std::string m_whyNot;
};

} // namespace pelio::test
