// FtpListing: one MLSD or LIST listing of an FTP session, read from its data connection as it is
// stepped through, a line at a time within the limits of FtpLimits.h, so memory stays flat.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "ftp/client/DataLink.h"
#include "ftp/client/RemoteFiles.h"

namespace pelio {

struct FtpControl;

class FtpListing final : public RemoteListing
{
public:
    // Starts the listing of `dir` (empty: the current folder). A folder given by its absolute path
    // is listed from inside it (CWD unless the session is there already, then a bare LIST or
    // MLSD), as most clients do: servers of BSD descent split a LIST argument at its spaces; the
    // session goes back to its folder when the listing ends. Null when it cannot be started.
    static std::unique_ptr<FtpListing> Start(FtpControl& control, const std::string& dir);
    ~FtpListing() override;
    FtpListing(const FtpListing&) = delete;
    FtpListing& operator=(const FtpListing&) = delete;

    std::optional<FtpEntry> Next(bool& failed) override;
    bool NextNeedsRead() const override;
    bool Finish(bool complete) override;

private:
    FtpListing(FtpControl& control, DataLink data, bool mlsd, std::string returnDir);
    std::optional<FtpEntry> Fail(bool& failed, std::string reason);
    // One read of the data connection: the count, 0 at its end, -1 on failure (with `reason`).
    ssize_t Receive(char* into, std::size_t room, std::string& reason);
    // Where the text after the line ends at m_start begins: past the LF of a CR LF, blank lines.
    std::size_t AfterLineEnds() const;
    // Back into the folder the session was in before the listing entered its own.
    static void ReturnToFolder(FtpControl& control, std::string& dir);

    FtpControl& m_control;
    DataLink m_data;
    bool m_mlsd = false;
    std::int64_t m_now = 0;
    std::string m_buffer; // allocated once; [m_start, m_end) read and not parsed yet
    std::size_t m_start = 0;
    std::size_t m_end = 0;
    // The line that NextNeedsRead() found whole, from where to where, so that Next() need not
    // search for its end again; npos when there is none.
    mutable std::size_t m_foundStart = std::string::npos;
    mutable std::size_t m_foundEnd = std::string::npos;
    std::uint64_t m_bytes = 0;
    std::size_t m_entries = 0;
    bool m_eof = false;
    bool m_overLimit = false; // more came than kFtpMaxListBytes: what is left within it is read, then it fails
    bool m_finished = false;
    std::string m_returnDir; // the folder to go back to once a listing entered by CWD has ended
};

} // namespace pelio
