#include "HttpsAddressSource.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <Poco/Exception.h>
#include <Poco/Net/Context.h>
#include <Poco/Net/HTTPClientSession.h>
#include <Poco/Net/HTTPRequest.h>
#include <Poco/Net/HTTPResponse.h>
#include <Poco/Net/NetException.h>
#include <Poco/Net/SecureStreamSocket.h>
#include <Poco/Net/SocketAddress.h>
#include <Poco/Net/StreamSocket.h>

#include <algorithm>
#include <istream>
#include <thread>
#include <vector>

#include "platform/net.h"

namespace pelio {
namespace {

using Clock = std::chrono::steady_clock;

// The lines of the lookup: those of the mail-server lookup where they fit, with a gloss of ours.
const std::string kWanResolving = "Msg: WANのホスト名を収得中。";
const std::string kWanResolveFail = "Err: WANのホスト名を収得するのに失敗しました。";
const std::string kConnecting = "Msg: WANのHTTPSサーバに接続中。";                  // connecting to the HTTPS server
const std::string kConnectFail = "Err: WANのHTTPSサーバに接続ができませんでした。"; // could not connect
const std::string kTimedOut = "Err: WANのHTTPSサーバから時間内に応答がありませんでした。";    // no answer in time
const std::string kNoAddress = "Err: WANのHTTPSサーバがIPアドレスを返してくれませんでした。"; // no address returned

constexpr std::size_t kMaxCauseBytes = 200;

Poco::Timespan Remaining(Clock::time_point deadline)
{
    const auto left = std::chrono::duration_cast<std::chrono::microseconds>(deadline - Clock::now());
    return Poco::Timespan(std::max<Poco::Timespan::TimeDiff>(left.count(), 1000));
}

Poco::Net::Context::Ptr ClientContext()
{
    // VERIFY_STRICT: Poco skips the host-name check for a local peer in the relaxed mode.
    Poco::Net::Context::Ptr context = new Poco::Net::Context(Poco::Net::Context::TLS_CLIENT_USE, "", "", "",
                                                             Poco::Net::Context::VERIFY_STRICT, 9, true);
    context->requireMinimumProtocol(Poco::Net::Context::PROTO_TLSV1_2);
    return context;
}

// The first line of the body, read a character at a time (a peer that stops after the line
// ends the read), at most kMaxHttpsBody bytes; `complete` tells whether the body ended within them.
std::string ReadFirstLine(std::istream& body, bool& complete)
{
    std::string text;
    complete = false;
    while (text.size() < kMaxHttpsBody) {
        const int c = body.get();
        if (c == std::char_traits<char>::eof()) {
            complete = true;
            break;
        }
        text.push_back(static_cast<char>(c));
        if (c == '\n')
            break;
    }
    return text;
}

} // namespace

// Shuts the exchange's socket down when the deadline passes (or at once after Abort()), so a
// blocked read returns; the watch ends with the exchange. It holds a duplicate of the socket's
// descriptor, so a socket that Poco has closed meanwhile is never confused with a reused number.
class CHttpsAddressSource::Deadline
{
public:
    Deadline(CHttpsAddressSource& source, int fd, Clock::time_point at) : m_source(source)
    {
        {
            std::lock_guard lock(m_source.m_mutex);
            m_source.m_fd = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
            m_source.m_cutOff = false;
            if (m_source.m_aborted)
                m_source.CutLocked();
        }
        m_watch = std::thread([this, at] { Watch(at); });
    }

    ~Deadline()
    {
        {
            std::lock_guard lock(m_source.m_mutex);
            m_done = true;
        }
        m_source.m_cv.notify_all();
        m_watch.join();
        std::lock_guard lock(m_source.m_mutex);
        if (m_source.m_fd >= 0)
            ::close(m_source.m_fd);
        m_source.m_fd = -1;
    }

    Deadline(const Deadline&) = delete;
    Deadline& operator=(const Deadline&) = delete;

    bool CutOff() const
    {
        std::lock_guard lock(m_source.m_mutex);
        return m_source.m_cutOff;
    }

private:
    void Watch(Clock::time_point at)
    {
        std::unique_lock lock(m_source.m_mutex);
        if (!m_source.m_cv.wait_until(lock, at, [this] { return m_done || m_source.m_cutOff; }))
            m_source.CutLocked();
    }

