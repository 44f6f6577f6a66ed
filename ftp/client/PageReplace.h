// PageReplace: puts a new page over a remote file so that the file is there, old or new and
// whole, at every moment the server can see. Publishing, unpublishing and the withdrawal at exit
// all go through it.
//
// The transaction, on one logged-in connection:
// 1. The page goes up under a temporary name in the target's folder (TempName()). Where the server
//    refuses that name (550, 553), a stale copy of ours that it will not overwrite is deleted and
//    the upload tried once more; where it still refuses, the page goes straight over the target,
//    which is never deleted first.
// 2. The upload counts only when whole: its data connection ended cleanly (DataLink::EndUpload)
//    and, where the server tells sizes (SIZE; FEAT decides when SIZE is refused), the file it
//    holds has every byte sent.
// 3. RNFR/RNTO moves it over the target. Where the server refuses a rename over an existing file,
//    the target is deleted and the rename made again (a gap of one command); should that fail
//    too, the page goes straight to the target rather than leave none.
// Any failure after the upload deletes the temporary file; one left by a cut connection has the
// same name, so the next publish overwrites it and renames it away. A refused or broken upload
// leaves the previous page as it was.
//
// Over SFTP the same transaction is SftpSession::ReplaceFile(): the size from STAT, the rename over
// the target by posix-rename@openssh.com where the server offers it.
//
// Round trips beside the upload's own (EPSV, STOR, its end): SIZE, RNFR, RNTO on the usual path;
// one DELE before the second rename where a server refuses to rename over a file.
#pragma once

#include <cstdint>
#include <string>

namespace pelio {

class CFtpConnection;
struct FtpControl;
class SftpSession;

class PageReplace
{
public:
    // Works on `connection`, which must outlive it; the cause of a failure is the connection's
    // GetLastReply().
    explicit PageReplace(CFtpConnection& connection);

    // Replaces the remote file `target` with the regular file open at `fd`, read from its start
    // (pread: the descriptor's offset is left alone). True when the server holds the new bytes
    // at `target`.
    bool Replace(int fd, const std::string& target);

    // The temporary name beside `target`: ".<name>.pelio.tmp" in the target's folder ("/www/ip.html"
    // gives "/www/.ip.html.pelio.tmp"), the name cut to 200 bytes so that the whole stays within a
    // file name's limit.
    static std::string TempName(const std::string& target);

private:
    enum class Stored
    {
        Whole,    // up, ended cleanly, of the size sent where the server tells sizes
        Refused,  // the server refused to create the file (550, 553): nothing went up
        Declined, // the server refused the upload for another reason (a full disk): nothing went up
        Failed,   // anything else
    };

    Stored Store(int fd, const std::string& name);
    bool IsWhole(const std::string& name, std::uint64_t sent);
    bool RenameOver(int fd, const std::string& temp, const std::string& target);
    void Discard(const std::string& temp);

    FtpControl* m_control; // over FTP
    SftpSession* m_sftp;   // over SFTP, instead: SftpSession::ReplaceFile()
};

} // namespace pelio
