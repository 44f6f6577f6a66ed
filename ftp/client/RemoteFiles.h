// RemoteFiles: the files of a logged-in server, whatever the protocol. An FTP session (FtpSession.h)
// and an SFTP session (SftpSession.h) are its two implementations; CFtpConnection (FtpConnection.h)
// and the page's replacement (PageReplace.h) call only this, so both protocols take the same paths.
//
// Promises of every implementation:
// - Every call is synchronous, bounded by the session's time-out and cancel, and never throws.
// - A call that fails leaves its cause in Cause(), one line: the server's reply or status text, or
//   the local reason. A call that succeeds may leave it as it was.
// - Names are the server's (absolute, or relative to the current folder) and have been checked for
//   CR, LF and NUL by the caller.
// - Once IsAlive() is false every call fails, with the cause of the connection's end.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "ftp/protocol/FtpEntry.h"

namespace pelio {

// What the server tells of one name.
struct RemoteFacts
{
    bool exists = false;
    std::optional<std::uint64_t> size;
    std::optional<std::uint32_t> mode; // the access bits, 07777
};

// One listing in progress, read as it is stepped through.
class RemoteListing
{
public:
    virtual ~RemoteListing() = default;
    // The next entry; nothing at the end or on a failure (`failed` then set, with the cause).
    virtual std::optional<FtpEntry> Next(bool& failed) = 0;
    // True when the next entry needs the server first (nothing whole is left in what came).
    virtual bool NextNeedsRead() const = 0;
    // Ends the listing; true when it ended well. `complete` false: stopped early or failed.
    virtual bool Finish(bool complete) = 0;
};

class RemoteFiles
{
public:
    enum class Stored
    {
        Whole,    // every byte sent, the transfer ended well on both sides
        Refused,  // the server would not create or replace the file: nothing was written
        Declined, // the server refused the upload for another reason (a full disk): nothing written
        Failed,   // anything else: a part of it may be on the server
    };
    enum class Renamed
    {
        Done,
        Refused, // the server said no; the connection is in step
        Failed,  // the connection is gone
    };

    virtual ~RemoteFiles() = default;

    // Ends the session politely; quiet when it is gone already.
    virtual void Close() = 0;
    virtual bool IsAlive() const = 0;
    virtual std::string& Cause() = 0;
    // Log lines ("Msg: ...") on what was done of the session's own accord (a fallback it took),
    // each taken once, in the order they came.
    std::vector<std::string> TakeNotices()
    {
        std::vector<std::string> lines = TakeOwnNotices();
        lines.insert(lines.end(), m_notices.begin(), m_notices.end());
        m_notices.clear();
        return lines;
    }
    void AddNotice(std::string line) { m_notices.push_back(std::move(line)); }

    virtual bool SetCurrentDirectory(const std::string& dir) = 0;
    virtual bool GetCurrentDirectory(std::string& dir) = 0;
    virtual bool Remove(const std::string& name) = 0;
    virtual bool CreateDirectory(const std::string& name) = 0;
    virtual bool RemoveDirectory(const std::string& name) = 0;
    // Renames `from` to `to`, over an existing `to` where the server allows it.
    virtual Renamed Rename(const std::string& from, const std::string& to) = 0;

    // Uploads the regular file open at `fd`, read from its start with pread, to `name`, binary;
    // `sent` counts the bytes that went. A failure on this side (a read error, the deadline, the
    // cancel) aborts the transfer so that the server never takes it for whole. `mode`: access
    // bits the new file should have, set on the way where that costs no round trip (SFTP's
    // fsetstat before the close); whether they took is for Facts() to tell. `facts`, where not
    // null, gets the stored file's facts (with its bits) where the protocol tells them at no cost
    // (SFTP: a stat behind the close), and stays empty otherwise.
    virtual Stored Store(int fd, const std::string& name, std::uint64_t& sent, std::optional<std::uint32_t> mode,
                         std::optional<RemoteFacts>* facts) = 0;
    // What the server tells of `name`: its size and, where `wantMode` and the server tells it, its
    // access bits. Nothing when the server cannot say (it has no command for it, or the
    // connection failed); `exists` false when it says there is no such file.
    virtual std::optional<RemoteFacts> Facts(const std::string& name, bool wantMode) = 0;
    virtual bool SetMode(const std::string& name, std::uint32_t mode) = 0;
    // Downloads `remote`, handing its bytes in order to `write` (false from it fails the call).
    virtual bool Get(const std::string& remote, const std::function<bool(const char*, std::size_t)>& write) = 0;
    // The listing of `dir` (empty: the current folder); null when it cannot be started.
    virtual std::unique_ptr<RemoteListing> List(const std::string& dir) = 0;

    virtual bool IsPassive() const { return false; }
    virtual bool UsesMlsd() const { return false; }

protected:
    // The notices of the protocol's own layer (FTP's fallbacks between data-connection modes).
    virtual std::vector<std::string> TakeOwnNotices() { return {}; }

private:
    std::vector<std::string> m_notices;
};

} // namespace pelio
