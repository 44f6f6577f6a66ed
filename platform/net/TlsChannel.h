// TLS over a non-blocking TCP socket, client side: the channel of an FTP control connection
// (explicit TLS after AUTH TLS), of its data connections, and of the HTTPS address source.
//
// Promises:
// - The peer's certificate is verified against the system's trust store (OpenSSL's default
//   paths, so SSL_CERT_FILE and SSL_CERT_DIR apply) and by the host it was opened for: a name
//   (sent as SNI too) or an IP literal, checked against the certificate's subjectAltName entries
//   only (a subject CN is never taken). A certificate that does not match fails the handshake.
// - No renegotiation: a server that asks for one (TLS 1.2) ends the channel at once, its next call
//   failing with that reason.
// - The handshake, every read and every write end by the deadline they are given: the socket is
//   waited for with poll() whenever the TLS library wants to read or write, so nothing spins. A
//   time-out or failure says why in one line ("certificate verify failed: Hostname mismatch",
//   "Connection timed out").
// - A data connection's channel shares its control channel's context and resumes its TLS session,
//   as servers that require session reuse on data connections expect: the newest session ticket
//   not yet used that the control connection or an earlier data connection received, else the
//   one used last, offered again. A server may give no fresh ticket on a data connection (proftpd
//   gives none on an upload) and still take one ticket many times, as it takes a TLS 1.2 session.
// - The channel does not own the socket; it must not outlive it. One thread at a time.
// - The implementation, on OpenSSL, lives in a module (libpelio_tls.so, OpenSslChannel.cpp)
//   loaded by the first Open(), so that a program that never speaks TLS does not carry OpenSSL.
//   Where the module cannot be loaded, Open() fails with the loader's reason.
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <sys/types.h>

namespace pelio {

class TlsChannel
{
public:
    using Clock = std::chrono::steady_clock;

    // Inline, so that the module carries the class's vtable itself.
    virtual ~TlsChannel() = default;
    TlsChannel(const TlsChannel&) = delete;
    TlsChannel& operator=(const TlsChannel&) = delete;

    // The control connection's channel on the connected socket `fd`, with a context of its own,
    // after the client handshake for `host` (a name or an IP literal) by `deadline`. Null, with
    // `reason`, when the module cannot be loaded or the handshake or the verification fails.
    static std::unique_ptr<TlsChannel> Open(int fd, const std::string& host, Clock::time_point deadline,
                                            std::string& reason);

    // A data connection's channel on `fd`: this channel's context, host and session.
    virtual std::unique_ptr<TlsChannel> OpenData(int fd, Clock::time_point deadline, std::string& reason) const = 0;

    // Sends all of `data` by `deadline`.
    virtual bool SendAll(std::string_view data, Clock::time_point deadline, std::string& reason) = 0;
    // One read of at most `size` bytes by `deadline`: the count, 0 at the peer's close_notify, -1
    // on failure, time-out or a connection cut without close_notify (`reason` says which).
    virtual ssize_t ReceiveSome(char* buffer, std::size_t size, Clock::time_point deadline, std::string& reason) = 0;

    // Sends close_notify by `deadline`. With `awaitPeer`, then waits (by `deadline`) for the
    // peer's close_notify or the end of the stream, so that a socket closed afterwards cannot answer
    // late bytes (a session ticket, the peer's close_notify) with a reset that would cost the peer
    // the end of an upload; without, reads only what has already arrived. Nothing after a failure.
    // True when close_notify went out. The wait for the peer also ends as soon as `watch` (when
    // not -1) has bytes to read, such as the control connection whose reply ends a transfer.
    virtual bool Close(Clock::time_point deadline, bool awaitPeer, int watch = -1) = 0;
    // True once the peer's close_notify has come: the stream it sent ended where it meant to.
    virtual bool PeerClosed() const = 0;
    // Why the last Close() failed to send close_notify, or why its wait for the peer ended on a
    // failure (a reset, a TLS error); empty otherwise: the peer's close_notify, the end of its
    // stream without one, the deadline or `watch` ended the wait.
    virtual const std::string& CloseFailure() const = 0;

protected:
    TlsChannel() = default;
};

// The module's one entry point, looked up by name: Open() of the OpenSSL channel. Null, with
// `reason`, on failure; never throws.
using TlsOpenFunction = TlsChannel* (*)(int fd, const std::string& host, TlsChannel::Clock::time_point deadline,
                                        std::string& reason);
inline constexpr const char* kTlsOpenSymbol = "pelio_tls_open";

} // namespace pelio
