// CPublisher: puts the page on the server through the publishing worker (CFtpThread::Publish) and
// tries a failed publish or unpublish again. Owned by the main window; GUI thread only.
//
// Contract:
// - Publish() writes a fresh filled copy of `OnlineFile` (the address of that moment in place of
//   the template's mark) and queues it; Unpublish() queues the open `OfflineFile`. Both return at
//   once. A template that cannot be read or a copy that cannot be written logs the open-failure
//   line and queues nothing; an offline page that cannot be opened is logged and queued all the
//   same (its upload fails).
// - The window hands over every FTP_CONNECT, FTP_DELETE, FTP_PUT and FTP_DISCONNECT result of the
//   worker through OnFtpResult(); from them the publisher tells how each try ended.
// - A failed try is repeated with the settings and address of that moment after the back-off of
//   PublishRetry (15 s doubling up to 10 minutes), until a try succeeds or a newer
//   Publish()/Unpublish() replaces it. A request queued behind the failed try is newer and
//   decides by its own tries. A single-shot timer runs only while a try waits.
// - A try that could not even write its filled copy (a full disk, a read-only folder) has failed
//   as a refused upload has: its line names the copy, and it is tried again the same way.
// - AtCycleEnd() (a lookup cycle's end) brings a waiting try forward only when the cycle found
//   another address than the try used, or the network changed, and at most once between two
//   tries of the back-off's timer: a server that keeps refusing is never tried faster than the
//   back-off allows, whatever the cycles and the network do.
// - Stop() (the exit decision, the window's end) ends the tries for good and silences the
//   open-failure line of the offline page.
// - Log lines go to the sink given at construction, on the GUI thread, without a time stamp.
// - Status() tells what the tray shows: a try under way, a run of failures, whether the latest
//   request's page landed, when a publish last landed and the cause line of the last failed try
//   (the last "Err" line the worker logged for it, handed over through OnFtpLog()). The observer
//   (SetObserver) hears of every change of the status, and of every try's end with the facts its
//   notification needs (core/PublishNotice.h), on the GUI thread.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <QTimer>

#include "core/PublishNotice.h"
#include "core/PublishRetry.h"
#include "core/Settings.h"
#include "core/TemplateFill.h"
#include "ftp/FtpThread.h"
#include "platform/store/LocalFile.h"

namespace pelio {

// What the publisher's tries have come to, for the tray.
struct PublishStatus
{
    bool underWay = false;   // a request is queued or runs on the worker
    bool failing = false;    // the latest request's last try failed and another one waits
    bool landed = false;     // the latest request's page is on the server
    std::string lastSuccess; // local time ("YYYY-MM-DD HH:MM:SS") of the last publish that landed
    std::string lastCause;   // the cause line of the last failed try
};

class CPublisher
{
public:
    using LogSink = std::function<void(const std::string&)>;
    using AddressSource = std::function<std::string()>;

    // `settings` is read at each request and must outlive the publisher; `address` gives the
    // address to publish at that moment.
    CPublisher(const Settings& settings, AddressSource address, std::shared_ptr<CFtpThread> ftp, LogSink log);
    CPublisher(const CPublisher&) = delete;
    CPublisher& operator=(const CPublisher&) = delete;

    void SetEncoding(TemplateEncoding encoding) { m_encoding = encoding; }

    void Publish();
    void Unpublish();
    void OnFtpResult(WPARAM code, bool ok);
    // Every FTP_LOG line of the worker; "Err" lines become the cause of a try that fails.
    void OnFtpLog(const std::string& line);
    // `found`: the address to publish that the cycle found (empty when it failed);
    // `networkChanged`: the machine's addresses or default route changed since the last cycle end.
    void AtCycleEnd(const std::string& found, bool networkChanged);
    void Stop();

    const PublishStatus& Status() const { return m_status; }
    void SetObserver(std::function<void()> changed, std::function<void(const TryFacts&)> tryEnded)
    {
        m_changed = std::move(changed);
        m_tryEnded = std::move(tryEnded);
    }

    // Whether a failed publish or unpublish waits to be tried again.
    bool IsRetryPending() const { return m_retryTimer.isActive(); }
    // How long until the waiting try; nothing while none waits.
    std::optional<std::chrono::milliseconds> RetryIn() const
    {
        return IsRetryPending() ? std::optional(m_retryTimer.remainingTimeAsDuration()) : std::nullopt;
    }
    // Test hook: the first wait before a failed try is repeated (15 s otherwise); the longest
    // wait keeps its ratio to it (40 times).
    void SetRetryDelayForTesting(std::chrono::milliseconds base) { m_retryBase = base; }

private:
    void ReplaceRetry(bool online);
    void PutOnlinePage();
    void PutOfflinePage();
    void Queue(std::shared_ptr<LocalFile> localFile);
    void OnTryEnded(TryEnd end);
    void WaitForNextTry(); // one more failed try: the next waits its step of the back-off
    void RetryWhenDue();   // the timer's try
    void Retry();
    void Changed();
    TryFacts EndFacts(bool succeeded, const std::string& cause) const;
    void Told(const TryFacts& facts); // a try's end taken in: status, observer
    const Settings& m_settings;
    AddressSource m_address;
    std::shared_ptr<CFtpThread> m_ftp;
    LogSink m_log;
    TemplateEncoding m_encoding = TemplateEncoding::Bytes;

    bool m_latestOnline = true; // the latest request put up the online page (false: the offline one)
    PublishTry m_try;           // the try under way, as the worker's results tell it
    int m_failedTries = 0;      // failed tries of the latest request, in a row
    QTimer m_retryTimer;        // single-shot; runs only while a failed try waits to be repeated
    std::chrono::milliseconds m_retryBase = kRetryBaseDelay;
    std::string m_triedAddress;    // the address of the latest online page written
    bool m_mayBringForward = true; // AtCycleEnd may still bring the waiting try forward
    bool m_copyFailed = false;     // the latest request's filled copy could not be written
    bool m_stopped = false;        // no more tries

    PublishStatus m_status;
    std::string m_lastLanded; // the address of the last online page that landed
    std::string m_tryCause;   // the last "Err" line since the last try ended
    std::function<void()> m_changed;
    std::function<void(const TryFacts&)> m_tryEnded;
};

} // namespace pelio
