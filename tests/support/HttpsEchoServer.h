// HttpsEchoServer: a real HTTPS echo service (https_echo_server.py, Python's http.server with
// ssl, run with /usr/bin/python3) on 127.0.0.1 for tests of the WAN lookup.
//
// The constructor makes a test certificate authority and a certificate for "localhost" in a
// temporary directory, starts the server on a port the system picks and returns once it listens
// (IsRunning()). The certificate is trusted only where SSL_CERT_FILE names CaFile(). The body of
// "/ip" is what SetBody() last wrote; the script's header lists its other paths (a redirect, a
// body that is no address, an oversized line, an endless body, a silent and a trickling server).
//
//   pelio::test::HttpsEchoServer server;
//   ::setenv("SSL_CERT_FILE", server.CaFile().c_str(), 1);
//   server.SetBody("203.0.113.7\n");
//   thread->SetTrace(server.Url("/ip"));               // "https://localhost:<port>/ip"
#pragma once

#include <cstdint>
#include <string>
#include <sys/types.h>

namespace pelio::test {

class HttpsEchoServer
{
public:
    HttpsEchoServer();
    ~HttpsEchoServer();
    HttpsEchoServer(const HttpsEchoServer&) = delete;
    HttpsEchoServer& operator=(const HttpsEchoServer&) = delete;

    bool IsRunning() const { return m_port != 0; }
    std::uint16_t Port() const { return m_port; }
    // "https://<host>:<port><path>"; the certificate names only "localhost".
    std::string Url(const std::string& path, const std::string& host = "localhost") const;
    std::string CaFile() const { return m_dir + "/ca.pem"; }

    // The body of "/ip" from the next request on (written whole, then renamed into place).
    void SetBody(const std::string& body) const;

private:
    std::string m_dir;
    std::uint16_t m_port = 0;
    pid_t m_pid = -1;
};

} // namespace pelio::test