    CHttpsAddressSource& m_source;
    bool m_done = false; // guarded by the source's mutex
    std::thread m_watch;
};

void CHttpsAddressSource::CutLocked()
{
    if (m_fd >= 0 && !m_cutOff)
        ::shutdown(m_fd, SHUT_RDWR);
    m_cutOff = true;
}

void CHttpsAddressSource::Abort()
{
    {
        std::lock_guard lock(m_mutex);
        m_aborted = true;
        CutLocked();
    }
    m_cv.notify_all();
}

std::optional<std::string> CHttpsAddressSource::Lookup(const HttpsTarget& target, std::chrono::milliseconds limit,
                                                       const LogFn& log, NetCancel* cancel)
{
    log(kWanResolving);
    const std::vector<ResolvedAddress> addresses = ResolveAddresses(target.host, limit, nullptr, cancel);
    if (addresses.empty()) {
        log(kWanResolveFail);
        return std::nullopt;
    }

    log(kConnecting);
    const Clock::time_point deadline = Clock::now() + limit;
    std::string cause = "no address";
    for (const ResolvedAddress& resolved : addresses) {
        Poco::Net::SocketAddress address;
        try {
            const Poco::Net::SocketAddress any(reinterpret_cast<const sockaddr*>(&resolved.storage), resolved.length);
            address = Poco::Net::SocketAddress(any.host(), target.port);
            Poco::Net::StreamSocket plain(address.family());
            Deadline watch(*this, plain.impl()->sockfd(), deadline);
            try {
                plain.connect(address, Remaining(deadline));
            } catch (const Poco::Exception& e) {
                cause = e.displayText();
                if (watch.CutOff())
                    break;
                continue; // the next address of the host
            }

            // The deadline ends a silent exchange; the socket's own limits only back it up.
            const Poco::Timespan backstop = Remaining(deadline) + Poco::Timespan(1, 0);
            plain.setReceiveTimeout(backstop);
            plain.setSendTimeout(backstop);
            Poco::Net::SecureStreamSocket secure;
            try {
                secure = Poco::Net::SecureStreamSocket::attach(plain, target.host, ClientContext());
            } catch (const Poco::Exception& e) {
                if (watch.CutOff())
                    break;
                log(kConnectFail);
                log("Err: " + LogSafe(e.displayText(), kMaxCauseBytes));
                return std::nullopt;
            }

            // HTTP over the verified TLS socket (HTTPSClientSession's constructor from a connected
            // socket throws in this Poco).
            Poco::Net::HTTPClientSession session(secure);
            session.setTimeout(backstop);
            session.setKeepAlive(false);
            Poco::Net::HTTPRequest request(Poco::Net::HTTPRequest::HTTP_GET, target.path,
                                           Poco::Net::HTTPMessage::HTTP_1_1);
            request.setHost(target.host, target.port);
            request.set("Accept", "text/plain");
            Poco::Net::HTTPResponse response;
            bool complete = false;
            std::string firstLine;
            std::string status; // logged after the exchange: a log line waits for the window
            try {
                session.sendRequest(request);
                std::istream& body = session.receiveResponse(response);
                status = "Msg: " + std::to_string(static_cast<int>(response.getStatus())) + " " +
                         LogSafe(response.getReason(), kMaxCauseBytes);
                if (response.getStatus() == Poco::Net::HTTPResponse::HTTP_OK)
                    firstLine = ReadFirstLine(body, complete);
            } catch (const Poco::Exception& e) {
                if (watch.CutOff())
                    break;
                if (dynamic_cast<const Poco::TimeoutException*>(&e)) {
                    log(kTimedOut);
                } else {
                    log(kNoAddress);
                    log("Err: " + LogSafe(e.displayText(), kMaxCauseBytes));
                }
                return std::nullopt;
            }
            if (watch.CutOff())
                break; // whatever arrived was cut short
            log(status);
            const std::optional<std::string> wan = response.getStatus() == Poco::Net::HTTPResponse::HTTP_OK
                                                       ? AddressFromBody(firstLine, complete)
                                                       : std::nullopt;
            if (!wan)
                log(kNoAddress);
            return wan;
        } catch (const Poco::Exception& e) {
            cause = e.displayText();
        } catch (const std::exception& e) {
            cause = e.what();
        }
    }
    {
        std::lock_guard lock(m_mutex);
        if (m_cutOff) {
            log(kTimedOut);
            return std::nullopt;
        }
    }
    log(kConnectFail);
    log("Err: " + LogSafe(cause, kMaxCauseBytes));
    return std::nullopt;
}

} // namespace pelio
