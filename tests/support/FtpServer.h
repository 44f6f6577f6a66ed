// FtpServer: a real FTP server (pyftpdlib, run with /usr/bin/python3) on 127.0.0.1 (or another
// loopback address, such as ::1) for tests.
//
// The constructor starts the server on a port the system picks, with its own temporary root
// directory and one user with a password, and returns once the server listens (IsRunning() tells
// whether that worked). Active and passive data connections are both allowed. The destructor
// stops the server and removes the root with everything in it.
//
//   pelio::test::FtpServer server;                       // or FtpServer({.idleTimeout = 1s})
//   ASSERT_TRUE(server.IsRunning());
//   worker->Connect(server.ServerText(), server.User(), server.Password());  // "127.0.0.1:<port>"
//   server.WriteFile("dir/a.txt", "bytes");              // below Root(), which the user sees as "/"
//   EXPECT_EQ(server.ReadFile("dir/a.txt"), "bytes");
//   EXPECT_NE(server.CommandLog().find("EPRT"), std::string::npos);
//
//   pelio::test::FtpServer proftpdLike({.refuse = {"^SITE CHMOD=500 Unknown command."},
//                                       .refuseOverwrite = true, .mlstMode = true});
//
//   pelio::test::FtpServer tls({.tls = true});             // "ftpes://127.0.0.1:<port>"
//   ::setenv("SSL_CERT_FILE", tls.CaFile().c_str(), 1);
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <sys/types.h>
#include <vector>

namespace pelio::test {

class FtpServer
{
public:
    struct Options
    {
        // The server closes a control connection idle for this long with "421" (0: its default).
        std::chrono::milliseconds idleTimeout{0};
        // False: the server offers no MLSD/MLST (FEAT leaves them out), so clients fall back to LIST.
        bool mlsd = true;
        // True: data connections are made and then never served (no byte sent or read).
        bool stallData = false;
        std::string user = "pelio";
        std::string password = "secret-Pa55";
        // The address the server listens on; IsRunning() is false where it cannot be bound.
        std::string host = "127.0.0.1";
        // Non-empty: EPSV is not offered and PASV replies name this address, as a server behind a
        // NAT that announces an address the client cannot reach (such as 127.0.0.2).
        std::string passiveAddress{};
        // Non-zero: the server waits this long before it handles each command, as a slow server.
        std::chrono::milliseconds replyDelay{0};
        // Non-zero: the port to listen on (as a server that comes back where it was); 0: one the
        // system picks.
        std::uint16_t port = 0;
        // True: explicit TLS required on the control and the data connections (pyftpdlib's
        // TLS_FTPHandler), with a certificate of a test authority naming `certificateNames`;
        // ServerText() is then "ftpes://...". Clients trust it where SSL_CERT_FILE names CaFile().
        bool tls = false;
        std::vector<std::string> certificateNames{"DNS:localhost", "IP:127.0.0.1", "IP:::1"};
        // With TLS: data connections end without the server's close_notify.
        bool tlsDataWithoutCloseNotify = false;
        // With TLS: after an upload the server answers 226 but keeps the data connection open,
        // unsaid (no close_notify, no FIN), for a minute.
        bool tlsDataLinger = false;
        // With TLS: data connections end with a reset once the transfer is over (its reply is
        // still 226), neither close_notify nor FIN.
        bool tlsDataReset = false;
        // Non-empty: before every command the server checks that this file (below the root)
        // exists, and where it does not, CommandLog() gets "# missing before <command line>".
        std::string watchFile{};
        // True: RNTO onto an existing file is refused with 550, as some servers do.
        bool refuseRenameOver = false;
        // Non-empty, "REGEX=REPLY": STOR of a file whose name matches REGEX is answered REPLY.
        std::string refuseStor{};
        // Rows "REGEX=REPLY": a command line that REGEX matches (Python's re.search on the line as
        // received, such as "^RNFR " or "^SITE CHMOD") is answered REPLY and not carried out. The
        // first "=" ends the REGEX.
        std::vector<std::string> refuse{};
        // True: STOR and RNTO onto an existing file are refused with "550 Overwrite permission
        // denied" (proftpd's AllowOverwrite off); new files may be made.
        bool refuseOverwrite = false;
        // Not negative: an upload that would make the files below the root hold more bytes than
        // this keeps what fits and is answered "552 Disk quota exceeded.", the part left in place.
        std::int64_t quotaBytes = -1;
        // Not negative: the umask of the files the server makes (077 gives 0600 uploads, as
        // vsftpd's local_umask does); -1 keeps the test's own.
        int umask = -1;
        // True: MLST and MLSD give the fact unix.mode ("unix.mode=0644") without OPTS MLST, and
        // FEAT marks it with its star, as proftpd and pure-ftpd do.
        bool mlstMode = false;
        // True: an active data connection goes only to the control connection's own address
        // (pyftpdlib's default; the fixture otherwise allows any, for loopback's many addresses).
        bool refuseForeignActive = false;
        // Non-empty: the command prefix the server runs under, such as NatLab::Launcher().
        std::vector<std::string> launcher{};
    };

    FtpServer();
    explicit FtpServer(Options options);
    ~FtpServer();
    FtpServer(const FtpServer&) = delete;
    FtpServer& operator=(const FtpServer&) = delete;

    bool IsRunning() const { return m_port != 0; }
    std::uint16_t Port() const { return m_port; }
    // "127.0.0.1:<port>" ("[::1]:<port>"; "ftpes://" before it with TLS), the Server setting that
    // reaches it; `host` names it otherwise (such as "localhost").
    std::string ServerText(const std::string& host = {}) const;
    // The test authority's certificate (TLS only).
    std::string CaFile() const { return m_dir + "/tls/ca.pem"; }
    const std::string& User() const { return m_options.user; }
    const std::string& Password() const { return m_options.password; }

    // Local directory that the FTP user sees as "/".
    const std::string& Root() const { return m_root; }
    // Local path of the remote name `relative` (no leading "/").
    std::string LocalPath(const std::string& relative) const;

    // Helpers on the root, for setting up and checking.
    void WriteFile(const std::string& relative, const std::string& bytes) const;
    std::string ReadFile(const std::string& relative) const; // empty when missing
    bool Exists(const std::string& relative) const;
    void MakeDir(const std::string& relative) const;

    // Every command line the server has received so far, one per line (the password masked). An
    // idle time-out adds the line "# 421 idle timeout" after the server has sent its 421. Each
    // upload's end adds "# complete <path>" where its data connection ended cleanly (a FIN, or
    // close_notify) and was answered 226, "# aborted <path>" where it was reset or cut by ABOR,
    // or "# quota exceeded <path>"; <path> as the user sees it ("/www/ip.html").
    std::string CommandLog() const;

    // Freezes the server process (SIGSTOP): connections stay open but nothing is answered, as with
    // a peer gone silent. Resume() lets it go on. The destructor ends a paused server too.
    void Pause();
    void Resume();

    // Stops the server at once (it no longer answers; open connections are cut).
    void Kill();

private:
    Options m_options;
    std::string m_dir; // temporary directory holding the root and the command log
    std::string m_root;
    std::uint16_t m_port = 0;
    pid_t m_pid = -1;
};

} // namespace pelio::test
