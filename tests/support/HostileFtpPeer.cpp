/*
 * Plays the server side of FTP over loopback sockets and bends chosen steps of the dialogue
 * according to the mode. The constructor opens the listener and starts an accepting thread, which
 * gives each control connection a thread of its own; that thread reads a command, records it,
 * answers it and goes on until a step fails or ends the session. Transfers use the data connection
 * prepared by an earlier EPSV, PASV, EPRT or PORT. One mutex guards the files, command log,
 * descriptors and thread list. The poll waits also watch an eventfd, which the destructor signals
 * before it joins the threads and closes the sockets.
 */
#include "tests/support/HostileFtpPeer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>

namespace pelio::test {

namespace {

// Applies to each single wait, not to a whole transfer: a client that keeps making progress can
// take longer in total.
constexpr int kWaitMs = 30000; // how long the peer waits for its client's next step

// Lets Session match commands whatever their case. The cast to unsigned char matters because
// toupper is undefined for negative values other than EOF, which a plain char can hold.
std::string Upper(std::string text)
{
    for (char& c : text)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

// Port in host byte order that the system gave a socket bound to port 0. A result of 0 means
// failure, which IsListening() reads as not listening.
std::uint16_t LocalPort(int fd)
{
    sockaddr_in address{};
    socklen_t length = sizeof address;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        return 0;
    return ntohs(address.sin_port);
}

// One Unix-style LIST entry, CRLF included. Everything but the name takes 41 bytes, which
// ServeListing measures with an empty name to pad entries to a width.
std::string ListLine(const std::string& name)
{
    return "-rw-r--r-- 1 owner group 5 Jan 01 2020 " + name + "\r\n";
}

} // namespace

HostileFtpPeer::HostileFtpPeer(Mode mode, std::size_t listLineWidth) : m_mode(mode), m_lineWidth(listLineWidth)
{
    // The eventfd has to exist before any thread starts, since the waits poll it. If either
    // descriptor fails, m_port stays 0 and no thread is started, so IsListening() tells the test.
    m_wakeFd = ::eventfd(0, EFD_CLOEXEC);
    m_listenFd = Listen("127.0.0.1", 0);
    if (m_wakeFd < 0 || m_listenFd < 0)
        return;
    m_port = LocalPort(m_listenFd);
    m_acceptor = std::thread([this] { Serve(); });
}

HostileFtpPeer::~HostileFtpPeer()
{
    // The eventfd is written once and never read, so it stays readable: waits already running
    // return, and so does every later one.
    if (m_wakeFd >= 0) {
        const std::uint64_t one = 1;
        [[maybe_unused]] const ssize_t n = ::write(m_wakeFd, &one, sizeof one);
    }
    // The acceptor goes first, so that it can add no session once the list is swapped out below.
    if (m_acceptor.joinable())
        m_acceptor.join();
    std::vector<std::thread> threads;
    {
        // The threads are taken out under the lock but joined without it, because sessions lock
        // m_mutex themselves and a join that held it could wait for ever.
        std::lock_guard lock(m_mutex);
        threads.swap(m_threads);
    }
    for (std::thread& t : threads)
        t.join();
    // Sockets are closed only after the joins, so that a joined thread cannot have used a
    // descriptor number already closed or given to something else.
    for (int fd : m_fds)
        ::close(fd);
    if (m_wakeFd >= 0)
        ::close(m_wakeFd);
}

std::string HostileFtpPeer::Commands() const
{
    std::lock_guard lock(m_mutex);
    return m_commands;
}

// Takes m_mutex, which is not recursive, so callers must not hold it.
void HostileFtpPeer::Track(int fd)
{
    std::lock_guard lock(m_mutex);
    m_fds.push_back(fd);
}

void HostileFtpPeer::CloseNow(int fd)
{
    {
        // Forgotten before it is closed: once closed, the number can be handed to another thread's
        // new socket, and erasing it then would drop that socket from the list. Left in, it would
        // be closed again by the destructor.
        std::lock_guard lock(m_mutex);
        std::erase(m_fds, fd);
    }
    ::close(fd);
}

std::optional<std::string> HostileFtpPeer::File(const std::string& name) const
{
    // The caller gets a copy made under the lock, so a session that replaces or erases the file
    // later does not disturb it.
    std::lock_guard lock(m_mutex);
    const auto found = m_files.find(name);
    return found == m_files.end() ? std::nullopt : std::optional<std::string>(found->second);
}

void HostileFtpPeer::PutFile(const std::string& name, std::string bytes)
{
    std::lock_guard lock(m_mutex);
    m_files[name] = std::move(bytes);
}

// With port 0 the system picks a free port, which the caller then learns through LocalPort().
int HostileFtpPeer::Listen(const char* host, std::uint16_t port, int backlog)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    // Tracked before bind and listen can fail, so the destructor closes the socket on the error
    // path too.
    Track(fd);
    const int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    ::inet_pton(AF_INET, host, &address.sin_addr);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, backlog) != 0)
        return -1;
    return fd;
}

