#include "platform/ftp_client.h"
#include "platform/net.h"

#include <Poco/Exception.h>
#include <Poco/Net/DialogSocket.h>
#include <Poco/Net/FTPClientSession.h>
#include <Poco/Net/NetException.h>
#include <Poco/Net/ServerSocket.h>
#include <Poco/Net/SocketAddress.h>
#include <Poco/Net/StreamSocket.h>

#include <arpa/inet.h>

#include <cctype>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <mutex>
#include <random>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace pelio {

namespace {

using Poco::Net::StreamSocket;

constexpr std::size_t kChunk = 1 << 20; // transfer buffer; large reads keep the system calls few
// Uploads go out in small pieces: the server starts reading the first of them while the next is
// read from the file, and the piece stays in the CPU's cache between read() and send(). Measured
// on loopback, 16 KiB pieces upload faster than 1 MiB ones (and than sendfile()).
constexpr std::size_t kUploadChunk = 16 << 10;

Poco::Timespan ToTimespan(std::chrono::milliseconds ms)
{
    return Poco::Timespan(static_cast<Poco::Timespan::TimeDiff>(ms.count()) * 1000);
}

bool IsPositivePreliminary(int status)
{
    return status / 100 == 1;
}
bool IsPositiveCompletion(int status)
{
    return status / 100 == 2;
}

// A peer that closes a connection must cost a failed call, not the process.
void IgnoreBrokenPipes()
{
    static std::once_flag once;
    std::call_once(once, [] { std::signal(SIGPIPE, SIG_IGN); });
}

// Poco's session with the gaps closed: every data connection, active or passive, is made with the
// session's time-out and keeps it for its reads and writes.
class PocoFtp : public Poco::Net::FTPClientSession
{
public:
    PocoFtp(const StreamSocket& control, Poco::Timespan timeout) : FTPClientSession(control, false)
    {
        setTimeout(timeout);
    }

    // Sends `command` with `arg` over a new data connection. A refusal comes back as the status.
    StreamSocket OpenData(const std::string& command, const std::string& arg, int& status)
    {
        std::string response;
        StreamSocket data;
        if (getPassive()) {
            const Poco::Net::SocketAddress address = sendPassiveCommand();
            try {
                data.connect(address, getTimeout());
            } catch (const Poco::Exception& e) {
                // No command is outstanding, so the control connection is still in step: a
                // refusal, not a lost connection (such as a server behind a NAT that announces
                // an address no one can reach).
                throw Poco::Net::FTPException("no data connection", e.displayText());
            }
            status = sendCommand(command, arg, response);
        } else {
            Poco::Net::ServerSocket listener(Poco::Net::SocketAddress(_pControlSocket->address().host(), 0), 1);
            sendPortCommand(listener.address());
            status = sendCommand(command, arg, response);
            if (!IsPositivePreliminary(status))
                return data;
            if (!listener.poll(getTimeout(), Poco::Net::Socket::SELECT_READ))
                throw Poco::TimeoutException("no data connection from the server");
            data = listener.acceptConnection();
        }
        data.setReceiveTimeout(getTimeout());
        data.setSendTimeout(getTimeout());
        return data;
    }

    // The reply that ends a transfer.
    int ReadReply()
    {
        std::string response;
        return _pControlSocket->receiveStatusMessage(response);
    }

    void CloseControl()
    {
        if (_pControlSocket)
            _pControlSocket->close();
    }
};

// The temporary file of a download, beside its target; removed unless linked into place.
class TempFile
{
public:
    ~TempFile()
    {
        if (m_fd >= 0)
            ::close(m_fd);
        if (!m_path.empty())
            ::unlink(m_path.c_str());
    }

    bool Create(const std::string& target)
    {
        const std::filesystem::path path(target);
        const std::string base = path.parent_path().empty() ? std::string(".") : path.parent_path().string();
        // the target's name, shortened so that the additions stay within a file name's limit
        const std::string stem = path.filename().string().substr(0, 200);
        std::random_device random;
        for (int attempt = 0; attempt < 16; ++attempt) {
            const std::string name = base + "/." + stem + "." + std::to_string(random()) + ".part";
            m_fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
            if (m_fd >= 0) {
                m_path = name;
                return true;
            }
            if (errno != EEXIST)
                return false;
        }
        return false;
    }

    bool Write(const char* data, std::size_t size)
    {
        while (size > 0) {
            const ssize_t n = ::write(m_fd, data, size);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                return false;
            data += n;
            size -= static_cast<std::size_t>(n);
        }
        return true;
    }

