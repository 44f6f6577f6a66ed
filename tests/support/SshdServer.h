// SshdServer: a real OpenSSH sshd on 127.0.0.1 serving SFTP (internal-sftp) to a local user of its
// own, for tests of the SFTP client: password and public-key logins, host keys of its own.
//
// It needs root and /usr/sbin/sshd: the constructor makes the user (named after the process, with
// a home in a temporary directory and a password), an ed25519 host key and a client key pair whose
// public half is the user's only authorized key, and starts `sshd -D -e -f <config>` on a free
// port; IsRunning() tells whether that worked, and WhyNot() why not, so that a test can skip. The
// destructor stops sshd with its sessions, removes the user and the directory. Options set up the
// SFTP side as some hosts do.
//
//   pelio::test::SshdServer server;
//   if (!server.IsRunning()) GTEST_SKIP() << server.WhyNot();
//   known_hosts << server.KnownHostsLine() << "\n";
//   session.GetFtpConnection(server.ServerText(), server.User(), server.Password(), true);
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <sys/types.h>

namespace pelio::test {

class TmpfsMount;

class SshdServer
{
public:
    struct Options
    {
        // Passwords only by keyboard-interactive (through PAM), not by the "password" method, as
        // some servers are set up.
        bool keyboardInteractive = false;
        // What serves SFTP, the rest of the "Subsystem sftp" line: "internal-sftp -u 077",
        // "/usr/lib/openssh/sftp-server -P posix-rename".
        std::string sftp = "internal-sftp";
        // Not 0: the home holds public_html, a tmpfs of this many bytes (FillWebFolder() fills it).
        std::size_t webFolderBytes = 0;
    };

    explicit SshdServer(bool keyboardInteractive = false);
    explicit SshdServer(Options options);
    ~SshdServer();
    SshdServer(const SshdServer&) = delete;
    SshdServer& operator=(const SshdServer&) = delete;

    bool IsRunning() const { return m_running; }
    const std::string& WhyNot() const { return m_whyNot; }
    std::uint16_t Port() const { return m_port; }
    std::string ServerText() const { return "sftp://127.0.0.1:" + std::to_string(m_port); }
    const std::string& User() const { return m_user; }
    const std::string& Password() const { return m_password; }
    // The user's home, the SFTP login folder.
    std::string Home() const { return m_dir + "/home"; }

    // The host key's known_hosts line for this server ("[127.0.0.1]:port ssh-ed25519 AAAA...").
    std::string KnownHostsLine() const;
    // A line for the same host and port with another key: what a changed key looks like.
    std::string OtherKeyLine() const;
    // The host key's SHA256 fingerprint ("SHA256:...").
    std::string Fingerprint() const;
    // The client key pair the user authorizes: the private key's file (no passphrase).
    std::string ClientKey() const { return m_dir + "/client_ed25519"; }

    // The file `relative` of the user's home; empty when missing.
    std::string ReadFile(const std::string& relative) const;
    void WriteFile(const std::string& relative, const std::string& bytes) const;
    bool Exists(const std::string& relative) const;
    // Fills the tmpfs of `webFolderBytes` but for `room` bytes; false without one or when it fails.
    bool FillWebFolder(std::size_t room) const;

    // Stops sshd and its sessions (SIGSTOP to its process group): every connection then stalls,
    // its socket open; Resume() lets them go on.
    void Pause() const;
    void Resume() const;

private:
    bool Start();
    // `signal` to sshd and every process below it.
    void Signal(int signal) const;

    std::string m_dir;
    std::string m_user;
    std::string m_password = "Pelio-Ssh-7";
    bool m_userMade = false;
    Options m_options;
    std::unique_ptr<TmpfsMount> m_webFolder;
    std::uint16_t m_port = 0;
    pid_t m_pid = -1;
    bool m_running = false;
    std::string m_whyNot;
};

} // namespace pelio::test
