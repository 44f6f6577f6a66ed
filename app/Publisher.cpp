#include "app/Publisher.h"
#include "app/Withdrawal.h"
#include "core/LogSafe.h"
#include "core/StatusLine.h"
#include "ftp/client/DnsServerAddress.h"

#include <chrono>
#include <utility>

namespace pelio {

namespace {

const std::string kOpenFailedCause = "ファイルを開くのに失敗しました。:";
const std::string kOpenFailed = "Err:" + kOpenFailedCause; // no space after the colon

} // namespace

Publisher::Publisher(const Settings& settings, AddressSource address, std::shared_ptr<CFtpThread> ftp, LogSink log)
    : m_settings(settings), m_address(std::move(address)), m_ftp(std::move(ftp)), m_log(std::move(log))
{
    m_retryTimer.setSingleShot(true);
    QObject::connect(&m_retryTimer, &QTimer::timeout, &m_retryTimer, [this] { RetryWhenDue(); });
}

void Publisher::Publish()
{
    Request(true);
}

void Publisher::Unpublish()
{
    Request(false);
}

void Publisher::Request(bool online)
{
    m_latestOnline = online;
    m_status.landed = false;
    if (!online) {
        // The protocol cannot take the address back: said once, nothing is sent.
        if (const std::string line = NoWithdrawalLine(m_settings.Server); !line.empty()) {
            if (!m_stopped)
                m_log(line);
            m_held.reset();
            Changed();
            return;
        }
    }
    if (WaitsForTheSettings(m_backOff.LastFailure()) && !m_stopped) {
        // The provider asked not to be sent anything before the user mends the settings: the
        // request waits for SettingsChanged().
        Changed();
        return;
    }
    if (m_retryTimer.isActive() && !m_stopped) {
        // The server keeps failing: the waiting try takes this request, when its back-off says.
        BringForward();
        Changed();
        return;
    }
    Put();
}

void Publisher::Put()
{
    std::optional<Page> page;
    if (m_latestOnline) {
        page = OnlinePage();
    } else if (!NoWithdrawalLine(m_settings.Server).empty()) {
        m_held.reset(); // nothing to send; the request said so
        Changed();
        return;
    } else if (ToDns()) {
        m_copyFailed = false;
        page = Page{.online = false, .address = AddressToWithdraw(), .file = nullptr};
    } else {
        m_copyFailed = false;
        page = Page{.online = false, .address = std::string(), .file = LocalFile::OpenRegular(m_settings.OfflineFile)};
        if (!page->file && !m_stopped)
            m_log(kOpenFailed + m_settings.OfflineFile); // its upload fails; the published page stays
    }
    if (!page) {
        m_held.reset();
        Changed();
        return;
    }
    if (m_status.underWay) {
        m_held = std::move(page); // one try at a time: this one goes when the try under way ends
        Changed();
        return;
    }
    Queue(std::move(*page));
}

std::optional<Publisher::Page> Publisher::OnlinePage()
{
    if (ToDns()) {
        // No page: the name gets the address itself. Without one yet, the address that arrives
        // publishes.
        m_copyFailed = false;
        m_triedAddress = m_address();
        if (m_triedAddress.empty())
            return std::nullopt;
        return Page{.online = true, .address = m_triedAddress, .file = nullptr};
    }
    const std::shared_ptr<LocalFile> online = LocalFile::OpenRegular(m_settings.OnlineFile);
    std::string content;
    if (!online || !online->ReadAll(content)) {
        m_log(kOpenFailed + m_settings.OnlineFile); // nothing to upload: no try, none again
        return std::nullopt;
    }
    // Every publish writes a file of its own: an upload still running keeps reading its copy.
    const std::string copyPath = m_settings.OnlineFile + ".tmp";
    m_triedAddress = m_address();
    std::shared_ptr<LocalFile> copy =
        LocalFile::WriteFresh(copyPath, FillTemplate(content, m_triedAddress, m_encoding), online->Mode() & 0600);
    m_copyFailed = !copy;
    if (m_copyFailed) {
        // A full disk or a read-only folder may mend: a failed try like a refused upload.
        m_log(kOpenFailed + copyPath);
        if (!m_stopped) {
            const TryFacts facts = CopyFailedFacts(kOpenFailedCause + copyPath);
            WaitForNextTry(ConnectFailure::None); // what the worker still runs is older
            Told(facts);
        }
        return std::nullopt;
    }
    return Page{.online = true, .address = m_triedAddress, .file = std::move(copy)};
}

void Publisher::Queue(Page page)
{
    if (page.online && DnsSchemeOf(m_settings.Server) == DnsScheme::Dyndns2) {
        const auto held = m_landedOn.find(ServerKey());
        if (held != m_landedOn.end() && held->second == page.address) {
            HeldAlready(page.address);
            return;
        }
    }
    m_tryPage = Page{.online = page.online, .address = page.address, .file = nullptr};
    m_tryServer = m_settings.Server;
    m_tryKey = ServerKey();
    m_ftp->Publish(m_settings.Server, m_settings.User, m_settings.Password, m_settings.FtpFile, std::move(page.file),
                   PublishAddress{.address = page.address, .withdraw = !page.online});
    m_status.underWay = true;
    Changed();
}

void Publisher::HeldAlready(const std::string& address)
{
    // A provider that is sent the address it has may block the account: nothing goes, and the
    // request counts as landed.
    if (const std::optional<Dyndns2ServerAddress> server = ParseDyndns2Server(m_settings.Server))
        m_log("Msg: " + server->name + " はすでに " + address + " になっているため、更新を送りません。");
    m_backOff.EndRun();
    m_retryTimer.stop();
    m_status.failing = false;
    m_status.landed = true;
    Changed();
}

bool Publisher::ToDns() const
{
    return DnsSchemeOf(m_settings.Server) != DnsScheme::None;
}

std::string Publisher::ServerKey() const
{
    return m_settings.Server + '\n' + m_settings.User;
}

std::string Publisher::AddressToWithdraw() const
{
    const auto landed = m_landedOn.find(ServerKey());
    return landed != m_landedOn.end() ? landed->second : m_address();
}

void Publisher::Changed()
{
    if (m_changed)
        m_changed();
}

TryFacts Publisher::CopyFailedFacts(const std::string& cause) const
{
    return {.online = true,
            .succeeded = false,
            .failingBefore = m_backOff.Failing(),
            .address = m_triedAddress,
            .lastLanded = m_lastLanded,
            .cause = cause,
            .server = m_settings.Server,
            .failure = ConnectFailure::None,
            .failureBefore = m_backOff.LastFailure(),
            .hostKey = std::string(),
            .mend = std::string()};
}

TryFacts Publisher::TryEndFacts(bool succeeded, const FtpFailure& failure) const
{
    const bool keyFailed = HostKeyNotTrusted(failure.kind);
    return {.online = m_tryPage.online,
            .succeeded = succeeded,
            .failingBefore = m_backOff.Failing(),
            .address = m_tryPage.address,
            .lastLanded = m_lastLanded,
            .cause = succeeded ? std::string() : LogSafe(failure.cause), // the server's text, cleaned
            .server = m_tryServer,
            .failure = succeeded ? ConnectFailure::None : failure.kind,
            .failureBefore = m_backOff.LastFailure(),
            .hostKey = keyFailed ? failure.hostKey.type + " " + failure.hostKey.fingerprint : std::string(),
            .mend = succeeded ? std::string() : failure.mend};
}

void Publisher::Told(const TryFacts& facts)
{
    // Called once the try's end has been taken in: the status tells the run of failures.
    if (!facts.succeeded) {
        m_status.failing = true;
        m_status.lastCause = facts.cause;
        m_status.lastFailure = facts.failure;
        m_status.lastServer = facts.server;
        m_status.lastOnline = facts.online;
        m_status.lastAddress = facts.address;
        m_status.lastMend = facts.mend;
    }
    if (m_tryEnded && !m_stopped)
        m_tryEnded(facts);
    Changed();
}

void Publisher::OnFtpResult(WPARAM code, bool ok)
{
    // The try's cause is its first failure; the later "not connected" steps only follow from it.
    const bool firstFailure = !ok && m_tryFailure.code == 0;
    switch (code) {
    case FTP_CONNECT:
        FollowPublishStep(m_try, PublishStep::Connect, ok);
        m_tryFailure = ok ? FtpFailure{} : m_ftp->LastFailure();
        break;
    case FTP_DELETE:
        FollowPublishStep(m_try, PublishStep::Delete, ok);
        break;
    case FTP_PUT:
        FollowPublishStep(m_try, PublishStep::Upload, ok);
        if (firstFailure && m_try.begun)
            m_tryFailure = m_ftp->LastFailure();
        break;
    case FTP_DISCONNECT:
        OnTryEnded(FollowPublishStep(m_try, PublishStep::Disconnect, ok));
        break;
    default:
        break;
    }
}

void Publisher::OnTryEnded(TryEnd end)
{
    if (end == TryEnd::None)
        return;
    const FtpFailure failure = std::exchange(m_tryFailure, FtpFailure{});
    std::optional<Page> held = std::exchange(m_held, std::nullopt);
    m_status.underWay = false;
    const bool settingsChanged = std::exchange(m_settingsChanged, false);
    if (end == TryEnd::Succeeded && m_copyFailed) {
        // An older request's try: the newer one, whose copy failed, decides by its own tries.
        m_backOff.EndRun();
        Changed();
        return;
    }
    const TryFacts facts = TryEndFacts(end == TryEnd::Succeeded, failure);
    // What the server holds: known after a try that landed, unknown after one that failed.
    if (end == TryEnd::Succeeded && facts.online)
        m_landedOn[m_tryKey] = facts.address;
    else
        m_landedOn.erase(m_tryKey);
    if (end == TryEnd::Succeeded) {
        // The server works: the run of failures is over, and a request that waited goes at once.
        m_backOff.EndRun();
        m_retryTimer.stop();
        m_status.failing = false;
        m_status.landed = !held;
        if (facts.online) {
            m_lastLanded = facts.address;
            m_status.lastSuccess = LocalTimeText(std::chrono::system_clock::now());
        }
        Told(facts);
        if (held && !m_stopped)
            Queue(std::move(*held));
        return;
    }
    if (m_stopped) {
        Told(facts);
        return;
    }
    if (settingsChanged) {
        // It ran with the settings before the change: the new ones get a run of their own, now.
        m_backOff.EndRun();
        Told(facts);
        Put();
        return;
    }
    WaitForNextTry(failure.kind);
    // A request made meanwhile is news: it may go now, as the back-off allows.
    if (held && m_backOff.TakeBringForward()) {
        m_retryTimer.stop();
        Told(facts);
        Queue(std::move(*held));
        return;
    }
    Told(facts);
}

void Publisher::WaitForNextTry(ConnectFailure failure)
{
    const std::chrono::milliseconds wait = m_backOff.Failed(failure, m_retryBase, LongestWait());
    if (WaitsForTheSettings(failure))
        m_retryTimer.stop(); // no timed try: only a change of the settings ends the run
    else
        m_retryTimer.start(wait);
}

void Publisher::RetryWhenDue()
{
    m_backOff.TimedTry(); // a new step of the back-off
    Retry();
}

void Publisher::Retry()
{
    m_retryTimer.stop();
    if (!m_stopped)
        Put(); // the latest request again, as it would be made now: the latest address and settings win
}

void Publisher::BringForward()
{
    if (m_backOff.TakeBringForward())
        Retry();
}

void Publisher::AtCycleEnd(const std::string& found, bool networkChanged)
{
    // Only news can mend a failed try before its time: another address, or another network.
    const bool moved = m_latestOnline && !found.empty() && found != m_triedAddress;
    if (m_retryTimer.isActive() && (moved || networkChanged))
        BringForward();
}

void Publisher::SettingsChanged()
{
    if (m_stopped)
        return;
    if (m_status.underWay) {
        m_settingsChanged = true; // the try under way has the settings before: if it fails, they go at once
        return;
    }
    if (!m_status.failing)
        return;
    if (m_backOff.LastFailure() == ConnectFailure::ProviderTrouble && m_settings.Server == m_tryServer)
        return;         // the provider's own trouble: no change here hurries it
    m_backOff.EndRun(); // what failed may be mended: a refused login no longer waits its 10 minutes
    Retry();
}

void Publisher::Stop()
{
    m_stopped = true;
    m_retryTimer.stop();
    m_held.reset();
}

} // namespace pelio
