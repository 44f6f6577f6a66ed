/*
 * Plays scripts of SMTP steps to clients on a thread of its own, one connection at a time. Serve
 * accepts a client, adds its entries to the records and hands the socket to Play, which runs the
 * steps and stores what it reads through ReadInto. The records and the count of closed connections
 * are shared with the test's thread under m_mutex, and m_changed announces new and closed
 * connections. m_wakeFd is polled in every wait, so the destructor can end the thread wherever it
 * stands.
 */
#include "SmtpPeer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

namespace pelio::test {

std::vector<SmtpPeer::Step> SmtpPeer::Greeting(const std::string& reply)
{
    return {Send("220 mail.example ESMTP\r\n"), AwaitLine(), Send(reply), AwaitLine(),
            Send("221 2.0.0 Bye\r\n"),          Close()};
}

std::vector<SmtpPeer::Step> SmtpPeer::GreetingThenSilence(const std::string& reply)
{
    return {Send("220 mail.example ESMTP\r\n"), AwaitLine(), Send(reply)};
}

// Wraps the single script in a function that ignores the connection's number and returns a fresh
// copy each time.
SmtpPeer::SmtpPeer(std::vector<Step> script, Loopback on)
    : SmtpPeer(PerConnection([script = std::move(script)](std::size_t) { return script; }), on)
{}

SmtpPeer::SmtpPeer(PerConnection scripts, Loopback on) : m_scripts(std::move(scripts.scripts)), m_on(on)
{
    m_wakeFd = UniqueFd(::eventfd(0, EFD_CLOEXEC));
    const int family = on == Loopback::V6 ? AF_INET6 : AF_INET;
    UniqueFd fd(::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_storage address{};
    socklen_t length = 0;
    if (on == Loopback::V6) {
        auto* v6 = reinterpret_cast<sockaddr_in6*>(&address);
        v6->sin6_family = AF_INET6;
        v6->sin6_addr = in6addr_loopback;
        length = sizeof *v6;
    } else {
        auto* v4 = reinterpret_cast<sockaddr_in*>(&address);
        v4->sin_family = AF_INET;
        v4->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        length = sizeof *v4;
    }
    // The port was left at 0, so getsockname reads back the one the system picked. On a failure
    // m_listenFd stays closed and no thread starts, which is how IsListening comes to be false.
    if (!m_wakeFd.IsOpen() || !fd.IsOpen() || ::bind(fd.Get(), reinterpret_cast<sockaddr*>(&address), length) != 0 ||
        ::listen(fd.Get(), 16) != 0 || ::getsockname(fd.Get(), reinterpret_cast<sockaddr*>(&address), &length) != 0)
        return;
    m_listenFd = std::move(fd);
    m_port = ntohs(on == Loopback::V6 ? reinterpret_cast<sockaddr_in6*>(&address)->sin6_port
                                      : reinterpret_cast<sockaddr_in*>(&address)->sin_port);
    // Started last, because Serve uses both descriptors from its first wait.
    m_thread = std::thread([this] { Serve(); });
}

SmtpPeer::~SmtpPeer()
{
    // Nothing reads the eventfd, so it stays readable after this one write and ends later polls as
    // well as the current one. The join must come before the members the thread uses are
    // destroyed.
    if (m_wakeFd.IsOpen()) {
        const std::uint64_t one = 1;
        [[maybe_unused]] const ssize_t written = ::write(m_wakeFd.Get(), &one, sizeof one);
    }
    if (m_thread.joinable())
        m_thread.join();
}

std::string SmtpPeer::Trace() const
{
    return (m_on == Loopback::V6 ? "[::1]:" : "127.0.0.1:") + std::to_string(m_port);
}

bool SmtpPeer::SawQuit(std::size_t index) const
{
    std::lock_guard lock(m_mutex);
    if (index >= m_received.size())
        return false;
    const std::string& text = m_received[index];
    // QUIT must begin the text or follow a LF: "HELO a\r\nQUIT\r\n" counts, "NOQUIT\r\n" does not.
    return text.rfind("QUIT\r\n", 0) == 0 || text.find("\nQUIT\r\n") != std::string::npos;
}

bool SmtpPeer::Pregreeted(std::size_t index) const
{
    std::lock_guard lock(m_mutex);
    return index < m_pregreeted.size() && m_pregreeted[index];
}

std::vector<std::string> SmtpPeer::Received() const
{
    std::lock_guard lock(m_mutex);
    return m_received;
}

int SmtpPeer::Connections() const
{
    std::lock_guard lock(m_mutex);
    return static_cast<int>(m_received.size());
}

bool SmtpPeer::WaitForClosedConnections(int count, std::chrono::milliseconds timeout) const
{
    std::unique_lock lock(m_mutex);
    // Returns at once when enough connections have closed already.
    return m_changed.wait_for(lock, timeout, [&] { return m_closed >= count; });
}

void SmtpPeer::Serve()
{
    while (WaitReadable(m_listenFd.Get(), -1)) {
        UniqueFd fd(::accept4(m_listenFd.Get(), nullptr, nullptr, SOCK_CLOEXEC));
        if (!fd.IsOpen())
            continue;
        std::size_t index;
        {
            // Both vectors grow together before Play starts, so `index` is valid in each of them
            // for the whole connection.
            std::lock_guard lock(m_mutex);
            index = m_received.size();
            m_received.emplace_back();
            m_pregreeted.push_back(false);
            m_changed.notify_all();
        }
        Play(fd.Get(), index);
        // Closed before the count rises, so whoever WaitForClosedConnections wakes finds the
        // socket already closed.
        fd.Reset();
        std::lock_guard lock(m_mutex);
        ++m_closed;
        m_changed.notify_all();
    }
}

void SmtpPeer::Play(int fd, std::size_t index)
{
    for (const Step& step : m_scripts(index)) {
        switch (step.kind) {
        case Step::Kind::Send:
            ::send(fd, step.text.data(), step.text.size(), MSG_NOSIGNAL);
            break;
        case Step::Kind::AwaitLine: {
            std::size_t seen;
            {
                // Only a LF that arrives after this step begins ends it; the search starts behind
                // the bytes recorded earlier.
                std::lock_guard lock(m_mutex);
                seen = m_received[index].size();
            }
            for (;;) {
                {
                    // The lock covers only the search, so Received and the other readers are not
                    // held up while the peer waits for the client.
                    std::lock_guard lock(m_mutex);
                    if (m_received[index].find('\n', seen) != std::string::npos)
                        break;
                }
                if (!WaitReadable(fd, -1) || !ReadInto(fd, index))
                    return;
            }
            break;
        }
        case Step::Kind::Pause: {
            // Only the eventfd is polled: what the client sends meanwhile stays in the socket for
            // a later step. A result of 0 means the pause ran its full time.
            pollfd wake{m_wakeFd.Get(), POLLIN, 0};
            if (::poll(&wake, 1, static_cast<int>(step.pause.count())) != 0)
                return;
            break;
        }
        case Step::Kind::Quiet: {
            pollfd entries[2] = {{fd, POLLIN, 0}, {m_wakeFd.Get(), POLLIN, 0}};
            const int ready = ::poll(entries, 2, static_cast<int>(step.pause.count()));
            if (ready > 0 && entries[0].revents != 0 && ReadInto(fd, index)) { // bytes, not a close
                {
                    std::lock_guard lock(m_mutex);
                    m_pregreeted[index] = true;
                }
                const std::string refusal = "521 5.5.1 Protocol error\r\n";
                ::send(fd, refusal.data(), refusal.size(), MSG_NOSIGNAL);
            }
            if (ready != 0)
                return; // turned away, or the peer is stopping
            break;
        }
        case Step::Kind::Close:
            return;
        }
    }
    // The script has ended: record whatever else arrives until the client closes.
    while (WaitReadable(fd, -1) && ReadInto(fd, index)) {
    }
}

bool SmtpPeer::WaitReadable(int fd, int timeoutMs) const
{
    for (;;) {
        pollfd entries[2] = {{fd, POLLIN, 0}, {m_wakeFd.Get(), POLLIN, 0}};
        const int ready = ::poll(entries, 2, timeoutMs);
        if (ready < 0 && errno == EINTR)
            continue;
        // The wake descriptor is looked at first, so a stop wins even when the client's bytes are
        // waiting.
        if (ready <= 0 || entries[1].revents != 0)
            return false;
        // A hangup or error counts as readable too; the recv or accept that follows reports it.
        return entries[0].revents != 0;
    }
}

bool SmtpPeer::ReadInto(int fd, std::size_t index)
{
    char buffer[4096];
    const ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
    if (got <= 0)
        return false;
    std::lock_guard lock(m_mutex);
    m_received[index].append(buffer, static_cast<std::size_t>(got));
    return true;
}

} // namespace pelio::test
