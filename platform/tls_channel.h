// TLS over a non-blocking TCP socket, client side, on OpenSSL: the channel of an FTP control
// connection (explicit TLS after AUTH TLS) and of its data connections.
//
// Promises:
// - The peer's certificate is verified against the system's trust store (OpenSSL's default
//   paths, so SSL_CERT_FILE and SSL_CERT_DIR apply) and by the host it was opened for: a name
//   (sent as SNI too) or an IP literal. A certificate that does not match fails the handshake.
// - The handshake, every read and every write end by the deadline they are given: the socket is
//   waited for with poll() whenever OpenSSL wants to read or write, so nothing spins. A time-out
//   or failure says why in one line ("certificate verify failed: Hostname mismatch",
//   "Connection timed out").
// - A data connection's channel shares its control channel's context and resumes its TLS session,
//   as servers that require session reuse on data connections expect: the newest session ticket
//   not yet used that the control connection or an earlier data connection received (a TLS 1.3
//   ticket may serve one resumption only, and each resumption brings a fresh one), else the
//   session used last (TLS 1.2 sessions resume any number of times).
// - The channel does not own the socket; it must not outlive it. One thread at a time.
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <sys/types.h>

struct ssl_st;
struct ssl_ctx_st;
struct ssl_session_st;

namespace pelio {

class TlsChannel
{
public:
    using Clock = std::chrono::steady_clock;

    ~TlsChannel();
    TlsChannel(const TlsChannel&) = delete;
    TlsChannel& operator=(const TlsChannel&) = delete;

    // The control connection's channel on the connected socket `fd`, with a context of its own,
    // after the client handshake for `host` (a name or an IP literal) by `deadline`. Null, with
    // `reason`, when the handshake or the verification fails.
    static std::unique_ptr<TlsChannel> Open(int fd, const std::string& host, Clock::time_point deadline,
                                            std::string& reason);

    // A data connection's channel on `fd`: this channel's context, host and session.
    std::unique_ptr<TlsChannel> OpenData(int fd, Clock::time_point deadline, std::string& reason) const;

    // Sends all of `data` by `deadline`.
    bool SendAll(std::string_view data, Clock::time_point deadline, std::string& reason);
    // One read of at most `size` bytes by `deadline`: the count, 0 at the peer's close_notify, -1
    // on failure, time-out or a connection cut without close_notify (`reason` says which).
    ssize_t ReceiveSome(char* buffer, std::size_t size, Clock::time_point deadline, std::string& reason);

    // Sends close_notify by `deadline`. With `awaitPeer`, then waits (by `deadline`) for the
    // peer's close_notify or the end of the stream, so that a socket closed afterwards cannot answer
    // late bytes (a session ticket, the peer's close_notify) with a reset that would cost the peer
    // the end of an upload; without, reads only what has already arrived. Nothing after a failure.
    // True when close_notify went out.
    bool Close(Clock::time_point deadline, bool awaitPeer);

private:
    struct Free
    {
        void operator()(ssl_st* ssl) const;
        void operator()(ssl_ctx_st* ctx) const;
        void operator()(ssl_session_st* session) const;
    };
    using Ssl = std::unique_ptr<ssl_st, Free>;
    using Context = std::unique_ptr<ssl_ctx_st, Free>;
    using Session = std::unique_ptr<ssl_session_st, Free>;

    // The sessions received and not yet used, shared by a control channel and its data channels.
    struct SessionPool;

    TlsChannel(Context context, std::shared_ptr<SessionPool> pool, int fd, std::string host);
    bool Handshake(ssl_session_st* resume, Clock::time_point deadline, std::string& reason);
    // Waits for what OpenSSL asked for after a call returned `result`; false, with `reason`, when
    // the call failed for good or the deadline passed.
    bool Await(int result, Clock::time_point deadline, std::string& reason);
    static int KeepSession(ssl_st* ssl, ssl_session_st* session);

    Context m_context;
    std::shared_ptr<SessionPool> m_pool;
    Ssl m_ssl;
    int m_fd;
    std::string m_host;
    bool m_failed = false; // a fatal error: no close_notify may follow
    bool m_closed = false; // the peer's close_notify came
};

} // namespace pelio
