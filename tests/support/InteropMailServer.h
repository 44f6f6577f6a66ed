// InteropMailServer: a real Debian mail server (exim4 or postfix) answering SMTP on 127.0.0.1 and
// ::1 on a free port, started by the test without a system service, with a configuration of its
// own in a temporary directory, for the interop tests of the mail lookup. It delivers nothing.
//
// It needs root and the server's program: exim4 installed, postfix installed or unpacked by
// scripts/setup under /opt/pelio-test-servers (the two packages conflict). IsRunning() tells
// whether it started, WhyNot() why not, so that a test can skip. Log() is the server's own log of
// the sessions (exim's main log, postfix's mail log).
//
//   pelio::test::InteropMailServer server(pelio::test::InteropMailServer::Kind::Exim);
//   if (!server.IsRunning()) GTEST_SKIP() << server.WhyNot();
#pragma once

#include <cstdint>
#include <string>
#include <sys/types.h>
#include <vector>

namespace pelio::test {

class InteropMailServer
{
public:
    enum class Kind
    {
        Exim,
        Postfix
    };

    explicit InteropMailServer(Kind kind);
    ~InteropMailServer();
    InteropMailServer(const InteropMailServer&) = delete;
    InteropMailServer& operator=(const InteropMailServer&) = delete;

    bool IsRunning() const { return m_running; }
    const std::string& WhyNot() const { return m_whyNot; }
    std::uint16_t Port() const { return m_port; }
    bool ListensOnIpv6() const { return m_ipv6; }
    std::string Log() const;

private:
    bool Start();
    bool WriteExim(std::vector<std::string>& args);
    bool WritePostfix(std::vector<std::string>& args, std::vector<std::string>& environment);

    Kind m_kind;
    std::string m_dir;
    std::string m_user;  // postfix's mail owner
    std::string m_group; // postfix's setgid group
    std::uint16_t m_port = 0;
    pid_t m_pid = -1;
    bool m_ipv6 = false;
    bool m_running = false;
    std::string m_whyNot;
};

} // namespace pelio::test
