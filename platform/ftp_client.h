// FTP client: the session, the connection and the directory search that the FTP worker and the
// withdrawal at exit use, on Poco::Net::FTPClientSession.
//
// Shape: a CInternetSession exists from the start of a connection attempt; GetFtpConnection()
// connects, logs in and switches to binary transfers, and returns a CFtpConnection only when all
// of that succeeded. A CFtpFileFind reads one listing of a connection and steps through it.
//
// Promises:
// - Every call is synchronous and returns true/false (or null); no exception leaves this file.
// - Every blocking step has a time-out (the session's, 30 s unless set): resolving the server's
//   name (IPv4 and IPv6 addresses, tried in the resolver's order within one connecting time-out),
//   connecting, each reply on the control connection, and connecting, accepting and each read or
//   write on the data connection, in active and in passive mode. A time-out is that call's failure.
// - A name, path, user or password holding CR, LF or NUL is refused before anything is sent.
// - A passive data connection that cannot be made fails that call only; the connection goes on.
// - A server that closed the control connection (such as after its idle time-out, 421) makes
//   every later call fail; Close() and the destructors still succeed.
// - Objects are used on one thread at a time; any thread will do (the worker, or the main thread
//   at exit). A CFtpFileFind must not outlive its connection.
#pragma once

#include <chrono>
#include <cstdint>
#include <ctime>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/ftp_list_parser.h"

namespace pelio {

constexpr std::chrono::milliseconds kFtpDefaultTimeout{30000};

// True when `text` can travel as an FTP command argument: it holds no CR, LF or NUL.
bool IsSafeFtpText(std::string_view text);

// The server text: "host", "host:port" or "[v6addr]:port" ("[v6addr]" or a bare IPv6 address
// alone too); port 21 when none is given. Empty when the text is malformed (empty host, blank or
// control characters, bad or zero port).
struct FtpServerAddress
{
    std::string host;
    std::uint16_t port = 21;
};
std::optional<FtpServerAddress> ParseFtpServer(std::string_view text);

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

    std::chrono::milliseconds GetTimeout() const { return m_timeout; }
    void SetTimeout(std::chrono::milliseconds timeout) { m_timeout = timeout; }
    const std::string& GetAgent() const { return m_agent; }

private:
    std::string m_agent;
    std::chrono::milliseconds m_timeout;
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

private:
    friend class CInternetSession;
    struct Impl;
    explicit CFtpConnection(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> m_impl;
};

// Directory search on a connection, as the worker's listing steps through it:
//   if (find.FindFile(dir)) { bool more; do { more = find.FindNextFile(); use(find); } while (more); }
// The accessors describe the entry last stepped to by FindNextFile().
class CFtpFileFind
{
public:
    explicit CFtpFileFind(CFtpConnection& connection) : m_connection(&connection) {}

    // Reads the whole listing of `name` (empty: the current directory) from the server. False when
    // it cannot be listed or has no entries at all.
    bool FindFile(const std::string& name = std::string());
    // Steps to the next entry; true when yet another follows it.
    bool FindNextFile();
    void Close();

    const std::string& GetFileName() const { return Current().name; }
    std::uint64_t GetLength() const { return Current().size; }
    std::time_t GetLastWriteTime() const { return static_cast<std::time_t>(Current().modified); } // UTC seconds
    bool IsDirectory() const { return Current().isDirectory; }
    bool IsDots() const { return Current().IsDots(); } // "." or ".."
    const FtpEntry& GetEntry() const { return Current(); }

private:
    const FtpEntry& Current() const;

    CFtpConnection* m_connection;
    std::vector<FtpEntry> m_entries;
    std::size_t m_next = 0; // entries stepped to so far; the current one is m_next - 1
};

} // namespace pelio
