#include "app/Publisher.h"

#include <ctime>
#include <utility>

namespace pelio {

namespace {

const std::string kOpenFailed = "Err:ファイルを開くのに失敗しました。:"; // no space after the colon

std::string LocalTimeNow()
{
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char text[32];
    return std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local) ? text : "";
}

} // namespace

CPublisher::CPublisher(const Settings& settings, AddressSource address, std::shared_ptr<CFtpThread> ftp, LogSink log)
    : m_settings(settings), m_address(std::move(address)), m_ftp(std::move(ftp)), m_log(std::move(log))
{
    m_retryTimer.setSingleShot(true);
    QObject::connect(&m_retryTimer, &QTimer::timeout, &m_retryTimer, [this] { RetryWhenDue(); });
}

void CPublisher::Publish()
{
    ReplaceRetry(true);
    PutOnlinePage();
}

void CPublisher::Unpublish()
{
    ReplaceRetry(false);
    PutOfflinePage();
}

void CPublisher::ReplaceRetry(bool online)
{
    // A newer request: the tries of the one before end, and its own start afresh.
    m_latestOnline = online;
    m_failedTries = 0;
    m_mayBringForward = true;
    m_retryTimer.stop();
    m_status.failing = false;
    m_status.landed = false;
}

void CPublisher::PutOnlinePage()
{
    const std::shared_ptr<LocalFile> online = LocalFile::OpenRegular(m_settings.OnlineFile);
    std::string content;
    if (!online || !online->ReadAll(content)) {
        m_log(kOpenFailed + m_settings.OnlineFile); // nothing to upload: no try, none again
        Changed();
        return;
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
            const TryFacts facts = EndFacts(false, kOpenFailed + copyPath);
            WaitForNextTry(); // what the worker still runs is older
            Told(facts);
        }
        return;
    }
    Queue(std::move(copy));
}

void CPublisher::PutOfflinePage()
{
    m_copyFailed = false;
    std::shared_ptr<LocalFile> offline = LocalFile::OpenRegular(m_settings.OfflineFile);
    if (!offline && !m_stopped)
        m_log(kOpenFailed + m_settings.OfflineFile); // its upload fails; the published page stays
    Queue(std::move(offline));
}

void CPublisher::Queue(std::shared_ptr<LocalFile> localFile)
{
    m_ftp->Publish(m_settings.Server, m_settings.User, m_settings.Password, m_settings.FtpFile, std::move(localFile));
    m_status.underWay = true;
    Changed();
}

void CPublisher::OnFtpLog(const std::string& line)
{
    if (line.rfind("Err", 0) == 0)
        m_tryCause = line;
}

void CPublisher::Changed()
{
    if (m_changed)
        m_changed();
}

TryFacts CPublisher::EndFacts(bool succeeded, const std::string& cause) const
{
    return {.online = m_latestOnline,
            .succeeded = succeeded,
            .failingBefore = m_failedTries > 0,
            .address = m_triedAddress,
            .lastLanded = m_lastLanded,
            .cause = cause};
}

void CPublisher::Told(const TryFacts& facts)
{
    // Called once the try's end has been taken in: the status tells the run of failures.
    if (!facts.succeeded) {
        m_status.failing = true;
        m_status.lastCause = facts.cause;
    }
    if (m_tryEnded && !m_stopped)
        m_tryEnded(facts);
    Changed();
}

void CPublisher::OnFtpResult(WPARAM code, bool ok)
{
    switch (code) {
    case FTP_CONNECT:
        FollowPublishStep(m_try, PublishStep::Connect, ok);
        break;
    case FTP_DELETE:
        FollowPublishStep(m_try, PublishStep::Delete, ok);
        break;
    case FTP_PUT:
        FollowPublishStep(m_try, PublishStep::Upload, ok);
        break;
    case FTP_DISCONNECT:
        OnTryEnded(FollowPublishStep(m_try, PublishStep::Disconnect, ok));
        break;
    default:
        break;
    }
}

void CPublisher::OnTryEnded(TryEnd end)
{
    if (end == TryEnd::None)
        return;
    const std::string cause = std::exchange(m_tryCause, std::string());
    m_status.underWay = m_ftp->HasWaiting();
    // An older request's try that lands does not end the tries of a newer one whose copy failed;
    // a request queued behind the try is newer: its own tries decide.
    if ((end == TryEnd::Succeeded && m_copyFailed) || m_status.underWay) {
        Changed();
        return;
    }
    const TryFacts facts = EndFacts(end == TryEnd::Succeeded, cause);
    if (end == TryEnd::Succeeded) {
        m_failedTries = 0;
        m_retryTimer.stop();
        m_status.failing = false;
        m_status.landed = true;
        if (m_latestOnline) {
            m_lastLanded = m_triedAddress;
            m_status.lastSuccess = LocalTimeNow();
        }
    } else if (!m_stopped) {
        WaitForNextTry();
    }
    Told(facts);
}

void CPublisher::WaitForNextTry()
{
    ++m_failedTries;
    m_retryTimer.start(RetryDelay(m_failedTries, m_retryBase, m_retryBase * (kRetryMaxDelay / kRetryBaseDelay)));
}

void CPublisher::RetryWhenDue()
{
    m_mayBringForward = true; // a new step of the back-off
    Retry();
}

void CPublisher::Retry()
{
    m_retryTimer.stop();
    if (m_stopped)
        return;
    // The latest request again, as it would be made now: the latest address and settings win.
    if (m_latestOnline)
        PutOnlinePage();
    else
        PutOfflinePage();
}

void CPublisher::AtCycleEnd(const std::string& found, bool networkChanged)
{
    // Only news can mend a failed try before its time: another address, or another network.
    const bool moved = m_latestOnline && !found.empty() && found != m_triedAddress;
    if (!m_retryTimer.isActive() || !m_mayBringForward || !(moved || networkChanged))
        return;
    m_mayBringForward = false;
    Retry();
}

void CPublisher::Stop()
{
    m_stopped = true;
    m_retryTimer.stop();
}

} // namespace pelio
