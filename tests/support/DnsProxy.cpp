/*
 * Relays DNS messages between a client and a server on loopback, on one background thread that
 * polls a UDP socket, a TCP listener and a pipe. A request taken by OnDatagram or OnConnection
 * goes to the server through Forward, over the transport it came by, and the reply passes through
 * Spoil on its way back. Requests are handled in turn, so a slow server or client holds up the
 * next one. The destructor closes the pipe's write end and joins the thread before the members it
 * uses go away.
 */
#include "tests/support/DnsProxy.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <array>
#include <optional>

namespace pelio::test {

namespace {

constexpr int kServerWaitMs = 5000;
constexpr std::uint16_t kTsigType = 250;
constexpr std::uint8_t kOpcodeUpdate = 5;

sockaddr_in Loopback(std::uint16_t port)
{
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    return address;
}

// False on a time-out and on a poll error alike. A hang-up or socket error counts as ready, and
// the recv that follows then reports it without blocking.
bool Wait(int fd, short events, int ms)
{
    pollfd entry{fd, events, 0};
    return ::poll(&entry, 1, ms) == 1;
}

bool ReadAll(int fd, char* buffer, std::size_t size)
{
    for (std::size_t done = 0; done < size;) {
        // The limit applies to each wait, not to the whole message, so a peer that sends in small
        // pieces can take longer than 5000 ms in total.
        if (!Wait(fd, POLLIN, kServerWaitMs))
            return false;
        const ssize_t n = ::recv(fd, buffer + done, size - done, 0);
        if (n <= 0)
            return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

// One length-prefixed message of a TCP stream; empty when none came whole.
std::string ReadFramed(int fd)
{
    std::array<unsigned char, 2> length{};
    if (!ReadAll(fd, reinterpret_cast<char*>(length.data()), 2))
        return {};
    // The length is big-endian: bytes 0x01 0x2c give 300. A length of zero gives the same empty
    // string as a failed read.
    std::string message(static_cast<std::size_t>(length[0] << 8 | length[1]), '\0');
    return ReadAll(fd, message.data(), message.size()) ? message : std::string();
}

void WriteFramed(int fd, const std::string& message)
{
    std::string framed{static_cast<char>(message.size() >> 8), static_cast<char>(message.size() & 0xff)};
    framed += message;
    (void)::send(fd, framed.data(), framed.size(), MSG_NOSIGNAL);
}

std::uint16_t Get16(const std::string& m, std::size_t at)
{
    // Without the unsigned char casts a byte from 0x80 up could be sign-extended and spoil the
    // other half. The caller makes sure that at + 1 lies inside the message.
    return static_cast<std::uint16_t>(static_cast<unsigned char>(m[at]) << 8 | static_cast<unsigned char>(m[at + 1]));
}

// The offset past the name at `at`; none when the name runs past the message.
std::optional<std::size_t> SkipName(const std::string& m, std::size_t at)
{
    while (at < m.size()) {
        const auto length = static_cast<unsigned char>(m[at]);
        if (length == 0)
            return at + 1;
        // Two set top bits mark a compression pointer, which is two bytes long and ends the name,
        // so it need not be followed. The offset returned may lie past the message; callers check
        // it before they read there.
        if ((length & 0xc0) == 0xc0)
            return at + 2;
        at += 1 + length;
    }
    return std::nullopt;
}

// Where the message's last record starts, and where its data starts, when it is a TSIG record.
struct TsigAt
{
    std::size_t record = 0;
    std::size_t data = 0;
};
std::optional<TsigAt> FindTsig(const std::string& m)
{
    if (m.size() < 12)
        return std::nullopt;
    // The header takes 12 bytes; after its name, a question holds 4 more for type and class.
    std::size_t at = 12;
    for (std::uint16_t i = 0; i < Get16(m, 4); ++i) {
        const std::optional<std::size_t> end = SkipName(m, at);
        if (!end)
            return std::nullopt;
        at = *end + 4;
    }
    const int records = Get16(m, 6) + Get16(m, 8) + Get16(m, 10);
    TsigAt last;
    std::uint16_t type = 0;
    for (int i = 0; i < records; ++i) {
        last.record = at;
        const std::optional<std::size_t> end = SkipName(m, at);
        // Ten fixed bytes follow the name: type (2), class (2), TTL (4) and data length (2). With
        // a name ending at 40, the length is read at 48 and the data starts at 50; 16 bytes of
        // data put the next record at 66.
        if (!end || *end + 10 > m.size())
            return std::nullopt;
        type = Get16(m, *end);
        last.data = *end + 10;
        at = last.data + Get16(m, *end + 8);
    }
    // The type left over from the loop is that of the last record. Its data must also end inside
    // the message, which no later SkipName call has checked.
    if (records == 0 || type != kTsigType || at > m.size())
        return std::nullopt;
    return last;
}

} // namespace

DnsProxy::DnsProxy(std::uint16_t serverPort, Mode mode) : m_serverPort(serverPort), m_mode(mode)
{
    int pipe[2];
    if (::pipe2(pipe, O_CLOEXEC) != 0)
        return;
    m_wake[0] = UniqueFd(pipe[0]);
    m_wake[1] = UniqueFd(pipe[1]);
    // The system picks the UDP port; TCP takes the same one, else both try again.
    for (int attempt = 0; attempt < 20 && m_port == 0; ++attempt) {
        // A bound socket cannot move to another port, so each attempt starts with a new pair.
        m_udp = UniqueFd(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
        m_listener = UniqueFd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
        sockaddr_in address = Loopback(0);
        socklen_t length = sizeof address;
        // getsockname writes the port the system picked into address, which the TCP bind below
        // then uses.
        if (::bind(m_udp.Get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            ::getsockname(m_udp.Get(), reinterpret_cast<sockaddr*>(&address), &length) != 0)
            continue;
        if (::bind(m_listener.Get(), reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
            ::listen(m_listener.Get(), 8) == 0)
            m_port = ntohs(address.sin_port);
    }
    // The thread starts last, once the sockets and m_port have their final values. Without a port
    // there is no thread, and IsRunning() is false.
    if (m_port != 0)
        m_thread = std::thread([this] { Run(); });
}

DnsProxy::~DnsProxy()
{
    if (m_thread.joinable()) {
        m_wake[1].Reset(); // the end of the pipe wakes the thread
        // Waits for a request still in progress. A std::thread destroyed while joinable would end
        // the program.
        m_thread.join();
    }
}

void DnsProxy::Run()
{
    for (;;) {
        std::array<pollfd, 3> entries{pollfd{m_udp.Get(), POLLIN, 0}, pollfd{m_listener.Get(), POLLIN, 0},
                                      pollfd{m_wake[0].Get(), POLLIN, 0}};
        // Closing the write end reports POLLHUP, not POLLIN, so any event on the pipe counts. It
        // is tested before the sockets, so shutdown goes ahead of waiting requests.
        if (::poll(entries.data(), entries.size(), -1) < 0 || entries[2].revents != 0)
            return;
        if (entries[0].revents & POLLIN)
            OnDatagram();
        if (entries[1].revents & POLLIN)
            OnConnection();
    }
}

void DnsProxy::OnDatagram()
{
    std::array<char, 65535> buffer;
    sockaddr_in client{};
    socklen_t length = sizeof client;
    const ssize_t n =
        ::recvfrom(m_udp.Get(), buffer.data(), buffer.size(), 0, reinterpret_cast<sockaddr*>(&client), &length);
    if (n <= 0)
        return;
    ++m_udpRequests;
    if (m_mode == Mode::Silent)
        return;
    std::string reply = Forward(std::string(buffer.data(), static_cast<std::size_t>(n)), false);
    // Covers the empty result of a failed Forward as well, and makes the header bytes changed
    // below certain to exist.
    if (reply.size() < 12)
        return;
    const auto send = [&](const std::string& datagram) {
        (void)::sendto(m_udp.Get(), datagram.data(), datagram.size(), 0, reinterpret_cast<sockaddr*>(&client), length);
    };
    if (m_mode == Mode::ForgeFirst) {
        std::string stray = reply;
        // Byte 1 is the low half of the id. Even when 0xff wraps to 0x00 the id differs, as the
        // high half stays.
        stray[1] = static_cast<char>(stray[1] + 1); // another id
        send(stray);
        send("no DNS message");
    }
    if (m_mode == Mode::TruncateUdp || m_mode == Mode::SilentTcp)
        reply[2] = static_cast<char>(reply[2] | 0x02);
    send(Spoil(std::move(reply)));
}

void DnsProxy::OnConnection()
{
    UniqueFd connection(::accept4(m_listener.Get(), nullptr, nullptr, SOCK_CLOEXEC));
    if (!connection.IsOpen())
        return;
    ++m_tcpRequests;
    if (m_mode == Mode::Silent || m_mode == Mode::SilentTcp) {
        // Keeping the descriptor holds the connection open until the proxy is destroyed, so the
        // client waits instead of seeing it close.
        m_silent.push_back(std::move(connection));
        return;
    }
    const std::string request = ReadFramed(connection.Get());
    if (request.empty())
        return;
    const std::string reply = Forward(request, true);
    if (!reply.empty())
        WriteFramed(connection.Get(), Spoil(reply));
}

std::string DnsProxy::Forward(const std::string& request, bool tcp) const
{
    // A new socket for each request keeps a late UDP reply from being taken for the answer to the
    // next one. Once connected, the UDP socket receives datagrams from the server's address only.
    const UniqueFd fd(::socket(AF_INET, (tcp ? SOCK_STREAM : SOCK_DGRAM) | SOCK_CLOEXEC, 0));
    const sockaddr_in server = Loopback(m_serverPort);
    if (!fd.IsOpen() || ::connect(fd.Get(), reinterpret_cast<const sockaddr*>(&server), sizeof server) != 0)
        return {};
    if (tcp) {
        WriteFramed(fd.Get(), request);
        return ReadFramed(fd.Get());
    }
    (void)::send(fd.Get(), request.data(), request.size(), MSG_NOSIGNAL);
    if (!Wait(fd.Get(), POLLIN, kServerWaitMs))
        return {};
    std::array<char, 65535> buffer;
    const ssize_t n = ::recv(fd.Get(), buffer.data(), buffer.size(), 0);
    return n > 0 ? std::string(buffer.data(), static_cast<std::size_t>(n)) : std::string();
}

std::string DnsProxy::Spoil(std::string reply) const
{
    // The opcode is bits 3 to 6 of the third byte: 0xa8 shifted right by 3 is 0x15, and masked it
    // is 5, an UPDATE.
    const bool update = reply.size() >= 12 && ((static_cast<unsigned char>(reply[2]) >> 3) & 0x0f) == kOpcodeUpdate;
    if (!update || (m_mode != Mode::StripTsig && m_mode != Mode::CorruptMac))
        return reply;
    const std::optional<TsigAt> tsig = FindTsig(reply);
    if (!tsig)
        return reply;
    if (m_mode == Mode::StripTsig) {
        // TSIG is the last record, so cutting at its start leaves the others whole. The additional
        // count must drop by one, or a parser would look for a record that is gone.
        reply.resize(tsig->record);
        const std::uint16_t additional = static_cast<std::uint16_t>(Get16(reply, 10) - 1);
        reply[10] = static_cast<char>(additional >> 8);
        reply[11] = static_cast<char>(additional & 0xff);
        return reply;
    }
    // algorithm name, time signed (6), fudge (2), MAC size (2), MAC
    const std::optional<std::size_t> algorithmEnd = SkipName(reply, tsig->data);
    // The 6, 2 and 2 bytes before the MAC make the offset 10. Flipping one bit always changes the
    // byte and keeps the message length.
    if (algorithmEnd && *algorithmEnd + 10 < reply.size())
        reply[*algorithmEnd + 10] = static_cast<char>(reply[*algorithmEnd + 10] ^ 0x01);
    return reply;
}

} // namespace pelio::test
