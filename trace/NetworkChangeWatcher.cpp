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
}

CNetworkChangeWatcher::~CNetworkChangeWatcher()
{
    Stop();
    if (m_thread.joinable())
        m_thread.join();
}

bool CNetworkChangeWatcher::Start(std::function<void()> onChange)
{
    if (m_thread.joinable())
        return false;
    m_netlink = UniqueFd(::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC | SOCK_NONBLOCK, NETLINK_ROUTE));
    if (!m_netlink.IsOpen())
        return false;
    sockaddr_nl local{};
    local.nl_family = AF_NETLINK;
    local.nl_groups = RTMGRP_IPV4_IFADDR | RTMGRP_IPV6_IFADDR | RTMGRP_IPV4_ROUTE;
    m_wake = UniqueFd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (!m_wake.IsOpen() || ::bind(m_netlink.Get(), reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
        m_netlink.Reset();
        return false;
    }
    m_onChange = std::move(onChange);
    m_thread = std::thread([this] { Run(); });
    return true;
}

void CNetworkChangeWatcher::Stop()
{
    if (m_wake.IsOpen()) {
        const std::uint64_t one = 1;
        [[maybe_unused]] const ssize_t written = ::write(m_wake.Get(), &one, sizeof one);
    }
}

bool CNetworkChangeWatcher::IsRelevantChange(std::span<const std::byte> messages)
{
    const auto* data = reinterpret_cast<const unsigned char*>(messages.data());
    std::size_t left = messages.size();
    while (left >= sizeof(nlmsghdr)) {
        nlmsghdr header;
        std::memcpy(&header, data, sizeof header);
        if (header.nlmsg_len < sizeof header || header.nlmsg_len > left)
            break;
        switch (header.nlmsg_type) {
        case RTM_NEWADDR:
        case RTM_DELADDR:
            return true;
        case RTM_NEWROUTE:
        case RTM_DELROUTE:
            if (header.nlmsg_len >= NLMSG_LENGTH(sizeof(rtmsg))) {
                rtmsg route;
                std::memcpy(&route, data + NLMSG_HDRLEN, sizeof route);
                if (route.rtm_dst_len == 0 && route.rtm_table != RT_TABLE_LOCAL)
                    return true;
            }
            break;
        default:
            break;
        }
        const std::size_t step = NLMSG_ALIGN(header.nlmsg_len);
        if (step >= left)
            break;
        data += step;
        left -= step;
    }
    return false;
}

bool CNetworkChangeWatcher::DrainMessages()
{
    bool relevant = false;
    alignas(nlmsghdr) std::byte buffer[16384];
    for (;;) {
        const ssize_t got = ::recv(m_netlink.Get(), buffer, sizeof buffer, 0);
        if (got > 0) {
            relevant = relevant || IsRelevantChange({buffer, static_cast<std::size_t>(got)});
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

void CNetworkChangeWatcher::Run()
{
    bool pending = false;
    Clock::time_point windowEnd{};
    for (;;) {
        int timeoutMs = -1; // nothing pending: sleep until something happens
        if (pending) {
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(windowEnd - Clock::now());
            timeoutMs = static_cast<int>(std::max<std::chrono::milliseconds::rep>(left.count(), 0));
        }
        pollfd fds[2] = {{m_wake.Get(), POLLIN, 0}, {m_netlink.Get(), POLLIN, 0}};
        const int ready = ::poll(fds, 2, timeoutMs);
        if (ready < 0 && errno != EINTR)
            return;
        if (fds[0].revents != 0)
            return; // stopped
        if (ready > 0 && fds[1].revents != 0 && DrainMessages() && !pending) {
            pending = true;
            windowEnd = Clock::now() + kMergeWindow;
        }
        if (pending && Clock::now() >= windowEnd) {
            pending = false;
            m_onChange();
        }
    }
}

} // namespace pelio