int HostileFtpPeer::FullListener()
{
    // A backlog of 0 holds one connection not yet accepted: with it taken, SYNs are dropped.
    const int listener = Listen("127.0.0.1", 0, 0);
    // The connecting socket is tracked and left open, and nobody accepts it, so the one place in
    // the queue stays taken.
    if (listener < 0 || ConnectFrom("127.0.0.1", "127.0.0.1", LocalPort(listener)) < 0)
        return -1;
    return listener;
}

// True when `fd` has something to report, which includes errors and hang-ups, as poll gives those
// unasked; the recv or send that follows then meets them. A stop wins even when `fd` is ready as
// well. A timeout of -1 waits without limit.
bool HostileFtpPeer::WaitFor(int fd, short events, int timeoutMs) const
{
    for (;;) {
        pollfd entries[2] = {{fd, events, 0}, {m_wakeFd, POLLIN, 0}};
        const int ready = ::poll(entries, 2, timeoutMs);
        if (ready < 0 && errno == EINTR)
            continue;
        return ready > 0 && entries[1].revents == 0;
    }
}

// Sleeps by polling only the eventfd: running into the timeout is the success case, and a stop
// cuts the sleep short.
bool HostileFtpPeer::Pause(int ms) const
{
    pollfd wake{m_wakeFd, POLLIN, 0};
    return ::poll(&wake, 1, ms) == 0;
}

int HostileFtpPeer::AcceptOne(int listener)
{
    if (listener < 0 || !WaitFor(listener, POLLIN, kWaitMs))
        return -1;
    const int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd >= 0)
        Track(fd);
    return fd;
}

int HostileFtpPeer::ConnectFrom(const char* source, const std::string& host, std::uint16_t port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    Track(fd);
    sockaddr_in from{};
    from.sin_family = AF_INET;
    ::inet_pton(AF_INET, source, &from.sin_addr);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    ::inet_pton(AF_INET, host.c_str(), &to.sin_addr);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from) != 0 ||
        ::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0)
        return -1;
    return fd;
}

// Sends all of `data` or returns false. MSG_DONTWAIT keeps a full socket buffer from blocking in
// send, where the eventfd could not interrupt it; the wait is done in WaitFor instead.
// MSG_NOSIGNAL turns a closed peer into an error rather than a SIGPIPE that would end the test
// process.
bool HostileFtpPeer::Send(int fd, std::string_view data)
{
    while (!data.empty()) {
        const ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            data.remove_prefix(static_cast<std::size_t>(n));
        } else if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
            if (!WaitFor(fd, POLLOUT, kWaitMs))
                return false;
        } else {
            return false;
        }
    }
    return true;
}

// Reads byte by byte so that nothing after the LF is taken from the socket, which leaves the next
// command for the next call. The line comes back without its CR LF; an end of stream before the LF
// gives false, even if some bytes had come.
bool HostileFtpPeer::ReadLine(int fd, std::string& line)
{
    line.clear();
    char c = 0;
    while (WaitFor(fd, POLLIN, kWaitMs) && ::recv(fd, &c, 1, 0) == 1) {
        if (c == '\n') {
            if (!line.empty() && line.back() == '\r')
                line.pop_back();
            return true;
        }
        line += c;
    }
    return false;
}

// Runs on the acceptor thread until the destructor signals the eventfd, with no limit on the time
// between clients.
void HostileFtpPeer::Serve()
{
    while (WaitFor(m_listenFd, POLLIN, -1)) {
        const int fd = ::accept4(m_listenFd, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0)
            continue;
        Track(fd);
        ++m_connections;
        // Locked only after Track(), which takes the same mutex. When the session returns, its
        // socket is shut down rather than closed: the client sees the end at once, while the
        // number stays reserved until the destructor.
        std::lock_guard lock(m_mutex);
        m_threads.emplace_back([this, fd] {
            Session(fd);
            ::shutdown(fd, SHUT_RDWR);
        });
    }
}

