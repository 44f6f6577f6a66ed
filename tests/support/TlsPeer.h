// TlsPeer: a scripted TLS 1.2 server on 127.0.0.1, on OpenSSL, for tests of how strict the TLS
// channel is.
//
// It listens at a port the system picks from construction on and serves one connection after
// another on its own thread, with the certificate and key files given (TestCertificates). After
// the handshake it plays its mode:
// - Answer: reads the request up to its blank line and sends one HTTP 200 reply whose body is
//   "203.0.113.7\n", then closes (a well-behaved echo service, to show the fixture works);
// - Renegotiate: asks for a renegotiation (HelloRequest) again and again, each once the last has
//   been taken up or refused, and never answers; bounded at kMaxRenegotiations and 20 s a
//   connection, it ends when the client goes.
// Renegotiations() counts the renegotiation handshakes the client completed. The destructor
// stops the peer and closes every socket.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>

#include "platform/net/UniqueFd.h"

namespace pelio::test {

class TlsPeer
{
public:
    enum class Mode
    {
        Answer,
        Renegotiate,
    };
    static constexpr int kMaxRenegotiations = 100000;

    TlsPeer(const std::string& certFile, const std::string& keyFile, Mode mode);
    ~TlsPeer();
    TlsPeer(const TlsPeer&) = delete;
    TlsPeer& operator=(const TlsPeer&) = delete;

    // False when the peer could not listen or load its certificate; the tests should then fail.
    bool IsListening() const { return m_listenFd.IsOpen(); }
    std::uint16_t Port() const { return m_port; }
    int Renegotiations() const { return m_renegotiations.load(); }
    int Connections() const { return m_connections.load(); }

private:
    void Serve();
    void Play(int fd);

    Mode m_mode;
    void* m_context = nullptr; // SSL_CTX, kept out of the header
    UniqueFd m_listenFd;
    std::uint16_t m_port = 0;
    std::atomic<bool> m_stopping{false};
    std::atomic<int> m_renegotiations{0};
    std::atomic<int> m_connections{0};
    std::thread m_thread;
};

} // namespace pelio::test
