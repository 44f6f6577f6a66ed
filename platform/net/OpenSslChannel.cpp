#include "platform/net/OpenSslChannel.h"
#include "platform/net/Socket.h"

#include <arpa/inet.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <mutex>
#include <type_traits>
#include <vector>

namespace pelio {

namespace {

using socket_io::SystemReason;
using socket_io::WaitUntil;

constexpr std::size_t kDrainLimit = 64 * 1024; // what Close() reads of input already arrived
constexpr std::size_t kPoolLimit = 8;          // sessions kept unused

// The slot of an SSL object that points back to its channel, for the session callback.
int ChannelIndex()
{
    // The index is process-wide and taken once; a fresh one per channel would leave the callbacks
    // looking in the wrong slot.
    static int index = -1;
    static std::once_flag once;
    std::call_once(once, [] { index = SSL_get_ex_new_index(0, nullptr, nullptr, nullptr, nullptr); });
    return index;
}

// SSL_set_tlsext_host_name without its macro's C cast: OpenSSL copies the name, never writes it.
bool SetServerName(SSL* ssl, const std::string& host)
{
    return SSL_ctrl(ssl, SSL_CTRL_SET_TLSEXT_HOSTNAME, TLSEXT_NAMETYPE_host_name, const_cast<char*>(host.c_str())) == 1;
}

bool IsIpLiteral(const std::string& host)
{
    unsigned char address[sizeof(in6_addr)];
    return ::inet_pton(AF_INET, host.c_str(), address) == 1 || ::inet_pton(AF_INET6, host.c_str(), address) == 1;
}

// OpenSSL's reason for the error last queued on this thread, one line.
std::string QueuedReason()
{
    // Peeking leaves the queue as it is, so callers clear it before the OpenSSL call whose error
    // they want to report. The numeric form further down serves errors for which OpenSSL has no
    // text loaded.
    const unsigned long error = ERR_peek_last_error();
    if (error == 0)
        return "TLS failure";
    if (const char* text = ERR_reason_error_string(error))
        return std::string("TLS: ") + text;
    char text[256];
    ERR_error_string_n(error, text, sizeof text);
    return std::string("TLS: ") + text;
}

// Whether a read that failed with `error` met the end of the peer's stream, without close_notify.
bool IsStreamEnd(int error, int systemError)
{
    const unsigned long queued = ERR_peek_last_error();
    if (error == SSL_ERROR_SYSCALL)
        return queued == 0 && systemError == 0;
    return error == SSL_ERROR_SSL && ERR_GET_LIB(queued) == ERR_LIB_SSL &&
           ERR_GET_REASON(queued) == SSL_R_UNEXPECTED_EOF_WHILE_READING;
}

} // namespace

void OpenSslChannel::Free::operator()(ssl_st* ssl) const
{
    SSL_free(ssl);
}
// Drops one reference only: the control channel and its data channels each hold one, so the
// context lives until the last of them is gone.
void OpenSslChannel::Free::operator()(ssl_ctx_st* ctx) const
{
    SSL_CTX_free(ctx);
}
void OpenSslChannel::Free::operator()(ssl_session_st* session) const
{
    SSL_SESSION_free(session);
}

// Every session here is a copy that no connection holds: OpenSSL marks as spent the session
// object a TLS 1.3 handshake resumed or a connection held when it failed.
struct OpenSslChannel::SessionPool
{
    std::vector<Session> fresh; // oldest first
    Session last;               // the session a data connection resumed last
};

OpenSslChannel::OpenSslChannel(Context context, std::shared_ptr<SessionPool> pool, int fd, std::string host)
    : m_context(std::move(context)), m_pool(std::move(pool)), m_fd(fd), m_host(std::move(host))
{}

// Members go in reverse order, so the SSL object is freed before the pool and the context.
// Clearing the slot first makes KeepSession() and WatchMessage() find no channel if OpenSSL calls
// them from then on. The descriptor stays open, because SSL_set_fd does not take it over.
OpenSslChannel::~OpenSslChannel()
{
    if (m_ssl)
        SSL_set_ex_data(m_ssl.get(), ChannelIndex(), nullptr);
}

std::unique_ptr<OpenSslChannel> OpenSslChannel::Open(int fd, const std::string& host, Clock::time_point deadline,
                                                     std::string& reason)
{
    // An error left on this thread by earlier work would otherwise be reported as the reason here.
    ERR_clear_error();
    Context context(SSL_CTX_new(TLS_client_method()));
    if (!context || SSL_CTX_set_min_proto_version(context.get(), TLS1_2_VERSION) != 1 ||
        SSL_CTX_set_default_verify_paths(context.get()) != 1) {
        reason = QueuedReason();
        return nullptr;
    }
    // SSL_new copies mode and options from the context, so they are set before Handshake() creates
    // the SSL object. Partial writes let SSL_write_ex report progress after a single record, which
    // SendAll() relies on.
    SSL_CTX_set_mode(context.get(), SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
    // No renegotiation: a server that asks for one ends the connection (WatchMessage), rather than
    // costing a full handshake each time it asks.
    SSL_CTX_set_options(context.get(), SSL_OP_NO_RENEGOTIATION);
    // Sessions go to KeepSession() only, not to a cache of the context.
    SSL_CTX_set_session_cache_mode(context.get(), SSL_SESS_CACHE_CLIENT | SSL_SESS_CACHE_NO_INTERNAL_STORE);
    // For a client, OpenSSL makes this call only while SSL_SESS_CACHE_CLIENT is set, as it is
    // above.
    SSL_CTX_sess_set_new_cb(context.get(), &OpenSslChannel::KeepSession);
    std::unique_ptr<OpenSslChannel> channel(
        new OpenSslChannel(std::move(context), std::make_shared<SessionPool>(), fd, host));
    if (!channel->Handshake(nullptr, deadline, reason))
        return nullptr;
    return channel;
}

std::unique_ptr<TlsChannel> OpenSslChannel::OpenData(int fd, Clock::time_point deadline, std::string& reason) const
{
    SSL_CTX_up_ref(m_context.get());
    Context context(m_context.get());
    std::unique_ptr<OpenSslChannel> channel(new OpenSslChannel(std::move(context), m_pool, fd, m_host));
    // The newest ticket not used yet, else the one used last once more: a server that gives no
    // ticket on a data connection (proftpd on an upload) still takes one ticket many times.
    if (!m_pool->fresh.empty()) {
        m_pool->last = std::move(m_pool->fresh.back());
        m_pool->fresh.pop_back();
    }
    // The handshake gets a copy: OpenSSL marks a TLS 1.3 session spent once it has resumed it.
    const ssl_session_st* source = m_pool->last ? m_pool->last.get() : SSL_get_session(m_ssl.get());
    const Session resume(source ? SSL_SESSION_dup(source) : nullptr);
    if (!channel->Handshake(resume.get(), deadline, reason))
        return nullptr;
    return channel;
}

// Expects a non-blocking descriptor: only then does SSL_connect come back to let Await() apply the
// deadline. A null resume asks for a full handshake; a server may also decline an offered session,
// and the handshake then runs in full.
bool OpenSslChannel::Handshake(ssl_session_st* resume, Clock::time_point deadline, std::string& reason)
{
    ERR_clear_error();
    m_ssl.reset(SSL_new(m_context.get()));
    if (!m_ssl || SSL_set_fd(m_ssl.get(), m_fd) != 1) {
        reason = QueuedReason();
        return false;
    }
    SSL* ssl = m_ssl.get();
    // The back pointer must be in place before SSL_connect, as the callbacks can run inside it.
    SSL_set_ex_data(ssl, ChannelIndex(), this);
    SSL_set_msg_callback(ssl, &OpenSslChannel::WatchMessage);
    // With no callback of our own, a certificate chain that does not verify makes SSL_connect
    // fail.
    SSL_set_verify(ssl, SSL_VERIFY_PEER, nullptr);
    // An address is matched against the certificate's IP entries and sent without a server name,
    // since that extension carries host names only. A host name is both sent and checked.
    bool named = false;
    if (IsIpLiteral(m_host))
        named = X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl), m_host.c_str()) == 1;
    else
        named = SetServerName(ssl, m_host) && SSL_set1_host(ssl, m_host.c_str()) == 1;
    // The name is checked against the subjectAltName entries only, never the subject's CN.
    SSL_set_hostflags(ssl, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS | X509_CHECK_FLAG_NEVER_CHECK_SUBJECT);
    if (!named || (resume && SSL_set_session(ssl, resume) != 1)) {
        reason = QueuedReason();
        m_failed = true;
        return false;
    }
    for (;;) {
        // SSL_get_error also looks at this thread's error queue, so a stale entry could turn a
        // plain request to wait into a failure.
        ERR_clear_error();
        const int result = SSL_connect(ssl);
        if (result == 1)
            return true;
        if (!Await(result, deadline, reason))
            return false;
    }
}

