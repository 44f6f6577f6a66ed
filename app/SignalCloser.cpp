#include "app/SignalCloser.h"

#include <QSocketNotifier>

#include <cerrno>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace pelio {

namespace {

constexpr int kSignals[3] = {SIGINT, SIGTERM, SIGHUP};
// [0] read by the notifier, [1] written by the handler: plain copies of the owner's descriptors,
// which the handler may use (async-signal-safe), while an object owns them.
int g_pipe[2] = {-1, -1};

void OnSignal(int signal)
{
    const int savedErrno = errno;
    const auto byte = static_cast<unsigned char>(signal);
    [[maybe_unused]] const ssize_t n = write(g_pipe[1], &byte, 1);
    errno = savedErrno;
}

} // namespace

SignalCloser::SignalCloser()
{
    int ends[2] = {-1, -1};
    if (g_pipe[0] >= 0 || socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0)
        return; // one object at a time
    m_read = UniqueFd(ends[0]);
    m_write = UniqueFd(ends[1]);
    g_pipe[0] = ends[0];
    g_pipe[1] = ends[1];
    m_ownsPipe = true;
    // A full pipe must not block the handler; the notifier reads every byte there is.
    fcntl(g_pipe[1], F_SETFL, fcntl(g_pipe[1], F_GETFL) | O_NONBLOCK);
    fcntl(g_pipe[0], F_SETFL, fcntl(g_pipe[0], F_GETFL) | O_NONBLOCK);

    struct sigaction action = {};
    action.sa_handler = OnSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (int i = 0; i < 3; ++i)
        sigaction(kSignals[i], &action, &m_previous[i]);
    m_installed = true;
}

SignalCloser::SignalCloser(std::function<void(int signal)> onSignal) : SignalCloser()
{
    Listen(std::move(onSignal));
}

void SignalCloser::Listen(std::function<void(int signal)> onSignal)
{
    if (!m_ownsPipe)
        return;
    m_onSignal = std::move(onSignal);
    if (m_notifier)
        return;
    // Bytes already waiting make the notifier fire as soon as the event loop runs.
    m_notifier = std::make_unique<QSocketNotifier>(g_pipe[0], QSocketNotifier::Read);
    QObject::connect(m_notifier.get(), &QSocketNotifier::activated, m_notifier.get(), [this] { Drain(); });
}

SignalCloser::~SignalCloser()
{
    if (m_installed) {
        for (int i = 0; i < 3; ++i)
            sigaction(kSignals[i], &m_previous[i], nullptr);
    }
    m_notifier.reset();
    if (m_ownsPipe)
        g_pipe[0] = g_pipe[1] = -1; // the handler is gone; the descriptors close with their owners
}

void SignalCloser::Drain()
{
    unsigned char bytes[16];
    ssize_t n;
    while ((n = read(g_pipe[0], bytes, sizeof bytes)) > 0) {
        for (ssize_t i = 0; i < n; ++i) {
            if (m_onSignal)
                m_onSignal(bytes[i]);
        }
    }
}

} // namespace pelio
