/*
 * Picks an IPv4 address for this machine that is not loopback, when there is one. An address that
 * is not loopback passes straight through; otherwise the kernel's routing table names a preferred
 * interface, and the choice falls on that one or on the first usable one in the system's list.
 * Parsing and choosing work on plain arguments, and only the last two functions read the system.
 */
#include "platform/net/LanAddress.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>

#include <exception>
#include <fstream>
#include <memory>
#include <sstream>

namespace pelio {

std::string ToDottedDecimal(in_addr address)
{
    char text[INET_ADDRSTRLEN] = {};
    if (!::inet_ntop(AF_INET, &address, text, sizeof text))
        return {};
    return text;
}

bool IsLoopback(in_addr address)
{
    return (ntohl(address.s_addr) >> 24) == 127;
}

in_addr ChooseLanAddress(in_addr hostAddress, const std::vector<InterfaceAddress>& interfaces,
                         std::string_view defaultRouteInterface)
{
    if (!IsLoopback(hostAddress))
        return hostAddress;
    auto usable = [](const InterfaceAddress& entry) {
        return entry.up && !entry.loopback && !IsLoopback(entry.address);
    };
    // The preferred interface may be down or have no IPv4 address; the search then falls through
    // to the first usable entry.
    if (!defaultRouteInterface.empty()) {
        for (const InterfaceAddress& entry : interfaces) {
            if (entry.name == defaultRouteInterface && usable(entry))
                return entry.address;
        }
    }
    for (const InterfaceAddress& entry : interfaces) {
        if (usable(entry))
            return entry.address;
    }
    return hostAddress;
}

std::string DefaultRouteInterface(std::string_view procNetRoute)
{
    constexpr unsigned long kRouteUp = 0x1; // RTF_UP
    std::istringstream lines{std::string(procNetRoute)};
    std::string line;
    std::getline(lines, line); // column headings
    std::string best;
    unsigned long bestMetric = 0;
    while (std::getline(lines, line)) {
        std::istringstream fields(line);
        std::string name, destination, gateway, flags, refCount, use, metric, mask;
        if (!(fields >> name >> destination >> gateway >> flags >> refCount >> use >> metric >> mask))
            continue;
        try {
            // Both must be zero: destination 0 with mask 00000080 is only half of the address
            // space, not the default route.
            if (std::stoul(destination, nullptr, 16) != 0 || std::stoul(mask, nullptr, 16) != 0 ||
                (std::stoul(flags, nullptr, 16) & kRouteUp) == 0)
                continue;
            // The metric is decimal, unlike the hexadecimal fields above. On equal metrics the
            // earlier line stays: 600, 100, 100 picks the second.
            const unsigned long value = std::stoul(metric);
            if (best.empty() || value < bestMetric) {
                best = name;
                bestMetric = value;
            }
        } catch (const std::exception&) {
            continue; // a malformed line names no route
        }
    }
    return best;
}

std::vector<InterfaceAddress> SystemInterfaceAddresses()
{
    std::vector<InterfaceAddress> result;
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0)
        return result;
    std::unique_ptr<ifaddrs, decltype(&::freeifaddrs)> owner(list, &::freeifaddrs);
    for (const ifaddrs* entry = list; entry; entry = entry->ifa_next) {
        // Entries can come without an address, so the pointer is tested before its family is read.
        if (!entry->ifa_addr || entry->ifa_addr->sa_family != AF_INET)
            continue;
        InterfaceAddress address;
        address.name = entry->ifa_name ? entry->ifa_name : "";
        address.up = (entry->ifa_flags & IFF_UP) != 0;
        address.loopback = (entry->ifa_flags & IFF_LOOPBACK) != 0;
        address.address = reinterpret_cast<const sockaddr_in*>(entry->ifa_addr)->sin_addr;
        result.push_back(address);
    }
    return result;
}

in_addr LanAddressFor(in_addr hostAddress)
{
    if (!IsLoopback(hostAddress))
        return hostAddress;
    // If the table cannot be read the text stays empty, no interface is preferred, and the first
    // usable one wins.
    std::ifstream file("/proc/net/route");
    std::ostringstream text;
    text << file.rdbuf();
    return ChooseLanAddress(hostAddress, SystemInterfaceAddresses(), DefaultRouteInterface(text.str()));
}

} // namespace pelio
