/*
 * Changes one name's address record by a signed DNS update and reports success only after a query
 * has shown the change. Publish() and Withdraw() both end in Update(), which checks the key,
 * resolves the server, settles the zone, sends the update and then polls with Check(). One
 * deadline covers all these steps. A zone found by search is kept in m_zone, so a Locate()
 * beforehand spares Update() the search; a failed update or check forgets it.
 */
#include "dns/DnsUpdateClient.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <QByteArray>

#include <algorithm>
#include <array>
#include <cerrno>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "dns/DnsTransport.h"
#include "platform/net/Socket.h"
#include "trace/TraceRules.h"

namespace pelio {

namespace {

// The pauses between checks double up to the limit: 100, 200, 400, 800, 1600, then 2000 ms.
constexpr auto kFirstCheckPause = std::chrono::milliseconds(100);
constexpr auto kLongestCheckPause = std::chrono::seconds(2);

// A secret RFC 8945 keys take: non-empty standard Base64 (white space aside, as key files wrap it).
bool IsBase64Secret(const std::string& secret)
{
    QByteArray text = QByteArray::fromStdString(secret);
    // The strict decoding below stops at any character outside the alphabet, so white space has to
    // go first.
    text.replace(' ', "").replace('\t', "").replace('\r', "").replace('\n', "");
    const QByteArray::FromBase64Result decoded =
        QByteArray::fromBase64Encoding(text, QByteArray::Base64Encoding | QByteArray::AbortOnBase64DecodingErrors);
    // An empty text decodes without an error, hence the second test.
    return decoded && !decoded.decoded.isEmpty();
}

// Waits until `until`; false, at once, when `cancel` is cancelled before.
bool PauseUntil(std::chrono::steady_clock::time_point until, const NetCancel* cancel)
{
    if (!cancel) {
        std::this_thread::sleep_until(until);
        return true;
    }
    std::mutex mutex;
    std::condition_variable woken;
    // Keeps a cancel that comes between Arm() and the wait: the predicate reads the flag before
    // sleeping, so the wakeup is not lost.
    bool cancelled = false;
    const std::uint64_t token = cancel->Arm([&] {
        const std::lock_guard lock(mutex);
        cancelled = true;
        woken.notify_all();
    });
    {
        // The inner block frees the mutex before Disarm(), so that a callback waiting for it can
        // finish.
        std::unique_lock lock(mutex);
        woken.wait_until(lock, until, [&] { return cancelled; });
    }
    // The callback refers to this function's locals, so it must be disarmed before they go.
    cancel->Disarm(token);
    return !cancelled;
}

std::string Joined(const std::vector<std::string>& addresses)
{
    std::string text;
    for (const std::string& address : addresses)
        text += (text.empty() ? "" : " ") + address;
    return text;
}

} // namespace

std::optional<DnsRecordType> RecordTypeOf(const std::string& address)
{
    // Sized for an IPv6 address, so it holds either result; only the return value of inet_pton
    // matters. A host name fits neither family and gives nullopt.
    std::array<unsigned char, sizeof(in6_addr)> bytes{};
    if (::inet_pton(AF_INET, address.c_str(), bytes.data()) == 1)
        return DnsRecordType::A;
    if (::inet_pton(AF_INET6, address.c_str(), bytes.data()) == 1)
        return DnsRecordType::Aaaa;
    return std::nullopt;
}

// m_key reads the algorithm from m_server, as `server` has been moved from; m_server must
// therefore be declared before m_key.
DnsUpdateClient::DnsUpdateClient(DnsServerAddress server, std::string keyName, std::string secret, NetCancel* cancel)
    : m_server(std::move(server)), m_key{std::move(keyName), std::move(secret), m_server.algorithm}, m_cancel(cancel)
{}

DnsUpdateResult DnsUpdateClient::Publish(const std::string& address, std::chrono::milliseconds timeout)
{
    // The address itself decides between A and AAAA; a text that is neither fails before anything
    // is sent.
    const std::optional<DnsRecordType> type = RecordTypeOf(address);
    if (!type) {
        DnsUpdateResult result;
        result.cause = "not an address: " + address;
        return result;
    }
    return Update(*type, address, timeout);
}

bool DnsUpdateClient::Locate(std::chrono::milliseconds timeout, DnsUpdateResult& result)
{
    const Clock::time_point deadline = Clock::now() + timeout;
    // Clears what an earlier call left, as the caller's result is reused.
    result = DnsUpdateResult();
    if (!KeyCanSign(result))
        return false;
    DnsTransport transport(m_server.host, m_server.port, m_cancel);
    if (!Reach(transport, deadline, result))
        return false;
    // Only a zone that had to be searched for is remembered; a configured one is read from
    // m_server each time.
    if (m_server.zone.empty())
        m_zone = result.zone;
    return true;
}

DnsUpdateResult DnsUpdateClient::Withdraw(DnsRecordType type, std::chrono::milliseconds timeout)
{
    // No address means deletion, and Check() then waits for the record to be gone.
    return Update(type, std::nullopt, timeout);
}

DnsUpdateResult DnsUpdateClient::Update(DnsRecordType type, const std::optional<std::string>& address,
                                        std::chrono::milliseconds timeout)
{
    // Set once, so a slow resolution or zone search leaves less time for the update and its check.
    const Clock::time_point deadline = Clock::now() + timeout;
    DnsUpdateResult result;
    if (!KeyCanSign(result))
        return result;
    DnsTransport transport(m_server.host, m_server.port, m_cancel);
    if (!Reach(transport, deadline, result))
        return result;

    DnsRequest request;
    request.kind = DnsRequest::Kind::Update;
    request.name = m_server.name;
    request.type = type;
    request.zone = result.zone;
    request.address = address;
    request.ttl = kTtlSeconds;
    request.key = m_key;
    const std::unique_ptr<DnsExchange> update = DnsExchange::Open(request, result.cause);
    if (!update)
        return result;
    // Check() later goes through the same transport, which starts with the address that answered
    // here.
    const DnsTransport::Outcome outcome = transport.Exchange(*update, deadline);
    result.overTcp = outcome.overTcp;
    if (!outcome.reply) {
        result.cause = outcome.cause;
    } else if (ReadUpdateReply(*outcome.reply, result) && Check(transport, type, address, deadline, result)) {
        // `landed` alone tells success: Check() may have left the cause of an earlier round in the
        // result.
        result.landed = true;
        m_zone = m_server.zone.empty() ? result.zone : std::string();
        return result;
    }
    m_zone.clear(); // asked afresh next time: the zone may have moved
    return result;
}

bool DnsUpdateClient::KeyCanSign(DnsUpdateResult& result) const
{
    if (!m_key.name.empty() && IsBase64Secret(m_key.secret))
        return true;
    // A key that cannot sign counts as a refused login although no server was asked: another try
    // with the same settings would end the same way.
    result.refusedLogin = true;
    result.cause = m_key.name.empty() ? "no TSIG key name (User)" : "the TSIG secret (Password) is not Base64";
    return false;
}

bool DnsUpdateClient::Reach(DnsTransport& transport, Clock::time_point deadline, DnsUpdateResult& result)
{
    if (!transport.Resolve(deadline, result.cause))
        return false;
    // The configured zone wins over the remembered one; the search, which costs at least one
    // query, comes last.
    if (!m_server.zone.empty())
        result.zone = m_server.zone;
    else if (!m_zone.empty())
        result.zone = m_zone;
    else if (!FindZone(transport, deadline, result))
        return false;
    return true;
}

bool DnsUpdateClient::FindZone(DnsTransport& transport, Clock::time_point deadline, DnsUpdateResult& result)
{
    // Walks up the name one label at a time until a reply names a zone. For "home.example.org" it
    // asks for that name, then "example.org", then "org", and gives up where no dot is left.
    std::string candidate = m_server.name;
    std::string last = "no SOA";
    for (;;) {
        DnsRequest request;
        request.name = candidate;
        request.type = DnsRecordType::Soa;
        const std::unique_ptr<DnsExchange> query = DnsExchange::Open(request, result.cause);
        if (!query)
            return false;
        const DnsTransport::Outcome outcome = transport.Exchange(*query, deadline);
        // Silence ends the search at once, unlike an error code, which only moves it to the parent
        // name.
        if (!outcome.reply) {
            result.cause = outcome.cause;
            return false;
        }
        // The owner in the reply is taken, not the name asked for, so one query can be enough. An
        // owner that does not contain our name is passed over.
        if (!outcome.reply->soaOwner.empty() && NameLiesIn(m_server.name, outcome.reply->soaOwner)) {
            result.zone = outcome.reply->soaOwner;
            return true;
        }
        // Only the last name's answer ends up in the cause.
        last = outcome.reply->rcode == 0 ? "no SOA" : outcome.reply->rcodeName;
        const std::size_t dot = candidate.find('.');
        if (dot == std::string::npos)
            break;
        candidate.erase(0, dot + 1);
    }
    result.cause = "no zone for " + m_server.name + " (" + last + ")";
    return false;
}

bool DnsUpdateClient::ReadUpdateReply(const DnsReply& reply, DnsUpdateResult& result)
{
    // A server that refuses our key cannot sign its answer: its TSIG error says so (RFC 8945 5.3.2).
    const bool refusal = reply.rcodeName == "REFUSED" || reply.rcodeName == "NOTAUTH";
    // The signature comes before the code: an rcode of 0 in an unsigned or badly signed reply is
    // no success.
    switch (reply.signature) {
    case DnsReply::Signature::Refused:
        result.refusedLogin = true;
        result.cause = "bad TSIG (" + reply.tsigErrorName + ")";
        return false;
    case DnsReply::Signature::Missing:
        // An unsigned REFUSED or NOTAUTH still counts as a refused login; an unsigned SERVFAIL
        // does not.
        result.refusedLogin = refusal;
        result.cause = "unsigned reply (" + reply.rcodeName + ")";
        return false;
    case DnsReply::Signature::Bad:
        result.cause = "badly signed reply (" + reply.tsigErrorName + ")";
        return false;
    case DnsReply::Signature::NotAsked:
    case DnsReply::Signature::Valid:
        break;
    }
    if (reply.rcode == 0)
        return true;
    result.refusedLogin = refusal;
    result.cause = reply.rcodeName;
    return false;
}

bool DnsUpdateClient::Check(DnsTransport& transport, DnsRecordType type, const std::optional<std::string>& address,
                            Clock::time_point deadline, DnsUpdateResult& result) const
{
    // An ordinary query for the type just changed, repeated until the server shows the wanted
    // state. If it fails, the update itself may still have been applied.
    DnsRequest request;
    request.name = m_server.name;
    request.type = type;
    auto pause = std::chrono::duration_cast<Clock::duration>(kFirstCheckPause);
    for (;;) {
        const std::unique_ptr<DnsExchange> query = DnsExchange::Open(request, result.cause);
        if (!query)
            return false;
        const DnsTransport::Outcome outcome = transport.Exchange(*query, deadline);
        if (!outcome.reply) {
            result.cause = "check query: " + outcome.cause;
            return false;
        }
        const DnsReply& reply = *outcome.reply;
        // NXDOMAIN is an answer too: the name has no records at all, which is what a withdrawal
        // may leave behind.
        const bool answered = reply.rcode == 0 || reply.rcodeName == "NXDOMAIN";
        // Exactly one address must be there: an old one of the same type beside the new one keeps
        // the check going.
        if (answered && address && reply.addresses.size() == 1 && SameIpAddress(reply.addresses.front(), *address))
            return true;
        if (answered && !address && reply.addresses.empty())
            return true;
        if (!answered)
            result.cause = "check query: " + reply.rcodeName;
        else if (reply.addresses.empty())
            result.cause = "check query: no address for " + m_server.name;
        else
            result.cause = "check query: " + m_server.name + " has " + Joined(reply.addresses);
        // The server may publish its change a moment later, or be busy (SERVFAIL): ask again while
        // time is left. Another refusal stays.
        if (!answered && reply.rcodeName != "SERVFAIL")
            return false;
        const Clock::time_point next = Clock::now() + pause;
        // A pause that would reach the deadline is not begun, so the cause still says what the
        // last query found instead of a mere timeout.
        if (next >= (m_cancel ? m_cancel->Bound(deadline) : deadline))
            return false;
        if (!PauseUntil(next, m_cancel)) {
            result.cause = socket_io::SystemReason(ECANCELED);
            return false;
        }
        pause = std::min<Clock::duration>(pause * 2, kLongestCheckPause);
    }
}

} // namespace pelio
