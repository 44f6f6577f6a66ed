// The machine's LAN address: the rule that replaces a loopback address of the host name by an
// interface's, its pure parts (the choice, the default route in /proc/net/route) and the system's
// interface list (getifaddrs). IPv4 addresses (`in_addr`, network byte order). No exceptions.
#pragma once

#include <netinet/in.h>

#include <string>
#include <string_view>
#include <vector>

namespace pelio {

// Dotted-decimal text of an address, as inet_ntoa gives it.
std::string ToDottedDecimal(in_addr address);

bool IsLoopback(in_addr address);

// LAN address rule: a host name commonly resolves to a loopback address on Linux, which is no use
// as the machine's LAN address. When `hostAddress` is loopback, the first IPv4 address of an
// interface that is up and not loopback is taken instead, the default route's interface first;
// the loopback address stays only when there is no such interface.
struct InterfaceAddress
{
    std::string name;
    bool up = false;
    bool loopback = false;
    in_addr address{};
};

// Pure: the rule above over a list of interface addresses in the system's order.
in_addr ChooseLanAddress(in_addr hostAddress, const std::vector<InterfaceAddress>& interfaces,
                         std::string_view defaultRouteInterface);

// Pure: the interface of the default route in the text of /proc/net/route (the up route to
// 0.0.0.0/0 with the lowest metric); empty when there is none.
std::string DefaultRouteInterface(std::string_view procNetRoute);

// The IPv4 addresses of the system's interfaces (getifaddrs), in the system's order.
std::vector<InterfaceAddress> SystemInterfaceAddresses();

// ChooseLanAddress over the system's interfaces and default route.
in_addr LanAddressFor(in_addr hostAddress);

} // namespace pelio
