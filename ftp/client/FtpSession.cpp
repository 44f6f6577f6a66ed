#include "ftp/client/FtpSession.h"
#include "ftp/client/FtpControl.h"
#include "ftp/client/FtpListing.h"
#include "ftp/protocol/FtpListParser.h"

#include <sys/stat.h>

#include <cstdio>
#include <ctime>
#include <new>
#include <utility>
#include <vector>

namespace pelio {

using namespace socket_io;

namespace {

constexpr std::size_t kChunk = 1 << 20; // download buffer; large reads keep the system calls few

// A reply that says the server has no such command, as opposed to no such file.
bool IsNotImplemented(int code)
{
    return code == 500 || code == 501 || code == 502 || code == 504;
}

bool IsCreateRefusal(int code)
{
    return code == 550 || code == 553;
}

RemoteFacts FactsOf(const FtpEntry& entry)
{
    RemoteFacts facts;
    facts.exists = true;
    facts.size = entry.size;
    facts.mode = entry.mode;
    return facts;
}

} // namespace

FtpSession::FtpSession(std::unique_ptr<FtpControl> control) : m_control(std::move(control)) {}

FtpSession::~FtpSession()
{
    Close();
}

void FtpSession::Close()
{
    if (!m_control || m_control->dead)
        return;
    try {
        m_control->Exchange("QUIT");
    } catch (...) {
    }
    m_control->MarkDead({});
}

bool FtpSession::IsAlive() const
{
    return !m_control->dead;
}

std::string& FtpSession::Cause()
{
    return m_control->cause;
}

std::vector<std::string> FtpSession::TakeOwnNotices()
{
    return std::exchange(m_control->notices, {});
}

bool FtpSession::SetCurrentDirectory(const std::string& dir)
{
    // An empty name is no directory; a bare CWD would move some servers to the login folder
    // while the caller goes on believing the path it gave.
    if (dir.empty()) {
        m_control->cause = "no folder name";
        return false;
    }
    const bool ok = m_control->Command("CWD", dir);
    if (ok)
        m_control->currentDir = dir.front() == '/' ? dir : std::string();
    return ok;
}

bool FtpSession::GetCurrentDirectory(std::string& dir)
{
    const std::optional<FtpReply> reply = m_control->Exchange("PWD");
    if (!IsCompletion(reply))
        return false;
    const std::optional<std::string> path = ParsePwdPath(reply->text);
    if (!path)
        return false;
    dir = *path;
    m_control->currentDir = dir.empty() || dir.front() != '/' ? std::string() : dir;
    m_control->cause.clear();
    return true;
}

bool FtpSession::Remove(const std::string& name)
{
    return m_control->Command("DELE", name);
}

bool FtpSession::CreateDirectory(const std::string& name)
{
    return m_control->Command("MKD", name);
}

bool FtpSession::RemoveDirectory(const std::string& name)
{
    return m_control->Command("RMD", name);
}

// RNFR and RNTO go out together and their replies are read after: a server answers RNTO with 503
// where it refused RNFR, so the pair is in step either way and costs one round trip, not two.
RemoteFiles::Renamed FtpSession::Rename(const std::string& from, const std::string& to)
{
    FtpControl& c = *m_control;
    if (!c.Usable() || !c.InStep())
        return Renamed::Failed;
    const auto deadline = c.Deadline();
    if (!c.SendLine("RNFR", from, deadline) || !c.SendLine("RNTO", to, deadline))
        return Renamed::Failed;
    const std::optional<FtpReply> first = c.Exchange({});
    const std::optional<FtpReply> second = first && !c.dead ? c.Exchange({}) : std::nullopt;
    if (!first || !second || c.dead)
        return Renamed::Failed;
    if (first->code / 100 == 3 && second->code / 100 == 2) {
        c.cause.clear();
        return Renamed::Done;
    }
    c.cause = std::string(first->code / 100 != 3 ? first->LastLine() : second->LastLine());
    return Renamed::Refused;
}

RemoteFiles::Stored FtpSession::Store(int fd, const std::string& name, std::uint64_t& sent,
                                      std::optional<std::uint32_t> /*mode*/, std::optional<RemoteFacts>* /*facts*/)
{
    sent = 0;
    if (m_control->PutDescriptor(fd, name, &sent))
        return Stored::Whole;
    const int refused = m_control->dead ? 0 : m_control->refusedCode;
    if (IsCreateRefusal(refused))
        return Stored::Refused;
    return refused != 0 ? Stored::Declined : Stored::Failed;
}

std::optional<RemoteFacts> FtpSession::Query(const char* command, const std::string& name)
{
    bool& unknown = command[0] == 'M' ? m_noMlst : m_noStat;
    const std::optional<FtpReply> reply = m_control->Exchange(command, name);
    if (!reply || m_control->dead)
        return std::nullopt;
    if (IsNotImplemented(reply->code)) {
        unknown = true;
        return std::nullopt;
    }
    if (reply->code / 100 != 2)
        return RemoteFacts{}; // no such file (or none this user may see)
    const std::optional<FtpEntry> entry =
        command[0] == 'M' ? ParseMlstReply(reply->text) : ParseStatReply(reply->text, name, std::time(nullptr));
    if (entry)
        return FactsOf(*entry);
    if (command[0] == 'M') {
        unknown = true; // a reply without its facts line tells nothing
        return std::nullopt;
    }
    return RemoteFacts{}; // an empty listing: no such file
}

std::optional<RemoteFacts> FtpSession::Facts(const std::string& name, bool wantMode)
{
    // STAT's listing line gives the size and the access bits on every Unix server; MLST gives the
    // bits only where its facts include UNIX.mode, which not all do by default. So STAT first
    // where the bits are wanted, MLST first where only the size is.
    const bool mlstOffered = !m_control->features || m_control->features->mlst;
    std::optional<RemoteFacts> facts;
    const auto ask = [&](const char* command) {
        const bool skip = command[0] == 'M' ? (!mlstOffered || m_noMlst) : m_noStat;
        if (facts || skip || m_control->dead)
            return;
        facts = Query(command, name);
    };
    ask(wantMode ? "STAT" : "MLST");
    ask(wantMode ? "MLST" : "STAT");
    if (m_control->dead)
        return std::nullopt;
    if (facts)
        return facts;
    const std::optional<FtpReply> reply = m_control->Exchange("SIZE", name);
    if (!reply || m_control->dead || IsNotImplemented(reply->code))
        return std::nullopt;
    RemoteFacts sized;
    if (reply->code == 213) {
        sized.exists = true;
        sized.size = ParseSizeReply(reply->text);
        return sized;
    }
    // Refused: no such file, unless the server has no SIZE at all, as FEAT tells.
    const std::string refusal = m_control->cause;
    const std::optional<FtpFeatures> features = m_control->Features();
    if (!features || !features->size)
        return std::nullopt;
    m_control->cause = refusal;
    return sized;
}

bool FtpSession::SetMode(const std::string& name, std::uint32_t mode)
{
    char octal[8];
    std::snprintf(octal, sizeof octal, "%04o", mode & 07777u);
    return m_control->Command("SITE", std::string("CHMOD ") + octal + " " + name);
}

bool FtpSession::Get(const std::string& remote, const std::function<bool(const char*, std::size_t)>& write)
{
    if (!m_control->Usable())
        return false;
    return m_control->DataCommand("RETR", remote, [&](DataLink& data) {
        std::vector<char> buffer(kChunk);
        for (;;) {
            std::string reason;
            const ssize_t n = data.Receive(buffer.data(), buffer.size(), m_control->Deadline(), reason);
            if (n < 0)
                m_control->cause = reason;
            if (n <= 0)
                return n == 0;
            if (!write(buffer.data(), static_cast<std::size_t>(n))) {
                m_control->cause = SystemReason(errno);
                return false;
            }
        }
    });
}

std::unique_ptr<RemoteListing> FtpSession::List(const std::string& dir)
{
    if (!m_control->Usable())
        return nullptr;
    return FtpListing::Start(*m_control, dir);
}

bool FtpSession::IsPassive() const
{
    return m_control->passive;
}

bool FtpSession::UsesMlsd() const
{
    return m_control->features && m_control->features->mlst;
}

} // namespace pelio
