// DnsProxy: a scripted DNS peer on 127.0.0.1 (UDP and TCP at one port) that passes each request
// to a real server (BindServer) and its reply back, spoiled as its mode says, for the bounds of the
// RFC 2136 client: the server's answers stay real, only what the client receives changes.
//
//   pelio::test::DnsProxy proxy(bind.Port(), pelio::test::DnsProxy::Mode::StripTsig);
//   client for "dns://127.0.0.1:" + std::to_string(proxy.Port()) + "/home.pelio.test"
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "platform/net/UniqueFd.h"

namespace pelio::test {

class DnsProxy
{
public:
    enum class Mode
    {
        Pass,
        TruncateUdp, // every UDP reply comes with TC set: the answer is to be asked for over TCP
        StripTsig,   // the replies to UPDATEs lose their TSIG record
        CorruptMac,  // a byte of the MAC of the replies to UPDATEs is changed
        ForgeFirst,  // before each UDP reply, one with another id and a datagram that is no DNS message
        Silent,      // no reply at all: UDP requests are dropped, TCP connections accepted and left
        SilentTcp    // TruncateUdp, and TCP connections accepted and left
    };

    DnsProxy(std::uint16_t serverPort, Mode mode);
    ~DnsProxy();
    DnsProxy(const DnsProxy&) = delete;
    DnsProxy& operator=(const DnsProxy&) = delete;

    bool IsRunning() const { return m_port != 0; }
    std::uint16_t Port() const { return m_port; }
    // The requests that came over each transport.
    int UdpRequests() const { return m_udpRequests; }
    int TcpRequests() const { return m_tcpRequests; }

private:
    void Run();
    void OnDatagram();
    void OnConnection();
    // The server's reply to `request` over the transport it came by; empty when none came.
    std::string Forward(const std::string& request, bool tcp) const;
    std::string Spoil(std::string reply) const;

    std::uint16_t m_serverPort;
    Mode m_mode;
    std::uint16_t m_port = 0;
    UniqueFd m_udp;
    UniqueFd m_listener;
    UniqueFd m_wake[2];
    std::vector<UniqueFd> m_silent; // connections accepted and left unanswered
    std::atomic<int> m_udpRequests{0};
    std::atomic<int> m_tcpRequests{0};
    std::thread m_thread;
};

} // namespace pelio::test
