/*
 * Puts a local file in place of a remote page by storing it beside the page under a temporary
 * name, giving it the page's access bits and renaming it over. Where the bits are unknown, or the
 * server refuses the new name, the mode or the rename, the file is stored straight over the page
 * instead. Each completed store is checked against the size the server reports, if it reports one.
 * The steps share the Cause() string of the remote files, so it is saved or cleared around steps
 * whose outcome must not show.
 */
#include "ftp/client/PageReplace.h"
#include "ftp/client/FtpConnection.h"
#include "ftp/client/FtpText.h"

#include <sys/stat.h>

#include <mutex>
#include <set>
#include <utility>

namespace pelio {

namespace {

// With the 11 bytes TempName adds, a name comes to 211 bytes at most, within the 255 that common
// file systems allow.
constexpr std::size_t kMaxStem = 200;

std::string Quoted(const std::string& name)
{
    return "\"" + name + "\"";
}

} // namespace

PageReplace::PageReplace(CFtpConnection& connection) : PageReplace(connection.Files(), connection.Server()) {}

PageReplace::PageReplace(RemoteFiles& files, std::string server) : m_files(files), m_server(std::move(server)) {}

// Stays in the page's folder: /www/index.html gives /www/.index.html.pelio.tmp. The name depends
// on the target alone, so the next publish meets a leftover again.
std::string PageReplace::TempName(const std::string& target)
{
    const std::size_t slash = target.rfind('/');
    const std::string folder = slash == std::string::npos ? std::string() : target.substr(0, slash + 1);
    const std::string name = slash == std::string::npos ? target : target.substr(slash + 1);
    return folder + "." + name.substr(0, kMaxStem) + ".pelio.tmp";
}

bool PageReplace::Replace(int fd, const std::string& target)
{
    std::string& cause = m_files.Cause();
    cause.clear();
    m_firstCause.clear();
    if (target.empty() || target.back() == '/' || !IsSafeFtpText(target)) {
        cause = "not a file name";
        return false;
    }
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        cause = "not a regular file";
        return false;
    }
    try {
        const std::string temp = TempName(target);
        // 1. the page's bits, which the new page takes over
        const std::optional<RemoteFacts> page = m_files.Facts(target, true);
        if (!m_files.IsAlive())
            return false;
        // A missing page passes, having no bits to keep; an existing one with unknown bits is
        // written in place, as a new file could not be given the same ones.
        if (!page || (page->exists && !page->mode)) {
            NoteOnce("Msg: このサーバーではページのアクセス権が分からないため、ページを直接上書きします。: " +
                     Quoted(target));
            cause.clear();
            return StoreWhole(fd, target, false) == Stored::Whole;
        }
        cause.clear();
        // 2. up beside it
        std::optional<RemoteFacts> up;
        Stored stored = StoreWhole(fd, temp, page->exists, &up, page->mode);
        if (stored == Stored::Refused && m_files.Remove(temp))
            stored = StoreWhole(fd, temp, page->exists, &up, page->mode); // a stale copy of ours
        if (stored == Stored::Refused && m_files.IsAlive()) {
            // The folder takes no new name (an upload-only right, names of ours refused): straight over.
            cause.clear();
            return StoreWhole(fd, target, false) == Stored::Whole;
        }
        if (stored != Stored::Whole) {
            if (stored == Stored::Failed)
                Discard(temp); // a part of it may be there; nothing was made when it was declined
            return false;
        }
        // For a page at 0644, an upload reported as 0600 or without a mode needs the call; one
        // already at 0644 does not. An existing page without a mode has returned above, so the
        // dereference holds.
        if (page->exists && (!up || up->mode != page->mode) && !m_files.SetMode(temp, *page->mode)) {
            if (!m_files.IsAlive())
                return false;
            NoteOnce("Msg: このサーバーではアクセス権を設定できないため、ページを直接上書きします。: " +
                     Quoted(target) + " (" + cause + ")");
            // cause is a reference that the next store overwrites; this copy is what Fail reports.
            m_firstCause = cause;
            cause.clear();
            const bool ok = StoreWhole(fd, target, false) == Stored::Whole;
            Discard(temp);
            return ok || Fail(cause);
        }
        // 3. over the page
        const RemoteFiles::Renamed renamed = m_files.Rename(temp, target);
        if (renamed == RemoteFiles::Renamed::Done) {
            cause.clear();
            return true;
        }
        // Failed, unlike Refused, can leave open whether the server renamed, so nothing more is
        // tried.
        if (renamed == RemoteFiles::Renamed::Failed)
            return false; // left for the next publish, which overwrites it under the same name
        m_firstCause = cause;
        NoteOnce("Msg: このサーバーでは名前を変更できないため、ページを直接上書きします。: " + Quoted(target) + " (" +
                 cause + ")");
        return Overwrite(fd, target, temp, page->exists);
    } catch (...) {
        cause = "out of memory";
        return false;
    }
}