bool OpenSslChannel::Await(int result, Clock::time_point deadline, std::string& reason)
{
    const int systemError = errno;
    if (m_renegotiationAsked) {
        m_failed = true;
        reason = "TLS: the server asked for a renegotiation, which is refused";
        return false;
    }
    const int error = SSL_get_error(m_ssl.get(), result);
    short events = 0;
    if (error == SSL_ERROR_WANT_READ)
        events = POLLIN;
    else if (error == SSL_ERROR_WANT_WRITE)
        events = POLLOUT;
    if (events == 0) {
        m_failed = true;
        reason = FailureReason(error, systemError);
        return false;
    }
    const int ready = WaitUntil(m_fd, events, deadline);
    if (ready <= 0) {
        // A record may be half sent: nothing more goes out on this channel. A read that timed
        // out leaves it whole (a later read takes the record up where this one stopped).
        m_failed = events == POLLOUT || ready < 0;
        reason = SystemReason(ready == 0 ? ETIMEDOUT : errno);
        return false;
    }
    return true;
}

// On failure the caller cannot tell how much went out, as the count of bytes written is not
// returned. Empty data succeeds without a call to OpenSSL, unless the channel has already failed.
bool OpenSslChannel::SendAll(std::string_view data, Clock::time_point deadline, std::string& reason)
{
    if (m_failed) {
        reason = "TLS channel failed";
        return false;
    }
    while (!data.empty()) {
        ERR_clear_error();
        std::size_t written = 0;
        const int result = SSL_write_ex(m_ssl.get(), data.data(), data.size(), &written);
        // One call may take just one record, at most 16384 bytes of data, so 40000 bytes can go as
        // 16384, 16384 and 7232. After a wait, data is unchanged, as OpenSSL requires of a
        // repeated write.
        if (result == 1) {
            data.remove_prefix(written);
            continue;
        }
        if (!Await(result, deadline, reason))
            return false;
    }
    return true;
}