    // Puts the complete file at `target` without ever replacing what is there, even a file that
    // appeared during the transfer: link() refuses an existing name. Where the file system has no
    // hard links (FAT, some network shares), a rename that refuses to replace does the same.
    bool Commit(const std::string& target)
    {
        const int fd = m_fd;
        m_fd = -1;
        if (::close(fd) != 0)
            return false;
        if (::link(m_path.c_str(), target.c_str()) == 0)
            return true;
        if (errno != EPERM && errno != EOPNOTSUPP && errno != EMLINK)
            return false;
        if (::renameat2(AT_FDCWD, m_path.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) != 0)
            return false;
        m_path.clear(); // renamed into place: nothing left to remove
        return true;
    }

private:
    int m_fd = -1;
    std::string m_path;
};

// The control connection: the server's name is resolved by the bounded resolver (Poco's own lookup
// has no time limit), then its addresses are tried in the resolver's order, all within one
// time-out, so a name whose first address is unreachable still reaches the server. Nothing when
// the name did not resolve in time or no address answered.
std::optional<StreamSocket> ConnectControl(const FtpServerAddress& server, std::chrono::milliseconds timeout)
{
    const std::vector<ResolvedAddress> addresses = ResolveAddresses(server.host, timeout);
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (ResolvedAddress address : addresses) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            break;
        if (address.storage.ss_family == AF_INET6)
            reinterpret_cast<sockaddr_in6*>(&address.storage)->sin6_port = htons(server.port);
        else
            reinterpret_cast<sockaddr_in*>(&address.storage)->sin_port = htons(server.port);
        try {
            StreamSocket control;
            control.connect(
                Poco::Net::SocketAddress(reinterpret_cast<const sockaddr*>(&address.storage), address.length),
                ToTimespan(left));
            return control;
        } catch (const Poco::Exception&) {
            // refused, unreachable or timed out: the next address, while time is left
        }
    }
    return std::nullopt;
}

bool IsSafeLocalPath(const std::string& path)
{
    return !path.empty() && path.find('\0') == std::string::npos;
}

} // namespace

bool IsSafeFtpText(std::string_view text)
{
    return text.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos;
}

std::optional<FtpServerAddress> ParseFtpServer(std::string_view text)
{
    FtpServerAddress address;
    std::string_view portText;
    if (!text.empty() && text.front() == '[') {
        const std::size_t close = text.find(']');
        if (close == std::string_view::npos)
            return std::nullopt;
        address.host = std::string(text.substr(1, close - 1));
        const std::string_view rest = text.substr(close + 1);
        if (!rest.empty()) {
            if (rest.front() != ':')
                return std::nullopt;
            portText = rest.substr(1);
            if (portText.empty())
                return std::nullopt;
        }
    } else {
        std::size_t colon = text.find(':');
        if (colon != std::string_view::npos && text.find(':', colon + 1) != std::string_view::npos)
            colon = std::string_view::npos; // two colons or more: a bare IPv6 address, no port
        address.host = std::string(text.substr(0, colon));
        if (colon != std::string_view::npos) {
            portText = text.substr(colon + 1);
            if (portText.empty())
                return std::nullopt;
        }
    }
    if (address.host.empty() || !IsSafeFtpText(address.host) || address.host.find(' ') != std::string::npos)
        return std::nullopt;
    if (!portText.empty()) {
        unsigned long port = 0;
        for (char c : portText) {
            if (!std::isdigit(static_cast<unsigned char>(c)))
                return std::nullopt;
            port = port * 10 + static_cast<unsigned>(c - '0');
            if (port > 65535)
                return std::nullopt;
        }
        if (port == 0)
            return std::nullopt;
        address.port = static_cast<std::uint16_t>(port);
    }
    return address;
}

// ---------------------------------------------------------------------------------------------

struct CFtpConnection::Impl
{
    Impl(const StreamSocket& control, std::chrono::milliseconds timeout, bool passiveMode)
        : ftp(control, ToTimespan(timeout)), passive(passiveMode)
    {
        ftp.setPassive(passiveMode);
    }

    PocoFtp ftp;
    bool passive;
    bool broken = false;      // the control connection is lost or out of step: every call fails
    std::optional<bool> mlsd; // what FEAT said, asked once

    // After a time-out or a lost connection the replies can no longer be matched to commands.
    void MarkBroken()
    {
        broken = true;
        try {
            ftp.CloseControl();
        } catch (...) {
        }
    }

    // One command with its argument; true on a 2xx reply (or, with `intermediate`, a 3xx one).
    bool Command(const std::string& command, const std::string& arg, bool intermediate = false)
    {
        if (broken || !IsSafeFtpText(arg))
            return false;
        try {
            std::string response;
            const int status = ftp.sendCommand(command, arg, response);
            if (status == 421 || status <= 0)
                MarkBroken();
            return intermediate ? status / 100 == 3 : IsPositiveCompletion(status);
        } catch (...) {
            MarkBroken();
            return false;
        }
    }

