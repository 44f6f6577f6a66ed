/*
 * Runs a small TLS 1.2 server on one thread. The constructor prepares the context and the
 * listening socket before it starts the thread, which takes one connection at a time and plays the
 * chosen mode on it. Socket reads time out after 50 ms, so the loops keep coming back to the stop
 * flag and to a limit of 20 seconds. The destructor sets that flag and joins the thread before it
 * frees the context the thread uses.
 */
#include "tests/support/TlsPeer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <chrono>
#include <memory>

namespace pelio::test {

namespace {

using Clock = std::chrono::steady_clock;

SSL_CTX* Context(void* context)
{
    return static_cast<SSL_CTX*>(context);
}

// Reads what the client sends until `done` holds, the client goes, or `limit` has passed; false
// when the connection has ended.
template <class Done> bool ReadWhile(SSL* ssl, Done done, Clock::time_point limit)
{
    char buffer[4096];
    while (!done()) {
        // Running out of time is not a lost connection, so this returns true; the caller's own
        // loop checks the same limit and ends.
        if (Clock::now() >= limit)
            return true;
        // The bytes themselves are dropped: reading is what lets OpenSSL process the client's
        // handshake messages.
        const int got = SSL_read(ssl, buffer, sizeof buffer);
        if (got > 0)
            continue;
        const int error = SSL_get_error(ssl, got);
        // A read that hits the socket timeout shows up as SSL_ERROR_WANT_READ, so it means "try
        // again", not an end.
        if (error != SSL_ERROR_WANT_READ && error != SSL_ERROR_WANT_WRITE)
            return false;
    }
    return true;
}

} // namespace

TlsPeer::TlsPeer(const std::string& certFile, const std::string& keyFile, Mode mode) : m_mode(mode)
{
    SSL_CTX* context = SSL_CTX_new(TLS_server_method());
    if (!context)
        return;
    // Stored before the checks below, so the destructor frees the context after an early return
    // too.
    m_context = context;
    if (SSL_CTX_set_min_proto_version(context, TLS1_2_VERSION) != 1 ||
        SSL_CTX_set_max_proto_version(context, TLS1_2_VERSION) != 1 || // renegotiation ends with TLS 1.2
        SSL_CTX_use_certificate_chain_file(context, certFile.c_str()) != 1 ||
        SSL_CTX_use_PrivateKey_file(context, keyFile.c_str(), SSL_FILETYPE_PEM) != 1)
        return;
    UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    // The port in `address` is still zero, which lets the system pick one; getsockname then reads
    // back which it was.
    if (!fd.IsOpen() || ::bind(fd.Get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(fd.Get(), 8) != 0 || ::getsockname(fd.Get(), reinterpret_cast<sockaddr*>(&address), &length) != 0)
        return;
    // Set only once the socket listens, so IsListening() stays false after any earlier return.
    m_listenFd = std::move(fd);
    m_port = ntohs(address.sin_port);
    m_thread = std::thread([this] { Serve(); });
}

TlsPeer::~TlsPeer()
{
    m_stopping = true;
    // The thread was never started if the constructor returned early.
    if (m_thread.joinable())
        m_thread.join();
    SSL_CTX_free(Context(m_context));
}

void TlsPeer::Serve()
{
    while (!m_stopping) {
        pollfd entry{m_listenFd.Get(), POLLIN, 0};
        if (::poll(&entry, 1, 50) <= 0)
            continue;
        const UniqueFd fd(::accept4(m_listenFd.Get(), nullptr, nullptr, SOCK_CLOEXEC));
        if (!fd.IsOpen())
            continue;
        ++m_connections;
        // Every read waits at most 50 ms, so the peer looks at its limits and its stop often.
        const timeval wait{0, 50000};
        ::setsockopt(fd.Get(), SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
        Play(fd.Get());
    }
}

void TlsPeer::Play(int fd)
{
    // Frees the SSL object on every return; the descriptor stays with Serve(), as SSL_set_fd does
    // not take it over.
    const std::unique_ptr<SSL, decltype(&SSL_free)> owner(SSL_new(Context(m_context)), &SSL_free);
    SSL* ssl = owner.get();
    if (!ssl || SSL_set_fd(ssl, fd) != 1)
        return;
    const auto limit = Clock::now() + std::chrono::seconds(20);
    for (;;) {
        const int result = SSL_accept(ssl);
        if (result == 1)
            break;
        const int error = SSL_get_error(ssl, result);
        if ((error != SSL_ERROR_WANT_READ && error != SSL_ERROR_WANT_WRITE) || m_stopping || Clock::now() >= limit)
            return;
    }
    if (m_mode == Mode::Answer) {
        std::string request;
        char buffer[4096];
        // The blank line may be split between two reads, so the search runs over everything
        // received so far.
        while (request.find("\r\n\r\n") == std::string::npos && !m_stopping && Clock::now() < limit) {
            const int got = SSL_read(ssl, buffer, sizeof buffer);
            if (got > 0)
                request.append(buffer, static_cast<std::size_t>(got));
            else if (const int error = SSL_get_error(ssl, got); error != SSL_ERROR_WANT_READ)
                return;
        }
        // Content-Length counts the body: 11 characters of address and the line feed make 12.
        const std::string reply = "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: 12\r\n"
                                  "Connection: close\r\n\r\n203.0.113.7\n";
        SSL_write(ssl, reply.data(), static_cast<int>(reply.size()));
        SSL_shutdown(ssl);
        return;
    }
    for (int asked = 0; asked < kMaxRenegotiations && !m_stopping && Clock::now() < limit; ++asked) {
        if (SSL_renegotiate(ssl) != 1)
            return;
        SSL_do_handshake(ssl); // sends the HelloRequest; the client's answer comes through the reads
        if (!ReadWhile(
                ssl, [&] { return SSL_renegotiate_pending(ssl) == 0 || m_stopping; }, limit))
            return; // the client refused (a fatal alert) or went
        // The wait also ends on stop or timeout, so only a renegotiation no longer pending is
        // counted.
        if (SSL_renegotiate_pending(ssl) == 0)
            ++m_renegotiations;
    }
}

} // namespace pelio::test