// Returning from here is how a mode hangs up, since Serve() shuts the socket down afterwards.
void HostileFtpPeer::Session(int fd)
{
    if (m_mode == Mode::Silent) {
        // Input is read and dropped so that the client's close is noticed; without that only a
        // stop would end the session.
        while (WaitFor(fd, POLLIN, -1)) {
            char buffer[256];
            if (::recv(fd, buffer, sizeof buffer, 0) <= 0)
                return;
        }
        return;
    }
    if (m_mode == Mode::CutGreeting) {
        // The hyphen opens a multi-line reply that needs a final "220 " line, which never comes.
        Send(fd, "220-hello\r\n");
        return;
    }
    if (!Send(fd, m_mode == Mode::OpenGreeting ? "230 Welcome, no login needed\r\n" : "220 hostile peer\r\n"))
        return;
    // State carried from one command to the next. EPSV or PASV sets the listener, and the next
    // transfer uses it up; EPRT or PORT sets the active address; RNFR leaves a name for RNTO.
    int passiveListener = -1;
    std::string activeHost;
    std::uint16_t activePort = 0;
    std::string renameFrom;
    // A mode can replace this text for one ABOR, after which it goes back to this default.
    std::string abortReply = "225 No transfer to abort\r\n";
    // The data connection of a transfer after its 150 (`started`), in the mode the client chose;
    // -1 when there is none, with the replies that say so sent (`ok` false when they could not go).
    const auto openData = [&](const char* started, bool& ok) {
        // A waiting passive listener takes precedence over an address given earlier by EPRT or
        // PORT.
        const bool active = passiveListener < 0 && activePort != 0;
        if (active && m_mode == Mode::ActiveRefusedAtOnce) {
            activePort = 0;
            ok = Send(fd, "425 Can't open data connection.\r\n");
            return -1;
        }
        if (!Send(fd, started)) {
            ok = false;
            return -1;
        }
        int data = -1;
        if (passiveListener >= 0) {
            data = AcceptOne(passiveListener);
            // Each passive listener serves one transfer, so the next one needs a new EPSV or PASV.
            passiveListener = -1;
        } else if (active && m_mode == Mode::ActiveRefused) {
            activePort = 0;
            // The pause lets the 150 reach the client ahead of the 425, so that it can already be
            // waiting for the connection.
            ok = Pause(100) && Send(fd, "425 Cannot open data connection\r\n");
            return -1;
        } else if (active && m_mode == Mode::ActiveNeverConnects) {
            activePort = 0;
            abortReply = "426 No data connection; transfer aborted\r\n226 ABOR successful\r\n";
            return -1; // the client's ABOR ends it
        } else if (active) {
            // The foreign connection delivers an entry named "evil.txt", while the proper listing
            // holds "good.txt", so the names a client reports show which connection it read. The
            // 200 ms pause puts the foreign one first in line.
            if (m_mode == Mode::ForeignActive) {
                const int foreign = ConnectFrom("127.0.0.2", activeHost, activePort);
                if (foreign >= 0) {
                    Send(foreign, ListLine("evil.txt"));
                    ::shutdown(foreign, SHUT_RDWR);
                }
                if (!Pause(200)) {
                    ok = false;
                    return -1;
                }
            }
            data = ConnectFrom("127.0.0.1", activeHost, activePort);
        }
        // Also reached when no EPSV, PASV, EPRT or PORT came before the transfer. If the 425 gets
        // through, `ok` stays true and the session goes on.
        if (data < 0)
            ok = Send(fd, "425 No data connection\r\n");
        return data;
    };
    std::string line;
    while (ReadLine(fd, line)) {
        {
            // Recorded before any answer goes out, so a test that has seen the reply finds the
            // command in Commands(). The lock is released at once, as the handlers below lock
            // again.
            std::lock_guard lock(m_mutex);
            m_commands += line + "\n";
        }
        const std::size_t space = line.find(' ');
        // Without a space, find gives npos and substr takes the whole line. Only the first space
        // separates, so "STOR a b.txt" yields the name "a b.txt".
        const std::string command = Upper(line.substr(0, space));
        const std::string arg = space == std::string::npos ? std::string() : line.substr(space + 1);
        if (m_mode == Mode::SlowReplies && command != "USER" && command != "PASS" && command != "TYPE" && !Pause(1500))
            return;
        // Handlers set this to false when the control connection can no longer be used, and the
        // check at the end of the loop then ends the session.
        bool ok = true;
        if (command == "USER") {
            ok = Send(fd, m_mode == Mode::OpenGreeting ? "503 Already logged in\r\n" : "331 Password required\r\n");
        } else if (command == "PASS") {
            ok = Send(fd, "230 Logged in\r\n");
        } else if (command == "TYPE" && m_mode == Mode::IdleFarewell) {
            if (Send(fd, "200 OK\r\n") && Pause(200))
                Send(fd, "421 Timeout.\r\n");
            return;
        } else if (command == "CWD" && m_mode == Mode::StrayReply) {
            // Both replies go in one send, so the second can already be in the client's buffer
            // when it handles the first. A client that keeps it would take "250 stray" as the
            // answer to its next command.
            ok = Send(fd, "550 No such folder\r\n250 stray\r\n");
        } else if (command == "TYPE" || command == "CWD") {
            ok = Send(fd, "200 OK\r\n");
        } else if (command == "AUTH" && m_mode == Mode::SilentTls) {
            if (!Send(fd, "234 go ahead\r\n"))
                return;
            // The client's handshake bytes are swallowed unanswered, until it closes or the peer
            // stops.
            while (WaitFor(fd, POLLIN, -1)) {
                char buffer[256];
                if (::recv(fd, buffer, sizeof buffer, 0) <= 0)
                    return;
            }
            return;
        } else if (command == "AUTH") {
            ok = Send(fd, m_mode == Mode::TlsTrailer ? "234 go ahead\r\n230 sneaked in\r\n" : "502 not offered\r\n");
        } else if (command == "PWD") {
            ok = Send(fd, "257 \"/\" is the current directory\r\n");
        } else if (command == "FEAT") {
            ok = Send(fd, "211-Features:\r\n EPSV\r\n EPRT\r\n SIZE\r\n211 End\r\n");
        } else if (command == "QUIT") {
            Send(fd, "221 Bye\r\n");
            return;
        } else if (command == "NOOP") {
            ok = Send(fd, "200 NOOP ok\r\n");
        } else if (command == "ABOR") {
            ok = Send(fd, abortReply);
            abortReply = "225 No transfer to abort\r\n";
        } else if (command == "EPSV") {
            if (m_mode == Mode::ThirdPartyPassive) {
                ok = Send(fd, "500 EPSV not understood\r\n");
            } else if (m_mode == Mode::EpsvBusy) {
                ok = Send(fd, "425 busy\r\n");
            } else if (m_mode == Mode::Epsv314 || m_mode == Mode::Epsv200) {
                ok = Send(fd, m_mode == Mode::Epsv314 ? "314 weird\r\n" : "200 OK\r\n");
            } else if (m_mode == Mode::EpsvUnanswered) {
                // nothing said: the client gives up on this connection
            } else if (m_mode == Mode::EpsvSilentPort) {
                const int full = FullListener();
                ok = full >= 0 &&
                     Send(fd, "229 Entering Extended Passive Mode (|||" + std::to_string(LocalPort(full)) + "|)\r\n");
            } else if (m_mode == Mode::EpsvDeadPort) {
                // a port bound and let go again: a connection to it is refused
                const int closed = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
                sockaddr_in any{};
                any.sin_family = AF_INET;
                any.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
                ::bind(closed, reinterpret_cast<const sockaddr*>(&any), sizeof any);
                // Read while the socket is still open, as getsockname needs a valid descriptor.
                const std::uint16_t port = LocalPort(closed);
                ::close(closed);
                ok = Send(fd, "229 Entering Extended Passive Mode (|||" + std::to_string(port) + "|)\r\n");
            } else {
                // Listening starts before the port is announced, so the client can connect as soon
                // as it has the reply. Only the port is named; the client is left to use the
                // address of the control connection.
                passiveListener = Listen("127.0.0.1", 0);
                ok = Send(fd, "229 Entering Extended Passive Mode (|||" + std::to_string(LocalPort(passiveListener)) +
                                  "|)\r\n");
            }
        } else if (command == "PASV") {
            passiveListener = Listen("127.0.0.1", 0);
            const std::uint16_t port = LocalPort(passiveListener);
            const char* named = "127,0,0,1";
            if (m_mode == Mode::ThirdPartyPassive) {
                // the third party listens on the same port, and counts who comes
                const int third = Listen("127.0.0.2", port);
                std::lock_guard lock(m_mutex);
                m_threads.emplace_back([this, third] {
                    if (AcceptOne(third) >= 0)
                        ++m_thirdParty;
                });
                named = "127,0,0,2";
            }
            char reply[96];
            // PASV splits the port into two bytes: 50000 goes out as 195,80, since 195 * 256 + 80
            // = 50000.
            std::snprintf(reply, sizeof reply, "227 Entering Passive Mode (%s,%u,%u)\r\n", named, port >> 8,
                          port & 0xff);
            ok = Send(fd, reply);
        } else if ((command == "EPRT" || command == "PORT") && m_mode == Mode::ActivePortRefused) {
            ok = Send(fd, "501 Rejected data connection to foreign address.\r\n");
        } else if (command == "EPRT") {
            // |1|host|port|
            const char d = arg.empty() ? '|' : arg[0];
            const std::size_t a = arg.find(d, 1), b = arg.find(d, a + 1), c = arg.find(d, b + 1);
            if (a == std::string::npos || b == std::string::npos || c == std::string::npos) {
                ok = Send(fd, "501 Bad EPRT\r\n");
            } else {
                activeHost = arg.substr(a + 1, b - a - 1);
                activePort = static_cast<std::uint16_t>(std::stoul(arg.substr(b + 1, c - b - 1)));
                ok = Send(fd, "200 EPRT OK\r\n");
            }
        } else if (command == "PORT") {
            unsigned h[6] = {};
            if (std::sscanf(arg.c_str(), "%u,%u,%u,%u,%u,%u", &h[0], &h[1], &h[2], &h[3], &h[4], &h[5]) != 6) {
                ok = Send(fd, "501 Bad PORT\r\n");
            } else {
                activeHost = std::to_string(h[0]) + "." + std::to_string(h[1]) + "." + std::to_string(h[2]) + "." +
                             std::to_string(h[3]);
                // The reverse of the split in PASV: 195,80 becomes 195 * 256 + 80 = 50000.
                activePort = static_cast<std::uint16_t>(h[4] * 256 + h[5]);
                ok = Send(fd, "200 PORT OK\r\n");
            }
        } else if (command == "SIZE") {
            const std::optional<std::string> file = File(arg);
            ok = Send(fd, file ? "213 " + std::to_string(file->size()) + "\r\n" : "550 No such file\r\n");
        } else if (command == "MLST") {
            // every file is 0644, as SITE CHMOD leaves it
            const std::optional<std::string> file = File(arg);
            ok = Send(fd, file ? "250-Listing " + arg + "\r\n type=file;size=" + std::to_string(file->size()) +
                                     ";UNIX.mode=0644; " + arg + "\r\n250 End\r\n"
                               : "550 No such file\r\n");
        } else if (command == "SITE") {
            ok = Send(fd, "200 SITE CHMOD command successful\r\n");
        } else if (command == "RNFR") {
            // A name is remembered only if the file exists, so an empty renameFrom means there is
            // nothing to rename.
            renameFrom = File(arg) ? arg : std::string();
            ok = Send(fd, renameFrom.empty() ? "550 No such file\r\n" : "350 Go on\r\n");
        } else if (command == "RNTO") {
            // Looked up again because the file may have been deleted since RNFR. File() locks by
            // itself, so this has to come before the lock below.
            std::optional<std::string> file = renameFrom.empty() ? std::nullopt : File(renameFrom);
            if (file) {
                std::lock_guard lock(m_mutex);
                // Erasing before storing lets a file be renamed to its own name without being
                // lost.
                m_files.erase(renameFrom);
                m_files[arg] = std::move(*file);
            }
            renameFrom.clear();
            // Moving the bytes out leaves the optional engaged, so `file` still tells whether the
            // rename took place.
            ok = Send(fd, file ? "250 Renamed\r\n" : "503 RNFR first\r\n");
        } else if (command == "STOR") {
            const bool stalled = m_mode == Mode::StalledUpload || m_mode == Mode::StalledUploadQuiet;
            if ((m_mode == Mode::SlowUpload || stalled) && passiveListener >= 0) {
                // Set on the listener because accepted sockets inherit its buffer size. With
                // little room on this side, a client that sends faster than the peer reads is soon
                // held up.
                const int size = 32 * 1024; // the kernel doubles it: 64 KiB
                ::setsockopt(passiveListener, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
            }
            const int data = openData("150 Send it\r\n", ok);
            // With no data connection, `ok` tells the two cases apart: false means the control
            // connection is unusable and the session ends, true means the client has its reply or
            // is due to send ABOR.
            if (data < 0 && !ok)
                return;
            if (data < 0)
                continue;
            if (stalled) {
                ok = ServeStalledUpload(fd, data, arg, abortReply);
            } else {
                std::string bytes = ReceiveUpload(data);
                // Only a reset seen by recv counts here. CutUpload closes the connection itself
                // and leaves the end at None, so it takes the branch below, which keeps the few
                // bytes read and answers 226.
                if (m_uploadEnd == DataEnd::Reset) {
                    ok = Send(fd, "426 Connection reset; transfer aborted\r\n");
                } else {
                    if (m_mode != Mode::DroppedUpload)
                        PutFile(arg, std::move(bytes));
                    ok = Send(fd, "226 Stored\r\n");
                }
            }
        } else if (command == "LIST" || command == "NLST") {
            const int data = openData("150 Here it comes\r\n", ok);
            if (data < 0 && !ok)
                return;
            if (data < 0)
                continue;
            ServeListing(data);
            ::shutdown(data, SHUT_RDWR);
            ok = Send(fd, "226 Done\r\n");
        } else if (command == "MKD") {
            switch (m_mode) {
            case Mode::TrickledPreliminary:
                for (int i = 0; i < 80 && ok; ++i)
                    ok = Send(fd, "120 wait\r\n") && Pause(400); // at most 6 in a 2 s deadline, below the 8 allowed
                return;
            case Mode::ManyPreliminary:
                for (int i = 0; i < 9; ++i)
                    Send(fd, "120 wait\r\n");
                ok = Send(fd, "257 \"made\" created\r\n");
                break;
            case Mode::EndlessLine:
                ok = Send(fd, "257 ");
                // Ends only when Send() fails: the client has closed, has taken nothing for
                // kWaitMs, or the peer is stopping.
                while (ok)
                    ok = Send(fd, std::string(65536, 'a'));
                return;
            case Mode::EndlessReply: {
                ok = Send(fd, "257-made\r\n");
                std::string more;
                // Each line starts with a space, so none can pass for the closing "257 " line. One
                // block is 4096 * 7 = 28,672 bytes.
                for (int i = 0; i < 4096; ++i)
                    more += " more\r\n";
                while (ok)
                    ok = Send(fd, more);
                return;
            }
            default:
                ok = Send(fd, "257 \"made\" created\r\n");
            }
        } else if (command == "DELE") {
            if (m_mode == Mode::CutReply) {
                // Leaves before the erase below, so the file is still there although a 250 was
                // begun.
                Send(fd, "250-deleting\r\n");
                return;
            }
            {
                std::lock_guard lock(m_mutex);
                m_files.erase(arg);
            }
            // Sent whether or not the file existed.
            ok = Send(fd, "250 Deleted\r\n");
        } else {
            ok = Send(fd, "502 Not implemented\r\n");
        }
        if (!ok)
            return;
    }
}

std::string HostileFtpPeer::ReceiveUpload(int data)
{
    if (m_mode == Mode::SlowUpload) {
        const int size = 32 * 1024;
        ::setsockopt(data, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
    }
    std::string bytes;
    // For SlowUpload a piece is 1,048,576 / 64 = 16,384 bytes, and the pause after each is 1000 /
    // 64 = 15 ms in integer division, so 64 pieces take about a second. Changing either 64 alone
    // changes the rate.
    const std::size_t piece = m_mode == Mode::SlowUpload ? kSlowUploadRate / 64 : 64 * 1024;
    std::string buffer(m_mode == Mode::CutUpload ? 10 : piece, '\0');
    // Reset before the first read, so a test polling during this upload does not see the figures
    // of the one before.
    m_uploadEnd = DataEnd::None;
    m_uploaded = 0;
    while (WaitFor(data, POLLIN, kWaitMs)) {
        const ssize_t n = ::recv(data, buffer.data(), buffer.size(), 0);
        if (n <= 0) {
            // Zero is the client's orderly end; any error counts as a reset. A timeout or a stop
            // leaves None.
            m_uploadEnd = n == 0 ? DataEnd::Fin : DataEnd::Reset;
            break;
        }
        bytes.append(buffer.data(), static_cast<std::size_t>(n));
        m_uploaded = bytes.size();
        if (m_mode == Mode::CutUpload && bytes.size() >= 10)
            break;
        if (m_mode == Mode::SlowUpload && !Pause(1000 / 64))
            break;
    }
    if (m_mode == Mode::CutUpload)
        CloseNow(data); // the rest unread: the client's side gets a reset
    else
        ::shutdown(data, SHUT_RDWR);
    return bytes;
}

bool HostileFtpPeer::ServeStalledUpload(int control, int data, const std::string& name, std::string& abortReply)
{
    std::string bytes;
    std::string buffer(64 * 1024, '\0');
    m_uploadEnd = DataEnd::None;
    m_uploaded = 0;
    // Each read brings at most 64 KiB, so the total can pass kStallAfter by less than that. If the
    // client ends early with a FIN, recv reports it again in the loop further down.
    while (bytes.size() < kStallAfter && WaitFor(data, POLLIN, kWaitMs)) {
        const ssize_t n = ::recv(data, buffer.data(), buffer.size(), 0);
        if (n <= 0)
            break;
        bytes.append(buffer.data(), static_cast<std::size_t>(n));
        m_uploaded = bytes.size();
    }
    // Stalled: nothing read until the client ends the data connection (its FIN only shows here
    // once every byte before it is read, a reset at once) or says something on the control one.
    for (;;) {
        // POLLRDHUP is asked for rather than POLLIN, since unread upload bytes would make POLLIN
        // ready at once. A command on `control` is only noticed here, not read; Session() reads it
        // after this method returns.
        pollfd entries[3] = {{data, POLLRDHUP, 0}, {control, POLLIN, 0}, {m_wakeFd, POLLIN, 0}};
        const int ready = ::poll(entries, 3, kWaitMs);
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready <= 0 || entries[2].revents != 0)
            return false;
        break;
    }
    DataEnd end = DataEnd::None;
    // Drains what is still queued to learn how the client ended: a FIN shows as 0 after the last
    // byte, a reset as an error. These bytes join the file but not m_uploaded, which keeps the
    // count reached at the stall.
    while (end == DataEnd::None && WaitFor(data, POLLIN, kWaitMs)) {
        const ssize_t n = ::recv(data, buffer.data(), buffer.size(), 0);
        if (n > 0)
            bytes.append(buffer.data(), static_cast<std::size_t>(n));
        else if (n == 0)
            end = DataEnd::Fin;
        else if (errno != EINTR)
            end = DataEnd::Reset;
    }
    // Published before any reply is sent, so a test that has the client's result can already read
    // LastUploadEnd().
    m_uploadEnd = end;
    CloseNow(data);
    if (end == DataEnd::Fin) {
        PutFile(name, std::move(bytes)); // as real servers do: an orderly end is a whole file
        return Send(control, "226 Stored\r\n");
    }
    if (m_mode == Mode::StalledUploadQuiet) {
        // Changes Session()'s own variable through the reference. Returning true keeps the control
        // connection in use, so the client's ABOR is read next and gets this text.
        abortReply = "226 Abort successful\r\n";
        return true;
    }
    return Send(control, "426 Connection reset; transfer aborted\r\n");
}

void HostileFtpPeer::ServeListing(int data)
{
    if (m_mode == Mode::EndlessListing) {
        std::string chunk;
        const std::string start = ListLine("");
        for (int i = 0; chunk.size() < (1u << 20); ++i) {
            std::string name = "f" + std::to_string(i);
            // Pads the name so that the whole line is m_lineWidth bytes: at 64, "f0" grows to 64 -
            // 41 = 23 characters. If the width is too small for the bare name, max keeps the name
            // as it is instead of cutting it.
            name.resize(std::max(start.size() + name.size(), m_lineWidth) - start.size(), 'x');
            chunk += ListLine(name);
        }
        // The block of at least 1 MiB holds whole lines only, so repeating it never splits an
        // entry, though names recur from one block to the next.
        while (Send(data, chunk)) {
        }
        return;
    }
    if (m_mode == Mode::LongListingLine) {
        // Ordinary entries stand on both sides of the long one, so a test can see whether the
        // client goes on after it.
        Send(data, ListLine("good.txt") + ListLine(std::string(70000, 'n')) + ListLine("after.txt"));
        return;
    }
    Send(data, ListLine("good.txt"));
}

} // namespace pelio::test