    // Runs one data transfer: `transfer` moves the bytes over the data connection and tells whether
    // its own side went well; the server's closing reply must be positive too.
    template <class Transfer> bool DataCommand(const std::string& command, const std::string& arg, Transfer&& transfer)
    {
        if (broken || !IsSafeFtpText(arg))
            return false;
        StreamSocket data;
        try {
            int status = 0;
            data = ftp.OpenData(command, arg, status);
            if (!IsPositivePreliminary(status)) {
                if (status == 421 || status <= 0)
                    MarkBroken();
                return false;
            }
        } catch (const Poco::Net::FTPException&) {
            return false; // EPSV/PASV or EPRT/PORT refused, or no passive data connection: still in step
        } catch (...) {
            MarkBroken();
            return false;
        }
        bool ok = false;
        try {
            ok = transfer(data);
        } catch (...) {
            ok = false;
        }
        try {
            data.close();
            ok = IsPositiveCompletion(ftp.ReadReply()) && ok;
        } catch (...) {
            MarkBroken();
            return false;
        }
        return ok;
    }

    bool QueryMlsd()
    {
        if (!mlsd) {
            if (broken)
                return false;
            try {
                std::string response;
                const int status = ftp.sendCommand("FEAT", response);
                if (status == 421 || status <= 0)
                    MarkBroken();
                bool offered = false;
                if (IsPositiveCompletion(status)) {
                    for (std::size_t pos = 0; pos < response.size();) {
                        std::size_t end = response.find('\n', pos);
                        if (end == std::string::npos)
                            end = response.size();
                        std::string line = response.substr(pos, end - pos);
                        std::size_t first = line.find_first_not_of(' ');
                        if (first != std::string::npos && pos > 0) {
                            std::string word = line.substr(first, 4);
                            for (char& c : word)
                                c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
                            offered = offered || word == "MLST";
                        }
                        pos = end + 1;
                    }
                }
                mlsd = offered;
            } catch (...) {
                MarkBroken();
                return false;
            }
        }
        return *mlsd;
    }
};

CInternetSession::CInternetSession(std::string agent, std::chrono::milliseconds timeout)
    : m_agent(std::move(agent)), m_timeout(timeout)
{
    IgnoreBrokenPipes();
}

CInternetSession::~CInternetSession() = default;

std::unique_ptr<CFtpConnection> CInternetSession::GetFtpConnection(const std::string& server, const std::string& user,
                                                                   const std::string& password, bool passive)
{
    const std::optional<FtpServerAddress> address = ParseFtpServer(server);
    if (!address || !IsSafeFtpText(user) || !IsSafeFtpText(password))
        return nullptr;
    try {
        const Poco::Timespan timeout = ToTimespan(m_timeout);
        std::optional<StreamSocket> connected = ConnectControl(*address, m_timeout);
        if (!connected)
            return nullptr;
        StreamSocket control = *connected;
        control.setReceiveTimeout(timeout);
        control.setSendTimeout(timeout);
        control.setNoDelay(true);
        // The greeting is read here, under our time-out; Poco's own reading of it would wait its
        // fixed default.
        Poco::Net::DialogSocket greeting(control);
        std::string text;
        int status = 0;
        do {
            status = greeting.receiveStatusMessage(text);
        } while (IsPositivePreliminary(status));
        if (!IsPositiveCompletion(status))
            return nullptr;

        auto impl = std::make_unique<CFtpConnection::Impl>(control, m_timeout, passive);
        impl->ftp.login(user, password); // USER, PASS, then TYPE I
        return std::unique_ptr<CFtpConnection>(new CFtpConnection(std::move(impl)));
    } catch (...) {
        return nullptr;
    }
}

// ---------------------------------------------------------------------------------------------

CFtpConnection::CFtpConnection(std::unique_ptr<Impl> impl) : m_impl(std::move(impl)) {}

CFtpConnection::~CFtpConnection()
{
    Close();
}

void CFtpConnection::Close()
{
    if (!m_impl)
        return;
    try {
        if (m_impl->broken)
            m_impl->ftp.CloseControl();
        else
            m_impl->ftp.close(); // QUIT, then close
    } catch (...) {
    }
    m_impl->broken = true;
}

bool CFtpConnection::SetCurrentDirectory(const std::string& dir)
{
    // An empty name is no directory; a bare CWD would move some servers to the login folder
    // while the caller goes on believing the path it gave.
    if (dir.empty())
        return false;
    return m_impl->Command("CWD", dir);
}

