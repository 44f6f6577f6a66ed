// SftpSession: one SFTP connection (SFTP version 3 over the SSH channel of SshChannel.h), with the
// operations the FTP connection offers, for a server text "sftp://host[:port]".
//
// Promises, as CFtpConnection's:
// - Every call is synchronous and returns true/false; no exception leaves this file.
// - Every request is sent and its reply read under one deadline (the time-out from the request's
//   start, never past the cancel's cutoff); a transfer's deadline runs from its last progress. A reply that
//   does not come by then, or a malformed one, leaves the session dead: every later call fails.
// - The host key is verified before any authentication (SshChannel.h): an unknown or changed key
//   fails the connect with its cause, the password never sent.
// - Listings are read one SSH_FXP_NAME reply at a time (at most kSftpMaxPacket bytes each, a few
//   asked for ahead), so memory stays flat; kFtpMaxListEntries, kFtpMaxListBytes and
//   kFtpMaxListLine (a name) bound them. A listing ends at the end-of-directory status or at the
//   first failure, with its cause; while one is open no other request is made.
// - SFTP has no current folder: the session keeps one (the login folder at first, asked for only
//   when wanted; until then relative names go as they are, which the server takes from there) and
//   resolves relative names against it; SetCurrentDirectory() accepts only a folder that the server
//   resolves (REALPATH) and reports as a folder.
// - The cause of a failure is one line: the server's status message (or its code's text) where
//   an FTP connection would give the server's reply, else the system's or the local reason.
// - Abort() may be called from any other thread: the call in progress, and every later one, fail.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ftp/client/FtpLimits.h"
#include "ftp/client/FtpServerAddress.h"
#include "ftp/client/FtpText.h"
#include "ftp/client/RemoteFiles.h"
#include "ftp/protocol/SftpPacket.h"
#include "platform/net/NetCancel.h"
#include "platform/net/SshChannel.h"
#include "platform/net/UniqueFd.h"

namespace pelio {

// Where the user's SSH files are: $HOME/.ssh (the password database's home without HOME), and
// the system's /etc/ssh/ssh_known_hosts.
SshLogin SshLoginFor(const FtpServerAddress& server, const std::string& user, const std::string& password);

class SftpSession final : public RemoteFiles
{
public:
    using Clock = std::chrono::steady_clock;

    ~SftpSession() override; // closes silently
    SftpSession(const SftpSession&) = delete;
    SftpSession& operator=(const SftpSession&) = delete;

    // Connects to `server`, verifies its host key, logs in and starts SFTP, all by one time-out
    // (never past the cancel's cutoff; a Cancel() of it ends every step at once, the connect's
    // too). Null on failure, with `reason`; `key` says what was seen of the key.
    static std::unique_ptr<SftpSession> Connect(const FtpServerAddress& server, const std::string& user,
                                                const std::string& password, std::chrono::milliseconds timeout,
                                                std::shared_ptr<const NetCancel> cancel, SshHostKey& key,
                                                std::string& reason);

    void Close() override;
    void Abort();
    bool IsAlive() const override { return !m_dead; }
    std::string& Cause() override { return m_cause; }

    bool SetCurrentDirectory(const std::string& dir) override;
    bool GetCurrentDirectory(std::string& dir) override;
    bool Remove(const std::string& name) override;
    // Over an existing `to` too where the server offers posix-rename@openssh.com; else a plain
    // rename, which OpenSSH and most servers refuse when `to` exists.
    Renamed Rename(const std::string& from, const std::string& to) override;
    bool CreateDirectory(const std::string& name) override;
    bool RemoveDirectory(const std::string& name) override;
    // The file goes out in writes of the server's largest length, several in flight, the bits
    // (fsetstat), the close and a stat of the file behind them. A failure on this side sends no more writes and
    // closes the handle.
    Stored Store(int fd, const std::string& name, std::uint64_t& sent, std::optional<std::uint32_t> mode,
                 std::optional<RemoteFacts>* facts) override;
    // STAT (links followed): the size and the permissions the server gives.
    std::optional<RemoteFacts> Facts(const std::string& name, bool wantMode) override;
    bool SetMode(const std::string& name, std::uint32_t mode) override;
    bool Get(const std::string& remote, const std::function<bool(const char*, std::size_t)>& write) override;
    std::unique_ptr<RemoteListing> List(const std::string& dir) override;

