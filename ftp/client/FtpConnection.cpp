/*
 * Maps file and folder calls onto one of two back ends: an FTP control connection in m_impl or an
 * SFTP session in m_sftp, whichever the constructor received. SFTP work is handed on to the
 * session; FTP calls become commands whose reply codes decide the result. Downloads go through a
 * temporary file that is committed once the data has arrived whole. The reason for a failure is
 * kept in the back end's cause, so FTP calls that succeed clear it again.
 */
#include "ftp/client/FtpConnection.h"
#include "ftp/client/FtpControl.h"
#include "ftp/client/FtpFileFind.h"
#include "ftp/client/PartialDownload.h"
#include "ftp/client/SftpSession.h"
#include "platform/net/Socket.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <new>
#include <utility>
#include <vector>

namespace pelio {

using namespace socket_io;

namespace {

constexpr std::size_t kChunk = 1 << 20; // download buffer; large reads keep the system calls few

// The path is passed to system calls as a C string, which ends at the first NUL: a name made of
// "a", NUL and "b" would reach the file "a" instead.
bool IsSafeLocalPath(const std::string& path)
{
    return !path.empty() && path.find('\0') == std::string::npos;
}

} // namespace

// Leaves m_sftp null, which is how the methods below tell FTP from SFTP. The control object must
// not be null: the FTP branches use it without a test.
CFtpConnection::CFtpConnection(std::unique_ptr<FtpControl> control) : m_impl(std::move(control)) {}

CFtpConnection::CFtpConnection(std::unique_ptr<SftpSession> sftp) : m_sftp(std::move(sftp)) {}

CFtpConnection::~CFtpConnection()
{
    Close();
}

void CFtpConnection::Close()
{
    if (m_sftp)
        return m_sftp->Close();
    if (!m_impl || m_impl->dead)
        return;
    // Exchange can throw, for instance when memory runs out, and the destructor comes through
    // here. Nothing may escape, and MarkDead has to follow whether or not the goodbye went out.
    try {
        m_impl->Exchange("QUIT");
    } catch (...) {
    }
    // An empty reason keeps the current cause, such as the server's answer to QUIT, as the text
    // later calls report.
    m_impl->MarkDead({});
}

bool CFtpConnection::SetCurrentDirectory(const std::string& dir)
{
    if (m_sftp)
        return m_sftp->SetCurrentDirectory(dir);
    // An empty name is no directory; a bare CWD would move some servers to the login folder
    // while the caller goes on believing the path it gave.
    if (dir.empty())
        return false;
    const bool ok = m_impl->Command("CWD", dir);
    // currentDir holds an absolute path or nothing. After "/pub" it is "/pub"; after "sub" it is
    // emptied, because the server resolves the relative name and the result is not known here. A
    // refused CWD leaves it unchanged.
    if (ok)
        m_impl->currentDir = dir.front() == '/' ? dir : std::string();
    return ok;
}

bool CFtpConnection::GetCurrentDirectory(std::string& dir)
{
    if (m_sftp)
        return m_sftp->GetCurrentDirectory(dir);
    try {
        const std::optional<FtpReply> reply = m_impl->Exchange("PWD");
        if (!IsCompletion(reply))
            return false;
        const std::optional<std::string> path = ParsePwdPath(reply->text);
        if (!path)
            return false;
        dir = *path;
        m_impl->currentDir = dir.empty() || dir.front() != '/' ? std::string() : dir;
        // Exchange, unlike Command, leaves the reply's text in cause even on success, so it is
        // cleared by hand.
        m_impl->cause.clear();
        return true;
    } catch (...) {
        return false;
    }
}

bool CFtpConnection::Remove(const std::string& name)
{
    if (m_sftp)
        return m_sftp->Remove(name);
    return m_impl->Command("DELE", name);
}

bool CFtpConnection::Rename(const std::string& from, const std::string& to)
{
    if (m_sftp)
        return m_sftp->Rename(from, to);
    if (!IsSafeFtpText(to))
        return false; // checked first, so a refused new name leaves no RNFR pending
    // RNFR must be answered with a 3xx reply, hence the true. RNTO is sent only after that, and
    // its 2xx reply decides the result.
    return m_impl->Command("RNFR", from, true) && m_impl->Command("RNTO", to);
}

bool CFtpConnection::CreateDirectory(const std::string& name)
{
    if (m_sftp)
        return m_sftp->CreateDirectory(name);
    return m_impl->Command("MKD", name);
}

bool CFtpConnection::RemoveDirectory(const std::string& name)
{
    if (m_sftp)
        return m_sftp->RemoveDirectory(name);
    return m_impl->Command("RMD", name);
}

bool CFtpConnection::GetFile(const std::string& remote, const std::string& local)
{
    if (m_sftp)
        return GetSftpFile(remote, local);
    m_impl->cause.clear();
    // Usable comes after the clearing because it puts back the reason a dead connection died.
    // Testing it here also avoids creating a temporary file for nothing.
    if (!IsSafeFtpText(remote) || !IsSafeLocalPath(local) || !m_impl->Usable())
        return false;
    try {
        // Never overwrite, not even through a dangling link; a name that cannot be checked (too
        // long, a folder on its way that is a file) says why.
        struct stat st;
        const bool exists = ::lstat(local.c_str(), &st) == 0;
        // errno means something only when lstat failed, so an existing name is reported as EEXIST.
        // The one outcome that lets the download go on is a failure with ENOENT.
        if (exists || errno != ENOENT) {
            m_impl->cause = SystemReason(exists ? EEXIST : errno);
            return false;
        }
        PartialDownload temp;
        if (!temp.Create(local)) {
            m_impl->cause = SystemReason(errno);
            return false;
        }
        // The lambda returns true only when Receive reports the end of the data with 0. After a
        // read or write error it returns false with the cause already set.
        const bool received = m_impl->DataCommand("RETR", remote, [&](DataLink& data) {
            std::vector<char> buffer(kChunk);
            for (;;) {
                std::string reason;
                const ssize_t n = data.Receive(buffer.data(), buffer.size(), m_impl->Deadline(), reason);
                if (n < 0)
                    m_impl->cause = reason;
                if (n <= 0)
                    return n == 0;
                if (!temp.Write(buffer.data(), static_cast<std::size_t>(n))) {
                    m_impl->cause = SystemReason(errno);
                    return false;
                }
            }
        });
        // Commit waits for `received`, so a transfer that was cut off never appears under the
        // final name.
        if (received && !temp.Commit(local)) {
            m_impl->cause = SystemReason(errno);
            return false;
        }
        return received;
    } catch (const std::bad_alloc&) {
        m_impl->cause = "out of memory";
        return false;
    } catch (...) {
        m_impl->cause = "no temporary file"; // such as a failing random source
        return false;
    }
}

bool CFtpConnection::GetSftpFile(const std::string& remote, const std::string& local)
{
    std::string& cause = m_sftp->Cause();
    cause.clear();
    if (!IsSafeFtpText(remote) || !IsSafeLocalPath(local))
        return false;
    try {
        struct stat st;
        if (::lstat(local.c_str(), &st) == 0 || errno != ENOENT) {
            cause = SystemReason(EEXIST);
            return false; // never overwrite, not even through a dangling link
        }
        PartialDownload temp;
        if (!temp.Create(local)) {
            cause = SystemReason(errno);
            return false;
        }
        // The session hands over the data in pieces, and the lambda answers with Write's result
        // for each. Commit again waits for the whole download to be reported.
        const bool received =
            m_sftp->GetFile(remote, [&](const char* data, std::size_t size) { return temp.Write(data, size); });
        if (received && !temp.Commit(local)) {
            cause = SystemReason(errno);
            return false;
        }
        return received;
    } catch (...) {
        cause = "no temporary file";
        return false;
    }
}

bool CFtpConnection::PutFile(const std::string& local, const std::string& remote)
{
    // Opening the local file is the same work for both back ends, so only the place for the cause
    // differs.
    std::string& cause = m_sftp ? m_sftp->Cause() : m_impl->cause;
    cause.clear();
    if (!IsSafeLocalPath(local))
        return false;
    // Without blocking: a FIFO or a device is refused below instead of waited for.
    Fd file(::open(local.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    if (!file.IsOpen()) {
        cause = SystemReason(errno);
        return false;
    }
    // `file` has to stay open until this overload returns, since the upload reads from its
    // descriptor.
    return PutFile(file.Get(), remote);
}

bool CFtpConnection::PutFile(int fd, const std::string& remote)
{
    if (m_sftp)
        return m_sftp->PutFile(fd, remote);
    m_impl->cause.clear();
    if (!IsSafeFtpText(remote) || !m_impl->Usable())
        return false;
    struct stat st
    {};
    const bool known = ::fstat(fd, &st) == 0;
    // PutDescriptor reads with pread at growing offsets, which a pipe or a terminal cannot serve,
    // so anything but a regular file is refused before STOR is sent.
    if (!known || !S_ISREG(st.st_mode)) {
        m_impl->cause = known ? "not a regular file" : SystemReason(errno);
        return false;
    }
    try {
        return m_impl->PutDescriptor(fd, remote);
    } catch (...) {
        m_impl->cause = "out of memory";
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
            // FindNextFile returns whether another entry follows the one it has just stepped to,
            // so the entry is taken even when it returns false. With two entries it returns true,
            // then false, and both are stored.
            while (more) {
                more = find.FindNextFile();
                found.push_back(find.GetEntry());
            }
        }
        // Tells an empty listing from a failed one. `entries` is replaced only after this test, so
        // the caller's vector is unchanged on failure.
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
    if (m_sftp)
        return m_sftp->GetFileSize(name, size);
    m_impl->cause.clear();
    if (!IsSafeFtpText(name))
        return false;
    const std::optional<FtpReply> reply = m_impl->Exchange("SIZE", name);
    // Only a 213 reply carries a size. After another code `size` is left alone and the reply's
    // text stays as the cause.
    const std::optional<std::uint64_t> value =
        reply && reply->code == 213 ? ParseSizeReply(reply->text) : std::optional<std::uint64_t>();
    if (!value)
        return false;
    size = *value;
    m_impl->cause.clear();
    return true;
}

bool CFtpConnection::IsPassive() const
{
    return m_impl && m_impl->passive;
}

bool CFtpConnection::IsAlive() const
{
    // `dead` is set while talking to the server, so an FTP connection the server has quietly
    // closed still counts as alive until it is next used.
    return m_sftp ? m_sftp->IsAlive() : !m_impl->dead;
}

bool CFtpConnection::UsesMlsd() const
{
    // Looks at the stored FEAT answer and sends nothing, so it is false until Features() has been
    // asked.
    return m_impl && m_impl->features && m_impl->features->mlst;
}

std::string CFtpConnection::GetLastReply() const
{
    return m_sftp ? m_sftp->GetLastReply() : m_impl->cause;
}

} // namespace pelio
