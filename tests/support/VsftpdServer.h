// VsftpdServer: a real vsftpd on 127.0.0.1 with explicit TLS required on the control and the data
// connections (ssl_enable, force_local_logins_ssl, force_local_data_ssl) and TLS session reuse
// required on every data connection (require_ssl_reuse), for tests of the FTP client over TLS.
//
// It needs root and /usr/sbin/vsftpd: the constructor makes a local user of its own (named after
// the process, with a home in a temporary directory) and a certificate of a test authority for
// 127.0.0.1, and starts vsftpd on a free port; IsRunning() tells whether that worked, and
// WhyNot() why not, so that a test can skip. The destructor stops vsftpd with its sessions,
// removes the user and the directory.
//
//   pelio::test::VsftpdServer server;
//   if (!server.IsRunning()) GTEST_SKIP() << server.WhyNot();
//   ::setenv("SSL_CERT_FILE", server.CaFile().c_str(), 1);
//   session.GetFtpConnection(server.ServerText(), server.User(), server.Password(), true);
#pragma once

#include <cstdint>
#include <string>
#include <sys/types.h>

namespace pelio::test {

class VsftpdServer
{
public:
    VsftpdServer();
    ~VsftpdServer();
    VsftpdServer(const VsftpdServer&) = delete;
    VsftpdServer& operator=(const VsftpdServer&) = delete;

    bool IsRunning() const { return m_running; }
    const std::string& WhyNot() const { return m_whyNot; }
    std::string ServerText() const { return "ftpes://127.0.0.1:" + std::to_string(m_port); }
    const std::string& User() const { return m_user; }
    const std::string& Password() const { return m_password; }
    std::string CaFile() const { return m_dir + "/tls/ca.pem"; }

    // The file `relative` of the user's home (the login directory); empty when missing.
    std::string ReadFile(const std::string& relative) const;
    void WriteFile(const std::string& relative, const std::string& bytes) const;

private:
    bool Start();

    std::string m_dir;
    std::string m_user;
    std::string m_password = "Pelio-Tls-9";
    bool m_userMade = false;
    std::uint16_t m_port = 0;
    pid_t m_pid = -1;
    bool m_running = false;
    std::string m_whyNot;
};

} // namespace pelio::test
