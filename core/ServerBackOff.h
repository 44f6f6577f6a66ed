// ServerBackOff: the back-off of the server that publishing goes to. A pure rule, used by
// Publisher; its timer and its tries live there.
//
// Rules:
// - A run of failures is the failed tries in a row against the server, whatever request (which
//   page, which address) each try was for. Only a try that lands ends it, or a change of the
//   settings, which may have mended what failed.
// - After each failed try the next one waits RetryDelay (15 s doubling to 10 minutes); after a
//   failure that only the user can mend (a refused login, a host key not trusted) it waits the
//   longest step, so that no login jail (5 failures in 10 minutes) bans the user's address; so
//   does the try after a provider's own trouble (dnserr, 911), as the provider asks.
// - News (another address, another network, a newer request) may bring the waiting try forward
//   at most once between two timed tries, and never after a failure that waits the longest step.
// - After a provider's fatal answer no try waits at all (the caller starts no timer): only a
//   change of the settings ends that run.
#pragma once

#include <chrono>

#include "core/ConnectFailure.h"
#include "core/PublishRetry.h"

namespace pelio {

class ServerBackOff
{
public:
    // A try failed: the run grows by one. Gives how long the next try waits.
    std::chrono::milliseconds Failed(ConnectFailure failure, std::chrono::milliseconds base = kRetryBaseDelay,
                                     std::chrono::milliseconds cap = kRetryMaxDelay);
    // A try landed, or the settings changed (what failed may be mended): the run is over.
    void EndRun() { *this = ServerBackOff(); }
    // The timer's try begins: a new step of the back-off, which news may shorten once more.
    void TimedTry() { m_mayBringForward = true; }
    // News has come while a try waits: true when the try may go now (then not again this step).
    bool TakeBringForward();

    bool Failing() const { return m_failedTries > 0; }
    int FailedTries() const { return m_failedTries; }
    // What stopped the last failed try of the run (None outside a run).
    ConnectFailure LastFailure() const { return m_lastFailure; }

private:
    int m_failedTries = 0;
    ConnectFailure m_lastFailure = ConnectFailure::None;
    bool m_mayBringForward = true;
};

} // namespace pelio
