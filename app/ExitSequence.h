// ExitSequence: carries out the exit decision for the main window, and the immediate withdrawal
// at exit. GUI thread only; owned by the window, which gathers the facts (ExitFacts) and gives the
// steps that touch its workers and its state.
//
// Contract:
// - Run() takes the decision (DecideExit): it shows the question "make it unpublished?" with
//   `type` on the window when the decision asks, then carries out the answer: Withdraw calls
//   `stopWorkers` then `withdraw`; Keep calls `stopWorkers`; Cancel calls `stayOpen` and returns
//   false. True when closing may go on (also when the box failed, undecided).
// - While Run() runs (the question open, the withdrawal under way) IsRunning() is true: the window
//   refuses a second close meanwhile.
// - Withdraw() is the immediate withdrawal, once the workers have been told to stop: the
//   publishing worker's queued requests are dropped and the one it runs ends (bounded by its
//   time-out and a margin), then the offline page replaces the published one over a connection
//   of its own, on a thread beside the window's. Meanwhile the window's thread runs its events but
//   the user's input (it draws, under a busy cursor, and handles the workers' messages); Withdraw()
//   returns only when all of that has ended. A withdrawal that failed calls `withdrawFailed`
//   and, unless the close is unattended (a signal, the session's end: Run() with `unattended`),
//   shows one message box; an unattended close never waits for a click.
#pragma once

#include <chrono>
#include <functional>

#include "core/ExitDecision.h"
#include "core/Settings.h"
#include "ftp/FtpThread.h"
#include "platform/thread/MessageWindow.h"

class QWidget;

namespace pelio {

// What the window does for the steps of the decision.
struct ExitSteps
{
    std::function<void()> stopWorkers;         // no more work: the retries, the watcher, both workers
    std::function<void()> withdraw;            // the offline page at once (the window's unpublish)
    std::function<void()> stayOpen;            // the user called the close off
    std::function<void()> withdrawFailed = {}; // the offline page did not go up (log, notification)
};

class ExitSequence
{
public:
    ExitSequence(QWidget* window, ExitSteps steps);
    ExitSequence(const ExitSequence&) = delete;
    ExitSequence& operator=(const ExitSequence&) = delete;

    bool Run(const ExitFacts& facts, UINT type, bool unattended = false);
    bool IsRunning() const { return m_running; }

    // True when the offline page went up (a DNS name lost its record of the family of `address`).
    // `limit` bounds each network step.
    bool Withdraw(CFtpThread& ftp, const Settings& settings, std::chrono::milliseconds limit,
                  const std::string& address = std::string());

private:
    QWidget* m_window;
    ExitSteps m_steps;
    bool m_running = false;
    bool m_unattended = false; // while Run() runs: no one is there to click a box
};

} // namespace pelio
