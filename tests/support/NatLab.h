// NatLab: a home line in three network namespaces, for tests that need a NAT between client and
// server. The client sits behind a router that masquerades it (nftables) and lets in only what
// answers the client's own connections, as a home router does:
//
//   client 192.0.2.2/24 ── 192.0.2.1 router 198.51.100.1 ── 198.51.100.2/24 server
//                                   (masquerade, forward: established or from inside)
//
// Documentation addresses only. Needs root, iproute2's `ip netns` and nftables; where the
// namespaces cannot be made, Ok() is false and Reason() says why, for the test's GTEST_SKIP.
// The destructor removes the namespaces and everything in them.
//
//   NatLab lab;
//   if (!lab.Ok()) GTEST_SKIP() << lab.Reason();
//   FtpServer server({.host = NatLab::kServerAddress, .launcher = lab.Launcher(lab.Server())});
//   lab.RunIn(lab.Client(), [&] { /* sockets made here are the client's, behind the NAT */ });
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace pelio::test {

class NatLab
{
public:
    static constexpr const char* kClientAddress = "192.0.2.2";
    static constexpr const char* kRouterInside = "192.0.2.1";
    static constexpr const char* kRouterOutside = "198.51.100.1"; // what the server sees of the client
    static constexpr const char* kServerAddress = "198.51.100.2";

    NatLab();
    ~NatLab();
    NatLab(const NatLab&) = delete;
    NatLab& operator=(const NatLab&) = delete;

    bool Ok() const { return m_ok; }
    const std::string& Reason() const { return m_reason; }

    // The namespaces' names (for `ip netns exec`).
    const std::string& Client() const { return m_client; }
    const std::string& Router() const { return m_router; }
    const std::string& Server() const { return m_server; }

    // The command prefix that runs a program in namespace `name`: {"/.../ip", "netns", "exec", name}.
    std::vector<std::string> Launcher(const std::string& name) const;

    // Runs `work` on a thread of its own that has entered namespace `name`, and waits for it.
    // Sockets that work (and the threads it starts) make belong to that namespace. False, with
    // Reason(), when the namespace cannot be entered; `work` then does not run.
    bool RunIn(const std::string& name, const std::function<void()>& work);

private:
    bool Run(std::vector<std::string> args, const std::string& what);

    bool m_ok = false;
    std::string m_reason;
    std::string m_ip; // the full path of `ip`
    std::string m_client, m_router, m_server;
};

} // namespace pelio::test
