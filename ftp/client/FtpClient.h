// FTP client: the session, the connection and the directory search that the FTP worker and the
// withdrawal at exit use, on non-blocking POSIX sockets with our own reply reader (ftp_reply.h).
//
// Shape: a CInternetSession exists from the start of a connection attempt; GetFtpConnection()
// connects, logs in and switches to binary transfers, and returns a CFtpConnection only when all
// of that succeeded. A CFtpFileFind reads one listing of a connection and steps through it.
//
// Promises:
// - Every call is synchronous and returns true/false (or null); no exception leaves this file.
// - Every blocking step has a time-out (the session's, 30 s unless set): resolving the server's
//   name (IPv4 and IPv6 addresses, tried in the resolver's order within one connecting time-out),
//   connecting, and connecting, accepting and each read or write on the data connection, in active
//   and in passive mode. A time-out is that call's failure.
// - Every command goes one way: it is sent, and its reply read under one deadline (the time-out,
//   not renewed by whatever trickles in) with at most kFtpMaxPreliminary 1xx replies and the size
//   limits of ftp_reply.h; the reply that ends a transfer has its own deadline from the end of the
//   data. A 421 reply, or no complete reply (closed, timed out, malformed, too long), leaves the
//   control connection dead: every later call fails; Close() and the destructors still succeed.
// - The data connection goes only to the control connection's peer: passive mode (EPSV, else PASV)
//   takes just the port from the reply; active mode (EPRT, else PORT) closes any connection from
//   another address at once and goes on waiting until the deadline.
// - Listings are read as a stream, line by line (kFtpMaxListLine a line, kFtpMaxListEntries and
//   kFtpMaxListBytes a listing); beyond a limit the listing fails.
// - The cause of a failure is kept as one line of text: the server's last reply (its last line)
//   or the system's reason (GetLastError() of the session, GetLastReply() of the connection).
// - A server text "ftpes://host[:port]" gives explicit TLS (tls_channel.h): AUTH TLS right after
//   the greeting, the handshake with the certificate verified for `host`, PBSZ 0 and PROT P, and
//   only then USER and PASS; every data connection makes its own handshake, resuming the control
//   connection's session, under the same deadlines. Never plain instead: a refused AUTH TLS, a
//   failed handshake or a certificate that does not match fails the connect with that cause,
//   before the user name or the password is sent.
// - A name, path, user or password holding CR, LF or NUL is refused before anything is sent.
// - A passive data connection that cannot be made fails that call only; the connection goes on.
// - Objects are used on one thread at a time; any thread will do (the worker, or the main thread
//   at exit). A CFtpFileFind must not outlive its connection.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <ctime>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ftp/protocol/FtpListParser.h"

namespace pelio {

constexpr std::chrono::milliseconds kFtpDefaultTimeout{30000};
constexpr int kFtpMaxPreliminary = 8;                    // 1xx replies taken before a command's final one
constexpr std::size_t kFtpMaxListLine = 64 * 1024;       // one LIST or MLSD line
constexpr std::size_t kFtpMaxListEntries = 1000000;      // entries of one listing
constexpr std::uint64_t kFtpMaxListBytes = 256ull << 20; // bytes of one listing

// True when `text` can travel as an FTP command argument: it holds no CR, LF or NUL.
bool IsSafeFtpText(std::string_view text);

// The server text: "host", "host:port" or "[v6addr]:port" ("[v6addr]" or a bare IPv6 address
// alone too); port 21 when none is given. A scheme may come first, in any case: "ftp://" is the
// same as none, "ftpes://" asks for explicit TLS, "sftp://" SFTP (port 22 when none is given).
// Empty when the text is malformed (another scheme, empty host, blank or control characters, an
// "@" in an SFTP host, bad or zero port).
struct FtpServerAddress
{
    std::string host;
    std::uint16_t port = 21;
    bool tls = false;
    bool sftp = false;
};
std::optional<FtpServerAddress> ParseFtpServer(std::string_view text);

// A moment by which every blocking step of the sessions and connections that share it ends, once
// the step has started after it was set (a step already running keeps its own deadline); after it
// every step fails at once. Set from any thread, such as the worker's owner at its end, so that
// the work still queued is bounded by one time-out however the server behaves. None until set.
class FtpCutoff
{
public:
    void Set(std::chrono::steady_clock::time_point when) { m_when = when.time_since_epoch().count(); }
    std::chrono::steady_clock::time_point Get() const
    {
        return std::chrono::steady_clock::time_point(std::chrono::steady_clock::duration(m_when.load()));
    }

private:
    std::atomic<std::chrono::steady_clock::rep> m_when{
        std::chrono::steady_clock::time_point::max().time_since_epoch().count()};
};

class CFtpConnection;

class CInternetSession
{
public:
    explicit CInternetSession(std::string agent = "Pelio", std::chrono::milliseconds timeout = kFtpDefaultTimeout);
    ~CInternetSession();
    CInternetSession(const CInternetSession&) = delete;
    CInternetSession& operator=(const CInternetSession&) = delete;