    // The listing that List() steps through, one reply at a time.
    bool OpenListing(const std::string& dir);
    // The next entry; nothing at the end or on a failure (`failed` then set, with the cause).
    std::optional<FtpEntry> NextEntry(bool& failed);
    // True when the next entry needs a reply from the server first.
    bool NextNeedsRead() const { return m_names.empty(); }
    // Ends the listing (closes its handle); false when it cannot be closed.
    bool CloseListing();

    bool UsesPosixRename() const { return m_posixRename; }
    // Test hook: plain renames only, as servers without the extension make them.
    void SetPosixRenameForTesting(bool use) { m_posixRename = use && m_posixRenameOffered; }
    const std::string& GetLastReply() const { return m_cause; }

private:
    SftpSession(UniqueFd fd, std::unique_ptr<SshChannel> channel, std::chrono::milliseconds timeout,
                std::shared_ptr<const NetCancel> cancel);

    Clock::time_point Deadline() const;
    bool Usable();
    void MarkDead(std::string reason);
    std::string Resolve(const std::string& name) const;
    bool Start();

    bool Send(const std::string& packet, std::string_view tail = {});
    // The next reply by `deadline`, its body in m_packet. Nothing when the session died.
    std::optional<SftpReply> Receive(Clock::time_point deadline);
    // One request and its reply; a reply to another request is a fault.
    std::optional<SftpReply> Exchange(SftpRequest request, std::uint32_t id);
    // A request answered by a status: true on SSH_FX_OK, else the status becomes the cause.
    bool StatusRequest(std::uint8_t type, const std::string& path, const std::string* second = nullptr);
    bool ExpectStatus(const std::optional<SftpReply>& reply);
    std::optional<std::string> OpenHandle(std::uint8_t type, const std::string& path, std::uint32_t flags);
    bool CloseHandle(const std::string& handle);
    std::optional<SftpAttributes> Stat(const std::string& path);
    std::uint32_t NextId() { return ++m_id; }
    bool SendListReads();
    bool TakeListRead(std::uint32_t id);

    UniqueFd m_fd;
    std::unique_ptr<SshChannel> m_channel;
    std::chrono::milliseconds m_timeout;
    std::shared_ptr<const NetCancel> m_cancel; // may be null
    std::uint64_t m_cancelToken = 0;           // its hold on Abort(), while the channel lives
    std::string m_input;                       // bytes received past the last reply taken
    std::vector<char> m_chunk;                 // one read
    std::string m_packet;                      // the last reply taken
    std::uint32_t m_id = 0;
    std::string m_cwd;
    bool m_posixRename = false;
    bool m_posixRenameOffered = false;
    std::uint64_t m_writeLength = 32 * 1024;
    std::uint32_t m_readLength = 32 * 1024; // the server's max-read-length where it tells one
    bool m_dead = false;
    std::string m_cause;
    std::string m_deadCause;

    // the listing in progress
    std::optional<std::string> m_listHandle;
    std::deque<SftpName> m_names;
    std::deque<std::uint32_t> m_listReads; // READDIRs sent and not answered yet
    bool m_listEnd = false;                // nothing more to ask for: the end, or a failure
    std::uint64_t m_listBytes = 0;
    std::size_t m_listEntries = 0;
    int m_listIdle = 0;                 // NAME replies in a row without an entry
    Clock::time_point m_listDeadline{}; // renewed only by a reply that brings entries
};

} // namespace pelio