bool CFtpConnection::GetCurrentDirectory(std::string& dir)
{
    if (m_impl->broken)
        return false;
    try {
        std::string response;
        const int status = m_impl->ftp.sendCommand("PWD", response);
        if (status == 421 || status <= 0)
            m_impl->MarkBroken();
        if (!IsPositiveCompletion(status))
            return false;
        // 257 "<path>" comment; a quote inside the path is doubled
        const std::size_t open = response.find('"');
        if (open == std::string::npos)
            return false;
        std::string path;
        for (std::size_t i = open + 1; i < response.size(); ++i) {
            if (response[i] == '"') {
                if (i + 1 < response.size() && response[i + 1] == '"') {
                    path += '"';
                    ++i;
                    continue;
                }
                dir = path;
                return true;
            }
            path += response[i];
        }
        return false;
    } catch (...) {
        m_impl->MarkBroken();
        return false;
    }
}

bool CFtpConnection::Remove(const std::string& name)
{
    return m_impl->Command("DELE", name);
}

bool CFtpConnection::Rename(const std::string& from, const std::string& to)
{
    if (!IsSafeFtpText(to))
        return false; // checked first, so a refused new name leaves no RNFR pending
    return m_impl->Command("RNFR", from, true) && m_impl->Command("RNTO", to);
}

bool CFtpConnection::CreateDirectory(const std::string& name)
{
    return m_impl->Command("MKD", name);
}

bool CFtpConnection::RemoveDirectory(const std::string& name)
{
    return m_impl->Command("RMD", name);
}

bool CFtpConnection::GetFile(const std::string& remote, const std::string& local)
{
    if (!IsSafeFtpText(remote) || !IsSafeLocalPath(local) || m_impl->broken)
        return false;
    struct stat st;
    if (::lstat(local.c_str(), &st) == 0 || errno != ENOENT)
        return false; // never overwrite, not even through a dangling link
    TempFile temp;
    if (!temp.Create(local))
        return false;
    const bool received = m_impl->DataCommand("RETR", remote, [&](StreamSocket& data) {
        std::vector<char> buffer(kChunk);
        for (;;) {
            const int n = data.receiveBytes(buffer.data(), static_cast<int>(buffer.size()));
            if (n <= 0)
                return n == 0;
            if (!temp.Write(buffer.data(), static_cast<std::size_t>(n)))
                return false;
        }
    });
    return received && temp.Commit(local);
}

bool CFtpConnection::PutFile(const std::string& local, const std::string& remote)
{
    if (!IsSafeFtpText(remote) || !IsSafeLocalPath(local) || m_impl->broken)
        return false;
    const int fd = ::open(local.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    struct Closer
    {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))
        return false;
    return m_impl->DataCommand("STOR", remote, [&](StreamSocket& data) {
        std::vector<char> buffer(kUploadChunk);
        for (;;) {
            const ssize_t n = ::read(fd, buffer.data(), buffer.size());
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0)
                return false;
            if (n == 0)
                return true;
            for (ssize_t sent = 0; sent < n;) {
                const int k = data.sendBytes(buffer.data() + sent, static_cast<int>(n - sent));
                if (k <= 0)
                    return false;
                sent += k;
            }
        }
    });
}

bool CFtpConnection::ListDirectory(const std::string& dir, std::vector<FtpEntry>& entries)
{
    if (!IsSafeFtpText(dir) || m_impl->broken)
        return false;
    const bool mlsd = m_impl->QueryMlsd();
    std::string text;
    const bool ok = m_impl->DataCommand(mlsd ? "MLSD" : "LIST", dir, [&](StreamSocket& data) {
        std::vector<char> buffer(1 << 16);
        for (;;) {
            const int n = data.receiveBytes(buffer.data(), static_cast<int>(buffer.size()));
            if (n <= 0)
                return n == 0;
            text.append(buffer.data(), static_cast<std::size_t>(n));
        }
    });
    if (!ok)
        return false;
    entries = ParseListing(text, mlsd, static_cast<std::int64_t>(std::time(nullptr)));
    return true;
}

bool CFtpConnection::IsPassive() const
{
    return m_impl->passive;
}

bool CFtpConnection::UsesMlsd() const
{
    return m_impl->mlsd.value_or(false);
}

// ---------------------------------------------------------------------------------------------

bool CFtpFileFind::FindFile(const std::string& name)
{
    m_entries.clear();
    m_next = 0;
    return m_connection->ListDirectory(name, m_entries) && !m_entries.empty();
}

bool CFtpFileFind::FindNextFile()
{
    if (m_next < m_entries.size())
        ++m_next;
    return m_next < m_entries.size();
}

void CFtpFileFind::Close()
{
    m_entries.clear();
    m_next = 0;
}

const FtpEntry& CFtpFileFind::Current() const
{
    static const FtpEntry none;
    return m_next >= 1 && m_next <= m_entries.size() ? m_entries[m_next - 1] : none;
}

} // namespace pelio
