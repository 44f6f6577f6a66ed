// Dyndns2Server: a scripted dyndns2 update service over HTTPS (dyndns2_server.py, Python's
// http.server with ssl, run with /usr/bin/python3) on 127.0.0.1, for tests of the dyndns2 client.
//
// The constructor makes a test certificate authority and a certificate for "localhost" in a
// temporary directory, starts the server on a port the system picks and returns once it listens
// (IsRunning()). The certificate is trusted only where SSL_CERT_FILE names CaFile(). Every request
// is answered with what SetAnswer() last set (200 "good" before that) and recorded; the path
// "/silent" is never answered.
//
//   pelio::test::Dyndns2Server server;
//   pelio::test::TrustedCa trust(server.CaFile());
//   server.SetAnswer(200, "badauth");
//   ... ParseDyndns2Server(server.ServerText("/home.example.org")) ...
//   EXPECT_EQ(server.Requests().at(0).target, "/nic/update?hostname=home.example.org&myip=...");
#pragma once

#include <cstdint>
#include <string>
#include <sys/types.h>
#include <vector>

namespace pelio::test {

class Dyndns2Server
{
public:
    struct Request
    {
        std::string target; // path and query as sent
        std::string authorization;
        std::string userAgent;
        std::string host;
    };

    Dyndns2Server();
    ~Dyndns2Server();
    Dyndns2Server(const Dyndns2Server&) = delete;
    Dyndns2Server& operator=(const Dyndns2Server&) = delete;

    bool IsRunning() const { return m_port != 0; }
    std::uint16_t Port() const { return m_port; }
    // "dyndns2://localhost:<port><rest>".
    std::string ServerText(const std::string& rest) const;
    std::string CaFile() const { return m_dir + "/ca.pem"; }

    // The status and body of the answers from the next request on.
    void SetAnswer(int status, const std::string& body) const;
    // The requests answered so far (and those of "/silent"), oldest first.
    std::vector<Request> Requests() const;

private:
    std::string m_dir;
    std::uint16_t m_port = 0;
    pid_t m_pid = -1;
};

} // namespace pelio::test
