/*
 * Listens to the kernel's netlink messages on a thread of its own and calls a callback once for
 * each merged burst of address or default route changes. Start() opens the sockets and the thread;
 * Run() first loads the present addresses, then polls the netlink socket and an eventfd together.
 * DrainMessages() passes what arrives to IsRelevantChange(), which compares it with the known
 * addresses and updates them. Run() keeps the merge's times, and Stop() wakes it through the
 * eventfd.
 */
#include "NetworkChangeWatcher.h"

#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>

namespace pelio {

namespace {
using Clock = std::chrono::steady_clock;
} // namespace

NetworkChangeWatcher::~NetworkChangeWatcher()
{
    // The thread may be asleep in poll() without a time-out, so join() would hang without this
    // wake-up. The join has to come before the members the thread uses are destroyed.
    Stop();
    if (m_thread.joinable())
        m_thread.join();
}

bool NetworkChangeWatcher::Start(std::function<void()> onChange)
{
    // Stop() does not join, so the thread stays joinable and a second Start() is refused even
    // after a stop.
    if (m_thread.joinable())
        return false;
    m_netlink = UniqueFd(::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC | SOCK_NONBLOCK, NETLINK_ROUTE));
    if (!m_netlink.IsOpen())
        return false;
    sockaddr_nl local{};
    local.nl_family = AF_NETLINK;
    local.nl_groups = RTMGRP_IPV4_IFADDR | RTMGRP_IPV6_IFADDR | RTMGRP_IPV4_ROUTE;
    m_wake = UniqueFd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    // bind() joins the groups before the thread takes its dump, so messages sent during the dump
    // wait in this socket's queue for the loop in Run().
    if (!m_wake.IsOpen() || ::bind(m_netlink.Get(), reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
        m_netlink.Reset();
        return false;
    }
    m_onChange = std::move(onChange);
    m_thread = std::thread([this] { Run(); });
    return true;
}

void NetworkChangeWatcher::Stop()
{
    if (m_wake.IsOpen()) {
        // An eventfd takes writes of eight bytes. Nothing reads the counter back, so the
        // descriptor stays readable and the stop is seen at the next poll() however late that
        // comes.
        const std::uint64_t one = 1;
        [[maybe_unused]] const ssize_t written = ::write(m_wake.Get(), &one, sizeof one);
    }
}

namespace {

// How long the dump at the start may take in all.
constexpr int kDumpLimitMs = 1000;

// The key of an address message (family, interface, prefix length, address bytes) and its flags;
// false when the message is too short to hold them.
bool ReadAddressMessage(const unsigned char* message, std::size_t length, std::string& key, std::uint32_t& flags)
{
    if (length < NLMSG_LENGTH(sizeof(ifaddrmsg)))
        return false;
    ifaddrmsg address;
    std::memcpy(&address, message + NLMSG_HDRLEN, sizeof address);
    // The key is raw bytes: 1 for the family, 4 for the interface index, 1 for the prefix length,
    // then the address. The fixed widths in front keep the fields of two keys from running into
    // each other; an IPv4 key has 10 bytes, an IPv6 key 22.
    key.assign(reinterpret_cast<const char*>(&address.ifa_family), 1);
    key.append(reinterpret_cast<const char*>(&address.ifa_index), sizeof address.ifa_index);
    key.push_back(static_cast<char>(address.ifa_prefixlen));
    // These are only the low 8 bits; an IFA_FLAGS attribute below replaces them.
    flags = address.ifa_flags;
    std::string local;
    std::string peer;
    // The attributes after the ifaddrmsg: IFA_LOCAL is the interface's own address where it
    // differs from IFA_ADDRESS (point-to-point links); IFA_FLAGS carries all 32 bits of the flags.
    std::size_t at = NLMSG_HDRLEN + NLMSG_ALIGN(sizeof(ifaddrmsg));
    while (at + sizeof(rtattr) <= length) {
        rtattr attribute;
        std::memcpy(&attribute, message + at, sizeof attribute);
        // A length below the attribute's own header could leave `at` where it is and loop for
        // ever; one beyond the message would read outside it.
        if (attribute.rta_len < sizeof(rtattr) || at + attribute.rta_len > length)
            break;
        const auto* payload = reinterpret_cast<const char*>(message + at + RTA_LENGTH(0));
        const std::size_t size = attribute.rta_len - RTA_LENGTH(0);
        if (attribute.rta_type == IFA_LOCAL)
            local.assign(payload, size);
        else if (attribute.rta_type == IFA_ADDRESS)
            peer.assign(payload, size);
        else if (attribute.rta_type == IFA_FLAGS && size >= sizeof(std::uint32_t))
            std::memcpy(&flags, payload, sizeof flags);
        at += RTA_ALIGN(attribute.rta_len);
    }
    key += local.empty() ? peer : local;
    return true;
}

} // namespace

bool NetworkChangeWatcher::IsRelevantChange(std::span<const std::byte> messages, KnownAddresses& known)
{
    bool relevant = false;
    const auto* data = reinterpret_cast<const unsigned char*>(messages.data());
    std::size_t left = messages.size();
    while (left >= sizeof(nlmsghdr)) {
        nlmsghdr header;
        // Copied out because the span of bytes promises no alignment for an nlmsghdr.
        std::memcpy(&header, data, sizeof header);
        if (header.nlmsg_len < sizeof header || header.nlmsg_len > left)
            break;
        std::string key;
        std::uint32_t flags = 0;
        switch (header.nlmsg_type) {
        case RTM_NEWADDR:
            if (!ReadAddressMessage(data, header.nlmsg_len, key, flags)) {
                relevant = true; // cannot tell: count it
                break;
            }
            // try_emplace() leaves a known entry as it was, so the old flags can still be
            // compared: 0x80 again is no change, 0xC0 after 0x80 is one.
            if (const auto [at, added] = known.try_emplace(key, flags); added || at->second != flags) {
                at->second = flags;
                relevant = true;
            }
            break;
        case RTM_DELADDR:
            // The entry has to go, or the same address added again with the same flags would pass
            // for a refresh. The removal counts even when the address was not known.
            if (ReadAddressMessage(data, header.nlmsg_len, key, flags))
                known.erase(key);
            relevant = true;
            break;
        case RTM_NEWROUTE:
        case RTM_DELROUTE:
            if (header.nlmsg_len >= NLMSG_LENGTH(sizeof(rtmsg))) {
                rtmsg route;
                std::memcpy(&route, data + NLMSG_HDRLEN, sizeof route);
                if (route.rtm_dst_len == 0 && route.rtm_table != RT_TABLE_LOCAL)
                    relevant = true;
            }
            break;
        default:
            break;
        }
        // Messages start at multiples of 4, so one of 61 bytes takes 64. The last may lack its
        // padding; leaving the loop when the step reaches `left` keeps the subtraction from
        // wrapping round.
        const std::size_t step = NLMSG_ALIGN(header.nlmsg_len);
        if (step >= left)
            break;
        data += step;
        left -= step;
    }
    return relevant;
}

// Fills m_known on the watcher's thread before the first change is read. If the dump fails or runs
// out of time, the map stays empty or partial, and a later refresh of an address missing from it
// counts as a change.
void NetworkChangeWatcher::LoadKnownAddresses()
{
    // A socket of its own, so that the dump's replies never mix with the change messages.
    const UniqueFd fd(::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC | SOCK_NONBLOCK, NETLINK_ROUTE));
    if (!fd.IsOpen())
        return;
    struct
    {
        nlmsghdr header;
        ifaddrmsg body;
    } request{};
    request.header.nlmsg_len = NLMSG_LENGTH(sizeof(ifaddrmsg));
    request.header.nlmsg_type = RTM_GETADDR;
    request.header.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
    request.body.ifa_family = AF_UNSPEC;
    const auto deadline = Clock::now() + std::chrono::milliseconds(kDumpLimitMs);
    if (::send(fd.Get(), &request, request.header.nlmsg_len, 0) < 0)
        return;
    alignas(nlmsghdr) std::byte buffer[16384];
    for (bool done = false; !done && Clock::now() < deadline;) {
        pollfd ready{fd.Get(), POLLIN, 0};
        // Rounded up, so that 0.4 ms left waits 1 ms instead of spinning on a time-out of 0. The
        // floor of 0 below matters because a negative time-out makes poll() wait without end.
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
        if (::poll(&ready, 1, static_cast<int>(std::max<std::chrono::milliseconds::rep>(left.count(), 0))) <= 0)
            break;
        const ssize_t got = ::recv(fd.Get(), buffer, sizeof buffer, 0);
        if (got < 0 && (errno == EINTR || errno == EAGAIN))
            continue;
        if (got <= 0)
            break;
        const std::span<const std::byte> received{buffer, static_cast<std::size_t>(got)};
        // The result is dropped: the addresses present at the start are no change, only the state
        // to compare with.
        IsRelevantChange(received, m_known);
        // The dump ends with NLMSG_DONE (or an error), the last message of its last buffer.
        for (std::size_t at = 0; at + sizeof(nlmsghdr) <= received.size();) {
            nlmsghdr header;
            std::memcpy(&header, received.data() + at, sizeof header);
            if (header.nlmsg_type == NLMSG_DONE || header.nlmsg_type == NLMSG_ERROR)
                done = true;
            // A length of 0 would never move `at` forward.
            if (header.nlmsg_len < sizeof header)
                break;
            at += NLMSG_ALIGN(header.nlmsg_len);
        }
    }
}

