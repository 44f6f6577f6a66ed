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
// Options set up the server as some hosts do (the defaults are the ordinary set-up above).
//
//   pelio::test::InteropFtpServer server(pelio::test::InteropFtpServer::Kind::Proftpd, true);
//   if (!server.IsRunning()) GTEST_SKIP() << server.WhyNot();
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <sys/types.h>

namespace pelio::test {

class TmpfsMount;

class InteropFtpServer
{
public:
    enum class Kind
    {
        Vsftpd,
        Proftpd,
        PureFtpd
    };

    struct Options
    {
        // The access bits new files lose (vsftpd local_umask, proftpd Umask, pure-ftpd -U).
        mode_t umask = 022;
        // false: every rename refused (vsftpd cmds_denied, proftpd <Limit RNFR RNTO>, pure-ftpd -G).
        bool renames = true;
        // proftpd only. false: AllowOverwrite off, no upload or rename over an existing file.
        bool overwrite = true;
        // proftpd only: users may upload new files but neither delete nor rename one (a <Limit>;
        // with `overwrite` false, as such upload-only hosts run).
        bool uploadOnly = false;
        // Not 0: public_html is a tmpfs of this many bytes (FillWebFolder() fills it).
        std::size_t webFolderBytes = 0;
    };

    InteropFtpServer(Kind kind, bool tls);
    InteropFtpServer(Kind kind, bool tls, Options options);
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

    // The user's home, the login folder.
    std::string Home() const { return m_dir + "/home"; }
    // The file `relative` of the user's home; empty when missing.
    std::string ReadFile(const std::string& relative) const;
    // Writes the file `relative` of the user's home, owned by the user.
    void WriteFile(const std::string& relative, const std::string& bytes) const;
    bool Exists(const std::string& relative) const;
    // Fills the tmpfs of `webFolderBytes` but for `room` bytes; false without one or when it fails.
    bool FillWebFolder(std::size_t room) const;

private:
    bool Start();
    bool MakeHome();
    std::string WriteConfig(const std::string& program);

    Kind m_kind;
    bool m_tls;
    Options m_options;
    std::string m_dir;
    std::string m_user;
    std::string m_password = "Pelio-Interop-7";
    bool m_userMade = false;
    std::unique_ptr<TmpfsMount> m_webFolder;
    std::uint16_t m_port = 0;
    int m_idleSeconds = 3;
    pid_t m_pid = -1;
    bool m_running = false;
    std::string m_whyNot;
};

} // namespace pelio::test
