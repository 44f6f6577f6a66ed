#include "bench/PacketDelay.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <arpa/inet.h> // before the kernel headers, which then leave its definitions alone
#include <libnetfilter_queue/libnetfilter_queue.h>
#include <linux/netfilter.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/RunCommand.h"

namespace pelio::bench {

namespace {

constexpr std::uint16_t kQueue = 7; // queues belong to their namespace: no other user sees this one
constexpr std::uint32_t kQueueLength = 65536;
constexpr unsigned int kReceiveBuffer = 32u << 20; // queued-packet notices waiting to be read

// The same network namespace as process 1: the machine's own, never to be delayed.
bool InFirstNamespace()
{
    struct stat ours, first;
    return ::stat("/proc/self/ns/net", &ours) == 0 && ::stat("/proc/1/ns/net", &first) == 0 &&
           ours.st_ino == first.st_ino && ours.st_dev == first.st_dev;
}

void Signal(int fd)
{
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t n = ::write(fd, &one, sizeof one);
}

} // namespace

PacketDelay::PacketDelay()
{
    if (InFirstNamespace()) {
        m_why = "not in a network namespace of its own: it would delay the whole machine";
        return;
    }
    m_handle = nfq_open();
    if (!m_handle) {
        m_why = std::string("no netfilter queue: ") + std::strerror(errno);
        return;
    }
    m_queue = nfq_create_queue(m_handle, kQueue, &PacketDelay::Queued, this);
    // Only the packets' ids come up, not their bytes; a large packet (GSO on lo) stays whole.
    if (!m_queue || nfq_set_mode(m_queue, NFQNL_COPY_META, 0) < 0 || nfq_set_queue_maxlen(m_queue, kQueueLength) < 0 ||
        nfq_set_queue_flags(m_queue, NFQA_CFG_F_GSO, NFQA_CFG_F_GSO) < 0) {
        m_why = std::string("the netfilter queue could not be set up: ") + std::strerror(errno);
        return;
    }
    nfnl_rcvbufsiz(nfq_nfnlh(m_handle), kReceiveBuffer);
    m_fd = nfq_fd(m_handle);
    ::fcntl(m_fd, F_SETFL, ::fcntl(m_fd, F_GETFL) | O_NONBLOCK);
    m_wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (m_wake < 0) {
        m_why = std::strerror(errno);
        return;
    }
    m_thread = std::thread([this] { Run(); });
}

PacketDelay::~PacketDelay()
{
    std::string ignored;
    if (m_ruled)
        SetRule(false, ignored);
    if (m_thread.joinable()) {
        {
            std::lock_guard lock(m_mutex);
            m_quit = true;
        }
        Signal(m_wake);
        m_thread.join();
    }
    if (m_queue)
        nfq_destroy_queue(m_queue);
    if (m_handle)
        nfq_close(m_handle);
    if (m_wake >= 0)
        ::close(m_wake);
}

bool PacketDelay::SetRoundTrip(std::chrono::microseconds roundTrip, std::string& why)
{
    if (!IsRunning()) {
        why = m_why;
        return false;
    }
    {
        std::lock_guard lock(m_mutex);
        m_oneWay = std::chrono::duration_cast<Clock::duration>(roundTrip) / 2;
    }
    Signal(m_wake);
    const bool on = roundTrip.count() > 0;
    return on == m_ruled || SetRule(on, why);
}

std::uint64_t PacketDelay::Packets() const
{
    std::lock_guard lock(m_mutex);
    return m_packets;
}

// Every packet in through lo, for both address families; --queue-bypass lets packets pass should
// no one listen on the queue.
bool PacketDelay::SetRule(bool on, std::string& why)
{
    bool ok = true;
    for (const char* tool : {"iptables", "ip6tables"})
        ok = test::RunCommand({tool, "-w", on ? "-A" : "-D", "INPUT", "-i", "lo", "-j", "NFQUEUE", "--queue-num",
                               std::to_string(kQueue), "--queue-bypass"}) &&
             ok;
    if (on && !ok) {
        why = "iptables could not add the NFQUEUE rule on lo (is the iptables package installed?)";
        SetRule(false, why);
        return false;
    }
    m_ruled = on;
    return ok;
}

int PacketDelay::Queued(nfq_q_handle*, nfgenmsg*, nfq_data* data, void* self)
{
    auto& delay = *static_cast<PacketDelay*>(self);
    const nfqnl_msg_packet_hdr* header = nfq_get_msg_packet_hdr(data);
    if (!header)
        return 0;
    Clock::duration oneWay;
    {
        std::lock_guard lock(delay.m_mutex);
        oneWay = delay.m_oneWay;
        ++delay.m_packets;
    }
    // Never before one queued earlier: a shorter delay set meanwhile must not reorder the line.
    delay.m_lastDue = std::max(delay.m_lastDue, Clock::now() + oneWay);
    delay.m_held.push_back({ntohl(header->packet_id), delay.m_lastDue});
    return 0;
}

void PacketDelay::Run()
{
    std::vector<char> buffer(1 << 16);
    for (;;) {
        {
            std::lock_guard lock(m_mutex);
            if (m_quit)
                break;
        }
        // Packets are queued in order with growing ids: one batch verdict lets every due one go.
        const Clock::time_point now = Clock::now();
        std::optional<std::uint32_t> last;
        while (!m_held.empty() && m_held.front().due <= now) {
            last = m_held.front().id;
            m_held.pop_front();
        }
        if (last)
            nfq_set_verdict_batch(m_queue, *last, NF_ACCEPT);
        timespec wait{};
        timespec* timeout = nullptr;
        if (!m_held.empty()) {
            const auto left = std::chrono::duration_cast<std::chrono::nanoseconds>(m_held.front().due - now);
            wait.tv_sec = static_cast<time_t>(left.count() / 1000000000);
            wait.tv_nsec = static_cast<long>(left.count() % 1000000000);
            timeout = &wait;
        }
        pollfd fds[2] = {{m_fd, POLLIN, 0}, {m_wake, POLLIN, 0}};
        if (::ppoll(fds, 2, timeout, nullptr) < 0 && errno != EINTR)
            break;
        if (fds[1].revents & POLLIN) {
            std::uint64_t count = 0;
            [[maybe_unused]] const ssize_t n = ::read(m_wake, &count, sizeof count);
        }
        for (;;) {
            const ssize_t n = ::recv(m_fd, buffer.data(), buffer.size(), 0);
            if (n <= 0)
                break;
            nfq_handle_packet(m_handle, buffer.data(), static_cast<int>(n));
        }
    }
    // Nothing is left held: the sockets that wait for these packets would wait for ever.
    for (ssize_t n; (n = ::recv(m_fd, buffer.data(), buffer.size(), 0)) > 0;)
        nfq_handle_packet(m_handle, buffer.data(), static_cast<int>(n));
    if (!m_held.empty())
        nfq_set_verdict_batch(m_queue, m_held.back().id, NF_ACCEPT);
    m_held.clear();
}

} // namespace pelio::bench
