/*
 * Puts a checking layer over a remote session held through `RemoteFiles`: names are vetted here,
 * local files are opened or put in place here, and the protocol work is passed on. Calls that take
 * a remote name go through `Begin`, which resets the shared failure text before anything is sent.
 * That text lives in `m_files`, so both layers write their reasons to one place and `GetLastReply`
 * reads it back. `m_files` is dereferenced without a check and must not be null.
 */
#include "ftp/client/FtpConnection.h"
#include "ftp/client/FtpFileFind.h"
#include "ftp/client/FtpText.h"
#include "ftp/client/PartialDownload.h"
#include "platform/net/Socket.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <new>
#include <utility>
#include <vector>

namespace pelio {

using namespace socket_io;

namespace {

bool IsSafeLocalPath(const std::string& path)
{
    // `c_str()` ends at the first NUL, so a name such as "a\0b" would otherwise reach the system
    // as "a", a different file.
    return !path.empty() && path.find('\0') == std::string::npos;
}

} // namespace

CFtpConnection::CFtpConnection(std::unique_ptr<RemoteFiles> files, std::string server)
    : m_files(std::move(files)), m_server(std::move(server))
{}

CFtpConnection::~CFtpConnection()
{
    Close();
}

void CFtpConnection::Close()
{
    m_files->Close();
}

bool CFtpConnection::Begin(const std::string& name)
{
    // A reference to the session's own string, so clearing it drops the previous call's reason and
    // assigning to it publishes the new one.
    std::string& cause = m_files->Cause();
    cause.clear();
    if (!IsSafeFtpText(name)) {
        cause = "name with CR, LF or NUL";
        return false;
    }
    return true;
}

bool CFtpConnection::SetCurrentDirectory(const std::string& dir)
{
    return Begin(dir) && m_files->SetCurrentDirectory(dir);
}

bool CFtpConnection::GetCurrentDirectory(std::string& dir)
{
    // There is no name to check; `Begin` is called with an empty one to clear the old cause.
    return Begin({}) && m_files->GetCurrentDirectory(dir);
}

bool CFtpConnection::Remove(const std::string& name)
{
    return Begin(name) && m_files->Remove(name);
}

bool CFtpConnection::Rename(const std::string& from, const std::string& to)
{
    // both names checked first, so a refused new name leaves no RNFR pending
    return Begin(to) && Begin(from) && m_files->Rename(from, to) == RemoteFiles::Renamed::Done;
}

bool CFtpConnection::CreateDirectory(const std::string& name)
{
    return Begin(name) && m_files->CreateDirectory(name);
}

bool CFtpConnection::RemoveDirectory(const std::string& name)
{
    return Begin(name) && m_files->RemoveDirectory(name);
}

bool CFtpConnection::GetFile(const std::string& remote, const std::string& local)
{
    if (!Begin(remote))
        return false;
    std::string& cause = m_files->Cause();
    if (!IsSafeLocalPath(local)) {
        cause = "no local file name";
        return false;
    }
    try {
        // Never overwrite, not even through a dangling link; a name that cannot be checked (too
        // long, a folder on its way that is a file) says why.
        struct stat st;
        // ENOENT is the one result that lets the download go on. It also covers a missing parent
        // folder, which is left for `Create` to report.
        const bool exists = ::lstat(local.c_str(), &st) == 0;
        if (exists || errno != ENOENT) {
            cause = SystemReason(exists ? EEXIST : errno);
            return false;
        }
        PartialDownload temp;
        if (!temp.Create(local)) {
            cause = SystemReason(errno);
            return false;
        }
        const bool received =
            m_files->Get(remote, [&](const char* data, std::size_t size) { return temp.Write(data, size); });
        // Commit runs only after a complete transfer. When `Get` fails, the cause it left is kept.
        if (received && !temp.Commit(local)) {
            cause = SystemReason(errno);
            return false;
        }
        return received;
    } catch (const std::bad_alloc&) {
        cause = "out of memory";
        return false;
    } catch (...) {
        cause = "no temporary file"; // such as a failing random source
        return false;
    }
}

bool CFtpConnection::PutFile(const std::string& local, const std::string& remote)
{
    if (!Begin(remote))
        return false;
    if (!IsSafeLocalPath(local)) {
        m_files->Cause() = "no local file name";
        return false;
    }
    // Without blocking: a FIFO or a device is refused below instead of waited for.
    Fd file(::open(local.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    if (!file.IsOpen()) {
        m_files->Cause() = SystemReason(errno);
        return false;
    }
    // `file` owns the descriptor until the overload returns, and the overload only borrows it.
    return PutFile(file.Get(), remote);
}

bool CFtpConnection::PutFile(int fd, const std::string& remote)
{
    if (!Begin(remote))
        return false;
    struct stat st
    {};
    // The open descriptor is examined, not the path, so the file checked is the file sent even if
    // the path is replaced meanwhile.
    const bool known = ::fstat(fd, &st) == 0;
    if (!known || !S_ISREG(st.st_mode)) {
        m_files->Cause() = known ? "not a regular file" : SystemReason(errno);
        return false;
    }
    try {
        std::uint64_t sent = 0;
        // Any outcome but `Whole` counts as failure; the byte count is required by the call but
        // not used here.
        return m_files->Store(fd, remote, sent, std::nullopt, nullptr) == RemoteFiles::Stored::Whole;
    } catch (...) {
        m_files->Cause() = "out of memory";
        return false;
    }
}

bool CFtpConnection::ListDirectory(const std::string& dir, std::vector<FtpEntry>& entries)
{
    try {
        std::vector<FtpEntry> found;
        CFtpFileFind find(*this);
        if (find.FindFile(dir)) {
            bool more = true;
            while (more) {
                // `FindNextFile` comes before `GetEntry`, and its result tells whether another
                // entry follows. With three entries it gives true, true, false, and the last is
                // still added after the false.
                more = find.FindNextFile();
                found.push_back(find.GetEntry());
            }
        }
        // Tells an empty folder from a failed listing, since `FindFile` may return false for both.
        // `entries` is replaced only past this point, so a failure leaves the caller's list as it
        // was.
        if (!find.Succeeded())
            return false;
        entries = std::move(found);
        return true;
    } catch (...) {
        return false;
    }
}

bool CFtpConnection::GetFileSize(const std::string& name, std::uint64_t& size)
{
    if (!Begin(name))
        return false;
    const std::optional<RemoteFacts> facts = m_files->Facts(name, false);
    if (!facts || !facts->exists || !facts->size) {
        // A reason already given by the lookup wins. Otherwise facts saying the file is absent
        // give "no such file", and no facts or no size give the other text.
        if (m_files->Cause().empty())
            m_files->Cause() = facts && !facts->exists ? "no such file" : "the server tells no size";
        return false;
    }
    size = *facts->size;
    m_files->Cause().clear();
    return true;
}

bool CFtpConnection::IsPassive() const
{
    return m_files->IsPassive();
}

bool CFtpConnection::IsAlive() const
{
    return m_files->IsAlive();
}

bool CFtpConnection::UsesMlsd() const
{
    return m_files->UsesMlsd();
}

std::string CFtpConnection::GetLastReply() const
{
    // The text lasts only until the next call that clears it, so read it right after the failure.
    return m_files->Cause();
}

std::vector<std::string> CFtpConnection::TakeNotices()
{
    return m_files->TakeNotices();
}

} // namespace pelio