    // Connects to `server` (see ParseFtpServer), reads the greeting, logs in as `user` and selects
    // binary transfers. `passive` false gives active data connections (PORT/EPRT). Null on any
    // failure: bad server text, name not found, no answer, login refused, time-out.
    std::unique_ptr<CFtpConnection> GetFtpConnection(const std::string& server, const std::string& user,
                                                     const std::string& password, bool passive);
    void Close() {}

    // Why the last GetFtpConnection() failed, as one line: the server's reply ("530 Login
    // incorrect.") or the system's reason ("Connection refused"); empty after a success.
    const std::string& GetLastError() const { return m_lastError; }

    std::chrono::milliseconds GetTimeout() const { return m_timeout; }
    void SetTimeout(std::chrono::milliseconds timeout) { m_timeout = timeout; }
    // The cutoff of this session and of the connections it opens from now on (null: none).
    void SetCutoff(std::shared_ptr<const FtpCutoff> cutoff) { m_cutoff = std::move(cutoff); }
    const std::string& GetAgent() const { return m_agent; }

private:
    std::string m_agent;
    std::chrono::milliseconds m_timeout;
    std::string m_lastError;
    std::shared_ptr<const FtpCutoff> m_cutoff;
};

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

    bool IsPassive() const;
    bool UsesMlsd() const;

    // The cause of the last failed call as one line: the server's last reply, or the system's or
    // the local side's reason when there was none; empty when the call did not fail.
    std::string GetLastReply() const;

private:
    friend class CInternetSession;
    friend class CFtpFileFind;
    struct Impl;
    explicit CFtpConnection(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> m_impl;
};

// Directory search on a connection, as the worker's listing steps through it:
//   if (find.FindFile(dir)) { bool more; do { more = find.FindNextFile(); use(find); } while (more); }
// The accessors describe the entry last stepped to by FindNextFile(). The listing is read from the
// data connection as it is stepped through, one entry ahead, so memory stays flat however long it
// is; Succeeded() tells, once no entry follows, whether it ended complete.
class CFtpFileFind
{
public:
    explicit CFtpFileFind(CFtpConnection& connection);
    ~CFtpFileFind();
    CFtpFileFind(const CFtpFileFind&) = delete;
    CFtpFileFind& operator=(const CFtpFileFind&) = delete;

    // Starts the listing of `name` (empty: the current directory) and reads up to its first entry.
    // False when it cannot be listed, fails, or has no entries at all (then Succeeded() is true).
    bool FindFile(const std::string& name = std::string());
    // Steps to the next entry; true when yet another follows it.
    bool FindNextFile();
    void Close();
    // True when the listing has ended and ended well: every byte read within the limits and the
    // server's closing reply positive.
    bool Succeeded() const { return m_succeeded; }

    const std::string& GetFileName() const { return Current().name; }
    std::uint64_t GetLength() const { return Current().size; }
    std::time_t GetLastWriteTime() const { return static_cast<std::time_t>(Current().modified); } // UTC seconds
    bool IsDirectory() const { return Current().isDirectory; }
    bool IsDots() const { return Current().IsDots(); } // "." or ".."
    const FtpEntry& GetEntry() const { return Current(); }
    // True when stepping on has to wait for the server first: no whole line of the listing is left
    // in what has been received. False once the listing has ended.
    bool NextNeedsRead() const;
    // Positions a finder that lists nothing on an entry read elsewhere, for code that reads
    // entries through a finder (the worker hands its owner entries read ahead this way).
    void PositionOn(const FtpEntry& entry) { m_current = entry; }

private:
    struct Stream;
    const FtpEntry& Current() const;
    // The entry after the current one into m_ahead; false at the end (m_succeeded then set).
    bool ReadAhead();

    CFtpConnection* m_connection;
    std::unique_ptr<Stream> m_stream;
    std::optional<FtpEntry> m_current;
    std::optional<FtpEntry> m_ahead;
    bool m_succeeded = false;
};

} // namespace pelio
