// SignalCloser: SIGINT, SIGTERM and SIGHUP turned into a call on the GUI thread.
//
// The signal handler only writes one byte into a socket pair (async-signal-safe); a
// QSocketNotifier on the other end runs `onSignal` from the GUI thread's event loop, where it may
// do anything (main.cpp closes the main window through CPelioDlg::OnOK). The handlers need no Qt:
// main() constructs the object first thing, and signals that arrive before Listen() wait in the
// socket pair and are delivered once the event loop runs. Construct, listen and destroy on the GUI
// thread; one object at a time. The destructor puts the previous handlers back, so a signal that
// arrives after it ends the program the ordinary way.
#pragma once

#include <functional>
#include <memory>

#include <csignal>

#include "platform/net/UniqueFd.h"

class QSocketNotifier;

namespace pelio {

class SignalCloser
{
public:
    // Installs the handlers; signals are kept until Listen().
    SignalCloser();
    // Installs the handlers and listens at once.
    explicit SignalCloser(std::function<void(int signal)> onSignal);
    ~SignalCloser();

    // Runs `onSignal` for every signal caught, those caught so far included. Needs the
    // QCoreApplication.
    void Listen(std::function<void(int signal)> onSignal);
    SignalCloser(const SignalCloser&) = delete;
    SignalCloser& operator=(const SignalCloser&) = delete;

private:
    void Drain();

    std::function<void(int)> m_onSignal;
    std::unique_ptr<QSocketNotifier> m_notifier;
    struct sigaction m_previous[3] = {};
    UniqueFd m_read; // the pipe's two ends, when this object made it
    UniqueFd m_write;
    bool m_ownsPipe = false;
    bool m_installed = false;
};

} // namespace pelio