// Returns 0 only after the peer's close_notify, and again on later calls. A connection that ends
// without one gives -1, so a caller can tell cut-off data from a proper end.
ssize_t OpenSslChannel::ReceiveSome(char* buffer, std::size_t size, Clock::time_point deadline, std::string& reason)
{
    if (m_closed)
        return 0;
    if (m_failed) {
        reason = "TLS channel failed";
        return -1;
    }
    for (;;) {
        ERR_clear_error();
        std::size_t got = 0;
        const int result = SSL_read_ex(m_ssl.get(), buffer, size, &got);
        if (result == 1)
            return static_cast<ssize_t>(got);
        if (SSL_get_error(m_ssl.get(), result) == SSL_ERROR_ZERO_RETURN) {
            m_closed = true;
            return 0;
        }
        if (!Await(result, deadline, reason))
            return -1;
    }
}

std::string OpenSslChannel::FailureReason(int error, int systemError) const
{
    const long verified = SSL_get_verify_result(m_ssl.get());
    if (error == SSL_ERROR_ZERO_RETURN)
        return "connection closed by the server";
    if (error == SSL_ERROR_SSL && verified != X509_V_OK)
        return std::string("certificate verify failed: ") + X509_verify_cert_error_string(verified);
    if (error == SSL_ERROR_SYSCALL && ERR_peek_last_error() == 0)
        return systemError != 0 ? SystemReason(systemError) : "connection closed by the server";
    return QueuedReason();
}

