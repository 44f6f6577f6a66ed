// Publisher: puts the page on the server through the publishing worker (CFtpThread::Publish) and
// tries a failed publish or unpublish again. Owned by the main window; GUI thread only.
//
// Contract:
// - Publish() writes a fresh filled copy of `OnlineFile` (the address of that moment in place of
//   the template's mark); Unpublish() opens `OfflineFile`. Both return at once. A template that
//   cannot be read or a copy that cannot be written logs the open-failure line and queues
//   nothing; an offline page that cannot be opened is logged and queued all the same (its upload
//   fails).
// - A server of a DNS scheme (DnsSchemeOf) has no pages: the worker is given the address alone
//   (none yet: nothing is tried, the address that arrives publishes), and an unpublish the address
//   whose family the name loses (AddressToWithdraw). A dyndns2 provider cannot take an address
//   back: an unpublish logs once that the name keeps its last address and sends nothing; nor is
//   it ever sent the address it has from the last try that landed there in this run (a line says
//   so, and the request counts as landed), so only the first update after the start may repeat.
// - One try of the publisher's runs on the worker at a time. A request made while one runs waits
//   beside it, written, and the latest such request wins; it goes when the try under way ends.
// - The window hands over every FTP_CONNECT, FTP_DELETE, FTP_PUT and FTP_DISCONNECT result of the
//   worker through OnFtpResult(); from them, and the worker's LastFailure(), the publisher tells
//   how each try ended and why.
// - The back-off belongs to the server (core/ServerBackOff.h): after a failed try the latest
//   request is tried again, with the settings and address of that moment, after 15 s doubling up
//   to 10 minutes, or after 10 minutes straight when the login was refused, the host key is not
//   trusted or the provider is in trouble (dnserr, 911). A newer request, a lookup cycle that
//   found another address (AtCycleEnd) or a change of the network never resets that run: they
//   change what the waiting try publishes and may bring it forward at most once between two
//   timed tries, never after a refused login or a provider's trouble. A try that lands ends the
//   run, and a request that waited beside it goes at once. SettingsChanged() ends the run too,
//   and tries a failed request at once with the new settings (but a provider in trouble, while
//   the server stays the same); a try under way with the old ones, when it fails, is followed at
//   once by one with the new.
// - After a provider's fatal answer (badauth, nohost, abuse, ...) nothing is tried, whatever is
//   requested meanwhile, until SettingsChanged(): then the latest request goes.
// - A try that could not even write its filled copy (a full disk, a read-only folder) has failed
//   as a refused upload has: its line names the copy, and it is tried again the same way.
// - Stop() (the exit decision, the window's end) ends the tries for good and silences the
//   open-failure line of the offline page.
// - Log lines go to the sink given at construction, on the GUI thread, without a time stamp.
// - Status() tells what the tray shows: a try under way, a run of failures, whether the latest
//   request's page landed, when a publish last landed and, of the last failed try, its cause (its
//   first failure: the server's reply or the local reason), what stopped its connection, the
//   server and the address it was for, and what the server's answer said to mend. The observer
//   (SetObserver) hears of every change of the status, and of every try's end with the facts its
//   notification needs (core/PublishNotice.h), on the GUI thread.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include <QTimer>

#include "core/ConnectFailure.h"
#include "core/PublishNotice.h"
#include "core/PublishRetry.h"
#include "core/ServerBackOff.h"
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
    // Of the last failed try: its cause, what stopped its connection, the server as the user
    // wrote it and the address it published (none for the offline page).
    std::string lastCause;
    ConnectFailure lastFailure = ConnectFailure::None;
    std::string lastServer;
    bool lastOnline = true;
    std::string lastAddress;
    std::string lastMend; // what the server's answer said to mend, where it said
};

class Publisher
{
public:
    using LogSink = std::function<void(const std::string&)>;
    using AddressSource = std::function<std::string()>;

