/*
 * Builds a client, a router and a server namespace, joined by two veth pairs, by running `ip` and
 * `nft` step by step. The constructor stops at the first step that fails and keeps its label in
 * m_reason, so m_ok is true only for a complete network. Launcher() and RunIn() then put work into
 * one namespace, as a command prefix for a program or as a thread of this process. The destructor
 * deletes the namespaces by name, after a partial setup too.
 */
#include "tests/support/NatLab.h"
#include "tests/support/RunCommand.h"

#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <thread>

namespace pelio::test {

namespace {

std::string FindProgram(const std::string& name)
{
    for (const char* dir : {"/usr/sbin", "/sbin", "/usr/bin", "/bin"}) {
        const std::string path = std::string(dir) + "/" + name;
        if (::access(path.c_str(), X_OK) == 0)
            return path;
    }
    return {};
}

} // namespace

NatLab::NatLab()
{
    if (::geteuid() != 0) {
        m_reason = "network namespaces need root";
        return;
    }
    m_ip = FindProgram("ip");
    const std::string nft = FindProgram("nft");
    if (m_ip.empty() || nft.empty()) {
        m_reason = m_ip.empty() ? "no ip (iproute2)" : "no nft (nftables; scripts/setup installs it)";
        return;
    }
    // The counter tells labs of one process apart. Pid 1234567 gives "pl34567x0", and the link
    // "pl34567x0ci" has 11 characters, which leaves room for a counter of five digits.
    static std::atomic<int> made{0};
    // short: interface names are at most 15 bytes
    const std::string tag = "pl" + std::to_string(::getpid() % 100000) + "x" + std::to_string(made++);
    // Set before any namespace exists, so the destructor also clears up after a chain that broke
    // off midway; deleting one that was not made just fails.
    m_client = tag + "c";
    m_router = tag + "r";
    m_server = tag + "s";
    const std::string clientLink = tag + "ci", routerIn = tag + "ri", routerOut = tag + "ro", serverLink = tag + "so";
    const std::string rules = (std::filesystem::temp_directory_path() / (tag + ".nft")).string();
    std::ofstream(rules) << "table ip pelio_nat {\n"
                            "  chain post { type nat hook postrouting priority srcnat; oifname \""
                         << routerOut
                         << "\" masquerade; }\n"
                            "  chain forward { type filter hook forward priority filter; policy drop;\n"
                            "    ct state established,related accept\n"
                            "    iifname \""
                         << routerIn << "\" oifname \"" << routerOut
                         << "\" accept\n"
                            "  }\n"
                            "}\n";
    // Puts the namespace in front of a command: {"link", "set", "lo", "up"} becomes `ip -n <ns>
    // link set lo up`.
    const auto in = [&](const std::string& ns, std::vector<std::string> args) {
        args.insert(args.begin(), {m_ip, "-n", ns});
        return args;
    };
    // The order matters: links need their namespaces, and the default route needs the client's
    // address and link up to reach its gateway. The server gets no default route, as it only has
    // to answer the router's outer address in its own /24.
    m_ok = Run({m_ip, "netns", "add", m_client}, "ip netns add") &&
           Run({m_ip, "netns", "add", m_router}, "ip netns add") &&
           Run({m_ip, "netns", "add", m_server}, "ip netns add") &&
           Run({m_ip, "link", "add", clientLink, "netns", m_client, "type", "veth", "peer", "name", routerIn, "netns",
                m_router},
               "veth") &&
           Run({m_ip, "link", "add", serverLink, "netns", m_server, "type", "veth", "peer", "name", routerOut, "netns",
                m_router},
               "veth") &&
           Run(in(m_client, {"addr", "add", std::string(kClientAddress) + "/24", "dev", clientLink}), "address") &&
           Run(in(m_router, {"addr", "add", std::string(kRouterInside) + "/24", "dev", routerIn}), "address") &&
           Run(in(m_router, {"addr", "add", std::string(kRouterOutside) + "/24", "dev", routerOut}), "address") &&
           Run(in(m_server, {"addr", "add", std::string(kServerAddress) + "/24", "dev", serverLink}), "address") &&
           Run(in(m_client, {"link", "set", "lo", "up"}), "link up") &&
           Run(in(m_router, {"link", "set", "lo", "up"}), "link up") &&
           Run(in(m_server, {"link", "set", "lo", "up"}), "link up") &&
           Run(in(m_client, {"link", "set", clientLink, "up"}), "link up") &&
           Run(in(m_router, {"link", "set", routerIn, "up"}), "link up") &&
           Run(in(m_router, {"link", "set", routerOut, "up"}), "link up") &&
           Run(in(m_server, {"link", "set", serverLink, "up"}), "link up") &&
           Run(in(m_client, {"route", "add", "default", "via", kRouterInside}), "default route") &&
           Run({m_ip, "netns", "exec", m_router, "sh", "-c", "echo 1 > /proc/sys/net/ipv4/ip_forward"}, "forwarding") &&
           Run({m_ip, "netns", "exec", m_router, nft, "-f", rules}, "nftables masquerade");
    // nft has read the rules by now, or an earlier step failed; either way the file is of no more
    // use.
    std::filesystem::remove(rules);
}

NatLab::~NatLab()
{
    // The names are empty when the constructor gave up before choosing them. The veth links vanish
    // with their namespaces.
    for (const std::string* name : {&m_client, &m_router, &m_server})
        if (!name->empty())
            RunCommand({m_ip, "netns", "del", *name});
}

bool NatLab::Run(std::vector<std::string> args, const std::string& what)
{
    if (RunCommand(std::move(args)))
        return true;
    m_reason = "could not set up the namespaces (" + what + ")";
    return false;
}

std::vector<std::string> NatLab::Launcher(const std::string& name) const
{
    return {m_ip, "netns", "exec", name};
}

bool NatLab::RunIn(const std::string& name, const std::function<void()>& work)
{
    bool entered = false;
    // setns moves only the calling thread, so a thread made for the purpose keeps the caller in
    // its own namespace. An exception that leaves `work` would end the program, as nothing catches
    // it here.
    std::thread thread([&] {
        const int fd = ::open(("/run/netns/" + name).c_str(), O_RDONLY | O_CLOEXEC);
        entered = fd >= 0 && ::setns(fd, CLONE_NEWNET) == 0;
        if (fd >= 0)
            ::close(fd);
        // The descriptor can be closed before this, since the thread stays in the namespace
        // without it.
        if (entered)
            work();
    });
    // The thread uses `entered`, `name` and `work` by reference, so it must end before they are
    // read or go away.
    thread.join();
    if (!entered)
        m_reason = "could not enter the namespace " + name;
    return entered;
}

} // namespace pelio::test
