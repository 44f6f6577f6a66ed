#include "ftp/client/PageReplace.h"
#include "ftp/client/FtpConnection.h"
#include "ftp/client/FtpControl.h"
#include "ftp/client/SftpSession.h"

#include <sys/stat.h>

#include <utility>

namespace pelio {

namespace {

constexpr std::size_t kMaxStem = 200;

bool IsCreateRefusal(int code)
{
    return code == 550 || code == 553;
}

// A reply that says the server has no such command, as opposed to no such file.
bool IsNotImplemented(int code)
{
    return code == 500 || code == 502 || code == 504;
}

} // namespace

PageReplace::PageReplace(CFtpConnection& connection)
    : m_control(connection.m_impl.get()), m_sftp(connection.m_sftp.get())
{}

std::string PageReplace::TempName(const std::string& target)
{
    const std::size_t slash = target.rfind('/');
    const std::string folder = slash == std::string::npos ? std::string() : target.substr(0, slash + 1);
    const std::string name = slash == std::string::npos ? target : target.substr(slash + 1);
    return folder + "." + name.substr(0, kMaxStem) + ".pelio.tmp";
}

bool PageReplace::Replace(int fd, const std::string& target)
{
    if (m_sftp) {
        // the same transaction over SFTP, the rename over the target by posix-rename where offered
        if (target.empty() || target.back() == '/' || !IsSafeFtpText(target)) {
            m_sftp->Cause() = "not a file name";
            return false;
        }
        try {
            return m_sftp->ReplaceFile(fd, target, TempName(target));
        } catch (...) {
            m_sftp->Cause() = "out of memory";
            return false;
        }
    }
    FtpControl& c = *m_control;
    c.cause.clear();
    if (target.empty() || target.back() == '/' || !IsSafeFtpText(target)) {
        c.cause = "not a file name";
        return false;
    }
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        c.cause = "not a regular file";
        return false;
    }
    if (!c.Usable())
        return false;
    try {
        const std::string temp = TempName(target);
        Stored stored = Store(fd, temp);
        if (stored == Stored::Refused && c.Command("DELE", temp))
            stored = Store(fd, temp); // a stale copy of ours that the server would not overwrite
        if (stored == Stored::Refused) {
            c.cause.clear();
            return Store(fd, target) == Stored::Whole; // straight over the target, never deleted first
        }
        if (stored == Stored::Whole && RenameOver(fd, temp, target)) {
            c.cause.clear();
            return true;
        }
        if (stored != Stored::Declined)
            Discard(temp);
        return false;
    } catch (...) {
        c.cause = "out of memory";
        return false;
    }
}

PageReplace::Stored PageReplace::Store(int fd, const std::string& name)
{
    std::uint64_t sent = 0;
    if (m_control->PutDescriptor(fd, name, &sent))
        return IsWhole(name, sent) ? Stored::Whole : Stored::Failed;
    if (IsCreateRefusal(m_control->refusedCode))
        return Stored::Refused;
    return m_control->refusedCode != 0 ? Stored::Declined : Stored::Failed;
}

bool PageReplace::IsWhole(const std::string& name, std::uint64_t sent)
{
    FtpControl& c = *m_control;
    if (c.features && !c.features->size)
        return true; // the server tells no sizes
    const std::optional<FtpReply> reply = c.Exchange("SIZE", name);
    if (!reply)
        return false;
    if (reply->code == 213) {
        const std::optional<std::uint64_t> size = ParseSizeReply(reply->text);
        if (size == sent)
            return true;
        c.cause = "the server holds " + (size ? std::to_string(*size) : std::string("an unreadable size of")) +
                  " bytes of the " + std::to_string(sent) + " sent";
        return false;
    }
    if (IsNotImplemented(reply->code))
        return true;
    // Refused: no such file, unless the server has no SIZE at all, as FEAT tells.
    const std::string refusal = c.cause;
    const std::optional<FtpFeatures> features = c.Features();
    if (features && !features->size)
        return true;
    c.cause = refusal;
    return false;
}

bool PageReplace::RenameOver(int fd, const std::string& temp, const std::string& target)
{
    FtpControl& c = *m_control;
    if (!c.Command("RNFR", temp, true))
        return false;
    const std::optional<FtpReply> reply = c.Exchange("RNTO", target);
    if (IsCompletion(reply))
        return true;
    if (!reply || c.dead || reply->code / 100 != 5)
        return false;
    // Refused over an existing file: the target goes, and the rename is made again.
    const std::string refusal = c.cause;
    if (!c.Command("DELE", target)) {
        c.cause = refusal;
        return false;
    }
    if (c.Command("RNFR", temp, true) && c.Command("RNTO", target))
        return true;
    // The target is gone: the page goes straight there rather than leave none.
    return !c.dead && Store(fd, target) == Stored::Whole;
}

void PageReplace::Discard(const std::string& temp)
{
    FtpControl& c = *m_control;
    if (c.dead)
        return; // left for the next publish, which overwrites it under the same name
    std::string cause = std::move(c.cause);
    c.Command("DELE", temp);
    c.cause = std::move(cause);
}

} // namespace pelio