    // `settings` is read at each request and must outlive the publisher; `address` gives the
    // address to publish at that moment.
    Publisher(const Settings& settings, AddressSource address, std::shared_ptr<CFtpThread> ftp, LogSink log);
    Publisher(const Publisher&) = delete;
    Publisher& operator=(const Publisher&) = delete;

    void SetEncoding(TemplateEncoding encoding) { m_encoding = encoding; }

    void Publish();
    void Unpublish();
    void OnFtpResult(WPARAM code, bool ok);
    // `found`: the address to publish that the cycle found (empty when it failed);
    // `networkChanged`: the machine's addresses or default route changed since the last cycle end.
    void AtCycleEnd(const std::string& found, bool networkChanged);
    // The settings were changed or confirmed (the settings dialog's OK, `pelio config set`, a
    // reload): a failed request is tried again at once with them.
    void SettingsChanged();
    void Stop();

    const PublishStatus& Status() const { return m_status; }
    // The address whose family a withdrawal from a DNS name deletes: the one that last landed
    // there in this run, else the address of this moment.
    std::string AddressToWithdraw() const;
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
    // wait keeps its ratio to it (40 times), so a test runs the same rules on a faster clock.
    void SetRetryDelayForTesting(std::chrono::milliseconds base) { m_retryBase = base; }

private:
    // A page ready to go up: the filled copy or the offline page, and what it publishes.
    struct Page
    {
        bool online = true;
        std::string address; // the address filled in (online)
        std::shared_ptr<LocalFile> file;
    };

    void Request(bool online);
    void Put(); // the latest request, as it would be made now
    std::optional<Page> OnlinePage();
    void Queue(Page page);
    void HeldAlready(const std::string& address); // the provider has it: nothing is sent
    bool ToDns() const;                           // the server is a DNS name: no page, no files
    std::string ServerKey() const;                // the server and account of the settings
    void OnTryEnded(TryEnd end);
    void WaitForNextTry(ConnectFailure failure);
    void RetryWhenDue(); // the timer's try
    void Retry();
    void BringForward(); // news may mend a failed try before its time
    void Changed();
    TryFacts CopyFailedFacts(const std::string& cause) const;
    TryFacts TryEndFacts(bool succeeded, const FtpFailure& failure) const;
    void Told(const TryFacts& facts); // a try's end taken in: status, observer
    std::chrono::milliseconds LongestWait() const { return m_retryBase * (kRetryMaxDelay / kRetryBaseDelay); }

    const Settings& m_settings;
    AddressSource m_address;
    std::shared_ptr<CFtpThread> m_ftp;
    LogSink m_log;
    TemplateEncoding m_encoding = TemplateEncoding::Bytes;

    bool m_latestOnline = true; // the latest request put up the online page (false: the offline one)
    std::string m_triedAddress; // the address of the latest online page written
    bool m_copyFailed = false;  // the latest request's filled copy could not be written
    std::optional<Page> m_held; // a request made while a try ran: it goes when that try ends

    // The try on the worker: its results so far, its first failure, and what it puts up where.
    PublishTry m_try;
    FtpFailure m_tryFailure;
    Page m_tryPage;
    std::string m_tryServer;
    std::string m_tryKey; // ServerKey() of the try

    // Per server and account, the address the last try there landed, for the run: a dyndns2
    // provider is never sent the address it has, but for the first time after the start.
    std::map<std::string, std::string> m_landedOn;

    ServerBackOff m_backOff;
    QTimer m_retryTimer; // single-shot; runs only while a failed try waits to be repeated
    std::chrono::milliseconds m_retryBase = kRetryBaseDelay;
    bool m_settingsChanged = false; // the settings changed while a failing try ran with the old ones
    bool m_stopped = false;         // no more tries

    PublishStatus m_status;
    std::string m_lastLanded; // the address of the last online page that landed
    std::function<void()> m_changed;
    std::function<void(const TryFacts&)> m_tryEnded;
};

} // namespace pelio
