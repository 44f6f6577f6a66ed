/*
 * Sends a DNS request to a server's addresses until one settles it. Resolve() fills m_addresses;
 * Exchange() walks them and asks each over UDP, then over TCP if the answer or the request does
 * not fit. The Step that OverUdp() and OverTcp() return steers that walk, while the reply or the
 * cause gathers in one Outcome. All tries share the caller's deadline, and m_first carries the
 * address that answered into the next call.
 */
#include "dns/DnsTransport.h"

#include <sys/socket.h>

#include <algorithm>
#include <array>
#include <cerrno>

#include "platform/net/HostConnect.h"
#include "platform/net/Resolver.h"

namespace pelio {

using namespace socket_io;

namespace {

constexpr auto kFirstResend = std::chrono::seconds(1);
// The most that the two-byte length before a TCP message can tell.
constexpr std::size_t kMaxMessage = 65535;

// Reads exactly `size` bytes by `deadline`.
bool ReceiveAll(int fd, char* buffer, std::size_t size, Clock::time_point deadline, std::string& reason)
{
    // A size of 0 succeeds without reading; a stream that ends early fails, as part of a message
    // is of no use.
    for (std::size_t done = 0; done < size;) {
        const ssize_t n = ReceiveSome(fd, buffer + done, size - done, deadline, reason);
        if (n <= 0) {
            if (n == 0)
                reason = "the server closed the connection";
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    return true;
}

} // namespace

DnsTransport::Clock::time_point DnsTransport::Bound(Clock::time_point deadline) const
{
    return m_cancel ? m_cancel->Bound(deadline) : deadline;
}

bool DnsTransport::Cancelled() const
{
    return m_cancel && m_cancel->IsCancelled();
}

bool DnsTransport::Resolve(Clock::time_point deadline, std::string& cause)
{
    // The deadline may have passed already; the negative rest is raised to 0 below.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(Bound(deadline) - Clock::now());
    const std::vector<ResolvedAddress> resolved =
        ResolveAddresses(m_host, std::max(left, std::chrono::milliseconds(0)), &cause, m_cancel);
    // The index belongs to the old list and could lie outside the new one, so both are reset
    // together.
    m_addresses.clear();
    m_first = 0;
    for (const ResolvedAddress& entry : resolved)
        m_addresses.push_back(AddressAt(entry, m_port));
    // A cancel outranks whatever the resolver said, and fails the call even if addresses came.
    if (Cancelled())
        cause = SystemReason(ECANCELED);
    return !m_addresses.empty() && !Cancelled();
}

DnsTransport::Outcome DnsTransport::Exchange(const DnsExchange& exchange, Clock::time_point deadline)
{
    Outcome outcome;
    outcome.cause = "no address of the server";
    for (std::size_t i = 0; i < m_addresses.size(); ++i) {
        // Starts at the address that answered last and wraps around: with three addresses and
        // m_first = 2 the order is 2, 0, 1.
        const std::size_t index = (m_first + i) % m_addresses.size();
        const Address& address = m_addresses[index];
        // A request of 512 bytes still goes by UDP; one of 513 is treated as if its reply had been
        // truncated, which leads straight to TCP.
        Step step =
            exchange.Wire().size() > kMaxUdpRequest ? Step::Truncated : OverUdp(address, exchange, deadline, outcome);
        if (step == Step::Truncated) {
            outcome.overTcp = true;
            step = OverTcp(address, exchange, deadline, outcome);
        }
        if (step == Step::Answered)
            m_first = index;
        // Only a refusal is quick enough to leave time for the next address; a timeout has used up
        // the deadline they share.
        if (step != Step::Refused || Cancelled() || Clock::now() >= deadline)
            break;
    }
    // Drops a reply that raced with the cancel, and gives the cause that OverUdp() leaves unset
    // when it returns on a cancel.
    if (Cancelled()) {
        outcome.reply.reset();
        outcome.cause = SystemReason(ECANCELED);
    }
    return outcome;
}

DnsTransport::Step DnsTransport::OverUdp(const Address& address, const DnsExchange& exchange,
                                         Clock::time_point deadline, Outcome& outcome) const
{
    // Connecting the datagram socket makes the kernel pass on only this address's datagrams and
    // report an ICMP port unreachable as ECONNREFUSED.
    const Fd fd(::socket(address.Family(), SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    if (!fd.IsOpen() || ::connect(fd.Get(), address.Get(), address.length) != 0) {
        outcome.cause = SystemReason(errno);
        return Step::Failed;
    }
    const NetCancel::Watch watch(m_cancel, fd.Get()); // a cancel shuts the socket down: the wait ends
    const std::string& wire = exchange.Wire();
    std::array<char, kMaxMessage> buffer;
    auto interval = std::chrono::duration_cast<Clock::duration>(kFirstResend);
    // Due at once, so the first pass sends. With the doubling interval the request goes out at
    // about 0, 1, 3 and 7 s.
    Clock::time_point resend = Clock::now();
    for (;;) {
        if (Cancelled())
            return Step::Failed;
        if (Clock::now() >= resend) {
            // A full send buffer (EAGAIN) counts as a lost datagram: the next resend makes up for
            // it. ECONNREFUSED here may be the answer to an earlier send.
            if (::send(fd.Get(), wire.data(), wire.size(), MSG_NOSIGNAL) < 0 && errno != EAGAIN) {
                outcome.cause = SystemReason(errno);
                return errno == ECONNREFUSED ? Step::Refused : Step::Failed;
            }
            resend = Clock::now() + interval;
            interval *= 2;
        }
        const Clock::time_point end = Bound(deadline);
        // Wakes for a datagram, the next resend or the end, whichever is first; `ready == 0` below
        // has to tell the last two apart.
        const int ready = WaitUntil(fd.Get(), POLLIN, std::min(resend, end));
        if (ready < 0) {
            outcome.cause = SystemReason(errno);
            return Step::Failed;
        }
        if (ready == 0) {
            if (Clock::now() >= end) {
                outcome.cause = SystemReason(ETIMEDOUT);
                return Step::Failed;
            }
            continue; // time to send again
        }
        // MSG_TRUNC returns the datagram's real length even if it was cut, hence the min() before
        // the buffer is read.
        const ssize_t n = ::recv(fd.Get(), buffer.data(), buffer.size(), MSG_TRUNC);
        if (n < 0) {
            // Readiness is only a hint: the kernel may still drop the datagram, for instance for a
            // bad checksum.
            if (errno == EAGAIN || errno == EINTR)
                continue;
            outcome.cause = SystemReason(errno);
            return errno == ECONNREFUSED ? Step::Refused : Step::Failed;
        }
        // The shutdown made by a cancel also ends the wait, so this comes before the bytes are
        // taken for a reply.
        if (Cancelled())
            return Step::Failed;
        const std::size_t size = std::min(static_cast<std::size_t>(n), buffer.size());
        DnsReply reply = exchange.Read(std::string_view(buffer.data(), size));
        if (!reply.matches)
            continue; // not ours: the reply may still come
        if (reply.truncated)
            return Step::Truncated;
        outcome.reply = std::move(reply);
        return Step::Answered;
    }
}

DnsTransport::Step DnsTransport::OverTcp(const Address& address, const DnsExchange& exchange,
                                         Clock::time_point deadline, Outcome& outcome) const
{
    std::string reason;
    const Fd fd = OpenStream(address.Family(), reason);
    if (!fd.IsOpen()) {
        outcome.cause = reason;
        return Step::Failed;
    }
    // Declared after `fd`, so it is destroyed before the socket closes and its number can be
    // reused.
    const NetCancel::Watch watch(m_cancel, fd.Get());
    if (!Connect(fd.Get(), address, Bound(deadline), reason, [this] { return Cancelled(); })) {
        outcome.cause = reason;
        // Connect() reports its error only as text, so the refusal is recognised by comparing that
        // text.
        return reason == SystemReason(ECONNREFUSED) ? Step::Refused : Step::Failed;
    }
    const std::string& wire = exchange.Wire();
    if (wire.size() > kMaxMessage) {
        outcome.cause = "the request is too large";
        return Step::Failed;
    }
    // The length goes first, high byte first: 600 bytes (0x0258) are sent as 0x02, 0x58 and the
    // message.
    std::string framed;
    framed.push_back(static_cast<char>(wire.size() >> 8));
    framed.push_back(static_cast<char>(wire.size() & 0xff));
    framed += wire;
    // Unsigned, so that a byte from 0x80 up is not sign-extended when the length is put together.
    std::array<unsigned char, 2> length{};
    if (!SendAll(fd.Get(), framed, Bound(deadline), reason) ||
        !ReceiveAll(fd.Get(), reinterpret_cast<char*>(length.data()), length.size(), Bound(deadline), reason)) {
        outcome.cause = reason;
        return Step::Failed;
    }
    std::string message(static_cast<std::size_t>(length[0]) << 8 | length[1], '\0');
    if (!ReceiveAll(fd.Get(), message.data(), message.size(), Bound(deadline), reason)) {
        outcome.cause = reason;
        return Step::Failed;
    }
    DnsReply reply = exchange.Read(message);
    if (!reply.matches) {
        outcome.cause = reply.failure;
        return Step::Failed;
    }
    outcome.reply = std::move(reply);
    return Step::Answered;
}

} // namespace pelio