// Missing facts do not fail the store while the connection lives; a file reported absent or of
// another size does, such as 4096 bytes held of 5000 sent. facts is filled on Whole only.
PageReplace::Stored PageReplace::StoreWhole(int fd, const std::string& name, bool wantMode,
                                            std::optional<RemoteFacts>* facts, std::optional<std::uint32_t> mode)
{
    std::uint64_t sent = 0;
    std::optional<RemoteFacts> told;
    const Stored stored = m_files.Store(fd, name, sent, mode, &told);
    if (stored != Stored::Whole)
        return stored;
    if (!told)
        told = m_files.Facts(name, wantMode);
    if (!m_files.IsAlive())
        return Stored::Failed;
    std::string& cause = m_files.Cause();
    if (told && !told->exists) {
        cause = "the file sent is not on the server";
        return Stored::Failed;
    }
    if (told && told->size && *told->size != sent) {
        cause = "the server holds " + std::to_string(*told->size) + " bytes of the " + std::to_string(sent) + " sent";
        return Stored::Failed;
    }
    if (facts)
        *facts = told;
    cause.clear();
    return Stored::Whole;
}

bool PageReplace::Overwrite(int fd, const std::string& target, const std::string& temp, bool pageExists)
{
    std::string& cause = m_files.Cause();
    cause.clear();
    const Stored straight = StoreWhole(fd, target, false);
    if (straight == Stored::Whole) {
        Discard(temp);
        cause.clear();
        return true;
    }
    // Past this test the page exists and the store over it was refused or declined, which leaves
    // renaming onto a freed name.
    if (straight == Stored::Failed || !m_files.IsAlive() || !pageExists) {
        Discard(temp);
        return Fail(cause);
    }
    // A server that lets no file be overwritten, nor renamed over: it has taken our new file, so
    // the page goes and the rename is made again, a gap of one command.
    if (!m_files.Remove(target)) {
        Discard(temp);
        return Fail(cause); // the old page stays
    }
    if (m_files.Rename(temp, target) == RemoteFiles::Renamed::Done) {
        cause.clear();
        return true;
    }
    if (!m_files.IsAlive())
        return false;
    // The page is gone: it goes straight there rather than leave none.
    const bool ok = StoreWhole(fd, target, false) == Stored::Whole;
    Discard(temp);
    return ok || Fail(cause);
}

void PageReplace::Discard(const std::string& temp)
{
    if (!m_files.IsAlive())
        return; // left for the next publish, which overwrites it under the same name
    // Set aside because Remove can overwrite it, and put back at the end: a failed clean-up must
    // not hide why the publish failed.
    std::string cause = std::move(m_files.Cause());
    if (!m_files.Remove(temp) && m_files.IsAlive() && StillThere(temp))
        NoteOnce("Msg: 一時ファイルを削除できませんでした。: " + Quoted(temp) + " (" + m_files.Cause() + ")");
    m_files.Cause() = std::move(cause);
}

bool PageReplace::StillThere(const std::string& name)
{
    const std::string refusal = m_files.Cause();
    const std::optional<RemoteFacts> facts = m_files.Facts(name, false);
    m_files.Cause() = refusal;
    // Unknown counts as still there, so a possible leftover is reported, while a file known to be
    // absent gives no notice.
    return !facts || facts->exists;
}

void PageReplace::NoteOnce(const std::string& line)
{
    static std::mutex mutex;
    static std::set<std::string> said;
    {
        // The set is shared by all instances for the life of the process, hence the lock, which is
        // released before AddNotice runs.
        const std::lock_guard<std::mutex> lock(mutex);
        if (!said.insert(m_server + '\n' + line).second)
            return;
    }
    m_files.AddNotice(line);
}

bool PageReplace::Fail(const std::string& cause)
{
    // The reason that ruled out the temporary file wins over that of the fallback. cause may be
    // the very string assigned to, which std::string allows.
    m_files.Cause() = m_firstCause.empty() ? cause : m_firstCause;
    return false;
}

} // namespace pelio
