// PageReplace: puts a new page over a remote file so that the file is there, old or new and
// whole, at every moment the server can see, and stays as readable as it was. Publishing,
// unpublishing and the withdrawal at exit all go through it, over FTP and SFTP alike (RemoteFiles.h).
//
// The transaction, on one logged-in connection:
// 1. The page's facts: whether it exists and its access bits (MLST, STAT or SFTP's stat). Where
//    it exists and its bits cannot be told, the new page goes straight over it (3).
// 2. The new page goes up under a temporary name in the page's folder (TempName()). Where the
//    server refuses that name, a stale copy of ours is deleted and the upload tried once more;
//    where it still refuses, the page goes straight over the target (3). The upload counts only
//    when whole: it ended well on both sides and, where the server tells sizes, the file it holds
//    has every byte sent. The temporary file gets the page's bits where its own differ (SITE
//    CHMOD, SFTP's setstat); where that is refused, the page goes straight over the target (3).
// 3. The rename over the target. Where renames are off or refused, the page goes straight over
//    the target instead; where that is refused too (a server that lets no file be overwritten),
//    the target is deleted and the rename made again: only then, with the temporary file up, is
//    the page ever deleted, and should the rename still fail the page goes straight there.
// After every failure the server holds the old page or the new one; while the connection lives no
// temporary file of ours stays (a removal that is refused is said once in the log, naming it). A
// copy left by a cut connection has the same name, so the next publish overwrites it. A failed
// upload is aborted, never ended as if whole (RemoteFiles::Store).
//
// Round trips beside the upload's own (FTP: EPSV, STOR, its end): the page's facts, the temporary
// file's facts (in place of SIZE), the rename (FTP: RNFR, RNTO; SFTP: one request); one more where
// the bits must be set. On an FTP server without MLST, one more for its refusal.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "ftp/client/RemoteFiles.h"

namespace pelio {

class CFtpConnection;

class PageReplace
{
public:
    // Works on `connection`, which must outlive it; the cause of a failure is the connection's
    // GetLastReply(), and the lines the transaction has to say are among its TakeNotices().
    explicit PageReplace(CFtpConnection& connection);
    // The same on a session of its own; `server` names it in the notices said once per run.
    PageReplace(RemoteFiles& files, std::string server);

    // Replaces the remote file `target` with the regular file open at `fd`, read from its start
    // (pread: the descriptor's offset is left alone). True when the server holds the new bytes
    // at `target`.
    bool Replace(int fd, const std::string& target);

    // The temporary name beside `target`: ".<name>.pelio.tmp" in the target's folder ("/www/ip.html"
    // gives "/www/.ip.html.pelio.tmp"), the name cut to 200 bytes so that the whole stays within a
    // file name's limit.
    static std::string TempName(const std::string& target);

private:
    using Stored = RemoteFiles::Stored;

    // The upload with its check: Whole only when the server holds every byte sent.
    // `mode`: the bits the file should get on the way where the protocol sets them for free.
    Stored StoreWhole(int fd, const std::string& name, bool wantMode, std::optional<RemoteFacts>* facts = nullptr,
                      std::optional<std::uint32_t> mode = std::nullopt);
    // Straight over the target, for a server that keeps the temporary file from being renamed;
    // where that is refused too and a page is there to remove, by removal and rename.
    bool Overwrite(int fd, const std::string& target, const std::string& temp, bool pageExists);
    // Deletes our temporary file, keeping the cause; a refusal is said once.
    void Discard(const std::string& temp);
    // Whether `name` may still be on the server (a removal refused for a file that never came).
    bool StillThere(const std::string& name);
    // A log line said once per run for this server.
    void NoteOnce(const std::string& line);
    bool Fail(const std::string& cause);

    RemoteFiles& m_files;
    std::string m_server;
    std::string m_firstCause; // the first failure of the transaction, which its fallbacks keep
};

} // namespace pelio
