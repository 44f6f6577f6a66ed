#pragma once

#include <cstdint>
#include <ctime>
#include <memory>
#include <optional>
#include <string>

#include "ftp/client/FtpConnection.h"
#include "ftp/client/RemoteFiles.h"
#include "ftp/protocol/FtpEntry.h"

namespace pelio {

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
    // A folder given by its absolute path is listed from inside it (CWD unless the session is
    // there already, then a bare LIST or MLSD); the session goes back to its folder afterwards.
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
    // Whether GetLastWriteTime() is a moment in UTC, or the server's clock reading taken as UTC.
    bool IsLastWriteTimeUtc() const { return Current().modifiedUtc; }
    bool IsDirectory() const { return Current().isDirectory; }
    bool IsLink() const { return Current().isLink; }   // a symbolic link, to a folder or a file
    bool IsDots() const { return Current().IsDots(); } // "." or ".."
    const FtpEntry& GetEntry() const { return Current(); }
    // True when stepping on has to wait for the server first: no whole line of the listing is left
    // in what has been received. False once the listing has ended.
    bool NextNeedsRead() const;
    // Positions a finder that lists nothing on an entry read elsewhere, for code that reads
    // entries through a finder (the worker hands its owner entries read ahead this way).
    void PositionOn(const FtpEntry& entry) { m_current = entry; }

private:
    const FtpEntry& Current() const;
    // The entry after the current one into m_ahead; false at the end (m_succeeded then set).
    bool ReadAhead();

    CFtpConnection* m_connection;
    std::unique_ptr<RemoteListing> m_listing;
    std::optional<FtpEntry> m_current;
    std::optional<FtpEntry> m_ahead;
    bool m_succeeded = false;
};

} // namespace pelio
