// FreeLoopbackPort: a TCP port of 127.0.0.1 that was free a moment ago (bound once, then
// released), for a server about to be started on it or for a connect that must be refused; 0 when
// none could be had. AcceptsOnLoopback: whether a server accepts TCP connections on a loopback
// port (127.0.0.1 or ::1), for a fixture waiting for its server to listen.
//
//   const std::uint16_t port = pelio::test::FreeLoopbackPort();
//   while (!pelio::test::AcceptsOnLoopback(AF_INET, port)) wait();
#pragma once

#include <arpa/inet.h>
#include <cstdint>
#include <netinet/in.h>
#include <sys/socket.h>

#include "platform/net/UniqueFd.h"

namespace pelio::test {

inline std::uint16_t FreeLoopbackPort()
{
    const UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!fd.IsOpen())
        return 0;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    std::uint16_t port = 0;
    if (::bind(fd.Get(), reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        ::getsockname(fd.Get(), reinterpret_cast<sockaddr*>(&address), &length) == 0)
        port = ntohs(address.sin_port);
    return port;
}

inline bool AcceptsOnLoopback(int family, std::uint16_t port)
{
    const UniqueFd fd(::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!fd.IsOpen())
        return false;
    if (family == AF_INET) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(port);
        return ::connect(fd.Get(), reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    }
    sockaddr_in6 address{};
    address.sin6_family = AF_INET6;
    address.sin6_addr = in6addr_loopback;
    address.sin6_port = htons(port);
    return ::connect(fd.Get(), reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
}

} // namespace pelio::test