bool NetworkChangeWatcher::DrainMessages()
{
    bool relevant = false;
    alignas(nlmsghdr) std::byte buffer[16384];
    for (;;) {
        const ssize_t got = ::recv(m_netlink.Get(), buffer, sizeof buffer, 0);
        if (got > 0) {
            // The call stands left of the || so that it runs for every buffer; the other way
            // round, m_known would miss updates once `relevant` is true.
            relevant = IsRelevantChange({buffer, static_cast<std::size_t>(got)}, m_known) || relevant;
            continue;
        }
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0 && errno == ENOBUFS)
            relevant = true; // messages were lost: something changed
        else
            return relevant; // EAGAIN: all read
    }
}

void NetworkChangeWatcher::Run()
{
    LoadKnownAddresses();
    bool pending = false;
    Clock::time_point firstChange{};
    Clock::time_point fireAt{};
    for (;;) {
        int timeoutMs = -1; // nothing pending: sleep until something happens
        if (pending) {
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(fireAt - Clock::now());
            timeoutMs = static_cast<int>(std::max<std::chrono::milliseconds::rep>(left.count(), 0));
        }
        pollfd fds[2] = {{m_wake.Get(), POLLIN, 0}, {m_netlink.Get(), POLLIN, 0}};
        const int ready = ::poll(fds, 2, timeoutMs);
        if (ready < 0 && errno != EINTR)
            return;
        // Looked at before the messages and the merge's end, so a stop seen here wins over a
        // callback that is due.
        if (fds[0].revents != 0)
            return; // stopped
        if (ready > 0 && fds[1].revents != 0 && DrainMessages()) {
            // What follows a change until it is quiet is the same change, up to the merge's end.
            const Clock::time_point now = Clock::now();
            if (!pending)
                firstChange = now;
            pending = true;
            // Changes at 0, 100 and 200 ms move the end to 150, 250 and 350 ms. If they go on
            // every 100 ms, the one at 900 ms would give 1050, and the window holds it at 1000.
            fireAt = std::min(now + kQuietTime, firstChange + kMergeWindow);
        }
        // Checked on every round, not only after a time-out, so a steady flow of messages cannot
        // put the callback off.
        if (pending && Clock::now() >= fireAt) {
            pending = false;
            m_onChange();
        }
    }
}

} // namespace pelio