bool OpenSslChannel::Close(Clock::time_point deadline, bool awaitPeer, int watch)
{
    m_closeFailure.clear();
    if (!m_ssl || m_failed) {
        m_closeFailure = "TLS channel failed";
        return false;
    }
    bool sent = false;
    for (;;) {
        ERR_clear_error();
        const int result = SSL_shutdown(m_ssl.get());
        if (result >= 0) {
            sent = true;
            break;
        }
        const int systemError = errno;
        const int error = SSL_get_error(m_ssl.get(), result);
        if (error != SSL_ERROR_WANT_WRITE) {
            m_closeFailure = FailureReason(error, systemError);
            break;
        }
        const int ready = WaitUntil(m_fd, POLLOUT, deadline);
        if (ready <= 0) {
            m_closeFailure = SystemReason(ready == 0 ? ETIMEDOUT : errno);
            break;
        }
    }
    char buffer[4096];
    // Whatever comes after our close_notify is read and dropped, up to a limit.
    for (std::size_t read = 0; sent && awaitPeer && !m_closed && read < kDrainLimit;) {
        ERR_clear_error();
        std::size_t got = 0;
        const int result = SSL_read_ex(m_ssl.get(), buffer, sizeof buffer, &got);
        if (result == 1) {
            read += got;
            continue;
        }
        const int systemError = errno;
        const int error = SSL_get_error(m_ssl.get(), result);
        if (error == SSL_ERROR_ZERO_RETURN) {
            m_closed = true;
            break;
        }
        if (error != SSL_ERROR_WANT_READ && error != SSL_ERROR_WANT_WRITE) {
            // The end of the stream without close_notify is no failure here; a reset is.
            if (!IsStreamEnd(error, systemError))
                m_closeFailure = FailureReason(error, systemError);
            break;
        }
        if (error == SSL_ERROR_WANT_READ && watch >= 0) {
            pollfd entries[2] = {{m_fd, POLLIN, 0}, {watch, POLLIN, 0}};
            if (WaitUntil(entries, 2, deadline) > 0 && entries[0].revents != 0)
                continue;
            break; // the deadline, or the watched descriptor spoke first
        }
        if (error == SSL_ERROR_WANT_READ && WaitUntil(m_fd, POLLIN, deadline) > 0)
            continue;
        if (error == SSL_ERROR_WANT_WRITE && WaitUntil(m_fd, POLLOUT, deadline) > 0)
            continue;
        break; // the deadline
    }
    m_failed = true; // nothing more on this channel
    for (std::size_t drained = 0; drained < kDrainLimit;) {
        const ssize_t n = ::recv(m_fd, buffer, sizeof buffer, MSG_DONTWAIT);
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR && m_closeFailure.empty())
            m_closeFailure = SystemReason(errno); // a reset that came meanwhile
        if (n <= 0)
            break;
        drained += static_cast<std::size_t>(n);
    }
    return sent;
}

void OpenSslChannel::WatchMessage(int written, int /*version*/, int contentType, const void* bytes, std::size_t length,
                                  ssl_st* ssl, void* /*argument*/)
{
    // Only received handshake messages count, and their first byte is the message type. The
    // callback cannot fail the call it runs in, so it sets a flag that the next Await() acts on.
    if (written || contentType != SSL3_RT_HANDSHAKE || length < 1 ||
        *static_cast<const unsigned char*>(bytes) != SSL3_MT_HELLO_REQUEST)
        return;
    if (auto* channel = static_cast<OpenSslChannel*>(SSL_get_ex_data(ssl, ChannelIndex())))
        channel->m_renegotiationAsked = true;
}

int OpenSslChannel::KeepSession(ssl_st* ssl, ssl_session_st* session)
{
    auto* channel = static_cast<OpenSslChannel*>(SSL_get_ex_data(ssl, ChannelIndex()));
    if (!channel)
        return 0; // not kept: OpenSSL frees it
    // A copy, as the connection's own session may yet be marked spent (a fatal alert on it).
    Session copy(SSL_SESSION_dup(session));
    std::vector<Session>& fresh = channel->m_pool->fresh;
    try {
        if (copy && fresh.size() >= kPoolLimit)
            fresh.erase(fresh.begin());
        if (copy)
            fresh.push_back(std::move(copy));
    } catch (...) {
        // out of memory: this ticket is lost, and an older one serves
    }
    return 0; // OpenSSL's own reference stays with the connection
}

} // namespace pelio

// The module's entry point (kTlsOpenSymbol); the only symbol it exports.
extern "C" __attribute__((visibility("default"))) pelio::TlsChannel*
pelio_tls_open(int fd, const std::string& host, pelio::TlsChannel::Clock::time_point deadline, std::string& reason)
{
    // Exceptions end here and become a reason with a null result. On success the caller owns the
    // released channel.
    try {
        return pelio::OpenSslChannel::Open(fd, host, deadline, reason).release();
    } catch (const std::exception& e) {
        reason = e.what();
    } catch (...) {
        reason = "TLS failure";
    }
    return nullptr;
}
// A symbol looked up by name carries no type, so a signature that drifts from TlsOpenFunction has
// to fail at build time.
static_assert(std::is_same_v<decltype(&pelio_tls_open), pelio::TlsOpenFunction>);
