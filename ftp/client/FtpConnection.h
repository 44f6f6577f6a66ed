// An FTP connection, logged in (made by CInternetSession::GetFtpConnection): the file and folder
// commands, the transfers and the listing that the FTP worker, the browser and the withdrawal at
// exit use, on non-blocking POSIX sockets with our own reply reader (FtpReply.h). A CFtpFileFind
// (FtpFileFind.h) reads one listing of a connection and steps through it.
//
// Promises:
// - Every call is synchronous and returns true/false (or null); no exception leaves the client.
// - Every blocking step has a time-out (the session's, 30 s unless set): resolving the server's
//   name (IPv4 and IPv6 addresses, tried in the resolver's order within one connecting time-out),
//   connecting, and connecting, accepting and each read or write on the data connection, in active
//   and in passive mode. A time-out is that call's failure.
// - Every command goes one way: it is sent, and its reply read under one deadline (the time-out,
//   not renewed by whatever trickles in) with at most kFtpMaxPreliminary 1xx replies and the size
//   limits of FtpReply.h; the reply that ends a transfer has its own deadline from the end of the
//   data. A 421 reply, or no complete reply (closed, timed out, malformed, too long), leaves the
//   control connection dead: every later call fails; Close() and the destructors still succeed.
// - The data connection goes only to the control connection's peer: passive mode (EPSV, else PASV)
//   takes just the port from the reply; active mode (EPRT, else PORT) closes any connection from
//   another address at once and goes on waiting until the deadline.
// - Listings are read as a stream, line by line (kFtpMaxListLine a line, kFtpMaxListEntries and
//   kFtpMaxListBytes a listing); beyond a limit the listing fails.
// - The cause of a failure is kept as one line of text: the server's last reply (its last line)
//   or the system's reason (GetLastError() of the session, GetLastReply() of the connection).
// - A server text "ftpes://host[:port]" gives explicit TLS (TlsChannel.h): AUTH TLS right after
//   the greeting, the handshake with the certificate verified for `host`, PBSZ 0 and PROT P, and
//   only then USER and PASS; every data connection makes its own handshake, resuming the control
//   connection's session, under the same deadlines. Never plain instead: a refused AUTH TLS, a
//   failed handshake or a certificate that does not match fails the connect with that cause,
//   before the user name or the password is sent.
// - A name, path, user or password holding CR, LF or NUL is refused before anything is sent.
// - A passive data connection that cannot be made fails that call only; the connection goes on.
// - Over SFTP (a server text "sftp://host[:port]", SftpSession.h) every call does the same on an
//   SFTP session, with the same results; where a cause would be an FTP reply, it is the SFTP
//   status text. IsPassive() and UsesMlsd() are then false. Both sessions are RemoteFiles
//   (RemoteFiles.h): this class only checks names, and works the local files.
// - Objects are used on one thread at a time; any thread will do (the worker, or the main thread
//   at exit). A CFtpFileFind must not outlive its connection.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "ftp/client/RemoteFiles.h"
#include "ftp/protocol/FtpEntry.h"

namespace pelio {

class CFtpConnection
{
public:
    ~CFtpConnection(); // closes silently
    CFtpConnection(const CFtpConnection&) = delete;
    CFtpConnection& operator=(const CFtpConnection&) = delete;

    // Says goodbye (QUIT) and closes the control connection; quiet when it is already gone.
    void Close();

    bool SetCurrentDirectory(const std::string& dir);            // CWD
    bool GetCurrentDirectory(std::string& dir);                  // PWD; `dir` unchanged on failure
    bool Remove(const std::string& name);                        // DELE
    bool Rename(const std::string& from, const std::string& to); // RNFR, RNTO
    bool CreateDirectory(const std::string& name);               // MKD
    bool RemoveDirectory(const std::string& name);               // RMD

    // Downloads `remote` to the local file `local`, never overwriting: fails at once when `local`
    // exists; otherwise writes a temporary file beside it and links it into place only when the
    // whole file has arrived, so a failure leaves no file at `local`.
    bool GetFile(const std::string& remote, const std::string& local);
    // Uploads the local file `local` to `remote` (STOR), binary.
    bool PutFile(const std::string& local, const std::string& remote);
    // Uploads the regular file open at `fd` from its start (pread: the descriptor's offset is left
    // alone, and it stays the caller's) to `remote` (STOR), binary.
    bool PutFile(int fd, const std::string& remote);

    // The entries of `dir` (empty: the current directory), from MLSD when the server's FEAT
    // offers it, else from LIST. False when the listing cannot be had.
    bool ListDirectory(const std::string& dir, std::vector<FtpEntry>& entries);

    // The size of `name` in bytes (SIZE, or STAT over SFTP); false when the server tells none.
    bool GetFileSize(const std::string& name, std::uint64_t& size);

    bool IsPassive() const;
    // False once the control connection has died (closed, timed out, out of step, or 421).
    bool IsAlive() const;
    bool UsesMlsd() const;

    // The cause of the last failed call as one line: the server's last reply, or the system's or
    // the local side's reason when there was none; empty when the call did not fail.
    std::string GetLastReply() const;

    // Log lines ("Msg: ...") on what the connection did of its own accord (a fallback it took), each
    // taken once.
    std::vector<std::string> TakeNotices();
    // The server text the connection was made with, as the user wrote it.
    const std::string& Server() const { return m_server; }

    // The files of the server, for the listing and the page's replacement.
    RemoteFiles& Files() { return *m_files; }
    // The start of every call with a name: clears the cause; false, with a cause, when `name`
    // holds CR, LF or NUL.
    bool Begin(const std::string& name);

private:
    friend class CInternetSession;
    CFtpConnection(std::unique_ptr<RemoteFiles> files, std::string server);
    std::unique_ptr<RemoteFiles> m_files;
    std::string m_server;
};

} // namespace pelio
