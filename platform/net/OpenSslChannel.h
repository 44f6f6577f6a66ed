// OpenSslChannel: the TlsChannel of TlsChannel.h on OpenSSL, built into the module
// libpelio_tls.so together with its entry point pelio_tls_open (kTlsOpenSymbol).
#pragma once

#include "platform/net/TlsChannel.h"

struct ssl_st;
struct ssl_ctx_st;
struct ssl_session_st;

namespace pelio {

class OpenSslChannel final : public TlsChannel
{
public:
    ~OpenSslChannel() override;

    static std::unique_ptr<OpenSslChannel> Open(int fd, const std::string& host, Clock::time_point deadline,
                                                std::string& reason);

    std::unique_ptr<TlsChannel> OpenData(int fd, Clock::time_point deadline, std::string& reason) const override;
    bool SendAll(std::string_view data, Clock::time_point deadline, std::string& reason) override;
    ssize_t ReceiveSome(char* buffer, std::size_t size, Clock::time_point deadline, std::string& reason) override;
    bool Close(Clock::time_point deadline, bool awaitPeer, int watch = -1) override;
    bool PeerClosed() const override { return m_closed; }
    const std::string& CloseFailure() const override { return m_closeFailure; }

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

    OpenSslChannel(Context context, std::shared_ptr<SessionPool> pool, int fd, std::string host);
    bool Handshake(ssl_session_st* resume, Clock::time_point deadline, std::string& reason);
    // Waits for what OpenSSL asked for after a call returned `result`; false, with `reason`, when
    // the call failed for good or the deadline passed.
    bool Await(int result, Clock::time_point deadline, std::string& reason);
    // The reason of a call that failed for good with `error` (errno was `systemError`).
    std::string FailureReason(int error, int systemError) const;
    static int KeepSession(ssl_st* ssl, ssl_session_st* session);
    // Notes a server's HelloRequest, which Await() then takes as the end of the channel.
    static void WatchMessage(int written, int version, int contentType, const void* bytes, std::size_t length,
                             ssl_st* ssl, void* argument);

    Context m_context;
    std::shared_ptr<SessionPool> m_pool;
    Ssl m_ssl;
    int m_fd;
    std::string m_host;
    bool m_failed = false; // a fatal error: no close_notify may follow
    bool m_closed = false; // the peer's close_notify came
    bool m_renegotiationAsked = false;
    std::string m_closeFailure;
};

} // namespace pelio
