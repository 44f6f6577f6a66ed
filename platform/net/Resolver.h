// Host names, name resolution and TCP sockets for the address lookup (and name resolution for the
// FTP client), on POSIX calls.
//
// Every call that could block on the network takes a time limit; none throws. Addresses are IPv4
// (`in_addr`, network byte order) except those of ResolveAddresses(); ports are in network byte
// order where the name says `Net`.
// The functions are safe to call from any thread; a TcpSocket belongs to one thread at a time.
#pragma once

#include <netinet/in.h>
#include <sys/socket.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pelio {

// Lets another thread end a worker's blocking calls at once: Cancel() abandons a name lookup in
// flight and shuts down the socket of a TcpSocket given this object, from the cancelling thread;
// from then on every call given it fails at once, until Reset().
class NetCancel
{
public:
    void Cancel();
    void Reset();
    bool IsCancelled() const;

    // For the calls of this file: `abort` runs on Cancel(), or at once when already cancelled,
    // until Disarm(). One at a time.
    void Arm(std::function<void()> abort);
    void Disarm();

private:
    mutable std::mutex m_mutex;
    bool m_cancelled = false;
    std::function<void()> m_abort;
};

// The machine's own host name (gethostname into a 512-byte buffer); nothing on failure.
std::optional<std::string> OwnHostName();

// The first IPv4 address the resolver gives for `host` (a name or a dotted address). Nothing when
// the name does not resolve, the resolver has not answered within `timeout`, or `cancel` is
// cancelled before it answers.
std::optional<in_addr> ResolveFirstIpv4(const std::string& host, std::chrono::milliseconds timeout,
                                        NetCancel* cancel = nullptr);

// One address of a host, IPv4 or IPv6, in the form the socket calls take (port 0).
struct ResolvedAddress
{
    sockaddr_storage storage{};
    socklen_t length = 0;
};

// Every address the resolver gives for `host` (a name, a dotted IPv4 address or an IPv6 literal),
// IPv4 and IPv6 alike, in the resolver's order of preference. Empty when the name does not resolve
// or the resolver has not answered within `timeout`; `failure` (when given) then says which, as the
// system words it ("Name or service not known", "Connection timed out"). A `cancel` that is
// cancelled abandons the lookup at once, as for ResolveFirstIpv4().
std::vector<ResolvedAddress> ResolveAddresses(const std::string& host, std::chrono::milliseconds timeout,
                                              std::string* failure = nullptr, NetCancel* cancel = nullptr);

// Test hook: runs on the resolver's own thread before each lookup of the two functions above (an
// empty function: none). A hook that blocks stands for a resolver that does not answer.
void SetResolveHookForTesting(std::function<void(const std::string& host)> hook);

// The port of a service in the services database for any protocol, in network byte order.
std::optional<std::uint16_t> ServicePortNet(const char* name);

// One IPv4 TCP connection. Closed on destruction.
class TcpSocket
{
public:
    static constexpr std::size_t kMaxReceive = 511;

    TcpSocket() = default;
    ~TcpSocket();
    TcpSocket(const TcpSocket&) = delete;
    TcpSocket& operator=(const TcpSocket&) = delete;
    TcpSocket(TcpSocket&& other) noexcept;
    TcpSocket& operator=(TcpSocket&& other) noexcept;

    // Creates the socket (AF_INET, SOCK_STREAM). False when the system refuses one, or `cancel`
    // (kept until Close(); may be null) is cancelled. Cancelling it later shuts the socket down, so
    // a connect or receive in progress ends at once.
    bool Create(NetCancel* cancel = nullptr);
    // Connects within `timeout`; false on refusal, failure or time-out.
    bool Connect(in_addr address, std::uint16_t portNet, std::chrono::milliseconds timeout);
    // One send call of `data`, waiting at most `timeout` for room; false when not all was sent.
    bool Send(std::string_view data, std::chrono::milliseconds timeout);
    // One receive of at most kMaxReceive bytes, waiting at most `timeout`. Empty on failure,
    // time-out or a closed connection.
    std::string Receive(std::chrono::milliseconds timeout);
    void Close();
    bool IsOpen() const { return m_fd >= 0; }

private:
    int m_fd = -1;
    NetCancel* m_cancel = nullptr;
};

} // namespace pelio
